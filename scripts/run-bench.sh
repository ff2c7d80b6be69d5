#!/usr/bin/env bash
# Builds the release preset with the benchmarks and runs them: Google
# Benchmark's own output, then one table (measure, project, baseline, ratio,
# goal). Arguments go to epc-bench (for example --benchmark_filter=Bootrom).
# The measurements run side by side in one process; on a shared machine,
# repeat the run and compare the ratios rather than the times. --jobs N (or
# EPC_JOBS) sets the build's job count, the processor count by default.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
epc_take_jobs run-bench "$@"
scripts/install-deps.sh

cmake --preset release -DEPC_BUILD_BENCH=ON >/dev/null
cmake --build --preset release -j "$jobs" --target epc-bench
exec build/release/bin/epc-bench ${args[@]+"${args[@]}"}
