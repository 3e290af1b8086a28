#!/usr/bin/env bash
# Client benchmark: builds korvane_bench.exe (cross-compiled, with asio from
# Debian's libasio-dev) and the native servers (host g++), runs every figure
# under Wine, prints one Markdown table and writes it, with a PNG chart, into
# the build folder. Not part of the test command.
# Usage: scripts/bench-client.sh [--arch x86|x64|both] [--runs N] [--idle-runs N]
#        [--millis MS] [--idle-millis MS] [--only send|recv|rtt|scale|idle|lifecycle]
# --arch: the architecture whose korvane.dll, plain loop and asio are
# measured, each in its own build folder and a Wine prefix of its own
# architecture (build/ and win32, build-x64/ and win64, lib/preamble.sh).
# The default is the build's, as for every script: $KORVANE_ARCH, else x86.
# both measures x86, then x64, one after the other, and then writes the two
# tables side by side, each row's results and ratios to the plain loop of
# its own architecture, to build/bench-client-arch.md.
. "$(dirname "$0")/lib/preamble.sh"

arches=("$arch") args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arches_of "${2:-}" || { echo "usage: $0 [--arch x86|x64|both] [bench_host's options]" >&2; exit 2; }; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
setup g++ libasio-dev gnuplot-nox

tables=()
for a in "${arches[@]}"; do
  use_arch "$a"
  echo "bench: $arch, building into $build, running in a $WINEARCH prefix" >&2
  # Configure again each time so that the asio part is found once it is installed.
  configure
  build_korvane --target korvane_bench >/dev/null
  mkdir -p "$build/bench-client"
  g++ -O2 -std=c++17 -Wall -Wextra -pthread "$root/bench/client/bench_host.cpp" -o "$build/bench-client/bench_host"

  wine_up
  md="$build/bench-client.md"
  dat="$build/bench-client/chart.dat"
  png="$build/bench-client.png"
  "$build/bench-client/bench_host" --exe "$bin/korvane_bench.exe" --wine "$WINE" --md "$md" --dat "$dat" \
    ${args[@]+"${args[@]}"}
  wine_down  # one architecture's wineserver at a time
  tables+=("$md")
  if [ "$(grep -vc '^#' "$dat")" -gt 0 ]; then
    gnuplot -e "datafile='$dat'; outfile='$png'" "$root/bench/client/chart.gp"
    echo "bench: $arch table $md, chart $png" >&2
  else
    echo "bench: $arch table $md (no frames-per-second figure in this run, no chart)" >&2
  fi
done

if [ ${#tables[@]} -eq 2 ]; then
  side="$build_base/bench-client-arch.md"
  awk -f "$root/bench/client/arch-table.awk" "${tables[@]}" >"$side"
  cat "$side"
  echo "bench: both architectures side by side in $side" >&2
fi
