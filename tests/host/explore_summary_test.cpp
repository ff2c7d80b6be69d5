// The exploration's summary adds up: shards' seeds in their canonical form,
// merges that equal one exploration of the whole, and the JSON read back as
// written.

#include <gtest/gtest.h>

#include "ExploreSummary.h"

namespace {

using sim::host::ExploreSummary;
using sim::host::FoundViolation;
using sim::host::SeedRun;
using sim::host::SummaryError;

// Checks how runs of seeds are normalised, how shard summaries are merged and how a summary
// survives its JSON form. Tabled seed runs go through seedRuns and then seedsText, while the merge
// and JSON tests build whole summaries with shard and hand them to mergeSummaries, or to
// summaryJson and back through parseSummary. A seed run is written as first seed, step and count,
// so {3, 4, 3} stands for 3, 7 and 11. The tests share no state and can run in any order.
struct SeedCase {
    const char* name;
    std::vector<SeedRun> given;
    std::vector<SeedRun> canonical;
    const char* text;
};

class SeedRuns : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SeedRuns, HaveOneCanonicalForm) {
    const auto& c = GetParam();
    const auto runs = sim::host::seedRuns(c.given);
    EXPECT_EQ(runs, c.canonical);
    EXPECT_EQ(sim::host::seedsText(runs), c.text);
    // The canonical form is its own.
    EXPECT_EQ(sim::host::seedRuns(runs), runs);
}

// The case names become part of the test names, where GoogleTest takes only letters, digits and
// underscores, and each must be unique. In the four-shard case the runs hold 3, 7, 11; 1, 5, 9; 2,
// 6, 10; and 4, 8, which together are 1 to 11 with no gap, although the last shard is one seed
// shorter.
INSTANTIATE_TEST_SUITE_P(
    Table, SeedRuns,
    ::testing::Values(
        SeedCase{"none", {}, {}, "none"}, SeedCase{"one_seed_any_step", {{7, 4, 1}}, {{7, 1, 1}}, "7..7"},
        SeedCase{"four_shards_make_the_range",
                 {{3, 4, 3}, {1, 4, 3}, {2, 4, 3}, {4, 4, 2}},
                 {{1, 1, 11}},
                 "1..11"},
        SeedCase{"adjacent_ranges_join", {{10, 1, 5}, {1, 1, 9}}, {{1, 1, 14}}, "1..14"},
        SeedCase{
            "two_shards_of_four_are_a_shard_of_two", {{1, 4, 5}, {3, 4, 5}}, {{1, 2, 10}}, "1..19 step 2"},
        SeedCase{"neighbouring_shards_are_pairs",
                 {{1, 4, 3}, {2, 4, 3}},
                 {{1, 1, 2}, {5, 1, 2}, {9, 1, 2}},
                 "1..2, 5..6, 9..10"},
        SeedCase{"a_gap_stays", {{1, 1, 3}, {10, 1, 2}}, {{1, 1, 3}, {10, 1, 2}}, "1..3, 10..11"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SeedRuns, ASeedTwiceIsAnError) {
    // The second run holds 5 and 8, both already within 1 to 10, so an overlap is refused even
    // when the steps differ.
    EXPECT_THROW(sim::host::seedRuns({{1, 1, 10}, {5, 3, 2}}), SummaryError);
    // Here only the last seed of 2, 4, 6 is shared.
    EXPECT_THROW(sim::host::seedRuns({{2, 2, 3}, {6, 1, 1}}), SummaryError);
}

ExploreSummary shard(std::vector<SeedRun> seeds, std::vector<SeedRun> unexplored, std::uint64_t steps,
                     std::set<std::string> reached, std::set<std::string> never,
                     std::vector<FoundViolation> violations = {}) {
    ExploreSummary s;
    s.seeds = std::move(seeds);
    s.unexplored = std::move(unexplored);
    s.steps = steps;
    s.reached = std::move(reached);
    s.never = std::move(never);
    // The one state is named after the step count, so shards given different steps have different
    // states and a merge has to keep both.
    s.states = {"state " + std::to_string(steps)};
    s.violations = std::move(violations);
    s.seconds = 1.5;
    return s;
}

TEST(MergeSummaries, AddsShardsUpToTheWhole) {
    const FoundViolation late{9, 1, "late work", 3, "out/seed-9.scn", false, 0};
    const FoundViolation early{2, 1, "late work", 0, "out/seed-2.scn", true, 2};
    auto first = shard({{1, 2, 5}}, {}, 100, {"a", "b"}, {"c", "d"}, {late});
    auto second = shard({{2, 2, 5}}, {}, 50, {"c"}, {"a", "b", "d"}, {early});
    first.besides = {"links: up"};
    second.besides = {"links: up", "links: down"};
    // The shard with the odd seeds comes first and holds the violation of seed 9, so the order
    // expected below can't come from the order of the arguments.
    const auto sum = sim::host::mergeSummaries({first, second});
    EXPECT_EQ(sum.seeds, (std::vector<SeedRun>{{1, 1, 10}}));
    EXPECT_TRUE(sum.unexplored.empty());
    EXPECT_EQ(sum.runs(), 10u);
    EXPECT_EQ(sum.steps, 150u);
    EXPECT_EQ(sum.reached, (std::set<std::string>{"a", "b", "c"}));
    // Each shard lists as never reached what the other one reached; only "d" was reached by
    // neither.
    EXPECT_EQ(sum.never, (std::set<std::string>{"d"}));
    EXPECT_EQ(sum.besides, (std::set<std::string>{"links: down", "links: up"}));
    EXPECT_EQ(sum.states.size(), 2u);
    ASSERT_EQ(sum.violations.size(), 2u);
    EXPECT_EQ(sum.violations[0], early);  // in seed order
    EXPECT_EQ(sum.violations[1], late);
    EXPECT_DOUBLE_EQ(sum.seconds, 3.0);
    // Violations give status 1.
    EXPECT_EQ(sum.status(), 1);
}

// A shard that its budget stopped leaves seeds; the same shard run again on
// them explores them.
TEST(MergeSummaries, SeedsLeftByOneShardAndExploredByAnotherAreExplored) {
    auto stopped = shard({{1, 1, 4}}, {{5, 1, 6}}, 4, {}, {});
    stopped.budget = "1s";
    const auto rest = shard({{5, 1, 3}}, {}, 3, {}, {});
    const auto partly = sim::host::mergeSummaries({stopped, rest});
    // Seeds 1 to 4 and 5 to 7 join into 1 to 7. Of the six seeds left over, 5 to 10, that takes
    // three away, so 8 to 10 remain.
    EXPECT_EQ(partly.seeds, (std::vector<SeedRun>{{1, 1, 7}}));
    EXPECT_EQ(partly.unexplored, (std::vector<SeedRun>{{8, 1, 3}}));
    EXPECT_EQ(partly.budget, "1s");
    // With seeds still unexplored and no violation, the status is 3.
    EXPECT_EQ(partly.status(), 3);
    EXPECT_TRUE(sim::host::mergeSummaries({stopped, shard({{5, 1, 6}}, {}, 6, {}, {})}).unexplored.empty());
}

TEST(SummaryJson, ReadsBackAsWritten) {
    // The explored seeds run from 3 to 99 in steps of 4, and the unexplored ones go on from 103.
    // The quotes in the violation's text make the writer escape them and the reader undo it.
    auto written = shard({{3, 4, 25}}, {{103, 4, 5}}, 900, {"a"}, {"b"},
                         {{7, 10, "blocked in real time \"x\"", 0, "o/seed-7.scn", true, 3}});
    written.budget = "60s";
    written.besides = {"links: up"};
    written.guided = true;
    written.corpusFolders = {"o/corpus"};
    written.kept = 4;
    const auto read = sim::host::parseSummary(sim::host::summaryJson(written));
    EXPECT_EQ(read.seeds, written.seeds);
    EXPECT_EQ(read.unexplored, written.unexplored);
    EXPECT_EQ(read.budget, written.budget);
    EXPECT_EQ(read.steps, written.steps);
    EXPECT_EQ(read.states, written.states);
    EXPECT_EQ(read.reached, written.reached);
    EXPECT_EQ(read.never, written.never);
    EXPECT_EQ(read.besides, written.besides);
    EXPECT_EQ(read.violations, written.violations);
    EXPECT_TRUE(read.guided);
    EXPECT_EQ(read.corpusFolders, written.corpusFolders);
    EXPECT_EQ(read.kept, 4u);
    EXPECT_DOUBLE_EQ(read.seconds, written.seconds);
}

TEST(SummaryJson, RefusesWhatIsNoSummary) {
    const std::string good = sim::host::summaryJson(shard({{1, 1, 2}}, {}, 2, {}, {}));
    // Returns a copy of the good summary with the first match replaced, so that each text below is
    // wrong in one place only. The check on the match names the text looked for if the writer's
    // format changes; replace would then throw out_of_range.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Some edits are well-formed JSON that contradicts itself: 3 runs where the seeds count 2, a
    // step of 0 that would repeat a seed, or a first seed at the 64-bit maximum, which leaves no
    // room for the second.
    for (const std::string& text : {
             std::string("not json"),
             std::string("[]"),
             edited("\"epc-host explore summary\"", "\"epc-host report\""),
             edited("\"formatVersion\": 1", "\"formatVersion\": 2"),
             edited("\"runs\": 2", "\"runs\": 3"),
             edited("\"step\": 1", "\"step\": 0"),
             edited("\"steps\": 2", "\"steps\": -2"),
             edited("\"first\": 1", "\"first\": 18446744073709551615"),
         }) {
        EXPECT_THROW(sim::host::parseSummary(text), SummaryError) << text;
    }
}

}  // namespace
