#!/usr/bin/env bash
# Makes the README's picture of a log: the library writes a sample log
# (tools/log_sample, run under Wine), and headless Chromium shows it as a
# browser on a Chinese-language system does (code page 936 text, no charset
# in the file) and saves a PNG.
# Usage: scripts/log-screenshot.sh [OUTPUT.png]   (default docs/log-screenshot.png)
# Installs Chromium and a CJK font on demand. Not part of the test command.
. "$(dirname "$0")/lib/preamble.sh"
out=${1:-$root/docs/log-screenshot.png}

setup chromium fonts-wqy-zenhei
build_korvane >/dev/null
wine_up

logdir="$build/log-sample"
rm -rf "$logdir"
mkdir -p "$logdir" "$(dirname "$out")"
# The log path is relative: the sample writes it into its current directory.
(cd "$logdir" && wine_run "$bin/korvane_log_sample.exe" sample.html)
[ -s "$logdir/sample.html" ] || { echo "log-screenshot: the sample wrote no log" >&2; exit 1; }

scratch
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$work" --lang=zh-CN)
# The sandbox cannot start as root; elsewhere it stays on.
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
chromium "${flags[@]}" --screenshot="$out" --window-size=720,200 "file://$logdir/sample.html" >/dev/null 2>&1
[ -s "$out" ] || { echo "log-screenshot: Chromium wrote no picture" >&2; exit 1; }
echo "log-screenshot: $out (from $logdir/sample.html)"
