#!/usr/bin/env bash
# Measures the tools against each other on a build made beforehand
# (scripts/build.sh or scripts/run.sh): kvclient --bulk against one kvserver
# in echo mode, both under Wine, for 64-byte bodies with 256 frames in flight
# and with one (a round trip per frame), and for 4088-byte bodies with the
# default window of 64; every row RUNS times, printed with its median. Then
# the CPU time one connected idle client uses, in its own process and in the
# wineserver that its Winsock calls go through.
# Usage: bench/tools_bench.sh [--runs N] [--frames N] [--idle SECONDS]
#   --runs N        runs of every row (default 5)
#   --frames N      frames of each 64-byte run; 4088-byte runs send half (default 20000)
#   --idle SECONDS  length of the idle run (default 10)
. "$(dirname "$0")/../scripts/lib/preamble.sh"
[ -x "$bin/kvclient.exe" ] || { echo "tools_bench: build first (scripts/build.sh)" >&2; exit 1; }
runs=5
frames=20000
idle=10
while [ $# -gt 0 ]; do
  case $1 in
    --runs | --frames | --idle)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "tools_bench: $1 takes a positive whole number" >&2; exit 1; }
      declare "${1#--}=$2"
      shift 2
      ;;
    *) echo "tools_bench: unknown argument '$1' (--runs N, --frames N, --idle SECONDS)" >&2; exit 1 ;;
  esac
done

scratch
. "$root/scripts/lib/kvserver.sh"
wine_up

client() { wine_run "$bin/kvclient.exe" "$@" </dev/null; }

# The figure of a bulk run: the frames per second of kvclient's last line.
rate() { sed -n 's/^bulk: .* echoed in .*: \([0-9]*\) frames\/s.*/\1/p' | tail -1; }

# row LABEL KVCLIENT_ARGS...: RUNS runs of one bulk transfer, one table row.
row() {
  local label=$1 rates=() r
  shift
  for _ in $(seq "$runs"); do
    r=$(client "$kv_address" "$kv_port" "$@" | rate)
    [ -n "$r" ] || { echo "tools_bench: kvclient $* gave no figure" >&2; exit 1; }
    rates+=("$r")
  done
  printf '%s\n' "${rates[@]}" | sort -n | awk -v label="$label" -v all="${rates[*]}" '
    { v[NR] = $1 }
    END {
      median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf "| %s | %s | %.0f |\n", label, all, median
    }'
}

echo "tools_bench: $(nproc) processors, $(wine --version), median of $runs runs"
kv_start --mode echo --max-connections $((3 * runs + 1)) >/dev/null
echo "| kvclient --bulk against kvserver (echo) | frames/s of each run | median |"
echo "|---|---|---:|"
row "$frames frames of 64 bytes, window 256" --bulk "$frames" --size 64 --window 256
row "$frames frames of 64 bytes, window 1" --bulk "$frames" --size 64 --window 1
row "$((frames / 2)) frames of 4088 bytes, window 64" --bulk $((frames / 2)) --size 4088 --window 64

# The wineserver's CPU time (utime + stime from /proc, in clock ticks) over
# the idle run: Winsock waits under Wine are served there.
server_ticks() {
  local pid
  pid=$(pgrep -U "$(id -u)" wineserver | while read -r p; do
    if tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" | grep -qx "WINEPREFIX=$WINEPREFIX"; then echo "$p"; fi
  done | head -1)
  [ -n "$pid" ] && awk '{print $14 + $15}' "/proc/$pid/stat" || echo 0
}
before=$(server_ticks)
client "$kv_address" "$kv_port" --idle "$idle" | tail -1
after=$(server_ticks)
awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$idle" \
  'BEGIN { printf "idle: wineserver CPU time over the same %d s: %.2f s\n", s, t / hz }'
kv_end >/dev/null
