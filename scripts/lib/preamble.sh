# Sourced first by every script of the project: . "$(dirname "$0")/lib/preamble.sh"
# It sets `set -euo pipefail` and gives the script
#   root        the project's root
#   arch        the build's architecture, x86 or x64: $KORVANE_ARCH, else x86
#   build       the build folder, absolute: the x86 build's is $BUILD_DIR,
#               else $root/build; the x64 build's is beside it, with -x64
#               added ($root/build-x64). BUILD_DIR (the x86 folder, the
#               base of both) and KORVANE_ARCH are exported for the scripts
#               this one runs, which so find the same build
#   bin         the build's programs
#   toolchain   the build's CMake toolchain file
#   WINEPREFIX  and the rest of the Wine environment of the build's own
#               prefix, $build/wineprefix, of the build's architecture
#               (lib/wine-env.sh; WINE is the loader that runs its programs)
# and these steps:
#   use_arch x86|x64           makes that architecture's build the build (a
#                              script that works on both calls it for each)
#   use_build DIR x86|x64      makes DIR, a build of that architecture, the build
#   toolchain_of x86|x64       prints the toolchain file of that architecture
#   arches_of x86|x64|both     the architectures an --arch option names, into arches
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

# use_build DIR ARCH: makes DIR the build folder of architecture ARCH, and
# with it everything that follows from the build: its programs, its
# toolchain, its Wine prefix and that prefix's architecture. Every value that
# depends on the build's architecture is set here, and only here: x86 is
# built by the i686 compiler and run in a win32 prefix, x64 by the x86_64
# one in a win64 prefix (run by Wine's 64-bit loader, lib/wine-env.sh).
use_build() {
  build=$(realpath -m -- "$1")
  arch=$2
  bin=$build/bin
  toolchain=$(toolchain_of "$arch") || exit 2
  case $arch in
    x86) wine_env "$build/wineprefix" win32 ;;
    x64) wine_env "$build/wineprefix" win64 ;;
  esac
  export KORVANE_ARCH=$arch
}

# toolchain_of ARCH: the MinGW toolchain file that builds for ARCH.
toolchain_of() {
  case $1 in
    x86) echo "$root/cmake/mingw-i686.cmake" ;;
    x64) echo "$root/cmake/mingw-x86_64.cmake" ;;
    *)
      echo "preamble: the architecture is x86 or x64, not '$1'" >&2
      exit 2
      ;;
  esac
}

# use_arch ARCH: the build of ARCH beside the others, under build_base (the
# x86 folder): x86 in it, x64 in build_base-x64.
use_arch() {
  case $1 in
    x64) use_build "$build_base-x64" x64 ;;
    *) use_build "$build_base" "$1" ;;
  esac
}

# arches_of VALUE: the architectures an --arch option names, into arches:
# x86 or x64 alone, both for x86 and then x64; false for anything else.
arches_of() {
  case "${1:-}" in
    x86 | x64) arches=("$1") ;;
    both) arches=(x86 x64) ;;
    *) return 1 ;;
  esac
}
build_base=$(realpath -m -- "${BUILD_DIR:-$root/build}")
export BUILD_DIR=$build_base
use_arch "${KORVANE_ARCH:-x86}"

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
  "$WINE" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
  # A program that crashes gets Wine's debugger, which under a display waits
  # for someone to close its crash dialog. Without the dialog it prints the
  # fault, its address and a backtrace on standard error and the program ends
  # at once. (It may end with exit code 0, so the test programs end
  # themselves on a crash: tests/support/crash_report.h.)
  if ! grep -q '"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg" 2>/dev/null; then
    "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      </dev/null >/dev/null 2>&1 || true
  fi
}

# wine_down [PREFIX]: stops the wineserver of PREFIX (default: the build's).
wine_down() {
  WINEPREFIX=${1:-$WINEPREFIX} wineserver -k 2>/dev/null || true
}

wine_run() {
  "$root/scripts/wine-run.sh" "$WINEPREFIX" "$@"
}
