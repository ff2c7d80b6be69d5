// The explorer's progress on the wall clock the test moves: on a terminal a
// bar redrawn in place at most ten times a second, elsewhere a line every ten
// seconds, with the rate and the time left. A terminal that TERM calls dumb
// gets the plain lines: it shows escape sequences as they are.

#include <gtest/gtest.h>

#include <sstream>

#include "Progress.h"

namespace sim::host {
namespace {

using namespace std::chrono_literals;

struct ProgressFixture : ::testing::Test {
    Progress make(bool terminal, std::uint64_t planned, std::optional<Progress::Clock::duration> budget = {},
                  const char* term = "xterm-256color") {
        return Progress(
            out, terminal, planned, budget, [this] { return now; }, term);
    }
    std::ostringstream out;
    Progress::Clock::time_point now{};
};

TEST_F(ProgressFixture, TerminalRedrawsOneLineAtMostTenTimesASecond) {
    Progress progress = make(true, 100);
    now += 1s;
    progress.update(10, 0, 4);
    EXPECT_EQ(out.str(),
              "\r\x1b[K[##------------------]  10/100 runs  10.0 runs/s  0 violations  4 states  9s left");
    out.str("");
    now += 99ms;
    progress.update(11, 0, 4);
    EXPECT_EQ(out.str(), "");
    now += 1ms;
    progress.update(12, 1, 5);
    EXPECT_NE(out.str().find("12/100 runs  10.9 runs/s  1 violation  5 states"), std::string::npos)
        << out.str();
    out.str("");
    progress.finish(12, 1, 5);
    EXPECT_EQ(out.str().back(), '\n');
}

TEST_F(ProgressFixture, ElsewhereALineEveryTenSecondsAndTheBudgetBoundsTheTimeLeft) {
    Progress progress = make(false, 1000, 60s);
    now += 9999ms;
    progress.update(5, 0, 3);
    EXPECT_EQ(out.str(), "");
    now += 1ms;
    progress.update(6, 0, 3);
    // 994 runs at 0.6 runs/s would take 27 minutes; the budget leaves 50 s.
    EXPECT_EQ(out.str(), "explore: 6/1000 runs  0.6 runs/s  0 violations  3 states  50s left\n");
    out.str("");
    now += 5s;
    progress.update(9, 0, 3);
    EXPECT_EQ(out.str(), "");
    progress.finish(9, 0, 3);
    EXPECT_EQ(out.str(), "");
}

TEST_F(ProgressFixture, OnlyATerminalThatIsNotDumbGetsEscapeSequences) {
    struct Case {
        bool terminal;
        const char* term;
        bool inPlace;
    };
    const Case cases[] = {
        {true, "xterm-256color", true}, {true, nullptr, true},   {true, "", true},
        {true, "dumb", false},          {false, "xterm", false}, {false, "dumb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal ? "terminal" : "not a terminal") +
                     ", TERM=" + (c.term ? c.term : "(unset)"));
        out.str("");
        now = {};
        Progress progress = make(c.terminal, 100, {}, c.term);
        now += 10s;
        progress.update(10, 0, 4);
        progress.clear();
        progress.finish(10, 0, 4);
        const std::string text = out.str();
        if (c.inPlace) {
            EXPECT_EQ(text.rfind("\r\x1b[K[##------------------]  10/100 runs", 0), 0u) << text;
        } else {
            EXPECT_EQ(text, "explore: 10/100 runs  1.0 runs/s  0 violations  4 states  1m30s left\n");
            EXPECT_EQ(text.find_first_of("\r\x1b"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace sim::host
