#!/usr/bin/env bash
# Builds the project and runs every test: the debug build, then the
# AddressSanitizer+UndefinedBehaviorSanitizer build (with a short soak of the
# plug-in's lifecycles) and the ThreadSanitizer build. The sanitizer builds
# also run the explorer over a fixed range of seeds.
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
  if [ "$preset" = asan ]; then
    echo "=== asan: soak, 1000 lifecycles with the leak checker"
    scripts/soak.sh --preset asan --no-build --cycles 1000
    echo "=== asan: soak, 1000 plays of the default scenario on the virtual clock"
    scripts/soak.sh --preset asan --no-build --cycles 1000 --scenario default
  fi
  case "$preset" in
    asan | tsan)
      echo "=== ${preset}: explore"
      # A fixed range of seeds with the services' faults and the guidance
      # from the corpus; a budget stop before the last seed fails (status 3).
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        build/"$preset"/bin/epc-host explore --seed 1 --runs "${EPC_EXPLORE_RUNS:-1000}" --steps 100 \
        --budget 60s --guided --corpus build/"$preset"/explore/corpus --out build/"$preset"/explore
      ;;
  esac
done
