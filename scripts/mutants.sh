#!/usr/bin/env bash
# Puts the single faults of mutants/catalogue.txt into the module one at a time
# and tells which of them CI's checks find: for each fault it builds the asan
# preset in a scratch clone of the tree, runs CI's exploration (the seeds 1 to
# 1000, 100 steps, a budget of 60 s, in the ASan build with the environment of
# scripts/run-tests.sh) and the test suite (every label), and prints one table.
#
#   scripts/mutants.sh                    every fault, two lanes
#   scripts/mutants.sh --jobs 3           three lanes in parallel
#   scripts/mutants.sh --only NAME[,NAME] some faults (repeatable)
#   scripts/mutants.sh --list             the faults, one a line
#   scripts/mutants.sh --check            only that every fault applies to the tree
#   scripts/mutants.sh --diff             every fault as a diff
#   scripts/mutants.sh --table            the table from the latest stored result of each fault
#
# The scratch clones live in $TMPDIR/epc-mutants/lane-K (git clone --shared of
# this tree's HEAD, so the repository itself is left untouched) and keep their
# build folders across faults and runs, so that a fault costs an incremental
# build. Each lane first builds and checks the tree without a fault: a test that
# fails there does not count as killing anything. Logs of every fault are kept
# beside the clones in results/NAME/; the table also goes to results/table.md.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v python3 >/dev/null || { echo "mutants.sh needs python3" >&2; exit 2; }
exec python3 - "$PWD" "$@" <<'PYTHON'
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

signal.signal(signal.SIGPIPE, signal.SIG_DFL)
repo = sys.argv[1]
parser = argparse.ArgumentParser(prog="scripts/mutants.sh", description="Measures the checks on injected faults.")
parser.add_argument("--list", action="store_true", help="list the faults and exit")
parser.add_argument("--check", action="store_true", help="only check that every fault applies to the tree")
parser.add_argument("--diff", action="store_true", help="print each fault as a diff of the tree and exit")
parser.add_argument("--table", action="store_true",
                    help="print the table of the latest stored result of every fault and exit")
parser.add_argument("--only", action="append", default=[], help="fault names, comma-separated (repeatable)")
parser.add_argument("--jobs", type=int, default=2, help="lanes run in parallel (default 2)")
parser.add_argument("--build-jobs", type=int, default=0, help="compile jobs per lane (default 6 / lanes)")
parser.add_argument("--catalogue", default="mutants/catalogue.txt")
parser.add_argument("--runs", type=int, default=int(os.environ.get("EPC_EXPLORE_RUNS", "1000")))
parser.add_argument("--budget", default="60s")
parser.add_argument("--no-explore", action="store_true")
parser.add_argument("--no-tests", action="store_true")
parser.add_argument("--full-explore", action="store_true",
                    help="let the exploration run on after its first violation (default: stop there)")
parser.add_argument("--scratch", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "epc-mutants"))
args = parser.parse_args(sys.argv[2:])


# --- The catalogue ---

class Fault:
    def __init__(self, name):
        self.name = name
        self.area = ""
        self.file = ""
        self.about = ""
        self.note = ""
        self.original = None
        self.replacement = None


def trimmed(lines):
    while lines and lines[-1].strip() == "":
        lines.pop()
    return "".join(lines).rstrip("\n")


def read_catalogue(path):
    faults, fault, block, lines = [], None, None, []

    def close_block():
        if fault is None or block is None:
            return
        setattr(fault, block, trimmed(lines))

    with open(path) as catalogue:
        for number, line in enumerate(catalogue, 1):
            if line.startswith("=== "):
                close_block()
                fault, block, lines = Fault(line[4:].strip()), None, []
                faults.append(fault)
            elif fault is not None and line.rstrip("\n") in ("--- original", "+++ replacement"):
                close_block()
                block, lines = ("original" if line.startswith("---") else "replacement"), []
            elif block is not None and not line.startswith("# "):
                lines.append(line)
            elif block is not None:
                close_block()
                block, lines = None, []
            elif fault is not None and re.match(r"^(area|file|about|note): ", line):
                key, value = line.split(": ", 1)
                setattr(fault, key, value.strip())
            elif line.startswith("#") or line.strip() == "":
                continue
            else:
                sys.exit(f"{path}:{number}: unexpected line: {line.rstrip()}")
    close_block()
    names = set()
    for f in faults:
        if f.name in names:
            sys.exit(f"{path}: fault {f.name} is listed twice")
        names.add(f.name)
        if not f.file or not f.original or f.replacement is None:
            sys.exit(f"{path}: fault {f.name} lacks its file, original or replacement")
    return faults


def apply(fault, root):
    """Puts the fault into the tree at root; fails loudly where its original is not found once."""
    path = os.path.join(root, fault.file)
    if not os.path.exists(path):
        raise RuntimeError(f"{fault.name}: {fault.file} does not exist")
    with open(path) as source:
        text = source.read()
    count = text.count(fault.original)
    if count != 1:
        what = "not found" if count == 0 else f"found {count} times"
        raise RuntimeError(f"{fault.name}: the original snippet is {what} in {fault.file}")
    with open(path, "w") as source:
        source.write(text.replace(fault.original, fault.replacement))


faults = read_catalogue(os.path.join(repo, args.catalogue))
if args.only:
    wanted = [n for group in args.only for n in group.split(",") if n]
    unknown = [n for n in wanted if n not in {f.name for f in faults}]
    if unknown:
        sys.exit("unknown faults: " + ", ".join(unknown))
    faults = [f for f in faults if f.name in wanted]

if args.list:
    for f in faults:
        print(f"{f.name:42} {f.area:18} {f.about}")
    sys.exit(0)

failed = []
for f in faults:
    try:
        with open(os.path.join(repo, f.file)) as source:
            count = source.read().count(f.original)
        if count != 1:
            failed.append(f"{f.name}: the original snippet is {'not found' if count == 0 else f'found {count} times'} in {f.file}")
    except OSError as error:
        failed.append(f"{f.name}: {error}")
if failed:
    print("\n".join(failed), file=sys.stderr)
    sys.exit("the catalogue does not apply to this tree: fix the faults above")
if args.check:
    print(f"{len(faults)} faults apply to the tree")
    sys.exit(0)
if args.diff:
    import difflib
    for f in faults:
        with open(os.path.join(repo, f.file)) as source:
            before = source.read()
        after = before.replace(f.original, f.replacement)
        print(f"# {f.name}: {f.about}")
        sys.stdout.writelines(difflib.unified_diff(before.splitlines(True), after.splitlines(True),
                                                   "a/" + f.file, "b/" + f.file, n=1))
    sys.exit(0)


# --- Lanes ---

lanes = max(1, args.jobs)
build_jobs = args.build_jobs or max(1, 6 // lanes)
results_dir = os.path.join(args.scratch, "results")
os.makedirs(results_dir, exist_ok=True)
if args.table:
    stored = {}
    for f in faults:
        path = os.path.join(results_dir, f.name, "row.json")
        if os.path.exists(path):
            with open(path) as row:
                stored[f.name] = json.load(row)
    print_table_later = stored
else:
    print_table_later = None
sanitizer_env = dict(os.environ,
                     ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
                     UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
print_lock = threading.Lock()


def say(text):
    with print_lock:
        print(text, flush=True)


def run(command, cwd, log, env=None, timeout=None):
    with open(log, "w") as out:
        try:
            return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, env=env,
                                  timeout=timeout).returncode
        except subprocess.TimeoutExpired:
            out.write(f"\n[mutants.sh] timed out after {timeout} s\n")
            return 124


def prepare(lane):
    """A scratch clone at this tree's HEAD with its asan build, reused from an earlier run."""
    head = subprocess.check_output(["git", "rev-parse", "HEAD"], cwd=repo, text=True).strip()
    root = os.path.join(args.scratch, f"lane-{lane}")
    if not os.path.isdir(os.path.join(root, ".git")):
        shutil.rmtree(root, ignore_errors=True)
        subprocess.run(["git", "clone", "--quiet", "--shared", "--no-checkout", repo, root], check=True)
    subprocess.run(["git", "fetch", "--quiet", repo, head], cwd=root, check=True)
    subprocess.run(["git", "checkout", "--quiet", "--force", "--detach", head], cwd=root, check=True)
    subprocess.run(["git", "clean", "-fdxq", "-e", "build/"], cwd=root, check=True)
    log = os.path.join(results_dir, f"lane-{lane}-configure.log")
    if run(["cmake", "--preset", "asan"], root, log) != 0:
        raise RuntimeError(f"lane {lane}: configure failed, see {log}")
    return root


def restore(root, fault):
    subprocess.run(["git", "checkout", "--quiet", "--", fault.file], cwd=root, check=True)


def first_error(log):
    with open(log, errors="replace") as text:
        for line in text:
            if "error:" in line:
                return line.strip()[:160]
    return "see " + log


def explore(root, log):
    """CI's exploration; the first violation ends it unless --full-explore. Gives the verdict's text."""
    command = [os.path.join(root, "build/asan/bin/epc-host"), "explore", "--seed", "1", "--runs", str(args.runs),
               "--steps", "100", "--budget", args.budget, "--out", os.path.join(root, "build/asan/explore")]
    # Each fault is explored from an empty folder: the explorer replays the
    # files it finds there first, and those of an earlier fault of the lane
    # would kill this one by a finding that is not its own.
    shutil.rmtree(os.path.join(root, "build/asan/explore"), ignore_errors=True)
    first, summary, crash = None, None, None
    start = time.monotonic()
    with open(log, "w") as out:
        process = subprocess.Popen(command, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   env=sanitizer_env, text=True, errors="replace", start_new_session=True)
        # A watchdog: the budget stops the exploration itself between seeds; a
        # run that hangs is stopped here.
        timer = threading.Timer(600, lambda: os.killpg(process.pid, signal.SIGKILL))
        timer.start()
        try:
            for line in process.stdout:
                out.write(line)
                if first is None:
                    match = re.match(r"^seed (\d+): (.*)", line)
                    if match:
                        first = (int(match.group(1)), match.group(2).strip())
                        if not args.full_explore:
                            os.killpg(process.pid, signal.SIGKILL)
                            break
                if re.match(r"^explored seeds ", line):
                    summary = line.strip()
                if crash is None:
                    found = re.search(r"ERROR: (AddressSanitizer|LeakSanitizer): ([\w-]+)|runtime error: (.*)", line)
                    if found:
                        crash = found.group(0)[:120]
        finally:
            process.stdout.close()
            rc = process.wait()
            timer.cancel()
    elapsed = time.monotonic() - start
    if first is not None:
        seed, text = first
        check = re.match(r"(invariant \d+|[\w ]{1,40}?)( broken)?:", text)
        name = check.group(1) if check else text[:40]
        return True, f"{name} after {seed - 1 + 1} seeds: {text[:100]}", elapsed
    if crash is not None:
        return True, f"crash: {crash}", elapsed
    if summary is None:
        return rc != 0, f"exit {rc} without a summary", elapsed
    done = re.search(r": (\d+) runs", summary)
    runs_done = int(done.group(1)) if done else 0
    # Exit 3 is the budget running out with nothing found: not a kill.
    if rc not in (0, 3):
        return True, f"exit {rc}: {summary}", elapsed
    if runs_done < args.runs:
        return False, f"the budget stopped it after {runs_done} of {args.runs} seeds", elapsed
    return False, "", elapsed


def failed_tests(log):
    names = []
    with open(log, errors="replace") as text:
        in_list = False
        for line in text:
            if line.startswith("The following tests FAILED"):
                in_list = True
                continue
            if in_list:
                match = re.match(r"^\s*\d+ - (\S+).*\(([^()]*)\)\s*$", line)
                if match:
                    names.append(f"{match.group(1)} ({match.group(2)})")
                elif line.strip() and not line.startswith("\t"):
                    break
    return names


def unit_tests(root, log):
    # A test that fails once and passes on its second run is taken for the
    # machine's load, not for the fault.
    rc = run(["ctest", "--test-dir", "build/asan", "-j", str(build_jobs), "--timeout", "180", "--output-on-failure",
              "--repeat", "until-pass:2", "-E", "^install_and_consume$"], root, log, env=sanitizer_env, timeout=3600)
    names = failed_tests(log)
    return rc, names


baseline_failures = set()
baseline_lock = threading.Lock()
rows = {}
queue = list(faults)
queue_lock = threading.Lock()


def lane_worker(lane):
    root = prepare(lane)
    log = os.path.join(results_dir, f"lane-{lane}-baseline-build.log")
    say(f"lane {lane}: building the tree without a fault in {root}")
    if run(["cmake", "--build", "build/asan", "-j", str(build_jobs)], root, log) != 0:
        raise RuntimeError(f"lane {lane}: the tree without a fault does not build, see {log}")
    if lane == 0 and not args.no_tests:
        log = os.path.join(results_dir, "baseline-tests.log")
        rc, names = unit_tests(root, log)
        with baseline_lock:
            baseline_failures.update(n.split(" (")[0] for n in names)
        say(f"baseline: the test suite {'passes' if rc == 0 else 'fails: ' + ', '.join(names)}")
    if lane == 0 and not args.no_explore:
        killed, text, _ = explore(root, os.path.join(results_dir, "baseline-explore.log"))
        say(f"baseline: explore {'finds ' + text if killed else 'finds nothing'}")
        if killed:
            say("baseline: the tree without a fault already breaks the exploration; its kills are not to be trusted")
    while True:
        with queue_lock:
            if not queue:
                return
            fault = queue.pop(0)
        out = os.path.join(results_dir, fault.name)
        os.makedirs(out, exist_ok=True)
        row = {"fault": fault.name, "area": fault.area, "explore": "", "tests": "", "time": 0.0}
        start = time.monotonic()
        try:
            apply(fault, root)
            if run(["cmake", "--build", "build/asan", "-j", str(build_jobs)], root, os.path.join(out, "build.log")) != 0:
                row["explore"] = row["tests"] = "DOES NOT COMPILE: " + first_error(os.path.join(out, "build.log"))
            else:
                if not args.no_explore:
                    killed, text, _ = explore(root, os.path.join(out, "explore.log"))
                    row["explore"] = ("**killed**: " + text) if killed else ("no" + ("; " + text if text else ""))
                if not args.no_tests:
                    rc, names = unit_tests(root, os.path.join(out, "tests.log"))
                    with baseline_lock:
                        new = [n for n in names if n.split(" (")[0] not in baseline_failures]
                    if new:
                        more = f" and {len(new) - 3} more" if len(new) > 3 else ""
                        row["tests"] = f"**killed** ({len(new)}): " + ", ".join(new[:3]) + more
                    elif rc != 0 and not names:
                        row["tests"] = f"**killed**: ctest exit {rc}, see {out}/tests.log"
                    else:
                        row["tests"] = "no"
        except Exception as error:  # a fault that does not apply ends nothing else
            row["explore"] = row["tests"] = f"ERROR: {error}"
        finally:
            restore(root, fault)
        row["time"] = time.monotonic() - start
        stored_path = os.path.join(out, "row.json")
        if os.path.exists(stored_path):
            # A part left out this time keeps its latest stored result.
            with open(stored_path) as stored:
                previous = json.load(stored)
            for part, skipped in (("explore", args.no_explore), ("tests", args.no_tests)):
                if skipped and not row[part]:
                    row[part] = previous.get(part, "")
        rows[fault.name] = row
        with open(stored_path, "w") as stored:
            json.dump(row, stored)
        say(f"[lane {lane}] {fault.name}: explore {row['explore'] or '-'} | tests {row['tests'] or '-'} ({row['time']:.0f} s)")


def print_table(rows, footer):
    table = ["| Fault | Area | Killed by explore (check, after how many seeds) | Killed by the test suite (tests) |",
             "|---|---|---|---|"]
    cell = lambda text: text.replace("|", "\\|")
    for f in faults:
        row = rows.get(f.name)
        if row is None:
            table.append(f"| {f.name} | {f.area} | not run | not run |")
            continue
        note = f" ({f.note})" if f.note and not row["explore"].startswith("**killed**") else ""
        table.append(f"| {f.name} | {f.area} | {cell(row['explore'])}{cell(note)} | {cell(row['tests'])} |")
    done = [r for r in rows.values() if not r["explore"].startswith(("DOES NOT", "ERROR"))]
    by_explore = sum(1 for r in done if r["explore"].startswith("**killed**"))
    by_tests = sum(1 for r in done if r["tests"].startswith("**killed**"))
    by_either = sum(1 for r in done if r["explore"].startswith("**killed**") or r["tests"].startswith("**killed**"))
    table.append("")
    table.append(f"{len(done)} faults run: explore kills {by_explore}, the test suite {by_tests}, either {by_either}; "
                 f"{len(faults) - len(done)} not run or not compiled. {footer}")
    text = "\n".join(table)
    print()
    print(text)
    with open(os.path.join(results_dir, "table.md"), "w") as out:
        out.write(text + "\n")
    return done


if print_table_later is not None:
    print_table(print_table_later, "From the stored results of the latest runs.")
    sys.exit(0)

started = time.monotonic()
errors = []


def guarded(lane):
    try:
        lane_worker(lane)
    except Exception as error:
        errors.append(f"lane {lane}: {error}")
        say(f"lane {lane} stopped: {error}")


threads = [threading.Thread(target=guarded, args=(k,)) for k in range(lanes)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
elapsed = time.monotonic() - started

done = print_table(rows, f"{elapsed / 60:.1f} min with {lanes} lanes of {build_jobs} compile jobs, "
                         f"explore --runs {args.runs} --budget {args.budget}.")
if errors:
    print("\n".join(errors), file=sys.stderr)
    sys.exit(2)
sys.exit(0 if len(done) == len(faults) else 1)
PYTHON
