#!/bin/bash
# Runs one test command. LeakSanitizer checks for leaks at exit by stopping every thread from a tracer; now and
# then that tracer itself crashes ("Tracer caught signal") while the driver's worker threads come and go. That is
# neither a leak nor a test failure, so such a run - and only such a run - is made once more, with full checks.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$@" >"$output" 2>&1
status=$?
cat "$output"
if [ "$status" -ne 0 ] && grep -q "Tracer caught signal" "$output" &&
   grep -q "LeakSanitizer has encountered a fatal error" "$output"; then
  echo "sanitizer_rerun: LeakSanitizer's tracer crashed; running the test once more"
  "$@"
  status=$?
fi
exit "$status"
