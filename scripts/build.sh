#!/usr/bin/env bash
# Configures and builds Korvane into ${BUILD_DIR:-build} (x86), or with
# KORVANE_ARCH=x64 into ${BUILD_DIR:-build}-x64.
. "$(dirname "$0")/lib/preamble.sh"
build_korvane
