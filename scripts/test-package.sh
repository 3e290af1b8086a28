#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds examples/host against the
# installed package as an outside project would, and runs it against the
# reference server in echo mode. Run by CTest: test-package.sh BUILD_DIR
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

. "$root/scripts/kvserver.sh"
trap kv_kill EXIT
kv_start --mode echo --max-connections 1
"$root/scripts/wine-run.sh" "$WINEPREFIX" "$work/host/host_example.exe" "$kv_address" "$kv_port"
kv_end
