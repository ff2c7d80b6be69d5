#!/usr/bin/env bash
# Builds the project and runs every test: the debug build (each end-to-end test
# also alone in a fresh work folder), then the
# AddressSanitizer+UndefinedBehaviorSanitizer build (with a short soak of the
# plug-in's lifecycles) and the ThreadSanitizer build. The sanitizer builds
# also run the explorer over a fixed range of seeds on every processor, every
# shipped and regression scenario under every schedule of up to two departures
# from the posting order, and the explorer on real threads with chaos delays.
#
#   scripts/run-tests.sh [--jobs N] [PRESET...]
#
# PRESET: any preset with tests (debug, asan, tsan); by default all three in
# that order. --jobs N (or EPC_JOBS) sets the job count of the builds and of
# ctest, the processor count by default.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
epc_take_jobs run-tests "$@"
presets=(${args[@]+"${args[@]}"})
[ ${#presets[@]} -eq 0 ] && presets=(debug asan tsan)

# Every preset is checked before anything is built: one without tests
# (release, fuzz) is refused, so that a run never stops half-way on it.
mapfile -t tested < <(sed -n '/"testPresets"/,/\]/s/.*"name": *"\([^"]*\)".*/\1/p' CMakePresets.json)
[ ${#tested[@]} -gt 0 ] || { echo "run-tests: CMakePresets.json names no test presets" >&2; exit 2; }
for preset in "${presets[@]}"; do
  case " ${tested[*]} " in
    *" $preset "*) ;;
    *)
      echo "run-tests: the preset '$preset' has no tests; the presets with tests are: ${tested[*]}" >&2
      echo "run-tests: build it by hand: cmake --preset $preset && cmake --build --preset $preset" >&2
      exit 2 ;;
  esac
done
scripts/install-deps.sh

# The test presets take their job count from this.
export CTEST_PARALLEL_LEVEL=$jobs

# The explorer over the seeds 1..EPC_EXPLORE_RUNS (10000), with the services'
# faults and the guidance of the preset's corpus, in one worker process per
# job side by side that share the corpus. A budget of EPC_EXPLORE_BUDGET
# (20m, what a 2-core machine needs for the TSan build with room to spare)
# stops it; a stop before the last seed fails (status 3), as does any
# violation or a worker that a sanitizer ended. The summary is
# build/PRESET/explore/summary.json.
explore() {
  local preset=$1 runs=${EPC_EXPLORE_RUNS:-10000} budget=${EPC_EXPLORE_BUDGET:-20m}
  local dir=build/"$preset"/explore
  rm -rf "$dir"
  mkdir -p "$dir"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    build/"$preset"/bin/epc-host explore --jobs "$jobs" --seed 1 --runs "$runs" --steps 100 \
    --budget "$budget" --guided --corpus "$dir"/corpus --out "$dir" --summary "$dir"/summary.json
}

# Every shipped and regression scenario under every schedule of up to two
# departures from the posting order (run --schedules all --bound 2); a
# violation fails, and its schedule is written to build/PRESET/schedules.
schedules() {
  local preset=$1 status=0 file
  for file in scenarios/*.scn scenarios/regressions/*.scn; do
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      build/"$preset"/bin/epc-host run --quiet --schedules all --bound 2 --budget 300s \
      --out build/"$preset"/schedules "$file" || status=1
  done
  return $status
}

# The explorer on real threads and the real time service with seeded chaos
# delays (EPC_CHAOS_BUDGET, 150s by default, in up to three lanes side by side
# of seeds of their own): the sanitizers and the promises that real threads
# can judge. The budget ends it; a finding fails.
chaos() {
  local preset=$1 lanes budget=${EPC_CHAOS_BUDGET:-150s} pids=() status=0 k
  lanes=$(( jobs < 3 ? jobs : 3 ))
  [ "$lanes" -ge 1 ] || lanes=1
  mkdir -p build/"$preset"/chaos
  for (( k = 0; k < lanes; k++ )); do
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      build/"$preset"/bin/epc-host explore --clock real --chaos --quiet --seed $(( 1 + k * 100000 )) \
      --runs 100000 --steps 40 --budget "$budget" --out build/"$preset"/chaos \
      >build/"$preset"/chaos/lane-$k.log 2>&1 &
    pids+=($!)
  done
  for (( k = 0; k < ${#pids[@]}; k++ )); do
    wait "${pids[$k]}" || status=1
    grep -v '^  ' build/"$preset"/chaos/lane-$k.log || true
  done
  return $status
}

for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: test, in a random order"
  # Every test makes what it needs: none may depend on the ones before it.
  ctest --preset "$preset" --schedule-random
  if [ "$preset" = debug ]; then
    echo "=== debug: each end-to-end test alone, in a fresh work folder"
    scripts/e2e-alone.sh debug
    echo "=== debug: the JUnit report against the project's and Jenkins' schemas"
    scripts/check-junit.sh debug
  fi
  if [ "$preset" = asan ]; then
    echo "=== asan: soak, 1000 lifecycles with the leak checker"
    scripts/soak.sh --preset asan --no-build --cycles 1000
    echo "=== asan: soak, 1000 plays of the default scenario on the virtual clock"
    scripts/soak.sh --preset asan --no-build --cycles 1000 --scenario default
  fi
  case "$preset" in
    asan | tsan)
      echo "=== ${preset}: explore"
      explore "$preset"
      echo "=== ${preset}: explore on real threads with chaos delays"
      chaos "$preset"
      ;;
  esac
  if [ "$preset" = asan ]; then
    echo "=== asan: every schedule of each shipped and regression scenario, bound 2"
    schedules asan
  fi
done
