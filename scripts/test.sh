#!/usr/bin/env bash
# The test command: installs what is missing, then for x86 and then for x64
# builds and runs the whole GoogleTest suite under Wine through CTest, each
# in its own build folder and a Wine prefix of its architecture, inside a
# virtual X display so that message-box tests see real windows. Arguments
# go to ctest, for both. Fails if either architecture fails; the second
# still runs after the first failed.
. "$(dirname "$0")/lib/preamble.sh"

if [ -z "${KORVANE_IN_XVFB:-}" ]; then
  setup
  export KORVANE_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

failed=()
for a in x86 x64; do
  use_arch "$a"
  echo "== $arch: building into $build, testing in a $WINEARCH prefix"
  if build_korvane && wine_up && ctest --test-dir "$build" -j "$(nproc)" --output-on-failure "$@"; then
    echo "== $arch: passed"
  else
    echo "== $arch: FAILED"
    failed+=("$a")
  fi
  wine_down  # one architecture's wineserver at a time
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed for ${failed[*]}" >&2
  exit 1
fi
echo "test: both architectures passed"
