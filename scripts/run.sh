#!/usr/bin/env bash
# The main job: installs what is missing, builds into ${BUILD_DIR:-build}
# (with KORVANE_ARCH=x64 the x64 build, ${BUILD_DIR:-build}-x64),
# starts the reference server (kvserver, echo mode) on a free loopback port,
# runs the sample client (kvclient, a host of korvane.dll) against it so that
# frames are seen going out and coming back, then two short bulk runs, and
# stops both. Console programs only: no display is needed.
. "$(dirname "$0")/lib/preamble.sh"
set -E
setup
scratch
. "$root/scripts/lib/kvserver.sh"
trap 'echo "run: failed (status $?): $BASH_COMMAND" >&2' ERR

echo "== building into $build"
if ! build_korvane >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi

wine_up

client() {
  echo "== kvclient $*"
  wine_run "$bin/kvclient.exe" "$@" </dev/null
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
