#!/usr/bin/env python3
"""A peer: the plain script a user would write, made as fast as plain Python
goes: each GIF's start read with os.open, os.read and os.close relative to a
descriptor of the folder, and the zero-padded global colour tables grouped."""
import os
import sys


def main(folder):
    groups = {}
    directory = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    for entry in os.scandir(directory):
        name = entry.name
        if not name.lower().endswith(".gif"):
            continue
        try:
            descriptor = os.open(name, os.O_RDONLY | os.O_NONBLOCK, dir_fd=directory)
        except OSError:
            continue
        try:
            start = os.read(descriptor, 781)
        except OSError:
            continue
        finally:
            os.close(descriptor)
        if len(start) < 13 or start[:6] not in (b"GIF89a", b"GIF87a"):
            continue
        size = 3 * (2 << (start[10] & 7))
        palette = start[13:13 + size].ljust(768, b"\0")
        groups.setdefault(palette, []).append(name)
    for names in sorted(groups.values(), key=len):
        print(f"{len(names)}, {', '.join(sorted(names))}")


if __name__ == "__main__":
    main(sys.argv[1])
