// The vocabulary table: it holds every operation of the module's two state
// interfaces and calls exactly that one; every entry's random draw is a line
// the parser reads back as that entry, the same for the same seed.

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "IControllerStateProtocols.h"
#include "IPrinterStateProtocols.h"
#include "Parser.h"
#include "Vocabulary.h"

namespace sim::scenario {
namespace {

using zarn::dvcprx::epc_tavik::IControllerState;
using zarn::dvcprx::epc_tavik::IControllerStateProtocols;
using zarn::dvcprx::epc_tavik::IPrinterState;
using zarn::dvcprx::epc_tavik::IPrinterStateProtocols;

// Every operation of both interfaces, each recording its name and arguments.
// Adding an operation to an interface leaves this class abstract until it is
// listed here, and listing it registers its name for the check that the
// table reaches it.
class Recorder : public IControllerStateProtocols, public IPrinterStateProtocols {
  public:
    // Holds one entry per call in the order made: the operation's name, then each argument after a
    // space, as in "requestPing 500". The tests compare the whole vector, so a second or a missing
    // call shows as well as a wrong one.
    std::vector<std::string> calls;

    // The map is a function-local static so that it exists when the first registerName call needs
    // it, which happens while static members are being initialized, before any test runs. It is
    // returned by reference because the registrations insert into it.
    static std::map<std::string, std::set<std::string>>& known() {
        static std::map<std::string, std::set<std::string>> names;
        return names;
    }
    // Returns a value only so that a static constant can be initialized with it; the insertion is
    // what counts. The interface string becomes a key of known() and must match what toString
    // gives for the group, "controller" or "printer".
    static bool registerName(const char* interface, const char* name) {
        return known()[interface].insert(name).second;
    }

// Each use defines the override and a static constant whose initializer registers the name. PARAMS
// keeps its own parentheses, and ARGS is a string expression appended to the name, so it must
// start with a space unless it is empty. With timeoutMs 500, requestPing records "requestPing 500"
// and registers under "controller".
#define EPC_RECORDED(INTERFACE, NAME, PARAMS, ARGS)   \
    void NAME PARAMS override {                       \
        calls.push_back(std::string(#NAME) + (ARGS)); \
    }                                                 \
    static inline const bool k_##INTERFACE##_##NAME = registerName(#INTERFACE, #NAME);

    // IControllerStateProtocols
    void setClient(std::shared_ptr<IControllerState>) override {
        // Written out by hand and so not registered in known(): the table does not carry setClient
        // out, and the comparison of reached and known names would fail if it were listed. It
        // still records, so an unwanted call would be seen.
        calls.push_back("setClient");
    }
    EPC_RECORDED(controller, requestPing, (uint32_t timeoutMs), " " + std::to_string(timeoutMs))
    EPC_RECORDED(controller, connectTuifDevice, (), "")
    EPC_RECORDED(controller, disconnectTuifDevice, (), "")
    EPC_RECORDED(controller, gotoNormalMode, (), "")
    EPC_RECORDED(controller, getVersions, (), "")
    EPC_RECORDED(controller, enableWatchdog, (), "")
    EPC_RECORDED(controller, disableWatchdog, (), "")
    EPC_RECORDED(controller, connectAccessorDevice, (), "")
    EPC_RECORDED(controller, disconnectAccessorDevice, (), "")
    EPC_RECORDED(controller, triggerPlugAndPlayCommit, (), "")
    EPC_RECORDED(controller, requestPrinterReady, (), "")
    EPC_RECORDED(controller, fmvlRequest1, (), "")
    EPC_RECORDED(controller, fmvlRequest2, (), "")

    // IPrinterStateProtocols
    void setClient(std::shared_ptr<IPrinterState>) override {
        calls.push_back("setClient");
    }
    EPC_RECORDED(printer, sendToStandby, (), "")
    EPC_RECORDED(printer, sendToLowPower, (), "")
    EPC_RECORDED(printer, sendToSleep, (), "")
    EPC_RECORDED(printer, sendShutdown, (), "")
    EPC_RECORDED(printer, sendForcedShutdown, (), "")
    EPC_RECORDED(printer, sendReboot, (), "")
#undef EPC_RECORDED
};

// The line's call as the parser gives it.
Call parsedCall(const std::string& line) {
    // The checks here are EXPECT, not ASSERT, because a gtest ASSERT returns without a value and
    // cannot be used in a function that returns a Call. After a failure the caller gets an empty
    // Call instead.
    auto command = parseLine(line, "draw", 1);
    EXPECT_TRUE(command) << line;
    if (!command) return {};
    EXPECT_TRUE(std::holds_alternative<Call>(command->action)) << line;
    return std::holds_alternative<Call>(command->action) ? std::get<Call>(command->action) : Call{};
}

// Checks both directions: each entry, drawn, rendered, parsed and invoked, must produce exactly
// its own call, and the names reached that way must equal the names the Recorder registered. An
// operation without an entry is in known() but not in reached, so the final comparison fails.
TEST(Vocabulary, EveryOperationOfBothInterfacesIsReachedByExactlyItsEntry) {
    std::map<std::string, std::set<std::string>> reached;
    Random random(7);
    for (Group group : {Group::Controller, Group::Printer}) {
        for (const Entry* entry : entries(group)) {
            SCOPED_TRACE(entry->usage());
            // setClient hands over one of the host's own clients: the host
            // carries it out, not the table.
            if (entry->name == "setClient") continue;
            std::vector<std::string> args = entry->draw(random);
            Recorder recorder;
            Call call = parsedCall(renderLine(*entry, args));
            // The one recorder stands in for both interfaces, so a call that lands on the wrong
            // side is recorded too. It is new for each entry, which keeps earlier calls out of the
            // comparison.
            ASSERT_TRUE(invoke(call, recorder, recorder));
            std::string expected = std::string(entry->name);
            for (const auto& arg : args) expected += " " + arg;
            EXPECT_EQ(recorder.calls, std::vector<std::string>{expected});
            reached[toString(group)].insert(std::string(entry->name));
        }
    }
    auto known = Recorder::known();
    EXPECT_EQ(reached["controller"], known["controller"]);
    EXPECT_EQ(reached["printer"], known["printer"]);
}

TEST(Vocabulary, RequestPingHandsItsTimeoutOnUnchanged) {
    Recorder recorder;
    // The last value is the largest uint32_t; a conversion through a signed 32-bit type on the way
    // would change the recorded text.
    for (const char* timeout : {"0", "500", "4294967295"}) {
        recorder.calls.clear();
        ASSERT_TRUE(invoke(parsedCall(std::string("controller requestPing ") + timeout), recorder, recorder));
        EXPECT_EQ(recorder.calls, std::vector<std::string>{std::string("requestPing ") + timeout});
    }
}

TEST(Vocabulary, ACallOfNoOperationCallsNothingAndSaysSo) {
    Recorder recorder;
    const Call calls[] = {
        {Client::Controller, "sendToSleep", {}},  // a printer operation on the controller side
        {Client::Printer, "requestPing", {"5"}}, {Client::Controller, "setClient", {}},
        {Client::Connector, "report", {"1"}},    {Client::Controller, "launchRocket", {}},
    };
    for (const Call& call : calls) {
        EXPECT_FALSE(invoke(call, recorder, recorder)) << call.operation;
    }
    // A false result alone would not show that nothing was called. The recorder is shared by all
    // the calls above, so a single stray one fails here.
    EXPECT_TRUE(recorder.calls.empty());
}

// The engine action each stimulus gives, by the variant's alternative.
const std::map<std::string_view, size_t> kStimulusAction = {
    {"power", 0},
    {"status", 1},
    {"status-complete", 2},
    {"console", 3},
    {"event", 4},
    {"fail", 5},
    {"connection-error", 6},
    {"drop-tuif", 7},
    {"scanner", 8},
    {"reachable", 9},
    {"login-code", 10},
    {"clock-skew", 11},
    {"startup-event", 12},
    {"tuif-connecting", 13},
    {"tuif-disconnected", 14},
    {"service-fault", 15},
    {"no-port", 16},
    {"no-message", 17},
    {"late-success", 18},
    {"duplicate-reply", 19},
    {"notification", 20},
    {"icmp-fail", 21},
    {"echo", 22},
    {"unknown-event", 23},
    {"transfer-disconnected", 24},
    {"cancel-reports", 25},
    {"confirmation", 26},
    {"hold-reply", 27},
};

TEST(Vocabulary, EveryDrawParsesBackAsACommandOfItsEntry) {
    // Equal sizes together with the at() lookup below keep the map complete: a new stimulus
    // changes the count, and a name not listed makes at() throw.
    EXPECT_EQ(entries(Group::Engine).size(), kStimulusAction.size());
    for (uint64_t seed = 0; seed < 300; ++seed) {
        // One generator runs through the whole table, so what an entry draws depends on the
        // entries before it. To reproduce a failure, replay the seed from the first entry.
        Random random(seed);
        for (const Entry& entry : vocabulary()) {
            std::vector<std::string> args = entry.draw(random);
            std::string line = renderLine(entry, args);
            SCOPED_TRACE("seed " + std::to_string(seed) + ": " + line);
            std::optional<Command> command;
            try {
                command = parseLine(line, "draw", 1);
            } catch (const ScenarioError& error) {
                FAIL() << error.what();
            }
            ASSERT_TRUE(command);
            switch (entry.group) {
                case Group::Controller:
                case Group::Printer: {
                    const Call& call = std::get<Call>(command->action);
                    EXPECT_EQ(call.client,
                              entry.group == Group::Controller ? Client::Controller : Client::Printer);
                    EXPECT_EQ(call.operation, entry.name);
                    EXPECT_EQ(call.args, args);
                    break;
                }
                case Group::Engine: {
                    const auto& action = std::get<EngineCommand>(command->action).action;
                    // The number is the position in the variant, so inserting or reordering
                    // alternatives shifts the expected values in kStimulusAction; "fail", for
                    // example, must stay sixth to keep index 5.
                    EXPECT_EQ(action.index(), kStimulusAction.at(entry.name));
                    EXPECT_EQ(command->display.rfind("engine " + std::string(entry.name), 0), 0u);
                    break;
                }
                case Group::Config:
                    EXPECT_EQ(std::to_string(std::get<ConfigPlugAndPlay>(command->action).state), args.at(0));
                    break;
            }
        }
        // Waits are not entries of the table, so they are drawn separately, and the keyword is put
        // in front here.
        std::string wait = drawWait(random);
        EXPECT_TRUE(std::holds_alternative<Wait>(parseLine("wait " + wait, "draw", 1)->action)) << wait;
    }
}

// Five rounds share one generator, so a draw that takes a varying number of values from it would
// also shift the lines that follow.
std::vector<std::string> drawnLines(uint64_t seed) {
    Random random(seed);
    std::vector<std::string> lines;
    for (int round = 0; round < 5; ++round) {
        for (const Entry& entry : vocabulary()) lines.push_back(drawLine(entry, random));
        lines.push_back(drawWait(random));
    }
    return lines;
}

TEST(Vocabulary, TheSameSeedDrawsTheSameLines) {
    for (uint64_t seed : {0u, 1u, 42u, 99999u}) EXPECT_EQ(drawnLines(seed), drawnLines(seed)) << seed;
    // Guards against draws that ignore the seed, which would pass the comparison above.
    EXPECT_NE(drawnLines(1), drawnLines(2));
}

TEST(Vocabulary, BoundedDrawsAreFixedBySeedAndStayInRange) {
    // The draws rest only on the engine's sequence, which the standard fixes:
    // these values hold on every platform and standard library.
    Random random(2024);
    std::vector<uint64_t> small;
    for (int i = 0; i < 8; ++i) small.push_back(drawBelow(random, 10));
    // The values depend on the position in the sequence: a draw added before or between these, or
    // a change in how many engine values a draw consumes, alters them and the one below.
    EXPECT_EQ(small, (std::vector<uint64_t>{4, 9, 1, 4, 2, 7, 6, 5}));
    EXPECT_EQ(drawBetween(random, -3, 3), 0);

    // Degenerate bounds: a bound of 0 gives 0, and a range of one value gives that value.
    EXPECT_EQ(drawBelow(random, 0), 0u);
    EXPECT_EQ(drawBelow(random, 1), 0u);
    EXPECT_EQ(drawBetween(random, 5, 5), 5);
    std::set<int64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        int64_t v = drawBetween(random, -3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
        seen.insert(v);
    }
    // From -3 to 3 there are 3 - (-3) + 1 = 7 values, so both ends must have come up.
    EXPECT_EQ(seen.size(), 7u);
    // This range has 2^64 values, one more than uint64_t can count, so a width computed as high -
    // low + 1 wraps to 0.
    int64_t extreme = drawBetween(random, INT64_MIN, INT64_MAX);  // the whole range does not overflow
    (void)extreme;
}

// The draws reach the cases the explorer hunts with.
TEST(Vocabulary, DrawsCoverTheInterestingArguments) {
    // The seeds are fixed, so the set is the same on each run; a change to the draws can still
    // lose a rare line, which the lists below would show.
    std::set<std::string> lines;
    for (uint64_t seed = 0; seed < 400; ++seed) {
        Random random(seed);
        for (const Entry& entry : vocabulary()) lines.insert(drawLine(entry, random));
    }
    const char* const kExpected[] = {
        "controller requestPing 0",
        "controller requestPing 1",
        "controller requestPing 100",
        "controller requestPing 1500",
        "controller requestPing 5000",
        "engine power 5",
        "engine power 65535",
        "engine power energysaver",
        "engine clock-skew -3",
        "engine clock-skew 3",
        "engine login-code settings",
        "engine login-code 000000",
        "engine reachable no",
        "engine scanner no",
        "engine console DLM,+++ REBOOT +++",
        "engine console ECODE,E123,45",
        "engine console EXT,DEEPSLEEP OUT",
        "engine console DLM,[engine.fw /Upload] NG!",
        "engine event 0x1234",
        "engine startup-event 7",
        "config plug-and-play 0",
        "config plug-and-play 2",
    };
    for (const char* line : kExpected) EXPECT_TRUE(lines.count(line)) << line;

    // Faults on the first attempt, on the last restart and on all of them.
    std::set<std::string> failWords;
    for (const auto& line : lines) {
        if (line.rfind("engine fail ", 0) != 0) continue;
        std::istringstream in(line);
        std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
        // For "engine fail admin result=0 times=1" this keeps "result=0" and "times=1". A line of
        // four words has no times= part and is noted as "(once)".
        failWords.insert(words.begin() + 3, words.end());  // after "engine fail STEP"
        if (words.size() == 4) failWords.insert("(once)");
    }
    for (const char* word : {"result=0", "result=2", "error", "(once)", "times=1", "times=12", "times=13"}) {
        EXPECT_TRUE(failWords.count(word)) << word;
    }

    // Raw events: unknown SUIDs, and YS_POWER payloads short and oversized.
    bool unknownSuid = false, shortPower = false, longPower = false;
    for (const auto& line : lines) {
        if (line.rfind("engine event 0xFFFFFFFF", 0) == 0) unknownSuid = true;
        if (line.rfind("engine event 0x0241 ", 0) == 0) {
            // The prefix is 20 characters long and the rest counts two characters to a byte: 6
            // characters make 3 bytes, which is short, and 18 make 9, which is oversized.
            size_t bytes = (line.size() - 20) / 2;
            shortPower = shortPower || bytes < 4;
            longPower = longPower || bytes > 8;
        }
    }
    EXPECT_TRUE(unknownSuid);
    EXPECT_TRUE(shortPower);
    EXPECT_TRUE(longPower);
}

TEST(Vocabulary, HelpListsEveryEntryAndOneByName) {
    std::string all = helpText();
    for (const Entry& entry : vocabulary())
        EXPECT_NE(all.find(entry.usage()), std::string::npos) << entry.name;

    EXPECT_EQ(findEntry(Group::Engine, "fail")->usage(),
              "engine fail admin|print|trans|scan|events result=N|error [times=N]");
    auto ping = helpText("requestPing");
    ASSERT_TRUE(ping);
    // Help for one name starts with the usage line, followed by text indented by two spaces; an
    // unknown name gives an empty result.
    EXPECT_EQ(ping->rfind("controller requestPing TIMEOUT_MS\n  ", 0), 0u);
    EXPECT_FALSE(helpText("launchRocket"));
}

}  // namespace
}  // namespace sim::scenario
