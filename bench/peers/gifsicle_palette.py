#!/usr/bin/env python3
"""A peer: gifsicle's own account of each file's global colour table
(--info --color-info), parsed and grouped."""
import os
import subprocess
import sys


def main(folder):
    names = sorted(e.name for e in os.scandir(folder) if e.name.lower().endswith(".gif"))
    groups = {}
    for first in range(0, len(names), 500):
        batch = [os.path.join(folder, n) for n in names[first:first + 500]]
        out = subprocess.run(["gifsicle", "--info", "--color-info", *batch], capture_output=True,
                             text=True, errors="replace").stdout
        current, colours, in_table = None, [], False
        for line in out.splitlines() + ["* end"]:
            if line.startswith("* "):
                if current is not None:
                    groups.setdefault(tuple(colours), []).append(current)
                current, colours, in_table = line[2:].rsplit(" ", 2)[0], [], False
            elif "global color table" in line:
                in_table = True
            elif in_table and line.strip().startswith("|"):
                colours.extend(part for part in line.split() if part.startswith("#"))
            elif line.startswith("  + image"):
                in_table = False
    for members in sorted(groups.values(), key=len):
        print(f"{len(members)}, {', '.join(os.path.basename(m) for m in members)}")


if __name__ == "__main__":
    main(sys.argv[1])
