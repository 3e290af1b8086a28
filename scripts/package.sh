#!/usr/bin/env bash
# Builds the releases: one zip per architecture, the installed layout (a
# user's README, the DLL, the tools and their PDBs, the Visual C++ files,
# the MinGW-only pieces under mingw/, the CMake package, the example;
# cmake/install.cmake), as <build>/korvane-<version>-win32.zip (x86, in
# build/) and <build>/korvane-<version>-win64.zip (x64, in build-x64/);
# and, when both architectures are built, the NuGet package of both,
# build/Korvane.<version>.nupkg. Each is checked (scripts/lib/release.sh)
# before it is written: the files the README names, every relative link of
# its Markdown resolving inside the zip, the .nuspec and .targets parsing and
# the .targets naming only files the package holds.
# Usage: scripts/package.sh [x86|x64]...   (both when none is named)
. "$(dirname "$0")/lib/preamble.sh"
. "$root/scripts/lib/release.sh"
setup
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(x86 x64)
builds=()
for a in "${archs[@]}"; do
  use_arch "$a"
  build_korvane >/dev/null
  name=$(sed -n 's/^KORVANE_PACKAGE_NAME:INTERNAL=//p' "$build/CMakeCache.txt")
  stage=$build/package/$name
  stage_release "$stage"
  check_release "$stage"
  (cd "$build/package" && rm -f "../$name.zip" && cmake -E tar cf "../$name.zip" --format=zip "$name")
  echo "$build/$name.zip"
  builds+=("$build")
done

if [ ${#builds[@]} -eq 2 ]; then
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${builds[0]}/CMakeCache.txt")
  nupkg=$build_base/$nupkg_id.$version.nupkg
  write_nupkg "$nupkg" "${builds[@]}"
  check_nupkg "$nupkg"
  echo "$nupkg"
else
  echo "package: the NuGet package holds both architectures; build both (no architecture named) to write it" >&2
fi
