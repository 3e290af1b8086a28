#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs the whole
# GoogleTest suite under Wine through CTest, inside a virtual X display so
# that message-box tests see real windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
BUILD_DIR=$build "$root/scripts/build.sh"

if [ -z "${KORVANE_IN_XVFB:-}" ]; then
  export KORVANE_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

. "$root/scripts/wine-env.sh"
wine_up
trap wine_down EXIT
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure "$@"
