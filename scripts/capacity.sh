#!/usr/bin/env bash
# How many idle clients one process holds, per architecture. For each
# architecture asked (default: x86, then x64) it builds korvane_capacity and
# kvserver, starts kvserver (echo) and runs korvane_capacity against it, each
# in a prefix of that architecture of its own: idle clients started until
# Start fails or --clients run, one echo through each, then Stop of all and
# Release of all. On x86 it runs the program twice: as built, and built
# large-address-aware (a 32-bit host with 4 GB of address space instead of
# 2). While the clients hold, it reads what kvserver's process has resident
# (as Linux counts it) beyond what it had before them; afterwards it checks
# that kvserver served every connection to its clean end, and prints one
# table of every run. Not part of the test command.
# Usage: scripts/capacity.sh [--arch x86|x64|both] [--clients N]
#   --arch        the architectures to measure, as the other scripts take
#                 it (lib/preamble.sh); the default is both, x86 and then
#                 x64, unlike theirs (the build's): the table compares what
#                 a process of each architecture holds, and a run without
#                 arguments has always measured both. The bare words x86 and
#                 x64 of earlier versions still add their architecture.
#   --clients N   clients to hold at most in one process (default 2000)
. "$(dirname "$0")/lib/preamble.sh"
clients=2000
archs=()
while [ $# -gt 0 ]; do
  case $1 in
    --arch)
      arches_of "${2:-}" || { echo "capacity: --arch takes x86, x64 or both" >&2; exit 2; }
      archs+=("${arches[@]}")
      shift 2
      ;;
    --clients)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "capacity: --clients takes a positive whole number" >&2; exit 2; }
      clients=$2
      shift 2
      ;;
    x86 | x64) archs+=("$1"); shift ;;
    *) echo "capacity: unknown argument '$1' (--arch x86|x64|both, --clients N)" >&2; exit 2 ;;
  esac
done
[ ${#archs[@]} -gt 0 ] || archs=(x86 x64)

setup
scratch
. "$root/scripts/lib/kvserver.sh"

# resident PID: the resident memory of process PID, in KB.
resident() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

rows=()
status=0

# kvserver_up LOG: starts kvserver (echo) for one run, its lines into LOG
# (it prints one per connection as it ends, counted afterwards), and sets
# server0, what it has resident before any client; the build's own prefix is
# the current one again afterwards. kvserver runs in a prefix of its own,
# beside the build's: each prefix has one wineserver, and a wineserver keeps
# several descriptors for every thread and socket of its processes, within
# one process's limit of them (ulimit -n). Sharing one, the two processes'
# threads and sockets exhaust it first (with 20,000, kvserver's accept failed
# at 1,446 clients).
kvserver_up() {
  wine_env "$build/wineprefix-kvserver" "$WINEARCH"
  wine_up
  kv_start --mode echo >"$1"
  server0=$(resident "$kv_pid")
  wine_env "$build/wineprefix" "$WINEARCH"
  wine_up
}

# hold PROGRAM: runs PROGRAM (a build of bench/capacity.cpp) against
# kvserver and shows its lines; sets result, its RESULT line, and server,
# the KB kvserver had resident beyond server0 while every client held.
# Returns the program's exit status. The program is on a pipe both ways:
# when it says HOLDING, kvserver is read while every client is idle, and a
# line lets the program go on. Started directly (wine-run.sh execs wine), so
# its id is the program's own.
hold() {
  coproc capacity {
    exec "$root/scripts/wine-run.sh" "$WINEPREFIX" "$bin/$1.exe" --port "$kv_port" \
      --clients "$clients" --hold 2>&1
  }
  local pid=$capacity_PID line
  result= server=
  while IFS= read -r line <&"${capacity[0]}"; do
    line=${line%$'\r'}
    case $line in
      HOLDING)
        server=$(($(resident "$kv_pid") - server0))
        echo "kvserver: $((server / 1024)) MB more resident than before the clients"
        echo go >&"${capacity[1]}"
        ;;
      *) echo "$line" ;;
    esac
    [[ $line != RESULT* ]] || result=$line
  done
  wait "$pid"
}

# served LOG: the connections kvserver has told it served to the client's close.
served() { grep -c ': closed by the client;' "$1" || true; }

# kvserver_down LOG CONNECTIONS: waits until kvserver has told the close of
# CONNECTIONS connections (30 s at most: each connection's thread prints its
# line as it sees the close), then stops it; sets served and other, the
# count of its lines that tell anything else.
kvserver_down() {
  for _ in $(seq 300); do
    [ "$(served "$1")" -lt "$2" ] || break
    sleep 0.1
  done
  kv_kill
  wine_down "$build/wineprefix-kvserver"
  served=$(served "$1")
  other=$(grep -v -c -e ': closed by the client;' -e '^== kvserver' "$1" || true)
  echo "kvserver: $served connections served to the client's close, $other other lines"
}

# table_row LABEL RESULT SERVER: the table's row of one run, from the
# program's RESULT line and kvserver's resident growth.
table_row() {
  awk -v label="$1" -v r="$2" -v server="$3" '
    BEGIN {
      n = split(r, kv, /[ =]/)
      for (i = 2; i < n; i += 2) v[kv[i]] = kv[i + 1]
      why = v["limit"] == "asked" ? "the number asked for" : "Start failed, error " v["error"]
      held = v["held"] > 0 ? v["held"] : 1
      printf "| %s | %d | %s | %.0f KB | %.0f KB | %.0f ms | %.0f ms | %.0f KB |", label, v["held"], why,
        (v["committed_held"] - v["committed_before"]) / held / 1024,
        (v["resident_held"] - v["resident_before"]) / held / 1024, v["stop_ms"], v["release_ms"], server / held
    }'
}

# measure LABEL PROGRAM: one run of PROGRAM against a kvserver of its own;
# adds a row to the table.
measure() {
  local label=$1 program=$2 log="$work/kvserver-$2.log"
  echo "== $label: $program against kvserver"
  kvserver_up "$log"
  local program_status=0
  hold "$program" || program_status=$?
  [ "$program_status" -eq 0 ] || { echo "capacity: $program ($label) exited with $program_status" >&2; status=1; }

  # Every client of the run, and the first one that came and went before it,
  # is a connection kvserver serves to the client's close, and so is the
  # client whose Start failed if it failed after connecting.
  local held failed_start=0
  held=$(sed -n 's/.* held=\([0-9]*\).*/\1/p' <<<"$result")
  [[ $result != *limit=start-failed* ]] || failed_start=1
  kvserver_down "$log" $((${held:-0} + 1))
  if [ -z "$result" ] || [ -z "$server" ]; then
    echo "capacity: $program ($label) gave no result" >&2
    status=1
    return
  fi
  if [ "$served" -lt $((held + 1)) ] || [ "$served" -gt $((held + 1 + failed_start)) ] || [ "$other" -ne 0 ]; then
    echo "capacity: kvserver ($label) served $served connections to their close, not $((held + 1))" >&2
    { grep -v -e ': closed by the client;' -e '^== kvserver' "$log" || true; } | head -5 >&2
    status=1
  fi
  rows+=("$(table_row "$label" "$result" "$server")")
}

for a in "${archs[@]}"; do
  use_arch "$a"
  programs=(korvane_capacity)
  [ "$arch" != x86 ] || programs+=(korvane_capacity_laa)
  echo "== $arch: building ${programs[*]} and kvserver into $build"
  build_korvane --target "${programs[@]}" kvserver >/dev/null
  measure "$arch" korvane_capacity
  [ "$arch" != x86 ] || measure "x86, large-address-aware host" korvane_capacity_laa
  wine_down
done

echo
echo "| process | clients held | why it stopped | committed a client | working set a client | Stop of all | Release of all | kvserver resident a connection |"
echo "|---|---:|---|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
exit "$status"
