#!/usr/bin/env bash
# Builds the release zips, one per architecture: the installed layout (bin/
# with korvane.dll, lib/ with both import libraries, include/, the CMake
# package) with README.md and LICENSE, as <build>/korvane-<version>-win32.zip
# (x86, in build/) and <build>/korvane-<version>-win64.zip (x64, in build-x64/).
# Usage: scripts/package.sh [x86|x64]...   (both when none is named)
. "$(dirname "$0")/lib/preamble.sh"
setup
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(x86 x64)
for a in "${archs[@]}"; do
  use_arch "$a"
  build_korvane >/dev/null
  name=$(sed -n 's/^KORVANE_PACKAGE_NAME:INTERNAL=//p' "$build/CMakeCache.txt")
  stage=$build/package/$name
  rm -rf "$stage"
  cmake --install "$build" --prefix "$stage" >/dev/null
  cp "$root/README.md" "$root/LICENSE" "$stage/"
  (cd "$build/package" && rm -f "../$name.zip" && cmake -E tar cf "../$name.zip" --format=zip "$name")
  echo "$build/$name.zip"
done
