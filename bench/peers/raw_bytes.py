#!/usr/bin/env python3
"""A peer: the plain script a user would write, reading the raw bytes of each
GIF's start and grouping the zero-padded global colour tables."""
import os
import sys


def main(folder):
    groups = {}
    for entry in os.scandir(folder):
        if not entry.name.lower().endswith(".gif"):
            continue
        try:
            with open(entry.path, "rb") as f:
                start = f.read(781)
        except OSError:
            continue
        if len(start) < 13 or start[:6] not in (b"GIF89a", b"GIF87a"):
            continue
        size = 3 * (2 << (start[10] & 7))
        palette = start[13:13 + size].ljust(768, b"\0")
        groups.setdefault(palette, []).append(entry.name)
    for names in sorted(groups.values(), key=len):
        print(f"{len(names)}, {', '.join(sorted(names))}")


if __name__ == "__main__":
    main(sys.argv[1])
