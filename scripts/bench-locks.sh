#!/usr/bin/env bash
# Builds and runs the lock benchmark under Wine and prints its tables.
# Not part of the test command. Extra arguments go to the benchmark
# (for example --ms 500 for longer contended cells).
. "$(dirname "$0")/lib/preamble.sh"
setup
build_korvane >/dev/null
build_korvane --target lock_bench >/dev/null
wine_up
wine_run "$bin/lock_bench.exe" "$@"
