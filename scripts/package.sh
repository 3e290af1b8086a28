#!/usr/bin/env bash
# Builds the release zip: the installed layout (bin/, lib/, include/, the CMake
# package) with README.md and LICENSE, as build/korvane-<version>-win32.zip.
. "$(dirname "$0")/lib/preamble.sh"
setup
build_korvane
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=korvane-$version-win32
stage=$build/package/$name
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
cp "$root/README.md" "$root/LICENSE" "$stage/"
(cd "$build/package" && rm -f "../$name.zip" && cmake -E tar cf "../$name.zip" --format=zip "$name")
echo "$build/$name.zip"
