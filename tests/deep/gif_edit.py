#!/usr/bin/env python3
"""Three edits of a GIF's colour tables that gifsicle and ImageMagick do not
make, for the deep survey's test files; every other byte is kept.

   gif_edit.py local-only IN OUT   the global table becomes each image's
                                   local table, where it has none, and the
                                   file has no global table
   gif_edit.py pad SIZE IN OUT     the global table grows to SIZE entries,
                                   the new ones black: the same colours in a
                                   larger table
   gif_edit.py recolour FIRST LAST IN OUT
                                   global entries FIRST to LAST get the
                                   inverse of their colours: the same
                                   pixels, a table that differs there"""
import sys


def blocks(data):
    """The file cut where the tables are: (header, global table, [(piece,
    local table or None, image's packed-field offset in piece or None)])."""
    # GIF89a section 18: the logical screen descriptor's packed byte, whose
    # top bit says a global table follows and whose low three bits N give
    # its 2^(N+1) entries of three bytes (section 19).
    packed = data[10]
    pos = 13
    table = None
    if packed & 0x80:
        size = 3 << ((packed & 7) + 1)
        table = data[pos:pos + size]
        pos += size
    header = data[:13]
    pieces = []
    while pos < len(data):
        start = pos
        kind = data[pos]
        if kind == 0x3B:
            pieces.append((data[pos:], None, None))
            break
        if kind == 0x21:  # an extension (sections 23 to 26): label, then sub-blocks
            pos += 2
        elif kind == 0x2C:
            # Section 20: the image descriptor, ten bytes with its separator;
            # its packed byte tells a local table as the screen's does.
            image_packed = data[pos + 9]
            desc = data[pos:pos + 10]
            pos += 10
            local = None
            if image_packed & 0x80:
                size = 3 << ((image_packed & 7) + 1)
                local = data[pos:pos + size]
                pos += size
            body_start = pos
            pos += 1  # the LZW code size, then the data's sub-blocks (section 22)
            while data[pos]:
                pos += data[pos] + 1
            pos += 1
            pieces.append((desc, local, 9))
            pieces.append((data[body_start:pos], None, None))
            continue
        else:
            raise SystemExit(f"unknown block 0x{kind:02x} at {pos}")
        while data[pos]:
            pos += data[pos] + 1
        pos += 1
        pieces.append((data[start:pos], None, None))
    return header, table, pieces


def bits_for(entries):
    bits = 0
    while (2 << bits) < entries:
        bits += 1
    return bits


def local_only(data):
    header, table, pieces = blocks(data)
    if table is None:
        raise SystemExit("the file has no global table")
    out = bytearray(header)
    out[10] &= 0x70  # keeps the colour resolution only
    for piece, local, packed_at in pieces:
        if packed_at is None:
            out += piece
            continue
        desc = bytearray(piece)
        if local is None:
            desc[packed_at] = (desc[packed_at] & 0x60) | 0x80 | bits_for(len(table) // 3)
            local = table
        out += desc + local
    return bytes(out)


def pad(data, entries):
    header, table, pieces = blocks(data)
    if table is None or entries < len(table) // 3 or (2 << bits_for(entries)) != entries:
        raise SystemExit("pad needs a global table and a larger power of two")
    out = bytearray(header)
    out[10] = (out[10] & 0xF8) | bits_for(entries)
    out += table + bytes(3 * entries - len(table))
    for piece, local, packed_at in pieces:
        out += piece + (local or b"")
    return bytes(out)


def recolour(data, first, last):
    header, table, pieces = blocks(data)
    if table is None or not 0 <= first <= last < len(table) // 3:
        raise SystemExit("recolour needs a global table holding entries FIRST to LAST")
    table = bytearray(table)
    for at in range(3 * first, 3 * last + 3):
        table[at] ^= 0xFF
    out = bytearray(header) + table
    for piece, local, packed_at in pieces:
        out += piece + (local or b"")
    return bytes(out)


def main():
    if sys.argv[1] == "local-only":
        source, target, edit = sys.argv[2], sys.argv[3], local_only
    elif sys.argv[1] == "pad":
        source, target = sys.argv[3], sys.argv[4]
        entries = int(sys.argv[2])
        edit = lambda data: pad(data, entries)
    elif sys.argv[1] == "recolour":
        first, last = int(sys.argv[2]), int(sys.argv[3])
        source, target = sys.argv[4], sys.argv[5]
        edit = lambda data: recolour(data, first, last)
    else:
        raise SystemExit(__doc__)
    with open(source, "rb") as f:
        data = f.read()
    with open(target, "wb") as f:
        f.write(edit(data))


if __name__ == "__main__":
    main()
