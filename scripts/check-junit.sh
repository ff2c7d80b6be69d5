#!/usr/bin/env bash
# The JUnit report as the CI systems that read it check it: a failing and a
# passing run's report, each validated with xmllint against the project's own
# schema (tests/host/junit.xsd) and against the Jenkins junit-4 schema, where
# the project's shared fixtures are beside the checkout
# (../shared/fixtures/jenkins-junit.xsd); without them, against the project's
# schema alone.
#
#   scripts/check-junit.sh [PRESET]     the preset's epc-host (default: debug)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-debug}
host=build/$preset/bin/epc-host
[ -x "$host" ] || { echo "check-junit: $host is not built" >&2; exit 2; }
command -v xmllint >/dev/null || { echo "check-junit: xmllint is missing (Debian: libxml2-utils)" >&2; exit 2; }

schemas=(tests/host/junit.xsd)
jenkins=../shared/fixtures/jenkins-junit.xsd
if [ -f "$jenkins" ]; then
  schemas+=("$jenkins")
else
  echo "check-junit: no $jenkins; the project's schema only"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' 'controller requestPing 100' 'expect controller onEngineReachable' \
  'expect controller onEngineUnreachable within 200ms' 'expect controller onEngineReachable' >"$work/failing.scn"

status=0
check() {
  local what=$1 expected=$2 report=$3
  shift 3
  local got=0
  (cd "$work" && XDG_RUNTIME_DIR= TMPDIR="$work" "$OLDPWD/$host" run --quiet "$@" --report junit "$report" \
    >/dev/null 2>&1) || got=$?
  if [ "$got" != "$expected" ]; then
    echo "check-junit: the $what run exited $got, not $expected" >&2
    status=1
    return
  fi
  for schema in "${schemas[@]}"; do
    if xmllint --noout --schema "$schema" "$work/$report" >"$work/xmllint.txt" 2>&1; then
      echo "check-junit: the $what report is valid against $schema"
    else
      echo "check-junit: the $what report is NOT valid against $schema:" >&2
      cat "$work/xmllint.txt" >&2
      status=1
    fi
  done
}
check failing 1 failing.xml failing.scn
check passing 0 passing.xml "$PWD/scenarios/probe.scn" "$PWD/scenarios/power-cycle.scn"
exit $status
