#include "Explorer.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "ChaosRuns.h"
#include "Echo.h"
#include "Host.h"
#include "OutputFile.h"
#include "Parser.h"
#include "Paths.h"
#include "Progress.h"
#include "Reach.h"
#include "ReplayHeader.h"
#include "ScenarioFile.h"
#include "Vocabulary.h"
#include "dml/dus_testing.h"

namespace sim::host {

namespace {

using sim::scenario::Duration;

// Waits that cross the engine's answer times, the echo timeouts and the
// retry pause (10 s; 12 restarts make 120 s).
const char* const kWaits[] = {"1ms", "10ms", "20ms", "50ms", "100ms", "500ms", "1s",
                              "2s",  "5s",   "10s",  "11s",  "30s",   "130s"};

// Swarm (Groce et al., "Swarm Testing", ISSTA 2012): each run draws its own
// subset of the vocabulary and its own weights, so that one kind of stimulus
// does not drown another; the links' connects and disconnects, which make the
// orderings that matter, are left out less often. Waits are always in, with a
// weight of their own, as time must pass for the module's timers.
struct Swarm {
    std::vector<const sim::scenario::Entry*> entries;
    std::vector<std::uint64_t> weights;
    std::uint64_t total = 0;
    std::uint64_t waits = 0;
};

Swarm drawSwarm(sim::scenario::Random& random) {
    Swarm swarm;
    for (const auto& entry : sim::scenario::vocabulary()) {
        bool central = entry.name == "connectAccessorDevice" || entry.name == "disconnectAccessorDevice";
        if (sim::scenario::drawBelow(random, 4) >= (central ? 3u : 2u)) continue;
        std::uint64_t weight = 1 + sim::scenario::drawBelow(random, 4);
        if (central) weight *= 3;
        swarm.entries.push_back(&entry);
        swarm.weights.push_back(weight);
        swarm.total += weight;
    }
    swarm.waits =
        2 + sim::scenario::drawBelow(random, 3 * std::max<std::size_t>(swarm.entries.size(), 1) / 4 + 1);
    return swarm;
}

// One random line of the swarm: a wait, or an entry with its own drawn
// arguments.
std::string randomLine(sim::scenario::Random& random, const Swarm& swarm) {
    std::uint64_t roll = sim::scenario::drawBelow(random, swarm.total + swarm.waits);
    if (roll < swarm.waits)
        return std::string("wait ") + kWaits[sim::scenario::drawBelow(random, std::size(kWaits))];
    roll -= swarm.waits;
    for (std::size_t i = 0; i < swarm.entries.size(); ++i) {
        if (roll < swarm.weights[i]) return sim::scenario::drawLine(*swarm.entries[i], random);
        roll -= swarm.weights[i];
    }
    return "wait 1ms";
}

// Nothing on the virtual clock waits in real time: a step of a run (a
// command, the start or the stop) that takes more than a second of real time
// is blocked on something, a violation of its own. A step only stores its
// command and a time stamp and counts itself, with no lock and no signal; the
// watchdog's thread looks at them ten times a second. The run goes on, and
// the violation is reported when it ends.
class RealTimeWatchdog {
  public:
    static constexpr auto kLimit = std::chrono::seconds(1);

    RealTimeWatchdog() : mThread([this] { watch(); }) {}
    ~RealTimeWatchdog() {
        {
            std::lock_guard lock(mMutex);
            mQuit = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    RealTimeWatchdog(const RealTimeWatchdog&) = delete;
    RealTimeWatchdog& operator=(const RealTimeWatchdog&) = delete;

    // A run begins: it is watched from its start until disarm.
    void arm() {
        step(nullptr, false);
        std::lock_guard lock(mMutex);
        mArmed = true;
        mBlocked.reset();
    }
    // The run ends; the commands it was given may go once this returns.
    void disarm() {
        std::lock_guard lock(mMutex);
        mArmed = false;
    }
    // A new step begins: a command of the scenario (which outlives the run),
    // else the start or (`stop`) the stop.
    void step(const sim::scenario::Command* command, bool stop) {
        mCommand.store(command, std::memory_order_relaxed);
        mStop.store(stop, std::memory_order_relaxed);
        mSince.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        mSteps.fetch_add(1, std::memory_order_release);
    }
    std::optional<Violation> blocked() const {
        std::lock_guard lock(mMutex);
        return mBlocked;
    }

  private:
    void watch() {
        std::unique_lock lock(mMutex);
        while (!mQuit) {
            mChanged.wait_for(lock, std::chrono::milliseconds(100));
            if (mQuit || !mArmed || mBlocked) continue;
            const std::uint64_t steps = mSteps.load(std::memory_order_acquire);
            const auto since = std::chrono::steady_clock::time_point(
                std::chrono::steady_clock::duration(mSince.load(std::memory_order_relaxed)));
            const auto* command = mCommand.load(std::memory_order_relaxed);
            const bool stop = mStop.load(std::memory_order_relaxed);
            // A step that began meanwhile is not the one that was read.
            if (mSteps.load(std::memory_order_acquire) != steps) continue;
            if (std::chrono::steady_clock::now() - since <= kLimit) continue;
            std::string what = command
                                   ? "line " + std::to_string(command->line) + " (" + command->display + ")"
                               : stop ? "the stop"
                                      : "the start";
            mBlocked = Violation{
                10, "blocked in real time for more than 1s in " + what, {}, command ? command->line : 0};
        }
    }

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    bool mQuit = false;
    bool mArmed = false;
    std::optional<Violation> mBlocked;
    // The step under way, written by the run's thread alone.
    std::atomic<std::uint64_t> mSteps{0};
    std::atomic<const sim::scenario::Command*> mCommand{nullptr};
    std::atomic<bool> mStop{false};
    std::atomic<std::chrono::steady_clock::rep> mSince{0};
    std::thread mThread;
};

thread_local RealTimeWatchdog* tWatchdog = nullptr;

void watchStep(const sim::scenario::Command* command, bool stop = false) {
    if (tWatchdog) tWatchdog->step(command, stop);
}

// On the virtual clock (the real one for chaos), at trace level 2: every
// record is judged.
Options checkedOptions(Options options) {
    if (!options.chaos) options.clock = ClockKind::Virtual;
    options.traceLevel = std::max(options.traceLevel, 2);
    return options;
}

struct Attempt {
    std::optional<Violation> violation;
    std::set<std::string> states;
    std::size_t steps = 0;
    Reach reach;
};

// The rows a run can reach that are known before it runs: every entry of the
// vocabulary as a stimulus drawn.
void declareRows(Reach& reach) {
    for (const auto& entry : sim::scenario::vocabulary()) {
        reach.declare("stimulus: " + std::string(sim::scenario::toString(entry.group)) + " " +
                      std::string(entry.name));
    }
}

// A timeline line's kind: its side, arrow and first words, numbers and
// arguments left out ("engine <- accessor connectDevice",
// "controller <- onAccessorConnected", "engine -> fault accessor getPort").
// The scenario's own engine lines (`scripted`, as the timeline shows them
// after the arrow) are no answers: they are not kinds.
std::optional<std::string> lineKind(const std::string& line, const std::set<std::string>& scripted) {
    std::istringstream in(line);
    std::string time, side, arrow;
    if (!(in >> time >> side >> arrow) || time.empty() || time.back() != 's') return std::nullopt;
    if (side == "expect" || side == "host" || (arrow != "<-" && arrow != "->")) return std::nullopt;
    if (arrow == "->" && side != "engine") return std::nullopt;  // the scenario's own lines
    if (arrow == "->") {
        std::string rest;
        std::getline(in >> std::ws, rest);
        if (scripted.count(rest)) return std::nullopt;
        in.clear();
        in.str(rest);
    }
    std::string kind = side + " " + arrow;
    int words = 0;
    for (std::string word; words < 4 && in >> word;) {
        bool plain = std::none_of(word.begin(), word.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '=' || c == '(' || c == ':' || c == ',';
        });
        if (!plain) break;
        kind += " " + word;
        ++words;
    }
    return kind;
}

// What a run reached: the stimuli it drew, the link-state tuples it saw, and
// the kinds of the timeline's answers and engine lines (the faults delivered
// among them).
Reach reachOf(const sim::scenario::Scenario& scenario, const std::set<std::string>& states,
              const std::string& timeline) {
    Reach reach;
    declareRows(reach);
    for (const auto& command : scenario.commands) {
        if (auto* call = std::get_if<sim::scenario::Call>(&command.action)) {
            reach.hit("stimulus: " + std::string(sim::scenario::toString(call->client)) + " " +
                      call->operation);
        } else if (std::holds_alternative<sim::scenario::EngineCommand>(command.action)) {
            std::istringstream in(command.display);
            std::string group, name;
            if (in >> group >> name) reach.hit("stimulus: engine " + name);
        } else if (std::holds_alternative<sim::scenario::ConfigPlugAndPlay>(command.action)) {
            reach.hit("stimulus: config plug-and-play");
        }
    }
    for (const auto& state : states) reach.hit("links: " + state);
    std::set<std::string> scripted;
    for (const auto& command : scenario.commands) {
        if (std::holds_alternative<sim::scenario::EngineCommand>(command.action) &&
            command.display.size() > 7) {
            scripted.insert(command.display.substr(7));
        }
    }
    std::istringstream in(timeline);
    for (std::string line; std::getline(in, line);) {
        if (auto kind = lineKind(line, scripted)) reach.hit("seen: " + *kind);
    }
    return reach;
}

// One run of the text; host failures count as violations of the run itself.
Attempt attemptScenario(const Options& options, const std::string& exeDir,
                        const sim::scenario::Scenario& scenario) {
    Attempt result;
    try {
        CheckedRun run = runChecked(options, exeDir, scenario, nullptr);
        result.violation = run.violation;
        result.states = std::move(run.states);
        result.steps = run.steps;
        // The stimuli and link states the explorer counts, and the reference
        // model's rows.
        result.reach = reachOf(scenario, result.states, run.timeline);
        result.reach.merge(run.reach);
    } catch (const HostError& error) {
        // A module that cannot be loaded or settings that cannot be read are
        // the host's error, never a promise the module broke.
        if (error.status == 2) throw;
        result.violation = Violation{0, "the host failed: " + error.message, {}, 0};
    }
    return result;
}

Attempt attempt(const Options& options, const std::string& exeDir, const std::string& text,
                const std::string& name) {
    sim::scenario::Scenario scenario;
    try {
        scenario = sim::scenario::parseScenario(text, name);
    } catch (const sim::scenario::ScenarioError& error) {
        Attempt result;
        result.violation = Violation{0, std::string("the explorer wrote a bad line: ") + error.what(), {}, 0};
        return result;
    }
    return attemptScenario(options, exeDir, scenario);
}

// The files an earlier exploration found (the *.scn of the out folder) and,
// when asked, the project's regressions (scenarios/regressions), each replayed with its own seed on
// this exploration's module and settings before any new seed: what broke a
// promise once is checked first, every time. A file that passes now is said
// so and kept: it is removed by hand, once its fault is known to be gone.
// Gives the number that still break one.
std::uint64_t replayRemembered(const Options& options, const std::string& exeDir, const std::string& outDir,
                               std::ostream& out) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    auto add = [&](const fs::path& folder) {
        std::error_code error;
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".scn") found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    };
    add(outDir);
    if (options.regressions) {
        // The project's own, where the exploration runs (a checkout), else the
        // shipped ones.
        std::error_code error;
        const fs::path here = "scenarios/regressions";
        add(fs::is_directory(here, error) ? here : fs::path(defaultScenarioFolder(exeDir)) / "regressions");
    }
    std::uint64_t failing = 0, passing = 0, unreadable = 0;
    for (const auto& file : files) {
        const std::string name = sim::scenario::echoed(file.string());
        sim::scenario::Scenario scenario;
        try {
            scenario = loadScenarioFile(file.string());
        } catch (const std::runtime_error& error) {
            out << "replayed " << name << ": cannot be read: " << error.what() << "\n";
            ++unreadable;
            continue;
        }
        Options runOptions = options;
        runOptions.seed = scenario.seed;
        Attempt result = attemptScenario(runOptions, exeDir, scenario);
        if (result.violation) {
            ++failing;
            out << "replayed " << name << ": invariant " << result.violation->invariant
                << " broken: " << result.violation->text << "\n";
        } else {
            ++passing;
            out << "replayed " << name << ": passes now; kept until it is removed\n";
        }
    }
    if (!files.empty()) {
        out << "replayed " << files.size() << (files.size() == 1 ? " file: " : " files: ") << failing
            << " still breaking a promise, " << passing << " passing";
        if (unreadable) out << ", " << unreadable << " unreadable";
        out << "\n";
    }
    return failing;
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
                                std::vector<std::string> lines, int invariant,
                                std::optional<std::chrono::steady_clock::time_point> deadline,
                                int maxAttempts = 400) {
    int attempts = 0;
    auto stillFails = [&](const std::vector<std::string>& candidate) {
        ++attempts;
        // The exploration's budget bounds its shrinking too.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            attempts = maxAttempts;
            return false;
        }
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
        watchStep(&command);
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

std::vector<sim::scenario::engine::Action> startupStimuli(const sim::scenario::Scenario& scenario) {
    std::vector<sim::scenario::engine::Action> stimuli;
    for (const auto& command : scenario.commands) {
        auto* engine = std::get_if<sim::scenario::EngineCommand>(&command.action);
        if (engine && std::holds_alternative<sim::scenario::engine::ServiceFault>(engine->action)) {
            stimuli.push_back(engine->action);
        }
    }
    return stimuli;
}

std::vector<std::string> shrinkScenario(const Options& options, const std::string& exeDir,
                                        std::vector<std::string> lines, int invariant) {
    return shrink(options, exeDir, std::move(lines), invariant, std::nullopt);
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
        // One watchdog thread serves the runs of this thread one after the
        // other.
        static thread_local RealTimeWatchdog watchdog;
        // On the real clock waits take real time: no watchdog.
        const bool watched = clockOf(options) == ClockKind::Virtual;
        if (watched) {
            watchdog.arm();
            tWatchdog = &watchdog;
        }
        struct Disarm {
            bool watched;
            ~Disarm() {
                if (!watched) return;
                tWatchdog->disarm();
                tWatchdog = nullptr;
            }
        } disarm{watched};
        Host host(options, exeDir, out ? *out : kept);
        host.setStartupStimuli(startupStimuli(scenario));
        InvariantMonitor monitor(host);
        host.start();
        monitor.started();
        result.outcome = playWatched(host, monitor, scenario);
        watchStep(nullptr, true);
        if (!host.stop() && result.outcome.passed) {
            result.outcome.passed = false;
            result.outcome.summary = "FAIL: the module did not confirm its closing phases";
        }
        std::string timelineText = out ? std::string() : kept.str();
        monitor.setTimelineText(out ? nullptr : &timelineText);
        monitor.check(0);
        result.violation = monitor.violation();
        if (auto blocked = watched ? watchdog.blocked() : std::nullopt;
            blocked &&
            (!result.violation || result.violation->line == 0 || result.violation->line > blocked->line)) {
            result.violation = blocked;
        }
        result.states = monitor.states();
        result.reach = monitor.reach();
        result.steps = monitor.steps();
        result.timeline = std::move(timelineText);
    }
    return result;
}

std::string randomScenario(std::uint64_t seed, int steps) {
    sim::scenario::Random random(seed);
    const Swarm swarm = drawSwarm(random);
    std::string text;
    for (int i = 0; i < steps; ++i) text += randomLine(random, swarm) + "\n";
    return text;
}

std::string mutateScenario(const std::vector<std::string>& corpus, std::uint64_t seed, int steps) {
    sim::scenario::Random random(seed);
    const Swarm swarm = drawSwarm(random);
    auto lines = splitLines(corpus[sim::scenario::drawBelow(random, corpus.size())]);
    std::erase_if(lines, [](const std::string& l) { return l.empty() || l[0] == '#'; });
    const std::size_t limit = static_cast<std::size_t>(std::max(steps, 1)) * 2;
    const std::uint64_t mutations = 1 + sim::scenario::drawBelow(random, 4);
    for (std::uint64_t m = 0; m < mutations; ++m) {
        const std::size_t at = lines.empty() ? 0 : sim::scenario::drawBelow(random, lines.size());
        switch (sim::scenario::drawBelow(random, 6)) {
            case 0:  // insert a line of this run's swarm
            case 1:
                if (lines.size() < limit)
                    lines.insert(lines.begin() + static_cast<long>(at), randomLine(random, swarm));
                break;
            case 2:  // drop one
                if (lines.size() > 1) lines.erase(lines.begin() + static_cast<long>(at));
                break;
            case 3: {  // splice: this one's head, another's tail
                auto other = splitLines(corpus[sim::scenario::drawBelow(random, corpus.size())]);
                std::erase_if(other, [](const std::string& l) { return l.empty() || l[0] == '#'; });
                const std::size_t from = other.empty() ? 0 : sim::scenario::drawBelow(random, other.size());
                lines.resize(at);
                lines.insert(lines.end(), other.begin() + static_cast<long>(from), other.end());
                if (lines.size() > limit) lines.resize(limit);
                break;
            }
            default: {  // new arguments for a command, a new length for a wait
                if (lines.empty()) break;
                std::istringstream in(lines[at]);
                std::string group, name;
                in >> group >> name;
                if (group == "wait") {
                    lines[at] = "wait " + sim::scenario::drawWait(random);
                    break;
                }
                for (auto g : {sim::scenario::Group::Controller, sim::scenario::Group::Printer,
                               sim::scenario::Group::Engine, sim::scenario::Group::Config}) {
                    if (group != sim::scenario::toString(g)) continue;
                    if (const auto* entry = sim::scenario::findEntry(g, name)) {
                        lines[at] = sim::scenario::drawLine(*entry, random);
                    }
                }
                break;
            }
        }
    }
    if (lines.empty()) lines.push_back(randomLine(random, swarm));
    return joinLines(lines);
}

int explore(const Options& options, const std::string& exeDir, std::ostream& out) {
    const std::uint64_t first = options.seed.value_or(1);
    const std::uint64_t runs = options.runs;
    const auto budget = parseBudget(options.budget);
    const auto start = std::chrono::steady_clock::now();
    const std::string outDir = options.outDir.value_or("explore-out");
    // The records are checked in memory; none is written.
    dml::testing::control::outputToNothing();

    std::uint64_t done = 0, steps = 0, violations = 0, kept = 0, timingNotes = 0;
    std::set<std::string> shrunkKinds;
    std::set<std::string> states;
    std::optional<Progress> progress;
    if (!options.quiet) progress.emplace(std::cerr, isatty(STDERR_FILENO) != 0, runs, budget);
    Reach reach;
    declareRows(reach);
    // The guided search's corpus: the scenarios that reached something new.
    std::vector<std::string> corpus;
    const std::string corpusDir =
        options.corpus.value_or((std::filesystem::path(outDir) / "corpus").string());
    if (options.guided) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (const auto& file : std::filesystem::directory_iterator(corpusDir, error)) {
            if (file.path().extension() == ".scn") files.push_back(file.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            corpus.push_back(text.str());
        }
    }
    // What earlier explorations found comes first.
    const std::uint64_t stillFailing = replayRemembered(options, exeDir, outDir, out);
    for (std::uint64_t seed = first; done < runs; ++seed) {
        if (budget && std::chrono::steady_clock::now() - start >= *budget) break;
        Options runOptions = options;
        runOptions.seed = seed;
        // Guided: three runs in four mutate the corpus, the fourth is a
        // fresh swarm.
        const bool mutated = options.guided && !corpus.empty() && seed % 4 != 0;
        std::string text =
            mutated ? mutateScenario(corpus, seed, options.steps) : randomScenario(seed, options.steps);
        if (options.chaos) startChaos(seed);
        Attempt result = attempt(runOptions, exeDir, text, "seed-" + std::to_string(seed) + ".scn");
        if (options.chaos) stopChaos();
        ++done;
        steps += result.steps;
        states.insert(result.states.begin(), result.states.end());
        if (progress) progress->update(done, violations + (result.violation ? 1 : 0), states.size());
        if (reach.merge(result.reach) > 0 && options.guided && !result.violation) {
            corpus.push_back(text);
            ++kept;
            std::filesystem::create_directories(corpusDir);
            const std::string file =
                (std::filesystem::path(corpusDir) / ("seed-" + std::to_string(seed) + ".scn")).string();
            std::string error;
            if (!writeOutputFile(file,
                                 "# Reached something new\n" +
                                     replayHeader(checkedOptions(runOptions), exeDir, seed, file) + text,
                                 "the scenario", error))
                std::cerr << "epc-host: --corpus: " << error << "\n";
        }
        if (!result.violation) continue;
        const Violation& v = *result.violation;
        if (options.chaos && !judgedOnRealThreads(v.invariant)) {
            // Timed promises on real threads at a high time scale: counted,
            // left to the virtual clock to judge.
            ++timingNotes;
            if (progress) progress->clear();
            out << "seed " << seed << ": noted, not judged on real threads: invariant " << v.invariant << ": "
                << v.text << "\n";
            continue;
        }
        ++violations;
        if (progress) progress->clear();
        out << "seed " << seed << ": invariant " << v.invariant << " broken: " << v.text << "\n";
        std::filesystem::create_directories(outDir);
        std::string file =
            (std::filesystem::path(outDir) / ("seed-" + std::to_string(seed) + ".scn")).string();
        if (options.chaos) {
            // Real threads do not replay: the finding is written as found,
            // with how often its seed shows it again.
            writeChaosFinding(
                runOptions, file, text, seed, v.invariant, v.text,
                [&] { return attempt(runOptions, exeDir, text, file).violation; }, out);
            continue;
        }
        // Shrinking costs hundreds of runs: a violation like one already
        // shrunk (the same invariant and text, numbers aside) is written as
        // it was found.
        std::string kind = std::to_string(v.invariant) + ":";
        for (char c : v.text) kind += (c >= '0' && c <= '9') ? '#' : c;
        if (!shrunkKinds.insert(kind).second) {
            std::string error;
            if (!writeOutputFile(file,
                                 "# Found by epc-host explore: seed " + std::to_string(seed) +
                                     ", invariant " + std::to_string(v.invariant) + ": " + v.text + "\n" +
                                     replayHeader(checkedOptions(runOptions), exeDir, seed, file) + text,
                                 "the scenario", error)) {
                std::cerr << "epc-host: --out: " << error << "\n";
                continue;
            }
            out << "  like one shrunk before, kept as found: " << file << "\n";
            continue;
        }
        std::optional<std::chrono::steady_clock::time_point> deadline;
        // Shrinking ends at half the budget: the seeds get the rest.
        if (budget)
            deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*budget / 2);
        auto lines = shrink(runOptions, exeDir, splitLines(text), v.invariant, deadline);
        auto again = attempt(runOptions, exeDir, joinLines(lines), file);
        std::string written;
        if (!writeOutputFile(
                file,
                "# Found by epc-host explore: seed " + std::to_string(seed) + ", invariant " +
                    std::to_string(v.invariant) + ": " + (again.violation ? again.violation->text : v.text) +
                    "\n" + replayHeader(checkedOptions(runOptions), exeDir, seed, file) + joinLines(lines),
                "the scenario", written)) {
            std::cerr << "epc-host: --out: " << written << "\n";
            continue;
        }
        out << "  shrunk to " << lines.size() << " lines: " << file << "\n";
    }
    if (progress) progress->finish(done, violations, states.size());
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out << "explored seeds " << first << ".." << (first + done - (done ? 1 : 0)) << ": " << done << " runs, "
        << steps << " steps, " << states.size() << " states reached, " << violations << " violations, "
        << static_cast<int>(elapsed * 1000) << " ms\n";
    // What the runs reached (the reference model's rows, the stimuli, the
    // link states), and what none did.
    if (options.chaos) {
        out << "real threads with chaos delays at time scale " << options.timeScale << ": " << timingNotes
            << " findings of timed promises noted, not judged\n";
    }
    out << "reached " << reach.reachedDeclared() << " of " << reach.declared().size() << " rows";
    if (options.guided) out << ", " << kept << " scenarios kept in " << corpusDir;
    out << "\n";
    out << "seen besides: " << reach.reachedUndeclared() << " link states and kinds of timeline lines\n";
    std::vector<std::string> never;
    for (const auto& row : reach.declared()) {
        if (!reach.reached().count(row)) never.push_back(row);
    }
    if (!never.empty()) {
        out << "never reached:";
        for (const auto& row : never) out << "\n  " << row;
        out << "\n";
    }
    if (done < runs && !options.chaos) {
        // Seeds left unexplored are no pass: the caller asked for them all.
        out << "the budget of " << *options.budget << " ran out after " << done << " of " << runs
            << " runs: seeds " << (first + done) << ".." << (first + runs - 1) << " were not explored\n";
    }
    if (violations || stillFailing) return 1;
    // A chaos exploration is as long as its budget.
    return done < runs && !options.chaos ? 3 : 0;
}

}  // namespace sim::host
