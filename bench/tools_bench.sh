#!/usr/bin/env bash
# Measures the client core with the tools, on a build made beforehand
# (scripts/build.sh or scripts/run.sh): frames per second of echoed round
# trips for 64-byte and 4088-byte bodies (kvclient --bulk against kvserver in
# echo mode), and the CPU time one connected idle client uses in 10 seconds,
# in its own process and in the wineserver that its Winsock calls go through.
# Usage: bench/tools_bench.sh [FRAMES_64 [FRAMES_4088 [IDLE_SECONDS]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export build=${BUILD_DIR:-$root/build}
bin=$build/bin
[ -x "$bin/kvclient.exe" ] || { echo "tools_bench: build first (scripts/build.sh)" >&2; exit 1; }
small=${1:-20000}
large=${2:-10000}
idle=${3:-10}

work=$(mktemp -d)
. "$root/scripts/kvserver.sh"
. "$root/scripts/wine-env.sh"
cleanup() {
  local status=$?
  kv_kill
  wine_down
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
wine_up

client() { "$root/scripts/wine-run.sh" "$WINEPREFIX" "$bin/kvclient.exe" "$@" </dev/null; }

kv_start --mode echo --max-connections 7
for run in 1 2 3; do client "$kv_address" "$kv_port" --bulk "$small" --size 64 | tail -1; done
for run in 1 2 3; do client "$kv_address" "$kv_port" --bulk "$large" --size 4088 | tail -1; done

# The wineserver's CPU time (utime + stime from /proc, in clock ticks) over
# the idle run: Winsock waits under Wine are served there.
server_ticks() {
  local pid
  pid=$(pgrep -U "$(id -u)" wineserver | while read -r p; do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then echo "$p"; fi
  done | head -1)
  [ -n "$pid" ] && awk '{print $14 + $15}' "/proc/$pid/stat" || echo 0
}
before=$(server_ticks)
client "$kv_address" "$kv_port" --idle "$idle" | tail -1
after=$(server_ticks)
awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$idle" \
  'BEGIN { printf "idle: wineserver CPU time over the same %d s: %.2f s\n", s, t / hz }'
kv_end
