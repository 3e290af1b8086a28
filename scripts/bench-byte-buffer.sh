#!/usr/bin/env bash
# Builds Korvane and runs the byte-buffer benchmark under Wine in the build's
# own prefix. Not part of the test command.
# Usage: BUILD_DIR=... scripts/bench-byte-buffer.sh [values] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
BUILD_DIR=$build "$root/scripts/build.sh" >/dev/null

. "$root/scripts/wine-env.sh"
wine_up
trap wine_down EXIT
"$root/scripts/wine-run.sh" "$WINEPREFIX" "$build/bin/byte_buffer_bench.exe" "$@"
