// The host's command line: what each form selects, and the errors that give
// exit status 2.

#include <gtest/gtest.h>

#include "Options.h"

namespace sim::host {
namespace {

// Feeds argument lists to parseOptions and compares either the Options it returns or the exact
// text of the OptionsError it throws. Accepted lines go through parse and refused ones through
// errorOf, mostly from tables that pair the arguments with the expected message. The argument
// lists leave out the program's name and start with the first word after it. Because whole
// messages are compared, a change of wording, of a bound or of the commands that own an option has
// to be made in these tables too.
Options parse(std::vector<std::string> args) {
    return parseOptions(args);
}

// Turns the error into a value that a table can compare. A line that is wrongly accepted gives
// "(no error)", which matches no expected message, and an exception of another type is not caught,
// so it fails the test.
std::string errorOf(std::vector<std::string> args) {
    try {
        parseOptions(args);
    } catch (const OptionsError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(HostOptions, RunWithOptionsBeforeAndAfterTheCommand) {
    // Mixes both spellings, a value as the next word and a value after an equals sign, and puts
    // one option ahead of the command word.
    Options o = parse({"--trace-level", "2", "run", "scenarios/power-cycle.scn", "--time-scale=50", "--log",
                       "out.log", "--module", "m.so", "--settings=s.settings", "--no-unload"});
    EXPECT_EQ(o.command, Command::Run);
    EXPECT_EQ(o.scenarios, std::vector<std::string>{"scenarios/power-cycle.scn"});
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
    EXPECT_TRUE(o.scenarios.empty());
    // Module, settings and log stay unset rather than getting a default path, which lets the
    // caller tell "not given" from a value. The trace level, the scale and unloading do have fixed
    // defaults.
    EXPECT_FALSE(o.module);
    EXPECT_FALSE(o.settings);
    EXPECT_FALSE(o.log);
    EXPECT_EQ(o.traceLevel, 1);
    EXPECT_DOUBLE_EQ(o.timeScale, 1.0);
    EXPECT_TRUE(o.unload);
    EXPECT_EQ(parse({"shell"}).command, Command::Shell);
    EXPECT_TRUE(o.reports.empty());
    EXPECT_FALSE(o.svg);
}

TEST(HostOptions, SeveralScenariosReportsAndThePicture) {
    // A report takes two values, kind and path. With an equals sign only the kind is attached and
    // the path is still the next word, so "out.json" must not end up among the scenarios. A lone
    // "-" after the log option is its value, not an option.
    Options o = parse({"run", "a.scn", "--report", "junit", "out.xml", "b.scn", "--report=json", "out.json",
                       "--svg", "run.svg", "c.scn", "--log", "-"});
    EXPECT_EQ(o.scenarios, (std::vector<std::string>{"a.scn", "b.scn", "c.scn"}));
    ASSERT_EQ(o.reports.size(), 2u);
    EXPECT_EQ(o.reports[0].kind, ReportKind::Junit);
    EXPECT_EQ(o.reports[0].path, "out.xml");
    EXPECT_EQ(o.reports[1].kind, ReportKind::Json);
    EXPECT_EQ(o.reports[1].path, "out.json");
    EXPECT_EQ(o.svg, "run.svg");
    EXPECT_EQ(o.log, "-");
}

TEST(HostOptions, VersionListAndHelpOfAnOperation) {
    EXPECT_EQ(parse({"--version"}).command, Command::Version);
    // The version option wins over a command already given.
    EXPECT_EQ(parse({"run", "--version"}).command, Command::Version);
    Options list = parse({"list"});
    EXPECT_EQ(list.command, Command::List);
    EXPECT_FALSE(list.listDir);
    EXPECT_EQ(parse({"list", "mine"}).listDir, "mine");
    // The word after help need not be a command; it is kept as given for the help text to look up.
    Options help = parse({"help", "requestPing"});
    EXPECT_EQ(help.command, Command::Help);
    EXPECT_EQ(help.helpFor, "requestPing");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(versionText().rfind("epc-host ", 0), 0u);
}

TEST(HostOptions, HelpOfEachCommand) {
    struct Case {
        std::vector<std::string> args;
        std::string helpFor;
    };
    // The command may stand before or after the help option, and an empty helpFor means the
    // general help.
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
    EXPECT_NE(helpText("run").find("Usage: epc-host run [SCENARIO...]"), std::string::npos);
    EXPECT_NE(helpText("shell").find("Usage: epc-host shell"), std::string::npos);
    EXPECT_NE(helpText("").find("--time-scale N"), std::string::npos);
}

TEST(HostOptions, BadOptionsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // An empty value, as in "--log=", counts as a missing one, and a report with its kind but no
    // path does too. In the last case the echoed word is 302 characters long and is cut after 200:
    // the two dashes and 198 of the x's, followed by three dots.
    const Case cases[] = {
        {{}, "a command is needed: run [SCENARIO...], shell or list [DIR] (see epc-host --help)"},
        {{"fly"}, "unknown command 'fly' (run, shell, explore, merge or list; see epc-host --help)"},
        {{"list", "a", "b"}, "list takes one folder, 'b' is one too many"},
        {{"shell", "a.scn"}, "shell takes no file, 'a.scn' is one too many"},
        {{"run", "--verbose"}, "unknown option '--verbose' (see epc-host --help)"},
        {{"run", "--module"}, "--module needs a value"},
        {{"run", "--log="}, "--log needs a value"},
        {{"run", "--trace-level", "3"}, "--trace-level: '3' is not 0, 1 or 2"},
        {{"run", "--report", "junit"}, "--report needs a value"},
        {{"run", "--report", "xml", "out.xml"}, "--report: 'xml' is neither junit nor json"},
        {{"run", "--no-unload=yes"}, "--no-unload takes no value"},
        {{"shell", "--svg", "a.svg"}, "--svg is an option of run, not of shell (see epc-host shell --help)"},
        {{"run", "-q", "a.scn"}, "unknown option '-q' (see epc-host --help)"},
        // Echoed input shows control bytes and is cut.
        {{"run", std::string("--colo\x1b[2Jur")}, "unknown option '--colo\\x1b[2Jur' (see epc-host --help)"},
        {{"run", "--" + std::string(300, 'x')},
         "unknown option '--" + std::string(198, 'x') + "...' (see epc-host --help)"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.args), c.error);
}

// The scale is bounded to where runs make progress and every duration
// conversion stays in range: tiny, huge, zero, negative, non-finite and
// non-numbers are refused; the bounds themselves are accepted.
TEST(HostOptions, TimeScaleIsBounded) {
    // The list includes values just outside each bound, 0.009 and 1001, and numbers with something
    // around them, "2.5x" and " 2". The whole word has to be a number, with not even a leading
    // space skipped.
    for (const char* bad : {"0", "-5", "fast", "1e-300", "0.0001", "0.009", "1e9", "1e300", "1001", "inf",
                            "nan", "2.5x", " 2"}) {
        EXPECT_EQ(errorOf({"run", "--time-scale", bad}),
                  std::string("--time-scale: '") + bad + "' is not a number from 0.01 to 1000")
            << bad;
    }
    // std::to_string writes six decimals, so the lower bound is passed as "0.010000" and must
    // still be accepted as 0.01.
    for (double good : {0.01, 2.5, 1000.0}) {
        EXPECT_DOUBLE_EQ(parse({"run", "--time-scale", std::to_string(good)}).timeScale, good);
    }
}

// Every value is checked against its option: a bad one is an error naming
// it, durations take ms, s, m and h, and explore's seeds do not wrap round.
TEST(HostOptions, ExploreValuesAreCheckedAgainstTheirOption) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // A budget can fail in two ways: "5" has no unit and is no duration at all, while "0s" reads
    // as one but is out of range, which gives another message. A shard's index counts from 0, so
    // "4/4" is one past the last of four shards. Three runs from the largest seed would need two
    // seeds beyond it.
    const Case cases[] = {
        {{"explore", "--runs", "-1"}, "--runs: '-1' is not a whole number from 1 to 18446744073709551615"},
        {{"explore", "--runs", "0"}, "--runs: '0' is not a whole number from 1 to 18446744073709551615"},
        {{"explore", "--steps", "-3"}, "--steps: '-3' is not a whole number from 1 to 100000"},
        {{"explore", "--steps", "100001"}, "--steps: '100001' is not a whole number from 1 to 100000"},
        {{"explore", "--budget", "abc"}, "--budget: 'abc' is not a duration (like 500ms, 90s, 5m or 2h)"},
        {{"explore", "--budget", "-5s"}, "--budget: '-5s' is not a duration (like 500ms, 90s, 5m or 2h)"},
        {{"explore", "--budget", "5"}, "--budget: '5' is not a duration (like 500ms, 90s, 5m or 2h)"},
        {{"explore", "--budget", "0s"}, "--budget: '0s' is not from 1ms to 10000000s"},
        {{"explore", "--seed", "18446744073709551615", "--runs", "3"},
         "--seed 18446744073709551615 --runs 3: the seeds would go past 18446744073709551615"},
        {{"explore", "--seed", "-1"}, "--seed: '-1' is not a whole number from 0 to 18446744073709551615"},
        {{"explore", "--jobs", "0"}, "--jobs: '0' is not a whole number from 1 to 1024"},
        {{"explore", "--shard", "4/4"}, "--shard: '4/4' is not I/N with N from 1 and I from 0 to N-1"},
        {{"explore", "--shard", "1"}, "--shard: '1' is not I/N with N from 1 and I from 0 to N-1"},
        {{"explore", "--shard", "0/0"}, "--shard: '0/0' is not I/N with N from 1 and I from 0 to N-1"},
        {{"explore", "--shard", "1/4x"}, "--shard: '1/4x' is not I/N with N from 1 and I from 0 to N-1"},
        {{"merge"}, "merge needs the summaries to add up"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.args), c.error);
    struct Budget {
        const char* text;
        const char* normal;
    };
    // Minutes and hours are normalised to seconds, so 5m becomes 300s and 2h becomes 7200s;
    // milliseconds and seconds keep their own form.
    for (const Budget& b : {Budget{"250ms", "250ms"}, Budget{"90s", "90s"}, Budget{"1.5s", "1.5s"},
                            Budget{"5m", "300s"}, Budget{"2h", "7200s"}}) {
        EXPECT_EQ(parse({"explore", "--budget", b.text}).budget, b.normal) << b.text;
    }
    // The tightest fit that is accepted: three runs from ...613 use ...613, ...614 and ...615, the
    // last being the largest 64-bit value.
    Options last = parse({"explore", "--seed", "18446744073709551613", "--runs", "3"});
    EXPECT_EQ(last.runs, 3u);
    // Index 3 is the highest that a count of 4 allows.
    Options shard = parse({"explore", "--shard", "3/4", "--jobs", "2", "--summary", "s.json"});
    EXPECT_EQ(shard.shardIndex, 3u);
    EXPECT_EQ(shard.shardCount, 4u);
    EXPECT_EQ(shard.jobs, 2u);
    EXPECT_EQ(shard.summary, "s.json");
    Options merge = parse({"merge", "a.json", "b.json", "--summary", "all.json"});
    EXPECT_EQ(merge.command, Command::Merge);
    EXPECT_EQ(merge.summaries, (std::vector<std::string>{"a.json", "b.json"}));
}

// Each option belongs to the commands that use it: given to another one, it
// is an error naming both, wherever it stands on the line, rather than an
// option taken and then ignored.
TEST(HostOptions, AnOptionOfAnotherCommandIsAnErrorNamingBoth) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // When several options are foreign to the command, the first one on the line is named: the
    // budget, not the output folder. In the case of "--seed 3 list" the option comes before the
    // command, so whether it belongs can be settled only once the command is known. The message
    // lists all the commands that take the option.
    const Case cases[] = {
        {{"explore", "--runs", "1", "--report", "junit", "x.xml"},
         "--report is an option of run, not of explore (see epc-host explore --help)"},
        {{"explore", "--svg", "x.svg"},
         "--svg is an option of run, not of explore (see epc-host explore --help)"},
        {{"run", "--runs", "5"}, "--runs is an option of explore, not of run (see epc-host run --help)"},
        {{"run", "--guided"}, "--guided is an option of explore, not of run (see epc-host run --help)"},
        {{"run", "--budget", "1s", "--out", "d"},
         "--budget is an option of explore, not of run (see epc-host run --help)"},
        {{"--seed", "3", "list"},
         "--seed is an option of run, shell and explore, not of list (see epc-host list --help)"},
        {{"explore", "--log", "x.log"},
         "--log is an option of run and shell, not of explore (see epc-host explore --help)"},
        {{"run", "--no-history"}, "--no-history is an option of shell, not of run (see epc-host run --help)"},
        {{"shell", "--quiet"},
         "--quiet is an option of run and explore, not of shell (see epc-host shell --help)"},
        {{"run", "--regressions"},
         "--regressions is an option of explore, not of run (see epc-host run --help)"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf(c.args), c.error);
    // What each command does take.
    EXPECT_EQ(
        parse({"explore", "--module", "m.so", "--settings", "s", "--regressions", "--no-unload"}).command,
        Command::Explore);
    EXPECT_TRUE(parse({"run", "--keep-records"}).keepRecords);
    EXPECT_EQ(parse({"shell", "--no-history", "--log", "-", "--keep-records"}).command, Command::Shell);
    // After "--" a word with a leading dash is a scenario, although "-q" alone is refused as an
    // unknown option.
    EXPECT_EQ(parse({"run", "--", "-q"}).scenarios, std::vector<std::string>{"-q"});
    // A single dash is a scenario's name even without "--" before it.
    EXPECT_EQ(parse({"run", "-"}).scenarios, std::vector<std::string>{"-"});
    // Help is given whatever else stands on the line.
    EXPECT_EQ(parse({"explore", "--report", "junit", "x", "--help"}).command, Command::Help);
}

TEST(HostOptions, DoubleDashEndsTheOptionsAndQuietIsAnOption) {
    // The quiet option stands before the "--" and still counts as an option; what follows is taken
    // as scenarios in the order given, even a name that starts with two dashes.
    Options o = parse({"run", "--quiet", "--", "--odd.scn", "b.scn"});
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.scenarios, (std::vector<std::string>{"--odd.scn", "b.scn"}));
    EXPECT_FALSE(parse({"run"}).quiet);
}

}  // namespace
}  // namespace sim::host
