#!/usr/bin/env bash
# Surveys the same folders with the Linux and the Windows command lines
# (the latter under Wine) and compares their reports byte for byte, and
# their exit statuses.
#   same_report_test.sh LINUX_SURVEY WINDOWS_SURVEY_EXE WINE
set -euo pipefail
linux=$1 windows=$2 wine=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]

def gif(size_field, first):
    table = bytes(first) + bytes(3 * (2 << size_field) - len(first))
    return (b"GIF89a" + bytes([1, 0, 1, 0, 0x80 | size_field, 0, 0]) + table +
            bytes([0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b]))

def folder(name, files):
    path = os.path.join(work, name)
    os.mkdir(path)
    for file_name, content in files.items():
        with open(os.path.join(path, file_name), "wb") as out:
            out.write(content)

# Frames sharing a few palettes, in one case and another, with names that
# share long stems, and entries that are not GIFs or not pictures at all.
frames = {}
for i in range(300):
    frames[f"walk-{i:04d}.{'GIF' if i % 7 == 0 else 'gif'}"] = gif(i % 3, [i % 5, 1, 2])
frames["notes.txt"] = b"not a picture"
frames["broken.gif"] = b"GIF8"
frames["empty.gif"] = b""
folder("frames", frames)

# Names in several scripts, and one that sorts by its bytes past ASCII.
folder("scripts", {
    "\u65e5\u672c\u8a9e.gif": gif(0, [1]),
    "\u0395\u03bb\u03bb\u03ac\u03b4\u03b1.gif": gif(0, [1]),
    "\u043a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430.gif": gif(1, [2]),
    "\u05e2\u05d1\u05e8\u05d9\u05ea.gif": gif(1, [2]),
    "caf\u00e9.gif": gif(0, [1]),
    "smile \U0001F600.gif": gif(2, [3]),
    "comma, in a name.gif": gif(0, [1]),
})

# Nothing to survey.
folder("none", {"picture.png": b"png"})
PY

failed=0
for path in "$work"/*/; do
  path=${path%/}
  name=$(basename "$path")
  set +e
  "$linux" "$path" >"$work/$name.linux" 2>/dev/null
  linux_status=$?
  "$wine" "$windows" "Z:$path" >"$work/$name.windows" 2>/dev/null
  windows_status=$?
  set -e
  if [ "$linux_status" != "$windows_status" ]; then
    echo "$name: exit status $linux_status on Linux, $windows_status on Windows"
    failed=1
  elif ! cmp -s "$work/$name.linux" "$work/$name.windows"; then
    echo "$name: the reports differ"
    diff <(od -c "$work/$name.linux") <(od -c "$work/$name.windows") | head -20
    failed=1
  else
    echo "$name: the same $(wc -c <"$work/$name.linux") bytes, exit status $linux_status"
  fi
done
exit "$failed"
