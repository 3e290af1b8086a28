#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds hosts against the
# installed package as outside projects would, for the build's architecture:
# examples/host with MinGW (the package gives it libkorvane.dll.a) and, as it
# is, with clang-cl as a Visual C++ user's compiler (tests/vc_toolchain; the
# package gives it korvane.lib), and tests/msvc_host with clang for the
# platform's interface (*-pc-windows-msvc), without a C runtime. Runs each
# against the reference server in echo mode (hosts). Or checks that a
# project of the other architecture does not find the package (refusal).
# Or makes the release zip's tree and a NuGet package of this architecture
# as scripts/package.sh does, and checks them as it does (release).
# Run by CTest: test-package.sh BUILD_DIR x86|x64 hosts|refusal|release
. "$(dirname "$0")/lib/preamble.sh"
. "$root/scripts/lib/release.sh"
use_build "$1" "$2"
check=$3
work=$build/package-test-$check
rm -rf "$work"
mkdir -p "$work"

if [ "$check" = release ]; then
  stage_release "$work/zip"
  check_release "$work/zip"
  echo "test-package: the release tree of $arch holds what its README names, and its links resolve"
  write_nupkg "$work/$nupkg_id.nupkg" "$build"
  check_nupkg "$work/$nupkg_id.nupkg"
  echo "test-package: the NuGet package of $arch parses, and its .targets names only files it holds"
  exit 0
fi

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# The version file refuses a project of the other architecture, and
# find_package says why.
if [ "$check" = refusal ]; then
  case $arch in
    x86) other=x64 ;;
    *) other=x86 ;;
  esac
  if cmake -S "$root/examples/host" -B "$work/other-arch" -DCMAKE_TOOLCHAIN_FILE="$(toolchain_of "$other")" \
    -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/other-arch.log" 2>&1; then
    echo "test-package: an $other project found the $arch package" >&2
    exit 1
  fi
  if ! grep -q "the $arch package .*refused: this project builds" "$work/other-arch.log"; then
    echo "test-package: an $other project was refused without the reason:" >&2
    cat "$work/other-arch.log" >&2
    exit 1
  fi
  echo "test-package: an $other project is refused the $arch package:"
  grep "refused" "$work/other-arch.log"
  exit 0
fi

# build_host NAME SOURCE_DIR TOOLCHAIN [CMAKE_ARGS...]: configures and builds
# an outside project into $work/NAME. The project's own build puts the
# installed DLL beside its program ($<TARGET_RUNTIME_DLLS>): the program runs
# from its build folder as it is, and the copy is checked to be the package's.
# CXXFLAGS and LDFLAGS, which CMake adds to the toolchain's flags, ask for
# warnings as errors.
build_host() {
  local name=$1 source=$2 toolchain=$3
  shift 3
  cmake -S "$source" -B "$work/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_BUILD_TYPE=Release "$@" >"$work/$name-configure.log" 2>&1 || { cat "$work/$name-configure.log"; exit 1; }
  cmake --build "$work/$name" >"$work/$name-build.log" 2>&1 || { cat "$work/$name-build.log"; exit 1; }
  if ! cmp -s "$work/prefix/bin/korvane.dll" "$work/$name/korvane.dll"; then
    echo "test-package: the build of $name did not put the package's korvane.dll beside its program" >&2
    ls -l "$work/$name" >&2
    exit 1
  fi
}
CXXFLAGS="-Wall -Wextra -Werror" LDFLAGS="-Wl,--fatal-warnings" \
  build_host mingw-host "$root/examples/host" "$toolchain"
CXXFLAGS="/W4 /WX" LDFLAGS="/WX" build_host vc-host "$root/examples/host" "$root/tests/vc_toolchain/toolchain.cmake" \
  -DKORVANE_VC_LIB_DIR="$build/vc-toolchain/lib" -DKORVANE_ARCH="$arch"
build_host msvc-host "$root/tests/msvc_host" "$root/tests/msvc_host/toolchain.cmake" -DKORVANE_ARCH="$arch"

. "$root/scripts/lib/kvserver.sh"
for host in mingw-host vc-host; do
  kv_start --mode echo --max-connections 1
  wine_run "$work/$host/host_example.exe" "$kv_address" "$kv_port"
  kv_end
done
kv_start --mode echo --max-connections 1
wine_run "$work/msvc-host/msvc_host.exe" "$kv_port"
kv_end
