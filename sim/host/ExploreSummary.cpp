/*
 * Turns the result of an exploration into JSON and back, adds several results up to one, and
 * prints the closing lines. summaryJson writes the keys that parseSummary reads, so both have to
 * change together. Seeds travel as runs of first, step and count; seedRuns brings them to one
 * sorted form, which parseSummary and mergeSummaries both apply and which the seed lookup of a
 * merge relies on. The helpers that read JSON throw SummaryError with the place and the key, so a
 * caller gets a whole summary or none. No state is kept between calls.
 */
#include "ExploreSummary.h"

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

namespace sim::host {

namespace {

using Json = nlohmann::json;

// A merge expands its shards' seeds to ranges; this bounds what a summary
// that claims absurd counts can make it hold.
constexpr std::size_t kMaxRanges = 20'000'000;

// parseSummary accepts this text and this version alone, so changing either makes files written
// before unreadable.
const char* const kFormat = "epc-host explore summary";
constexpr int kFormatVersion = 1;

Json seedsJson(const std::vector<SeedRun>& runs) {
    Json list = Json::array();
    for (const auto& run : runs)
        list.push_back({{"first", run.first}, {"step", run.step}, {"count", run.count}});
    return list;
}

// Reads one required member and checks its JSON type before converting it. T picks the check at
// compile time; the last branch takes the unsigned integers and int, so an int read here is never
// negative. `where` only names the place in the error.
template <typename T>
T field(const Json& object, const char* name, const std::string& where) {
    if (!object.is_object() || !object.contains(name))
        throw SummaryError(where + ": \"" + name + "\" is missing");
    const Json& value = object.at(name);
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) throw SummaryError(where + ": \"" + name + "\" is not a text");
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) throw SummaryError(where + ": \"" + name + "\" is not true or false");
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number() || value.get<double>() < 0)
            throw SummaryError(where + ": \"" + name + "\" is not a number from 0");
    } else {
        // The parser stores a whole number without a sign as unsigned, so -1 and 3.0 both fail
        // here.
        if (!value.is_number_unsigned())
            throw SummaryError(where + ": \"" + name + "\" is not a whole number from 0");
        // Matters for int: 3000000000 is a valid unsigned number in the file, but get<int> would
        // narrow it without a word. For a 64-bit T the test cannot be true.
        if (value.get<std::uint64_t>() > std::numeric_limits<T>::max())
            throw SummaryError(where + ": \"" + name + "\" is too large");
    }
    return value.get<T>();
}

const Json& array(const Json& object, const char* name, const std::string& where) {
    if (!object.is_object() || !object.contains(name) || !object.at(name).is_array())
        throw SummaryError(where + ": \"" + name + "\" is not a list");
    return object.at(name);
}

// Runs come back as listed, those of count 0 included; sorting and the search for shared seeds are
// left to seedRuns.
std::vector<SeedRun> parseSeeds(const Json& object, const char* name) {
    std::vector<SeedRun> runs;
    for (const auto& item : array(object, name, "the summary")) {
        const std::string where = std::string("\"") + name + "\"";
        SeedRun run{field<std::uint64_t>(item, "first", where), field<std::uint64_t>(item, "step", where),
                    field<std::uint64_t>(item, "count", where)};
        // Has to come before the range check below, which divides by the step.
        if (run.step == 0) throw SummaryError(where + ": a step of 0");
        // Asks whether first + (count - 1) * step still fits in 64 bits, by division, as the
        // product itself could wrap. With first 10, step 4 and count 3 it compares 2 with (max -
        // 10) / 4. lastOf can then compute without a check of its own.
        if (run.count > 0 &&
            (run.count - 1) > (std::numeric_limits<std::uint64_t>::max() - run.first) / run.step) {
            throw SummaryError(where + ": seeds past 18446744073709551615");
        }
        runs.push_back(run);
    }
    return runs;
}

// A text listed twice is kept once and is no error, unlike a seed listed twice.
std::set<std::string> parseTexts(const Json& object, const char* name) {
    std::set<std::string> texts;
    for (const auto& item : array(object, name, "the summary")) {
        if (!item.is_string()) throw SummaryError(std::string("\"") + name + "\": an entry that is no text");
        texts.insert(item.get<std::string>());
    }
    return texts;
}

// The run must hold at least one seed: with count 0, count - 1 wraps around. First 3, step 4 and
// count 50 give 3 + 49 * 4 = 199.
std::uint64_t lastOf(const SeedRun& run) {
    return run.first + (run.count - 1) * run.step;
}

}  // namespace

std::uint64_t ExploreSummary::runs() const {
    std::uint64_t total = 0;
    for (const auto& run : seeds) total += run.count;
    return total;
}

// A violation outweighs seeds left over: a summary with both gives 1, not 3.
int ExploreSummary::status() const {
    if (!violations.empty()) return 1;
    return unexplored.empty() ? 0 : 3;
}

// Works in three passes: spread the runs out to closed ranges, sort and join neighbours, then fold
// single seeds at equal distances back into stepped runs. So 1, 3, 5 from one shard and 2, 4, 6
// from another become the one run 1..6.
std::vector<SeedRun> seedRuns(const std::vector<SeedRun>& runs) {
    // As closed ranges: a run of step 1 is one, a run of another step one per
    // seed.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const auto& run : runs) {
        if (run.count == 0) continue;
        // A run of one seed is a range whatever its step says, so it need not be spread out.
        if (run.step == 1 || run.count == 1) {
            ranges.emplace_back(run.first, lastOf(run));
            continue;
        }
        // Checked before the loop below, so that a huge count is refused before memory is taken
        // for it.
        if (ranges.size() + run.count > kMaxRanges)
            throw SummaryError("more than " + std::to_string(kMaxRanges) + " seeds apart to add up");
        for (std::uint64_t i = 0; i < run.count; ++i)
            ranges.emplace_back(run.first + i * run.step, run.first + i * run.step);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> joined;
    for (const auto& range : ranges) {
        // After the sort a shared seed shows as a start at or before the end of the range joined
        // last: 1..10 and 10..20 stop at seed 10.
        if (!joined.empty() && range.first <= joined.back().second)
            throw SummaryError("seed " + std::to_string(range.first) + " was explored twice");
        if (!joined.empty() && range.first == joined.back().second + 1) {
            joined.back().second = range.second;
        } else {
            joined.push_back(range);
        }
    }
    std::vector<SeedRun> result;
    // The body moves i on, by one for a plain range or past all the seeds of a stepped run.
    for (std::size_t i = 0; i < joined.size();) {
        const auto [from, to] = joined[i];
        // A stepped run needs two single seeds in a row; a real range, the last entry or a single
        // seed before a range goes out with step 1.
        if (to > from || i + 1 == joined.size() || joined[i + 1].second > joined[i + 1].first) {
            result.push_back({from, 1, to - from + 1});
            ++i;
            continue;
        }
        // Single seeds at equal distances.
        const std::uint64_t step = joined[i + 1].first - from;
        // The first two seeds fix the step, and j goes on while the distance holds. From 3, 7, 11,
        // 20 the step is 4 and j stops at 11, giving first 3, step 4, count 3; 20 is then a run of
        // its own.
        std::size_t j = i + 1;
        while (j + 1 < joined.size() && joined[j + 1].first == joined[j + 1].second &&
               joined[j + 1].first - joined[j].first == step) {
            ++j;
        }
        result.push_back({from, step, j - i + 1});
        i = j + 1;
    }
    return result;
}

// Expects runs without a count of 0, as seedRuns returns them, because lastOf needs a seed.
std::string seedsText(const std::vector<SeedRun>& runs) {
    if (runs.empty()) return "none";
    std::string text;
    for (const auto& run : runs) {
        if (!text.empty()) text += ", ";
        text += std::to_string(run.first) + ".." + std::to_string(lastOf(run));
        if (run.step != 1) text += " step " + std::to_string(run.step);
    }
    return text;
}

std::string summaryJson(const ExploreSummary& summary) {
    Json violations = Json::array();
    for (const auto& v : summary.violations) {
        violations.push_back({{"seed", v.seed},
                              {"invariant", v.invariant},
                              {"text", v.text},
                              {"line", v.line},
                              {"file", v.file},
                              {"shrunk", v.shrunk},
                              {"lines", v.lines}});
    }
    // "status" and "runs" are derived for whoever reads the file. parseSummary compares "runs"
    // with the seeds and does not read "status", which is worked out anew from the violations and
    // the unexplored seeds.
    Json json = {
        {"format", kFormat},
        {"formatVersion", kFormatVersion},
        {"status", summary.status()},
        {"runs", summary.runs()},
        {"seeds", seedsJson(summary.seeds)},
        {"unexplored", seedsJson(summary.unexplored)},
        {"steps", summary.steps},
        {"states", summary.states},
        {"rows", {{"reached", summary.reached}, {"never", summary.never}, {"besides", summary.besides}}},
        {"violations", violations},
        {"seconds", summary.seconds},
    };
    // Both keys are left out when they do not apply, and parseSummary takes the presence of
    // "guided" as the flag itself.
    if (summary.budget) json["budget"] = *summary.budget;
    if (summary.guided) json["guided"] = {{"corpus", summary.corpusFolders}, {"kept", summary.kept}};
    return json.dump(2) + "\n";
}

ExploreSummary parseSummary(const std::string& text) {
    // With exceptions turned off, a text that does not parse comes back as a discarded value,
    // which the next line turns into a SummaryError.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) throw SummaryError("not JSON");
    if (!json.is_object() || json.value("format", std::string()) != kFormat)
        throw SummaryError("not a summary of epc-host explore (\"format\": \"" + std::string(kFormat) +
                           "\")");
    if (field<int>(json, "formatVersion", "the summary") != kFormatVersion)
        throw SummaryError("format version " + json["formatVersion"].dump() + ", not " +
                           std::to_string(kFormatVersion));
    ExploreSummary summary;
    summary.seeds = parseSeeds(json, "seeds");
    summary.unexplored = parseSeeds(json, "unexplored");
    summary.steps = field<std::uint64_t>(json, "steps", "the summary");
    summary.states = parseTexts(json, "states");
    if (!json.contains("rows")) throw SummaryError("the summary: \"rows\" is missing");
    summary.reached = parseTexts(json["rows"], "reached");
    summary.never = parseTexts(json["rows"], "never");
    summary.besides = parseTexts(json["rows"], "besides");
    for (const auto& item : array(json, "violations", "the summary")) {
        FoundViolation v;
        v.seed = field<std::uint64_t>(item, "seed", "a violation");
        v.invariant = field<int>(item, "invariant", "a violation");
        v.text = field<std::string>(item, "text", "a violation");
        v.line = field<int>(item, "line", "a violation");
        v.file = field<std::string>(item, "file", "a violation");
        v.shrunk = field<bool>(item, "shrunk", "a violation");
        v.lines = field<std::size_t>(item, "lines", "a violation");
        summary.violations.push_back(std::move(v));
    }
    summary.seconds = field<double>(json, "seconds", "the summary");
    if (json.contains("budget")) summary.budget = field<std::string>(json, "budget", "the summary");
    if (json.contains("guided")) {
        summary.guided = true;
        summary.corpusFolders = parseTexts(json["guided"], "corpus");
        summary.kept = field<std::uint64_t>(json["guided"], "kept", "\"guided\"");
    }
    // The summary's own figures agree with themselves.
    if (field<std::uint64_t>(json, "runs", "the summary") != summary.runs())
        throw SummaryError("\"runs\" is not the number of the seeds explored");
    // Done last, as a file may list its seeds in another form; this also refuses a file that lists
    // a seed twice.
    summary.seeds = seedRuns(summary.seeds);
    summary.unexplored = seedRuns(summary.unexplored);
    return summary;
}

ExploreSummary mergeSummaries(const std::vector<ExploreSummary>& shards) {
    ExploreSummary sum;
    std::vector<SeedRun> seeds, unexplored;
    std::set<std::string> declared, reached;
    std::set<std::optional<std::string>> budgets;
    for (const auto& shard : shards) {
        seeds.insert(seeds.end(), shard.seeds.begin(), shard.seeds.end());
        unexplored.insert(unexplored.end(), shard.unexplored.begin(), shard.unexplored.end());
        // Only a shard that left seeds has a say in the budget; one that finished may have had
        // another.
        if (!shard.unexplored.empty()) budgets.insert(shard.budget);
        sum.steps += shard.steps;
        sum.states.insert(shard.states.begin(), shard.states.end());
        reached.insert(shard.reached.begin(), shard.reached.end());
        // What a shard saw besides its declared rows counts as reached too, since another shard
        // may have declared it. The split is made again below.
        reached.insert(shard.besides.begin(), shard.besides.end());
        declared.insert(shard.reached.begin(), shard.reached.end());
        declared.insert(shard.never.begin(), shard.never.end());
        sum.guided = sum.guided || shard.guided;
        sum.corpusFolders.insert(shard.corpusFolders.begin(), shard.corpusFolders.end());
        sum.kept += shard.kept;
        sum.violations.insert(sum.violations.end(), shard.violations.begin(), shard.violations.end());
        // Times are added, so shards run side by side give their total running time, not the time
        // that passed.
        sum.seconds += shard.seconds;
    }
    // Must be set before the lookups below, which search sum.seeds. Shards that explored the same
    // seed end the merge here.
    sum.seeds = seedRuns(seeds);
    // A seed that one shard left and another explored (a shard run again
    // after its budget stopped it) is explored; one that two shards left is
    // left once. The canonical runs' spans are sorted and apart.
    auto isExplored = [&](std::uint64_t seed) {
        // Finds the first run that starts after the seed; the one before it is the only run that
        // can hold the seed. In 1..9 step 4, seed 5 is held, as 5 - 1 divides by 4, and seed 6 is
        // not.
        auto it = std::upper_bound(sum.seeds.begin(), sum.seeds.end(), seed,
                                   [](std::uint64_t s, const SeedRun& run) { return s < run.first; });
        if (it == sum.seeds.begin()) return false;
        --it;
        return seed <= lastOf(*it) && (seed - it->first) % it->step == 0;
    };
    // Compares spans only, so it may say yes with no seed in common: 1..9 step 4 and 2..10 step 4
    // overlap but share none. A yes therefore leads to a check seed by seed.
    auto touchesExplored = [&](const SeedRun& run) {
        return std::any_of(sum.seeds.begin(), sum.seeds.end(), [&](const SeedRun& done) {
            return done.first <= lastOf(run) && run.first <= lastOf(done);
        });
    };
    std::set<std::uint64_t> left;
    std::vector<SeedRun> singles;
    for (const auto& run : unexplored) {
        if (run.count == 0) continue;
        if (!touchesExplored(run)) {
            singles.push_back(run);
            continue;
        }
        if (run.count > kMaxRanges || left.size() + run.count > kMaxRanges)
            throw SummaryError("more than " + std::to_string(kMaxRanges) + " unexplored seeds to add up");
        for (std::uint64_t i = 0; i < run.count; ++i) {
            const std::uint64_t seed = run.first + i * run.step;
            if (!isExplored(seed)) left.insert(seed);
        }
    }
    for (auto seed : left) singles.push_back({seed, 1, 1});
    sum.unexplored = seedRuns(singles);
    // A row one shard declared is one that can be reached, whichever shard
    // reached it.
    for (const auto& row : reached) (declared.count(row) ? sum.reached : sum.besides).insert(row);
    for (const auto& row : declared) {
        if (!reached.count(row)) sum.never.insert(row);
    }
    // Stable, so violations of the same seed keep the order in which they were added.
    std::stable_sort(sum.violations.begin(), sum.violations.end(),
                     [](const FoundViolation& a, const FoundViolation& b) { return a.seed < b.seed; });
    // With differing budgets none is named. The one entry can also be an absent budget, which
    // leaves the sum without one.
    if (budgets.size() == 1) sum.budget = *budgets.begin();
    return sum;
}

void printSummary(std::ostream& out, const ExploreSummary& summary) {
    const std::uint64_t runs = summary.runs();
    out << "explored seeds " << seedsText(summary.seeds) << ": " << runs << " runs, " << summary.steps
        << " steps, " << summary.states.size() << " states reached, " << summary.violations.size()
        << " violations, " << static_cast<long long>(summary.seconds * 1000) << " ms\n";
    // What the runs reached (the reference model's rows, the stimuli, the
    // link states), and what none did.
    out << "reached " << summary.reached.size() << " of " << summary.reached.size() + summary.never.size()
        << " rows";
    // The count of kept scenarios covers all the folders listed after it.
    if (summary.guided) {
        out << ", " << summary.kept << " scenarios kept in ";
        bool first = true;
        for (const auto& folder : summary.corpusFolders) {
            out << (first ? "" : ", ") << folder;
            first = false;
        }
    }
    out << "\n";
    out << "seen besides: " << summary.besides.size() << " link states and kinds of timeline lines\n";
    if (!summary.never.empty()) {
        out << "never reached:";
        for (const auto& row : summary.never) out << "\n  " << row;
        out << "\n";
    }
    if (!summary.unexplored.empty()) {
        // The planned total is rebuilt from both parts: 120 runs done and 80 left read as "after
        // 120 of 200 runs".
        std::uint64_t left = 0;
        for (const auto& run : summary.unexplored) left += run.count;
        // Seeds left unexplored are no pass: the caller asked for them all.
        out << "the budget" << (summary.budget ? " of " + *summary.budget : std::string())
            << " ran out after " << runs << " of " << runs + left << " runs: seeds "
            << seedsText(summary.unexplored) << " were not explored\n";
    }
}

}  // namespace sim::host
