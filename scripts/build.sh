#!/usr/bin/env bash
# Configures and builds Korvane into ${BUILD_DIR:-build}.
. "$(dirname "$0")/lib/preamble.sh"
build_korvane
