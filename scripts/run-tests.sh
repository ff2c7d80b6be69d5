#!/usr/bin/env bash
# Builds the project and runs every test: the debug build, then the
# AddressSanitizer+UndefinedBehaviorSanitizer build (with a short soak of the
# plug-in's lifecycles) and the ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(debug asan tsan)

for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: test"
  ctest --preset "$preset" -j "$jobs"
  if [ "$preset" = asan ]; then
    echo "=== asan: soak, 1000 lifecycles with the leak checker"
    scripts/soak.sh --preset asan --no-build --cycles 1000
  fi
done
