#!/bin/sh
# Runs one test program under Wine for CTest (the build's emulator).
# Usage: [WINEARCH=win64] wine-test.sh PREFIX PROGRAM [ARGS...]
# Wine 8 itself now and then dies with SIGSEGV (status 139) as a test program
# exits under a parallel run, after the test has finished and passed; a fault
# in the program itself is a Windows exception and ends with another status.
# Only that case runs the test once more, saying so.
"$(dirname "$0")/wine-run.sh" "$@"
status=$?
if [ "$status" -eq 139 ]; then
  echo "wine-test: Wine itself crashed (status 139); running the test once more" >&2
  "$(dirname "$0")/wine-run.sh" "$@"
  status=$?
fi
exit "$status"
