#!/usr/bin/env bash
# The soak: the built plug-in through N whole lifecycles in one process
# (dlopen, every phase, dlclose). Every 1,000 cycles it prints resident
# memory, heap in use, threads and open files; it fails when threads or open
# files grow at all, or the heap grows after the warm-up by more than a few
# bytes a cycle.
#
#   scripts/soak.sh [--cycles N] [--preset debug|asan|...] [--no-build] [--scenario FILE]
#
# --scenario FILE: each cycle plays the scenario on a virtual clock instead
# of the bare lifecycle (needs the host's virtual clock; not yet available).
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=10000
preset=debug
build=1
scenario=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cycles) cycles="$2"; shift 2 ;;
    --preset) preset="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --scenario) scenario="$2"; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ -n "$scenario" ]; then
  # Scenario mode: each cycle plays FILE on epc-host's virtual clock and
  # checks its expectations, with the same figures and limits as the bare mode.
  echo "soak.sh: --scenario is not yet available: it needs the host's virtual clock" >&2
  exit 2
fi

if [ "$build" -eq 1 ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target epc_soak -j "$(nproc)"
fi
program="build/${preset}/bin/epc_soak"
[ -x "$program" ] || { echo "soak.sh: $program is not built" >&2; exit 2; }

# Under the sanitizers the leak checker runs when the soak ends.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$program" --cycles "$cycles" --every 1000
