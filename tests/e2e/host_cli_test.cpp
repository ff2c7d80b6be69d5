// epc-host as a CI tool and at a terminal: the files it writes are never
// written through a planted link and a pipe in their place is refused at once;
// the settings it reads are checked before the module is loaded; its reports
// validate against the JUnit and JSON schemas; a scenario file carries its
// seed. The host runs as a child process.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
const std::string kWork = EPC_CLI_WORK;
const std::string kPython = EPC_PYTHON;
const std::string kValidate = EPC_VALIDATE_REPORT;
const std::string kJunitSchema = EPC_JUNIT_SCHEMA;
const std::string kJsonSchema = EPC_JSON_SCHEMA;
const std::string kScript = EPC_SCRIPT;
const std::string kLateWork = EPC_LATEWORK_MODULE;

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
};

using e2e::readFile;
using e2e::shellQuoted;
using e2e::writeFile;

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
    std::string command =
        "cd " + shellQuoted(dir.string()) + " && " + env + " timeout 60 " + shellQuoted(kHost);
    for (const auto& arg : args) command += " " + shellQuoted(arg);
    command += " </dev/null >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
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
        {{"explore", "--module", kLateWork, "--seed", "1", "--runs", "16", "--steps", "20", "--out", "."},
         "is a symbolic link; the scenario is not written through it\n"},
    };
    for (const auto& c : cases) {
        fs::path dir = freshFolder("planted-link");
        writeFile(dir / "victim", "precious\n");
        if (c.args[0] == "explore") {
            // The module's fault is found by one of the seeds; each has a link.
            for (int seed = 1; seed <= 16; ++seed)
                fs::create_symlink(dir / "victim", dir / ("seed-" + std::to_string(seed) + ".scn"));
        } else {
            fs::create_symlink(dir / "victim", dir / "out");
        }
        HostRun run = runHost(dir, c.args);
        EXPECT_NE(run.status, 0) << c.args.back();
        EXPECT_TRUE(has(run.err, c.error)) << run.err;
        EXPECT_EQ(readFile(dir / "victim"), "precious\n") << c.args.back();
    }
}

// A module that cannot be loaded, or settings that cannot be read, are the
// host's error, found once before any run: exit 2, one message, no scenario
// written as if the module had broken a promise. An option of another
// command is refused before anything runs.
TEST(Options, ABadModuleSettingsOrOptionIsTheHostsError) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"explore", "--runs", "20", "--module", "/nonexistent.so", "--out", "o"},
         "epc-host: cannot load the module '/nonexistent.so': "},
        {{"explore", "--runs", "20", "--settings", "/dev/zero", "--out", "o"}, "epc-host: "},
        {{"explore", "--runs", "20", "--module", kSettings, "--out", "o"},
         "epc-host: cannot load the module '" + kSettings + "': "},
        {{"run", kProbe, kProbe, "--module", "/nonexistent.so"},
         "epc-host: cannot load the module '/nonexistent.so': "},
        {{"explore", "--runs", "1", "--report", "junit", "x.xml", "--out", "o"},
         "epc-host: --report is an option of run, not of explore (see epc-host explore --help)\n"},
        {{"run", "--runs", "5", kProbe}, "epc-host: --runs is an option of explore, not of run"},
        {{"run", "-q", kProbe}, "epc-host: unknown option '-q'"},
        {{"list", "--seed", "3"}, "epc-host: --seed is an option of run, shell and explore, not of list"},
    };
    for (const auto& c : cases) {
        fs::path dir = freshFolder("bad-module");
        HostRun run = runHost(dir, c.args);
        EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args.back() << "\n" << run.out << run.err;
        EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
        // One message: the error, not one per run.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(has(run.out, "invariant")) << run.out;
        EXPECT_FALSE(fs::exists(dir / "o")) << c.args.back();
        EXPECT_FALSE(fs::exists(dir / "x.xml"));
    }
}

// explore remembers its finds: the files of its --out folder, and with
// --regressions those of scenarios/regressions, are replayed with their own
// seeds before any new seed. One that passes now is said so and kept.
TEST(Explore, ReplaysItsFindsAndTheRegressionsFirst) {
    const fs::path dir = freshFolder("explore-remembered");
    HostRun found = runHost(dir, {"explore", "--module", kLateWork, "--seed", "1", "--runs", "16", "--steps",
                                  "20", "--out", "found"});
    ASSERT_EQ(found.status, 1) << found.out << found.err;
    std::vector<std::string> files = folderEntries(dir / "found");
    ASSERT_FALSE(files.empty());
    const std::string first = "found/" + files[0];
    fs::create_directories(dir / "scenarios/regressions");
    fs::copy_file(dir / first, dir / "scenarios/regressions/late-work.scn");

    // The module without the fault: each find replays and passes, and stays.
    HostRun fixed =
        runHost(dir, {"explore", "--seed", "100", "--runs", "1", "--steps", "5", "--out", "found"});
    EXPECT_EQ(fixed.status, 0) << fixed.out << fixed.err;
    EXPECT_TRUE(has(fixed.out, "replayed " + first + ": passes now; kept until it is removed\n"))
        << fixed.out;
    EXPECT_TRUE(
        has(fixed.out, "replayed " + std::to_string(files.size()) + (files.size() == 1 ? " file" : " files") +
                           ": 0 still breaking a promise, " + std::to_string(files.size()) + " passing\n"))
        << fixed.out;
    EXPECT_FALSE(has(fixed.out, "regressions")) << fixed.out;
    EXPECT_EQ(folderEntries(dir / "found"), files);

    // The regressions, asked for, come before the new seeds and fail again.
    HostRun again = runHost(dir, {"explore", "--module", kLateWork, "--regressions", "--seed", "100",
                                  "--runs", "1", "--steps", "5", "--out", "fresh"});
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    const auto replayed =
        again.out.find("replayed scenarios/regressions/late-work.scn: invariant 1 broken: ");
    ASSERT_NE(replayed, std::string::npos) << again.out;
    EXPECT_LT(replayed, again.out.find("explored seeds 100..100")) << again.out;
}

// list gives what each scenario shows: the first sentence of its leading
// comment, whole, over as many lines as it takes.
TEST(List, GivesTheFirstSentenceWhole) {
    const fs::path dir = freshFolder("list");
    writeFile(
        dir / "a.scn",
        "# A sentence that goes on\n# over lines, with 1.5 s and 127.0.0.1 in it. A second one.\nwait 1s\n");
    writeFile(dir / "b.scn", "# Found by epc-host explore: seed 4, invariant 1: x\n# seed: 4\nwait 1s\n");
    writeFile(dir / "c.scn", "#\n# No dot at all\n#\n# Another paragraph.\nwait 1s\n");
    HostRun run = runHost(dir, {"list", dir.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "a.scn  A sentence that goes on over lines, with 1.5 s and 127.0.0.1 in it.\n"
              "b.scn  Found by epc-host explore: seed 4, invariant 1: x\n"
              "c.scn  No dot at all\n");
    // Each shipped scenario's description is a whole sentence.
    HostRun shipped = runHost(dir, {"list", kScenarios});
    std::istringstream lines(shipped.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line.back(), '.') << line;
    EXPECT_GT(count, 5);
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
// it is refused at once, before anything runs, as is a folder that is not there.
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
        {{"run", kProbe, "--report", "json", "no-such-folder/r.json"},
         "epc-host: --report: cannot write 'no-such-folder/r.json': No such file or directory\n"},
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
        HostRun run = runHost(dir, args, "XDG_RUNTIME_DIR= TMPDIR=" + shellQuoted(tmp.string()));
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_FALSE(has(run.err, "diagnostic records")) << run.err;
        EXPECT_EQ(folderEntries(tmp), std::vector<std::string>{}) << args[2];
    }
    writeFile(dir / "failing.scn",
              "controller requestPing 100\nexpect controller onEngineUnreachable within 100ms\n");
    HostRun failed =
        runHost(dir, {"run", "failing.scn"}, "XDG_RUNTIME_DIR= TMPDIR=" + shellQuoted(tmp.string()));
    EXPECT_EQ(failed.status, 1);
    const std::string note = "epc-host: the run failed; its diagnostic records are in ";
    auto at = failed.err.find(note);
    ASSERT_NE(at, std::string::npos) << failed.err;
    fs::path kept = failed.err.substr(at + note.size(), failed.err.find('\n', at) - at - note.size());
    EXPECT_GT(fs::file_size(kept), 0u);
}

std::string validate(const std::string& kind, const std::string& schema, const fs::path& report) {
    fs::path result = report.string() + ".check";
    std::string command = shellQuoted(kPython) + " " + shellQuoted(kValidate) + " " + kind + " " +
                          shellQuoted(schema) + " " + shellQuoted(report.string()) + " >" +
                          shellQuoted(result.string()) + " 2>&1";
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
#ifdef EPC_JENKINS_JUNIT_SCHEMA
    EXPECT_EQ(validate("junit", EPC_JENKINS_JUNIT_SCHEMA, dir / "r.xml"), "");
#endif
    EXPECT_EQ(validate("json", kJsonSchema, dir / "r.json"), "");
    const std::string xml = readFile(dir / "r.xml");
    EXPECT_TRUE(
        has(xml, "<testsuite name=\"failing.scn\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\""))
        << xml;
    EXPECT_TRUE(has(xml, "<testcase name=\"expect controller onEngineReachable (2)\" classname=\"failing\""))
        << xml;
    EXPECT_TRUE(has(xml, "<skipped>not reached: the run ended before it (FAIL: failing.scn:4: ")) << xml;
    EXPECT_TRUE(has(xml, "</skipped>\n      <system-out>failing.scn:5</system-out>\n    </testcase>")) << xml;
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

// A suite is named by the scenario's path relative to the working directory,
// however the path was typed; its class name has the folders as packages, so
// that a CI system files each case under its scenario. A passing report is
// valid as the failing one is, against both schemas.
TEST(Reports, SuitesAreNamedByTheirPathFromHere) {
    const fs::path dir = freshFolder("suite-names");
    fs::create_directories(dir / "s");
    writeFile(dir / "s/power-cycle.scn", readFile(kProbe));
    for (const std::string& typed :
         {std::string("s/power-cycle.scn"), std::string("./s/../s/power-cycle.scn"),
          (dir / "s/power-cycle.scn").string()}) {
        HostRun run = runHost(dir, {"run", typed, "--report", "junit", "r.xml"});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string xml = readFile(dir / "r.xml");
        EXPECT_TRUE(has(xml, "<testsuite name=\"s/power-cycle.scn\" ")) << typed << "\n" << xml;
        EXPECT_TRUE(has(xml, "classname=\"s.power-cycle\"")) << typed << "\n" << xml;
        EXPECT_TRUE(has(xml, "<system-out>s/power-cycle.scn:5</system-out>")) << xml;
        EXPECT_FALSE(
            has(xml, "<testsuites name=\"epc-host\" tests=\"4\" failures=\"0\" errors=\"0\" skipped"))
            << xml;
        EXPECT_EQ(validate("junit", kJunitSchema, dir / "r.xml"), "");
#ifdef EPC_JENKINS_JUNIT_SCHEMA
        EXPECT_EQ(validate("junit", EPC_JENKINS_JUNIT_SCHEMA, dir / "r.xml"), "");
#endif
    }
    // A file outside the working directory keeps its absolute path.
    HostRun outside = runHost(dir / "s", {"run", kProbe, "--report", "junit", "r.xml"});
    EXPECT_TRUE(has(readFile(dir / "s/r.xml"),
                    "<testsuite name=\"" + fs::path(kProbe).lexically_normal().string() + "\""))
        << readFile(dir / "s/r.xml");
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

// A scenario file carries its seed (and may name its clock): running it
// replays the interleaving that "--seed N" gives, and the seed heads the
// timeline.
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

    // The clock, likewise: the command line's wins.
    writeFile(dir / "real.scn", "# clock: real\n" + readFile(kProbe));
    HostRun real = runHost(dir, {"run", "real.scn", "--time-scale", "10"});
    EXPECT_EQ(real.status, 0) << real.err;
    // The wall clock's first stamp may be a millisecond in.
    const std::string first = real.out.substr(0, real.out.find('\n'));
    EXPECT_EQ(
        first.substr(first.find("host")),
        "host        -- real clock, no seed; replay: epc-host run --clock real --time-scale 10 real.scn");
    HostRun virtualAgain = runHost(dir, {"run", "real.scn", "--clock", "virtual"});
    EXPECT_TRUE(has(virtualAgain.out, "-- no seed: the posting order; replay: epc-host run real.scn"))
        << virtualAgain.out;
    writeFile(dir / "badclock.scn", "# clock: wall\ncontroller connectAccessorDevice\n");
    EXPECT_TRUE(has(runHost(dir, {"run", "badclock.scn"}).err,
                    "badclock.scn:1: clock: 'wall' is not virtual or real"));
}

// The host on a pseudo-terminal of its own: script(1) runs it with the
// terminal as its standard input, output and error.
HostRun onTerminal(const fs::path& dir, const std::vector<std::string>& args, const std::string& env = "") {
    std::string inner = shellQuoted(kHost);
    for (const auto& arg : args) inner += " " + shellQuoted(arg);
    fs::path out = dir / "terminal.txt";
    std::string command = "cd " + shellQuoted(dir.string()) + " && " + env + " timeout 60 " +
                          shellQuoted(kScript) + " -qec " + shellQuoted(inner) + " /dev/null </dev/null >" +
                          shellQuoted(out.string()) + " 2>&1";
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
    HostRun terminal = onTerminal(dir, args, "TERM=xterm");
    EXPECT_EQ(terminal.status, 0) << terminal.out;
    EXPECT_TRUE(has(terminal.out, "\r\x1b[K[####################]  5/5 runs  ")) << terminal.out;
    EXPECT_TRUE(has(terminal.out, " runs/s  0 violations  ")) << terminal.out;
    EXPECT_TRUE(has(terminal.out, "explored seeds 1..5: 5 runs")) << terminal.out;
    // A dumb terminal shows escape sequences as they are: it gets none.
    HostRun dumb = onTerminal(dir, args, "TERM=dumb");
    EXPECT_EQ(dumb.status, 0) << dumb.out;
    EXPECT_FALSE(has(dumb.out, "\x1b[")) << dumb.out;
    EXPECT_TRUE(has(dumb.out, "explored seeds 1..5: 5 runs")) << dumb.out;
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
    EXPECT_TRUE(has(onTerminal(dir, {"run", kProbe}, "TERM=xterm").out, green));
    EXPECT_FALSE(has(onTerminal(dir, {"run", kProbe}, "TERM=xterm NO_COLOR=1").out, "\x1b["));
    // A terminal that shows no colour gets none.
    EXPECT_FALSE(has(onTerminal(dir, {"run", kProbe}, "TERM=dumb").out, "\x1b[")) << "TERM=dumb";
    HostRun piped = runHost(dir, {"run", kProbe});
    EXPECT_FALSE(has(piped.out, "\x1b[")) << piped.out;
    HostRun quiet = runHost(dir, {"run", kProbe, "--quiet"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "PASS: 4 expectations held\n");
}

// A child host whose input and output the test holds: through pipes, or a
// pseudo-terminal of its own. The test reads its output until a text shows
// (a safety limit of a minute ends a host that hangs), so that it acts
// exactly when the host has come to the point it means.
class Child {
  public:
    Child(const std::vector<std::string>& args, bool terminal, const std::vector<std::string>& env = {}) {
        std::vector<std::string> all = {kHost};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (terminal) {
            mPid = forkpty(&mOut, nullptr, nullptr, nullptr);
            mIn = mOut;
        } else {
            int in[2], out[2];
            if (pipe(in) != 0 || pipe(out) != 0) return;
            mPid = fork();
            if (mPid == 0) {
                dup2(in[0], 0);
                dup2(out[1], 1);
                dup2(out[1], 2);
            }
            close(in[0]);
            close(out[1]);
            mIn = in[1];
            mOut = out[0];
        }
        if (mPid == 0) {
            // The host starts with the ending signals at their defaults, as
            // from a terminal, even when the tests run as a background job
            // that ignores SIGINT.
            for (int ending : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(ending, SIG_DFL);
            for (const auto& e : env) putenv(strdup(e.c_str()));
            execv(kHost.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (mPid > 0) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    void write(const std::string& text) {
        ASSERT_EQ(::write(mIn, text.data(), text.size()), ssize_t(text.size()));
    }
    void closeInput() {
        if (mIn != mOut) close(mIn);
    }
    void interrupt() { kill(mPid, SIGINT); }
    void signal(int number) { kill(mPid, number); }
    // Reads until the text has come after what was read before; false at
    // the end of the output.
    bool readUntil(const std::string& text) {
        for (;;) {
            if (auto at = mAll.find(text, mSeen); at != std::string::npos) {
                mSeen = at + text.size();
                return true;
            }
            if (!readSome()) return false;
        }
    }
    // The exit status, after reading to the end.
    int finish() {
        while (readSome()) {
        }
        // A host that does not end within a minute of its last output is ended.
        int exited = static_cast<int>(syscall(SYS_pidfd_open, mPid, 0));
        pollfd fd{exited, POLLIN, 0};
        if (exited < 0 || poll(&fd, 1, 60000) <= 0) kill(mPid, SIGKILL);
        if (exited >= 0) close(exited);
        int raw = 0;
        waitpid(mPid, &raw, 0);
        mPid = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    const std::string& output() const { return mAll; }

  private:
    bool readSome() {
        pollfd fd{mOut, POLLIN, 0};
        if (poll(&fd, 1, 60000) <= 0) return false;
        char chunk[4096];
        ssize_t n = read(mOut, chunk, sizeof chunk);
        if (n <= 0) return false;
        mAll.append(chunk, static_cast<size_t>(n));
        return true;
    }
    pid_t mPid = -1;
    int mIn = -1, mOut = -1;
    std::string mAll;
    size_t mSeen = 0;
};

// Piped input: Ctrl-C cancels the wait under way and the shell goes on; a
// second one leaves, through the module's closing phases.
TEST(Shell, CtrlCCancelsTheWaitAndASecondOneLeaves) {
    fs::path dir = freshFolder("shell-ctrl-c");
    Child host({"shell", "--time-scale", "10", "--log", (dir / "log").string()}, false);
    host.write("controller requestPing 100\nwait 300s\n");
    ASSERT_TRUE(host.readUntil("-- waiting up to 300s; Ctrl-C cancels\n")) << host.output();
    host.interrupt();
    ASSERT_TRUE(host.readUntil("-- cancelled\n")) << host.output();
    host.write("expect controller onEngineReachable\nwait 300s\n");
    ASSERT_TRUE(host.readUntil("ok line 3: expect controller onEngineReachable")) << host.output();
    ASSERT_TRUE(host.readUntil("-- waiting up to 300s; Ctrl-C cancels\n")) << host.output();
    host.interrupt();
    EXPECT_EQ(host.finish(), 0) << host.output();
    for (const char* phase : {"host        -> disconnectModule", "host        <- confirmTerminateModule",
                              "host        -> unload", "PASS: 1 expectation held"}) {
        EXPECT_TRUE(has(host.output(), phase)) << phase << "\n" << host.output();
    }
}

// On a terminal: Tab completes from the vocabulary, Ctrl-C drops the typed
// line or cancels the wait, a second one on the empty line leaves; the lines
// typed are kept in the user's history file, mode 0600, the login code not.
TEST(Shell, OnATerminalCompletesCancelsAndKeepsAHistory) {
    fs::path dir = freshFolder("shell-terminal");
    const fs::path history = dir / "history";
    Child host({"shell", "--time-scale", "10", "--log", (dir / "log").string()}, true,
               {"EPC_HOST_HISTORY=" + history.string(), "TERM=dumb"});
    ASSERT_TRUE(host.readUntil("epc> ")) << host.output();
    host.write("controller requestPi\t");
    ASSERT_TRUE(host.readUntil("requestPing ")) << host.output();
    host.write("100\r");
    ASSERT_TRUE(host.readUntil("onEngineReachable")) << host.output();
    host.write("engine login-code 24680\r");
    host.write("wait 300s\r");
    ASSERT_TRUE(host.readUntil("Ctrl-C cancels")) << host.output();
    host.write("\x03");
    ASSERT_TRUE(host.readUntil("-- cancelled")) << host.output();
    ASSERT_TRUE(host.readUntil("epc> ")) << host.output();
    // Each step waits for what only the shell writes. Text typed before the
    // line editor takes the terminal is echoed by the terminal itself, and so
    // is a Ctrl-C as "^C": acting on those echoes, a busy machine lets the
    // Ctrl-C overtake the typed line, or both Ctrl-Cs reach the shell as one.
    // The completion shows that the editor holds the line, and the shell's
    // own answer to the first Ctrl-C that it has dropped it; the second
    // Ctrl-C comes once the new prompt is drawn, not in the middle of it.
    host.write("printer sendToSl\t");
    ASSERT_TRUE(host.readUntil("sendToSleep ")) << host.output();
    host.write("\x03");
    ASSERT_TRUE(host.readUntil("^C (Ctrl-C again, Ctrl-D or 'quit' leaves)")) << host.output();
    ASSERT_TRUE(host.readUntil("epc> ")) << host.output();
    host.write("\x03");
    EXPECT_EQ(host.finish(), 0) << host.output();
    EXPECT_TRUE(has(host.output(), "host        -> unload")) << host.output();
    EXPECT_FALSE(has(host.output(), "printer     -> sendToSleep"))
        << "the dropped line ran: " << host.output();
    struct stat info {};
    ASSERT_EQ(stat(history.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(history), "controller requestPing 100\nwait 300s\n");
}

// The shell's history is kept where the user's state goes: under
// $XDG_STATE_HOME, by default ~/.local/state, in folders private to the user.
TEST(Shell, KeepsItsHistoryInTheUsersStateFolder) {
    const fs::path home = freshFolder("history-home");
    struct Case {
        std::vector<std::string> env;
        fs::path history;
    };
    const Case cases[] = {
        {{"HOME=" + home.string()}, home / ".local/state/epc-host/history"},
        {{"HOME=" + home.string(), "XDG_STATE_HOME=" + (home / "state").string()},
         home / "state/epc-host/history"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back("TERM=dumb");
        Child host({"shell", "--time-scale", "10", "--log", (home / "log").string()}, true, env);
        ASSERT_TRUE(host.readUntil("epc> ")) << host.output();
        host.write("wait 1ms\r");
        ASSERT_TRUE(host.readUntil("epc> ")) << host.output();
        host.write("quit\r");
        EXPECT_EQ(host.finish(), 0) << host.output();
        EXPECT_EQ(readFile(c.history), "wait 1ms\nquit\n") << c.history;
        struct stat info {};
        ASSERT_EQ(stat(c.history.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(fs::exists(home / ".epc-host_history"));
}

// Ctrl-C drops the line typed so far, as every line editor does: neither
// Enter after it runs the line, nor does what is typed next join it.
TEST(Shell, CtrlCDropsTheTypedLine) {
    fs::path dir = freshFolder("shell-drop-line");
    Child host({"shell", "--no-history", "--time-scale", "10", "--log", (dir / "log").string()}, true,
               {"TERM=dumb"});
    ASSERT_TRUE(host.readUntil("epc> ")) << host.output();
    host.write("contr");
    ASSERT_TRUE(host.readUntil("contr")) << host.output();
    host.write("\x03");
    ASSERT_TRUE(host.readUntil("^C")) << host.output();
    host.write("help wait\r");
    ASSERT_TRUE(host.readUntil("epc> ")) << host.output();
    host.write("printer sendToSl");
    ASSERT_TRUE(host.readUntil("sendToSl")) << host.output();
    host.write("\x03");
    ASSERT_TRUE(host.readUntil("^C")) << host.output();
    host.write("\r");
    ASSERT_TRUE(host.readUntil("epc> ")) << host.output();
    host.write("quit\r");
    EXPECT_EQ(host.finish(), 0) << host.output();
    EXPECT_FALSE(has(host.output(), "contrhelp")) << host.output();
    EXPECT_FALSE(has(host.output(), "unknown command")) << host.output();
    EXPECT_FALSE(has(host.output(), "printer     -> sendToSl")) << "the dropped line ran: " << host.output();
}

// The private records folder lives in the user's runtime folder when there
// is one; it is removed after a passing run and when a signal ends the run
// or the session, kept and named when the run fails or --keep-records asks.
TEST(RecordsFolder, InTheRuntimeFolderAndGoneAfterASignal) {
    const fs::path runtime = freshFolder("records-runtime");
    const fs::path tmp = freshFolder("records-temporary");
    const fs::path dir = freshFolder("records-signals");
    const std::string env =
        "XDG_RUNTIME_DIR=" + shellQuoted(runtime.string()) + " TMPDIR=" + shellQuoted(tmp.string());
    writeFile(dir / "failing.scn",
              "controller requestPing 100\nexpect controller onEngineUnreachable within 100ms\n");
    writeFile(dir / "long.scn",
              "controller requestPing 100\nexpect controller onEngineReachable\nwait 60s\n");

    HostRun passed = runHost(dir, {"run", kProbe}, env);
    EXPECT_EQ(passed.status, 0) << passed.err;
    EXPECT_EQ(folderEntries(runtime), std::vector<std::string>{});
    struct Kept {
        std::vector<std::string> args;
        int status;
        std::string note;
    };
    for (const Kept& k :
         {Kept{{"run", "failing.scn"}, 1, "epc-host: the run failed; its diagnostic records are in "},
          Kept{{"run", kProbe, "--keep-records"}, 0, "epc-host: the diagnostic records are kept in "}}) {
        HostRun run = runHost(dir, k.args, env);
        EXPECT_EQ(run.status, k.status) << run.err;
        auto at = run.err.find(k.note);
        ASSERT_NE(at, std::string::npos) << run.err;
        fs::path kept = run.err.substr(at + k.note.size(), run.err.find('\n', at) - at - k.note.size());
        EXPECT_EQ(kept.parent_path().parent_path(), runtime) << kept;
        EXPECT_GT(fs::file_size(kept), 0u);
        fs::remove_all(kept.parent_path());
    }
    EXPECT_EQ(folderEntries(tmp), std::vector<std::string>{});

    struct Ended {
        std::vector<std::string> args;
        bool terminal;
        int signal;
    };
    const Ended cases[] = {
        {{"run", "--clock", "real", (dir / "long.scn").string()}, false, SIGINT},
        {{"run", "--clock", "real", (dir / "long.scn").string()}, false, SIGTERM},
        {{"run", "--clock", "real", (dir / "long.scn").string()}, false, SIGPIPE},
        {{"run", "--clock", "real", (dir / "long.scn").string()}, false, SIGHUP},
        {{"shell", "--no-history"}, true, SIGTERM},
        {{"shell", "--no-history"}, true, SIGHUP},
    };
    for (const auto& c : cases) {
        Child host(c.args, c.terminal,
                   {"XDG_RUNTIME_DIR=" + runtime.string(), "TMPDIR=" + tmp.string(), "TERM=dumb"});
        if (c.terminal) {
            ASSERT_TRUE(host.readUntil("epc> ")) << host.output();
        } else {
            ASSERT_TRUE(host.readUntil("ok line 2: expect controller onEngineReachable")) << host.output();
        }
        EXPECT_EQ(folderEntries(runtime).size(), 1u) << c.args[0] << " " << c.signal;
        host.signal(c.signal);
        EXPECT_EQ(host.finish(), 128 + c.signal) << host.output();
        EXPECT_EQ(folderEntries(runtime), std::vector<std::string>{}) << c.args[0] << " " << c.signal;
        fs::remove_all(runtime);
        fs::create_directories(runtime);
    }
    EXPECT_EQ(folderEntries(tmp), std::vector<std::string>{});
}

// Output that cannot be written is an error, exit 2, as GNU tools have it:
// the standard output or the standard error on a full disk, and records
// that could not be written are no pass.
TEST(Output, AWriteErrorIsExitTwo) {
    const fs::path dir = freshFolder("write-errors");
    struct Case {
        std::string args;
        std::string redirect;
    };
    const Case cases[] = {
        {"run " + shellQuoted(kProbe), ">/dev/full 2>err.txt"},
        {"--help", ">/dev/full 2>err.txt"},
        {"--version", ">/dev/full 2>err.txt"},
        {"list", ">/dev/full 2>err.txt"},
        {"run " + shellQuoted(kProbe) + " --svg -", ">/dev/null 2>/dev/full"},
        {"run " + shellQuoted(kProbe) + " --log /dev/full", ">out.txt 2>err.txt"},
    };
    for (const auto& c : cases) {
        const std::string command = "cd " + shellQuoted(dir.string()) + " && timeout 60 " +
                                    shellQuoted(kHost) + " " + c.args + " </dev/null " + c.redirect;
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw)) << command;
        EXPECT_EQ(WEXITSTATUS(raw), 2) << command << "\n" << readFile(dir / "err.txt");
    }
    EXPECT_FALSE(has(readFile(dir / "out.txt"), "PASS")) << readFile(dir / "out.txt");
    EXPECT_TRUE(has(readFile(dir / "out.txt"), "FAIL: the diagnostic records could not be written"))
        << readFile(dir / "out.txt");
}

// Piped input is a script: its bad lines make the exit status 2. "help"
// knows the shell's and the scenario's own words.
TEST(Shell, BadPipedLinesExitTwoAndHelpKnowsTheShellsWords) {
    fs::path dir = freshFolder("shell-bad");
    writeFile(dir / "in.txt",
              "help wait\nhelp expect\nhelp engine\nhelp controller\nhelp printer\nhelp quit\nhelp help\n"
              "fly\ncontroller land\n");
    std::string command = "cd " + shellQuoted(dir.string()) + " && timeout 60 " + shellQuoted(kHost) +
                          " shell --time-scale 10 --log log --no-history <in.txt >out.txt 2>&1";
    int raw = std::system(command.c_str());
    std::string out = readFile(dir / "out.txt");
    EXPECT_EQ(WEXITSTATUS(raw), 2) << out;
    EXPECT_FALSE(has(out, "help: no command")) << out;
    for (const char* text : {"wait DURATION", "expect no controller|printer|connector", "engine STIMULUS",
                             "controller OPERATION", "printer OPERATION", "leaves the shell through",
                             "help [NAME]", "PASS: 0 expectations held; 2 bad lines"}) {
        EXPECT_TRUE(has(out, text)) << text << "\n" << out;
    }
}

// The picture of the power cycle: energy saver is a state of its own, not a
// second "low power"; every colour of the bands is in the legend; the
// engine's own messages are not drawn as scripted lines; a long host label
// keeps its end.
TEST(Picture, NamesEnergySaverKeysTheBandsAndTellsTheEnginesMessages) {
    fs::path dir = freshFolder("picture-power");
    HostRun run = runHost(dir, {"run", "--svg", "p.svg", kScenarios + "/power-cycle.scn"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string svg = readFile(dir / "p.svg");
    std::vector<std::string> states;
    static const std::regex kState(R"re(<title>engine power: ([a-z ]+) from )re");
    for (std::sregex_iterator it(svg.begin(), svg.end(), kState), end; it != end; ++it)
        states.push_back((*it)[1]);
    EXPECT_EQ(states, (std::vector<std::string>{"unknown", "standby", "sleep", "standby", "low power",
                                                "energy saver", "standby"}));
    static const std::regex kFill(R"re(<rect class="state" [^>]* fill="(#[0-9a-f]+)")re");
    for (std::sregex_iterator it(svg.begin(), svg.end(), kFill), end; it != end; ++it) {
        EXPECT_TRUE(
            has(svg, "<rect class=\"state-key\"") &&
            std::regex_search(svg, std::regex("class=\"state-key\"[^>]*fill=\"" + (*it)[1].str() + "\"")))
            << "no key for " << (*it)[1];
    }
    // "tuif YS_POWER sleep" is the engine's report, not a line of the scenario.
    EXPECT_TRUE(std::regex_search(svg, std::regex(R"re(class="message" [^>]*><title>[^<]*YS_POWER sleep)re")))
        << svg;
    EXPECT_FALSE(std::regex_search(svg, std::regex(R"re(class="command" [^>]*><title>[^<]*YS_POWER)re")))
        << svg;
    EXPECT_TRUE(
        std::regex_search(svg, std::regex(R"re(class="command" [^>]*><title>[^<]*power energysaver)re")));
    EXPECT_TRUE(std::regex_search(svg, std::regex(R"re(class="label"[^>]*>load [^<]*\.\.\.[^<]*MNP\.so<)re")))
        << svg;
}

// The picture reads without hovering: marks carry labels, marks of one time
// are spread in a stack instead of on one point, the expectations' bars do not
// overlap, the connector has a lane of its own, and the pictures of several
// scenarios are named after each.
TEST(Picture, LabelsStacksBarsAndNames) {
    fs::path dir = freshFolder("picture");
    writeFile(
        dir / "alarm.scn",
        "controller connectAccessorDevice\nexpect controller onAccessorConnected\n"
        "config plug-and-play 0\ncontroller triggerPlugAndPlayCommit\nexpect connector requestReboot\n");
    HostRun run = runHost(dir, {"run", "--svg", "p.svg", kScenarios + "/default.scn", "alarm.scn"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::exists(dir / "p-default.svg"));
    ASSERT_TRUE(fs::exists(dir / "p-alarm.svg"));
    const std::string svg = readFile(dir / "p-default.svg");

    // Per lane: the marks' points and the labels.
    static const std::regex kLane(R"re(<g id="lane-([a-z]+)" class="lane">([\s\S]*?)</g>)re");
    static const std::regex kPoint(
        R"re(class="(?:event|command|problem|message)" (?:cx="([0-9.]+)" cy="([0-9.]+)"|d="M([0-9.]+),([0-9.]+)))re");
    int labels = 0;
    std::vector<std::string> lanes;
    for (std::sregex_iterator it(svg.begin(), svg.end(), kLane), end; it != end; ++it) {
        lanes.push_back((*it)[1]);
        const std::string body = (*it)[2];
        std::set<std::pair<std::string, std::string>> points;
        size_t count = 0;
        for (std::sregex_iterator p(body.begin(), body.end(), kPoint); p != end; ++p, ++count) {
            points.insert((*p)[1].matched ? std::make_pair((*p)[1].str(), (*p)[2].str())
                                          : std::make_pair((*p)[3].str(), (*p)[4].str()));
        }
        EXPECT_EQ(points.size(), count) << "marks on one point in lane " << (*it)[1];
        for (size_t at = body.find("class=\"label\""); at != std::string::npos;
             at = body.find("class=\"label\"", at + 1)) {
            ++labels;
        }
    }
    EXPECT_EQ(lanes, (std::vector<std::string>{"controller", "printer", "engine", "connector", "host"}));
    EXPECT_GE(labels, 40) << svg;
    EXPECT_TRUE(has(svg, ">onAccessorConnected</text>")) << svg;

    // The bars: no two in one row overlap.
    static const std::regex kBar(
        R"re(<g class="expectation [a-z]+"><title>[^<]*</title><rect x="([0-9.]+)" y="([0-9.]+)" width="([0-9.]+)")re");
    std::map<std::string, std::vector<std::pair<double, double>>> rows;
    for (std::sregex_iterator it(svg.begin(), svg.end(), kBar), end; it != end; ++it) {
        double from = std::stod((*it)[1]);
        rows[(*it)[2]].push_back({from, from + std::stod((*it)[3])});
    }
    size_t bars = 0;
    for (auto& [row, spans] : rows) {
        bars += spans.size();
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i) EXPECT_GT(spans[i].first, spans[i - 1].second) << row;
    }
    EXPECT_EQ(bars, 13u);
    EXPECT_TRUE(has(readFile(dir / "p-alarm.svg"), ">requestReboot</text>"));
}

}  // namespace
