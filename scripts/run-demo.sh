#!/usr/bin/env bash
# Builds the module and the controller host (release preset), then runs a
# scenario against the simulated engine (the built-in default one when none
# is given) on the real clock and prints its timeline. The build's output goes to a log that is
# shown only when the build fails. --jobs N (or EPC_JOBS) sets the build's job
# count, the processor count by default; the other arguments go to
# `epc-host run`.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/jobs.sh
epc_take_jobs run-demo "$@"
set -- ${args[@]+"${args[@]}"}
scripts/install-deps.sh --release >/dev/null
mkdir -p build
log=build/run-demo-build.log
echo "Building the release preset (log: $log) ..."
if ! { cmake --preset release && cmake --build --preset release -j "$jobs"; } >"$log" 2>&1; then
  cat "$log"
  echo "run-demo: the build failed; its log is above and in $log" >&2
  exit 1
fi
# The real clock, so that a person can watch the run unfold, unless the
# arguments choose a clock themselves.
clock=(--clock real)
for arg in "$@"; do
  case "$arg" in --clock | --clock=*) clock=() ;; esac
done
exec build/release/bin/epc-host run "${clock[@]}" "$@"
