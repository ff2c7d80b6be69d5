// End-to-end runs of epc-host against the built module plug-in and the
// simulated engine: every shipped scenario passes, the default scenario shows
// the whole module, and bad scenarios, options and settings give their exit
// statuses and texts. The host runs as a child process with a large time scale.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostfiles.h"

namespace {

namespace fs = std::filesystem;

const std::string kHost = EPC_HOST;
const std::string kScenarios = EPC_SCENARIOS;
const std::string kSettings = EPC_SETTINGS;
const std::string kWork = EPC_E2E_WORK;
const std::string kXmllint = EPC_XMLLINT;
const std::string kLateWork = EPC_LATEWORK_MODULE;

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string log;
};

using e2e::readFile;
using e2e::shellQuoted;
using e2e::writeFile;

// The tests' work folder, made by every test that uses it: a test run alone
// in a fresh build finds it as one run after the others does.
fs::path work() {
    fs::create_directories(kWork);
    return kWork;
}

// Runs the host with the arguments; a log file of the test's own unless the
// arguments name one or ownLog is false. The name keeps the files of parallel
// tests apart. env: "NAME=value" words put before the command.
HostRun runHost(const std::string& name, const std::vector<std::string>& args, const std::string& input = "",
                bool ownLog = true, const std::string& env = "") {
    fs::path dir = work() / name;
    fs::create_directories(dir);
    fs::path out = dir / "out.txt", err = dir / "err.txt", in = dir / "in.txt", log = dir / "host.log";
    fs::remove(log);
    writeFile(in, input);
    std::string command = env + " " + shellQuoted(kHost);
    // Only run and shell keep diagnostic records.
    bool hasLog = !ownLog || (std::find(args.begin(), args.end(), "run") == args.end() &&
                              std::find(args.begin(), args.end(), "shell") == args.end());
    for (const auto& arg : args) {
        command += " " + shellQuoted(arg);
        hasLog = hasLog || arg.rfind("--log", 0) == 0;
    }
    if (!hasLog) command += " --log " + shellQuoted(log.string());
    command += " <" + shellQuoted(in.string()) + " >" + shellQuoted(out.string()) + " 2>" +
               shellQuoted(err.string());
    int raw = std::system(command.c_str());
    HostRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = readFile(out);
    run.err = readFile(err);
    run.log = readFile(log);
    return run;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

std::string lastLine(const std::string& text) {
    auto all = lines(text);
    return all.empty() ? std::string() : all.back();
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The example settings' values, which the simulated engine shares.
std::map<std::string, std::string> exampleSettings() {
    std::map<std::string, std::string> settings;
    for (const auto& line : lines(readFile(kSettings))) {
        auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        settings[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return settings;
}

// The login code and the device text never reach the timeline, the errors or
// the diagnostic records.
void expectNoSecrets(const HostRun& run) {
    auto settings = exampleSettings();
    for (const char* secret : {"login.code", "login.device"}) {
        const std::string& value = settings[secret];
        ASSERT_FALSE(value.empty()) << secret;
        EXPECT_FALSE(has(run.out, value)) << secret << " in the timeline";
        EXPECT_FALSE(has(run.err, value)) << secret << " in the errors";
        EXPECT_FALSE(has(run.log, value)) << secret << " in the diagnostic records";
    }
}

// Every scenario file under the scenarios folder, found by scanning it (the
// explorer's shrunk regressions included), relative to the folder.
std::vector<std::string> shippedScenarios() {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(kScenarios)) {
        if (entry.is_regular_file() && entry.path().extension() == ".scn") {
            files.push_back(fs::relative(entry.path(), kScenarios).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string testName(const std::string& file) {
    std::string name = fs::path(file).replace_extension().string();
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

void expectPassed(const HostRun& run) {
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(lastLine(run.out).rfind("PASS: ", 0) == 0) << run.out;
    // The host itself saw nothing amiss: every phase confirmed, module unloaded.
    EXPECT_FALSE(has(run.out, " !! ")) << run.out;
    EXPECT_TRUE(has(run.out, "host        -> unload")) << run.out;
    EXPECT_EQ(run.err, "");
    expectNoSecrets(run);
}

class ShippedScenario : public ::testing::TestWithParam<std::string> {};

// On the virtual clock every scenario passes, with the module's promises
// checked after every step, and two runs give the same timeline and records.
TEST_P(ShippedScenario, PassesOnTheVirtualClockTheSameEveryRun) {
    const std::string& file = GetParam();
    std::string name = "virtual_" + testName(file);
    std::vector<std::string> args = {"run", kScenarios + "/" + file, "--trace-level", "2"};
    if (file.rfind("regressions/", 0) == 0) {
        // A shrunk regression replays its own seed.
        std::ifstream in(kScenarios + "/" + file);
        for (std::string line; std::getline(in, line);) {
            auto at = line.find("--seed ");
            if (line.rfind("# Replay:", 0) == 0 && at != std::string::npos) {
                std::istringstream words(line.substr(at + 7));
                std::string seed;
                words >> seed;
                args.insert(args.end(), {"--seed", seed});
            }
        }
    }
    HostRun first = runHost(name, args);
    expectPassed(first);
    HostRun second = runHost(name, args);
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.log, second.log);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ShippedScenario, ::testing::ValuesIn(shippedScenarios()),
                         [](const auto& info) { return testName(info.param); });

struct RealRun {
    const char* file;
    const char* timeScale;
};

void PrintTo(const RealRun& run, std::ostream* out) {
    *out << run.file << " at time scale " << run.timeScale;
}

class RealClockScenario : public ::testing::TestWithParam<RealRun> {};

TEST_P(RealClockScenario, PassesOnTheRealClockAsOnTheVirtualOne) {
    const RealRun& s = GetParam();
    HostRun run = runHost("real_" + testName(s.file), {"run", kScenarios + "/" + s.file, "--clock", "real",
                                                       "--time-scale", s.timeScale, "--trace-level", "2"});
    expectPassed(run);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RealClockScenario,
                         // Time scales that leave the module's threads milliseconds of real time
                         // between the engine's answers even in a sanitizer build on a busy
                         // machine; only the long retry scenario runs faster.
                         ::testing::Values(RealRun{"default.scn", "10"}, RealRun{"power-cycle.scn", "10"},
                                           RealRun{"engine-reboot.scn", "10"}, RealRun{"probe.scn", "10"},
                                           RealRun{"retries-used-up.scn", "50"}),
                         [](const auto& info) { return testName(info.param.file); });

TEST(DefaultScenario, ShowsTheWholeModuleAndExitsZero) {
    HostRun run = runHost("builtin-default", {"run", "--time-scale", "10"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    auto all = lines(run.out);
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(has(all.front(), "diagnostic records (trace level 1) go to " + kWork)) << all.front();
    // The accessor link, the control link with its power report, the probe to
    // the loopback address, a power command and the disconnects, in order.
    const char* const expected[] = {
        "host        -> registerModule",
        "host        <- confirmConnectModule",
        "engine      <- accessor admin: result=1, login accepted",
        "controller  <- onAccessorConnected",
        "printer     <- onTuifConnected",
        "controller  <- onTuifConnected",
        "printer     <- onPowerStateChanged 4 (standby)",
        "engine      <- ICMP echo 127.0.0.1 -> 127.0.0.1",
        "controller  <- onEngineReachable",
        "printer     -> sendToSleep",
        "printer     <- onPowerStateChanged 3 (sleep)",
        "controller  <- onTuifDisconnected 0",
        "controller  <- onAccessorDisconnected",
        "host        <- confirmTerminateModule",
        "host        -> unload",
    };
    size_t at = 0;
    for (const char* part : expected) {
        while (at < all.size() && !has(all[at], part)) ++at;
        EXPECT_LT(at, all.size()) << "missing or out of order: " << part << "\n" << run.out;
    }
    EXPECT_EQ(all.back(), "PASS: 13 expectations held");
    // Level 1 records of the module went to the log, no level 2.
    EXPECT_TRUE(has(run.log, "L1 EPC_TAVIK2")) << run.log;
    EXPECT_FALSE(has(run.log, "] L2 "));
    expectNoSecrets(run);
}

TEST(DefaultScenario, LeakCheckedWithTheModuleLeftLoaded) {
    // Under AddressSanitizer the leak report names the module's frames only
    // while it is loaded.
    HostRun run = runHost("no-unload", {"run", "--time-scale", "10", "--no-unload"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "the module stays loaded (--no-unload)"));
}

TEST(TraceLevels, SelectTheRecordsKept) {
    HostRun detailed =
        runHost("level2", {"run", kScenarios + "/probe.scn", "--time-scale", "10", "--trace-level=2"});
    EXPECT_EQ(detailed.status, 0) << detailed.out;
    EXPECT_TRUE(has(detailed.log, "] L2 ")) << detailed.log;
    HostRun quiet =
        runHost("level0", {"run", kScenarios + "/probe.scn", "--time-scale", "10", "--trace-level", "0"});
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_FALSE(has(quiet.log, "] L1 ")) << quiet.log;
    EXPECT_FALSE(has(quiet.log, "] L2 "));
}

TEST(FailedExpectation, ExitsOneNamingTheLine) {
    fs::path file = work() / "unheard.scn";
    writeFile(file,
              "controller connectAccessorDevice\n"
              "expect controller onAccessorConnected\n"
              "# the engine answers the probe, so this does not come\n"
              "controller requestPing 100\n"
              "expect controller onEngineUnreachable within 300ms\n");
    HostRun run = runHost("unheard", {"run", file.string(), "--time-scale", "10"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(lastLine(run.out),
              "FAIL: " + file.string() + ":5: expect controller onEngineUnreachable not seen within 300ms");
    // The timeline shows each expectation with its line, and for the failed
    // one what the client did receive instead, with its time.
    EXPECT_TRUE(has(run.out, "  expect      ok line 2: expect controller onAccessorConnected\n")) << run.out;
    EXPECT_TRUE(has(run.out,
                    "  expect      !! line 5: expect controller onEngineUnreachable not seen within 300ms\n"))
        << run.out;
    EXPECT_TRUE(has(run.out, "  controller received in the window ")) << run.out;
    auto all = lines(run.out);
    auto reachable = std::find_if(all.begin(), all.end(), [](const std::string& l) {
        return l.rfind("    ", 0) == 0 && has(l, "s  onEngineReachable");
    });
    EXPECT_NE(reachable, all.end()) << run.out;
    // The host still takes the module down cleanly.
    EXPECT_TRUE(has(run.out, "host        -> unload"));
}

TEST(BadScenario, ExitsTwoWithFileAndLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"wait 1s\nlaunch rocket\n",
         ":2: unknown command 'launch' (expected controller, printer, engine, config, wait or expect)"},
        {"# fine\n\nwait soon\n", ":3: 'soon' is not a duration (like 500ms, 2s or 1.5s)"},
        {"expect printer onPowerStateChanged sleep\n",
         ":1: onPowerStateChanged: 'sleep' is not a decimal number"},
        {"engine login-code 1 2\n", ":1: engine login-code takes one word"},
    };
    int i = 0;
    for (const auto& c : cases) {
        fs::path file = work() / ("bad" + std::to_string(i++) + ".scn");
        writeFile(file, c.text);
        HostRun run = runHost("bad-scenario", {"run", file.string()});
        EXPECT_EQ(run.status, 2) << c.text;
        EXPECT_EQ(run.err, file.string() + c.error + "\n");
        // Nothing was loaded or run.
        EXPECT_EQ(run.out, "");
    }
}

// Files that are no scenario: exit 2 with the system's reason, no line number,
// nothing loaded.
TEST(BadScenario, UnreadableDirectoryOrEmptyExitsTwoWithTheReason) {
    fs::path empty = work() / "empty.scn";
    writeFile(empty, "");
    fs::path comments = work() / "comments.scn";
    writeFile(comments, "# nothing but a comment\n\n   \n");
    fs::path folder = work() / "a-folder.scn";
    fs::create_directories(folder);
    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {kWork + "/no-such.scn",
         "epc-host: " + kWork + "/no-such.scn: cannot read the scenario: No such file or directory\n"},
        {folder.string(), "epc-host: " + folder.string() + ": cannot read the scenario: Is a directory\n"},
        {empty.string(), "epc-host: " + empty.string() + ": the scenario is empty: it has no command\n"},
        {comments.string(),
         "epc-host: " + comments.string() + ": the scenario is empty: it has no command\n"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Root reads any file: the permission case needs an ordinary user.
    if (geteuid() != 0) {
        fs::path locked = work() / "locked.scn";
        writeFile(locked, "wait 1s\n");
        fs::permissions(locked, fs::perms::none);
        all.push_back({locked.string(),
                       "epc-host: " + locked.string() + ": cannot read the scenario: Permission denied\n"});
    }
    for (const auto& c : all) {
        HostRun run = runHost("bad-file", {"run", c.file});
        EXPECT_EQ(run.status, 2) << c.file;
        EXPECT_EQ(run.err, c.error);
        EXPECT_FALSE(has(run.err, ":0:"));
        EXPECT_EQ(run.out, "");
    }
}

// A NUL does not end the line's text and control or binary bytes are shown
// escaped; a long line is cut.
TEST(BadScenario, NulAndBinaryBytesAreEchoedEscaped) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {std::string("wait 1s\0junk\n", 13), ":1: '1s\\0junk' is not a duration (like 500ms, 2s or 1.5s)\n"},
        {"wait 2s\nl\x01\xff\x1b[2J\n",
         ":2: unknown command 'l\\x01\\xff\\x1b[2J' (expected controller, printer, "
         "engine, config, wait or expect)\n"},
        {"wait " + std::string(5000, '7') + "\n",
         ":1: '" + std::string(200, '7') + "...' is not a duration (like 500ms, 2s or 1.5s)\n"},
    };
    int i = 0;
    for (const auto& c : cases) {
        fs::path file = work() / ("binary" + std::to_string(i++) + ".scn");
        writeFile(file, c.text);
        HostRun run = runHost("binary-scenario", {"run", file.string()});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, file.string() + c.error);
    }
}

// On the real clock a scenario without expectation checks nothing; on the
// virtual clock the module's promises are checked all the same.
TEST(Scenario, WithoutExpectationRunsWarnsAndPasses) {
    fs::path file = work() / "unchecked.scn";
    writeFile(file, "controller requestPing 100\nwait 200ms\n");
    HostRun run = runHost("unchecked", {"run", file.string(), "--clock", "real", "--time-scale", "10"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err,
              "epc-host: warning: " + file.string() + " has no expectation: it runs but checks nothing\n");
    EXPECT_EQ(lastLine(run.out), "PASS: 0 expectations held");
    HostRun checked = runHost("unchecked-virtual", {"run", file.string()});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.err, "");
}

// Each file is its own run from loading to unloading; a summary line per file
// follows and the exit status is the worst.
TEST(SeveralScenarios, EachRunsAndTheWorstStatusCounts) {
    fs::path failing = work() / "several-failing.scn";
    writeFile(failing, "controller requestPing 100\nexpect controller onEngineUnreachable within 200ms\n");
    fs::path bad = work() / "several-bad.scn";
    writeFile(bad, "wait soon\n");
    const std::string probe = kScenarios + "/probe.scn";

    HostRun run = runHost("several", {"run", failing.string(), probe, "--time-scale", "10"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    auto all = lines(run.out);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[all.size() - 3], "=== summary");
    EXPECT_EQ(all[all.size() - 2], failing.string() + ": FAIL: " + failing.string() +
                                       ":2: expect controller onEngineUnreachable not seen within 200ms");
    EXPECT_EQ(all.back(), probe + ": PASS: 4 expectations held");
    size_t loads = 0, unloads = 0;
    for (const auto& line : all) {
        loads += has(line, "host        -> load ");
        unloads += has(line, "host        -> unload");
    }
    EXPECT_EQ(loads, 2u);
    EXPECT_EQ(unloads, 2u);

    HostRun withBad = runHost("several-bad", {"run", probe, bad.string(), "--time-scale", "10"});
    EXPECT_EQ(withBad.status, 2);
    EXPECT_TRUE(has(withBad.err, bad.string() + ":1: 'soon' is not a duration")) << withBad.err;
    EXPECT_TRUE(has(withBad.out, probe + ": PASS: 4 expectations held")) << withBad.out;
}

TEST(BadOptions, ExitTwoWithWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    fs::path noName = work() / "no-name.settings";
    writeFile(noName, "login.name = X\n= 5\n");
    fs::path partial = work() / "partial.settings";
    writeFile(partial, "login.name = X\nengine.address = 127.0.0.1\n");
    fs::path duplicate = work() / "duplicate.settings";
    writeFile(duplicate, "login.name = X\nlogin.code = 1\n# again\nlogin.name = Y\n");
    fs::path hostName = work() / "hostname.settings";
    writeFile(hostName, "login.name = X\nengine.address = engine.local\n");
    const Case cases[] = {
        {{"run", "--time-scale", "0"}, "epc-host: --time-scale: '0' is not a number from 0.01 to 1000\n"},
        // The tiny and the huge scale: a conversion would overflow, or the
        // run would make no visible progress.
        {{"run", "--time-scale", "1e-300"},
         "epc-host: --time-scale: '1e-300' is not a number from 0.01 to 1000\n"},
        {{"run", "--time-scale", "0.0001"},
         "epc-host: --time-scale: '0.0001' is not a number from 0.01 to 1000\n"},
        {{"run", "--time-scale", "1e300"},
         "epc-host: --time-scale: '1e300' is not a number from 0.01 to 1000\n"},
        {{"run", "--colour"}, "epc-host: unknown option '--colour' (see epc-host --help)\n"},
        {{}, "epc-host: a command is needed: run [SCENARIO...], shell or list [DIR] (see epc-host --help)\n"},
        {{"run", "--module", kWork + "/nothing.so"},
         "epc-host: cannot load the module '" + kWork + "/nothing.so': "},
        {{"run", "--settings", noName.string()}, noName.string() + ":2: expected \"name = value\"\n"},
        {{"run", "--settings", partial.string()}, partial.string() + ": the setting login.code is missing\n"},
        {{"run", "--settings", duplicate.string()},
         duplicate.string() + ":4: login.name is set again (first on line 1)\n"},
        {{"run", "--settings", hostName.string()},
         hostName.string() + ":2: engine.address is not an IPv4 address\n"},
        {{"run", "--settings", kWork}, kWork + ": cannot read the settings file: Is a directory\n"},
    };
    for (const auto& c : cases) {
        HostRun run = runHost("bad-options", c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(has(run.err, c.error)) << run.err;
    }
}

TEST(Help, ForEachCommand) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"run", "--help"}, {"shell", "--help"}}) {
        HostRun run = runHost("help", args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out.rfind("Usage: epc-host", 0), 0u) << run.out;
    }
}

TEST(Shell, RunsTypedCommandsAndGoesOnAfterABadLine) {
    HostRun run = runHost("shell", {"shell", "--time-scale", "10"},
                          "controller connectAccessorDevice\n"
                          "expect controller onAccessorConnected\n"
                          "fly away\n"
                          "expect controller onEngineReachable within 100ms\n"
                          "controller requestPing 200\n"
                          "expect controller onEngineReachable\n"
                          "quit\n"
                          "controller disconnectAccessorDevice\n");
    // Piped input is a script: its bad line makes the status 2.
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_TRUE(has(run.out, "<stdin>:3: unknown command 'fly'")) << run.out;
    EXPECT_TRUE(has(run.out, "FAIL: <stdin>:4: expect controller onEngineReachable not seen within 100ms"))
        << run.out;
    // quit ends the shell: the line after it is not run.
    EXPECT_FALSE(has(run.out, "-> disconnectAccessorDevice")) << run.out;
    EXPECT_EQ(lastLine(run.out), "FAIL: 1 expectation did not hold, 2 held; 1 bad line");
}

// A folder of its own for a test's files, empty at the start.
fs::path freshFolder(const std::string& name) {
    fs::path dir = work() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> folderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Without --log a passing run leaves nothing in the temporary folder, links
// planted there at the old predictable names included; a failing one keeps
// its records in a private folder of its own and says where.
TEST(RecordLog, NoFileBehindAndPlantedLinksNotFollowed) {
    fs::path tmp = freshFolder("log-tmp");
    fs::path victim = work() / "log-victim.txt";
    writeFile(victim, "precious\n");
    for (int pid = 1; pid < 64; ++pid)
        fs::create_symlink(victim, tmp / ("epc-host-" + std::to_string(pid) + ".log"));
    auto before = folderEntries(tmp);

    HostRun passing = runHost("log-passing", {"run", kScenarios + "/probe.scn", "--time-scale", "10"}, "",
                              false, "TMPDIR=" + shellQuoted(tmp.string()));
    EXPECT_EQ(passing.status, 0) << passing.out << passing.err;
    EXPECT_EQ(passing.err, "");
    EXPECT_EQ(folderEntries(tmp), before);
    EXPECT_EQ(readFile(victim), "precious\n");

    fs::path failing = work() / "log-failing.scn";
    writeFile(failing, "controller requestPing 100\nexpect controller onEngineUnreachable within 100ms\n");
    HostRun failed = runHost("log-failing", {"run", failing.string(), "--time-scale", "10"}, "", false,
                             "TMPDIR=" + shellQuoted(tmp.string()));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(readFile(victim), "precious\n");
    const std::string note = "epc-host: the run failed; its diagnostic records are in ";
    auto at = failed.err.find(note);
    ASSERT_NE(at, std::string::npos) << failed.err;
    fs::path kept = failed.err.substr(at + note.size(), failed.err.find('\n', at) - at - note.size());
    EXPECT_EQ(kept.parent_path().parent_path(), tmp);
    struct stat info {};
    ASSERT_EQ(lstat(kept.c_str(), &info), 0) << kept;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat(kept.parent_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(has(readFile(kept), " L1 EPC_TAVIK2 "));
}

TEST(RecordLog, NamedLogThatIsALinkIsRefused) {
    fs::path dir = freshFolder("log-link-files");
    fs::path victim = dir / "victim.txt";
    writeFile(victim, "precious\n");
    fs::create_symlink(victim, dir / "host.log");
    HostRun run =
        runHost("log-link", {"run", kScenarios + "/probe.scn", "--log", (dir / "host.log").string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "epc-host: --log: '" + (dir / "host.log").string() +
                           "' is a symbolic link; the records are not written through it\n");
    EXPECT_EQ(readFile(victim), "precious\n");
}

// A record sink that cannot write (a full disk) is said once on the standard
// error, however many runs wrote to it, and the run's status is 2.
TEST(RecordLog, RecordsThatCannotBeWrittenAreSaidOnceAndFailTheRun) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "the system has no /dev/full";
    const std::string probe = kScenarios + "/probe.scn";
    const std::vector<std::vector<std::string>> runs = {{"run"}, {"run", probe, probe}};
    int i = 0;
    for (const auto& args : runs) {
        std::vector<std::string> all = {"--log", "/dev/full", "--trace-level", "2"};
        all.insert(all.end(), args.begin(), args.end());
        HostRun run = runHost("log-full" + std::to_string(i++), all);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(
            run.err,
            "epc-host: the diagnostic records cannot be written to '/dev/full': No space left on device\n");
    }
}

// "--log -": the records on the standard error, with paths relative to the
// repository and the run's time beside the wall clock (on the real clock; the
// virtual one writes "virtual" for the wall clock).
TEST(RecordLog, DashSendsTheRecordsToStandardError) {
    HostRun run = runHost("log-dash", {"run", kScenarios + "/probe.scn", "--clock", "real", "--time-scale",
                                       "10", "--log", "-"});
    EXPECT_EQ(run.status, 0) << run.err;
    auto records = lines(run.err);
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(has(records.front(), " L1 EPC_TAVIK2 dvcprx/tavik/")) << records.front();
    EXPECT_FALSE(has(run.err, fs::path(kScenarios).parent_path().string())) << records.front();
    // "2026-01-02 10:11:12.345 +0.031s [thread] ..."
    ASSERT_GT(records.front().size(), 25u);
    EXPECT_EQ(records.front().substr(23, 2), " +") << records.front();
}

// One JUnit testsuite per scenario and one testcase per expectation; the JSON
// report carries the timeline and the expectations.
TEST(Reports, JunitAndJsonOfAFailingAndAPassingScenario) {
    fs::path dir = freshFolder("reports");
    fs::path failing = dir / "failing.scn";
    writeFile(failing,
              "controller requestPing 100\n"
              "expect controller onEngineReachable\n"
              "expect controller onEngineUnreachable within 200ms\n");
    const std::string probe = kScenarios + "/probe.scn";
    HostRun run =
        runHost("reports", {"run", failing.string(), probe, "--time-scale", "10", "--report", "junit",
                            (dir / "out.xml").string(), "--report=json", (dir / "out.json").string()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;

    auto xpath = [&](const std::string& expression) {
        fs::path result = dir / "xpath.txt";
        std::string command = shellQuoted(kXmllint) + " --xpath " + shellQuoted(expression) + " " +
                              shellQuoted((dir / "out.xml").string()) + " >" + shellQuoted(result.string()) +
                              " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << expression << ": " << readFile(result);
        std::string text = readFile(result);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    EXPECT_EQ(xpath("count(/testsuites/testsuite)"), "2");
    // The suite is named by the path from the working directory.
    fs::path fromHere = failing.lexically_relative(fs::current_path());
    if (fromHere.empty() || *fromHere.begin() == "..") fromHere = failing;
    EXPECT_EQ(xpath("string(/testsuites/testsuite[1]/@name)"), fromHere.string());
    EXPECT_EQ(xpath("count(/testsuites/testsuite[1]/testcase)"), "2");
    EXPECT_EQ(xpath("count(/testsuites/testsuite[2]/testcase)"), "4");
    EXPECT_EQ(xpath("count(//testcase/failure)"), "1");
    EXPECT_EQ(xpath("string(//testcase[failure]/@name)"), "expect controller onEngineUnreachable");
    EXPECT_EQ(xpath("string(//failure/@message)"),
              failing.string() + ":3: expect controller onEngineUnreachable not seen within 200ms");
    EXPECT_TRUE(has(xpath("string(//failure)"), "controller ")) << xpath("string(//failure)");

    auto json = nlohmann::json::parse(readFile(dir / "out.json"));
    EXPECT_EQ(json["status"], 1);
    ASSERT_EQ(json["scenarios"].size(), 2u);
    const auto& first = json["scenarios"][0];
    EXPECT_EQ(first["file"], failing.string());
    EXPECT_EQ(first["passed"], false);
    ASSERT_EQ(first["expectations"].size(), 2u);
    EXPECT_EQ(first["expectations"][0]["held"], true);
    EXPECT_EQ(first["expectations"][0]["line"], 2);
    const auto& failed = first["expectations"][1];
    EXPECT_EQ(failed["held"], false);
    EXPECT_EQ(failed["client"], "controller");
    EXPECT_EQ(failed["failure"],
              failing.string() + ":3: expect controller onEngineUnreachable not seen within 200ms");
    bool eventInTimeline = false;
    for (const auto& entry : first["timeline"]) {
        eventInTimeline = eventInTimeline || (entry["side"] == "controller" && entry["arrow"] == "<-" &&
                                              entry.value("event", "") == "onEngineReachable");
    }
    EXPECT_TRUE(eventInTimeline);
    EXPECT_EQ(json["scenarios"][1]["passed"], true);
    EXPECT_EQ(json["scenarios"][1]["expectations"].size(), 4u);
}

// The picture is well-formed SVG with the four lanes, the three bands, the
// events as marks and the expectations.
TEST(Picture, DefaultScenarioAsWellFormedSvgWithLanesAndBands) {
    fs::path dir = freshFolder("svg");
    fs::path svg = dir / "default.svg";
    HostRun run = runHost("svg", {"run", "--time-scale", "10", "--svg", svg.string()});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    fs::path result = dir / "xmllint.txt";
    std::string check = shellQuoted(kXmllint) + " --noout " + shellQuoted(svg.string()) + " >" +
                        shellQuoted(result.string()) + " 2>&1";
    ASSERT_EQ(std::system(check.c_str()), 0) << readFile(result);
    auto count = [&](const std::string& expression) {
        std::string command = shellQuoted(kXmllint) + " --xpath " + shellQuoted("count(" + expression + ")") +
                              " " + shellQuoted(svg.string()) + " >" + shellQuoted(result.string()) + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << readFile(result);
        return std::stoi(readFile(result));
    };
    const std::string svgNs = "*[local-name()='svg']";
    EXPECT_EQ(count("/" + svgNs), 1);
    for (const char* id : {"lane-controller", "lane-printer", "lane-engine", "lane-host", "band-accessor",
                           "band-tuif", "band-power"}) {
        EXPECT_EQ(count("//*[@id='" + std::string(id) + "']"), 1) << id;
    }
    // The links come up and go down; the engine reports standby, then sleep.
    EXPECT_GE(count("//*[@id='band-accessor']/*[local-name()='rect']"), 3);
    EXPECT_GE(count("//*[@id='band-tuif']/*[local-name()='rect']"), 3);
    EXPECT_GE(count("//*[@id='band-power']/*[local-name()='rect']"), 3);
    EXPECT_GE(count("//*[@id='lane-controller']/*[@class='event']"), 5);
    EXPECT_GE(count("//*[@id='lane-printer']/*[@class='command']"), 1);
    EXPECT_EQ(count("//*[@class='expectation held']"), 13);
    EXPECT_EQ(count("//*[@class='expectation failed']"), 0);
}

TEST(OtherCommands, VersionListAndHelpOfAnOperation) {
    HostRun version = runHost("version", {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("epc-host ", 0), 0u) << version.out;

    HostRun list = runHost("list", {"list", kScenarios});
    EXPECT_EQ(list.status, 0) << list.err;
    auto listed = lines(list.out);
    size_t shipped = 0;
    for (const auto& entry : fs::directory_iterator(kScenarios))
        shipped += entry.path().extension() == ".scn";
    EXPECT_EQ(listed.size(), shipped);
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const std::string& l) {
        return l.rfind("probe.scn", 0) == 0 && has(l, "The reachability probe: one ICMP echo per request");
    })) << list.out;
    EXPECT_EQ(runHost("list-bad", {"list", kWork + "/no-such-folder"}).status, 2);

    HostRun help = runHost("help-op", {"help", "requestPing"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(has(help.out, "controller requestPing N>=0")) << help.out;
    HostRun event = runHost("help-event", {"help", "onPowerStateChanged"});
    EXPECT_TRUE(has(event.out, "expect printer onPowerStateChanged [N] [within DURATION]")) << event.out;
    HostRun unknown = runHost("help-unknown", {"help", "fly"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(has(unknown.err, "no command, operation or event is named 'fly'")) << unknown.err;

    HostRun shell = runHost("shell-help", {"shell", "--time-scale", "10"}, "help sendToSleep\nquit\n");
    EXPECT_TRUE(has(shell.out, "printer sendToSleep\n")) << shell.out;
}

// The summary line of an exploration, in numbers.
struct Summary {
    long first = -1, last = -1, runs = -1, steps = -1, violations = -1;
};

Summary summaryOf(const std::string& out) {
    static const std::regex kLine(
        R"(explored seeds (\d+)\.\.(\d+): (\d+) runs, (\d+) steps, \d+ states reached, (\d+) violations)");
    std::smatch m;
    Summary summary;
    if (std::regex_search(out, m, kLine)) {
        summary = {std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4]), std::stol(m[5])};
    }
    return summary;
}

// A module that queues work of its own after it confirmed terminateModule:
// the explorer names the seed and the promise broken, shrinks the run to a
// scenario of a few lines and writes it, and the file replays the fault.
TEST(Explorer, FindsShrinksAndReplaysAFaultOfTheModule) {
    const fs::path out = work() / "explore-fault-out";
    fs::remove_all(out);
    HostRun run = runHost("explore-fault", {"explore", "--module", kLateWork, "--seed", "1", "--runs", "16",
                                            "--steps", "20", "--out", out.string()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    std::smatch found;
    static const std::regex kFound(
        R"re(seed (\d+): invariant 1 broken: work of "EPC Late Work" (ran after|queued at) confirmTerminateModule)re");
    ASSERT_TRUE(std::regex_search(run.out, found, kFound)) << run.out;
    const std::string seed = found[1];
    const Summary summary = summaryOf(run.out);
    EXPECT_EQ(summary.runs, 16) << run.out;
    EXPECT_GE(summary.violations, 1) << run.out;

    const fs::path file = out / ("seed-" + seed + ".scn");
    ASSERT_TRUE(fs::exists(file)) << run.out;
    const std::string text = readFile(file);
    auto all = lines(text);
    const auto commands =
        std::count_if(all.begin(), all.end(), [](const std::string& l) { return !l.empty() && l[0] != '#'; });
    // Which lines the fault needs depends on the interleaving the seed gives;
    // a few of the twenty are left.
    EXPECT_GE(commands, 1) << text;
    EXPECT_LE(commands, 3) << text;
    EXPECT_TRUE(has(text, "# seed: " + seed + "\n")) << text;
    EXPECT_TRUE(has(text, "\n# Replay: epc-host run " + file.string() + "\n")) << text;

    HostRun replay = runHost("explore-replay", {"run", "--module", kLateWork, "--seed", seed, file.string()});
    EXPECT_EQ(replay.status, 1) << replay.out << replay.err;
    EXPECT_TRUE(has(replay.out + replay.err, "invariant 1 broken after")) << replay.out << replay.err;
}

// A found file carries everything that decided its run: seed, clock, steps,
// trace level, module, settings (path and digest, never a secret) and the
// host's version. "run FILE" alone replays it, and says when the settings
// or the host differ from those it was found with.
TEST(Explorer, AFoundFileCarriesItsRunAndReplaysAlone) {
    const fs::path out = work() / "explore-carry-out";
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path settings = out / "my.settings";
    writeFile(settings, readFile(kSettings));
    HostRun run =
        runHost("explore-carry", {"explore", "--module", kLateWork, "--settings", settings.string(), "--seed",
                                  "1", "--runs", "16", "--steps", "20", "--out", out.string()});
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(run.out, found, std::regex(R"(seed (\d+): invariant 1 broken)")))
        << run.out;
    const fs::path file = out / ("seed-" + std::string(found[1]) + ".scn");
    const std::string text = readFile(file);
    // The trace level is the found run's world's.
    std::smatch level;
    ASSERT_TRUE(std::regex_search(text, level, std::regex(R"(# trace-level: ([012])\n)"))) << text;
    for (const std::string& line :
         {"# seed: " + std::string(found[1]) + "\n", "# world: " + std::string(found[1]) + "\n",
          std::string("# clock: virtual\n"), std::string("# steps: 20\n"), "# module: " + kLateWork + "\n",
          "# settings: " + settings.string() + "\n", std::string("# settings-digest: sha256:"),
          std::string("# host: epc-host ")}) {
        EXPECT_TRUE(has(text, line)) << line << "\n" << text;
    }
    for (const char* secret : {"135791", "SIMULATED-R742MNP-1"}) EXPECT_FALSE(has(text, secret)) << text;

    // The file alone: its module, its seed, its trace level.
    HostRun replay =
        runHost("explore-carry-replay", {"run", "--log", (out / "replay.log").string(), file.string()});
    EXPECT_EQ(replay.status, 1) << replay.out << replay.err;
    EXPECT_TRUE(has(replay.out + replay.err, "invariant 1 broken after")) << replay.out << replay.err;
    EXPECT_TRUE(has(replay.out, "diagnostic records (trace level " + std::string(level[1]) + ")"))
        << replay.out;
    EXPECT_FALSE(has(replay.err, "warning")) << replay.err;

    // Other settings, and another host: the replay says so. A changed login
    // code alone is no other digest: the secret is not in it.
    writeFile(settings, std::regex_replace(readFile(kSettings), std::regex("135791"), "246802"));
    HostRun sameDigest = runHost("explore-carry-replay", {"run", file.string()});
    EXPECT_FALSE(has(sameDigest.err, "differ from those it was found with")) << sameDigest.err;
    writeFile(settings, std::regex_replace(readFile(kSettings), std::regex("SIMU"), "SIMX"));
    std::string older = std::regex_replace(text, std::regex("# host: [^\n]*"), "# host: epc-host 0.0.1");
    writeFile(out / "older.scn", older);
    HostRun differs = runHost("explore-carry-replay", {"run", (out / "older.scn").string()});
    EXPECT_TRUE(has(differs.err, "epc-host: warning: " + (out / "older.scn").string() + ": the settings '" +
                                     settings.string() + "' differ from those it was found with"))
        << differs.err;
    EXPECT_TRUE(has(differs.err, ": it was found by epc-host 0.0.1, this is epc-host ")) << differs.err;
}

// Every schedule of a short scenario within the bound: a clean one passes and
// counts its schedules; the faulty module's late work is found in one, whose
// file carries its "# schedule:" line and replays the fault; PCT prints the
// probability it guarantees.
TEST(Schedules, EnumeratesJudgesWritesAndReplays) {
    const std::string clean =
        (fs::path(kScenarios) / "regressions" / "disconnect-right-after-connect.scn").string();
    HostRun all = runHost("schedules-clean", {"run", "--schedules", "all", "--bound", "2", clean});
    EXPECT_EQ(all.status, 0) << all.out << all.err;
    static const std::regex kCount(R"(schedules: (\d+) \(bound 2: 1 with 0, (\d+) with 1, (\d+) with 2;)");
    std::smatch count;
    ASSERT_TRUE(std::regex_search(all.out, count, kCount)) << all.out;
    EXPECT_GT(std::stol(count[2]), 0) << all.out;
    EXPECT_EQ(std::stol(count[1]), 1 + std::stol(count[2]) + std::stol(count[3])) << all.out;
    EXPECT_TRUE(has(all.out, "end states: ")) << all.out;
    // A bound of 0 is the posting order alone.
    HostRun none = runHost("schedules-bound0", {"run", "--schedules", "all", "--bound", "0", clean});
    EXPECT_EQ(none.status, 0) << none.out << none.err;
    EXPECT_TRUE(has(none.out, "schedules: 1 (bound 0: 1 with 0;")) << none.out;

    const fs::path out = work() / "schedules-fault-out";
    fs::remove_all(out);
    const fs::path scenario = work() / "schedules-fault.scn";
    writeFile(scenario, "controller connectAccessorDevice\nwait 1s\n");
    HostRun fault = runHost("schedules-fault", {"run", "--module", kLateWork, "--schedules", "all", "--out",
                                                out.string(), scenario.string()});
    EXPECT_EQ(fault.status, 1) << fault.out << fault.err;
    EXPECT_TRUE(has(fault.out, "invariant 1 broken")) << fault.out;
    const fs::path file = out / "schedules-fault-schedule.scn";
    ASSERT_TRUE(fs::exists(file)) << fault.out;
    const std::string text = readFile(file);
    EXPECT_TRUE(has(text, "\n# schedule: ")) << text;
    HostRun replay = runHost("schedules-replay", {"run", "--module", kLateWork, file.string()});
    EXPECT_EQ(replay.status, 1) << replay.out << replay.err;
    EXPECT_TRUE(has(replay.out, "schedule ")) << replay.out;
    EXPECT_TRUE(has(replay.out + replay.err, "invariant 1 broken after")) << replay.out << replay.err;

    HostRun pct = runHost("schedules-pct", {"run", "--schedules", "pct:2", "--runs", "5", clean});
    EXPECT_EQ(pct.status, 0) << pct.out << pct.err;
    EXPECT_TRUE(
        has(pct.out, "PCT depth 2: each run finds a fault of depth 2 with a probability of at least "))
        << pct.out;
    EXPECT_TRUE(has(pct.out, "schedules: 5 (PCT depth 2)")) << pct.out;
}

// A scenario's expectation that fails in a schedule fails the run, as it
// fails a plain run, with no invariant broken: both ways of drawing schedules.
TEST(Schedules, AFailedExpectationFailsTheRun) {
    const fs::path file = work() / "schedules-expectation.scn";
    writeFile(file, "controller requestPing 100\nexpect controller onEngineUnreachable within 1s\n");
    for (const char* how : {"all", "pct:2"}) {
        HostRun run = runHost(std::string("schedules-expectation-") + (how[0] == 'a' ? "all" : "pct"),
                              {"run", "--schedules", how, "--runs", "3", file.string()});
        EXPECT_EQ(run.status, 1) << how << ": " << run.out << run.err;
        EXPECT_TRUE(has(run.out, " with a failed expectation\nFAIL: ")) << how << ": " << run.out;
        EXPECT_FALSE(has(run.out, "PASS")) << how << ": " << run.out;
    }
}

// A schedule replays the same run every time: the same timeline, whatever
// ran before.
TEST(Schedules, AFilesScheduleReplaysTheSameRun) {
    const fs::path file = work() / "schedule-replay.scn";
    writeFile(file,
              "# schedule: 0:1 2:1\ncontroller connectAccessorDevice\ncontroller disconnectAccessorDevice\n");
    HostRun first = runHost("schedule-replay-1", {"run", file.string()});
    HostRun second = runHost("schedule-replay-2", {"run", file.string()});
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_TRUE(has(first.out, "schedule 0:1 2:1; replay: ")) << first.out;
    auto timeline = [](const std::string& text) {
        std::string kept;
        for (const auto& line : lines(text)) {
            if (line.find("real") == std::string::npos && line.find("host.log") == std::string::npos)
                kept += line + "\n";
        }
        return kept;
    };
    EXPECT_EQ(timeline(first.out), timeline(second.out));
}

// Seeds shard: two ranges explore what the whole range does, and their
// summaries add up to its summary.
TEST(Explorer, SeedRangesShardAndTheirSummariesAddUp) {
    auto explore = [](const std::string& name, const std::string& seed, const std::string& runs) {
        HostRun run = runHost(name, {"explore", "--seed", seed, "--runs", runs, "--steps", "30", "--out",
                                     (work() / (name + "-out")).string()});
        // Violations found or none; never a budget stop.
        EXPECT_LE(run.status, 1) << run.out << run.err;
        return summaryOf(run.out);
    };
    const Summary whole = explore("explore-whole", "7", "6");
    const Summary first = explore("explore-first", "7", "3");
    const Summary second = explore("explore-second", "10", "3");
    EXPECT_EQ(whole.first, 7);
    EXPECT_EQ(whole.last, 12);
    EXPECT_EQ(first.last + 1, second.first);
    EXPECT_EQ(first.runs + second.runs, whole.runs);
    EXPECT_EQ(first.steps + second.steps, whole.steps);
    EXPECT_EQ(first.violations + second.violations, whole.violations);
}

// An exploration that its budget stops before its seeds are done says so and
// fails: seeds left unexplored are no pass.
TEST(Explorer, ABudgetStopFails) {
    HostRun run = runHost("explore-budget", {"explore", "--seed", "1", "--runs", "100000", "--budget", "1ms",
                                             "--out", (work() / "explore-budget-out").string()});
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "the budget of 1ms ran out after ")) << run.out;
}

// The guided search keeps what reached something new in its corpus, draws
// from it, and the summary counts the rows reached and names the others.
TEST(Explorer, GuidedSearchKeepsACorpusAndCountsTheRowsReached) {
    const fs::path corpus = work() / "explore-guided-corpus";
    fs::remove_all(corpus);
    auto guided = [&] {
        return runHost("explore-guided",
                       {"explore", "--guided", "--corpus", corpus.string(), "--seed", "1", "--runs", "12",
                        "--steps", "20", "--out", (work() / "explore-guided-out").string()});
    };
    HostRun run = guided();
    EXPECT_LE(run.status, 1) << run.out << run.err;
    std::smatch reached;
    ASSERT_TRUE(std::regex_search(run.out, reached,
                                  std::regex(R"(reached (\d+) of (\d+) rows, (\d+) scenarios kept)")))
        << run.out;
    EXPECT_GT(std::stoi(reached[1]), 0);
    EXPECT_LT(std::stoi(reached[1]), std::stoi(reached[2])) << run.out;
    EXPECT_TRUE(has(run.out, "never reached:\n  ")) << run.out;
    const auto kept = std::distance(fs::directory_iterator(corpus), fs::directory_iterator());
    EXPECT_EQ(kept, std::stoi(reached[3]));
    EXPECT_GT(kept, 0);
    // The same seeds from the same (empty) corpus reach the same rows.
    fs::remove_all(corpus);
    HostRun again = guided();
    std::smatch reachedAgain;
    ASSERT_TRUE(std::regex_search(again.out, reachedAgain,
                                  std::regex(R"(reached \d+ of \d+ rows, \d+ scenarios kept)")));
    EXPECT_EQ(reachedAgain[0], reached[0]);
}

// An exploration's summary as it compares across ways of running it: the
// time left out, and the violations' files by name (each way writes to a
// folder of its own).
nlohmann::json comparable(const fs::path& file) {
    nlohmann::json summary = nlohmann::json::parse(readFile(file), nullptr, false);
    if (summary.is_discarded()) return summary;
    summary.erase("seconds");
    for (auto& v : summary["violations"])
        v["file"] = fs::path(v["file"].get<std::string>()).filename().string();
    return summary;
}

// The summary lines with the time left out.
std::string withoutTime(const std::string& out, const std::string& folder) {
    std::string text = std::regex_replace(out, std::regex(R"(, \d+ ms\n)"), ", ms\n");
    return std::regex_replace(text, std::regex(folder + "/"), "OUT/");
}

std::string validateSummary(const fs::path& summary) {
    const fs::path log = summary.string() + ".check";
    const std::string command = shellQuoted(EPC_PYTHON) + " " + shellQuoted(EPC_VALIDATE_REPORT) + " json " +
                                shellQuoted(EPC_SUMMARY_SCHEMA) + " " + shellQuoted(summary.string()) + " >" +
                                shellQuoted(log.string()) + " 2>&1";
    return std::system(command.c_str()) == 0 ? std::string() : readFile(log) + " (" + summary.string() + ")";
}

// Same seeds, same findings: 200 seeds explored by one worker, by four, and
// as four shards run through GNU parallel and merged, give one summary, and
// each summary is valid against its schema.
TEST(Explorer, JobsAndMergedShardsFindWhatOneWorkerFinds) {
    const fs::path dir = work() / "explore-jobs";
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto explore = [&](const std::string& name, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"explore",   "--seed",
                                         "1",         "--runs",
                                         "200",       "--steps",
                                         "40",        "--quiet",
                                         "--out",     (dir / name).string(),
                                         "--summary", (dir / (name + ".json")).string()};
        args.insert(args.end(), more.begin(), more.end());
        HostRun run = runHost("explore-jobs-" + name, args);
        EXPECT_LE(run.status, 1) << run.out << run.err;
        return run;
    };
    const HostRun one = explore("one", {"--jobs", "1"});
    const HostRun four = explore("four", {"--jobs", "4"});
    EXPECT_TRUE(has(one.out, "explored seeds 1..200: 200 runs, ")) << one.out;
    EXPECT_EQ(withoutTime(four.out, (dir / "four").string()), withoutTime(one.out, (dir / "one").string()));

    // parallel runs the host as the recipe of sim/README.md does, on this
    // machine instead of over ssh.
    const std::string shard = shellQuoted(kHost) +
                              " explore --seed 1 --runs 200 --steps 40 --quiet --jobs 1" +
                              " --shard {}/4 --out " + shellQuoted((dir / "shard").string()) +
                              "-{} --summary " + shellQuoted((dir / "shard").string()) + "-{}.json";
    const std::string command = shellQuoted(EPC_PARALLEL) + " --will-cite --halt never -j4 " +
                                shellQuoted(shard) + " ::: 0 1 2 3 >" +
                                shellQuoted((dir / "parallel.txt").string()) + " 2>&1";
    const int raw = std::system(command.c_str());
    // parallel's status is the number of shards that failed: one with a
    // violation fails as the whole would.
    EXPECT_TRUE(WIFEXITED(raw)) << readFile(dir / "parallel.txt");
    EXPECT_EQ(WEXITSTATUS(raw) > 0, one.status == 1) << readFile(dir / "parallel.txt");
    std::vector<std::string> merge = {"merge", "--summary", (dir / "merged.json").string()};
    for (int i = 0; i < 4; ++i) {
        const fs::path file = dir / ("shard-" + std::to_string(i) + ".json");
        EXPECT_EQ(validateSummary(file), "");
        EXPECT_TRUE(has(readFile(file), "\"step\": 4")) << readFile(file);
        merge.push_back(file.string());
    }
    const HostRun merged = runHost("explore-jobs-merge", merge);
    EXPECT_EQ(merged.status, one.status) << merged.out << merged.err;

    for (const char* name : {"one.json", "four.json", "merged.json"})
        EXPECT_EQ(validateSummary(dir / name), "");
    nlohmann::json expected = comparable(dir / "one.json");
    ASSERT_FALSE(expected.is_discarded());
    EXPECT_EQ(expected["runs"], 200);
    EXPECT_EQ(expected["seeds"], nlohmann::json::parse(R"([{"first": 1, "step": 1, "count": 200}])"));
    EXPECT_EQ(comparable(dir / "four.json"), expected);
    // A shard shrinks the first violation of a kind that it finds, which the
    // whole range may have kept as found: the rest is the same.
    nlohmann::json sum = comparable(dir / "merged.json");
    for (auto* summary : {&sum, &expected}) {
        for (auto& v : (*summary)["violations"]) v.erase("shrunk"), v.erase("lines");
    }
    EXPECT_EQ(sum, expected);
}

// The guided search gives the same runs whatever the workers: a seed draws
// from the corpus as it stood well before it, so that past the first seeds,
// which draw from what the seeds before them kept, one worker and four keep
// the same scenarios and reach the same rows.
TEST(Explorer, GuidedWorkersKeepWhatOneWorkerKeeps) {
    const fs::path dir = work() / "explore-guided-jobs";
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto explore = [&](const std::string& name, const std::string& jobs) {
        HostRun run = runHost(
            "explore-guided-jobs-" + name,
            {"explore", "--guided", "--seed", "1", "--runs", "300", "--steps", "20", "--jobs", jobs,
             "--quiet", "--out", (dir / name).string(), "--summary", (dir / (name + ".json")).string()});
        EXPECT_LE(run.status, 1) << run.out << run.err;
        return run;
    };
    const HostRun one = explore("one", "1");
    const HostRun four = explore("four", "4");
    EXPECT_EQ(withoutTime(four.out, (dir / "four").string()), withoutTime(one.out, (dir / "one").string()));
    EXPECT_EQ(comparable(dir / "four.json")["guided"]["kept"],
              comparable(dir / "one.json")["guided"]["kept"]);
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir / "one" / "corpus"))
        kept.push_back(entry.path().filename());
    // Scenarios kept after the first 128 seeds, drawn from the corpus, show
    // that the mutation was the same.
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const std::string& name) {
        return std::stoi(name.substr(5)) > 128;
    })) << kept.size();
    for (const auto& file : kept) {
        EXPECT_EQ(std::regex_replace(readFile(dir / "four" / "corpus" / file), std::regex("/four/"), "/one/"),
                  readFile(dir / "one" / "corpus" / file))
            << file;
    }
}

// A module with a fault: the workers find the violations that one finds, in
// seed order, shrink the same ones and write the same files.
TEST(Explorer, WorkersReportViolationsInSeedOrderAsOneWorkerDoes) {
    const fs::path dir = work() / "explore-jobs-fault";
    fs::remove_all(dir);
    auto explore = [&](const std::string& name, const std::string& jobs) {
        return runHost("explore-jobs-fault-" + name,
                       {"explore", "--module", kLateWork, "--seed", "1", "--runs", "16", "--steps", "20",
                        "--jobs", jobs, "--quiet", "--out", (dir / name).string()});
    };
    const HostRun one = explore("one", "1");
    const HostRun four = explore("four", "4");
    EXPECT_EQ(one.status, 1) << one.out << one.err;
    EXPECT_EQ(four.status, 1) << four.out << four.err;
    EXPECT_TRUE(has(one.out, "shrunk to ")) << one.out;
    EXPECT_EQ(withoutTime(four.out, (dir / "four").string()), withoutTime(one.out, (dir / "one").string()));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "one")) files.push_back(entry.path().filename());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        EXPECT_EQ(std::regex_replace(readFile(dir / "four" / file), std::regex("/four/"), "/one/"),
                  readFile(dir / "one" / file))
            << file;
    }
}

// A worker that dies (a crash of the module, a sanitizer's abort) makes its
// seed a violation that names how it ended; other workers take the other
// seeds, and the exploration ends with every seed accounted for.
TEST(Explorer, AWorkerThatDiesMakesItsSeedAViolation) {
    const fs::path dir = work() / "explore-dying";
    fs::remove_all(dir);
    HostRun run = runHost("explore-dying", {"explore", "--module", EPC_DYING_MODULE, "--seed", "1", "--runs",
                                            "5", "--steps", "5", "--jobs", "2", "--quiet", "--out",
                                            dir.string(), "--summary", (dir / "summary.json").string()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    for (int seed = 1; seed <= 5; ++seed) {
        EXPECT_TRUE(has(run.out,
                        "seed " + std::to_string(seed) +
                            ": invariant 0 broken: the host failed: the worker running it ended by signal 9"))
            << run.out;
        EXPECT_TRUE(fs::exists(dir / ("seed-" + std::to_string(seed) + ".scn"))) << seed;
    }
    // A run that kills its worker is not shrunk: each attempt would too.
    EXPECT_FALSE(has(run.out, "shrunk")) << run.out;
    EXPECT_TRUE(has(run.out, "explored seeds 1..5: 5 runs, ")) << run.out;
    EXPECT_EQ(validateSummary(dir / "summary.json"), "");
}

// Summaries that do not add up are refused: a seed explored twice, a file
// that is no summary.
TEST(Explorer, MergeRefusesOverlappingShardsAndBadSummaries) {
    const fs::path dir = work() / "explore-merge-bad";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* range : {"1", "3"}) {
        runHost(std::string("explore-merge-bad-") + range,
                {"explore", "--seed", range, "--runs", "3", "--steps", "5", "--quiet", "--jobs", "1", "--out",
                 (dir / "out").string(), "--summary", (dir / (std::string(range) + ".json")).string()});
    }
    HostRun twice =
        runHost("explore-merge-twice", {"merge", (dir / "1.json").string(), (dir / "3.json").string()});
    EXPECT_EQ(twice.status, 2) << twice.out << twice.err;
    EXPECT_TRUE(has(twice.err, "seed 3 was explored twice")) << twice.err;
    writeFile(dir / "bad.json", R"({"format": "epc-host explore summary", "formatVersion": 1, "seeds": 5})");
    HostRun bad =
        runHost("explore-merge-badfile", {"merge", (dir / "1.json").string(), (dir / "bad.json").string()});
    EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
    EXPECT_TRUE(has(bad.err, "bad.json: ")) << bad.err;
    // A folder in the summary's place is refused before anything runs.
    HostRun folder =
        runHost("explore-merge-folder", {"explore", "--runs", "1", "--steps", "5", "--quiet", "--out",
                                         (dir / "out").string(), "--summary", dir.string()});
    EXPECT_EQ(folder.status, 2) << folder.out << folder.err;
    EXPECT_FALSE(has(folder.out, "explored")) << folder.out;
}

// The rows the summary counts are those that can be reached, the same for
// every exploration: which seeds ran changes how many were reached, never
// the total.
TEST(Explorer, TheRowTotalIsTheSameForEverySeed) {
    std::set<std::string> totals;
    for (const char* seed : {"1", "40", "90"}) {
        HostRun run = runHost("explore-rows", {"explore", "--quiet", "--seed", seed, "--runs", "3", "--steps",
                                               "30", "--out", (work() / "explore-rows-out").string()});
        std::smatch reached;
        ASSERT_TRUE(std::regex_search(run.out, reached, std::regex(R"(reached \d+ of (\d+) rows)")))
            << run.out;
        totals.insert(reached[1]);
    }
    EXPECT_EQ(totals.size(), 1u);
}

// Each fault of a service's boundary, played from a scenario, is a line of
// the engine's log when it is set or delivered, so that a judge sees it.
struct FaultLine {
    const char* name;
    const char* scenario;
    const char* line;
};

class FaultStimulus : public ::testing::TestWithParam<FaultLine> {};

TEST_P(FaultStimulus, ShowsInTheEnginesLog) {
    const FaultLine& fault = GetParam();
    const fs::path file = work() / (std::string("fault-") + fault.name + ".scn");
    writeFile(file, fault.scenario);
    HostRun run = runHost(std::string("fault-") + fault.name, {"run", "--seed", "1", file.string()});
    EXPECT_TRUE(has(run.out, std::string("engine      -> ") + fault.line)) << run.out << run.err;
    // The module copes with every fault as its promises say.
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultStimulus,
    ::testing::Values(
        FaultLine{"accessor_session", "engine service-fault accessor open-session\nwait 1s\n",
                  "fault accessor openSession -> fails"},
        FaultLine{"tuif_connect", "engine service-fault tuif connect\nwait 1s\n",
                  "fault tuif Connect -> fails"},
        FaultLine{"fmvl_session", "engine service-fault fmvl open-session\nwait 1s\n",
                  "fault fmvl openSession -> fails"},
        FaultLine{"transfer_connect", "engine service-fault transfer connect\nwait 1s\n",
                  "fault transfer Connect -> fails"},
        FaultLine{"sysconfig_connect", "engine service-fault sysconfig connect\nwait 1s\n",
                  "fault sysconfig Connect -> fails"},
        FaultLine{"ssm_client", "engine service-fault ssm open-session\nwait 1s\n",
                  "fault ssm getClient -> fails"},
        FaultLine{"no_port", "engine no-port times=2\n", "fault accessor getPort -> nothing (2 times)"},
        FaultLine{"no_message", "engine no-message\n", "fault accessor createMessage -> nothing"},
        FaultLine{"notification", "engine notification 2\nwait 1ms\n", "fault accessor notification 2"},
        FaultLine{"icmp_create", "engine icmp-fail create 24\n",
                  "fault ICMP IcmpCreateFile -> fails with 24"},
        FaultLine{"echo_unreachable",
                  "engine echo host-unreachable\ncontroller requestPing 100\nwait 200ms\n",
                  "fault echo -> status 11003"},
        FaultLine{"unknown_event",
                  "controller connectTuifDevice\nwait 1s\nengine unknown-event 0x1234 00\nwait 1ms\n",
                  "fault tuif event 0x1234 to the clients of 0x0010"},
        FaultLine{"transfer_gone", "engine transfer-disconnected\nwait 1ms\n", "fault transfer disconnected"},
        FaultLine{"late_cancels", "engine cancel-reports late\nwait 1s\nengine cancel-reports on-time\n",
                  "fault time service cancel reports -> late"},
        FaultLine{"duplicate_reply", "engine duplicate-reply\ncontroller connectAccessorDevice\nwait 1s\n",
                  "fault accessor reply 1 delivered twice"},
        FaultLine{"confirmation_twice",
                  "engine confirmation twice\ncontroller connectAccessorDevice\n"
                  "expect controller onAccessorConnected\nexpect no controller onAccessorConnected for 1s\n",
                  "fault accessor connectSequenceComplete delivered twice"},
        FaultLine{"confirmation_unasked",
                  "engine confirmation unasked\nexpect no controller onAccessorConnected for 1s\n",
                  "fault accessor connectSequenceComplete unasked"},
        FaultLine{"held_events_reply",
                  "engine hold-reply events\ncontroller connectAccessorDevice\nwait 1s\n"
                  "engine connection-error\nwait 1s\ncontroller connectAccessorDevice\n"
                  "expect controller onAccessorConnected\nexpect no controller onAccessorConnected for 1s\n",
                  "fault accessor reply 5 succeeds after its connection went"}),
    [](const ::testing::TestParamInfo<FaultLine>& info) { return std::string(info.param.name); });

}  // namespace
