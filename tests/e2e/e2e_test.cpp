// End-to-end runs of epc-host against the built module plug-in and the
// simulated engine: every shipped scenario passes, the default scenario shows
// the whole module, and bad scenarios, options and settings give their exit
// statuses and texts. The host runs as a child process with a large time scale.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kHost = EPC_HOST;
const std::string kScenarios = EPC_SCENARIOS;
const std::string kSettings = EPC_SETTINGS;
const std::string kWork = EPC_E2E_WORK;

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string log;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the host with the arguments; a log file of the test's own unless the
// arguments name one. The name keeps the files of parallel tests apart.
HostRun runHost(const std::string& name, const std::vector<std::string>& args,
                const std::string& input = "") {
    fs::path dir = fs::path(kWork) / name;
    fs::create_directories(dir);
    fs::path out = dir / "out.txt", err = dir / "err.txt", in = dir / "in.txt", log = dir / "host.log";
    fs::remove(log);
    writeFile(in, input);
    std::string command = quoted(kHost);
    bool hasLog = false;
    for (const auto& arg : args) {
        command += " " + quoted(arg);
        hasLog = hasLog || arg.rfind("--log", 0) == 0;
    }
    if (!hasLog) command += " --log " + quoted(log.string());
    command += " <" + quoted(in.string()) + " >" + quoted(out.string()) + " 2>" + quoted(err.string());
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
    fs::path file = fs::path(kWork) / "unheard.scn";
    writeFile(file,
              "controller connectAccessorDevice\n"
              "expect controller onAccessorConnected\n"
              "# the engine answers the probe, so this does not come\n"
              "controller requestPing 100\n"
              "expect controller onEngineUnreachable within 300ms\n");
    HostRun run = runHost("unheard", {"run", file.string(), "--time-scale", "10"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(lastLine(run.out), "FAIL: line 5: expect controller onEngineUnreachable not seen within 300ms");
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
        fs::path file = fs::path(kWork) / ("bad" + std::to_string(i++) + ".scn");
        writeFile(file, c.text);
        HostRun run = runHost("bad-scenario", {"run", file.string()});
        EXPECT_EQ(run.status, 2) << c.text;
        EXPECT_EQ(run.err, file.string() + c.error + "\n");
        // Nothing was loaded or run.
        EXPECT_EQ(run.out, "");
    }
    HostRun missing = runHost("bad-scenario", {"run", kWork + "/no-such.scn"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, kWork + "/no-such.scn:0: cannot read the scenario file\n");
}

TEST(BadOptions, ExitTwoWithWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    fs::path noName = fs::path(kWork) / "no-name.settings";
    writeFile(noName, "login.name = X\n= 5\n");
    fs::path partial = fs::path(kWork) / "partial.settings";
    writeFile(partial, "login.name = X\nengine.address = 127.0.0.1\n");
    const Case cases[] = {
        {{"run", "--time-scale", "0"},
         "epc-host: --time-scale: '0' is not a number above 0 and up to 10000\n"},
        {{"run", "--colour"}, "epc-host: unknown option '--colour' (see epc-host --help)\n"},
        {{}, "epc-host: a command is needed: run [SCENARIO] or shell (see epc-host --help)\n"},
        {{"run", "--module", kWork + "/nothing.so"},
         "epc-host: cannot load the module '" + kWork + "/nothing.so': "},
        {{"run", "--settings", noName.string()}, noName.string() + ":2: expected \"name = value\"\n"},
        {{"run", "--settings", partial.string()}, partial.string() + ": the setting login.code is missing\n"},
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
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(has(run.out, "<stdin>:3: unknown command 'fly'")) << run.out;
    EXPECT_TRUE(has(run.out, "FAIL: line 4: expect controller onEngineReachable not seen within 100ms"))
        << run.out;
    // quit ends the shell: the line after it is not run.
    EXPECT_FALSE(has(run.out, "-> disconnectAccessorDevice")) << run.out;
    EXPECT_EQ(lastLine(run.out), "FAIL: 1 expectation did not hold, 2 held");
}

}  // namespace
