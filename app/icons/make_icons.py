#!/usr/bin/env python3
"""Draws the program's icon, a 4 x 4 swatch of sixteen palette colours, as
16-colour indexed PNGs at every size of the icon theme and as a scalable SVG
of the same design. Run it to remake them."""
import struct
import zlib

# Index 0 is the frame; the rest are the swatches.
COLOURS = [(0x20, 0x20, 0x28), (0xe6, 0x39, 0x46), (0xf4, 0xa2, 0x61), (0xe9, 0xc4, 0x6a),
           (0x8a, 0xb1, 0x7d), (0x2a, 0x9d, 0x8f), (0x26, 0x46, 0x53), (0x45, 0x7b, 0x9d),
           (0xa8, 0xda, 0xdc), (0xf1, 0xfa, 0xee), (0x6d, 0x59, 0x7a), (0xb5, 0x65, 0x76),
           (0xe5, 0x6b, 0x6f), (0xea, 0xac, 0x8b), (0x35, 0x5c, 0x7d), (0xff, 0xff, 0xff)]
# Which colour each of the 16 cells shows, row by row.
CELLS = [1, 2, 3, 4, 12, 13, 9, 5, 11, 15, 8, 6, 10, 14, 7, 0]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)


def icon(size):
    cell = size // 4
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            on_grid = x % cell == 0 or y % cell == 0 or x == size - 1 or y == size - 1
            row.append(0 if on_grid else CELLS[(y // cell) * 4 + x // cell] or 15)
        packed = bytes((row[i] << 4) | row[i + 1] for i in range(0, size, 2))
        rows.append(b"\x00" + packed)
    header = struct.pack(">IIBBBBB", size, size, 4, 3, 0, 0, 0)
    palette = b"".join(bytes(c) for c in COLOURS)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def svg():
    """The same 4 x 4 cells on a 64-unit square, with the frame's grid lines."""
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">',
             '<rect width="64" height="64" fill="#%02x%02x%02x"/>' % COLOURS[0]]
    for index, colour in enumerate(CELLS):
        x, y = (index % 4) * 16, (index // 4) * 16
        parts.append('<rect x="%d" y="%d" width="15" height="15" fill="#%02x%02x%02x"/>'
                     % (x + 1, y + 1, *COLOURS[colour or 15]))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


for size in (16, 24, 32, 48, 64, 128, 256):
    with open(f"hueward-{size}.png", "wb") as out:
        out.write(icon(size))
with open("hueward.svg", "w") as out:
    out.write(svg())
