// epc-host: the controller host of the EPC Tavik2 engine-protocol module. It
// loads the module plug-in, runs it against the simulated R742MNP engine and
// plays scenarios (run) or typed commands (shell).

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "ChaosRuns.h"
#include "DefaultScenario.h"
#include "Echo.h"
#include "ExploreSummary.h"
#include "Explorer.h"
#include "Host.h"
#include "Interrupts.h"
#include "LineEditor.h"
#include "OperationHelp.h"
#include "Options.h"
#include "OutputFile.h"
#include "Parser.h"
#include "Paths.h"
#include "RecordLog.h"
#include "ReplayHeader.h"
#include "Reports.h"
#include "ScenarioFile.h"
#include "Schedules.h"
#include "SettingsFile.h"
#include "Shell.h"

namespace {

using namespace sim::host;
using sim::scenario::RunRecord;

void warn(const sim::scenario::Scenario& scenario, const std::string& text) {
    std::cerr << "epc-host: warning: " << sim::scenario::echoed(scenario.fileName) << ": " << text << '\n';
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The options of one scenario's run: what the file carries of the run it was
// found with (its seed, clock, trace level, module and settings) is taken
// where the command line gives nothing else. (--seed needs the virtual
// clock: it keeps it against a file that names the real one.) A file whose
// settings or host differ from those it was found with is warned of: its
// replay may not be the same run.
Options runOptionsOf(const Options& options, const sim::scenario::Scenario& scenario,
                     const std::string& exeDir) {
    Options run = options;
    if (!options.clock && scenario.clock) {
        run.clock = *scenario.clock == "real" ? ClockKind::Real : ClockKind::Virtual;
        if (run.seed && clockOf(run) == ClockKind::Real) run.clock = ClockKind::Virtual;
    }
    if (!options.world && scenario.world) run.world = scenario.world;
    // A file's schedule replays the choices it was found with, unless the
    // command line gives a seed.
    if (!options.seed && scenario.schedule && clockOf(run) == ClockKind::Virtual)
        run.schedule = scenario.schedule;
    if (!options.seed && !run.schedule && scenario.seed) {
        if (clockOf(run) == ClockKind::Virtual) {
            run.seed = scenario.seed;
        } else {
            warn(scenario, "its seed orders the virtual clock's queues; the real clock does not use it");
        }
    }
    if (!options.traceLevelGiven && scenario.traceLevel) run.traceLevel = *scenario.traceLevel;
    if (!options.module && scenario.module) {
        if (isFile(*scenario.module)) {
            run.module = scenario.module;
        } else {
            warn(scenario, "its module '" + sim::scenario::echoed(*scenario.module) +
                               "' is not there; the default one is loaded");
        }
    }
    if (!options.settings && scenario.settings) {
        if (isFile(*scenario.settings)) {
            run.settings = scenario.settings;
        } else {
            warn(scenario, "its settings '" + sim::scenario::echoed(*scenario.settings) +
                               "' are not there; the default ones are read");
        }
    }
    if (scenario.settingsDigest) {
        const std::string path = run.settings.value_or(defaultSettingsPath(exeDir));
        if (settingsDigest(readSettingsFile(path)) != *scenario.settingsDigest) {
            warn(scenario, "the settings '" + sim::scenario::echoed(path) +
                               "' differ from those it was found with; the replay may differ");
        }
    }
    if (scenario.host && *scenario.host != hostVersionLine()) {
        warn(scenario, "it was found by " + sim::scenario::echoed(*scenario.host) + ", this is " +
                           hostVersionLine() + "; the replay may differ");
    }
    return run;
}

std::string shellWord(const std::string& text) {
    if (!text.empty() &&
        text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "-_./=:+,@%") == std::string::npos) {
        return text;
    }
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What the reports say of how the run was made, and the command that makes
// it again (file empty for the built-in default).
sim::scenario::RunFacts factsOf(const Options& run, const std::string& settings, const std::string& file) {
    sim::scenario::RunFacts facts;
    facts.seed = run.seed;
    const bool real = clockOf(run) == ClockKind::Real;
    facts.clock = real ? "real" : "virtual";
    facts.timeScale = run.timeScale;
    facts.settings = settings;
    facts.version = versionText();
    while (!facts.version.empty() && facts.version.back() == '\n') facts.version.pop_back();
    std::string replay = "epc-host run";
    if (real) {
        char scale[32];
        std::snprintf(scale, sizeof scale, "%g", run.timeScale);
        replay += " --clock real --time-scale " + std::string(scale);
    }
    if (run.seed) replay += " --seed " + std::to_string(*run.seed);
    if (run.schedules) replay += " --schedules " + *run.schedules;
    if (run.module) replay += " --module " + shellWord(*run.module);
    if (run.settings) replay += " --settings " + shellWord(*run.settings);
    if (!file.empty()) replay += " " + shellWord(file);
    facts.replay = sim::scenario::echoed(replay);
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    facts.started = stamp;
    return facts;
}

std::vector<sim::scenario::PlannedExpectation> plannedOf(const sim::scenario::Scenario& scenario) {
    std::vector<sim::scenario::PlannedExpectation> planned;
    for (const auto& command : scenario.commands) {
        if (const auto* e = std::get_if<sim::scenario::Expect>(&command.action)) {
            planned.push_back({command.line, command.display, e->pattern.client});
        } else if (const auto* no = std::get_if<sim::scenario::ExpectNo>(&command.action)) {
            planned.push_back({command.line, command.display, no->pattern.client});
        }
    }
    return planned;
}

// Loads, plays and unloads: one scenario's run from start to end. Gives the
// exit status of the run.
// Colour where a person watches: a terminal that shows colour (TERM is not
// "dumb"), and NO_COLOR not set.
bool colourFor(int fd) {
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return isatty(fd) != 0 && (!noColour || !*noColour) && !(term && std::string(term) == "dumb");
}

std::string coloured(const std::string& summary, bool colour) {
    if (!colour) return summary;
    if (summary.rfind("PASS", 0) == 0) return "\x1b[1;32m" + summary + "\x1b[0m";
    if (summary.rfind("FAIL", 0) == 0) return "\x1b[1;31m" + summary + "\x1b[0m";
    return summary;
}

// options: the run's own (runOptionsOf).
int runScenario(const Options& options, const std::string& exeDir, const sim::scenario::Scenario& scenario,
                RunRecord& record, std::ostream& console, bool builtIn, bool colour, RecordLog& log) {
    sim::scenario::RunFacts facts = factsOf(options, options.settings.value_or(defaultSettingsPath(exeDir)),
                                            builtIn ? std::string() : scenario.fileName);
    record.setPlanned(plannedOf(scenario));
    const auto began = std::chrono::steady_clock::now();
    struct Elapsed {
        RunRecord& record;
        sim::scenario::RunFacts& facts;
        std::chrono::steady_clock::time_point began;
        ~Elapsed() {
            facts.realSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            record.setFacts(facts);
        }
    } elapsed{record, facts, began};
    // --quiet: the summary only; the timeline is still kept for the reports.
    std::ostream nowhere(nullptr);
    Host host(options, exeDir, options.quiet ? nowhere : console);
    host.timeline().setColour(colour);
    host.setStartupStimuli(startupStimuli(scenario));
    host.timeline().setObserver(&record);
    host.runner().setObserver(&record);
    host.timeline().line(
        "host", "--",
        (options.seed ? "seed " + std::to_string(*options.seed)
         : options.schedule
             ? "schedule " + *options.schedule
             : std::string(facts.clock == "real" ? "real clock, no seed" : "no seed: the posting order")) +
            "; replay: " + facts.replay);
    // On the virtual clock the module's promises are checked after every step.
    std::unique_ptr<InvariantMonitor> monitor;
    if (host.deterministic()) monitor = std::make_unique<InvariantMonitor>(host);
    int status = 0;
    std::string summary;
    try {
        host.start();
        sim::scenario::Outcome outcome;
        if (monitor) {
            monitor->started();
            outcome = playWatched(host, *monitor, scenario);
        } else {
            outcome = host.runner().run(scenario);
        }
        status = outcome.passed ? 0 : 1;
        summary = outcome.summary;
    } catch (const HostError& error) {
        host.stop();
        std::cerr << "epc-host: " << error.message << '\n';
        record.finish(error.status, "FAIL: " + error.message, host.timeline().nowSeconds());
        host.timeline().setObserver(nullptr);
        return error.status;
    }
    if (!host.stop() && status == 0) {
        status = 1;
        summary = "FAIL: the module did not confirm its closing phases";
    }
    if (monitor) {
        monitor->check(0);
        if (monitor->violation()) {
            status = 1;
            summary = "FAIL: " + violationText(*monitor->violation(), scenario.fileName);
        }
    }
    // Records that could not be written fail the run before it is called a pass.
    if (log.reportWriteFailure()) {
        status = std::max(status, 2);
        if (summary.rfind("PASS", 0) == 0) summary = "FAIL: the diagnostic records could not be written";
    }
    record.finish(status, summary, host.timeline().nowSeconds());
    host.timeline().setObserver(nullptr);
    console << coloured(summary, colour) << std::endl;
    return status;
}

// FILE, or with several scenarios FILE's name followed by each scenario's
// ("run.svg" with probe.scn -> "run-probe.svg"), numbered where two scenarios
// have the same name.
std::vector<std::string> picturePaths(const std::string& path, const std::vector<const RunRecord*>& runs) {
    if (runs.size() <= 1 || path == "-") return std::vector<std::string>(runs.size(), path);
    namespace fs = std::filesystem;
    std::vector<std::string> stems;
    for (const RunRecord* run : runs) stems.push_back(fs::path(run->file()).stem().string());
    fs::path p(path);
    std::vector<std::string> paths;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string stem = stems[i];
        if (std::count(stems.begin(), stems.end(), stems[i]) > 1) {
            stem += "-" + std::to_string(
                              std::count(stems.begin(), stems.begin() + static_cast<long>(i) + 1, stems[i]));
        }
        paths.push_back(
            (p.parent_path() / (p.stem().string() + "-" + stem + p.extension().string())).string());
    }
    return paths;
}

int writeOutputs(const Options& options, const std::vector<std::unique_ptr<RunRecord>>& records) {
    std::vector<const RunRecord*> runs;
    for (const auto& record : records) runs.push_back(record.get());
    int status = 0;
    std::string error;
    for (const auto& report : options.reports) {
        std::string text = report.kind == ReportKind::Junit ? junitReport(runs) : jsonReport(runs);
        if (!writeOutputFile(report.path, text, "the report", error)) {
            std::cerr << "epc-host: --report: " << error << '\n';
            status = 2;
        }
    }
    if (options.svg) {
        auto paths = picturePaths(*options.svg, runs);
        for (size_t i = 0; i < runs.size(); ++i) {
            if (!writeOutputFile(paths[i], svgPicture(*runs[i]), "the picture", error)) {
                std::cerr << "epc-host: --svg: " << error << '\n';
                status = 2;
            }
        }
    }
    return status;
}

// The outputs are checked before anything runs: a link, a pipe or a folder in
// a report's place is an error at once, not after the run. At most one of
// them may be the standard output.
bool outputsRefused(const Options& options) {
    int toStdout = 0;
    bool refused = false;
    auto check = [&](const char* option, const std::string& path, const char* what) {
        if (path == "-") ++toStdout;
        if (auto why = outputRefusal(path, what)) {
            std::cerr << "epc-host: " << option << ": " << *why << '\n';
            refused = true;
        }
    };
    for (const auto& report : options.reports) check("--report", report.path, "the report");
    if (options.svg) check("--svg", *options.svg, "the picture");
    if (toStdout > 1) {
        std::cerr
            << "epc-host: only one of the reports and the picture can go to the standard output ('-')\n";
        refused = true;
    }
    if (options.svg && *options.svg == "-" && options.scenarios.size() > 1) {
        std::cerr << "epc-host: --svg -: several scenarios give several pictures; name a file\n";
        refused = true;
    }
    return refused;
}

// The settings and the module are checked once, before anything runs: a
// settings file that cannot be read or a module that cannot be loaded is the
// host's error (exit 2), never a fault of the module found by a run.
void checkSettingsAndModule(const Options& options, const std::string& exeDir) {
    readSettingsFile(options.settings.value_or(defaultSettingsPath(exeDir)));
    const std::string modulePath = options.module.value_or(defaultModulePath(exeDir));
    // A path without a slash would be searched for; the module is given by file.
    const std::string openPath = modulePath.find('/') == std::string::npos ? "./" + modulePath : modulePath;
    void* library = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        throw HostError{2, "cannot load the module '" + sim::scenario::echoed(modulePath) +
                               "': " + sim::scenario::echoed(why ? why : "unknown error")};
    }
    const bool isModule = dlsym(library, "GetPri2Module") != nullptr;
    dlclose(library);
    if (!isModule) {
        throw HostError{
            2, "'" + sim::scenario::echoed(modulePath) + "' has no GetPri2Module: it is not a module"};
    }
}

int run(const Options& options, const std::string& exeDir) {
    if (outputsRefused(options)) return 2;
    // A report or the picture on the standard output keeps it for itself:
    // the timeline and the summaries go to the standard error then.
    bool stdoutTaken = options.svg == std::optional<std::string>("-");
    for (const auto& report : options.reports) stdoutTaken = stdoutTaken || report.path == "-";
    std::ostream& console = stdoutTaken ? std::cerr : std::cout;
    const bool colour = colourFor(stdoutTaken ? STDERR_FILENO : STDOUT_FILENO);
    // Every scenario is read before anything is loaded when there is only
    // one, so that a bad file gives its error and nothing else.
    std::vector<std::string> files = options.scenarios;
    const bool builtIn = files.empty();
    if (builtIn) files.push_back(kDefaultScenarioName);

    auto load = [&](const std::string& file) {
        return builtIn ? sim::scenario::parseScenario(kDefaultScenarioText, kDefaultScenarioName)
                       : loadScenarioFile(file);
    };

    std::vector<std::unique_ptr<RunRecord>> records;
    std::vector<std::optional<sim::scenario::Scenario>> scenarios;
    for (const auto& file : files) {
        records.push_back(std::make_unique<RunRecord>(file));
        try {
            scenarios.push_back(load(file));
            // On the virtual clock the module's promises are checked all the
            // same; on the real one such a scenario checks nothing.
            if (checksNothing(*scenarios.back()) && clockOf(options) == ClockKind::Real) {
                std::cerr << "epc-host: warning: " << sim::scenario::echoed(file)
                          << " has no expectation: it runs but checks nothing\n";
            }
        } catch (const std::runtime_error& error) {
            // A bad line ("FILE:LINE: ...") or an unreadable file.
            std::string text = error.what();
            if (dynamic_cast<const ScenarioFileError*>(&error)) text = "epc-host: " + text;
            std::cerr << text << '\n';
            records.back()->setFacts(factsOf(options, options.settings.value_or(defaultSettingsPath(exeDir)),
                                             builtIn ? "" : file));
            records.back()->finish(2, text, 0);
            scenarios.push_back(std::nullopt);
        }
    }
    bool anyToRun =
        std::any_of(scenarios.begin(), scenarios.end(), [](const auto& s) { return s.has_value(); });

    int worst = 0;
    for (const auto& record : records) worst = std::max(worst, record->status());
    if (anyToRun) {
        // Each file's own options, and their modules and settings checked
        // once each, before the first run.
        std::vector<Options> runOptions(files.size(), options);
        std::set<std::pair<std::string, std::string>> checked;
        for (size_t i = 0; i < files.size(); ++i) {
            if (!scenarios[i]) continue;
            runOptions[i] = runOptionsOf(options, *scenarios[i], exeDir);
            if (checked.insert({runOptions[i].module.value_or(""), runOptions[i].settings.value_or("")})
                    .second)
                checkSettingsAndModule(runOptions[i], exeDir);
        }
        RecordLog log(options.log, options.keepRecords);
        if (options.log && *options.log != "-" && !options.quiet) {
            // The level of the runs: the command line's, else what the files name.
            std::set<int> levels;
            for (size_t i = 0; i < files.size(); ++i) {
                if (scenarios[i]) levels.insert(runOptions[i].traceLevel);
            }
            console << "epc-host: diagnostic records ("
                    << (levels.size() == 1 ? "trace level " + std::to_string(*levels.begin())
                                           : std::string("trace levels as the files name them"))
                    << ") go to " << sim::scenario::echoed(log.path()) << std::endl;
        }
        for (size_t i = 0; i < files.size(); ++i) {
            if (!scenarios[i]) continue;
            if (files.size() > 1 && !options.quiet)
                console << "=== " << sim::scenario::echoed(files[i]) << std::endl;
            if (options.schedules) {
                const int status = runSchedules(runOptions[i], exeDir, *scenarios[i], console);
                records[i]->finish(status,
                                   status == 0   ? "PASS: no violation in any schedule"
                                   : status == 3 ? "FAIL: the budget ran out before every schedule was run"
                                                 : "FAIL: a schedule broke a promise of the module",
                                   0);
                worst = std::max(worst, status);
                continue;
            }
            worst = std::max(worst, runScenario(runOptions[i], exeDir, *scenarios[i], *records[i], console,
                                                builtIn, colour, log));
        }
        if (log.reportWriteFailure()) worst = std::max(worst, 2);
        if (auto kept = log.finish(worst != 0); !kept.empty()) {
            std::cerr << (worst != 0 ? "epc-host: the run failed; its diagnostic records are in "
                                     : "epc-host: the diagnostic records are kept in ")
                      << sim::scenario::echoed(kept) << '\n';
        }
    }
    if (files.size() > 1) {
        console << "=== summary\n";
        for (const auto& record : records) {
            console << sim::scenario::echoed(record->file()) << ": " << coloured(record->summary(), colour)
                    << '\n';
        }
        console << std::flush;
    }
    return std::max(worst, writeOutputs(options, records));
}

// The shell's history file: EPC_HOST_HISTORY when set (empty: none), else
// $XDG_STATE_HOME/epc-host/history, else ~/.local/state/epc-host/history
// (XDG_STATE_HOME's default); none with --no-history. The folders are made,
// private to the user, where they are missing.
std::optional<std::string> historyFile(const Options& options) {
    if (!options.history) return std::nullopt;
    if (const char* chosen = std::getenv("EPC_HOST_HISTORY")) {
        if (!*chosen) return std::nullopt;
        return std::string(chosen);
    }
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        state = std::string(home) + "/.local/state";
    } else {
        return std::nullopt;
    }
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(state) / "epc-host";
    // Each missing folder made with mode 0700.
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    }
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return (folder / "history").string();
}

int shell(const Options& options, const std::string& exeDir) {
    RecordLog log(options.log, options.keepRecords);
    if (options.log && *options.log != "-") {
        std::cout << "epc-host: diagnostic records (trace level " << options.traceLevel << ") go to "
                  << sim::scenario::echoed(log.path()) << std::endl;
    }
    // On a terminal: line editing, and the events printed above the prompt.
    const bool terminal = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
    std::unique_ptr<LineEditor> editor;
    if (terminal) editor = std::make_unique<LineEditor>("epc> ", historyFile(options));
    Host host(options, exeDir, editor ? editor->stream() : std::cout);
    // Ctrl-C never ends the process: it cancels the line or the wait, and a
    // second one leaves through the module's closing phases.
    PipedLines piped(STDIN_FILENO);
    std::atomic<int> interrupts = 0;
    InterruptWatch watch([&] {
        if (editor && editor->interrupt()) return;
        host.clock().cancelWait();
        // Piped input: the first cancels the wait, the next one also leaves.
        if (!editor && interrupts++ > 0) piped.stop();
    });
    int status = 0;
    int badLines = 0;
    std::string summary;
    try {
        host.start();
        auto outcome = editor ? runShell(host, [&] { return editor->readLine(); })
                              : runShell(host, [&] { return piped.next(); });
        status = outcome.status;
        badLines = outcome.badLines;
        summary = outcome.summary;
    } catch (const HostError& error) {
        host.stop();
        std::cerr << "epc-host: " << error.message << '\n';
        if (auto kept = log.finish(true); !kept.empty()) {
            std::cerr << "epc-host: the diagnostic records of the session are in "
                      << sim::scenario::echoed(kept) << '\n';
        }
        return error.status;
    }
    if (!host.stop() && status == 0) {
        status = 1;
        summary = "FAIL: the module did not confirm its closing phases";
    }
    // Piped input is a script: a bad line in it is an error of the script.
    if (!editor && badLines > 0) {
        status = std::max(status, 2);
        summary += "; " + std::to_string(badLines) + (badLines == 1 ? " bad line" : " bad lines");
    }
    std::cout << summary << std::endl;
    if (log.reportWriteFailure()) status = std::max(status, 2);
    if (auto kept = log.finish(status != 0); !kept.empty()) {
        std::cerr << "epc-host: the diagnostic records of the session are in " << kept << '\n';
    }
    return status;
}

// What a scenario shows: the first sentence of its leading comment, over as
// many comment lines as it takes (a dot then a space or the end ends it, the
// dots of "127.0.0.1" do not), up to a blank comment line or a header line
// ("# seed: 4").
std::string aboutOf(std::istream& in) {
    static const char* const kHeaders[] = {"seed",     "clock",           "steps", "trace-level", "module",
                                           "settings", "settings-digest", "host",  "Replay"};
    std::string text, line;
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) {
            if (text.empty()) continue;
            break;
        }
        if (line[start] != '#') break;
        auto from = line.find_first_not_of("# \t", start);
        if (from == std::string::npos) {
            if (text.empty()) continue;
            break;
        }
        std::string words = line.substr(from);
        while (!words.empty() && (words.back() == ' ' || words.back() == '\t' || words.back() == '\r'))
            words.pop_back();
        const bool header = std::any_of(std::begin(kHeaders), std::end(kHeaders), [&](const char* key) {
            return words.rfind(std::string(key) + ":", 0) == 0;
        });
        if (header) {
            if (text.empty()) continue;
            break;
        }
        text += (text.empty() ? "" : " ") + words;
        for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', dot + 1)) {
            if (dot + 1 == text.size() || text[dot + 1] == ' ') return text.substr(0, dot + 1);
        }
    }
    return text;
}

// "default.scn  The default scenario of epc-host: ..." for each *.scn.
int list(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::cerr << "epc-host: list: '" << sim::scenario::echoed(folder) << "' is not a folder\n";
        return 2;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".scn") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    size_t width = 0;
    for (const auto& f : files) width = std::max(width, f.filename().string().size());
    for (const auto& f : files) {
        std::ifstream in(f);
        const std::string about = aboutOf(in);
        std::string name = f.filename().string();
        std::cout << name << std::string(width - name.size() + 2, ' ') << sim::scenario::echoed(about, 1000)
                  << '\n';
    }
    return 0;
}

// epc-host merge: the shards' summaries added up.
int mergeCommand(const Options& options, std::ostream& out) {
    if (options.summary) {
        if (auto why = outputRefusal(*options.summary, "the summary")) {
            std::cerr << "epc-host: --summary: " << *why << '\n';
            return 2;
        }
    }
    std::vector<ExploreSummary> shards;
    for (const auto& file : options.summaries) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        if (!in && !in.eof()) {
            std::cerr << "epc-host: merge: cannot read '" << sim::scenario::echoed(file) << "'\n";
            return 2;
        }
        try {
            shards.push_back(parseSummary(text.str()));
        } catch (const SummaryError& error) {
            std::cerr << "epc-host: merge: " << sim::scenario::echoed(file) << ": " << error.what() << '\n';
            return 2;
        }
    }
    ExploreSummary sum;
    try {
        sum = mergeSummaries(shards);
    } catch (const SummaryError& error) {
        std::cerr << "epc-host: merge: " << error.what() << '\n';
        return 2;
    }
    for (const auto& v : sum.violations) {
        out << "seed " << v.seed << ": invariant " << v.invariant
            << " broken: " << sim::scenario::echoed(v.text) << "\n";
        if (v.file.empty()) continue;
        if (v.shrunk) {
            out << "  shrunk to " << v.lines << " lines: " << sim::scenario::echoed(v.file) << "\n";
        } else {
            out << "  like one shrunk before, kept as found: " << sim::scenario::echoed(v.file) << "\n";
        }
    }
    printSummary(out, sum);
    int status = sum.status();
    if (options.summary) {
        std::string error;
        if (!writeOutputFile(*options.summary, summaryJson(sum), "the summary", error)) {
            std::cerr << "epc-host: --summary: " << error << '\n';
            status = std::max(status, 2);
        }
    }
    return status;
}

// The exit status with the standard streams' writes checked, as GNU tools
// do: output that could not be written (a full disk, a closed file) is an
// error, exit 2, never a success.
int withStreamsChecked(int status) {
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout.good()) {
        std::cerr << "epc-host: the standard output could not be written\n";
        status = std::max(status, 2);
    }
    std::cerr.flush();
    if (std::fflush(stderr) != 0 || std::ferror(stderr) || !std::cerr.good()) status = std::max(status, 2);
    return status;
}

int runCommand(const Options& options, const std::string& exeDir) {
    try {
        switch (options.command) {
            case Command::Help: {
                const std::string& topic = options.helpFor;
                if (topic.empty() || topic == "run" || topic == "shell" || topic == "list" ||
                    topic == "explore" || topic == "merge") {
                    std::cout << helpText(topic);
                    return 0;
                }
                if (auto text = operationHelp(topic)) {
                    std::cout << *text;
                    return 0;
                }
                std::cerr << "epc-host: help: no command, operation or event is named '"
                          << sim::scenario::echoed(topic) << "'\n";
                return 2;
            }
            case Command::Version:
                std::cout << versionText();
                return 0;
            case Command::List:
                return list(options.listDir.value_or(defaultScenarioFolder(exeDir)));
            case Command::Run:
                return run(options, exeDir);
            case Command::Shell:
                checkSettingsAndModule(options, exeDir);
                return shell(options, exeDir);
            case Command::Explore:
                checkSettingsAndModule(options, exeDir);
                return explore(options.chaos ? chaosOptions(options) : options, exeDir, std::cout);
            case Command::Merge:
                return mergeCommand(options, std::cout);
        }
    } catch (const HostError& error) {
        std::cerr << "epc-host: " << error.message << '\n';
        return error.status;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const OptionsError& error) {
        std::cerr << "epc-host: " << error.what() << '\n';
        return withStreamsChecked(2);
    }
    return withStreamsChecked(runCommand(options, programFolder(argv[0])));
}
