#!/usr/bin/env bash
# Counts the wineserver requests and the socket system calls behind every
# row of the client benchmark's table: per frame for the frame-rate rows
# (send, receive, round trip, echoing clients, every implementation and
# body), per second for the idle rows. Each row is one strace of a short run
# of korvane_bench.exe, counted in the window between its BEGIN and END
# marks. A request is one write of the 64-byte request header on a thread's
# wineserver pipe. strace slows every run down, so the frame rates of these
# runs mean nothing; what a frame or an idle second costs is what counts.
# Since a loop that polls makes fewer calls when slowed, each row is run once
# more without strace (bench_host --once), counting the program's write calls
# in its window (/proc/PID/io syscw): its requests and a few small writes
# that are not requests, at full speed.
#
# Usage: bench/client/count-calls.sh [--arch x86|x64|both] [--millis MS]
#        [--idle-millis MS] [--only send|recv|rtt|scale|idle]
# Run scripts/bench-client.sh for the same architecture once first (it builds
# both programs). --arch as there: the build's by default ($KORVANE_ARCH,
# else x86), both for x86 and then x64. Prints one Markdown table per
# architecture and writes it to that build's folder, bench-client-calls.md.
. "$(dirname "$0")/../../scripts/lib/preamble.sh"
millis=400 idle_millis=1000 only= arches=("$arch")
usage="usage: $0 [--arch x86|x64|both] [--millis MS] [--idle-millis MS] [--only send|recv|rtt|scale|idle]"
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arches_of "${2:-}" || { echo "$usage" >&2; exit 2; }; shift 2 ;;
    --millis) millis=$2; shift 2 ;;
    --idle-millis) idle_millis=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
setup strace
scratch
# bench_host serves and lists the table's rows, so that both name them alike.
# It is a native program: any architecture's build of it serves.
use_arch "${arches[0]}"
"$build/bench-client/bench_host" --serve >"$work/rows" &
server=$!
stop_server() { kill "$server" 2>/dev/null || true; }
at_exit stop_server
for _ in $(seq 100); do grep -qx ready "$work/rows" && break; sleep 0.1; done
grep -qx ready "$work/rows" || { echo "count-calls: bench_host did not start" >&2; exit 1; }

# strace's line for a thread starting to write a request header to its
# wineserver pipe (a call interrupted by another thread's line is
# "<unfinished ...>" at first).
request='(write\([0-9]+, .*, 64( <unfinished \.\.\.>|\) = 64)|writev\([0-9]+, \[\{iov_base=.*iov_len=64)'
socket_call='(sendmsg|recvmsg|sendto|recvfrom)\('

table="$work/table"
# The table's head, for a new table.
head_table() {
  echo "Wineserver requests and socket calls, one strace'd run per row: frame rows count a window of" \
    "$millis ms, idle rows one of $idle_millis ms. strace slows every run, so the frames traced say nothing" \
    "of speed."
  echo
  echo "| figure | body | clients | implementation | frames traced | wineserver requests per frame | socket calls per frame | wineserver requests per second | untraced: writes per frame, per second |"
  echo "|---|---:|---:|---|---:|---:|---:|---:|---:|"
}

# One row: trace one run, cut out its window, count; then the untraced run.
count() {  # figure impl body clients port label name
  local figure=$1 impl=$2 body=$3 clients=$4 port=$5 label=$6 name=$7
  local window=$millis
  [ "$figure" = idle ] && window=$idle_millis
  echo "count-calls: $arch $figure $body B x$clients $impl" >&2
  # The program's output goes to a file: Wine writes to a /dev/null standard
  # output without a system call, which would leave no marks in the trace.
  # Its input is not the list of rows this loop reads.
  strace -f -s 16 -o "$work/trace" "$WINE" "$bin/korvane_bench.exe" "$figure" "$impl" "$body" "$port" \
    "$clients" "$window" </dev/null >"$work/out" 2>/dev/null || true
  local result
  result=$(grep '^RESULT' "$work/out" | tr -d '\r' || true)
  sed -n '/"BEGIN/,/"END/p' "$work/trace" >"$work/window"
  local requests sockets
  requests=$(grep -cE "$request" "$work/window" || true)
  sockets=$(grep -cE "$socket_call" "$work/window" || true)
  rm -f "$work/trace" "$work/window"
  local plain
  plain=$("$build/bench-client/bench_host" --exe "$bin/korvane_bench.exe" --wine "$WINE" --millis "$window" \
    --once "$figure" "$impl" "$body" "$clients" 2>/dev/null || true)
  awk -v figure="$figure" -v label="$label" -v body="$body" -v clients="$clients" -v name="$name" \
    -v result="$result" -v plain="$plain" -v r="$requests" -v s="$sockets" '
    function field(line, key) {
      return match(line, " " key "=[0-9.]+") ? substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 2) + 0 : -1
    }
    function digits(x) { return x == 0 ? "0" : x >= 10 ? sprintf("%.1f", x) : x >= 0.1 ? sprintf("%.2f", x) : sprintf("%.2g", x) }
    function thousands(x,   t, out) {
      t = sprintf("%.0f", x); out = ""
      while (length(t) > 3) { out = "," substr(t, length(t) - 2) out; t = substr(t, 1, length(t) - 3) }
      return t out
    }
    # Per second, and per client where several share the process.
    function rate(n, seconds) {
      return thousands(n / seconds) (clients > 1 ? " (" thousands(n / seconds / clients) " per client)" : "")
    }
    BEGIN {
      frames = field(result, "frames"); seconds = field(result, "seconds")
      pFrames = field(plain, "frames"); pSeconds = field(plain, "seconds"); pWrites = field(plain, "writes")
      untracedCell = "-"
      if (pSeconds > 0 && pWrites >= 0)
        untracedCell = (figure == "idle" ? "" : pFrames > 0 ? digits(pWrites / pFrames) ", " : "no frames, ") \
                       rate(pWrites, pSeconds)
      row = "| " label " | " body " | " clients " | " name " | "
      if (seconds <= 0) print row "no result | | | | " untracedCell " |"
      else if (figure == "idle") print row "- | - | - | " rate(r, seconds) " | " untracedCell " |"
      else if (frames <= 0) print row "no frames | | | " rate(r, seconds) " | " untracedCell " |"
      else print row thousands(frames) " | " digits(r / frames) " | " digits(s / frames) " | " rate(r, seconds) " | " untracedCell " |"
    }' >>"$table"
}

for a in "${arches[@]}"; do
  use_arch "$a"
  if [ ! -x "$bin/korvane_bench.exe" ]; then
    echo "count-calls: no $bin/korvane_bench.exe: run scripts/bench-client.sh --arch $arch first" >&2
    exit 1
  fi
  wine_up
  head_table >"$table"
  while IFS=$'\t' read -r kind figure impl body clients port label name; do
    [ "$kind" = row ] || continue
    # Every row of the table but the lifecycle's, which has no frames and no idle second.
    [ "$figure" = lifecycle ] && continue
    [ -n "$only" ] && [ "$figure" != "$only" ] && continue
    count "$figure" "$impl" "$body" "$clients" "$port" "$label" "$name"
  done <"$work/rows"
  wine_down  # one architecture's wineserver at a time
  out="$build/bench-client-calls.md"
  cp "$table" "$out"
  cat "$out"
  echo "count-calls: $arch table $out" >&2
done
