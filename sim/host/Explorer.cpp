#include "Explorer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "Host.h"
#include "Parser.h"

namespace sim::host {

namespace {

using sim::scenario::Duration;

// splitmix64: the same draws on every platform and standard library.
class Draw {
  public:
    explicit Draw(std::uint64_t seed) : mState(seed ^ 0x5eed5eed5eed5eedULL) {}
    std::uint64_t next() {
        std::uint64_t z = (mState += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // 0 to n-1.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    template <class T, std::size_t N>
    const T& pick(const T (&options)[N]) {
        return options[below(N)];
    }

  private:
    std::uint64_t mState;
};

// Waits that cross the engine's answer times, the echo timeouts and the
// retry pause (10 s; 12 restarts make 120 s).
const char* const kWaits[] = {"1ms", "10ms", "20ms", "50ms", "100ms", "500ms", "1s",
                              "2s",  "5s",   "10s",  "11s",  "30s",   "130s"};
const char* const kPingTimeouts[] = {"0", "1", "100", "500", "1000", "1500", "5000"};
const char* const kSteps[] = {"admin", "print", "trans", "scan", "events"};
const char* const kResults[] = {"result=0", "result=2", "error"};
const char* const kTimes[] = {"1", "2", "12", "13"};
const char* const kPowers[] = {"sleep", "lowpower", "energysaver", "standby", "wait", "7", "65535"};
const char* const kConsoles[] = {
    "DLM,+++ REBOOT +++", "ECODE,E001", "EXT,boot", "DLM,download", "hello", "ECODE,", ""};
const char* const kEvents[] = {
    "0x0241 0300", "0x0241", "0x0241 030000000000", "0x0a12 0100",     "0x0a12 0100000000000000",
    "0x0020 01",   "0x0010", "0x1234 00",           "0x5700 05000000", "0x5700 ffffffff41"};
const char* const kControllerPlain[] = {
    "connectTuifDevice", "disconnectTuifDevice",     "gotoNormalMode",      "getVersions",  "enableWatchdog",
    "disableWatchdog",   "triggerPlugAndPlayCommit", "requestPrinterReady", "fmvlRequest1", "fmvlRequest2"};
const char* const kPrinter[] = {"sendToStandby", "sendToLowPower",     "sendToSleep",
                                "sendShutdown",  "sendForcedShutdown", "sendReboot"};

std::string randomLine(Draw& draw) {
    std::size_t roll = draw.below(100);
    if (roll < 22) return std::string("wait ") + draw.pick(kWaits);
    if (roll < 34) return "controller connectAccessorDevice";
    if (roll < 40) return "controller disconnectAccessorDevice";
    if (roll < 45) return std::string("controller requestPing ") + draw.pick(kPingTimeouts);
    if (roll < 55) return std::string("controller ") + draw.pick(kControllerPlain);
    if (roll < 62) return std::string("printer ") + draw.pick(kPrinter);
    if (roll < 72) {
        return std::string("engine fail ") + draw.pick(kSteps) + " " + draw.pick(kResults) +
               " times=" + draw.pick(kTimes);
    }
    if (roll < 75) return "engine connection-error";
    if (roll < 78) return "engine drop-tuif";
    if (roll < 81) return std::string("engine reachable ") + (draw.below(2) ? "yes" : "no");
    if (roll < 83) return std::string("engine login-code ") + (draw.below(2) ? "settings" : "wrong0code");
    if (roll < 85) return "engine clock-skew " + std::to_string(static_cast<int>(draw.below(7)) - 3);
    if (roll < 88) return std::string("engine power ") + draw.pick(kPowers);
    if (roll < 90) return std::string("engine console ") + draw.pick(kConsoles);
    if (roll < 93) return std::string("engine event ") + draw.pick(kEvents);
    if (roll < 95) return "engine tuif-disconnected " + std::to_string(draw.below(3));
    if (roll < 96) return "engine tuif-connecting " + std::to_string(draw.below(3));
    if (roll < 97) return std::string("engine scanner ") + (draw.below(2) ? "yes" : "no");
    if (roll < 98) return "engine status " + std::to_string(draw.below(2));
    return "config plug-and-play " + std::to_string(draw.below(4));
}

Options checkedOptions(Options options) {
    options.clock = ClockKind::Virtual;
    if (!options.log) options.log = "/dev/null";
    return options;
}

struct Attempt {
    std::optional<Violation> violation;
    std::set<std::string> states;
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
                if (stillFails(candidate)) {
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

CheckedRun runChecked(const Options& given, const std::string& exeDir,
                      const sim::scenario::Scenario& scenario, std::ostream* out) {
    Options options = checkedOptions(given);
    std::ostringstream kept;
    CheckedRun result;
    {
        Host host(options, exeDir, out ? *out : kept);
        InvariantMonitor monitor(host);
        std::string timelineText;
        host.start();
        monitor.started();
        auto& runner = host.runner();
        for (const auto& command : scenario.commands) {
            monitor.beforeCommand(command);
            auto failure = runner.execute(command);
            ++result.steps;
            monitor.check(command.line);
            if (failure) {
                result.outcome.passed = false;
                result.outcome.summary = "FAIL: " + *failure;
                break;
            }
            if (monitor.violation()) break;
        }
        if (!host.stop() && result.outcome.passed) {
            result.outcome.passed = false;
            result.outcome.summary = "FAIL: the module did not confirm its closing phases";
        }
        if (!out) timelineText = kept.str();
        monitor.setTimelineText(out ? nullptr : &timelineText);
        monitor.check(0);
        result.outcome.held = runner.held();
        if (result.outcome.passed) result.outcome.summary = sim::scenario::Runner::passSummary(runner.held());
        result.violation = monitor.violation();
        result.states = monitor.states();
        result.timeline = std::move(timelineText);
    }
    return result;
}

std::string randomScenario(std::uint64_t seed, int steps) {
    Draw draw(seed);
    std::string text;
    for (int i = 0; i < steps; ++i) text += randomLine(draw) + "\n";
    return text;
}

int explore(const Options& options, const std::string& exeDir, std::ostream& out) {
    const std::uint64_t first = options.seed.value_or(1);
    const std::uint64_t runs = options.runs;
    const auto budget = parseBudget(options.budget);
    const auto start = std::chrono::steady_clock::now();
    const std::string outDir = options.outDir.value_or("explore-out");

    std::uint64_t done = 0, steps = 0, violations = 0;
    std::set<std::string> states;
    for (std::uint64_t seed = first; done < runs; ++seed) {
        if (budget && std::chrono::steady_clock::now() - start >= *budget) break;
        Options runOptions = options;
        runOptions.seed = seed;
        std::string text = randomScenario(seed, options.steps);
        Attempt result = attempt(runOptions, exeDir, text, "seed-" + std::to_string(seed) + ".scn");
        ++done;
        steps += result.steps;
        states.insert(result.states.begin(), result.states.end());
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
    return violations ? 1 : 0;
}

}  // namespace sim::host
