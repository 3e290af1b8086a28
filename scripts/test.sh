#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs the whole
# GoogleTest suite under Wine through CTest, inside a virtual X display so
# that message-box tests see real windows.
. "$(dirname "$0")/lib/preamble.sh"

if [ -z "${KORVANE_IN_XVFB:-}" ]; then
  setup
  export KORVANE_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

build_korvane
wine_up
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure "$@"
