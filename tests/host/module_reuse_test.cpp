// Explorations keep the plug-in loaded from one run to the next when a run
// leaves nothing behind: the runs then find exactly what runs with a load of
// their own find, and every few runs still unload it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "Explorer.h"
#include "Host.h"
#include "Options.h"
#include "Parser.h"
#include "dml/dus_testing.h"

namespace {

// What a run found, in one text: the violation, the link states, the rows
// reached, the steps, and the timeline without the host's own lines about
// loading, which say whether the plug-in was loaded for the run.
std::string findings(const sim::host::CheckedRun& run) {
    std::ostringstream out;
    if (run.violation) {
        out << "violation " << run.violation->invariant << " line " << run.violation->line << " at "
            << run.violation->at.count() << ": " << run.violation->text << "\n";
    }
    for (const auto& state : run.states) out << "state " << state << "\n";
    for (const auto& row : run.reach.reached()) out << "reached " << row << "\n";
    out << "steps " << run.steps << "\n";
    std::istringstream timeline(run.timeline);
    for (std::string line; std::getline(timeline, line);) {
        const bool loading =
            line.find("  host  ") != std::string::npos &&
            (line.find("load ") != std::string::npos || line.find("still loaded") != std::string::npos ||
             line.find("stays loaded") != std::string::npos || line.ends_with("unload"));
        if (!loading) out << line << "\n";
    }
    return out.str();
}

struct Series {
    std::vector<std::string> findings;
    int reused = 0;        // runs that found the plug-in loaded
    int longestReuse = 0;  // the most runs in a row that found it loaded
};

Series explore(unsigned unloadEvery, std::uint64_t seeds, int steps) {
    sim::host::Host::setKeepLoaded(unloadEvery);
    sim::host::Options options;
    options.command = sim::host::Command::Explore;
    options.module = EPC_PLUGIN_PATH;
    options.settings = EPC_SETTINGS_PATH;
    Series series;
    int inARow = 0;
    for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
        options.seed = seed;
        auto scenario = sim::scenario::parseScenario(sim::host::randomScenario(seed, steps), "reuse.scn");
        auto run = sim::host::runChecked(options, EPC_HOST_DIR, scenario, nullptr);
        series.findings.push_back(findings(run));
        if (run.timeline.find("still loaded from the run before") != std::string::npos) {
            ++series.reused;
            series.longestReuse = std::max(series.longestReuse, ++inARow);
        } else {
            inARow = 0;
        }
    }
    sim::host::Host::unloadKept();
    return series;
}

class ModuleReuseTest : public ::testing::Test {
  protected:
    ModuleReuseTest() : mUnloadEvery(sim::host::Host::keepLoaded()) {
        dml::testing::control::outputToNothing();
    }
    ~ModuleReuseTest() override { sim::host::Host::setKeepLoaded(mUnloadEvery); }

  private:
    unsigned mUnloadEvery;
};

TEST_F(ModuleReuseTest, RunsOnOneLoadFindWhatRunsWithTheirOwnLoadFind) {
    constexpr std::uint64_t kSeeds = 20;
    const Series own = explore(0, kSeeds, 60);
    const Series kept = explore(8, kSeeds, 60);
    ASSERT_EQ(own.findings.size(), kept.findings.size());
    for (std::size_t i = 0; i < own.findings.size(); ++i) {
        EXPECT_EQ(kept.findings[i], own.findings[i]) << "seed " << i + 1;
    }
    EXPECT_EQ(own.reused, 0);
    EXPECT_EQ(own.longestReuse, 0);
    // Runs that leave something behind unload it; the others keep it, but
    // never for more than seven runs in a row.
    EXPECT_GE(kept.reused, 5);
    EXPECT_LE(kept.longestReuse, 7);
}

// Each run sets the time zone of its world; one that keeps the plug-in for
// the next keeps that zone too, and the process's own comes back once no
// plug-in is kept, with every run on its own load at once.
TEST_F(ModuleReuseTest, TheProcessTimeZoneComesBackOnceNoPlugInIsKept) {
    setenv("TZ", "XYZ3", 1);
    tzset();
    auto zone = [] {
        const char* now = std::getenv("TZ");
        return std::string(now ? now : "(none)");
    };
    sim::host::Options options;
    options.command = sim::host::Command::Explore;
    options.module = EPC_PLUGIN_PATH;
    options.settings = EPC_SETTINGS_PATH;
    int kept = 0;
    sim::host::Host::setKeepLoaded(8);
    for (std::uint64_t seed = 1; seed <= 6; ++seed) {
        options.seed = seed;
        options.world = seed;
        auto scenario = sim::scenario::parseScenario(sim::host::randomScenario(seed, 20), "zone.scn");
        auto run = sim::host::runChecked(options, EPC_HOST_DIR, scenario, nullptr);
        if (run.timeline.find("stays loaded for the next run") != std::string::npos) {
            ++kept;
            EXPECT_NE(zone(), "XYZ3") << "seed " << seed;
        } else {
            EXPECT_EQ(zone(), "XYZ3") << "seed " << seed;
        }
    }
    EXPECT_GE(kept, 1);
    sim::host::Host::unloadKept();
    EXPECT_EQ(zone(), "XYZ3");

    sim::host::Host::setKeepLoaded(0);
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        options.seed = seed;
        options.world = seed;
        auto scenario = sim::scenario::parseScenario(sim::host::randomScenario(seed, 20), "zone.scn");
        sim::host::runChecked(options, EPC_HOST_DIR, scenario, nullptr);
        EXPECT_EQ(zone(), "XYZ3") << "seed " << seed;
    }
    unsetenv("TZ");
    tzset();
}

}  // namespace
