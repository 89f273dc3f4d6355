#!/usr/bin/env python3
"""hueward-survey --deep --format json against the independent reading
(independent_reading.py: gifsicle for tables and frames, Pillow for the
indices the pixels use), file by file, frame by frame, on a folder of real
GIFs.

   deep_json_test.py PROGRAM FOLDER"""
import json
import os
import subprocess
import sys
from collections import Counter

here = os.path.dirname(os.path.abspath(__file__))
program, folder = sys.argv[1], sys.argv[2]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def entries(ranges):
    return {entry for first, last in ranges for entry in range(first, last + 1)}


reading = subprocess.run([sys.executable, os.path.join(here, "independent_reading.py"), folder],
                         capture_output=True, text=True)
if reading.returncode != 0:
    sys.exit(f"the independent reading failed: {reading.stderr}")
theirs = {entry["name"]: entry for entry in json.loads(reading.stdout)["files"]}

run = subprocess.run([program, "--deep", "--format", "json", folder], capture_output=True, text=True)
if run.returncode != 0:
    sys.exit(f"hueward-survey exited {run.returncode}: {run.stderr}")
document = json.loads(run.stdout)
deep = document["deep"]
check(deep is not None, "no deep findings")
check(run.stderr.startswith(deep["summary"][0] + "\n"), "the summary on standard error is not the json's")

ours = {}
for group, found in zip(document["groups"], deep["groups"]):
    # What the group's pixels use of its table: the frames without a table
    # of their own, counted by the other reading.
    counts = Counter()
    for file in found["files"]:
        ours[file["file"]] = (group, file)
        for frame in theirs.get(file["file"], {}).get("frames", []):
            if frame["local_table"] is None:
                counts.update({int(index): n for index, n in frame["used"].items()})
    check(dict(counts) == {entry: n for entry, n in found["used"]},
          f"group {found['group']}: uses {found['used']}, the other reading counts {sorted(counts.items())}")

check(sorted(ours) == sorted(theirs), f"files {sorted(ours)}, the other reading has {sorted(theirs)}")
for name in sorted(set(ours) & set(theirs)):
    group, file = ours[name]
    other = theirs[name]
    where = name
    check(file["gif"] and file["fault_count"] == 0, f"{where}: faults {file['faults']}")
    check((file["width"], file["height"]) == (other["screen"]["width"], other["screen"]["height"]),
          f"{where}: screen {file['width']}x{file['height']}, the other reading {other['screen']}")
    table = file["global_table"]
    check((table["colours"] if table["declared"] else None) == other["global_table"],
          f"{where}: global table {table}, the other reading {other['global_table']}")
    if table["declared"] and other["global_colours"] is not None:
        check(group["palette"][:table["colours"]] == [c.lower() for c in other["global_colours"]],
              f"{where}: the group's palette is not the file's table")
    check(file["loop_count"] == other["loop"], f"{where}: loop {file['loop_count']}, the other reading {other['loop']}")
    check(file["frame_count"] == len(other["frames"]) == len(file["frames"]),
          f"{where}: {file['frame_count']} frames, the other reading {len(other['frames'])}")
    for number, (frame, their) in enumerate(zip(file["frames"], other["frames"])):
        at = f"{where} frame {number}"
        for key in ("left", "top", "width", "height", "interlaced", "transparent", "disposal", "delay"):
            check(frame[key] == their[key], f"{at}: {key} {frame[key]}, the other reading {their[key]}")
        local = file["local_tables"][frame["local_table"]] if frame["has_local_table"] else None
        check((local["colours"] if local else None) == their["local_table"],
              f"{at}: local table {local and local['colours']}, the other reading {their['local_table']}")
        if local and their["local_colours"] is not None:
            check(local["palette"] == [c.lower() for c in their["local_colours"]], f"{at}: local colours differ")
        used = {int(index) for index, n in their["used"].items() if n}
        check(entries(frame["used"]) == used,
              f"{at}: uses {sorted(entries(frame['used']))}, the other reading {sorted(used)}")
        check(frame["pixels"] == sum(their["used"].values()),
              f"{at}: {frame['pixels']} pixels, the other reading {sum(their['used'].values())}")
    globals_used = set()
    for frame, their in zip(file["frames"], other["frames"]):
        if their["local_table"] is None:
            globals_used |= {int(index) for index, n in their["used"].items() if n}
    check(entries(table["used"]) == globals_used, f"{where}: global entries used differ")

# What the folder was made to show: the logo and its copy whose unused
# entries were changed could be one; the two files whose frames all carry
# their own tables take no part.
by_file = {name: found for name, (group, found) in ours.items()}
number_of = {file["file"]: found["group"] for found in deep["groups"] for file in found["files"]}
logo, copy = number_of.get("pwrdLogo75.gif"), number_of.get("pwrdLogo75-recoloured.gif")
check(logo != copy and {"groups": sorted([logo, copy]), "differing": [[41, 63]]} in deep["merge_sets"],
      f"the logo's groups {logo} and {copy} are not a merge set: {deep['merge_sets']}")
for name in ("flags-no-global.gif", "spinner-no-global.gif"):
    group = deep["groups"][number_of[name] - 1]
    check(not group["in_merge_search"] and group["used"] == [], f"{name}: {group['used']} in the search")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"{len(ours)} files agree with the independent reading")
