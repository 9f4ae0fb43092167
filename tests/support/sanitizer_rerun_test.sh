#!/bin/bash
# The rerun wrapper of the sanitised test programs (cmake/sanitizer_rerun.sh) against a stand-in test program that
# prints what a run printed: a run is made again only when LeakSanitizer's tracer crash was its only failure.
#   sanitizer_rerun_test.sh <path of sanitizer_rerun.sh>
rerun=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export POMLY_RERUN_PAUSE_S=0

passed='[==========] 1 test from 1 test suite ran. (5 ms total)
[  PASSED  ] 1 test.'
failed='[==========] 1 test from 1 test suite ran. (5 ms total)
[  PASSED  ] 0 tests.
[  FAILED  ] 1 test, listed below:
[  FAILED  ] Suite.Test'
tracer='Tracer caught signal 11: addr=0x1000 pc=0x7f0000001000 sp=0x7f0000002000
==77==LeakSanitizer has encountered a fatal error.
==77==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1'
leak='==78==ERROR: LeakSanitizer: detected memory leaks
Direct leak of 4000 byte(s) in 1 object(s) allocated from:'
asan='==79==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010'
ubsan='core/thing.cpp:12:5: runtime error: signed integer overflow'

# A stand-in test program: its Nth run prints runs/N (or the last one there is) and exits with its status.
cat >"$work/program" <<'PROGRAM'
#!/bin/bash
folder=$(dirname "$0")
count=$(($(cat "$folder/count" 2>/dev/null || echo 0) + 1))
echo "$count" >"$folder/count"
run=$count
while [ ! -f "$folder/runs/$run.out" ]; do run=$((run - 1)); done
cat "$folder/runs/$run.out"
exit "$(cat "$folder/runs/$run.status")"
PROGRAM
chmod +x "$work/program"

failures=0
# check <name> <expected runs> <expected exit status> then, per run, <output> <status> ...
check() {
  local name=$1 runs=$2 status=$3
  shift 3
  rm -rf "$work/runs" "$work/count"
  mkdir "$work/runs"
  local n=1
  while [ $# -gt 0 ]; do
    printf '%s\n' "$1" >"$work/runs/$n.out"
    echo "$2" >"$work/runs/$n.status"
    shift 2
    n=$((n + 1))
  done
  "$rerun" "$work/program" >"$work/wrapper.out" 2>&1
  local got=$? made
  made=$(cat "$work/count")
  if [ "$made" != "$runs" ] || [ "$got" != "$status" ]; then
    echo "FAILED: $name: $made run(s) with exit status $got, expected $runs with $status"
    failures=$((failures + 1))
  else
    echo "ok: $name: $made run(s), exit status $got"
  fi
}

check "the tracer's crash alone is tried four times" 4 1 "$passed
$tracer" 1
check "a crash followed by a clean run stops there" 2 0 "$passed
$tracer" 1 "$passed" 0
check "a failed test beside the crash" 1 1 "$failed
$tracer" 1
check "a leak report beside the crash" 1 1 "$leak
$passed
$tracer" 1
check "an AddressSanitizer report beside the crash" 1 1 "$asan
$passed
$tracer" 1
check "an UndefinedBehaviorSanitizer report beside the crash" 1 1 "$ubsan
$passed
$tracer" 1
check "a crash before the test's summary" 1 1 "$tracer" 1
check "a failure without the crash" 1 1 "$failed" 1
check "a passing run" 1 0 "$passed" 0
check "the wrapper passes the program's exit status on" 1 23 "$leak" 23

[ "$failures" -eq 0 ]
