#!/usr/bin/env bash
# Builds and runs the lock benchmark under Wine and prints its tables.
# Not part of the test command. Extra arguments go to the benchmark
# (for example --ms 500 for longer contended cells).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
BUILD_DIR=$build "$root/scripts/build.sh" >/dev/null
cmake --build "$build" --target lock_bench >/dev/null

. "$root/scripts/wine-env.sh"
wine_up
trap wine_down EXIT
"$root/scripts/wine-run.sh" "$WINEPREFIX" "$build/bin/lock_bench.exe" "$@"
