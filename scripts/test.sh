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
passed_tests=0
failed_tests=0
skipped_tests=0
for a in x86 x64; do
  use_arch "$a"
  echo "== $arch: building into $build, testing in a $WINEARCH prefix"
  status=0
  rm -f "$build/ctest-output.txt"
  if build_korvane && wine_up; then
    # pipefail: the status is ctest's when it fails.
    ctest --test-dir "$build" -j "$(nproc)" --output-on-failure "$@" | tee "$build/ctest-output.txt" || status=$?
    # ctest's summary: "100% tests passed, 0 tests failed out of 325".
    summary=$(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$build/ctest-output.txt" 2>/dev/null || true)
    # Skipped tests count as not failed there; they are listed as "(Skipped)".
    skipped=$(grep -c '^[[:space:]]*[0-9]* - .* (Skipped)$' "$build/ctest-output.txt" || true)
    if [ -n "$summary" ]; then
      read -r f t <<<"$summary"
      failed_tests=$((failed_tests + f))
      skipped_tests=$((skipped_tests + skipped))
      passed_tests=$((passed_tests + t - f - skipped))
    fi
  else
    status=1
  fi
  if [ "$status" -eq 0 ]; then
    echo "== $arch: passed"
  else
    echo "== $arch: FAILED"
    failed+=("$a")
  fi
  wine_down  # one architecture's wineserver at a time
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed for ${failed[*]}" >&2
fi
# Both architectures' counts in one closing line.
echo "test: $passed_tests passed, $failed_tests failed, $skipped_tests skipped"
[ ${#failed[@]} -eq 0 ]
