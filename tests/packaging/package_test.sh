#!/usr/bin/env bash
# What a distribution checks before it ships the project.
#   package_test.sh deb BUILD_DIR      builds the two Debian packages, checks
#                                      their fields, contents, copyright and
#                                      hardening, runs each program from its
#                                      own package alone, and lintian
#   package_test.sh reproducible BUILD_DIR SOURCE_DIR
#                                      the packages twice, with
#                                      SOURCE_DATE_EPOCH unset: from the same
#                                      build a little later, and from a copy
#                                      of the source built in another folder;
#                                      each time the same bytes
#   package_test.sh desktop SOURCE_DIR    desktop-file-validate, and that the
#                                      entry does not become the default
#                                      program for folders
#   package_test.sh metainfo BUILD_DIR SOURCE_DIR
#                                      appstreamcli validate --pedantic, and
#                                      the id names the desktop entry
#   package_test.sh man BUILD_DIR         the manual pages render without warnings
set -euo pipefail
what=$1
dir=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }

case $what in
desktop)
  entry=$dir/app/org.example.hueward.desktop
  out=$(desktop-file-validate "$entry" 2>&1) || fail "$out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
  # A desktop with no file manager's entry and no choices made: the entry
  # alone is installed, and it must not be what opens folders.
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/data/applications" "$home/config" "$home/system" "$home/bin"
  cp "$entry" "$home/data/applications/"
  # GIO passes over an entry whose program is not on the PATH.
  printf '#!/bin/sh\n' >"$home/bin/hueward"
  chmod +x "$home/bin/hueward"
  PATH=$home/bin:$PATH
  # The cache of which entry claims which type, as the package's install
  # writes it (desktop-file-utils' trigger); GIO reads it, not the entries.
  update-desktop-database "$home/data/applications"
  mime=$(env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
             XDG_DATA_DIRS="$home/system" XDG_CONFIG_DIRS="$home/config" gio mime inode/directory 2>&1) ||
    true
  echo "$mime"
  ! grep -q 'org.example.hueward.desktop' <<<"$mime" ||
    fail "the desktop entry offers itself for folders: $mime"
  # And the check sees an entry that does claim folders.
  sed 's/^Categories=.*/&\nMimeType=inode\/directory;/' "$entry" >"$home/data/applications/claims.desktop"
  update-desktop-database "$home/data/applications"
  # Read whole before it is searched: grep -q ending the pipe early would
  # fail gio's write, and pipefail the check.
  mime=$(env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
             XDG_DATA_DIRS="$home/system" XDG_CONFIG_DIRS="$home/config" gio mime inode/directory 2>&1) ||
    true
  grep -q 'claims.desktop' <<<"$mime" || fail "gio mime does not see a desktop entry that claims folders: $mime"
  ;;
metainfo)
  source_dir=$(cd "$3" && pwd)
  sources=("$source_dir"/app/*.metainfo.xml.in)
  [ "${#sources[@]}" -eq 1 ] && [ -f "${sources[0]}" ] || fail "not one metainfo in $source_dir/app: ${sources[*]}"
  metainfo=$dir/share/$(basename "${sources[0]}" .in)
  out=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) || fail "$out"
  echo "$out"
  ! grep -qE '^[EWIP]:' <<<"$out" || fail "appstreamcli validate --pedantic: $out"
  id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
  [ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "the metainfo of $id is named $(basename "$metainfo")"
  [ "$id" = "$(tr 'A-Z' 'a-z' <<<"$id")" ] || fail "the id $id is not lower case"
  launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
  [ "$launchable" = "$id.desktop" ] || fail "the launchable is $launchable, not $id.desktop"
  [ -f "$source_dir/app/$launchable" ] || fail "no desktop entry app/$launchable"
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
  survey_deb=$(ls "$work"/out/hueward-survey_*.deb)
  dialog_deb=$(ls "$work"/out/hueward_*.deb)
  version=$(dpkg-deb -f "$survey_deb" Version)
  [ "$(dpkg-deb -f "$dialog_deb" Version)" = "$version" ] || fail "the two packages' versions differ"
  for deb in "$survey_deb" "$dialog_deb"; do
    dpkg-deb -f "$deb" Package Version Architecture Depends Recommends Description
    ! dpkg-deb -f "$deb" Homepage | grep -q . || fail "$(basename "$deb") names a homepage the project lacks"
  done

  # The command line alone: no Qt, nothing of the desktop.
  ! dpkg-deb -f "$survey_deb" Depends | grep -q 'libqt6' || fail "hueward-survey depends on Qt"
  dpkg-deb -f "$survey_deb" Description | grep -q 'needs no desktop' ||
    fail "hueward-survey's description does not say it needs no desktop"
  # The dialog: the survey of the same version, and fonts for names in any
  # script, so that none shows as boxes.
  dpkg-deb -f "$dialog_deb" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qxF "hueward-survey (= $version)" ||
    fail "hueward does not depend on hueward-survey (= $version)"
  dpkg-deb -f "$dialog_deb" Depends | grep -q 'libqt6' || fail "hueward does not depend on Qt"
  dpkg-deb -f "$dialog_deb" Recommends | grep -q 'fonts-noto-core' || fail "hueward does not recommend fonts-noto-core"
  [ "$(dpkg-deb -f "$survey_deb" Description | head -n 1)" != "$(dpkg-deb -f "$dialog_deb" Description | head -n 1)" ] ||
    fail "the two packages share one summary"

  # Each package's files, every one of them: none missing and none extra.
  files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
  survey_files=(./usr/bin/hueward-survey ./usr/share/man/man1/hueward-survey.1.gz
                ./usr/share/doc/hueward-survey/copyright ./usr/share/doc/hueward-survey/changelog.gz
                ./usr/share/doc/hueward-survey/hueward-survey.schema.json)
  dialog_files=(./usr/bin/hueward ./usr/share/applications/org.example.hueward.desktop
                ./usr/share/metainfo/org.example.hueward.metainfo.xml
                ./usr/share/icons/hicolor/scalable/apps/hueward.svg ./usr/share/man/man1/hueward.1.gz
                ./usr/share/doc/hueward/copyright ./usr/share/doc/hueward/changelog.gz)
  for size in 16 24 32 48 64 128 256; do
    dialog_files+=("./usr/share/icons/hicolor/${size}x${size}/apps/hueward.png")
  done
  diff <(printf '%s\n' "${survey_files[@]}" | sort) <(files "$survey_deb") ||
    fail "hueward-survey's files are not the command line's (< wanted, > in the package)"
  diff <(printf '%s\n' "${dialog_files[@]}" | sort) <(files "$dialog_deb") ||
    fail "hueward's files are not the dialog's (< wanted, > in the package)"

  # Each package unpacked alone, and its program run from it.
  dpkg-deb -x "$survey_deb" "$work/survey"
  dpkg-deb -x "$dialog_deb" "$work/dialog"
  # Each program tells the version its package has.
  "$work/dialog/usr/bin/hueward" --version | head -n 1 | grep -qxF "hueward $version" ||
    fail "hueward --version is not $version"
  "$work/survey/usr/bin/hueward-survey" --version | head -n 1 | grep -qxF "hueward-survey $version" ||
    fail "hueward-survey --version is not $version"
  pics=$work/pics
  mkdir "$pics"
  printf 'GIF89a\001\000\001\000\000\000\000\377\000\000\000\000\000' >"$pics/red.gif"
  cp "$pics/red.gif" "$pics/also red.gif"
  printf 'GIF87a\001\000\001\000\000\000\000\000\000\377\000\000\000' >"$pics/blue.gif"
  printf 'text' >"$pics/notes.gif"
  report=$("$work/survey/usr/bin/hueward-survey" "$pics" 2>"$work/warnings" | od -An -c | tr -s ' ')
  want=$(printf '1, blue.gif\r\n2, also red.gif, red.gif\r\n' | od -An -c | tr -s ' ')
  [ "$report" = "$want" ] || fail "the packaged hueward-survey gave: $report"
  grep -qF "Not a valid GIF file \"$pics/notes.gif\"." "$work/warnings" || fail "no warning for notes.gif"

  # The copyright, machine-readable, the same in both.
  cmp "$work/survey/usr/share/doc/hueward-survey/copyright" "$work/dialog/usr/share/doc/hueward/copyright" ||
    fail "the two packages' copyright files differ"
  python3 "$here/copyright_check.py" "$work/survey/usr/share/doc/hueward-survey/copyright" \
    "$here/../../LICENSE" xxHash || fail "the copyright file"

  # Hardened as Debian builds its own packages. Control-flow protection is
  # not asked: Debian 12's C library start-up files lack its mark, so that
  # no program linked with them has it.
  for program in "$work/survey/usr/bin/hueward-survey" "$work/dialog/usr/bin/hueward"; do
    hardening-check --nocfprotection "$program" || fail "hardening-check $(basename "$program")"
  done

  # No errors nor warnings; what lintian tells beside (-I, --pedantic) is
  # shown, and must not be of missing hardening.
  for deb in "$survey_deb" "$dialog_deb"; do
    tags=$(lintian -I --pedantic --tag-display-limit 0 "$deb" 2>&1 | grep -v 'root privileges' || true)
    [ -z "$tags" ] || echo "$tags"
    ! grep -qE 'hardening-no-|copyright|binary-has-unneeded-section' <<<"$tags" || fail "lintian on $(basename "$deb"): $tags"
    lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings on $(basename "$deb")"
  done
  echo "packages $(basename "$survey_deb") and $(basename "$dialog_deb") checked"
  ;;
reproducible)
  source_dir=$(cd "$3" && pwd)
  unset SOURCE_DATE_EPOCH
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  pack() { # BUILD_DIR OUT
    (cd "$1" && cpack -G DEB -B "$2" >"$2.log" 2>&1) || { cat "$2.log"; fail "cpack in $1"; }
  }
  same() { # OUT OUT
    local deb
    for deb in "$1"/*.deb; do
      cmp "$deb" "$2/$(basename "$deb")" || fail "$(basename "$deb") differs between $1 and $2"
    done
    [ "$(ls "$1"/*.deb | wc -l)" = "$(ls "$2"/*.deb | wc -l)" ] || fail "not the same packages in $1 and $2"
  }
  pack "$dir" "$work/first"
  # Later, and with the programs' files written anew.
  sleep 2
  touch "$dir"/bin/hueward* "$dir"/share/*
  pack "$dir" "$work/again"
  same "$work/first" "$work/again"
  # A second checkout elsewhere, its files of other times, built in a
  # folder of another name and depth.
  mkdir "$work/copy"
  # What git tracks and would not ignore: the benchmark's folders of a
  # million files and the other build folders stay behind.
  if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' path; do [ -e "$path" ] && printf '%s\0' "$path"; done |
      tar --null -T - -cf -) | tar -C "$work/copy" -xf -
    # With its history, where the packages' time comes from.
    tar -C "$source_dir" -cf - .git | tar -C "$work/copy" -xf -
  else
    tar -C "$source_dir" --exclude='./build*' --exclude='./bench/out' -cf - . | tar -C "$work/copy" -xf -
  fi
  find "$work/copy" -exec touch -d '2001-02-03 04:05:06' {} +
  build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt")
  cmake -S "$work/copy" -B "$work/copy/other/place" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
        -DBUILD_TESTING=OFF -DHUEWARD_BUILD_BENCHMARKS=OFF >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configuring the copy"; }
  cmake --build "$work/copy/other/place" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building the copy"; }
  pack "$work/copy/other/place" "$work/elsewhere"
  # CMake does not run moc again when only its path prefix changes: output
  # from before it was set includes headers by the build folder's depth.
  if grep -rqs '^#include "\.\./' "$dir"/app/*_autogen/*/moc_*.cpp; then
    fail "$dir holds moc output from before AUTOMOC_PATH_PREFIX; remove $dir/app/*_autogen and build again"
  fi
  same "$work/first" "$work/elsewhere"
  echo "the packages repeat: $(cd "$work/first" && ls *.deb | tr '\n' ' ')"
  ;;
*)
  fail "unknown check $what"
  ;;
esac
