#!/usr/bin/python3
"""A peer: grouping by global colour table with Pillow, as a user with an
image library at hand would."""
import os
import sys

from PIL import Image


def main(folder):
    groups = {}
    for entry in os.scandir(folder):
        if not entry.name.lower().endswith(".gif"):
            continue
        try:
            with Image.open(entry.path) as image:
                palette = getattr(image, "global_palette", None)
                raw = palette.palette if palette is not None else b""
        except Exception:
            continue
        groups.setdefault(bytes(raw[:768]).ljust(768, b"\0"), []).append(entry.name)
    for names in sorted(groups.values(), key=len):
        print(f"{len(names)}, {', '.join(sorted(names))}")


if __name__ == "__main__":
    main(sys.argv[1])
