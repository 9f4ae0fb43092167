#!/bin/bash
# Runs one test command. LeakSanitizer checks for leaks at exit by stopping every thread from a tracer; now and
# then that tracer itself crashed ("Tracer caught signal"), more often on a loaded machine. The one cause found (a
# bad record of dynamic thread-local storage) is switched off in tests/support/test_main.cpp; should the tracer
# crash all the same, that is neither a leak nor a test failure, so such a run - and only such a run - is made
# again, with full checks, up to three more times, each after a longer pause.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for attempt in 1 2 3 4; do
  "$@" >"$output" 2>&1
  status=$?
  cat "$output"
  if [ "$status" -eq 0 ] || ! grep -q "Tracer caught signal" "$output" ||
     ! grep -q "LeakSanitizer has encountered a fatal error" "$output"; then
    break
  fi
  if [ "$attempt" -lt 4 ]; then
    echo "sanitizer_rerun: LeakSanitizer's tracer crashed; running the test again in $((attempt * 5)) s"
    sleep $((attempt * 5))
  fi
done
exit "$status"
