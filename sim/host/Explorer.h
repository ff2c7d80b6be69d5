#pragma once

// The seeded explorer: random scenarios over the whole command and stimulus
// vocabulary, each run on the virtual clock under the seeded scheduler with
// the module's promises checked after every step (Invariants.h). A run that
// breaks one is shrunk, by dropping lines and shortening waits while the
// violation stays, to a scenario that `epc-host run --seed N FILE` replays.
// Seeds run side by side in worker processes (ExploreWorkers.h) and shards'
// summaries add up (ExploreSummary.h).

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Invariants.h"
#include "Options.h"
#include "Runner.h"
#include "Scenario.h"

namespace sim::host {

class Host;

// A scenario played on the virtual clock with the invariants watched.
struct CheckedRun {
    sim::scenario::Outcome outcome;
    std::optional<Violation> violation;
    std::set<std::string> states;
    Reach reach;  // the reference model's rows
    std::size_t steps = 0;
    std::string timeline;
};

// Plays the scenario on a host of its own (options.clock must be virtual);
// the timeline goes to out when given, else it is kept in the result. A host
// failure (HostError) passes through.
CheckedRun runChecked(const Options& options, const std::string& exeDir,
                      const sim::scenario::Scenario& scenario, std::ostream* out);

// Plays the scenario's commands on the started host one by one, with the
// monitor's checks after each; ends at the first failed expectation or the
// first broken promise.
sim::scenario::Outcome playWatched(Host& host, InvariantMonitor& monitor,
                                   const sim::scenario::Scenario& scenario);

// The scenario's stimuli that hold from the module's start (service faults):
// the host applies them before the first phase, wherever they stand.
std::vector<sim::scenario::engine::Action> startupStimuli(const sim::scenario::Scenario& scenario);

// The explorer's shrinking: drops lines and shortens waits while the same
// invariant still breaks under the options (a seed or a schedule).
std::vector<std::string> shrinkScenario(const Options& options, const std::string& exeDir,
                                        std::vector<std::string> lines, int invariant);

// "invariant 3 broken after FILE:5: ..." for a summary line.
std::string violationText(const Violation& violation, const std::string& file);

// The text of a random scenario of that many steps, of the seed's own swarm
// (its subset of the vocabulary and its weights); the same seed gives the
// same text.
std::string randomScenario(std::uint64_t seed, int steps);
// A scenario drawn by mutating one of the corpus (lines inserted, dropped,
// spliced with another's, arguments and waits drawn anew); the same corpus
// and seed give the same text. The corpus is not empty.
std::string mutateScenario(const std::vector<std::string>& corpus, std::uint64_t seed, int steps);

// epc-host explore: the seeds of the range (or of its --shard) in --jobs
// worker processes (one: in this process), the findings taken in seed order
// so that any number of workers gives what one gives; the summary printed,
// and written as JSON with --summary. Gives the exit status (0 no violation,
// 1 one or more or a worker that failed, 2 the summary not written, 3 seeds
// the budget left).
int explore(const Options& options, const std::string& exeDir, std::ostream& out);

}  // namespace sim::host
