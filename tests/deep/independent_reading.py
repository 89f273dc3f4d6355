#!/usr/bin/env python3
"""What a folder's GIFs hold, read by two programs that are not ours, to
check the deep survey's JSON against.

   independent_reading.py FOLDER [OUT.json]

Every *.gif in FOLDER (not its subfolders), by name, becomes one entry of

  {"files": [{"name", "screen": {"width", "height"},
              "global_table": N|null, "global_colours": [...]|null,
              "loop": N|null,
              "frames": [{"left", "top", "width", "height", "interlaced",
                          "local_table": N|null, "local_colours": [...]|null,
                          "transparent": N|null, "disposal", "delay",
                          "used": {"index": count}}]}]}

Where each field comes from:
  gifsicle --info --color-info (its text, parsed below):
    screen          "logical screen WxH"
    global_table    "global color table [N]": the entries the table holds,
                    null when the file has none
    global_colours  the "|  i: #RRGGBB" rows under it, in index order
    loop            "loop forever" is 0 and "loop count N" is N: the number
                    the file stores; null when the file has no loop block
    left, top, width, height, interlaced, transparent
                    "+ image #K WxH [at X,Y] [interlaced] [transparent N]";
                    no "at" is 0,0, no "transparent" is null
    local_table, local_colours
                    "local color table [N]" and its rows, as the global's
    disposal        "disposal none|asis|background|previous" as 0..3 (an
                    unnamed one as gifsicle's number); none written is 0
    delay           "delay S.CCs" in hundredths of a second; none is 0
  Pillow (Debian's python3-pil):
    used            how many of the frame's pixels carry each colour index,
                    decoded from the frame's own data into a picture of the
                    frame's size: the frame alone, before any compositing
Pillow's own reading of the frame count, each frame's position, size and
interlacing, and the loop count must agree with gifsicle's, or the program
stops with an error: a reading the two disagree on is no reference.

What Pillow does with frames, and why the indices are decoded here: its
picture is always the size of the screen; after the first frame it pastes
each frame onto the previous picture (converted to RGB or RGBA unless the
loading strategy keeps "P"), skips the transparent index while decoding,
and fills what lies outside a frame from the frame before or the
background. None of that gives one frame's indices. So, at each frame,
the tile Pillow found on seek (the frame's box, the data's offset, LZW code
size and interlacing) is decoded again with Pillow's own GIF decoder into a
fresh "L" picture of the frame's size, with no transparent index, so every
pixel of the frame's descriptor is counted once: the counts of a frame sum
to its width times its height. The first frame, which Pillow loads without
compositing, must agree with that decoding inside its box.

What the reading cannot tell: whether a frame has a graphic control block
at all (gifsicle writes nothing for disposal 0, delay 0 and no
transparency), the background index's meaning, comments and other
extensions (left out), and a file either program refuses: such a file stops
the reading with an error, so that the folder holds only files both read."""
import json
import os
import re
import subprocess
import sys

from PIL import GifImagePlugin, Image

DISPOSALS = {"none": 0, "asis": 1, "background": 2, "previous": 3}
COLOUR_ROW = re.compile(r"(\d+): (#[0-9A-Fa-f]{6})")
IMAGE_LINE = re.compile(
    r"\+ image #(\d+) (\d+)x(\d+)(?: at (\d+),(\d+))?(?P<rest>.*)$")


def colours_from_rows(rows):
    """The table's entries in index order, from gifsicle's rows of columns."""
    found = {}
    for row in rows:
        for index, colour in COLOUR_ROW.findall(row):
            found[int(index)] = colour.upper()
    return [found[i] for i in range(len(found))]


def gifsicle_reading(path):
    text = subprocess.run(["gifsicle", "--info", "--color-info", path], check=True,
                          capture_output=True, text=True).stdout
    reading = {"screen": None, "global_table": None, "global_colours": None,
               "loop": None, "frames": []}
    table_rows = None  # the rows of the table being read, and where they go
    table_owner = None
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("|"):
            table_rows.append(stripped)
            continue
        if table_rows is not None:
            colours = colours_from_rows(table_rows)
            if table_owner is reading:
                reading["global_colours"] = colours
            else:
                table_owner["local_colours"] = colours
            table_rows = None
        if line.startswith("* "):
            continue
        match = re.fullmatch(r"logical screen (\d+)x(\d+)", stripped)
        if match:
            reading["screen"] = {"width": int(match[1]), "height": int(match[2])}
            continue
        match = re.fullmatch(r"(global|local) color table \[(\d+)\]", stripped)
        if match:
            table_owner = reading if match[1] == "global" else reading["frames"][-1]
            table_owner[match[1] + "_table"] = int(match[2])
            table_rows = []
            continue
        if stripped == "loop forever":
            reading["loop"] = 0
            continue
        match = re.fullmatch(r"loop count (\d+)", stripped)
        if match:
            reading["loop"] = int(match[1])
            continue
        match = IMAGE_LINE.fullmatch(stripped)
        if match:
            rest = match["rest"].split()
            transparent = None
            if "transparent" in rest:
                transparent = int(rest[rest.index("transparent") + 1])
            reading["frames"].append({
                "left": int(match[4] or 0), "top": int(match[5] or 0),
                "width": int(match[2]), "height": int(match[3]),
                "interlaced": "interlaced" in rest,
                "local_table": None, "local_colours": None,
                "transparent": transparent, "disposal": 0, "delay": 0})
            continue
        if reading["frames"] and (stripped.startswith("disposal ")
                                  or stripped.startswith("delay ")):
            words = stripped.split()
            frame = reading["frames"][-1]
            if "disposal" in words:
                name = words[words.index("disposal") + 1]
                frame["disposal"] = DISPOSALS[name] if name in DISPOSALS else int(name)
            if "delay" in words:
                seconds, hundredths = words[words.index("delay") + 1].rstrip("s").split(".")
                frame["delay"] = int(seconds) * 100 + int(hundredths)
    if table_rows is not None:
        table_owner["global_colours" if table_owner is reading else "local_colours"] = \
            colours_from_rows(table_rows)
    return reading


def decode_frame(picture):
    """The colour indices of the frame Pillow has just sought to, alone."""
    (_, box, offset, args), = picture.tile
    code_size, interlaced, _ = args
    width, height = box[2] - box[0], box[3] - box[1]
    frame = Image.new("L", (width, height))
    decoder = Image._getdecoder("L", "gif", (code_size, interlaced, -1))
    decoder.setimage(frame.im, (0, 0, width, height))
    picture.fp.seek(offset)
    data = b""
    try:
        while True:
            more = picture.fp.read(65536)
            if not more:
                break
            data += more
            consumed, _ = decoder.decode(data)
            if consumed < 0:
                break
            data = data[consumed:]
    finally:
        decoder.cleanup()
    return box, interlaced, frame


def used_indices(frame):
    return {str(index): count for index, count in enumerate(frame.histogram()) if count}


def pillow_reading(path):
    """Each frame's box, interlacing and used indices, and the loop count."""
    # Keeps frames after the first in "P" where their palette allows; the
    # indices are decoded apart anyway, so this only spares conversions.
    GifImagePlugin.LOADING_STRATEGY = GifImagePlugin.LoadingStrategy.RGB_AFTER_DIFFERENT_PALETTE_ONLY
    frames = []
    with Image.open(path) as picture:
        loop = picture.info.get("loop")
        for number in range(picture.n_frames):
            picture.seek(number)
            box, interlaced, frame = decode_frame(picture)
            frames.append({"box": box, "interlaced": bool(interlaced),
                           "used": used_indices(frame)})
            if number == 0:
                picture.load()
                # Pillow's own first frame, inside its box, is the frame: it
                # is decoded onto nothing and kept in indices.
                if picture.mode not in ("P", "L") or picture.crop(box).tobytes() != frame.tobytes():
                    raise SystemExit(f"{path}: the first frame decodes two ways")
    return loop, frames


def read_file(path):
    reading = gifsicle_reading(path)
    loop, frames = pillow_reading(path)
    name = os.path.basename(path)
    if len(frames) != len(reading["frames"]):
        raise SystemExit(f"{name}: gifsicle reads {len(reading['frames'])} frames, "
                         f"Pillow {len(frames)}")
    if loop != reading["loop"]:
        raise SystemExit(f"{name}: gifsicle reads loop {reading['loop']}, Pillow {loop}")
    for number, (ours, pillows) in enumerate(zip(reading["frames"], frames)):
        box = (ours["left"], ours["top"], ours["left"] + ours["width"],
               ours["top"] + ours["height"])
        if tuple(pillows["box"]) != box or pillows["interlaced"] != ours["interlaced"]:
            raise SystemExit(f"{name} frame {number}: gifsicle reads {box} "
                             f"interlaced {ours['interlaced']}, Pillow {pillows['box']} "
                             f"interlaced {pillows['interlaced']}")
        ours["used"] = pillows["used"]
    return {"name": name, **reading}


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    folder = sys.argv[1]
    names = sorted(entry for entry in os.listdir(folder)
                   if entry.lower().endswith(".gif") and os.path.isfile(os.path.join(folder, entry)))
    document = {"files": [read_file(os.path.join(folder, name)) for name in names]}
    text = json.dumps(document, indent=1, sort_keys=True) + "\n"
    if len(sys.argv) == 3:
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
