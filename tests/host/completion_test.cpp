// The shell's Tab completion, from the vocabulary's table.

#include <gtest/gtest.h>

#include "Completion.h"

namespace sim::host {
namespace {

using Words = std::vector<std::string>;

// Each row compares the whole list, order included, so adding or reordering a word in the table
// can break rows that only share a prefix with it.
TEST(Completion, CompletesCommandsAndTheirArgumentWordsFromTheTable) {
    struct Case {
        const char* typed;
        Words expected;
    };
    // A trailing blank ends a word: "engine fail ad" completes to "admin", while "engine fail
    // admin " offers what may follow it. "wait " and the unknown "fly " both expect an empty list.
    const Case cases[] = {
        {"", {"controller", "printer", "engine", "config", "wait", "expect", "help", "quit"}},
        {"con", {"controller", "config"}},
        {"controller requestPi", {"requestPing"}},
        {"printer sendToSt", {"sendToStandby"}},
        {"engine drop", {"drop-tuif"}},
        {"engine power s", {"sleep", "standby"}},
        {"engine fail ad", {"admin"}},
        {"engine fail admin ", {"result=", "error"}},
        {"expect ", {"no", "controller", "printer", "connector"}},
        {"expect no pr", {"printer"}},
        {"expect printer onPowerSt", {"onPowerStateChanged"}},
        {"expect connector re", {"report", "requestReboot"}},
        {"help wa", {"wait"}},
        {"help onTuifConn", {"onTuifConnecting", "onTuifConnected"}},
        {"wait ", {}},
        {"fly ", {}},
    };
    // The typed text is quoted in the message so that a trailing blank shows.
    for (const auto& c : cases) EXPECT_EQ(completions(c.typed), c.expected) << "'" << c.typed << "'";
}

}  // namespace
}  // namespace sim::host
