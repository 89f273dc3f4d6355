#!/usr/bin/env bash
# hueward-survey at the system's limits, as a child process each time: too
# few descriptors, too little address space, a folder whose listing fails
# part way. Every run gives the report a run without the limit gives, or
# ends with its clear failure and status; none aborts, and none reports a
# readable file as unusable.
#   limits_test.sh HUEWARD_SURVEY [sanitized]
set -uo pipefail
# Only the standard streams are passed on: a descriptor the test runner left
# open would take one of the few the limit allows.
for fd in $(ls /proc/$$/fd); do
  [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
done
survey=$1
sanitized=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Enough files to be read while listed and read ahead, and one to warn about.
make_folder() {
  mkdir -p "$1"
  for ((i = 0; i < $2; i++)); do
    printf 'GIF89a\001\000\001\000\201\000\000\%03o\002\003\000\000\000\000\000\000\000\000\000' $((i % 200)) \
      >"$1/f$((100000 + i)).gif"
  done
  echo "not a GIF" >"$1/bad.gif"
}
small=$work/small large=$work/large
make_folder "$small" 600
make_folder "$large" 20000
"$survey" "$small" >"$work/small.csv" 2>/dev/null || fail "the small folder's model run"
"$survey" "$large" >"$work/large.csv" 2>/dev/null || fail "the large folder's model run"

# "-" is standard output.
"$survey" --report - "$small" >"$work/dash.csv" 2>/dev/null
cmp -s "$work/dash.csv" "$work/small.csv" || fail "--report - did not write the report to standard output"

# Descriptors: from 4 (three for the standard streams, one for the folder;
# with 3 the loader itself cannot open the libraries) to 16. The
# sanitizers' runtime opens files of its own, which the limit refuses.
if [ "$sanitized" != sanitized ]; then
  for threads in 0 2 default; do
    for folder in small large; do
      for nofile in 4 5 6 7 8 10 12 16; do
        options=()
        [ "$threads" != default ] && options=(--threads "$threads")
        prlimit --nofile="$nofile" "$survey" "${options[@]}" "$work/$folder" >"$work/out" 2>"$work/err"
        status=$?
        case $status in
          0) cmp -s "$work/out" "$work/$folder.csv" || fail "$folder, $threads threads, $nofile descriptors: another report" ;;
          4) grep -qx 'hueward-survey: too many open files to read the folder' "$work/err" && [ ! -s "$work/out" ] ||
               fail "$folder, $threads threads, $nofile descriptors: status 4 without its message, or with a report" ;;
          *) fail "$folder, $threads threads, $nofile descriptors: status $status: $(tail -n 2 "$work/err")" ;;
        esac
      done
    done
  done
  # Enough descriptors for every way of reading.
  prlimit --nofile=16 "$survey" "$large" >"$work/out" 2>/dev/null && cmp -s "$work/out" "$work/large.csv" ||
    fail "16 descriptors are not enough"
else
  echo "SKIP: descriptor limits, in a build with the sanitizers"
fi

# Address space: the sanitizers reserve terabytes of it, so only a build
# without them is limited.
if [ "$sanitized" != sanitized ]; then
  report=$work/report.csv
  for threads in 0 default; do
    for megabytes in 8 12 16 20 24 32 48 64 96 128 192 256 384 512 768 1024; do
      printf 'the earlier report\r\n' >"$report"
      options=(--report "$report")
      [ "$threads" != default ] && options+=(--threads "$threads")
      prlimit --as=$((megabytes << 20)) "$survey" "${options[@]}" "$large" >/dev/null 2>"$work/err"
      status=$?
      case $status in
        0) cmp -s "$report" "$work/large.csv" || fail "$megabytes MB, $threads threads: another report" ;;
        4) grep -qx 'hueward-survey: out of memory' "$work/err" ||
             fail "$megabytes MB, $threads threads: status 4 without its message"
           [ "$(cat "$report")" = $'the earlier report\r' ] || fail "$megabytes MB, $threads threads: the earlier report changed"
           [ "$(ls -A "$work" | grep -c '^\.hueward-report-')" = 0 ] || fail "$megabytes MB: a temporary file was left" ;;
        *) fail "$megabytes MB, $threads threads: status $status: $(tail -n 2 "$work/err")" ;;
      esac
    done
  done
fi

# A folder whose reading fails part way (a failing disk): the entries listed
# before it are surveyed, with one warning, and the status says so.
# The sanitizers' runtime lists folders of its own, so the read that fails
# would not be the survey's there.
if [ "$sanitized" = sanitized ]; then
  echo "SKIP: the listing cut short, in a build with the sanitizers"
elif command -v strace >/dev/null; then
  for folder in small large; do
    strace -f -o /dev/null -e inject=getdents64:error=EIO:when=2 "$survey" "$work/$folder" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" = 5 ] || fail "$folder cut short: status $status"
    [ "$(grep -c '^Failed to list folder ".*" completely\.$' "$work/err")" = 1 ] ||
      fail "$folder cut short: not warned once: $(head -n 3 "$work/err")"
    [ -s "$work/out" ] || fail "$folder cut short: no report of what was listed"
  done
else
  echo "SKIP: strace is not installed, the listing cut short is not tested"
fi

[ "$failed" = 0 ] && echo "limits: every run gave the report or its clear failure"
exit "$failed"
