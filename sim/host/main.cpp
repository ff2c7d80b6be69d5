// epc-host: the controller host of the EPC Tavik2 engine-protocol module. It
// loads the module plug-in, runs it against the simulated R742MNP engine and
// plays scenarios (run) or typed commands (shell).

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "DefaultScenario.h"
#include "Echo.h"
#include "Explorer.h"
#include "Host.h"
#include "LineEditor.h"
#include "OperationHelp.h"
#include "Options.h"
#include "Parser.h"
#include "Paths.h"
#include "RecordLog.h"
#include "Reports.h"
#include "ScenarioFile.h"
#include "Shell.h"

namespace {

using namespace sim::host;
using sim::scenario::RunRecord;

// Loads, plays and unloads: one scenario's run from start to end. Gives the
// exit status of the run.
int runScenario(const Options& options, const std::string& exeDir, const sim::scenario::Scenario& scenario,
                RunRecord& record) {
    // Each scenario gets a Host of its own, built here and destroyed on return. The record belongs
    // to the caller and outlives it.
    Host host(options, exeDir, std::cout);
    host.timeline().setObserver(&record);
    host.runner().setObserver(&record);
    // On the virtual clock the module's promises are checked after every step.
    std::unique_ptr<InvariantMonitor> monitor;
    // Stays null on the real clock, so each later use tests the pointer first.
    if (host.deterministic()) monitor = std::make_unique<InvariantMonitor>(host);
    int status = 0;
    std::string summary;
    try {
        host.start();
        sim::scenario::Outcome outcome;
        if (monitor) {
            // Called once the host has started and before the first step is played.
            monitor->started();
            outcome = playWatched(host, *monitor, scenario);
        } else {
            outcome = host.runner().run(scenario);
        }
        status = outcome.passed ? 0 : 1;
        summary = outcome.summary;
    } catch (const HostError& error) {
        // The result of this stop is ignored because the start or play error already decides the
        // status. Stopping comes before finish, so the end time also covers the shutdown.
        host.stop();
        std::cerr << "epc-host: " << error.message << '\n';
        record.finish(error.status, "FAIL: " + error.message, host.timeline().nowSeconds());
        host.timeline().setObserver(nullptr);
        return error.status;
    }
    // stop() stands left of the && so that it runs even after a failed scenario. A status of 1
    // from the outcome keeps its own summary, which names the earlier cause.
    if (!host.stop() && status == 0) {
        status = 1;
        summary = "FAIL: the module did not confirm its closing phases";
    }
    if (monitor) {
        // One last check after the stop, so that the closing phases are covered too. A violation
        // replaces the summary even when the scenario had already failed.
        monitor->check(0);
        if (monitor->violation()) {
            status = 1;
            summary = "FAIL: " + violationText(*monitor->violation(), scenario.fileName);
        }
    }
    record.finish(status, summary, host.timeline().nowSeconds());
    host.timeline().setObserver(nullptr);
    std::cout << summary << std::endl;
    return status;
}

// FILE, or FILE's name numbered ("run.svg" -> "run-2.svg") when there are several.
std::string numberedPath(const std::string& path, size_t index, size_t count) {
    // A single run keeps the path exactly as given. Otherwise the zero-based index is shown from
    // 1: "out/run.svg" with index 1 of 3 gives "out/run-2.svg", and a name without extension just
    // gets the number at its end.
    if (count <= 1) return path;
    std::filesystem::path p(path);
    std::string name = p.stem().string() + "-" + std::to_string(index + 1) + p.extension().string();
    return (p.parent_path() / name).string();
}

// Gives 0, or 2 when at least one file could not be written. A failed write does not stop the
// others.
int writeOutputs(const Options& options, const std::vector<std::unique_ptr<RunRecord>>& records) {
    // Borrowed pointers for the report functions; the records stay owned by the caller.
    std::vector<const RunRecord*> runs;
    for (const auto& record : records) runs.push_back(record.get());
    int status = 0;
    std::string error;
    for (const auto& report : options.reports) {
        std::string text = report.kind == ReportKind::Junit ? junitReport(runs) : jsonReport(runs);
        if (!writeReportFile(report.path, text, error)) {
            std::cerr << "epc-host: --report: " << error << '\n';
            status = 2;
        }
    }
    if (options.svg) {
        for (size_t i = 0; i < runs.size(); ++i) {
            if (!writeReportFile(numberedPath(*options.svg, i, runs.size()), svgPicture(*runs[i]), error)) {
                std::cerr << "epc-host: --svg: " << error << '\n';
                status = 2;
            }
        }
    }
    return status;
}

// The exit status is the worst one met. With three files, one unreadable (2), one failing (1) and
// one passing (0), the two good ones still run and the result is 2.
int run(const Options& options, const std::string& exeDir) {
    // Every scenario is read before anything is loaded when there is only
    // one, so that a bad file gives its error and nothing else.
    std::vector<std::string> files = options.scenarios;
    // Must be read before the default name is added, since files is no longer empty after that.
    const bool builtIn = files.empty();
    if (builtIn) files.push_back(kDefaultScenarioName);

    auto load = [&](const std::string& file) {
        return builtIn ? sim::scenario::parseScenario(kDefaultScenarioText, kDefaultScenarioName)
                       : loadScenarioFile(file);
    };

    // records, scenarios and files share one index. A file that does not load gets an empty
    // scenario entry to keep them in step.
    std::vector<std::unique_ptr<RunRecord>> records;
    std::vector<std::optional<sim::scenario::Scenario>> scenarios;
    for (const auto& file : files) {
        // Made before loading, so that a file that cannot be read still has its place in the
        // summary and the reports.
        records.push_back(std::make_unique<RunRecord>(file));
        try {
            // When load throws, nothing has been added yet, and the handler's empty entry is the
            // only one for this file.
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
            records.back()->finish(2, text, 0);
            scenarios.push_back(std::nullopt);
        }
    }
    bool anyToRun =
        std::any_of(scenarios.begin(), scenarios.end(), [](const auto& s) { return s.has_value(); });

    int worst = 0;
    // Brings in the status 2 of files that did not load, which passing scenarios must not hide.
    for (const auto& record : records) worst = std::max(worst, record->status());
    if (anyToRun) {
        // One log serves all the scenarios, and it is opened only when at least one can run. It
        // outlives every Host made in the loop.
        RecordLog log(options.log);
        if (options.log && *options.log != "-") {
            std::cout << "epc-host: diagnostic records (trace level " << options.traceLevel << ") go to "
                      << sim::scenario::echoed(log.path()) << std::endl;
        }
        for (size_t i = 0; i < files.size(); ++i) {
            if (!scenarios[i]) continue;
            if (files.size() > 1) std::cout << "=== " << sim::scenario::echoed(files[i]) << std::endl;
            worst = std::max(worst, runScenario(options, exeDir, *scenarios[i], *records[i]));
        }
        // worst also counts files that did not load, so the log is finished as failed even if
        // every scenario that ran has passed.
        if (auto kept = log.finish(worst != 0); !kept.empty()) {
            std::cerr << "epc-host: the run failed; its diagnostic records are in " << kept << '\n';
        }
    }
    if (files.size() > 1) {
        std::cout << "=== summary\n";
        for (const auto& record : records) {
            std::cout << sim::scenario::echoed(record->file()) << ": " << record->summary() << '\n';
        }
        std::cout << std::flush;
    }
    // Outputs come last, when every record is finished, and are written for failed runs as well.
    return std::max(worst, writeOutputs(options, records));
}

int shell(const Options& options, const std::string& exeDir) {
    RecordLog log(options.log);
    if (options.log && *options.log != "-") {
        std::cout << "epc-host: diagnostic records (trace level " << options.traceLevel << ") go to "
                  << sim::scenario::echoed(log.path()) << std::endl;
    }
    // On a terminal: line editing, and the events printed above the prompt.
    const bool terminal = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
    // Declared before the host, which prints through the editor's stream, so that the stream is
    // still there while the host is destroyed.
    std::unique_ptr<LineEditor> editor;
    if (terminal) editor = std::make_unique<LineEditor>("epc> ");
    Host host(options, exeDir, editor ? editor->stream() : std::cout);
    int status = 0;
    std::string summary;
    try {
        host.start();
        // The editor supplies the lines on a terminal; otherwise they come straight from standard
        // input, as with a pipe.
        auto outcome =
            editor ? runShell(host, [&] { return editor->readLine(); }) : runShell(host, std::cin, false);
        status = outcome.status;
        summary = outcome.summary;
    } catch (const HostError& error) {
        // The host is stopped before the log is finished, so the shutdown still falls within the
        // log's life.
        host.stop();
        std::cerr << "epc-host: " << error.message << '\n';
        log.finish(true);
        return error.status;
    }
    // As in runScenario, the stop always runs, but its failure changes only a session that was
    // good so far.
    if (!host.stop() && status == 0) {
        status = 1;
        summary = "FAIL: the module did not confirm its closing phases";
    }
    std::cout << summary << std::endl;
    if (auto kept = log.finish(status != 0); !kept.empty()) {
        std::cerr << "epc-host: the diagnostic records of the session are in " << kept << '\n';
    }
    return status;
}

// "default.scn  The default scenario of epc-host: ..." for each *.scn.
int list(const std::string& folder) {
    namespace fs = std::filesystem;
    // With an error code, a missing folder counts as not a folder instead of throwing.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::cerr << "epc-host: list: '" << sim::scenario::echoed(folder) << "' is not a folder\n";
        return 2;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".scn") files.push_back(entry.path());
    }
    // Directory iteration has no set order.
    std::sort(files.begin(), files.end());
    size_t width = 0;
    for (const auto& f : files) width = std::max(width, f.filename().string().size());
    for (const auto& f : files) {
        std::ifstream in(f);
        std::string line, about;
        // Looks for the first comment line with text, passing over blank lines and bare "#" lines,
        // and gives up at the first other line. A file that cannot be opened is listed with its
        // name alone.
        while (std::getline(in, line)) {
            auto start = line.find_first_not_of(" \t");
            if (start == std::string::npos) continue;
            if (line[start] != '#') break;
            // A line of only "#" and blanks has no text to find, and substr would throw on npos;
            // the line's size gives an empty string instead. "## Login" gives "Login".
            about = line.substr(line.find_first_not_of("# \t", start) == std::string::npos
                                    ? line.size()
                                    : line.find_first_not_of("# \t", start));
            if (!about.empty()) break;
        }
        std::string name = f.filename().string();
        // Pads to two spaces past the longest name: if that has 11 characters, a name of 5 gets 8
        // spaces.
        std::cout << name << std::string(width - name.size() + 2, ' ') << sim::scenario::echoed(about)
                  << '\n';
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
        return 2;
    }
    const std::string exeDir = programFolder(argv[0]);
    try {
        switch (options.command) {
            case Command::Help: {
                const std::string& topic = options.helpFor;
                // Command names are tried before operations and events, so a command wins if both
                // share a name. An empty topic goes to helpText too.
                if (topic.empty() || topic == "run" || topic == "shell" || topic == "list" ||
                    topic == "explore") {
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
                return shell(options, exeDir);
            case Command::Explore:
                return explore(options, exeDir, std::cout);
        }
    } catch (const HostError& error) {
        // The Host constructors in runScenario and shell stand outside their try blocks, so a
        // HostError thrown there ends up here.
        std::cerr << "epc-host: " << error.message << '\n';
        return error.status;
    }
    return 0;
}
