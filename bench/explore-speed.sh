#!/usr/bin/env bash
# The explorer's speed as a whole command, side by side with the explorer of
# f89873b (a real thread and a baton hand-off per blocking item, a load and an
# unload of the plug-in per run), and its scaling over worker processes.
#
#   bench/explore-speed.sh                  both tables, 5 rounds each
#   bench/explore-speed.sh --rounds 9       more rounds
#   bench/explore-speed.sh --runs 2000      seeds 1..2000 (default 1000)
#   bench/explore-speed.sh --no-base        the scaling only
#   bench/explore-speed.sh --no-scaling     the comparison only
#   bench/explore-speed.sh --base DIR       the baseline's checkout (default
#                                           $TMPDIR/epc-explore-base, made with
#                                           git worktree add --detach and built
#                                           in its release preset when missing)
#
# One worker: `explore --seed 1 --runs K --quiet`, today's with --jobs 1, then
# the baseline's, in turns (A B A B ...), so that a drift of the machine's speed
# weighs on both; the ratio is taken pair by pair. Each line gives the minimum
# and the median of the rounds, with the load average before and after.
# Today's side also gives its CPU time over its wall time, its voluntary
# context switches per run and its milliseconds of CPU per 100-step run (each
# judged at trace level 2, start-up included).
# Scaling: for N = 1, 2, 4 and 8 workers, `--jobs N` on N x K seeds, runs per
# wall second, and their ratio to N times one worker's (measured in the same
# round). On a loaded machine the best round says what the code can do and
# the median what the machine gave it: both are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
base_commit=f89873b
base=${TMPDIR:-/tmp}/epc-explore-base
rounds=5
runs=1000
do_base=1
do_scaling=1
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --no-base) do_base=0; shift ;;
    --no-scaling) do_scaling=0; shift ;;
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
    *) echo "explore-speed: unknown option $1" >&2; exit 2 ;;
  esac
done
jobs=${EPC_JOBS:-4}

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target epc-host >/dev/null
today=$repo/build/release/bin/epc-host

baseline=
if [ "$do_base" = 1 ]; then
  if [ ! -d "$base" ]; then
    git worktree add --detach "$base" "$base_commit" >/dev/null
  fi
  (cd "$base" && cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" >/dev/null)
  baseline=$base/build/release/bin/epc-host
fi

exec python3 - "$today" "$baseline" "$rounds" "$runs" "$do_scaling" <<'PYTHON'
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

today, baseline, rounds, runs, do_scaling = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1"
scratch = tempfile.mkdtemp(prefix="epc-explore-speed-")


def load():
    return "%.1f" % os.getloadavg()[0]


def timed(command):
    """Wall seconds, CPU seconds and voluntary context switches of one whole command."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("explore-speed: %s ended with status %d" % (" ".join(command), done.returncode))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, after.ru_nvcsw - before.ru_nvcsw


def explore(binary, count, jobs=None):
    out = os.path.join(scratch, "out")
    shutil.rmtree(out, ignore_errors=True)
    command = [binary, "explore", "--seed", "1", "--runs", str(count), "--quiet", "--out", out]
    if jobs is not None:
        command += ["--jobs", str(jobs)]
    return timed(command)


def line(what, values, unit="", digits=3):
    values = sorted(values)
    return "  %-44s min %s%s  median %s%s" % (
        what, format(values[0], ".%df" % digits), unit, format(statistics.median(values), ".%df" % digits), unit)


if baseline:
    print("One worker, seeds 1..%d, %d rounds (A: today's --jobs 1, B: %s)" % (runs, rounds, baseline))
    print("  load average before: %s" % load())
    a_wall, b_wall, ratio, cpu_share, switches, ms = [], [], [], [], [], []
    explore(today, 20, 1)
    explore(baseline, 20)
    for _ in range(rounds):
        wall, cpu, nvcsw = explore(today, runs, 1)
        bwall, _, _ = explore(baseline, runs)
        a_wall.append(wall)
        b_wall.append(bwall)
        ratio.append(bwall / wall)
        cpu_share.append(100 * cpu / wall)
        switches.append(nvcsw / runs)
        ms.append(1000 * cpu / runs)
    print(line("A wall", a_wall, " s"))
    print(line("B wall", b_wall, " s"))
    r = sorted(ratio)
    print("  %-44s min %.2fx  median %.2fx  best %.2fx" % ("runs per wall second, A / B (pair by pair)", r[0], statistics.median(r), r[-1]))
    print(line("A CPU / wall", cpu_share, " %", 1))
    print(line("A voluntary context switches per run", switches, "", 3))
    print(line("A CPU per 100-step run", ms, " ms", 3))
    print("  load average after: %s" % load())

if do_scaling:
    print("Workers, %d seeds per worker, %d rounds (%s)" % (runs, rounds, today))
    print("  load average before: %s" % load())
    workers = [1, 2, 4, 8]
    rate = {n: [] for n in workers}
    scale = {n: [] for n in workers}
    explore(today, 20, 1)
    for _ in range(rounds):
        one = None
        for n in workers:
            wall, _, _ = explore(today, runs * n, n)
            rate[n].append(runs * n / wall)
            if n == 1:
                one = rate[1][-1]
            scale[n].append(rate[n][-1] / (n * one))
    for n in workers:
        s = sorted(scale[n])
        print("  --jobs %d: runs per wall second min %.0f median %.0f best %.0f; / (%d x one worker's): min %.2f median %.2f best %.2f" % (
            n, min(rate[n]), statistics.median(rate[n]), max(rate[n]), n, s[0], statistics.median(s), s[-1]))
    print("  load average after: %s" % load())

shutil.rmtree(scratch, ignore_errors=True)
PYTHON
