#!/usr/bin/env bash
# The soak: the built plug-in through N whole lifecycles in one process
# (dlopen, every phase, dlclose). Every K cycles (1,000) it prints resident
# memory, heap in use, threads and open files; it fails when threads or open
# files grow at all, or the heap grows after the warm-up by more than a few
# bytes a cycle.
#
#   scripts/soak.sh [--cycles N] [--every K] [--preset debug|release|asan|...] [--no-build]
#                   [--scenario FILE|default] [--jobs N]
#
# --scenario FILE: each cycle is a run of the host on its virtual clock, as
# `epc-host run --clock virtual FILE` makes one: the plug-in loaded, FILE
# played with its expectations and the module's promises checked, the
# plug-in unloaded; the first failure ends the soak with its cycle and why.
# --scenario default plays the host's built-in default scenario (./default
# names a file of that name). --jobs N (or EPC_JOBS): the build's job count,
# the processor count by default.
set -euo pipefail
here="$PWD"
cd "$(dirname "$0")/.."
. scripts/jobs.sh
epc_take_jobs soak.sh "$@"
set -- ${args[@]+"${args[@]}"}

cycles=10000
every=1000
preset=debug
build=1
scenario=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cycles) cycles="$2"; shift 2 ;;
    --every) every="$2"; shift 2 ;;
    --preset) preset="$2"; shift 2 ;;
    --no-build) build=0; shift ;;
    --scenario)
      # A file is named from where the script was started.
      case "$2" in
        default | /*) scenario=(--scenario "$2") ;;
        *) scenario=(--scenario "$here/$2") ;;
      esac
      shift 2 ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ "$build" -eq 1 ]; then
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target epc_soak -j "$jobs"
fi
program="build/${preset}/bin/epc_soak"
[ -x "$program" ] || { echo "soak.sh: $program is not built" >&2; exit 2; }

# The heap figure is the allocator's bytes in use, and glibc counts the freed
# blocks it keeps in each thread's own cache as in use: the figure would grow
# over the first cycles while the main thread's cache fills. The cache is off.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:+${GLIBC_TUNABLES}:}glibc.malloc.tcache_count=0"
# Under the sanitizers the leak checker runs when the soak ends.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$program" --cycles "$cycles" --every "$every" "${scenario[@]}"
