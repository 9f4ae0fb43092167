#!/bin/bash
# Runs one test command. LeakSanitizer checks for leaks at exit by stopping every thread from a tracer; now and
# then that tracer itself crashed ("Tracer caught signal"), more often on a loaded machine. The one cause found (a
# bad record of dynamic thread-local storage) is switched off in tests/support/test_main.cpp; should the tracer
# crash all the same, that is neither a leak nor a test failure. Such a run is made again, with full checks, up to
# three more times, each after a longer pause - but only when the crash was its only failure: every test of the
# run passed and no sanitizer reported anything else. A run with a failure of its own keeps that failure.
# POMLY_RERUN_PAUSE_S sets the first pause in seconds (default 5; the script's own test makes it 0).
output=$(mktemp)
trap 'rm -f "$output"' EXIT
pause=${POMLY_RERUN_PAUSE_S:-5}

# Whether the run in $output failed only through the tracer's crash.
only_the_tracer_crashed() {
  grep -q "Tracer caught signal" "$output" && grep -q "LeakSanitizer has encountered a fatal error" "$output" &&
    grep -q '^\[  PASSED  \]' "$output" && ! grep -q '^\[  FAILED  \]' "$output" &&
    ! grep -Eq "ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:" "$output"
}

for attempt in 1 2 3 4; do
  "$@" >"$output" 2>&1
  status=$?
  cat "$output"
  if [ "$status" -eq 0 ] || ! only_the_tracer_crashed; then
    break
  fi
  if [ "$attempt" -lt 4 ]; then
    echo "sanitizer_rerun: LeakSanitizer's tracer crashed; running the test again in $((attempt * pause)) s"
    sleep $((attempt * pause))
  fi
done
exit "$status"
