#!/usr/bin/env bash
# Counts, per frame, the wineserver requests and the socket system calls each
# implementation makes, from an strace of a short run of korvane_bench.exe
# (the window between its BEGIN and END marks). A request is one write of the
# 64-byte request header on a thread's wineserver pipe. Run
# scripts/bench-client.sh once first (it builds both programs). The counts
# explain the benchmark's table; strace slows every run down, so the frame
# rates here mean nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export build=${BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" strace
. "$root/scripts/wine-env.sh"
wine_up
work=$(mktemp -d)
"$build/bench-client/bench_host" --serve >"$work/ports" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$work"; wine_down' EXIT
for _ in $(seq 50); do [ -s "$work/ports" ] && break; sleep 0.1; done
read -r _ sink _ source64 _ source4088 _ echo <"$work/ports"
# strace's line for a thread writing a request header to its wineserver pipe.
request='(write\([0-9]+, .*, 64\) = 64|writev\([0-9]+, \[\{iov_base=.*iov_len=64)'

count() {  # label figure impl port
  local trace="$work/trace" window="$work/window"
  local result
  result=$(strace -f -o "$trace" wine "$build/bin/korvane_bench.exe" "$2" "$3" 64 "$4" 1 400 | grep '^RESULT' || true)
  local frames=${result#*frames=}; frames=${frames%% *}
  if [ -z "$result" ] || [ "$frames" -eq 0 ]; then echo "| $1 | no frames | | |"; return; fi
  sed -n '/BEGIN/,/"END/p' "$trace" >"$window"
  local requests sockets
  requests=$(grep -cE "$request" "$window" || true)
  sockets=$(grep -cE '(sendmsg|recvmsg|sendto|recvfrom)\(' "$window" || true)
  awk -v l="$1" -v f="$frames" -v r="$requests" -v s="$sockets" \
    'BEGIN { printf "| %s | %d | %.1f | %.1f |\n", l, f, r / f, s / f }'
}

echo "| 64-byte frames | frames traced | wineserver requests per frame | socket calls per frame |"
echo "|---|---:|---:|---:|"
count "send: korvane.dll" send korvane "$sink"
count "send: plain loop" send plain "$sink"
count "send: asio" send asio "$sink"
count "receive: korvane.dll" recv korvane "$source64"
count "receive: plain loop, worker's reads" recv plain "$source64"
count "receive: asio" recv asio "$source64"
count "round trip: korvane.dll" rtt korvane "$echo"
count "round trip: plain loop" rtt plain "$echo"
count "round trip: plain loop, worker's reads" rtt select "$echo"
count "round trip: asio" rtt asio "$echo"

# One idle client for a second: what its threads ask of the wineserver while
# nothing arrives.
# (To a file: Wine writes to a /dev/null standard output without a system
# call, which would leave no BEGIN and END in the trace.)
strace -f -o "$work/trace" wine "$build/bin/korvane_bench.exe" idle korvane 64 "$echo" 1 1000 >"$work/out"
sed -n '/BEGIN/,/"END/p' "$work/trace" >"$work/window"
echo
echo "idle korvane.dll client: $(grep -cE "$request" "$work/window" || true) wineserver requests in 1 s"
