#!/bin/sh
# Runs one Windows program under Wine in the build's own prefix, with the
# loader of the prefix's architecture (WINEARCH: win32, the default, or
# win64; lib/wine-env.sh).
# Usage: [WINEARCH=win64] wine-run.sh PREFIX PROGRAM [ARGS...]
# The ANSI code page follows the Unix locale: zh_CN.UTF-8 gives code page 936,
# the one the library's texts are written in. KORVANE_LOCALE overrides it.
# Programs run in a zone away from UTC (UTC+8, the zone of those systems; a
# POSIX rule that needs no zone files), so local/UTC mix-ups show. KORVANE_TZ
# overrides it.
. "$(dirname "$0")/lib/wine-env.sh"
wine_env "$1"
shift
export LC_ALL="${KORVANE_LOCALE:-zh_CN.UTF-8}"
export TZ="${KORVANE_TZ:-CST-8}"
exec "$WINE" "$@"
