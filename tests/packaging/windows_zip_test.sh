#!/usr/bin/env bash
# The Windows download: made by CPack, it holds the program, the licence and
# the README, and the program needs no DLL that Windows does not ship.
#   windows_zip_test.sh BUILD_FOLDER OBJDUMP WINE VERSION
set -euo pipefail
build=$1 objdump=$2 wine=$3 release=$4
name=hueward-survey-$release-windows-x86_64.zip
(cd "$build" && cpack -G ZIP >/dev/null)
zip="$build/$name"
[ -f "$zip" ] || { echo "no $name"; exit 1; }
listed=$(python3 -c 'import sys, zipfile; print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip")
expected=$'LICENSE.txt\nREADME.txt\nhueward-survey.exe'
if [ "$listed" != "$expected" ]; then
  echo "the download holds:"; echo "$listed"; exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work"
# Only the system's own DLLs: the C++ runtime and the thread library are linked in.
dlls=$("$objdump" -p "$work/hueward-survey.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $dlls; do
  case "$dll" in
    kernel32.dll | msvcrt.dll | api-ms-win-*.dll | advapi32.dll | user32.dll | ntdll.dll) ;;
    *) echo "needs $dll, which Windows does not ship"; exit 1 ;;
  esac
done
# Run alone, from the folder it was unpacked to.
version=$(cd "$work" && "$wine" hueward-survey.exe --version | head -n 1 | tr -d '\r')
[ "$version" = "hueward-survey $release" ] || { echo "--version said: $version"; exit 1; }
echo "$name: $(echo "$listed" | tr '\n' ' ')needs $(echo "$dlls" | tr '\n' ' ')"
