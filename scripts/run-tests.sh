#!/usr/bin/env bash
# Builds the project and runs every test: the debug build, then the
# AddressSanitizer+UndefinedBehaviorSanitizer build and the ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
# The test presets take their job count from the machine through this.
export CTEST_PARALLEL_LEVEL=$jobs
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(debug asan tsan)

for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: test"
  ctest --preset "$preset"
done
