#!/usr/bin/env bash
# Builds Korvane and runs the byte-buffer benchmark under Wine in the build's
# own prefix. Not part of the test command.
# Usage: [BUILD_DIR=...] [KORVANE_ARCH=x64] scripts/bench-byte-buffer.sh [values] [rounds]
. "$(dirname "$0")/lib/preamble.sh"
setup
build_korvane >/dev/null
wine_up
wine_run "$bin/byte_buffer_bench.exe" "$@"
