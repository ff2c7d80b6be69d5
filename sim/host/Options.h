#pragma once

// The controller host's command line:
//   epc-host [OPTIONS] run [SCENARIO...] | shell | explore | merge SUMMARY... | list [DIR] | --version |
//   --help
// Options may stand before or after the command; "--" ends them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn::iface::ao::testing {
class IScheduleChooser;
}

namespace sim::host {

// Real: the platform's threads and time service on the wall clock, with the
// time scale. Virtual: the deterministic platform; time passes only where the
// scenario waits, at once.
enum class ClockKind { Real, Virtual };
enum class Command { Run, Shell, Explore, Merge, Help, Version, List };

enum class ReportKind { Junit, Json };

struct ReportRequest {
    ReportKind kind = ReportKind::Junit;
    std::string path;
};

struct Options {
    Command command = Command::Help;
    // The command whose help was asked for ("run --help", "help run"); empty
    // for the general one. "help OPERATION" names an operation or event.
    std::string helpFor;
    // run: the files, each its own load-to-unload run; none: the built-in default.
    std::vector<std::string> scenarios;
    std::optional<std::string> listDir;   // list: the folder, else the shipped scenarios
    std::optional<std::string> module;    // default: beside the host
    std::optional<std::string> settings;  // default: beside the host
    int traceLevel = 1;
    bool traceLevelGiven = false;  // --trace-level was given
    // Where the diagnostic records go: a file, or "-" for standard error.
    // Default: a private file that is kept only when the run fails.
    std::optional<std::string> log;
    // The records folder of a run is kept even when the run passes.
    bool keepRecords = false;
    double timeScale = 1.0;
    // Default: virtual for run, real for the shell (a person watches).
    std::optional<ClockKind> clock;
    // The seeded scheduler's seed (virtual clock only); none keeps the
    // posting order.
    std::optional<std::uint64_t> seed;
    // run --schedules all|pct:D: every schedule of the scenario within
    // --bound departures from the posting order, or PCT of depth D over
    // --runs runs.
    std::optional<std::string> schedules;
    int bound = 2;
    // A schedule to replay on the virtual clock ("12:1 40:2": at choice point
    // 12 the second option, at 40 the third; the posting order elsewhere), as
    // a file's "# schedule:" line gives it.
    std::optional<std::string> schedule;
    // Set by the schedule explorer, never from the command line: makes each
    // run's chooser.
    std::function<std::shared_ptr<zarn::iface::ao::testing::IScheduleChooser>()> chooser;
    // explore --clock real --chaos: seeded short delays on the real threads
    // and the real time service.
    bool chaos = false;
    // The world the run is set in (World.h), drawn from this number; none
    // keeps the settings file's.
    std::optional<std::uint64_t> world;
    // explore: how many runs (seeds seed .. seed+runs-1), steps per run, a
    // wall-clock budget ("60s") and where shrunk scenarios go.
    std::uint64_t runs = 100;
    int steps = 100;
    std::optional<std::string> budget;
    std::optional<std::string> outDir;
    // explore --regressions: the scenarios of scenarios/regressions are
    // replayed too, after those of the out folder and before new seeds.
    bool regressions = false;
    // explore --guided: draw runs by mutating the scenarios that reached
    // something new, kept in the corpus folder (--corpus DIR).
    bool guided = false;
    std::optional<std::string> corpus;
    // explore --jobs N: worker processes side by side (default: the
    // processors); --shard I/N: every N-th seed of the range from its I-th
    // (I from 0); --summary FILE: the result as JSON. merge: the summaries
    // to add up (summaries), the sum to --summary.
    std::optional<std::uint64_t> jobs;
    std::uint64_t shardIndex = 0;
    std::uint64_t shardCount = 1;
    std::optional<std::string> summary;
    std::vector<std::string> summaries;
    std::vector<ReportRequest> reports;  // --report junit|json FILE
    std::optional<std::string> svg;      // --svg FILE
    // Only the summary: no timeline (run), no progress (explore).
    bool quiet = false;
    // The shell keeps its history across sessions in a file of the user's.
    bool history = true;
    // Unloading the module at the end; a leak check wants it kept, so that
    // the module's frames still have names.
    bool unload = true;
};

class OptionsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The options the command takes, in the table's order ("--module", ...);
// --help and --version, which every command takes, are not among them.
std::vector<std::string> optionsOf(Command command);

// The clock a run uses: the one asked for, else the command's default.
ClockKind clockOf(const Options& options);

// The arguments after the program name.
Options parseOptions(const std::vector<std::string>& args);

// The help text of a command ("run", "shell", "list") or the general one ("").
std::string helpText(const std::string& command);

// "epc-host 0.3.0 (v0.3.0-4-gabc1234)": the project's version and, where the
// build had one, the git description.
std::string versionText();

}  // namespace sim::host
