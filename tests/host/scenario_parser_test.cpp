// The scenario language's parser: bad lines give "FILE:LINE: message", good
// lines give the commands the host runs.

#include <gtest/gtest.h>

#include <string>

#include "Parser.h"

namespace sim::scenario {
namespace {

using namespace std::chrono_literals;

// Runs scenario text through the parser and checks the commands or the error that come out. Bad
// lines sit in a table whose rows the parameterized test hands to errorOf, which returns the
// message of the ScenarioError. Good text is parsed whole, and the tests then take each command's
// action out of its variant and compare the fields, the line number and the display text. Single
// lines, as a shell gives them, go through parseLine, where the caller supplies the file name and
// the line number.
std::string errorOf(const std::string& text) {
    try {
        parseScenario(text, "bad.scn");
    } catch (const ScenarioError& e) {
        return e.what();
    }
    return "(no error)";
}

// Both members point at string literals, which live as long as the program, so the framework can
// copy the rows without anyone owning the text. The error is the complete message, including the
// file and line in front.
struct BadLine {
    const char* text;
    const char* error;
};

// Each row runs as a test of its own, so one wrong message does not hide the results of the
// others.
class BadLines : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadLines, GiveFileLineAndWhatIsWrong) {
    // A good line in front shows that the line number counts every line.
    std::string text = "# comment\ncontroller connectAccessorDevice\n" + std::string(GetParam().text) + "\n";
    // errorOf returns a std::string, so this compares the characters and not two pointers. Two
    // lines stand before the row's text, which is why the table says 3 throughout; another line in
    // front would break every row.
    EXPECT_EQ(errorOf(text), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadLines,
    ::testing::Values(
        BadLine{"launch rocket",
                "bad.scn:3: unknown command 'launch' (expected controller, printer, engine, "
                "config, wait or expect)"},
        BadLine{
            "controller connectAccesorDevice",
            "bad.scn:3: unknown controller operation 'connectAccesorDevice' (known: setClient, requestPing, "
            "connectTuifDevice, disconnectTuifDevice, gotoNormalMode, getVersions, enableWatchdog, "
            "disableWatchdog, connectAccessorDevice, disconnectAccessorDevice, triggerPlugAndPlayCommit, "
            "requestPrinterReady, fmvlRequest1, fmvlRequest2)"},
        BadLine{"printer setClient twice",
                "bad.scn:3: setClient takes same (the client in force) or new (a new client)"},
        BadLine{"controller requestPing", "bad.scn:3: requestPing needs a decimal number from 0"},
        BadLine{"controller requestPing -5", "bad.scn:3: requestPing: '-5' is not a decimal number from 0"},
        BadLine{"controller requestPing 500 600",
                "bad.scn:3: requestPing takes 1 argument, '600' is one too many"},
        BadLine{"printer sendToSleep now", "bad.scn:3: sendToSleep takes 0 arguments, 'now' is one too many"},
        BadLine{"wait", "bad.scn:3: wait needs a duration like 500ms, 2s or 1.5s"},
        BadLine{"wait 2", "bad.scn:3: '2' is not a duration (like 500ms, 2s or 1.5s)"},
        BadLine{"wait 1.s", "bad.scn:3: '1.s' is not a duration (like 500ms, 2s or 1.5s)"},
        BadLine{"wait 2s 3s", "bad.scn:3: unexpected '3s' after the duration"},
        BadLine{"expect", "bad.scn:3: expect needs a client: controller, printer or connector"},
        BadLine{"expect engine onPowerStateChanged",
                "bad.scn:3: expect: unknown client 'engine' (controller, printer or connector)"},
        BadLine{"expect printer onAccessorConnected",
                "bad.scn:3: unknown printer event 'onAccessorConnected' (known: onPowerStateChanged, "
                "onTuifConnected, onDeviceStatusNormalReported, onDeviceStatusComplete)"},
        BadLine{"expect printer onPowerStateChanged sleep",
                "bad.scn:3: onPowerStateChanged: 'sleep' is not a decimal number"},
        BadLine{"expect controller onPlugAndPlayCommitted yes",
                "bad.scn:3: onPlugAndPlayCommitted: 'yes' is not true or false"},
        BadLine{"expect printer onPowerStateChanged 3 within",
                "bad.scn:3: within needs a duration like 500ms, 2s or 1.5s"},
        BadLine{"expect printer onPowerStateChanged 3 within soon",
                "bad.scn:3: 'soon' is not a duration (like 500ms, 2s or 1.5s)"},
        BadLine{"expect no printer onPowerStateChanged 3",
                "bad.scn:3: expect no needs 'for DURATION' at the end"},
        BadLine{"config plug-and-play", "bad.scn:3: config plug-and-play needs a state number"},
        BadLine{"config dhcp on", "bad.scn:3: unknown config setting 'dhcp' (known: plug-and-play)"},
        BadLine{
            "engine power hibernate",
            "bad.scn:3: engine power: 'hibernate' is none of sleep, lowpower, energysaver, standby, wait or "
            "a number from 0 to 65535"},
        BadLine{"engine status 70000", "bad.scn:3: engine status: '70000' is not a number from 0 to 65535"},
        BadLine{"engine event 0241 03000000",
                "bad.scn:3: engine event: '0241' is not a 0x-prefixed hex SUID"},
        BadLine{"engine event 0x0241 030", "bad.scn:3: engine event: '030' is not hex digits, two per byte"},
        BadLine{"engine event 0x0241 03 00",
                "bad.scn:3: unexpected '00' after the payload (write it as one run of hex digits)"},
        BadLine{"engine fail login result=0",
                "bad.scn:3: engine fail: unknown step 'login' (admin, print, trans, scan or events)"},
        BadLine{"engine fail admin", "bad.scn:3: engine fail needs result=N or error"},
        BadLine{"engine fail admin result=x",
                "bad.scn:3: engine fail: 'result=x' needs a decimal number after result="},
        BadLine{"engine fail admin error times=0",
                "bad.scn:3: engine fail: 'times=0' is not times=N with N of 1 or more"},
        BadLine{"engine scanner maybe", "bad.scn:3: engine scanner: 'maybe' is neither yes nor no"},
        BadLine{"engine login-code",
                "bad.scn:3: engine login-code needs a code, or 'settings' for the settings' code"},
        BadLine{"engine clock-skew later",
                "bad.scn:3: engine clock-skew: 'later' is not a number of minutes"},
        BadLine{"engine startup-event 9", "bad.scn:3: engine startup-event: '9' is not a number from 1 to 8"},
        BadLine{"engine startup-event 1", "bad.scn:3: startup-event 1 needs true or false"},
        BadLine{"engine startup-event 3 -1",
                "bad.scn:3: startup-event 3: '-1' is not a decimal number from 0"},
        BadLine{"engine console bad\\q",
                "bad.scn:3: engine console: unknown escape '\\q' (known: \\n \\r \\t \\\\)"},
        BadLine{"engine teleport",
                "bad.scn:3: unknown engine stimulus 'teleport' (known: power, status, "
                "status-complete, console, event, fail, connection-error, drop-tuif, scanner, "
                "reachable, login-code, clock-skew, startup-event, tuif-connecting, "
                "tuif-disconnected, service-fault, no-port, no-message, late-success, "
                "duplicate-reply, notification, icmp-fail, echo, unknown-event, "
                "transfer-disconnected, cancel-reports, confirmation, hold-reply)"},
        BadLine{"engine confirmation thrice",
                "bad.scn:3: engine confirmation: 'thrice' is neither twice nor unasked"},
        BadLine{"engine hold-reply",
                "bad.scn:3: engine hold-reply needs a step: admin, print, trans, scan or events"},
        BadLine{"engine service-fault transfer open-session",
                "bad.scn:3: engine service-fault: the transfer service has no session to open"},
        BadLine{"engine echo far", "bad.scn:3: engine echo: 'far' is no status name nor a decimal number"},
        BadLine{"engine no-port times=0",
                "bad.scn:3: engine no-port: 'times=0' is not times=N with N of 1 or more"}));

TEST(ScenarioParser, WrongLoginCodeIsNeverRepeatedInAnError) {
    // Other commands quote the surplus word, as in "'600' is one too many". Here that word could
    // be a login code, so the message only says how many words are allowed.
    std::string error = errorOf("engine login-code 123456 654321\n");
    EXPECT_EQ(error, "bad.scn:1: engine login-code takes one word");
    // The comparison above already implies this; the search keeps the rule checked if the message
    // is ever reworded along with its expected text.
    EXPECT_EQ(error.find("123456"), std::string::npos);
}

TEST(ScenarioParser, CommentsBlankLinesAndCarriageReturnsAreSkipped) {
    Scenario s =
        parseScenario("# heading\n\n   \r\ncontroller connectAccessorDevice # why\r\nwait 2s", "a.scn");
    ASSERT_EQ(s.commands.size(), 2u);
    EXPECT_EQ(s.commands[0].line, 4);
    EXPECT_EQ(s.commands[0].display, "connectAccessorDevice");
    // std::get throws if the variant holds another kind of command, so a wrong kind fails the test
    // here.
    auto call = std::get<Call>(s.commands[0].action);
    EXPECT_EQ(call.client, Client::Controller);
    EXPECT_EQ(call.operation, "connectAccessorDevice");
    EXPECT_EQ(s.commands[1].line, 5);
    EXPECT_EQ(std::get<Wait>(s.commands[1].action).duration, 2s);
}

TEST(ScenarioParser, Durations) {
    EXPECT_EQ(parseDuration("500ms"), 500ms);
    EXPECT_EQ(parseDuration("2s"), 2s);
    EXPECT_EQ(parseDuration("1.5s"), 1500ms);
    // A quarter of a millisecond must come out as exactly 250 microseconds, so Duration may not be
    // made coarser than that.
    EXPECT_EQ(parseDuration("0.25ms"), std::chrono::microseconds(250));
    // Zero is a valid length here, although the command line's --budget refuses "0s".
    EXPECT_EQ(parseDuration("0s"), 0s);
    // A unit is required, a decimal point needs digits on both sides, and signs, commas, blanks
    // and minutes are refused. The last entry has the right form and fails for its size.
    for (const char* bad : {"", "s", "ms", "2", "-1s", "1.s", ".5s", "1,5s", "2m", "2 s", "99999999999s"}) {
        EXPECT_FALSE(parseDuration(bad)) << bad;
    }
    // Output uses milliseconds below one second and seconds from there on, without trailing zeros:
    // 1500ms gives "1.5s". 120 seconds stay "120s", since the language has no minutes and the text
    // should parse again.
    EXPECT_EQ(formatDuration(5s), "5s");
    EXPECT_EQ(formatDuration(500ms), "500ms");
    EXPECT_EQ(formatDuration(1500ms), "1.5s");
    EXPECT_EQ(formatDuration(std::chrono::microseconds(250)), "0.25ms");
    EXPECT_EQ(formatDuration(120s), "120s");
}

TEST(ScenarioParser, ExpectationsWithArgumentsAndLimits) {
    // The second line has two blanks between hello and engine to show how free text is rebuilt.
    Scenario s = parseScenario(
        "expect printer onPowerStateChanged 3 within 2s\n"
        "expect controller onStartupEvent6 7 hello  engine world\n"
        "expect no controller onAccessorConnected for 1.5s\n"
        "expect controller onTuifConnecting\n"
        "expect connector report 11520 within 200s\n",
        "e.scn");
    ASSERT_EQ(s.commands.size(), 5u);

    auto power = std::get<Expect>(s.commands[0].action);
    EXPECT_EQ(power.pattern.client, Client::Printer);
    EXPECT_EQ(power.pattern.event, "onPowerStateChanged");
    EXPECT_EQ(power.pattern.args, std::vector<std::string>{"3"});
    EXPECT_EQ(power.within, 2s);
    // The limit goes into the action only; the display text stops before "within".
    EXPECT_EQ(s.commands[0].display, "expect printer onPowerStateChanged 3");

    auto text = std::get<Expect>(s.commands[1].action);
    // The first word is the number, and all remaining words form one text argument, joined by
    // single blanks. The doubled blank of the input is therefore gone.
    EXPECT_EQ(text.pattern.args, (std::vector<std::string>{"7", "hello engine world"}));
    // An expectation without "within" still has a limit, the default one. "expect no" has no
    // default and must name its period.
    EXPECT_EQ(text.within, kDefaultExpectWait);

    auto none = std::get<ExpectNo>(s.commands[2].action);
    EXPECT_EQ(none.pattern.event, "onAccessorConnected");
    EXPECT_EQ(none.period, 1500ms);
    EXPECT_EQ(s.commands[2].display, "expect no controller onAccessorConnected");

    // An empty argument list is meaningful: EventBook then matches the oldest event of that name
    // whatever its arguments are.
    EXPECT_TRUE(std::get<Expect>(s.commands[3].action).pattern.args.empty());
    EXPECT_EQ(std::get<Expect>(s.commands[4].action).pattern.client, Client::Connector);
}

TEST(ScenarioParser, EngineStimuli) {
    // The checks below address commands by index, counted from 0 in the order of these lines. A
    // line added anywhere but at the end shifts every index after it.
    Scenario s = parseScenario(
        "engine power energysaver\n"
        "engine power 7\n"
        "engine event 0x0241 03000000\n"
        "engine event 0x5700\n"
        "engine console DLM,+++ REBOOT +++\\r\\n # not a comment\n"
        "engine fail print result=2 times=3\n"
        "engine fail events error\n"
        "engine login-code 999999\n"
        "engine login-code settings\n"
        "engine clock-skew -2\n"
        "engine startup-event 6 7 hello there\n"
        "engine startup-event 8 true\n"
        "engine tuif-disconnected 3\n"
        "config plug-and-play 2\n",
        "e.scn");
    ASSERT_EQ(s.commands.size(), 14u);
    // Returns a copy of the engine action inside command i. It throws for a command that is not an
    // engine one, so the config line at index 13 is read directly from its own variant.
    auto action = [&](size_t i) { return std::get<EngineCommand>(s.commands[i].action).action; };

    // The name energysaver stands for level 2, while a number is passed on as given.
    EXPECT_EQ(std::get<engine::Power>(action(0)).level, 2);
    EXPECT_EQ(std::get<engine::Power>(action(1)).level, 7);
    auto raw = std::get<engine::RawEvent>(action(2));
    EXPECT_EQ(raw.suid, 0x0241u);
    // The payload is read two digits at a time in the order written, so 03000000 gives 3, 0, 0, 0
    // and is never treated as one number with a byte order.
    EXPECT_EQ(raw.bytes, (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_TRUE(std::get<engine::RawEvent>(action(3)).bytes.empty());
    // The scenario text holds a backslash and a letter, which the parser turns into real CR and LF
    // bytes. In console text a '#' does not start a comment, unlike after a controller command.
    EXPECT_EQ(std::get<engine::Console>(action(4)).text, "DLM,+++ REBOOT +++\r\n # not a comment");
    // The display keeps the escapes as they were written, so it stays on one line.
    EXPECT_EQ(s.commands[4].display, "engine console DLM,+++ REBOOT +++\\r\\n # not a comment");

    auto fail = std::get<engine::Fail>(action(5));
    EXPECT_EQ(fail.step, engine::Step::Print);
    EXPECT_EQ(fail.result, 2);
    EXPECT_EQ(fail.times, 3);
    auto error = std::get<engine::Fail>(action(6));
    EXPECT_EQ(error.step, engine::Step::Events);
    // "error" leaves the result unset, which tells it apart from a result=N of any value. Without
    // times=N the failure applies once.
    EXPECT_FALSE(error.result);
    EXPECT_EQ(error.times, 1);

    EXPECT_EQ(std::get<engine::LoginCode>(action(7)).code, "999999");
    // The action must carry the real code, but the display text is meant for output, so the code
    // is replaced there. The word settings reveals nothing and is shown as it is.
    EXPECT_EQ(s.commands[7].display, "engine login-code (hidden)");
    EXPECT_EQ(std::get<engine::LoginCode>(action(8)).code, "");
    EXPECT_EQ(s.commands[8].display, "engine login-code settings");
    // The skew may be negative, unlike counts such as times=N, which start at 1.
    EXPECT_EQ(std::get<engine::ClockSkew>(action(9)).minutes, -2);

    // Event 6 carries two values: the first word after the event number goes into number6 and the
    // rest of the line into text.
    auto six = std::get<engine::StartupEvent>(action(10));
    EXPECT_EQ(six.number, 6);
    EXPECT_EQ(six.number6, 7);
    EXPECT_EQ(six.text, "hello there");
    auto eight = std::get<engine::StartupEvent>(action(11));
    EXPECT_EQ(eight.number, 8);
    EXPECT_TRUE(eight.flag);
    EXPECT_EQ(std::get<engine::TuifDisconnected>(action(12)).reason, 3);
    EXPECT_EQ(std::get<ConfigPlugAndPlay>(s.commands[13].action).state, 2);
}

TEST(ScenarioParser, ShellLinesParseOneAtATime) {
    // A line with only a comment gives an empty result and no error, so a caller must test the
    // result before using it.
    EXPECT_FALSE(parseLine("   # nothing", "<shell>", 1));
    auto command = parseLine("printer sendToSleep", "<shell>", 4);
    ASSERT_TRUE(command);
    // The number is the one passed in; parseLine does not count lines itself.
    EXPECT_EQ(command->line, 4);
    try {
        parseLine("printer sleep", "<shell>", 5);
        // Reached only when nothing was thrown. FAIL records the failure and returns from the
        // test, so the handler below is not involved.
        FAIL() << "no error";
    } catch (const ScenarioError& e) {
        // The exception offers file and line separately from its message, so a caller need not
        // take the text apart.
        EXPECT_EQ(e.file(), "<shell>");
        EXPECT_EQ(e.line(), 5);
    }
}

// A file's header carries what decided the run it was found with; each key
// once, each value checked.
TEST(RunHeader, CarriesTheRunAndRefusesBadValues) {
    Scenario s = parseScenario(
        "# seed: 7\n# clock: virtual\n# steps: 20\n# trace-level: 2\n# module: /m.so\n"
        "# settings: /s.settings\n# settings-digest: sha256:ab\n# host: epc-host 0.3.0 (x)\n"
        "controller connectAccessorDevice\n",
        "h.scn");
    EXPECT_EQ(s.seed, 7u);
    EXPECT_EQ(s.steps, 20);
    EXPECT_EQ(s.traceLevel, 2);
    EXPECT_EQ(s.module, "/m.so");
    EXPECT_EQ(s.settings, "/s.settings");
    EXPECT_EQ(s.settingsDigest, "sha256:ab");
    EXPECT_EQ(s.host, "epc-host 0.3.0 (x)");
    EXPECT_EQ(s.commands.size(), 1u);
    const std::pair<const char*, const char*> bad[] = {
        {"# trace-level: 3", "bad.scn:1: trace-level: '3' is not 0, 1 or 2"},
        {"# steps: 0", "bad.scn:1: steps: '0' is not a whole number from 1 to 100000"},
        {"# steps: 1x", "bad.scn:1: steps: '1x' is not a whole number from 1 to 100000"},
        {"# settings:", "bad.scn:1: settings: no value"},
        {"# module: a\n# module: b", "bad.scn:2: the module is given again (first on line 1)"},
    };
    for (const auto& [text, error] : bad)
        EXPECT_EQ(errorOf(std::string(text) + "\nwait 1s\n"), error) << text;
}

}  // namespace
}  // namespace sim::scenario
