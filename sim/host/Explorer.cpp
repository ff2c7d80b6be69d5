#include "Explorer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "Host.h"
#include "Parser.h"
#include "Vocabulary.h"
#include "dml/dus_testing.h"

namespace sim::host {

namespace {

using sim::scenario::Duration;

// Waits that cross the engine's answer times, the echo timeouts and the
// retry pause (10 s; 12 restarts make 120 s).
const char* const kWaits[] = {"1ms", "10ms", "20ms", "50ms", "100ms", "500ms", "1s",
                              "2s",  "5s",   "10s",  "11s",  "30s",   "130s"};

// One random line: a wait, or an entry of the vocabulary with its own drawn
// arguments. The links' connects and disconnects come more often than other
// operations, as they make the orderings that matter.
std::string randomLine(sim::scenario::Random& random) {
    using sim::scenario::Group;
    std::uint64_t roll = sim::scenario::drawBelow(random, 100);
    if (roll < 22) return std::string("wait ") + kWaits[sim::scenario::drawBelow(random, std::size(kWaits))];
    if (roll < 34) return "controller connectAccessorDevice";
    if (roll < 40) return "controller disconnectAccessorDevice";
    Group group = roll < 62   ? Group::Controller
                  : roll < 70 ? Group::Printer
                  : roll < 98 ? Group::Engine
                              : Group::Config;
    auto choices = sim::scenario::entries(group);
    const auto* entry = choices[sim::scenario::drawBelow(random, choices.size())];
    return sim::scenario::drawLine(*entry, random);
}

// On the virtual clock, at trace level 2: every record is judged.
Options checkedOptions(Options options) {
    options.clock = ClockKind::Virtual;
    options.traceLevel = std::max(options.traceLevel, 2);
    return options;
}

struct Attempt {
    std::optional<Violation> violation;
    std::set<std::string> states;
    Reach reach;
    std::size_t steps = 0;
};

// One run of the text; host failures count as violations of the run itself.
Attempt attempt(const Options& options, const std::string& exeDir, const std::string& text,
                const std::string& name) {
    Attempt result;
    sim::scenario::Scenario scenario;
    try {
        scenario = sim::scenario::parseScenario(text, name);
    } catch (const sim::scenario::ScenarioError& error) {
        result.violation = Violation{0, std::string("the explorer wrote a bad line: ") + error.what(), {}, 0};
        return result;
    }
    try {
        CheckedRun run = runChecked(options, exeDir, scenario, nullptr);
        result.violation = run.violation;
        result.states = std::move(run.states);
        result.reach = std::move(run.reach);
        result.steps = run.steps;
    } catch (const HostError& error) {
        result.violation = Violation{0, "the host failed: " + error.message, {}, 0};
    }
    return result;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Halves a wait line's duration ("wait 130s" -> "wait 65s"); nothing when it
// is no wait or already short.
std::optional<std::string> shorterWait(const std::string& line) {
    if (line.rfind("wait ", 0) != 0) return std::nullopt;
    auto duration = sim::scenario::parseDuration(line.substr(5));
    if (!duration || *duration <= std::chrono::milliseconds(1)) return std::nullopt;
    auto half = std::chrono::duration_cast<Duration>(*duration / 2);
    half = std::chrono::duration_cast<std::chrono::milliseconds>(half);
    if (half < std::chrono::milliseconds(1)) half = std::chrono::milliseconds(1);
    return "wait " + sim::scenario::formatDuration(half);
}

// Drops lines and shortens waits while the same invariant still breaks;
// bounded by a number of attempts.
std::vector<std::string> shrink(const Options& options, const std::string& exeDir,
                                std::vector<std::string> lines, int invariant, int maxAttempts = 400) {
    int attempts = 0;
    auto stillFails = [&](const std::vector<std::string>& candidate) {
        ++attempts;
        auto result = attempt(options, exeDir, joinLines(candidate), "shrink.scn");
        return result.violation && result.violation->invariant == invariant;
    };
    bool progress = true;
    while (progress && attempts < maxAttempts) {
        progress = false;
        // Chunks first, then single lines, from the end.
        for (std::size_t chunk = std::max<std::size_t>(lines.size() / 2, 1);
             chunk >= 1 && attempts < maxAttempts; chunk /= 2) {
            for (std::size_t end = lines.size(); end >= chunk && attempts < maxAttempts;) {
                std::vector<std::string> candidate(lines.begin(),
                                                   lines.begin() + static_cast<long>(end - chunk));
                candidate.insert(candidate.end(), lines.begin() + static_cast<long>(end), lines.end());
                // A scenario keeps one line at least: an empty one is no
                // scenario to replay.
                if (!candidate.empty() && stillFails(candidate)) {
                    lines = std::move(candidate);
                    progress = true;
                    end = std::min(end - chunk, lines.size());
                } else {
                    end -= 1;
                }
                if (end < chunk) break;
            }
            if (chunk == 1) break;
        }
        for (std::size_t i = 0; i < lines.size() && attempts < maxAttempts; ++i) {
            while (auto shorter = shorterWait(lines[i])) {
                auto candidate = lines;
                candidate[i] = *shorter;
                if (!stillFails(candidate)) break;
                lines = std::move(candidate);
                progress = true;
            }
        }
    }
    return lines;
}

std::optional<Duration> parseBudget(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return sim::scenario::parseDuration(*text);
}

}  // namespace

sim::scenario::Outcome playWatched(Host& host, InvariantMonitor& monitor,
                                   const sim::scenario::Scenario& scenario) {
    auto& runner = host.runner();
    runner.setFileName(scenario.fileName);
    sim::scenario::Outcome outcome;
    for (const auto& command : scenario.commands) {
        monitor.beforeCommand(command);
        auto failure = runner.execute(command);
        monitor.check(command.line);
        if (failure) {
            outcome.passed = false;
            outcome.held = runner.held();
            outcome.summary = "FAIL: " + *failure;
            return outcome;
        }
        if (monitor.violation()) break;
    }
    outcome.held = runner.held();
    outcome.summary = sim::scenario::Runner::passSummary(runner.held());
    return outcome;
}

std::string violationText(const Violation& violation, const std::string& file) {
    std::string where = violation.line ? " after " + file + ":" + std::to_string(violation.line) : "";
    return "invariant " + std::to_string(violation.invariant) + " broken" + where + ": " + violation.text;
}

CheckedRun runChecked(const Options& given, const std::string& exeDir,
                      const sim::scenario::Scenario& scenario, std::ostream* out) {
    Options options = checkedOptions(given);
    std::ostringstream kept;
    CheckedRun result;
    {
        Host host(options, exeDir, out ? *out : kept);
        InvariantMonitor monitor(host);
        host.start();
        monitor.started();
        result.outcome = playWatched(host, monitor, scenario);
        if (!host.stop() && result.outcome.passed) {
            result.outcome.passed = false;
            result.outcome.summary = "FAIL: the module did not confirm its closing phases";
        }
        std::string timelineText = out ? std::string() : kept.str();
        monitor.setTimelineText(out ? nullptr : &timelineText);
        monitor.check(0);
        result.violation = monitor.violation();
        result.states = monitor.states();
        result.reach = monitor.reach();
        result.steps = monitor.steps();
        result.timeline = std::move(timelineText);
    }
    return result;
}

std::string randomScenario(std::uint64_t seed, int steps) {
    sim::scenario::Random random(seed);
    std::string text;
    for (int i = 0; i < steps; ++i) text += randomLine(random) + "\n";
    return text;
}

int explore(const Options& options, const std::string& exeDir, std::ostream& out) {
    const std::uint64_t first = options.seed.value_or(1);
    const std::uint64_t runs = options.runs;
    const auto budget = parseBudget(options.budget);
    const auto start = std::chrono::steady_clock::now();
    const std::string outDir = options.outDir.value_or("explore-out");
    // The records are checked in memory; none is written.
    dml::testing::control::outputToNothing();

    std::uint64_t done = 0, steps = 0, violations = 0;
    std::set<std::string> states;
    Reach reach;
    for (std::uint64_t seed = first; done < runs; ++seed) {
        if (budget && std::chrono::steady_clock::now() - start >= *budget) break;
        Options runOptions = options;
        runOptions.seed = seed;
        std::string text = randomScenario(seed, options.steps);
        Attempt result = attempt(runOptions, exeDir, text, "seed-" + std::to_string(seed) + ".scn");
        ++done;
        steps += result.steps;
        states.insert(result.states.begin(), result.states.end());
        reach.merge(result.reach);
        if (!result.violation) continue;
        ++violations;
        const Violation& v = *result.violation;
        out << "seed " << seed << ": invariant " << v.invariant << " broken: " << v.text << "\n";
        auto lines = shrink(runOptions, exeDir, splitLines(text), v.invariant);
        std::filesystem::create_directories(outDir);
        std::string file =
            (std::filesystem::path(outDir) / ("seed-" + std::to_string(seed) + ".scn")).string();
        auto again = attempt(runOptions, exeDir, joinLines(lines), file);
        std::ofstream scenario(file);
        scenario << "# Found by epc-host explore: seed " << seed << ", invariant " << v.invariant << ": "
                 << (again.violation ? again.violation->text : v.text) << "\n"
                 << "# Replay: epc-host run --seed " << seed << " " << file << "\n"
                 << joinLines(lines);
        out << "  shrunk to " << lines.size() << " lines: " << file << "\n";
    }
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out << "explored seeds " << first << ".." << (first + done - (done ? 1 : 0)) << ": " << done << " runs, "
        << steps << " steps, " << states.size() << " states reached, " << violations << " violations, "
        << static_cast<int>(elapsed * 1000) << " ms\n";
    // What the runs reached of the reference model, and what none did.
    out << "model rows reached: " << reach.reached().size() << " of " << reach.declared().size() << "\n";
    for (const auto& row : reach.declared()) {
        if (!reach.reached().count(row)) out << "  never reached: " << row << "\n";
    }
    return violations ? 1 : 0;
}

}  // namespace sim::host
