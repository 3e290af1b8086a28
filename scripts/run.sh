#!/usr/bin/env bash
# The main job: installs what is missing, builds into ${BUILD_DIR:-build},
# starts the reference server (kvserver, echo mode) on a free loopback port,
# runs the sample client (kvclient, a host of korvane.dll) against it so that
# frames are seen going out and coming back, then two short bulk runs, and
# stops both. Console programs only: no display is needed.
set -Eeuo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"

work=$(mktemp -d)
. "$root/scripts/kvserver.sh"
cleanup() {
  local status=$?
  kv_kill
  [ "$(type -t wine_down)" != function ] || wine_down
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'echo "run: failed (status $?): $BASH_COMMAND" >&2' ERR

echo "== building into $build"
if ! BUILD_DIR=$build "$root/scripts/build.sh" >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi

. "$root/scripts/wine-env.sh"
wine_up
bin=$build/bin

client() {
  echo "== kvclient $*"
  "$root/scripts/wine-run.sh" "$WINEPREFIX" "$bin/kvclient.exe" "$@" </dev/null
}

# Three connections, then the server ends by itself.
kv_start --mode echo --max-connections 3
# A text frame, a hex frame and a frame with an empty body, each echoed back.
client "$kv_address" "$kv_port" --send '1:100:hello, korvane' --send-hex 2:0x200:00017f80feff414243 --send 3:300:
# Two short bulk runs, every frame's echo counted and checked: 256 frames in
# flight (the rate of the stream), then one at a time (a round trip per
# frame, through Wine on both sides). README.md gives the figures to expect.
client "$kv_address" "$kv_port" --bulk 20000 --size 64 --window 256
client "$kv_address" "$kv_port" --bulk 2000 --size 64 --window 1
kv_end
echo "== done"
