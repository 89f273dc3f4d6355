#!/usr/bin/env bash
# The Windows programs as the build makes them: the loader may place each at
# a random address, 64 bits wide, and refuses to run its data; the stack
# protector is in, and its library linked in rather than left as a DLL.
#   windows_hardening.sh BUILD_FOLDER OBJDUMP
set -euo pipefail
build=$1 objdump=$2
failed=0
fail() { echo "$*"; failed=1; }
for program in hueward.exe hueward-survey.exe; do
  exe=$build/bin/$program
  [ -f "$exe" ] || { fail "no $exe"; continue; }
  headers=$("$objdump" -p "$exe")
  flags=$(sed -n '/^DllCharacteristics/,/^[A-Z]/p' <<<"$headers")
  echo "$program: $(head -n 1 <<<"$flags" | tr -s ' \t' ' ') $(sed -n '2,$p' <<<"$flags" | awk 'NF == 1 {printf "%s ", $1}')"
  for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
    grep -qw "$flag" <<<"$flags" || fail "$program lacks $flag in its DllCharacteristics"
  done
  # A randomly placed program needs its relocations kept.
  grep -q '^Entry 5 0*[1-9a-f][0-9a-f]* [0-9a-f]* Base Relocation Directory' <<<"$(tr -s ' \t' ' ' <<<"$headers")" ||
    fail "$program has no relocations to be moved by"
  symbols=$("$objdump" -t "$exe")
  grep -qw '__stack_chk_fail' <<<"$symbols" || fail "$program is built without the stack protector"
  ! sed -n 's/^\s*DLL Name: //p' <<<"$headers" | grep -qi 'ssp' || fail "$program needs the stack protector's DLL"
done
[ "$failed" -eq 0 ] || exit 1
