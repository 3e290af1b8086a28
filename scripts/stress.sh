#!/usr/bin/env bash
# The client's long runs, beyond the short forms in the test command:
#   churn [ROUNDS [SEED]]      create, start, send, short Stop, release, against a
#                              server that echoes, closes or resets (default 1000)
#   soak [FRAMES [EVERY]]      one client echoing FRAMES frames, each checked, with
#                              memory sampled every EVERY frames (1,000,000 / 100,000)
#   load [CLIENTS [FRAMES]]    CLIENTS clients echoing FRAMES frames each at once (64 / 1000)
#   flood [SECONDS [BODY]]     a server floods a host that never collects: the
#                              process's memory each second and Stop's time
#                              (10 s of 4088-byte bodies)
#   stall [SECONDS [BODY]]     a host sends to a server that never reads: the
#                              process's memory each second and Stop's time
#                              (10 s of 4088-byte bodies)
# Each prints its figures and exits non-zero when a frame was lost or wrong or
# something was not given back. Not part of the test command.
# Usage: [BUILD_DIR=...] [KORVANE_ARCH=x64] scripts/stress.sh churn|soak|load|flood|stall [ARGS...]
. "$(dirname "$0")/lib/preamble.sh"
case "${1:-}" in
  churn | soak | load | flood | stall) ;;
  *)
    sed -n '2,16p' "$0" >&2
    exit 2
    ;;
esac
setup
build_korvane >/dev/null
wine_up
wine_run "$bin/korvane_client_tests.exe" --child "$@" </dev/null
