#!/usr/bin/env python3
"""Draws the program's icon, a 4 x 4 swatch of sixteen palette colours, as
16-colour indexed PNGs at every size of the icon theme, as a scalable SVG of
the same design, and as the Windows icon file win/hueward.ico. Run it to
remake them."""
import os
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


def pixels(size):
    """The colour index of every pixel, row by row from the top."""
    cell = size // 4
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            on_grid = x % cell == 0 or y % cell == 0 or x == size - 1 or y == size - 1
            row.append(0 if on_grid else CELLS[(y // cell) * 4 + x // cell] or 15)
        rows.append(row)
    return rows


def nibbles(row):
    return bytes((row[i] << 4) | row[i + 1] for i in range(0, len(row), 2))


def icon(size):
    rows = [b"\x00" + nibbles(row) for row in pixels(size)]
    header = struct.pack(">IIBBBBB", size, size, 4, 3, 0, 0, 0)
    palette = b"".join(bytes(c) for c in COLOURS)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", palette) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def padded(row):
    """A bitmap row, as DIBs keep it: a whole number of 32-bit words."""
    return row + b"\x00" * (-len(row) % 4)


def dib(size):
    """A classic 16-colour icon image: BITMAPINFOHEADER (twice the height,
    for the colour bitmap and the mask), the 16-entry colour table, the
    4-bit colour bitmap and the 1-bit AND mask, both bottom row first. The
    design is opaque to its edge, so the mask is all zeros."""
    colour = b"".join(padded(nibbles(row)) for row in reversed(pixels(size)))
    mask = padded(b"\x00" * ((size + 7) // 8)) * size
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 4, 0, len(colour) + len(mask), 0, 0, 16, 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in COLOURS)
    return header + table + colour + mask


def ico():
    """The Windows icon: 32 and 16 first, the 16-colour pair every Windows
    shows, then the larger sizes of the icon theme. Those are 16-colour
    bitmaps too, since the design has sixteen colours and no transparency,
    so that 32-bit ones would only be eight times the size with the same
    pixels; 256 is the theme's PNG, as Windows Vista and later read it."""
    images = [(size, dib(size), 16, 4) for size in (32, 16, 24, 48, 64, 128)]
    images.append((256, icon(256), 0, 32))
    offset = 6 + 16 * len(images)
    directory, data = [], []
    for size, image, colours, bits in images:
        directory.append(struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits, len(image), offset))
        data.append(image)
        offset += len(image)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(directory) + b"".join(data)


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


here = os.path.dirname(os.path.abspath(__file__))
for size in (16, 24, 32, 48, 64, 128, 256):
    with open(os.path.join(here, f"hueward-{size}.png"), "wb") as out:
        out.write(icon(size))
with open(os.path.join(here, "hueward.svg"), "w") as out:
    out.write(svg())
with open(os.path.join(here, "..", "..", "win", "hueward.ico"), "wb") as out:
    out.write(ico())
