// epc-host as a CI tool and at a terminal: the files it writes are never
// written through a planted link and a pipe in their place is refused at once;
// the settings it reads are checked before the module is loaded; its reports
// validate against the JUnit and JSON schemas; a scenario file carries its
// seed. The host runs as a child process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

const std::string kHost = EPC_HOST;
const std::string kScenarios = EPC_SCENARIOS;
const std::string kSettings = EPC_SETTINGS;
const std::string kWork = EPC_CLI_WORK;
const std::string kPython = EPC_PYTHON;
const std::string kValidate = EPC_VALIDATE_REPORT;
const std::string kJunitSchema = EPC_JUNIT_SCHEMA;
const std::string kJsonSchema = EPC_JSON_SCHEMA;
const std::string kScript = EPC_SCRIPT;

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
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

std::string shellWord(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

fs::path freshFolder(const std::string& name) {
    fs::path dir = fs::path(kWork) / name;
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

// Runs the host in the test's folder. A host that would block on a pipe is
// ended by timeout(1) after a minute, so that the test fails instead of
// hanging; env: "NAME=value" words put before the command.
HostRun runHost(const fs::path& dir, const std::vector<std::string>& args, const std::string& env = "") {
    fs::path out = dir / "out.txt", err = dir / "err.txt";
    std::string command = "cd " + shellWord(dir.string()) + " && " + env + " timeout 60 " + shellWord(kHost);
    for (const auto& arg : args) command += " " + shellWord(arg);
    command += " </dev/null >" + shellWord(out.string()) + " 2>" + shellWord(err.string());
    int raw = std::system(command.c_str());
    HostRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

const std::string kProbe = EPC_SCENARIOS "/probe.scn";

// Every file the host writes, given a symbolic link to another file: the
// other file stays as it was and the host says why it did not write.
TEST(OutputFiles, PlantedLinksAreNotWrittenThrough) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"run", kProbe, "--report", "json", "out"},
         "epc-host: --report: 'out' is a symbolic link; the report is not written through it\n"},
        {{"run", kProbe, "--report", "junit", "out"},
         "epc-host: --report: 'out' is a symbolic link; the report is not written through it\n"},
        {{"run", kProbe, "--svg", "out"},
         "epc-host: --svg: 'out' is a symbolic link; the picture is not written through it\n"},
        {{"explore", "--module", "no-such-module.so", "--seed", "1", "--runs", "1", "--out", "."},
         "epc-host: --out: './seed-1.scn' is a symbolic link; the scenario is not written through it\n"},
    };
    for (const auto& c : cases) {
        fs::path dir = freshFolder("planted-link");
        writeFile(dir / "victim", "precious\n");
        fs::create_symlink(dir / "victim", dir / (c.args[0] == "explore" ? "seed-1.scn" : "out"));
        HostRun run = runHost(dir, c.args);
        EXPECT_NE(run.status, 0) << c.args.back();
        EXPECT_TRUE(has(run.err, c.error)) << run.err;
        EXPECT_EQ(readFile(dir / "victim"), "precious\n") << c.args.back();
    }
}

// A report replaces the file that was there, whole, and leaves no file of
// its own beside it.
TEST(OutputFiles, AReportReplacesTheOldFileWhole) {
    fs::path dir = freshFolder("replace");
    writeFile(dir / "r.json", std::string(100000, 'x'));
    HostRun run = runHost(dir, {"run", kProbe, "--report", "json", "r.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto json = nlohmann::json::parse(readFile(dir / "r.json"));
    EXPECT_EQ(json["status"], 0);
    EXPECT_EQ(folderEntries(dir), (std::vector<std::string>{"err.txt", "out.txt", "r.json"}));
}

// A named pipe given as an output would block the host until a reader came;
// it is refused at once, before anything runs.
TEST(OutputFiles, ANamedPipeIsRefusedAtOnce) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"run", kProbe, "--log", "pipe"}, "epc-host: --log: 'pipe' is a named pipe;"},
        {{"run", kProbe, "--report", "junit", "pipe"},
         "epc-host: --report: 'pipe' is a named pipe; the report goes to a regular file or '-'\n"},
        {{"run", kProbe, "--svg", "pipe"},
         "epc-host: --svg: 'pipe' is a named pipe; the picture goes to a regular file or '-'\n"},
    };
    for (const auto& c : cases) {
        fs::path dir = freshFolder("pipe");
        ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
        HostRun run = runHost(dir, c.args);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_TRUE(has(run.err, c.error)) << run.err;
        // Refused before the run: no timeline was printed.
        EXPECT_FALSE(has(run.out, "load ")) << run.out;
    }
}

// The settings reader takes a regular file of at most 1 MiB, and checks every
// setting before the module is loaded; what it echoes is escaped and cut.
TEST(SettingsFile, RefusesWhatIsNotASettingsFile) {
    fs::path dir = freshFolder("settings");
    const std::string example = readFile(kSettings);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    writeFile(dir / "big", example + std::string(2 * 1024 * 1024, '#'));
    writeFile(dir / "unknown", example + "\nlogin.colour = blue\n");
    writeFile(dir / "escape", "login.\x1b]0;owned\x07name = X\n");
    auto withIdentity = [&](const std::string& name, const std::string& device) {
        std::string path = (dir / (name + "-" + std::to_string(device.size()))).string();
        writeFile(path, "login.name = " + name + "\nlogin.code = 135791\nlogin.device = " + device +
                            "\nengine.address = 127.0.0.1\ncontroller.address = 127.0.0.1\n");
        return path;
    };
    const std::string longPath = (dir / std::string(100000, 'a')).string();
    struct Case {
        std::string file;
        std::string error;  // empty: the file is taken
    };
    const std::string tooLong = ": login.name and login.device make a login token of ";
    const Case cases[] = {
        {(dir / "pipe").string(),
         (dir / "pipe").string() + ": cannot read the settings file: not a regular file\n"},
        {"/dev/zero", "/dev/zero: cannot read the settings file: not a regular file\n"},
        {(dir / "big").string(),
         (dir / "big").string() + ": cannot read the settings file: larger than 1 MiB\n"},
        {(dir / "unknown").string(),
         (dir / "unknown").string() + ":16: unknown setting 'login.colour' (known: "},
        {(dir / "escape").string(), ":1: unknown setting 'login.\\x1b]0;owned\\x07name'"},
        // The token: name, "+", the device text in whole 8-byte blocks, at most 36 bytes.
        {withIdentity("SIMU", std::string(24, 'D')), ""},
        {withIdentity("SIMU", std::string(25, 'D')), tooLong + "37 bytes"},
        {withIdentity("ELEVENCHARS", std::string(24, 'D')), ""},
        {withIdentity("TWELVE-CHARS", std::string(24, 'D')), tooLong + "37 bytes"},
        {withIdentity(std::string(40, 'N'), "D"), tooLong + "41 bytes"},
    };
    for (const auto& c : cases) {
        HostRun run = runHost(dir, {"run", kProbe, "--settings", c.file});
        if (c.error.empty()) {
            EXPECT_EQ(run.status, 0) << c.file << ": " << run.err;
            continue;
        }
        EXPECT_EQ(run.status, 2) << c.file;
        EXPECT_TRUE(has(run.err, c.error)) << run.err;
        EXPECT_FALSE(has(run.err, "\x1b")) << run.err;
        EXPECT_FALSE(has(run.out, "-> load")) << "the module was loaded: " << run.out;
    }
    HostRun run = runHost(dir, {"run", kProbe, "--settings", longPath});
    EXPECT_EQ(run.status, 2);
    EXPECT_LT(run.err.size(), 1000u) << run.err.size();
}

// A run that fails before the module wrote a record leaves no records folder
// behind; one that fails later names a folder that holds them.
TEST(RecordsFolder, NoEmptyFolderIsLeft) {
    fs::path tmp = freshFolder("records-tmp");
    fs::path dir = freshFolder("records");
    writeFile(dir / "unknown.settings", "login.colour = blue\n");
    const std::vector<std::string> early[] = {
        {"run", kProbe, "--settings", (dir / "unknown.settings").string()},
        {"run", kProbe, "--module", (dir / "no-such-module.so").string()},
        {"shell", "--settings", (dir / "unknown.settings").string()},
    };
    for (const auto& args : early) {
        HostRun run = runHost(dir, args, "TMPDIR=" + shellWord(tmp.string()));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_FALSE(has(run.err, "diagnostic records")) << run.err;
        EXPECT_EQ(folderEntries(tmp), std::vector<std::string>{}) << args[2];
    }
    writeFile(dir / "failing.scn",
              "controller requestPing 100\nexpect controller onEngineUnreachable within 100ms\n");
    HostRun failed = runHost(dir, {"run", "failing.scn"}, "TMPDIR=" + shellWord(tmp.string()));
    EXPECT_EQ(failed.status, 1);
    const std::string note = "epc-host: the run failed; its diagnostic records are in ";
    auto at = failed.err.find(note);
    ASSERT_NE(at, std::string::npos) << failed.err;
    fs::path kept = failed.err.substr(at + note.size(), failed.err.find('\n', at) - at - note.size());
    EXPECT_GT(fs::file_size(kept), 0u);
}

std::string validate(const std::string& kind, const std::string& schema, const fs::path& report) {
    fs::path result = report.string() + ".check";
    std::string command = shellWord(kPython) + " " + shellWord(kValidate) + " " + kind + " " +
                          shellWord(schema) + " " + shellWord(report.string()) + " >" +
                          shellWord(result.string()) + " 2>&1";
    int status = std::system(command.c_str());
    return status == 0 ? std::string() : "invalid: " + readFile(result);
}

// The reports of a failing, a passing and a bad scenario validate against
// the JUnit schema CI systems read and the JSON report's own schema; an
// expectation the run did not reach is reported skipped, and the test names
// do not change when lines are added above them.
TEST(Reports, ValidateAgainstTheirSchemas) {
    fs::path dir = freshFolder("schemas");
    const std::string failing =
        "# seed: 5\n"
        "controller requestPing 100\n"
        "expect controller onEngineReachable\n"
        "expect controller onEngineUnreachable within 200ms\n"
        "expect controller onEngineReachable\n";
    writeFile(dir / "failing.scn", failing);
    writeFile(dir / "bad.scn", "controller fly\n");
    HostRun run = runHost(dir, {"run", "failing.scn", kProbe, "bad.scn", "--report", "junit", "r.xml",
                                "--report", "json", "r.json"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(validate("junit", kJunitSchema, dir / "r.xml"), "");
    EXPECT_EQ(validate("json", kJsonSchema, dir / "r.json"), "");
    const std::string xml = readFile(dir / "r.xml");
    EXPECT_TRUE(
        has(xml, "<testsuite name=\"failing.scn\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\""))
        << xml;
    EXPECT_TRUE(has(xml, "<testcase name=\"expect controller onEngineReachable (2)\" classname=\"failing\""))
        << xml;
    EXPECT_TRUE(has(xml, "<skipped message=\"not reached: the run ended before it (FAIL: failing.scn:4: "))
        << xml;
    EXPECT_TRUE(has(xml, "<property name=\"seed\" value=\"5\"/>")) << xml;
    EXPECT_TRUE(has(xml, "<property name=\"replay\" value=\"epc-host run --seed 5 failing.scn\"/>")) << xml;
    EXPECT_TRUE(
        has(xml, "<system-out>  0.000s  host        -- seed 5; replay: epc-host run --seed 5 failing.scn\n"))
        << xml;

    auto json = nlohmann::json::parse(readFile(dir / "r.json"));
    EXPECT_EQ(json["formatVersion"], 1);
    const auto& first = json["scenarios"][0];
    EXPECT_EQ(first["seed"], 5);
    EXPECT_EQ(first["clock"], "virtual");
    ASSERT_EQ(first["expectations"].size(), 3u);
    EXPECT_EQ(first["expectations"][0]["seen"]["event"], "onEngineReachable");
    EXPECT_EQ(first["expectations"][2]["status"], "not reached");

    // Two comment lines more: the same test names.
    writeFile(dir / "failing.scn", "# one\n# two\n" + failing);
    run = runHost(dir, {"run", "failing.scn", "--report", "junit", "again.xml"});
    auto names = [](const std::string& text) {
        std::vector<std::string> found;
        for (size_t at = text.find("<testcase name=\""); at != std::string::npos;
             at = text.find("<testcase name=\"", at + 1)) {
            found.push_back(text.substr(at + 16, text.find('"', at + 16) - at - 16));
        }
        return found;
    };
    auto before = names(xml);
    before.resize(3);
    EXPECT_EQ(names(readFile(dir / "again.xml")), before);
}

// "-" is the standard output for a report and for the picture; the timeline
// then goes to the standard error.
TEST(Reports, DashIsTheStandardOutput) {
    fs::path dir = freshFolder("dash");
    HostRun json = runHost(dir, {"run", kProbe, "--report", "json", "-"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["status"], 0);
    EXPECT_TRUE(has(json.err, "PASS: ")) << json.err;
    HostRun svg = runHost(dir, {"run", kProbe, "--svg", "-"});
    EXPECT_EQ(svg.out.rfind("<?xml", 0), 0u) << svg.out.substr(0, 100);
    EXPECT_FALSE(fs::exists(dir / "-"));
    HostRun both = runHost(dir, {"run", kProbe, "--svg", "-", "--report", "junit", "-"});
    EXPECT_EQ(both.status, 2);
}

// A scenario file carries its seed: running it replays the interleaving that
// "--seed N" gives, and the seed heads the timeline.
TEST(Seed, AFileCarriesItsSeed) {
    fs::path dir = freshFolder("seed");
    const std::string body = readFile(kScenarios + "/default.scn");
    writeFile(dir / "plain.scn", body);
    // At the end, so that the lines keep their numbers.
    writeFile(dir / "seeded.scn", body + "# seed: 42\n");
    HostRun given = runHost(dir, {"run", "--seed", "42", "plain.scn"});
    HostRun carried = runHost(dir, {"run", "seeded.scn"});
    EXPECT_EQ(carried.status, 0) << carried.err;
    EXPECT_EQ(carried.out.substr(0, carried.out.find('\n')),
              "  0.000s  host        -- seed 42; replay: epc-host run --seed 42 seeded.scn");
    auto rest = [](const std::string& text) { return text.substr(text.find('\n')); };
    EXPECT_EQ(rest(carried.out), rest(given.out));
    writeFile(dir / "bad.scn", "# seed: -1\ncontroller connectAccessorDevice\n");
    HostRun bad = runHost(dir, {"run", "bad.scn"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(has(bad.err, "bad.scn:1: seed: '-1' is not a whole number")) << bad.err;
}

// The host on a pseudo-terminal of its own: script(1) runs it with the
// terminal as its standard input, output and error.
HostRun onTerminal(const fs::path& dir, const std::vector<std::string>& args, const std::string& env = "") {
    std::string inner = shellWord(kHost);
    for (const auto& arg : args) inner += " " + shellWord(arg);
    fs::path out = dir / "terminal.txt";
    std::string command = "cd " + shellWord(dir.string()) + " && " + env + " timeout 60 " +
                          shellWord(kScript) + " -qec " + shellWord(inner) + " /dev/null </dev/null >" +
                          shellWord(out.string()) + " 2>&1";
    int raw = std::system(command.c_str());
    HostRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = readFile(out);
    return run;
}

// On a terminal the exploration shows a bar redrawn in place; elsewhere it
// writes no bar, and --quiet leaves the summary alone.
TEST(Explore, ShowsItsProgressOnATerminal) {
    fs::path dir = freshFolder("progress");
    const std::vector<std::string> args = {"explore", "--runs", "5", "--steps", "10", "--out", "o"};
    HostRun terminal = onTerminal(dir, args);
    EXPECT_EQ(terminal.status, 0) << terminal.out;
    EXPECT_TRUE(has(terminal.out, "\r\x1b[K[####################]  5/5 runs  ")) << terminal.out;
    EXPECT_TRUE(has(terminal.out, " runs/s  0 violations  ")) << terminal.out;
    EXPECT_TRUE(has(terminal.out, "explored seeds 1..5: 5 runs")) << terminal.out;
    auto quietArgs = args;
    quietArgs.push_back("--quiet");
    HostRun quiet = onTerminal(dir, quietArgs);
    EXPECT_FALSE(has(quiet.out, "runs/s")) << quiet.out;
    EXPECT_TRUE(has(quiet.out, "explored seeds 1..5: 5 runs")) << quiet.out;
    HostRun piped = runHost(dir, args);
    EXPECT_EQ(piped.status, 0);
    EXPECT_FALSE(has(piped.err, "\r")) << piped.err;
}

// Colour where a person watches: a terminal without NO_COLOR. --quiet keeps
// the summary only.
TEST(Run, ColourOnATerminalAndQuietKeepsTheSummary) {
    fs::path dir = freshFolder("colour");
    const std::string green = "\x1b[32m";
    EXPECT_TRUE(has(onTerminal(dir, {"run", kProbe}).out, green));
    EXPECT_FALSE(has(onTerminal(dir, {"run", kProbe}, "NO_COLOR=1").out, "\x1b["));
    HostRun piped = runHost(dir, {"run", kProbe});
    EXPECT_FALSE(has(piped.out, "\x1b[")) << piped.out;
    HostRun quiet = runHost(dir, {"run", kProbe, "--quiet"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "PASS: 4 expectations held\n");
}

}  // namespace
