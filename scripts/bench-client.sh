#!/usr/bin/env bash
# Client benchmark: builds korvane_bench.exe (cross-compiled, with asio from
# Debian's libasio-dev) and the native servers (host g++), runs every figure
# under Wine, prints one Markdown table and writes it, with a PNG chart, into
# the build folder. Not part of the test command.
# Usage: scripts/bench-client.sh [--runs N] [--idle-runs N] [--millis MS]
#        [--idle-millis MS] [--only send|recv|rtt|scale|idle|lifecycle]
. "$(dirname "$0")/lib/preamble.sh"
setup g++ libasio-dev gnuplot-nox

# Configure again each time so that the asio part is found once it is installed.
configure
build_korvane --target korvane_bench >/dev/null
mkdir -p "$build/bench-client"
g++ -O2 -std=c++17 -Wall -Wextra -pthread "$root/bench/client/bench_host.cpp" -o "$build/bench-client/bench_host"

wine_up

md="$build/bench-client.md"
dat="$build/bench-client/chart.dat"
png="$build/bench-client.png"
"$build/bench-client/bench_host" --exe "$bin/korvane_bench.exe" --md "$md" --dat "$dat" "$@"
if [ "$(grep -vc '^#' "$dat")" -gt 0 ]; then
  gnuplot -e "datafile='$dat'; outfile='$png'" "$root/bench/client/chart.gp"
  echo "bench: table $md, chart $png" >&2
else
  echo "bench: table $md (no frames-per-second figure in this run, no chart)" >&2
fi
