#!/usr/bin/env bash
# Makes tests/data/deep/ again: real GIFs out of Debian packages, and files
# made from them with gifsicle, ImageMagick and gif_edit.py. SOURCES.md
# tells each file's package and licence.
#   tests/deep/make_files.sh [FOLDER]
# The packages are unpacked with dpkg -x into a scratch folder, not
# installed. The files are kept in git; this only tells how they were made.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../data/deep}
python=/usr/bin/python3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"

(cd "$scratch" && apt-get download -q qt6-base-dev libtk8.6 tk8.6-doc cscope famfamfam-flag-gif \
   libcgi-pm-perl >/dev/null)
for deb in "$scratch"/*.deb; do dpkg -x "$deb" "$scratch/root"; done
root=$scratch/root

# As shipped.
cp "$root/usr/share/qt6/doc/global/template/images/spinner.gif" "$out/spinner.gif"
cp "$root/usr/share/tcltk/tk8.6/images/tai-ku.gif" "$out/tai-ku.gif"
cp "$root/usr/share/tcltk/tk8.6/images/pwrdLogo75.gif" "$out/pwrdLogo75.gif"
cp "$root/usr/share/doc/tk8.6-doc/demos/images/earthris.gif" "$out/earthris.gif"
cp "$root/usr/share/doc/cscope/contrib/webcscope/icons/bomb.gif" "$out/bomb.gif"
cp "$root/usr/share/doc/libcgi-pm-perl/examples/wilogo.gif" "$out/wilogo.gif"
flags=$root/usr/share/flags/countries/16x11
for flag in fr de jp br; do cp "$flags/$flag.gif" "$out/flag-$flag.gif"; done

cd "$out"
# Four flags, each its own 64-entry table: ImageMagick keeps the first as the
# global table and gives the others local tables.
/usr/bin/convert -delay 50 -loop 2 flag-fr.gif flag-de.gif flag-jp.gif flag-br.gif flags-local.gif
# The same flags merged by gifsicle into one global table, looping 3 times.
gifsicle --loopcount=3 --delay=20 flag-fr.gif flag-de.gif flag-jp.gif flag-br.gif >flags-merged.gif
# No global table at all: every image carries its own.
"$python" "$here/gif_edit.py" local-only flags-local.gif flags-no-global.gif
"$python" "$here/gif_edit.py" local-only spinner.gif spinner-no-global.gif
# The same 16 colours in a table of 256.
"$python" "$here/gif_edit.py" pad 256 bomb.gif bomb-256.gif
# The logo's table with its unused entries 41 to 63 changed: a group of its
# own, which could share one palette with the logo's.
"$python" "$here/gif_edit.py" recolour 41 63 pwrdLogo75.gif pwrdLogo75-recoloured.gif
# Interlaced frames, white transparent, disposal to background.
gifsicle --interlace --transparent='#FFFFFF' --disposal=background spinner.gif >spinner-interlaced.gif
# Disposals and delays that differ by frame, and a logo of a local table
# beside a flag: gifsicle's options hold for the files after them.
gifsicle --disposal=previous --delay=7 flag-jp.gif --disposal=none --delay=0 pwrdLogo75.gif \
  --disposal=asis --delay=125 flag-br.gif >mixed.gif
