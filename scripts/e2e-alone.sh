#!/usr/bin/env bash
# Runs every end-to-end test on its own, each in a fresh work folder, so that
# a test that depends on what another one made (a folder, a file) fails here
# rather than only in some orders.
#
#   scripts/e2e-alone.sh [PRESET]     (default: debug, built beforehand)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
build=build/$preset
fails=0
count=0
for bin in e2e_test host_cli_test; do
  [ -x "$build/bin/$bin" ] || { echo "e2e-alone: $build/bin/$bin is not built" >&2; exit 2; }
  while read -r test; do
    rm -rf "$build/tests/e2e/work" "$build/tests/e2e/cli-work"
    count=$((count + 1))
    if ! "$build/bin/$bin" --gtest_filter="$test" >"$build/e2e-alone.log" 2>&1; then
      echo "e2e-alone: $bin $test fails when run alone:"
      grep -A8 'Failure' "$build/e2e-alone.log" | head -20
      fails=$((fails + 1))
    fi
  done < <("$build/bin/$bin" --gtest_list_tests | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
done
echo "e2e-alone: $count tests run alone, $fails failed"
[ "$fails" -eq 0 ]
