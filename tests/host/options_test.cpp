// The host's command line: what each form selects, and the errors that give
// exit status 2.

#include <gtest/gtest.h>

#include "Options.h"

namespace sim::host {
namespace {

Options parse(std::vector<std::string> args) {
    return parseOptions(args);
}

std::string errorOf(std::vector<std::string> args) {
    try {
        parseOptions(args);
    } catch (const OptionsError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(HostOptions, RunWithOptionsBeforeAndAfterTheCommand) {
    Options o = parse({"--trace-level", "2", "run", "scenarios/power-cycle.scn", "--time-scale=50", "--log",
                       "out.log", "--module", "m.so", "--settings=s.settings", "--no-unload"});
    EXPECT_EQ(o.command, Command::Run);
    EXPECT_EQ(o.scenario, "scenarios/power-cycle.scn");
    EXPECT_EQ(o.traceLevel, 2);
    EXPECT_DOUBLE_EQ(o.timeScale, 50.0);
    EXPECT_EQ(o.log, "out.log");
    EXPECT_EQ(o.module, "m.so");
    EXPECT_EQ(o.settings, "s.settings");
    EXPECT_FALSE(o.unload);
}

TEST(HostOptions, DefaultsLeaveTheChoiceToTheHost) {
    Options o = parse({"run"});
    EXPECT_EQ(o.command, Command::Run);
    EXPECT_FALSE(o.scenario);
    EXPECT_FALSE(o.module);
    EXPECT_FALSE(o.settings);
    EXPECT_FALSE(o.log);
    EXPECT_EQ(o.traceLevel, 1);
    EXPECT_DOUBLE_EQ(o.timeScale, 1.0);
    EXPECT_TRUE(o.unload);
    EXPECT_EQ(parse({"shell"}).command, Command::Shell);
}

TEST(HostOptions, HelpOfEachCommand) {
    struct Case {
        std::vector<std::string> args;
        std::string helpFor;
    };
    const Case cases[] = {{{"--help"}, ""},
                          {{"run", "--help"}, "run"},
                          {{"--help", "shell"}, "shell"},
                          {{"help", "run"}, "run"},
                          {{"-h"}, ""}};
    for (const auto& c : cases) {
        Options o = parse(c.args);
        EXPECT_EQ(o.command, Command::Help);
        EXPECT_EQ(o.helpFor, c.helpFor);
    }
    EXPECT_NE(helpText("run").find("Usage: epc-host run [SCENARIO]"), std::string::npos);
    EXPECT_NE(helpText("shell").find("Usage: epc-host shell"), std::string::npos);
    EXPECT_NE(helpText("").find("--time-scale N"), std::string::npos);
}

TEST(HostOptions, BadOptionsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "a command is needed: run [SCENARIO] or shell (see epc-host --help)"},
        {{"fly"}, "unknown command 'fly' (run or shell; see epc-host --help)"},
        {{"run", "a.scn", "b.scn"}, "run takes one scenario file, 'b.scn' is one too many"},
        {{"shell", "a.scn"}, "shell takes no file, 'a.scn' is one too many"},
        {{"run", "--verbose"}, "unknown option '--verbose' (see epc-host --help)"},
        {{"run", "--module"}, "--module needs a value"},
        {{"run", "--log="}, "--log needs a value"},
        {{"run", "--trace-level", "3"}, "--trace-level: '3' is not 0, 1 or 2"},
        {{"run", "--time-scale", "0"}, "--time-scale: '0' is not a number above 0 and up to 10000"},
        {{"run", "--time-scale", "-5"}, "--time-scale: '-5' is not a number above 0 and up to 10000"},
        {{"run", "--time-scale", "fast"}, "--time-scale: 'fast' is not a number above 0 and up to 10000"},
        {{"run", "--time-scale", "1e9"}, "--time-scale: '1e9' is not a number above 0 and up to 10000"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.args), c.error);
    EXPECT_DOUBLE_EQ(parse({"run", "--time-scale", "2.5"}).timeScale, 2.5);
}

}  // namespace
}  // namespace sim::host
