#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds hosts against the
# installed package as outside projects would, for the build's architecture:
# examples/host with MinGW (the package gives it libkorvane.dll.a) and, as it
# is, with clang-cl as a Visual C++ user's compiler (tests/vc_toolchain; the
# package gives it korvane.lib), and tests/msvc_host with clang for the
# platform's interface (*-pc-windows-msvc), without a C runtime. Runs each
# against the reference server in echo mode.
# Run by CTest: test-package.sh BUILD_DIR x86|x64
. "$(dirname "$0")/lib/preamble.sh"
use_build "$1" "$2"
work=$build/package-test
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# build_host NAME SOURCE_DIR TOOLCHAIN [CMAKE_ARGS...]: configures and builds
# an outside project into $work/NAME, with the installed DLL beside it.
# CXXFLAGS and LDFLAGS, which CMake adds to the toolchain's flags, ask for
# warnings as errors.
build_host() {
  local name=$1 source=$2 toolchain=$3
  shift 3
  cmake -S "$source" -B "$work/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_BUILD_TYPE=Release "$@" >"$work/$name-configure.log" 2>&1 || { cat "$work/$name-configure.log"; exit 1; }
  cmake --build "$work/$name" >"$work/$name-build.log" 2>&1 || { cat "$work/$name-build.log"; exit 1; }
  cp "$work/prefix/bin/korvane.dll" "$work/$name/"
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
