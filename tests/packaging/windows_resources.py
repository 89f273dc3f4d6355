#!/usr/bin/env python3
"""Checks of the Windows programs' resources, read from the files alone.

  windows_resources.py ico ICO PNG_FOLDER
      The icon file: its sizes, 32 and 16 as classic 16-colour bitmaps, and
      every image showing the same pixels as the Linux icon of its size.
  windows_resources.py exe EXE ICO DESCRIPTION ORIGINAL_FILENAME VERSION
      A program: icon group 128 holds the images of ICO, and its version
      resource (US English, Unicode) names the program and the version.
  windows_resources.py version EXE VERSION
      Any program, such as the setup: its version resource gives VERSION.
  windows_resources.py manifest EXE dialog|console
      A program's manifest (resource 24, id 1): UTF-8 as its code page, long
      paths, Windows 8 to 11; a dialog's also common controls 6 and
      per-monitor DPI awareness.

Each failure is printed on a line of its own; the exit status is 1 if any."""
import struct
import sys
import xml.etree.ElementTree as ElementTree
import zlib

SIZES = [32, 16, 24, 48, 64, 128, 256]
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
failures = []


def fail(message):
    failures.append(message)


# -- The icon file -----------------------------------------------------------

def ico_images(data):
    """(width, colour count, bit count, image bytes) of each directory entry."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    images = []
    for index in range(count):
        width, height, colours, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        images.append((width or 256, height or 256, colours, bits, data[offset:offset + size]))
    return images


def png_pixels(data):
    """The colour indices of a 4-bit indexed PNG of the kind make_icons.py
    writes (no filters, no interlace), and its palette."""
    position, idat, palette = 8, b"", []
    while position < len(data):
        length, = struct.unpack_from(">I", data, position)
        kind = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type = struct.unpack_from(">IIBB", body)
            assert (depth, colour_type) == (4, 3), "not a 16-colour indexed PNG"
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + (width + 1) // 2
    rows = []
    for y in range(height):
        line = raw[y * stride:(y + 1) * stride]
        assert line[0] == 0, "filtered PNG row"
        rows.append([(line[1 + x // 2] >> (4 if x % 2 == 0 else 0)) & 15 for x in range(width)])
    return rows, palette


def dib_pixels(dib, size):
    """The colours of a 4-bit icon bitmap, top row first, and its mask;
    checks the header on the way."""
    (header, width, height, planes, bits, compression, _, _, _, used, _) = struct.unpack_from("<IiiHHIIiiII", dib)
    if header != 40 or width != size or height != 2 * size or planes != 1 or bits != 4 or compression != 0:
        raise ValueError(f"header {header} {width}x{height} planes {planes} bits {bits} compression {compression}")
    if used not in (0, 16):
        raise ValueError(f"colour table of {used}")
    table = [tuple(reversed(dib[40 + 4 * i:43 + 4 * i])) for i in range(16)]
    stride = (size // 2 + 3) // 4 * 4
    mask_stride = ((size + 7) // 8 + 3) // 4 * 4
    colour_at = 40 + 64
    mask_at = colour_at + stride * size
    if len(dib) != mask_at + mask_stride * size:
        raise ValueError(f"{len(dib)} bytes, not those of a colour bitmap and an AND mask")
    rows = []
    for y in reversed(range(size)):
        line = dib[colour_at + y * stride:colour_at + (y + 1) * stride]
        rows.append([table[(line[x // 2] >> (4 if x % 2 == 0 else 0)) & 15] for x in range(size)])
    mask = dib[mask_at:]
    return rows, mask


def check_ico(path, png_folder):
    images = ico_images(open(path, "rb").read())
    sizes = [width for width, *_ in images]
    if sizes != SIZES:
        fail(f"{path}: sizes {sizes}, not {SIZES}")
    for width, height, colours, bits, image in images:
        name = f"{path}: {width}x{height}"
        if width != height:
            fail(f"{name} is not square")
            continue
        try:
            expected, palette = png_pixels(open(f"{png_folder}/hueward-{width}.png", "rb").read())
        except OSError:
            fail(f"{name}: no Linux icon of that size")
            continue
        expected = [[palette[index] for index in row] for row in expected]
        if image.startswith(b"\x89PNG"):
            if width != 256:
                fail(f"{name} is a PNG; Windows reads PNG images only at 256")
            elif png_pixels(image)[0] != png_pixels(open(f"{png_folder}/hueward-256.png", "rb").read())[0]:
                fail(f"{name} differs from the Linux icon")
            continue
        if width in (16, 32) and (colours, bits) != (16, 4):
            fail(f"{name}: directory says {colours} colours, {bits} bits, not the 16-colour image")
        try:
            rows, mask = dib_pixels(image, width)
        except ValueError as error:
            fail(f"{name}: {error}")
            continue
        if rows != expected:
            fail(f"{name} shows other pixels than the Linux icon")
        if any(mask):
            fail(f"{name}: the AND mask makes some of the opaque design transparent")


# -- A program's resources ---------------------------------------------------

def resources(path):
    """{(type, id): (language, bytes)} of a PE file's resources."""
    data = open(path, "rb").read()
    pe, = struct.unpack_from("<I", data, 0x3c)
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (112 if magic == 0x20b else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    spans = []
    for index in range(sections):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", data, table + 40 * index + 8)
        spans.append((rva, max(size, raw_size), raw))

    def at(rva):
        for start, size, raw in spans:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} in no section")

    if not rsrc_size:
        return {}
    base = at(rsrc_rva)

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, base + offset + 12)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * index)
            yield (None if name & 0x80000000 else name), target

    found = {}
    for kind, kinds in entries(0):
        for ident, names in entries(kinds & 0x7fffffff):
            for language, leaf in entries(names & 0x7fffffff):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                found[(kind, ident)] = (language, data[at(rva):at(rva) + size])
    return found


def version_block(data, offset):
    """One VS_VERSIONINFO-style block: (key, value, children), and its end."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[position:position + size]
    if kind == 1:
        value = value.decode("utf-16-le").rstrip("\0")
    position = (position + size + 3) & ~3
    children = []
    while position < end:
        child, child_end = version_block(data, position)
        children.append(child)
        position = (child_end + 3) & ~3
    return (key, value, children), end


def check_version(path, version, found=None):
    """The fixed version and the first string table's versions; the table."""
    if found is None:
        try:
            found = resources(path)
        except (ValueError, struct.error) as error:
            fail(f"{path}: {error}")
            return None
    info = found.get((RT_VERSION, 1))
    if info is None:
        fail(f"{path}: no version resource")
        return None
    language, data = info
    (key, fixed, children), _ = version_block(data, 0)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed)
    numbers = ".".join(str(n) for n in (file_ms >> 16, file_ms & 0xffff, file_ls >> 16, file_ls & 0xffff))
    product = ".".join(str(n) for n in (product_ms >> 16, product_ms & 0xffff, product_ls >> 16, product_ls & 0xffff))
    if key != "VS_VERSION_INFO" or signature != 0xfeef04bd:
        fail(f"{path}: the version resource is not a VS_VERSION_INFO")
    if (numbers, product) != (version, version):
        fail(f"{path}: file version {numbers}, product version {product}, not {version}")
    strings, translation = {}, None
    for child_key, value, grandchildren in children:
        if child_key == "StringFileInfo":
            for table_key, _, values in grandchildren:
                strings[table_key.upper()] = {name: text for name, text, _ in values}
        elif child_key == "VarFileInfo":
            for name, value, _ in grandchildren:
                if name == "Translation":
                    translation = struct.unpack_from("<HH", value)
    for table in strings.values():
        for name in ("FileVersion", "ProductVersion"):
            if table.get(name) != version:
                fail(f"{path}: {name} is {table.get(name)!r}, not {version!r}")
    return language, translation, strings


def check_exe(path, ico, description, original, version):
    try:
        found = resources(path)
    except (ValueError, struct.error) as error:
        fail(f"{path}: {error}")
        return
    # Icon group 128: a GRPICONDIR whose entries name RT_ICON resources,
    # which must be the icon file's images, in its order.
    group = found.get((RT_GROUP_ICON, 128))
    if group is None:
        fail(f"{path}: no icon 128")
    else:
        images = ico_images(open(ico, "rb").read())
        language, data = group
        _, _, count = struct.unpack_from("<HHH", data, 0)
        if count != len(images):
            fail(f"{path}: icon 128 holds {count} images, {ico} {len(images)}")
        for index in range(min(count, len(images))):
            width, height, colours, _, planes, bits, size, ident = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * index)
            expected = images[index]
            if ((width or 256), colours, bits) != (expected[0], expected[2], expected[3]):
                fail(f"{path}: icon 128's image {index} is {width or 256} px, {colours} colours, {bits} bits")
            image = found.get((RT_ICON, ident))
            if image is None or image[1] != expected[4]:
                fail(f"{path}: icon 128's {expected[0]} px image is not that of {ico}")
    checked = check_version(path, version, found)
    if checked is None:
        return
    language, translation, strings = checked
    if language != 0x0409:
        fail(f"{path}: version resource in language {language:#06x}, not US English")
    if translation != (0x0409, 1200):
        fail(f"{path}: translation {translation}, not US English in Unicode (0x0409, 1200)")
    table = strings.get("040904B0")
    if table is None:
        fail(f"{path}: no US English Unicode string table, only {sorted(strings)}")
        return
    wanted = {"FileDescription": description, "OriginalFilename": original, "InternalName": original,
              "ProductName": "GIF Hueward"}
    for name, text in wanted.items():
        if table.get(name) != text:
            fail(f"{path}: {name} is {table.get(name)!r}, not {text!r}")


# -- A program's manifest ----------------------------------------------------

SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
ASSEMBLY = "{urn:schemas-microsoft-com:asm.v1}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
WINDOWS_8 = "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"


def check_manifest(path, kind):
    """Each setting by the name and namespace Windows reads it by: one in
    another namespace, or misspelt, is silently ignored there."""
    try:
        found = resources(path)
    except (ValueError, struct.error) as error:
        fail(f"{path}: {error}")
        return
    manifest = found.get((RT_MANIFEST, 1))
    if manifest is None:
        fail(f"{path}: no manifest (resource 24, id 1)")
        return
    try:
        root = ElementTree.fromstring(manifest[1])
    except ElementTree.ParseError as error:
        fail(f"{path}: the manifest is not XML: {error}")
        return
    settings = {element.tag: (element.text or "").strip() for element in root.iter()}
    wanted = {SETTINGS_2019 + "activeCodePage": "UTF-8", SETTINGS_2016 + "longPathAware": "true"}
    if kind == "dialog":
        wanted[SETTINGS_2016 + "dpiAwareness"] = "PerMonitorV2"
        wanted[SETTINGS_2005 + "dpiAware"] = "true/pm"
    for tag, text in wanted.items():
        if settings.get(tag) != text:
            fail(f"{path}: manifest's {tag.split('}')[1]} is {settings.get(tag)!r}, not {text!r}")
    systems = {element.get("Id") for element in root.iter() if element.tag.endswith("supportedOS")}
    for system, name in ((WINDOWS_10, "Windows 10"), (WINDOWS_8, "Windows 8")):
        if system not in systems:
            fail(f"{path}: manifest does not name {name} as supported")
    controls = [element for element in root.iter(ASSEMBLY + "assemblyIdentity")
                if element.get("name") == "Microsoft.Windows.Common-Controls"]
    if kind == "dialog" and [element.get("version") for element in controls] != ["6.0.0.0"]:
        fail(f"{path}: manifest does not ask for common controls 6 (the task dialog needs them)")
    if kind == "console" and controls:
        fail(f"{path}: a console program's manifest asks for common controls")


if __name__ == "__main__":
    if sys.argv[1:2] == ["ico"] and len(sys.argv) == 4:
        check_ico(*sys.argv[2:])
    elif sys.argv[1:2] == ["exe"] and len(sys.argv) == 7:
        check_exe(*sys.argv[2:])
    elif sys.argv[1:2] == ["version"] and len(sys.argv) == 4:
        check_version(*sys.argv[2:])
    elif sys.argv[1:2] == ["manifest"] and len(sys.argv) == 4 and sys.argv[3] in ("dialog", "console"):
        check_manifest(*sys.argv[2:])
    else:
        sys.exit(__doc__)
    for message in failures:
        print(message)
    sys.exit(1 if failures else 0)
