# Sourced first by every script of the project: . "$(dirname "$0")/lib/preamble.sh"
# It sets `set -euo pipefail` and gives the script
#   root        the project's root
#   build       the build folder, absolute: $BUILD_DIR, else $root/build
#               (exported as BUILD_DIR for the scripts this one runs)
#   bin         the build's programs
#   toolchain   the build's CMake toolchain file
#   WINEPREFIX  and the rest of the Wine environment of the build's own
#               prefix, $build/wineprefix (lib/wine-env.sh)
# and these steps:
#   setup [PACKAGE...]         installs what building and testing need, and PACKAGE...
#   configure                  configures the build folder
#   build_korvane [ARG...]     configures a new build folder, then builds (ARG... to cmake --build)
#   wine_up                    makes the prefix on first use and starts its wineserver until exit
#   wine_run PROGRAM [ARG...]  one Windows program in the build's prefix
#   scratch                    a new temporary folder, $work, removed at exit
#   at_exit COMMAND [ARG...]   a clean-up step of the script's own
# Clean-up steps run once, on any exit (a failure and a signal too), the
# last added first, and the script's exit status stays its own.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/wine-env.sh"

# ---- clean-up ----------------------------------------------------------------

exit_steps=()

at_exit() {
  local step
  printf -v step '%q ' "$@"
  exit_steps+=("$step")
}

run_exit_steps() {
  local status=$? i
  trap - EXIT
  set +e
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do eval "${exit_steps[i]}"; done
  exit "$status"
}
trap run_exit_steps EXIT

scratch() {
  work=$(mktemp -d)
  at_exit rm -rf "$work"
}

# ---- the build -----------------------------------------------------------------

# use_build DIR: makes DIR the build folder, and with it everything that
# follows from the build: its programs, its toolchain, its Wine prefix and
# that prefix's architecture. Every value that depends on the build's
# architecture is set here, and only here: i686, run in a win32 prefix. A
# script that works on several builds in turn calls it once for each.
use_build() {
  build=$(realpath -m -- "$1")
  export BUILD_DIR=$build
  bin=$build/bin
  toolchain=$root/cmake/mingw-i686.cmake
  wine_env "$build/wineprefix" win32
}
use_build "${BUILD_DIR:-$root/build}"

setup() {
  "$root/scripts/setup.sh" "$@"
}

configure() {
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
}

build_korvane() {
  [ -f "$build/CMakeCache.txt" ] || configure
  cmake --build "$build" -j "$(nproc)" "$@"
}

# ---- Wine ----------------------------------------------------------------------

# A persistent wineserver for the script's lifetime: process starts drop
# from about 0.8 s to 0.05 s with one running.
wine_up() {
  # A prefix of another architecture (one made before the architecture was
  # pinned) is made again: Wine refuses to run in it with WINEARCH set.
  if [ -f "$WINEPREFIX/system.reg" ] && ! grep -qx "#arch=$WINEARCH" "$WINEPREFIX/system.reg"; then
    echo "wine: $WINEPREFIX is not a $WINEARCH prefix; making it again" >&2
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # Status 2 means a wineserver already runs for this prefix (a run in
  # parallel, or one left behind): use it rather than fail.
  wineserver -p || [ $? -eq 2 ]
  at_exit wine_down "$WINEPREFIX"
  # The first program of a wineserver session starts Wine's own services, which
  # inherit its standard handles; start them here, away from any test's pipes,
  # or CTest would wait on their copies of a test's output.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

# wine_down [PREFIX]: stops the wineserver of PREFIX (default: the build's).
wine_down() {
  WINEPREFIX=${1:-$WINEPREFIX} wineserver -k 2>/dev/null || true
}

wine_run() {
  "$root/scripts/wine-run.sh" "$WINEPREFIX" "$@"
}
