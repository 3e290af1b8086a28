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
# Usage: scripts/capacity.sh [--clients N] [x86|x64]...
#   --clients N   clients to hold at most in one process (default 2000)
. "$(dirname "$0")/lib/preamble.sh"
clients=2000
archs=()
while [ $# -gt 0 ]; do
  case $1 in
    --clients)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "capacity: --clients takes a positive whole number" >&2; exit 2; }
      clients=$2
      shift 2
      ;;
    x86 | x64) archs+=("$1"); shift ;;
    *) echo "capacity: unknown argument '$1' (--clients N, x86, x64)" >&2; exit 2 ;;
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

# measure LABEL PROGRAM: one run of PROGRAM (a build of bench/capacity.cpp)
# against a kvserver of its own; adds a row to the table.
measure() {
  local label=$1 program=$2 log="$work/kvserver-$2.log"
  echo "== $label: $program against kvserver"
  # kvserver runs in a prefix of its own, beside the build's: each prefix
  # has one wineserver, and a wineserver keeps several descriptors for every
  # thread and socket of its processes, within one process's limit of them
  # (ulimit -n). Sharing one, the two processes' threads and sockets exhaust
  # it first (with 20,000, kvserver's accept failed at 1,446 clients).
  wine_env "$build/wineprefix-kvserver" "$WINEARCH"
  wine_up
  # kvserver prints a line per connection as it ends: into a file, counted below.
  kv_start --mode echo >"$log"
  local server0
  server0=$(resident "$kv_pid")
  wine_env "$build/wineprefix" "$WINEARCH"
  wine_up

  # The program on a pipe both ways: when it says HOLDING, kvserver is read
  # while every client is idle, and a line lets the program go on. Started
  # directly (wine-run.sh execs wine), so its id is the program's own.
  coproc capacity {
    exec "$root/scripts/wine-run.sh" "$WINEPREFIX" "$bin/$program.exe" --port "$kv_port" \
      --clients "$clients" --hold 2>&1
  }
  local pid=$capacity_PID result= server= line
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
  local program_status=0
  wait "$pid" || program_status=$?
  [ "$program_status" -eq 0 ] || { echo "capacity: $program ($label) exited with $program_status" >&2; status=1; }

  # Every client of the run, and the first one that came and went before it,
  # is a connection kvserver serves to the client's close, and so is the
  # client whose Start failed if it failed after connecting. Each
  # connection's thread prints its line as it sees the close: they are
  # waited for.
  local held failed_start=0 served other
  held=$(sed -n 's/.* held=\([0-9]*\).*/\1/p' <<<"$result")
  [[ $result != *limit=start-failed* ]] || failed_start=1
  served() { grep -c ': closed by the client;' "$log" || true; }
  for _ in $(seq 300); do
    [ "$(served)" -lt $((${held:-0} + 1)) ] || break
    sleep 0.1
  done
  kv_kill
  wine_down "$build/wineprefix-kvserver"
  served=$(served)
  other=$(grep -v -c -e ': closed by the client;' -e '^== kvserver' "$log" || true)
  echo "kvserver: $served connections served to the client's close, $other other lines"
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
  rows+=("$(awk -v label="$label" -v r="$result" -v server="$server" '
    BEGIN {
      n = split(r, kv, /[ =]/)
      for (i = 2; i < n; i += 2) v[kv[i]] = kv[i + 1]
      why = v["limit"] == "asked" ? "the number asked for" : "Start failed, error " v["error"]
      held = v["held"] > 0 ? v["held"] : 1
      printf "| %s | %d | %s | %.0f KB | %.0f KB | %.0f ms | %.0f ms | %.0f KB |", label, v["held"], why,
        (v["committed_held"] - v["committed_before"]) / held / 1024,
        (v["resident_held"] - v["resident_before"]) / held / 1024, v["stop_ms"], v["release_ms"], server / held
    }')")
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
