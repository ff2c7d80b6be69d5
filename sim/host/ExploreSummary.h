#pragma once

// What an exploration found, as one value that adds up: the seeds it ran and
// those its budget left, the steps, the link states and rows reached, and the
// violations with the files written for them. `explore --summary FILE` writes
// it as JSON (docs/explore-summary.schema.json); `epc-host merge` reads shards'
// summaries and adds them up to the summary of one exploration of all their
// seeds.

#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::host {

// Seeds first, first+step, ... : count of them.
struct SeedRun {
    std::uint64_t first = 0;
    std::uint64_t step = 1;
    std::uint64_t count = 0;
    bool operator==(const SeedRun&) const = default;
};

struct FoundViolation {
    std::uint64_t seed = 0;
    int invariant = 0;
    std::string text;
    int line = 0;           // the scenario line after which it broke; 0 the start or the stop
    std::string file;       // the scenario written for it; empty when it could not be written
    bool shrunk = false;    // else kept as found, like one shrunk before
    std::size_t lines = 0;  // the commands of the written scenario, when shrunk
    bool operator==(const FoundViolation&) const = default;
};

struct ExploreSummary {
    std::vector<SeedRun> seeds;       // explored, in the canonical form of seedRuns
    std::vector<SeedRun> unexplored;  // planned, but left when the budget ran out
    std::optional<std::string> budget;
    std::uint64_t steps = 0;
    std::set<std::string> states;
    std::set<std::string> reached;  // of the rows that can be reached
    std::set<std::string> never;    // the others of them
    // Reached besides: the link states and the kinds of timeline lines.
    std::set<std::string> besides;
    // Guided: the corpus folders and the scenarios kept in them.
    bool guided = false;
    std::set<std::string> corpusFolders;
    std::uint64_t kept = 0;
    std::vector<FoundViolation> violations;  // in seed order
    double seconds = 0;

    std::uint64_t runs() const;
    // 0 no violation, 1 one or more, 3 seeds left unexplored.
    int status() const;
};

class SummaryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The canonical form of a set of seeds: sorted, ranges of consecutive seeds
// as step 1, single seeds at equal distances as one run of that step. Seeds
// that two runs share are an error (SummaryError naming one).
std::vector<SeedRun> seedRuns(const std::vector<SeedRun>& runs);

// "1..200", "3..199 step 4", "1..100, 201..300"; "none" for no seed.
std::string seedsText(const std::vector<SeedRun>& runs);

std::string summaryJson(const ExploreSummary& summary);
// A summary from its JSON; what is not one (a field missing or of the wrong
// kind) is a SummaryError.
ExploreSummary parseSummary(const std::string& json);

// The sum of shards: their seeds (which must not overlap), steps, violations
// and times add up; their states and rows are united. A seed one shard left
// unexplored and another explored counts as explored.
ExploreSummary mergeSummaries(const std::vector<ExploreSummary>& shards);

// The closing lines of an exploration: "explored seeds ...", the rows reached
// and never reached, a budget stop.
void printSummary(std::ostream& out, const ExploreSummary& summary);

}  // namespace sim::host
