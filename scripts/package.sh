#!/usr/bin/env bash
# Builds the release zip: the installed layout (bin/, lib/, include/, the CMake
# package) with README.md and LICENSE, as build/korvane-<version>-win32.zip.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
BUILD_DIR=$build "$root/scripts/build.sh"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=korvane-$version-win32
stage=$build/package/$name
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
cp "$root/README.md" "$root/LICENSE" "$stage/"
(cd "$build/package" && rm -f "../$name.zip" && cmake -E tar cf "../$name.zip" --format=zip "$name")
echo "$build/$name.zip"
