// The rows runs reach: numbers of one process-wide table of texts, given
// back as sorted texts, added up across runs and copied as values.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Reach.h"

namespace {

using sim::host::Reach;
using sim::host::RowNames;

TEST(Reach, HitsDeclaresAndMergesAsSetsOfTexts) {
    Reach run;
    run.declare("accessor: Idle --connectDevice--> Connecting");
    run.declare("stimulus: engine fail admin");
    run.declare("stimulus: engine fail admin");
    EXPECT_TRUE(run.hit(std::string("stimulus: engine fail admin")));
    EXPECT_FALSE(run.hit("stimulus: engine fail admin"));
    EXPECT_TRUE(run.hit("links: accessor up, tuif down, power 3"));
    EXPECT_EQ(run.declared(), (std::set<std::string>{"accessor: Idle --connectDevice--> Connecting",
                                                     "stimulus: engine fail admin"}));
    EXPECT_EQ(run.reached(), (std::set<std::string>{"links: accessor up, tuif down, power 3",
                                                    "stimulus: engine fail admin"}));
    EXPECT_EQ(run.reachedDeclared(), 1u);
    EXPECT_EQ(run.reachedUndeclared(), 1u);

    // A copy goes its own way; the texts read before a hit are read anew after it.
    Reach all = run;
    EXPECT_TRUE(all.hit("accessor: Idle --connectDevice--> Connecting"));
    EXPECT_EQ(all.reached().size(), 3u);
    EXPECT_EQ(run.reached().size(), 2u);
    EXPECT_EQ(all.reachedDeclared(), 2u);

    Reach other;
    other.declare("console: no message");
    other.hit("console: no message");
    other.hit("stimulus: engine fail admin");
    EXPECT_EQ(all.merge(other), 1u) << "only the console row is new";
    EXPECT_EQ(all.merge(other), 0u);
    EXPECT_EQ(all.declared().size(), 3u);
    EXPECT_TRUE(all.reached().count("console: no message"));
}

TEST(Reach, RowNumbersAreTheSameOnEveryThread) {
    std::vector<std::uint32_t> ids(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        threads.emplace_back([&ids, i] {
            for (int k = 0; k < 200; ++k) RowNames::id("seen: row " + std::to_string(k * 8 + int(i)));
            ids[i] = RowNames::id("seen: a row named on every thread");
        });
    }
    for (auto& thread : threads) thread.join();
    for (auto id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(RowNames::text(ids[0]), "seen: a row named on every thread");
}

}  // namespace
