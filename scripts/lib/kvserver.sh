# Sourced after preamble.sh by scripts that run the reference server: start
# it in the background on a free loopback port and stop it again. Its pipe
# goes in $work (a scratch folder of its own when the script has none).
# Defines kv_start, kv_end and kv_kill; the first kv_start makes kv_kill a
# clean-up step, run before the steps added earlier (the wineserver's stop).

kv_pid=
kv_relay_pid=
kv_at_exit=

# kv_start ARGS...: starts kvserver with --port 0 and ARGS, reads its first
# line and sets kv_address and kv_port. Its later lines are shown with a
# "[kvserver] " prefix as they come.
kv_start() {
  [ -n "${work:-}" ] || scratch
  [ -n "$kv_at_exit" ] || { at_exit kv_kill; kv_at_exit=1; }
  rm -f "$work/kvserver.out"
  mkfifo "$work/kvserver.out"
  # Started directly (wine-run.sh execs wine), so $! is the server's own id.
  "$root/scripts/wine-run.sh" "$WINEPREFIX" "$bin/kvserver.exe" --port 0 "$@" >"$work/kvserver.out" 2>&1 </dev/null &
  kv_pid=$!
  local first=
  exec 3<"$work/kvserver.out"
  if ! read -r -t 60 -u 3 first || ! [[ $first =~ ^listening\ on\ ([0-9.]+):([0-9]+)$ ]]; then
    echo "kvserver did not start: ${first:-no output}" >&2
    exec 3<&-
    return 1
  fi
  kv_address=${BASH_REMATCH[1]}
  kv_port=${BASH_REMATCH[2]}
  echo "== kvserver $* $first"
  sed -u 's/^/[kvserver] /' <&3 &
  kv_relay_pid=$!
  exec 3<&-
}

# kv_end: waits up to 10 s for a server started with --max-connections to
# end by itself; returns its status, or 1 (after stopping it) if it did not.
kv_end() {
  local status=0
  for _ in $(seq 100); do
    kill -0 "$kv_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$kv_pid" 2>/dev/null; then
    echo "kvserver did not end after its connections" >&2
    kv_kill
    return 1
  fi
  wait "$kv_pid" || status=$?
  kv_pid=
  wait "$kv_relay_pid" 2>/dev/null || true
  kv_relay_pid=
  return "$status"
}

# kv_kill: stops the server this script started, by its id, if it runs.
kv_kill() {
  if [ -n "$kv_pid" ] && kill -0 "$kv_pid" 2>/dev/null; then
    kill "$kv_pid" 2>/dev/null || true
    wait "$kv_pid" 2>/dev/null || true
  fi
  kv_pid=
  if [ -n "$kv_relay_pid" ]; then
    wait "$kv_relay_pid" 2>/dev/null || true
  fi
  kv_relay_pid=
}
