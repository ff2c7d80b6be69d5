#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, ASan+UBSan) and runs
# each one briefly over its seed corpus, so that the targets keep building
# with clang and keep running. New inputs go to a scratch folder, never into
# the tree. A longer run: FUZZ_RUNS=N, or any libFuzzer option after the
# script's name, e.g. scripts/fuzz-smoke.sh -max_total_time=600. --jobs N
# (or EPC_JOBS) sets the build's job count, the processor count by default;
# libFuzzer's own -jobs=N is passed on like its other options.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
epc_take_jobs fuzz-smoke "$@"
scripts/install-deps.sh --fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

options=(${args[@]+"${args[@]}"})
[ ${#options[@]} -eq 0 ] && options=(-runs="${FUZZ_RUNS:-5000}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for corpus in fuzz/*/corpus; do
  target=$(basename "$(dirname "$corpus")")
  mkdir -p "$scratch/$target"
  echo "=== fuzz: $target"
  if ! build/fuzz/bin/fuzz_"$target" "${options[@]}" "$scratch/$target" "$corpus" >"$scratch/$target.log" 2>&1; then
    cat "$scratch/$target.log"
    echo "fuzz-smoke: fuzz_$target failed" >&2
    exit 1
  fi
  grep -E "^Done [0-9]+ runs" "$scratch/$target.log" || tail -n 3 "$scratch/$target.log"
done
