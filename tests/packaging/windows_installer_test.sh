#!/usr/bin/env bash
# The Windows setup program: built by CPack, run silently under Wine in a
# prefix of its own, once for each way of installing (the table below); each
# time the programs, the Start-menu entry, the folder verb, the uninstall
# key and the PATH are checked where that way puts them, the dialog is
# started from there, and the uninstaller run from its uninstall key must
# leave the prefix as it found it.
#   windows_installer_test.sh BUILD_FOLDER OBJDUMP WINE VERSION
set -euo pipefail
if [ "${1:-}" = --dialog ]; then
  # Run by xvfb-run below: the installed dialog, on a display of its own,
  # must show its window, titled "GIF Hueward".
  shift
  wine=$1 folder=$2 makes_dialog=$3
  (cd "$folder" && exec "$wine" hueward.exe) >/dev/null 2>&1 &
  program=$!
  for _ in $(seq 300); do
    if xdotool search --name '^GIF Hueward$' >/dev/null 2>&1; then
      echo "its window came up"
      exit 0
    fi
    if ! kill -0 "$program" 2>/dev/null; then
      status=0
      wait "$program" || status=$?
      # The dialog's code is written apart from its packaging: a program
      # that makes no dialog yet passes by starting and ending cleanly.
      if [ "$status" -eq 0 ] && [ "$makes_dialog" = no ]; then
        echo "it started and ended (it makes no dialog yet)"
        exit 0
      fi
      echo "hueward.exe ended with status $status before its window \"GIF Hueward\" came up"
      exit 1
    fi
    sleep 0.1
  done
  echo "no window \"GIF Hueward\" within 30 s of starting hueward.exe"
  exit 1
fi

build=$1 objdump=$2 wine=$3 release=$4
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
name=hueward-$release-windows-x86_64-setup.exe
(cd "$build" && cpack -G NSIS >/dev/null) || { echo "cpack -G NSIS failed"; exit 1; }
setup=$build/$name
[ -f "$setup" ] || { echo "cpack made no $name"; exit 1; }

# The setup's own version resource.
python3 "$(dirname "$0")/windows_resources.py" version "$setup" "$release" ||
  { echo "$name does not carry version $release"; exit 1; }

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
"$wine" wineboot -i >/dev/null 2>&1 || { echo "wineboot could not make a prefix"; exit 1; }
"$wineserver" -w

failed=0
fail() { echo "$case: $*"; failed=1; }
# `wine reg` writes CR LF; the value's data, or nothing if there is none.
query() { "$wine" reg query "$@" 2>/dev/null | tr -d '\r' || true; }
value() {
  if [ "$2" = '(Default)' ]; then query "$1" /ve; else query "$1" /v "$2"; fi | sed -n "s/^    $2    REG_[A-Z_]*    //p"
}
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
machine_environment='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
# The verbs on folders, and their default, which is never ours to set (a
# key with no default reads the same as no key at all); without our own, as
# they must be while it is installed.
verbs() {
  for root in HKCU HKLM; do
    key="$root\\Software\\Classes\\Directory\\shell"
    default=$(value "$key" '(Default)')
    [ "$default" != "(value not set)" ] || default=""
    echo "$root default verb: $default"
    query "$key" /s | grep -E '^HKEY_.*\\Directory\\shell\\' || true
  done
}
without_ours() { grep -v -F '\HuewardOpen' || true; }
# A Windows path against a pattern of one (C:\users\*\...).
matches() { local pattern=${2//\\/\\\\}; [[ "$1" == $pattern ]]; }
# What must be as it was after the uninstaller: the verbs, the uninstall
# keys, the two PATHs and every file or folder of the prefix's drive C:
# named for the program.
state() {
  verbs
  for root in HKCU HKLM; do
    echo "$root Directory key: $(query "$root\\Software\\Classes\\Directory" | grep -c '^HKEY_')"
    echo "$root uninstall key: $(query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GIF Hueward")"
  done
  echo "user PATH: $(value 'HKCU\Environment' Path)"
  echo "machine PATH: $(value "$machine_environment" Path)"
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -ipath '*hueward*' -print | sort) || true
}

# Each way of installing: its arguments, the folder it must install to, the
# registry root it must use, the Start menu it must use (under drive_c), and
# whether hueward-survey must be on that root's PATH.
cases=(
  "per user, by default|/S|C:\\users\\*\\AppData\\Local\\Programs\\GIF Hueward|HKCU|users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs|no"
  "per machine, on the PATH|/S /AllUsers /PATH|C:\\Program Files\\GIF Hueward|HKLM|ProgramData/Microsoft/Windows/Start Menu/Programs|yes"
  "per user, in a folder given, on the PATH|/S /PATH /D=C:\\Tools\\Hueward|C:\\Tools\\Hueward|HKCU|users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs|yes"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case arguments folder root menu on_path <<<"$row"
  before=$(state)
  verbs_before=$(verbs | without_ours)
  read -ra words <<<"$arguments"
  "$wine" "$setup" "${words[@]}" >/dev/null 2>&1 || fail "the setup ended with status $?"
  "$wineserver" -w

  # Where the programs went: the folder named in the uninstall key, which
  # must be the one this way installs to.
  uninstall_key="$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GIF Hueward"
  installed=$(value "$uninstall_key" InstallLocation)
  matches "$installed" "$folder" || fail "InstallLocation under $root is \"$installed\", not $folder"
  [ -n "$installed" ] || { echo "$case: nothing installed"; exit 1; }
  here=$(unix_path "$installed")
  listed=$(cd "$here" 2>/dev/null && ls | sort | tr '\n' ' ')
  [ "$listed" = "LICENSE.txt README.txt Uninstall.exe hueward-survey.exe hueward.exe " ] ||
    fail "$installed holds: $listed"
  version=$(cd "$here" && "$wine" hueward-survey.exe --version 2>/dev/null | head -n 1 | tr -d '\r')
  [ "$version" = "hueward-survey $release" ] || fail "the installed hueward-survey.exe --version said: $version"
  for key in DisplayName DisplayVersion Publisher UninstallString QuietUninstallString; do
    [ -n "$(value "$uninstall_key" "$key")" ] || fail "no $key in $uninstall_key"
  done
  [ "$(value "$uninstall_key" DisplayName)" = "GIF Hueward" ] || fail "DisplayName is not GIF Hueward"
  [ "$(value "$uninstall_key" DisplayVersion)" = "$release" ] || fail "DisplayVersion is not $release"

  # Explorer's verb on folders, and the default verb left alone.
  verb="$root\\Software\\Classes\\Directory\\shell\\HuewardOpen"
  [ "$(value "$verb" '(Default)')" = "Open with GIF Hueward" ] || fail "$verb does not read Open with GIF Hueward"
  [ "$(value "$verb" Icon)" = "$installed\\hueward.exe,0" ] || fail "$verb's Icon is $(value "$verb" Icon)"
  command=$(value "$verb\\command" '(Default)')
  [ "$command" = "\"$installed\\hueward.exe\" \"%1\"" ] || fail "the folder verb runs: $command"
  verbs_now=$(verbs | without_ours)
  [ "$verbs_now" = "$verbs_before" ] ||
    { fail "the setup changed the other verbs on folders or their default:"; diff <(echo "$verbs_before") <(echo "$verbs_now") || true; }

  # The Start-menu entry points at the installed dialog.
  shortcut=$(compgen -G "$WINEPREFIX/drive_c/$menu/GIF Hueward.lnk" | head -n 1 || true)
  if [ -z "$shortcut" ]; then
    fail "no GIF Hueward.lnk in drive_c/$menu"
  # A shell link holds its target's path in the ANSI code page, in UTF-16 or both.
  elif ! python3 -c 'import sys; link, target = open(sys.argv[1], "rb").read(), sys.argv[2]
sys.exit(target.encode("latin-1") not in link and target.encode("utf-16-le") not in link)' \
      "$shortcut" "$installed\\hueward.exe"; then
    fail "GIF Hueward.lnk does not start $installed\\hueward.exe"
  fi

  # The PATH of this root holds the folder only if asked for.
  if [ "$root" = HKLM ]; then path=$(value "$machine_environment" Path); else path=$(value 'HKCU\Environment' Path); fi
  case ";$path;" in
    *";$installed;"*) [ "$on_path" = yes ] || fail "the folder was put on the PATH unasked" ;;
    *) [ "$on_path" = no ] || fail "the folder is not on the $root PATH: $path" ;;
  esac
  if [ "$on_path" = yes ]; then
    version=$(cd "$work" && "$wine" cmd /c "hueward-survey --version" 2>/dev/null | head -n 1 | tr -d '\r')
    [ "$version" = "hueward-survey $release" ] || fail "hueward-survey by name on the PATH said: $version"
  fi

  # The dialog, started from where it was installed, on a display of its own.
  makes_dialog=no
  # The headers read whole first: grep -q ending the pipe early would fail
  # objdump's write, and pipefail the test.
  imports=$("$objdump" -p "$here/hueward.exe")
  grep -q -E '\b(DialogBox|CreateDialog)' <<<"$imports" && makes_dialog=yes
  # The prefix's server and desktop were started with no display: the
  # dialog gets its own, started on the display it is given.
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  if ! result=$(xvfb-run -a bash "$0" --dialog "$wine" "$here" "$makes_dialog" 2>&1); then
    fail "the installed dialog: $result"
  fi
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w

  # The uninstaller as Windows' settings run it: its quiet command line.
  quiet=$(value "$uninstall_key" QuietUninstallString)
  uninstaller=$(sed -n 's/^"\([^"]*\)".*/\1/p' <<<"$quiet")
  read -ra words <<<"${quiet#\"$uninstaller\"}"
  "$wine" "$uninstaller" "${words[@]}" >/dev/null 2>&1 || fail "the uninstaller ended with status $?"
  # It runs on from a copy of itself in the temporary folder.
  "$wineserver" -w
  after=$(state)
  [ "$after" = "$before" ] || { fail "the uninstaller left behind:"; diff <(echo "$before") <(echo "$after") || true; }
  [ ! -e "$here" ] || fail "$installed is still there"
  [ "$failed" -eq 0 ] && echo "$case ($arguments): installed to $installed, dialog: $result; uninstalled"
done
[ "$failed" -eq 0 ] || exit 1
