#!/usr/bin/env bash
# How much of the module's code the explorer reaches, beside the test suite:
# builds the tree for coverage (gcc --coverage, Debug, in build/coverage), runs
# `epc-host explore` over N seeds, then the unit tests, then the whole test
# suite, each from zeroed counters, and prints for each with gcovr (over
# dvcprx/ and proglibs/ only, test helpers under testing/ left out):
#   - lines and branches;
#   - branches outside trace macros: the lines that call EPC_TRACE, ZARN_TRACE,
#     EPC_FATAL or ZARN_FATAL are left out (--exclude-lines-by-pattern; a trace
#     is a level test and a name cache, no decision of the module), and so are
#     the branches gcov finds on lines without code (--exclude-unreachable-branches);
#   - the same without the exception edges of calls (--exclude-throw-branches);
#   - the lines never reached, per file.
#
#   scripts/explore-coverage.sh                   10,000 seeds of 100 steps
#   scripts/explore-coverage.sh --seeds 1000 --steps 200
#   scripts/explore-coverage.sh --no-tests        the explorer only
#
# Reports (text, and gcovr's JSON summaries) land in build/coverage/report/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seeds=10000
steps=100
jobs=6
run_tests=1
run_explore=1
while [ $# -gt 0 ]; do
  case "$1" in
    --seeds) seeds=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-tests) run_tests=0; shift ;;
    --no-explore) run_explore=0; shift ;;
    -h | --help) sed -n '2,18p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

command -v gcovr >/dev/null || { echo "installing gcovr (Debian package)"; apt-get install -y gcovr >/dev/null; }

build=build/coverage
report=$build/report
mkdir -p "$report"
# The module's own threads count at once: atomic counters, or gcov's counts tear.
flags="--coverage -O0 -fprofile-update=atomic"
echo "=== coverage build in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DEPC_WERROR=ON -DEPC_BUILD_TESTS=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS=--coverage \
  -DCMAKE_SHARED_LINKER_FLAGS=--coverage -DCMAKE_MODULE_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$build" -j "$jobs" >"$report/build.log" 2>&1 || { tail -40 "$report/build.log"; exit 1; }

zero() { find "$build" -name '*.gcda' -delete; }

# The module's own sources, by absolute path.
module_filters=(--filter "$root/dvcprx/" --filter "$root/proglibs/" --exclude '.*/testing/.*')
trace_lines='.*\b(EPC_TRACE|ZARN_TRACE|EPC_FATAL|ZARN_FATAL)\(.*'

gcovr_run() {
  gcovr -r "$root" --object-directory "$build" -j "$jobs" --exclude-directories '.*/CompilerId.*' \
    "${module_filters[@]}" "$@"
}

percent() {
  # covered/total and the percentage of one figure of a gcovr JSON summary
  python3 -c '
import json, sys
s = json.load(open(sys.argv[1]))
k = sys.argv[2]
c, t = s[k + "_covered"], s[k + "_total"]
print(f"{100.0 * c / t if t else 0:.1f}% ({c} of {t})")' "$1" "$2"
}

measure() {
  local name=$1
  gcovr_run --json-summary "$report/$name-all.json" >/dev/null
  gcovr_run --exclude-lines-by-pattern "$trace_lines" --exclude-unreachable-branches \
    --json-summary "$report/$name-notrace.json" >/dev/null
  gcovr_run --exclude-lines-by-pattern "$trace_lines" --exclude-unreachable-branches --exclude-throw-branches \
    --json-summary "$report/$name-notrace-nothrow.json" >/dev/null
  gcovr_run --json "$report/$name-lines.json" >/dev/null
  {
    echo "--- $name"
    echo "lines:                                              $(percent "$report/$name-all.json" line)"
    echo "branches:                                           $(percent "$report/$name-all.json" branch)"
    echo "branches outside trace macros:                      $(percent "$report/$name-notrace.json" branch)"
    echo "branches outside trace macros, no exception edges:  $(percent "$report/$name-notrace-nothrow.json" branch)"
  } | tee "$report/$name-summary.txt"
}

unreached() {
  local name=$1
  echo "--- $name: lines never reached, per file (reached of all lines, then the lines missed)"
  python3 - "$report/$name-lines.json" "$root/" <<'PY'
import json, sys
data, prefix = json.load(open(sys.argv[1])), sys.argv[2]
for f in sorted(data["files"], key=lambda f: f["file"]):
    lines = [l for l in f["lines"] if not l.get("gcovr/noncode")]
    missed = sorted(l["line_number"] for l in lines if l["count"] == 0)
    if not missed:
        continue
    ranges, start = [], missed[0]
    for a, b in zip(missed, missed[1:] + [None]):
        if b != a + 1:
            ranges.append(str(start) if start == a else f"{start}-{a}")
            start = b
    name = f["file"][len(prefix):] if f["file"].startswith(prefix) else f["file"]
    print(f"{name}: {len(lines) - len(missed)}/{len(lines)}: {', '.join(ranges)}")
PY
}

if [ "$run_explore" = 1 ]; then
  echo "=== explore: seeds 1 to $seeds, $steps steps"
  zero
  "$build"/bin/epc-host explore --seed 1 --runs "$seeds" --steps "$steps" --out "$build/explore" \
    | tail -1 || true
  measure explore
fi
if [ "$run_tests" = 1 ]; then
  echo "=== the unit tests (ctest -L unit)"
  zero
  ctest --test-dir "$build" -j "$jobs" -L unit --timeout 300 >"$report/unit-ctest.log" 2>&1 || true
  grep -E 'tests passed|tests failed' "$report/unit-ctest.log" || true
  measure unit
  echo "=== the whole test suite (every label but the install test)"
  zero
  ctest --test-dir "$build" -j "$jobs" -E '^install_and_consume$' --timeout 300 >"$report/suite-ctest.log" 2>&1 || true
  grep -E 'tests passed|tests failed' "$report/suite-ctest.log" || true
  measure suite
fi
echo
[ "$run_explore" = 1 ] && unreached explore
[ "$run_tests" = 1 ] && unreached unit
echo "reports in $report"
