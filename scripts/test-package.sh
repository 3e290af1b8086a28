#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds two hosts against the
# installed package as outside projects would: examples/host with MinGW (the
# package gives it libkorvane.dll.a) and tests/msvc_host with clang for
# i686-pc-windows-msvc (the package gives it korvane.lib). Runs both against
# the reference server in echo mode. Run by CTest: test-package.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
bin=$build/bin
work=$build/package-test
export WINEPREFIX=$build/wineprefix WINEDEBUG=${WINEDEBUG:--all}
rm -rf "$work"
mkdir -p "$work"

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$root/examples/host" -B "$work/host" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/host" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
cp "$work/prefix/bin/korvane.dll" "$work/host/"  # the installed DLL, beside the program

cmake -S "$root/tests/msvc_host" -B "$work/msvc-host" -DCMAKE_TOOLCHAIN_FILE="$root/tests/msvc_host/toolchain.cmake" \
  -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >"$work/msvc-configure.log" 2>&1 ||
  { cat "$work/msvc-configure.log"; exit 1; }
cmake --build "$work/msvc-host" >"$work/msvc-build.log" 2>&1 || { cat "$work/msvc-build.log"; exit 1; }
cp "$work/prefix/bin/korvane.dll" "$work/msvc-host/"

. "$root/scripts/kvserver.sh"
trap kv_kill EXIT
kv_start --mode echo --max-connections 1
"$root/scripts/wine-run.sh" "$WINEPREFIX" "$work/host/host_example.exe" "$kv_address" "$kv_port"
kv_end
kv_start --mode echo --max-connections 1
"$root/scripts/wine-run.sh" "$WINEPREFIX" "$work/msvc-host/msvc_host.exe" "$kv_port"
kv_end
