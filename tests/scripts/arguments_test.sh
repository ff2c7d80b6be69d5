#!/usr/bin/env bash
# The scripts' job count (--jobs N, --jobs=N, EPC_JOBS, the processor count)
# and run-tests.sh's refusal of a preset without tests. Every case either
# reads the parsed values from scripts/jobs.sh or stops a script before it
# installs or builds anything.
set -u
root=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# EPC_JOBS, arguments -> the job count and the arguments left.
while IFS='|' read -r env given want_jobs want_args; do
  out=$(
    unset EPC_JOBS
    [ -n "$env" ] && export EPC_JOBS=$env
    . "$root/scripts/jobs.sh"
    # shellcheck disable=SC2086
    epc_take_jobs test $given
    echo "$jobs|${args[*]+${args[*]}}"
  )
  [ "$out" = "$want_jobs|$want_args" ] || fail "EPC_JOBS='$env' args '$given': got '$out', want '$want_jobs|$want_args'"
done <<TABLE
||$(nproc)|
|--jobs 3|3|
|--jobs=4 a b|4|a b
|a --jobs 2 b|2|a b
5||5|
5|--jobs 7|7|
|-jobs=4 -runs=10|$(nproc)|-jobs=4 -runs=10
TABLE

# A script's arguments -> its exit status and the start of its message.
while IFS='|' read -r script given want_status want_text; do
  # shellcheck disable=SC2086
  text=$(cd "$root" && EPC_JOBS= bash "scripts/$script" $given 2>&1 </dev/null)
  status=$?
  [ "$status" = "$want_status" ] || fail "$script $given: exit $status, want $want_status ($text)"
  case "$text" in
    "$want_text"*) ;;
    *) fail "$script $given: said '$text', want it to start with '$want_text'" ;;
  esac
done <<'TABLE'
run-tests.sh|release|2|run-tests: the preset 'release' has no tests; the presets with tests are: debug asan tsan
run-tests.sh|debug fuzz|2|run-tests: the preset 'fuzz' has no tests; the presets with tests are: debug asan tsan
run-tests.sh|--jobs 0 debug|2|run-tests: the job count must be a whole number from 1 on, not '0'
run-tests.sh|--jobs x|2|run-tests: the job count must be a whole number from 1 on, not 'x'
run-tests.sh|--jobs|2|run-tests: --jobs needs a count
run-demo.sh|--jobs -1|2|run-demo: the job count must be a whole number from 1 on, not '-1'
run-bench.sh|--jobs=|2|run-bench: the job count must be a whole number from 1 on, not ''
soak.sh|--jobs 1.5|2|soak.sh: the job count must be a whole number from 1 on, not '1.5'
fuzz-smoke.sh|--jobs 04|2|fuzz-smoke: the job count must be a whole number from 1 on, not '04'
TABLE

[ $failures -eq 0 ] && echo "scripts' arguments: every case passed"
[ $failures -eq 0 ]
