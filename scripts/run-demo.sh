#!/usr/bin/env bash
# Builds the module and the controller host, then runs a scenario against the
# simulated engine (the built-in default one when none is given).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/bin/epc-host run "$@"
