#!/usr/bin/env python3
"""The independent reading of tests/data/deep/ against what is known of its
files from how they were made (SOURCES.md), so that the reading can be
trusted as the reference for the deep survey's JSON.

   independent_reading_test.py DATA_FOLDER"""
import json
import os
import subprocess
import sys
import tempfile
from collections import Counter

here = os.path.dirname(os.path.abspath(__file__))
folder = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


run = subprocess.run([sys.executable, os.path.join(here, "independent_reading.py"), folder],
                     capture_output=True, text=True)
if run.returncode != 0:
    sys.exit(f"the reading failed: {run.stderr}")
files = {entry["name"]: entry for entry in json.loads(run.stdout)["files"]}

# The layout the deep survey's JSON is compared in.
FILE_KEYS = {"name", "screen", "global_table", "global_colours", "loop", "frames"}
FRAME_KEYS = {"left", "top", "width", "height", "interlaced", "local_table", "local_colours",
              "transparent", "disposal", "delay", "used"}
for name, entry in files.items():
    check(set(entry) == FILE_KEYS, f"{name}: keys {sorted(entry)}")
    for number, frame in enumerate(entry["frames"]):
        check(set(frame) == FRAME_KEYS, f"{name} frame {number}: keys {sorted(frame)}")

every_gif = sorted(name for name in os.listdir(folder) if name.endswith(".gif"))
check(sorted(files) == every_gif, f"read {sorted(files)}, the folder has {every_gif}")

# name: frames, global table, each frame's local table, loop, each frame's
# interlacing, transparent index, (disposal, delay); a single value stands
# for every frame.
N = None
KNOWN = {
    "spinner.gif": (12, 128, N, 0, False, N, (1, 5)),
    "spinner-no-global.gif": (12, N, 128, 0, False, N, (1, 5)),
    "spinner-interlaced.gif": (12, 128, N, 0, True, 0, (2, 5)),
    "tai-ku.gif": (1, 256, N, N, True, 255, (0, 0)),
    "pwrdLogo75.gif": (1, 64, N, N, False, 2, (0, 10)),
    "pwrdLogo75-recoloured.gif": (1, 64, N, N, False, 2, (0, 10)),
    "earthris.gif": (1, 256, N, N, True, N, (0, 0)),
    "bomb.gif": (1, 16, N, N, False, 2, (0, 0)),
    "bomb-256.gif": (1, 256, N, N, False, 2, (0, 0)),
    "wilogo.gif": (1, 2, N, N, False, N, (0, 0)),
    "flag-fr.gif": (1, 64, N, N, False, N, (0, 0)),
    "flag-de.gif": (1, 64, N, N, False, N, (0, 0)),
    "flag-jp.gif": (1, 64, N, N, False, N, (0, 0)),
    "flag-br.gif": (1, 64, N, N, False, N, (0, 0)),
    "flags-local.gif": (4, 64, [N, 64, 64, 64], 1, False, N, (0, 50)),
    "flags-merged.gif": (4, 256, N, 3, False, N, (0, 20)),
    "flags-no-global.gif": (4, N, 64, 1, False, N, (0, 50)),
    "mixed.gif": (3, 256, N, N, False, [N, 0, N], [(3, 7), (0, 0), (1, 125)]),
}
check(sorted(KNOWN) == sorted(files), f"known {sorted(KNOWN)}, read {sorted(files)}")


def per_frame(value, count):
    return value if isinstance(value, list) else [value] * count


for name, (count, global_table, local, loop, interlaced, transparent, timing) in KNOWN.items():
    entry = files.get(name)
    if entry is None:
        continue
    frames = entry["frames"]
    check(len(frames) == count, f"{name}: {len(frames)} frames, made with {count}")
    check(entry["global_table"] == global_table,
          f"{name}: global table {entry['global_table']}, made with {global_table}")
    check(entry["loop"] == loop, f"{name}: loop {entry['loop']}, made with {loop}")
    facts = zip(per_frame(local, count), per_frame(interlaced, count),
                per_frame(transparent, count), per_frame(timing, count))
    for number, (frame, (local_table, interlace, transparency, (disposal, delay))) in \
            enumerate(zip(frames, facts)):
        where = f"{name} frame {number}"
        check(frame["local_table"] == local_table,
              f"{where}: local table {frame['local_table']}, made with {local_table}")
        check(frame["interlaced"] == interlace, f"{where}: interlaced {frame['interlaced']}")
        check(frame["transparent"] == transparency, f"{where}: transparent {frame['transparent']}")
        check((frame["disposal"], frame["delay"]) == (disposal, delay),
              f"{where}: disposal and delay {(frame['disposal'], frame['delay'])}, "
              f"made with {(disposal, delay)}")


def table_of(entry, frame):
    return frame["local_colours"] if frame["local_table"] else entry["global_colours"]


# Every frame: its pixels counted once each, each index within the table it
# is drawn from, each table's rows as many as its size, the frame on the
# screen.
for name, entry in files.items():
    if entry["global_table"] is not None:
        check(len(entry["global_colours"]) == entry["global_table"], f"{name}: global rows")
    for number, frame in enumerate(entry["frames"]):
        where = f"{name} frame {number}"
        pixels = frame["width"] * frame["height"]
        check(sum(frame["used"].values()) == pixels,
              f"{where}: {sum(frame['used'].values())} pixels counted, the frame has {pixels}")
        if frame["local_table"] is not None:
            check(len(frame["local_colours"]) == frame["local_table"], f"{where}: local rows")
        table = table_of(entry, frame)
        check(table is not None and all(int(index) < len(table) for index in frame["used"]),
              f"{where}: an index beyond its table")
        check(frame["left"] + frame["width"] <= entry["screen"]["width"]
              and frame["top"] + frame["height"] <= entry["screen"]["height"],
              f"{where}: off the screen")

# The spinner's frames, as gifsicle placed them when the file was chosen.
spinner = files["spinner.gif"]
check(spinner["screen"] == {"width": 16, "height": 16}, "spinner.gif: screen")
for number, box in {1: (0, 0, 13, 11), 3: (3, 0, 13, 10), 5: (8, 1, 8, 15), 8: (0, 8, 16, 8),
                    10: (0, 3, 11, 13)}.items():
    frame = spinner["frames"][number]
    check((frame["left"], frame["top"], frame["width"], frame["height"]) == box,
          f"spinner.gif frame {number}: box {frame['left'], frame['top'], frame['width'], frame['height']}")


def colour_counts(entry, frame):
    """How many pixels show each colour: what a table's renumbering keeps."""
    table = table_of(entry, frame)
    counts = Counter()
    for index, count in frame["used"].items():
        counts[table[int(index)]] += count
    return counts


# Files made from others show the same pictures, whatever their tables.
SAME_PICTURES = [
    ("spinner.gif", "spinner-no-global.gif"),
    ("spinner.gif", "spinner-interlaced.gif"),
    ("bomb.gif", "bomb-256.gif"),
    ("flags-local.gif", "flags-no-global.gif"),
    ("flags-local.gif", "flags-merged.gif"),
]
for original, made in SAME_PICTURES:
    for number, (a, b) in enumerate(zip(files[original]["frames"], files[made]["frames"])):
        boxes = [(f["left"], f["top"], f["width"], f["height"]) for f in (a, b)]
        check(boxes[0] == boxes[1], f"{made} frame {number}: not where {original}'s is")
        check(colour_counts(files[original], a) == colour_counts(files[made], b),
              f"{made} frame {number}: other colours than {original}'s")
for number, flag in enumerate(["flag-fr.gif", "flag-de.gif", "flag-jp.gif", "flag-br.gif"]):
    check(colour_counts(files[flag], files[flag]["frames"][0])
          == colour_counts(files["flags-local.gif"], files["flags-local.gif"]["frames"][number]),
          f"flags-local.gif frame {number}: not {flag}")

# The edits that only move or pad a table keep every index.
for original, made in [("spinner.gif", "spinner-no-global.gif"), ("bomb.gif", "bomb-256.gif"),
                       ("flags-local.gif", "flags-no-global.gif")]:
    check([f["used"] for f in files[original]["frames"]] == [f["used"] for f in files[made]["frames"]],
          f"{made}: indices other than {original}'s")
for frame in files["spinner-no-global.gif"]["frames"]:
    check(frame["local_colours"] == spinner["global_colours"], "spinner-no-global.gif: a local table")
bomb, padded = files["bomb.gif"]["global_colours"], files["bomb-256.gif"]["global_colours"]
check(padded[:16] == bomb and set(padded[16:]) == {"#000000"}, "bomb-256.gif: not bomb's 16 padded")
# The four flags' tables differ, which is why ImageMagick kept them local.
flag_tables = [table_of(files["flags-local.gif"], f) for f in files["flags-local.gif"]["frames"]]
check(len({tuple(t) for t in flag_tables}) == 4, "flags-local.gif: tables alike")

# gif_edit.py still makes the edited files kept here.
with tempfile.TemporaryDirectory() as scratch:
    for edit, source, made in [(["local-only"], "spinner.gif", "spinner-no-global.gif"),
                               (["local-only"], "flags-local.gif", "flags-no-global.gif"),
                               (["pad", "256"], "bomb.gif", "bomb-256.gif")]:
        target = os.path.join(scratch, made)
        subprocess.run([sys.executable, os.path.join(here, "gif_edit.py"), *edit,
                        os.path.join(folder, source), target], check=True)
        with open(target, "rb") as a, open(os.path.join(folder, made), "rb") as b:
            check(a.read() == b.read(), f"gif_edit.py {' '.join(edit)} {source}: not {made}")

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
