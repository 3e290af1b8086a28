#!/usr/bin/env bash
# Plays hostile-server seeds against the client, as many as asked, beyond the
# few hundred the test command plays. Every seed that fails is added to
# tests/client/hostile_failed_seeds.txt, which the test command replays from
# then on. Not part of the test command.
# Usage: [BUILD_DIR=...] [KORVANE_ARCH=x64] scripts/hostile-seeds.sh [FIRST [COUNT [PROCESSES]]]
#   defaults: seeds 1 to 10000, one test process per processor, each playing
#   four seeds at a time.
. "$(dirname "$0")/lib/preamble.sh"
first=${1:-1}
count=${2:-10000}
processes=${3:-$(nproc)}
list=$root/tests/client/hostile_failed_seeds.txt
setup
build_korvane >/dev/null
wine_up
scratch

# Each process plays one contiguous slice of the range.
slice=$(((count + processes - 1) / processes))
pids=()
for ((p = 0; p < processes; p++)); do
  start=$((first + p * slice))
  n=$((first + count - start))
  ((n > slice)) && n=$slice
  ((n > 0)) || break
  wine_run "$bin/korvane_client_tests.exe" --child hostile_seeds "$start" "$n" 4 \
    </dev/null >"$work/$p.out" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

outputs=()
for ((p = 0; p < ${#pids[@]}; p++)); do outputs+=("$work/$p.out"); done
cat "${outputs[@]}" | grep -v '^FAILED ' || true
failed=$(cat "${outputs[@]}" | grep '^FAILED ' || true)
if [ -n "$failed" ]; then
  echo "$failed"
  added=0
  while IFS= read -r line; do
    seed=${line#FAILED }
    seed=${seed%%:*}
    if ! grep -qE "^[[:space:]]*$seed([^0-9]|\$)" "$list"; then
      note=${line#FAILED $seed: }
      printf '%s  # %s\n' "$seed" "$(date +%F): ${note//;/,}" | cut -c1-200 >>"$list"
      added=$((added + 1))
    fi
  done <<<"$failed"
  echo "hostile-seeds: $(grep -c . <<<"$failed") of $count seeds failed; $added new in ${list#$root/}"
else
  echo "hostile-seeds: all $count seeds from $first passed"
fi
exit $status
