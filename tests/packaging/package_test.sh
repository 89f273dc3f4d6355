#!/usr/bin/env bash
# What a distribution checks before it ships the project.
#   package_test.sh deb BUILD_DIR      builds the Debian package, checks its
#                                      contents, runs both programs from it,
#                                      and lintian
#   package_test.sh desktop SOURCE_DIR    desktop-file-validate
#   package_test.sh metainfo BUILD_DIR    appstreamcli validate
#   package_test.sh man BUILD_DIR         the manual pages render without warnings
set -euo pipefail
what=$1
dir=$(cd "$2" && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }

case $what in
desktop)
  out=$(desktop-file-validate "$dir/app/hueward.desktop" 2>&1) || fail "$out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  ;;
metainfo)
  appstreamcli validate --no-net "$dir/share/example.hueward.Hueward.metainfo.xml"
  ;;
man)
  for page in "$dir"/share/hueward-survey.1 "$dir"/share/hueward.1; do
    [ -f "$page" ] || continue
    out=$(groff -ww -man -z "$page" 2>&1) || fail "$out"
    [ -z "$out" ] || fail "groff on $page: $out"
    out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
    [ -z "$out" ] || fail "man on $page: $out"
    lexgrog "$page" >/dev/null || fail "lexgrog finds no NAME in $page"
  done
  ;;
deb)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (cd "$dir" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
  deb=$(ls "$work"/out/hueward_*.deb)
  dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
  # Fonts for names in any script, so that none shows as boxes.
  dpkg-deb -f "$deb" Recommends | grep -q 'fonts-noto-core' || fail "the package does not recommend fonts-noto-core"
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  expected=(./usr/bin/hueward ./usr/bin/hueward-survey ./usr/share/applications/hueward.desktop
            ./usr/share/metainfo/example.hueward.Hueward.metainfo.xml
            ./usr/share/icons/hicolor/scalable/apps/hueward.svg
            ./usr/share/man/man1/hueward.1.gz ./usr/share/man/man1/hueward-survey.1.gz
            ./usr/share/doc/hueward/copyright ./usr/share/doc/hueward/changelog.gz)
  for size in 16 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/hueward.png")
  done
  for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
  done
  root=$work/root
  dpkg-deb -x "$deb" "$root"
  "$root/usr/bin/hueward" --version | head -n 1 | grep -qx "hueward [0-9.]*" || fail "hueward --version"
  "$root/usr/bin/hueward-survey" --version | head -n 1 | grep -qx "hueward-survey [0-9.]*" ||
    fail "hueward-survey --version"
  pics=$work/pics
  mkdir "$pics"
  printf 'GIF89a\001\000\001\000\000\000\000\377\000\000\000\000\000' >"$pics/red.gif"
  cp "$pics/red.gif" "$pics/also red.gif"
  printf 'GIF87a\001\000\001\000\000\000\000\000\000\377\000\000\000' >"$pics/blue.gif"
  printf 'text' >"$pics/notes.gif"
  report=$("$root/usr/bin/hueward-survey" "$pics" 2>"$work/warnings" | od -An -c | tr -s ' ')
  want=$(printf '1, blue.gif\r\n2, also red.gif, red.gif\r\n' | od -An -c | tr -s ' ')
  [ "$report" = "$want" ] || fail "the packaged hueward-survey gave: $report"
  grep -qF "Not a valid GIF file \"$pics/notes.gif\"." "$work/warnings" || fail "no warning for notes.gif"
  lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' || true
  lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"
  echo "package $(basename "$deb") checked"
  ;;
*)
  fail "unknown check $what"
  ;;
esac
