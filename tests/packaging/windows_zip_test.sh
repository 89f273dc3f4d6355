#!/usr/bin/env bash
# The Windows download: made by CPack, it holds the two programs, the
# licence with the notices of what is linked in, the README, the texts with
# CR LF, and SHA256SUMS of them all, which sha256sum checks; the icon, the
# version and the manifest are in both programs, which need no DLL that
# Windows does not ship, and run from the folder they were unpacked to.
#   windows_zip_test.sh BUILD_FOLDER OBJDUMP WINE VERSION
set -euo pipefail
build=$1 objdump=$2 wine=$3 release=$4
here=$(dirname "$0")
source=$(cd "$here/../.." && pwd)
resources=$here/windows_resources.py
failed=0
fail() { echo "$*"; failed=1; }

# The icon file the programs are built with, against the Linux icon.
python3 "$resources" ico "$source/win/hueward.ico" "$source/app/icons" || failed=1

name=hueward-$release-windows-x86_64.zip
(cd "$build" && cpack -G ZIP >/dev/null) || { echo "cpack -G ZIP failed"; exit 1; }
zip="$build/$name"
[ -f "$zip" ] || { echo "cpack made no $name"; exit 1; }
listed=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip")
expected=$'LICENSE.txt\nREADME.txt\nSHA256SUMS\nhueward-survey.exe\nhueward.exe'
if [ "$listed" != "$expected" ]; then
  echo "the download holds:"; echo "$listed"; exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work"

# Every line of the texts ends in CR LF, and the licence carries the
# notices of the libraries linked in.
for text in LICENSE.txt README.txt; do
  python3 -c 'import sys; data = open(sys.argv[1], "rb").read()
sys.exit(not data.endswith(b"\r\n") or data.count(b"\n") != data.count(b"\r\n") or b"\r\r" in data)' \
    "$work/$text" || fail "$text does not end every line with CR LF"
done
for notice in "MIT License" "Copyright (C) 2012-2020 Yann Collet" "mingw-w64 project" "Zope Public License" \
              "winpthreads" "Lockless Inc." "GCC RUNTIME LIBRARY EXCEPTION"; do
  grep -q -F "$notice" "$work/LICENSE.txt" || fail "LICENSE.txt lacks \"$notice\""
done
grep -q -F "hueward.exe" "$work/README.txt" && grep -q -F "hueward-survey.exe" "$work/README.txt" ||
  fail "README.txt does not tell of both programs"
for option in "--format json" "--palette" "SHA256SUMS"; do
  grep -q -F -e "$option" "$work/README.txt" || fail "README.txt does not tell of $option"
done
if grep -q -i "dialog of GIF Hueward is not" "$work/README.txt"; then fail "README.txt still leaves the dialog out"; fi
if grep -q -F "@" "$work/README.txt"; then fail "README.txt holds an unreplaced @VARIABLE@"; fi

# SHA256SUMS: one line for every other file of the download, in name order,
# each ending in LF alone as sha256sum writes them, and every sum right.
sums=$(cut -d ' ' -f 3- "$work/SHA256SUMS")
[ "$sums" = "$(grep -v -x SHA256SUMS <<<"$listed")" ] || fail "SHA256SUMS names: $(tr '\n' ' ' <<<"$sums")"
if grep -q $'\r' "$work/SHA256SUMS"; then fail "SHA256SUMS has a CR"; fi
grep -q -v -E '^[0-9a-f]{64}  [^ ]' "$work/SHA256SUMS" && fail "SHA256SUMS has a line not in sha256sum's form"
(cd "$work" && sha256sum --quiet --strict -c SHA256SUMS) || fail "SHA256SUMS does not check"

# The icon (group 128, the images of win/hueward.ico), the version
# resource, each naming its program, and the manifest of each.
python3 "$resources" exe "$work/hueward.exe" "$source/win/hueward.ico" "GIF Hueward" hueward.exe "$release" ||
  failed=1
python3 "$resources" exe "$work/hueward-survey.exe" "$source/win/hueward.ico" "GIF Hueward command-line survey" \
  hueward-survey.exe "$release" || failed=1
python3 "$resources" manifest "$work/hueward.exe" dialog || failed=1
python3 "$resources" manifest "$work/hueward-survey.exe" console || failed=1

# Only the system's own DLLs: the C++ runtime and the thread library are
# linked in. A Win32 dialog adds the window, drawing, common control and
# dialog, COM, shell and imaging DLLs, all of them Windows' own.
needs=""
for program in hueward.exe hueward-survey.exe; do
  dlls=$("$objdump" -p "$work/$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for dll in $dlls; do
    case "$dll" in
      kernel32.dll | msvcrt.dll | api-ms-win-*.dll | advapi32.dll | ntdll.dll | user32.dll | gdi32.dll | \
      comctl32.dll | comdlg32.dll | ole32.dll | oleaut32.dll | shell32.dll | shlwapi.dll | windowscodecs.dll | \
      uxtheme.dll | dwmapi.dll | imm32.dll | version.dll | msimg32.dll) ;;
      *) fail "$program needs $dll, which Windows does not ship" ;;
    esac
  done
  needs+="$program needs $(echo "$dlls" | tr '\n' ' ')"
done

# Run alone, from the folder it was unpacked to.
version=$(cd "$work" && "$wine" hueward-survey.exe --version | head -n 1 | tr -d '\r')
[ "$version" = "hueward-survey $release" ] || fail "hueward-survey.exe --version said: $version"
[ "$failed" -eq 0 ] || exit 1
echo "$name: $(echo "$listed" | tr '\n' ' ')with CR LF texts; $needs"
