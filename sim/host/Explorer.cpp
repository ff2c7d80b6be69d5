#include "Explorer.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ChaosRuns.h"
#include "Echo.h"
#include "ExploreSummary.h"
#include "ExploreWorkers.h"
#include "Host.h"
#include "OutputFile.h"
#include "Parser.h"
#include "Paths.h"
#include "Progress.h"
#include "Reach.h"
#include "ReplayHeader.h"
#include "ScenarioFile.h"
#include "Vocabulary.h"
#include "World.h"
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
    // The same for every run: made once, copied after.
    static const Reach declared = [] {
        Reach rows;
        for (const auto& entry : sim::scenario::vocabulary()) {
            rows.declare("stimulus: " + std::string(sim::scenario::toString(entry.group)) + " " +
                         std::string(entry.name));
        }
        return rows;
    }();
    if (reach.declared().empty() && reach.reached().empty()) {
        reach = declared;
    } else {
        reach.merge(declared);
    }
}

// A timeline line's kind: its side, arrow and first words, numbers and
// arguments left out ("engine <- accessor connectDevice",
// "controller <- onAccessorConnected", "engine -> fault accessor getPort").
// The scenario's own engine lines (`scripted`, as the timeline shows them
// after the arrow) are no answers: they are not kinds.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next blank-separated word of `text`, taken off its front; empty at the end.
std::string_view nextWord(std::string_view& text) {
    std::size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    std::size_t end = begin;
    while (end < text.size() && !isBlank(text[end])) ++end;
    std::string_view word = text.substr(begin, end - begin);
    text.remove_prefix(end);
    return word;
}

// Writes the kind after "seen: " into `kind`; false when the line has none.
bool lineKind(std::string_view line, const std::set<std::string, std::less<>>& scripted, std::string& kind) {
    const std::string_view time = nextWord(line);
    const std::string_view side = nextWord(line);
    const std::string_view arrow = nextWord(line);
    if (arrow.empty() || time.back() != 's') return false;
    if (side == "expect" || side == "host" || (arrow != "<-" && arrow != "->")) return false;
    if (arrow == "->" && side != "engine") return false;  // the scenario's own lines
    if (arrow == "->") {
        std::size_t blanks = 0;
        while (blanks < line.size() && isBlank(line[blanks])) ++blanks;
        line.remove_prefix(blanks);
        if (scripted.count(line)) return false;
    }
    kind.assign("seen: ").append(side).append(" ").append(arrow);
    for (int words = 0; words < 4; ++words) {
        const std::string_view word = nextWord(line);
        if (word.empty()) break;
        bool plain = std::none_of(word.begin(), word.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '=' || c == '(' || c == ':' || c == ',';
        });
        if (!plain) break;
        kind.append(" ").append(word);
    }
    return true;
}

// What a run reached: the stimuli it drew, the link-state tuples it saw, and
// the kinds of the timeline's answers and engine lines (the faults delivered
// among them).
Reach reachOf(const sim::scenario::Scenario& scenario, const std::set<std::string>& states,
              const std::string& timeline) {
    Reach reach;
    declareRows(reach);
    std::string row;
    row.reserve(128);
    for (const auto& command : scenario.commands) {
        if (auto* call = std::get_if<sim::scenario::Call>(&command.action)) {
            row.assign("stimulus: ").append(sim::scenario::toString(call->client)).append(" ");
            reach.hit(row.append(call->operation));
        } else if (std::holds_alternative<sim::scenario::EngineCommand>(command.action)) {
            std::string_view display = command.display;
            nextWord(display);  // the group
            const std::string_view name = nextWord(display);
            if (!name.empty()) reach.hit(row.assign("stimulus: engine ").append(name));
        } else if (std::holds_alternative<sim::scenario::ConfigPlugAndPlay>(command.action)) {
            reach.hit("stimulus: config plug-and-play");
        }
    }
    for (const auto& state : states) reach.hit(row.assign("links: ").append(state));
    std::set<std::string, std::less<>> scripted;
    for (const auto& command : scenario.commands) {
        if (std::holds_alternative<sim::scenario::EngineCommand>(command.action) &&
            command.display.size() > 7) {
            scripted.insert(command.display.substr(7));
        }
    }
    std::string_view rest = timeline;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (lineKind(line, scripted, row)) reach.hit(row);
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
    // What the last commands made owed comes due before the closing phases.
    if (!monitor.violation()) monitor.letOwedComeDue();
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
        // On real threads with chaos delays a run goes on past what they
        // cannot judge, so that it reaches as deep as on the virtual clock.
        if (options.chaos) monitor.judgeOnly(judgedOnRealThreads);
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
        result.violation = monitor.violation() ? monitor.violation() : monitor.note();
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

namespace {

// The lines of a fresh swarm's scenario.
std::vector<std::string> randomLines(std::uint64_t seed, int steps) {
    sim::scenario::Random random(seed);
    const Swarm swarm = drawSwarm(random);
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(std::max(steps, 0)));
    for (int i = 0; i < steps; ++i) lines.push_back(randomLine(random, swarm));
    return lines;
}

}  // namespace

std::string randomScenario(std::uint64_t seed, int steps) {
    return joinLines(randomLines(seed, steps));
}

namespace {

// The lines of the mutation of the corpus's first `size` scenarios.
std::vector<std::string> mutatePrefixLines(const std::vector<std::string>& all, std::size_t size,
                                           std::uint64_t seed, int steps) {
    const std::span<const std::string> corpus(all.data(), size);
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
    return lines;
}

std::string mutatePrefix(const std::vector<std::string>& all, std::size_t size, std::uint64_t seed,
                         int steps) {
    return joinLines(mutatePrefixLines(all, size, seed, steps));
}

}  // namespace

std::string mutateScenario(const std::vector<std::string>& corpus, std::uint64_t seed, int steps) {
    return mutatePrefix(corpus, corpus.size(), seed, steps);
}

namespace {

// The guided search draws from the corpus as it stood this many seeds
// before: the scenario of a seed is then the same whether the seeds before
// it ran one after the other or side by side, as long as fewer than this
// many are under way at once.
constexpr std::uint64_t kCorpusLag = 128;

// Tasks and answers between the explorer and its workers.
constexpr char kCorpusTask = 'C';  // text: a scenario the corpus keeps
constexpr char kRunTask = 'R';     // index, seed, corpus size
constexpr char kShrinkTask = 'S';  // index, seed, corpus size, invariant, deadline (ns, 0 none)
constexpr char kName = 'N';        // id, text: a row or a state that later answers name by id
constexpr char kRunDone = 'r';     // index, steps, violation, states, reached, declared
constexpr char kShrinkDone = 's';  // index, lines, violation text after shrinking

// Rows and states by number, so that the many a run reaches cost little to
// pass and to add up.
class Names {
  public:
    std::uint32_t id(const std::string& name, bool* added = nullptr) {
        auto [it, fresh] = mIds.emplace(name, static_cast<std::uint32_t>(mNames.size()));
        if (fresh) mNames.push_back(name);
        if (added) *added = fresh;
        return it->second;
    }
    // The number of a row the process knows by its own (RowNames) number.
    std::uint32_t row(std::uint32_t rowId, bool* added = nullptr) {
        if (rowId < mByRow.size() && mByRow[rowId] != kNone) {
            if (added) *added = false;
            return mByRow[rowId];
        }
        const std::uint32_t mine = id(RowNames::text(rowId), added);
        if (mByRow.size() <= rowId) mByRow.resize(rowId + 1, kNone);
        mByRow[rowId] = mine;
        return mine;
    }
    const std::string& name(std::uint32_t id) const { return mNames[id]; }
    std::size_t size() const { return mNames.size(); }

  private:
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);
    std::unordered_map<std::string, std::uint32_t> mIds;
    std::vector<std::string> mNames;
    std::vector<std::uint32_t> mByRow;
};

// One seed's run, its rows and states by number.
struct SeedResult {
    std::uint64_t index = 0;
    std::optional<Violation> violation;
    std::size_t steps = 0;
    std::vector<std::uint32_t> states, reached, declared;
    // The worker running it died: no run is left to shrink.
    bool workerDied = false;
};

// The seeds of an exploration and what its seeds draw from.
struct Plan {
    const Options& options;
    const std::string& exeDir;
    std::uint64_t firstSeed = 1;  // the shard's
    std::uint64_t stride = 1;
    std::uint64_t total = 0;
    std::uint64_t seed(std::uint64_t index) const { return firstSeed + index * stride; }
};

// The lines of a seed's scenario, drawn from the corpus's first `visible`
// entries.
std::vector<std::string> scenarioLines(const Plan& plan, const std::vector<std::string>& corpus,
                                       std::uint64_t seed, std::size_t visible) {
    // Guided: three runs in four mutate the corpus, the fourth is a fresh
    // swarm.
    if (plan.options.guided && visible > 0 && seed % 4 != 0)
        return mutatePrefixLines(corpus, visible, seed, plan.options.steps);
    return randomLines(seed, plan.options.steps);
}

// The scenario of a seed as the text its file holds.
std::string scenarioText(const Plan& plan, const std::vector<std::string>& corpus, std::uint64_t seed,
                         std::size_t visible) {
    return joinLines(scenarioLines(plan, corpus, seed, visible));
}

// A seed's run: its lines go to the runner parsed one by one, with no text
// made of them. Lines that the file's text would read otherwise (a line
// break inside one, a header comment) take the text's way.
Attempt attemptLines(const Options& options, const std::string& exeDir, const std::vector<std::string>& lines,
                     const std::string& name) {
    const bool asText = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        const auto first =
            std::find_if(line.begin(), line.end(), [](char c) { return c != ' ' && c != '\t'; });
        return (first != line.end() && *first == '#') ||
               std::any_of(first, line.end(), [](char c) { return c == '\n' || c == '\r'; });
    });
    if (asText) return attempt(options, exeDir, joinLines(lines), name);
    sim::scenario::Scenario scenario;
    scenario.fileName = name;
    scenario.commands.reserve(lines.size());
    try {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (auto command = sim::scenario::parseLine(lines[i], name, static_cast<int>(i + 1)))
                scenario.commands.push_back(std::move(*command));
        }
    } catch (const sim::scenario::ScenarioError& error) {
        Attempt result;
        result.violation = Violation{0, std::string("the explorer wrote a bad line: ") + error.what(), {}, 0};
        return result;
    }
    return attemptScenario(options, exeDir, scenario);
}

Options seedOptions(const Options& options, std::uint64_t seed) {
    Options run = options;
    run.seed = seed;
    // Each run is set in a world of its own, drawn from its seed.
    run.world = seed;
    return run;
}

std::string seedFile(std::uint64_t seed) {
    return "seed-" + std::to_string(seed) + ".scn";
}

void fillResult(SeedResult& result, const Attempt& attempt, Names& names,
                const std::function<void(std::uint32_t)>& added = {}) {
    auto ids = [&](const std::set<std::string>& texts, std::vector<std::uint32_t>& into) {
        into.reserve(texts.size());
        for (const auto& text : texts) {
            bool fresh = false;
            into.push_back(names.id(text, &fresh));
            if (fresh && added) added(into.back());
        }
    };
    auto rows = [&](const std::vector<std::uint32_t>& rowIds, std::vector<std::uint32_t>& into) {
        into.reserve(rowIds.size());
        for (auto rowId : rowIds) {
            bool fresh = false;
            into.push_back(names.row(rowId, &fresh));
            if (fresh && added) added(into.back());
        }
    };
    result.violation = attempt.violation;
    result.steps = attempt.steps;
    ids(attempt.states, result.states);
    rows(attempt.reach.reachedIds(), result.reached);
    rows(attempt.reach.declaredIds(), result.declared);
}

// Shrinks a seed's violation: the lines left, and the violation the shrunk
// scenario shows (its text may name other numbers).
std::pair<std::vector<std::string>, std::optional<Violation>> shrinkSeed(
    const Plan& plan, const std::string& text, std::uint64_t seed, int invariant,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    const Options options = seedOptions(plan.options, seed);
    auto lines = shrink(options, plan.exeDir, splitLines(text), invariant, deadline);
    auto again = attempt(
        options, plan.exeDir, joinLines(lines),
        (std::filesystem::path(plan.options.outDir.value_or("explore-out")) / seedFile(seed)).string());
    return {std::move(lines), again.violation};
}

// What the seeds found, taken in seed order however they ran: the figures,
// the corpus, and each violation's file and lines, shown in seed order.
class Findings {
  public:
    using ShrinkRequest =
        std::function<void(std::uint64_t index, std::uint64_t seed, std::size_t visible, int invariant)>;

    Findings(const Plan& plan, std::ostream& out, std::vector<std::string> corpus)
        : mPlan(plan), mOut(out), mCorpus(std::move(corpus)), mInitialCorpus(mCorpus.size()) {
        const Options& o = plan.options;
        mOutDir = o.outDir.value_or("explore-out");
        mCorpusDir = o.corpus.value_or((std::filesystem::path(mOutDir) / "corpus").string());
        if (!o.quiet)
            mProgress.emplace(std::cerr, isatty(STDERR_FILENO) != 0, plan.total, parseBudget(o.budget));
        Reach declared;
        declareRows(declared);
        for (const auto& row : declared.declared()) markDeclared(mNames.id(row));
    }

    Names& names() { return mNames; }
    const std::vector<std::string>& corpus() const { return mCorpus; }
    std::uint64_t processed() const { return mProcessed; }
    bool shrinking() const { return !mBlocks.empty(); }
    void onKept(std::function<void(const std::string&)> kept) { mOnKept = std::move(kept); }
    void onShrink(ShrinkRequest shrink) { mShrink = std::move(shrink); }

    // The corpus a seed draws from: what seeds at least kCorpusLag before it
    // kept, with the corpus folder's scenarios from the start.
    std::size_t visible(std::uint64_t index) const {
        if (index < kCorpusLag) return mInitialCorpus;
        auto end = std::lower_bound(mKeptAt.begin(), mKeptAt.end(), index - kCorpusLag);
        return mInitialCorpus + static_cast<std::size_t>(end - mKeptAt.begin());
    }

    // A result; it is taken when those of every seed before it were.
    void add(SeedResult result) {
        const std::uint64_t index = result.index;
        mWaiting.emplace(index, std::move(result));
        for (auto it = mWaiting.find(mProcessed); it != mWaiting.end(); it = mWaiting.find(mProcessed)) {
            SeedResult next = std::move(it->second);
            mWaiting.erase(it);
            take(next);
            ++mProcessed;
        }
    }

    // A shrink ended (lines: none when the worker ended before it did).
    void shrunk(std::uint64_t index, std::optional<std::vector<std::string>> lines,
                const std::optional<std::string>& textAfter, const std::string& failure = {}) {
        for (auto& block : mBlocks) {
            if (block.index != index || block.ready) continue;
            if (lines) {
                writeShrunk(block, *lines, textAfter);
            } else {
                block.text += "  " + failure + "; kept as found: ";
                writeFound(block);
            }
            block.ready = true;
        }
        flush();
    }

    ExploreSummary finish(double seconds) {
        ExploreSummary summary;
        if (mProgress) mProgress->finish(mProcessed, mViolations.size(), mStateCount);
        if (mProcessed > 0)
            summary.seeds = {{mPlan.firstSeed, mProcessed > 1 ? mPlan.stride : 1, mProcessed}};
        if (mProcessed < mPlan.total) {
            const std::uint64_t left = mPlan.total - mProcessed;
            summary.unexplored = {{mPlan.seed(mProcessed), left > 1 ? mPlan.stride : 1, left}};
        }
        summary.budget = mPlan.options.budget;
        summary.steps = mSteps;
        for (std::uint32_t id = 0; id < mNames.size(); ++id) {
            if (id < mStateSeen.size() && mStateSeen[id]) summary.states.insert(mNames.name(id));
            const bool reached = id < mReached.size() && mReached[id];
            const bool declared = id < mDeclared.size() && mDeclared[id];
            if (reached && declared) summary.reached.insert(mNames.name(id));
            if (reached && !declared) summary.besides.insert(mNames.name(id));
            if (!reached && declared) summary.never.insert(mNames.name(id));
        }
        if (mPlan.options.guided) {
            summary.guided = true;
            summary.corpusFolders = {mCorpusDir};
            summary.kept = mKeptAt.size();
        }
        summary.violations = mViolations;
        summary.seconds = seconds;
        return summary;
    }

  private:
    struct Block {
        std::uint64_t index = 0;
        std::uint64_t seed = 0;
        std::size_t visible = 0;
        std::size_t violation = 0;  // in mViolations
        std::string text;
        bool ready = false;
    };

    static void mark(std::vector<char>& flags, std::uint32_t id) {
        if (flags.size() <= id) flags.resize(id + 1, 0);
        flags[id] = 1;
    }
    void markDeclared(std::uint32_t id) { mark(mDeclared, id); }

    void take(const SeedResult& result) {
        const std::uint64_t seed = mPlan.seed(result.index);
        mSteps += result.steps;
        for (auto id : result.states) {
            if (id >= mStateSeen.size() || !mStateSeen[id]) {
                mark(mStateSeen, id);
                ++mStateCount;
            }
        }
        if (mProgress)
            mProgress->update(mProcessed + 1, mViolations.size() + (result.violation ? 1 : 0), mStateCount);
        for (auto id : result.declared) markDeclared(id);
        std::size_t fresh = 0;
        for (auto id : result.reached) {
            if (id >= mReached.size() || !mReached[id]) {
                mark(mReached, id);
                ++fresh;
            }
        }
        const std::size_t visible = this->visible(result.index);
        if (fresh > 0 && mPlan.options.guided && !result.violation) keep(result.index, seed, visible);
        if (result.violation) found(result, seed, visible);
    }

    void keep(std::uint64_t index, std::uint64_t seed, std::size_t visible) {
        std::string text = scenarioText(mPlan, mCorpus, seed, visible);
        std::filesystem::create_directories(mCorpusDir);
        const std::string file = (std::filesystem::path(mCorpusDir) / seedFile(seed)).string();
        std::string error;
        if (!writeOutputFile(file, "# Reached something new\n" + header(seed, file) + text, "the scenario",
                             error))
            std::cerr << "epc-host: --corpus: " << error << "\n";
        mCorpus.push_back(text);
        mKeptAt.push_back(index);
        if (mOnKept) mOnKept(mCorpus.back());
    }

    void found(const SeedResult& result, std::uint64_t seed, std::size_t visible) {
        const Violation& v = *result.violation;
        FoundViolation entry;
        entry.seed = seed;
        entry.invariant = v.invariant;
        entry.text = v.text;
        entry.line = v.line;
        mViolations.push_back(entry);
        Block block{result.index, seed, visible, mViolations.size() - 1,
                    "seed " + std::to_string(seed) + ": invariant " + std::to_string(v.invariant) +
                        " broken: " + v.text + "\n"};
        // Shrinking costs hundreds of runs: a violation like one already
        // shrunk (the same invariant and text, numbers aside) is written as
        // it was found.
        std::string kind = std::to_string(v.invariant) + ":";
        for (char c : v.text) kind += (c >= '0' && c <= '9') ? '#' : c;
        if (result.workerDied) {
            block.text += "  kept as found: ";
            writeFound(block);
            block.ready = true;
        } else if (!mShrunkKinds.insert(kind).second) {
            block.text += "  like one shrunk before, kept as found: ";
            writeFound(block);
            block.ready = true;
        }
        mBlocks.push_back(std::move(block));
        if (!mBlocks.back().ready) mShrink(result.index, seed, visible, v.invariant);
        flush();
    }

    // What a scenario the explorer writes carries of the run it replays.
    std::string header(std::uint64_t seed, const std::string& file) const {
        return replayHeader(checkedOptions(seedOptions(mPlan.options, seed)), mPlan.exeDir, seed, file);
    }

    std::string outFile(std::uint64_t seed) const {
        return (std::filesystem::path(mOutDir) / seedFile(seed)).string();
    }

    void writeFound(Block& block) {
        FoundViolation& v = mViolations[block.violation];
        const std::string file = outFile(block.seed);
        std::filesystem::create_directories(mOutDir);
        std::string error;
        if (!writeOutputFile(file,
                             "# Found by epc-host explore: seed " + std::to_string(block.seed) +
                                 ", invariant " + std::to_string(v.invariant) + ": " + v.text + "\n" +
                                 header(block.seed, file) +
                                 scenarioText(mPlan, mCorpus, block.seed, block.visible),
                             "the scenario", error)) {
            std::cerr << "epc-host: --out: " << error << "\n";
            // The header is shown; the file line is not.
            block.text.erase(block.text.find('\n') + 1);
            return;
        }
        v.file = file;
        block.text += file + "\n";
    }

    void writeShrunk(Block& block, const std::vector<std::string>& lines,
                     const std::optional<std::string>& after) {
        FoundViolation& v = mViolations[block.violation];
        const std::string file = outFile(block.seed);
        std::filesystem::create_directories(mOutDir);
        std::string error;
        if (!writeOutputFile(file,
                             "# Found by epc-host explore: seed " + std::to_string(block.seed) +
                                 ", invariant " + std::to_string(v.invariant) + ": " +
                                 after.value_or(v.text) + "\n" + header(block.seed, file) + joinLines(lines),
                             "the scenario", error)) {
            std::cerr << "epc-host: --out: " << error << "\n";
            return;
        }
        v.file = file;
        v.shrunk = true;
        v.lines = lines.size();
        block.text += "  shrunk to " + std::to_string(lines.size()) + " lines: " + file + "\n";
    }

    // The blocks of violations are shown in seed order, each once its file
    // is written.
    void flush() {
        while (!mBlocks.empty() && mBlocks.front().ready) {
            if (mProgress) mProgress->clear();
            mOut << mBlocks.front().text << std::flush;
            mBlocks.pop_front();
        }
    }

    const Plan& mPlan;
    std::ostream& mOut;
    std::string mOutDir, mCorpusDir;
    std::optional<Progress> mProgress;
    Names mNames;
    std::vector<std::string> mCorpus;
    const std::size_t mInitialCorpus;
    std::vector<std::uint64_t> mKeptAt;  // the index of the seed that kept each, in order
    std::map<std::uint64_t, SeedResult> mWaiting;
    std::uint64_t mProcessed = 0;
    std::uint64_t mSteps = 0;
    std::vector<char> mStateSeen, mReached, mDeclared;
    std::size_t mStateCount = 0;
    std::set<std::string> mShrunkKinds;
    std::vector<FoundViolation> mViolations;
    std::deque<Block> mBlocks;
    std::function<void(const std::string&)> mOnKept;
    ShrinkRequest mShrink;
};

std::optional<std::chrono::steady_clock::time_point> shrinkDeadline(
    const Options& options, std::chrono::steady_clock::time_point start) {
    // Shrinking ends at half the budget: the seeds get the rest.
    const auto budget = parseBudget(options.budget);
    if (!budget) return std::nullopt;
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(*budget / 2);
}

bool budgetOver(const Options& options, std::chrono::steady_clock::time_point start) {
    const auto budget = parseBudget(options.budget);
    return budget && std::chrono::steady_clock::now() - start >= *budget;
}

// One process: the seeds one after the other.
void exploreHere(const Plan& plan, Findings& findings, std::chrono::steady_clock::time_point start) {
    findings.onShrink([&](std::uint64_t index, std::uint64_t seed, std::size_t visible, int invariant) {
        auto [lines, again] = shrinkSeed(plan, scenarioText(plan, findings.corpus(), seed, visible), seed,
                                         invariant, shrinkDeadline(plan.options, start));
        std::optional<std::string> after;
        if (again) after = again->text;
        findings.shrunk(index, lines, after);
    });
    for (std::uint64_t index = 0; index < plan.total; ++index) {
        if (budgetOver(plan.options, start)) break;
        const std::uint64_t seed = plan.seed(index);
        const auto lines = scenarioLines(plan, findings.corpus(), seed, findings.visible(index));
        Attempt run = attemptLines(seedOptions(plan.options, seed), plan.exeDir, lines, seedFile(seed));
        SeedResult result;
        result.index = index;
        fillResult(result, run, findings.names());
        findings.add(std::move(result));
    }
}

// A worker: runs and shrinks what it is given, naming each row and state by
// number once.
int workerMain(const Plan& plan, std::vector<std::string> corpus, int tasksFd, int resultsFd);

// A worker whose module or settings cannot be loaded ends with the host's
// status for it, which the explorer reports.
int guardedWorker(const Plan& plan, std::vector<std::string> corpus, int tasksFd, int resultsFd) {
    try {
        return workerMain(plan, std::move(corpus), tasksFd, resultsFd);
    } catch (const HostError& error) {
        std::cerr << "epc-host: " << error.message << "\n";
        return error.status;
    }
}

int workerMain(const Plan& plan, std::vector<std::string> corpus, int tasksFd, int resultsFd) {
    FrameInput tasks(tasksFd);
    Names names;
    while (auto frame = tasks.wait()) {
        FrameReader task(std::move(*frame));
        if (task.kind() == kCorpusTask) {
            corpus.push_back(task.text());
            continue;
        }
        const std::uint64_t index = task.number();
        const std::uint64_t seed = task.number();
        const std::size_t visible = std::min<std::uint64_t>(task.number(), corpus.size());
        const auto scenario = scenarioLines(plan, corpus, seed, visible);
        if (task.kind() == kShrinkTask) {
            const int invariant = static_cast<int>(task.number());
            const std::uint64_t deadlineNs = task.number();
            std::optional<std::chrono::steady_clock::time_point> deadline;
            if (deadlineNs)
                deadline = std::chrono::steady_clock::time_point(
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::nanoseconds(deadlineNs)));
            auto [lines, again] = shrinkSeed(plan, joinLines(scenario), seed, invariant, deadline);
            FrameWriter done(kShrinkDone);
            done.number(index).text(joinLines(lines)).number(again ? 1 : 0).text(again ? again->text : "");
            if (!writeFrame(resultsFd, done)) return 1;
            continue;
        }
        if (task.kind() != kRunTask || task.bad()) return 2;
        Attempt run = attemptLines(seedOptions(plan.options, seed), plan.exeDir, scenario, seedFile(seed));
        SeedResult result;
        std::vector<std::uint32_t> added;
        fillResult(result, run, names, [&](std::uint32_t id) { added.push_back(id); });
        for (auto id : added) {
            if (!writeFrame(resultsFd, FrameWriter(kName).number(id).text(names.name(id)))) return 1;
        }
        FrameWriter done(kRunDone);
        done.number(index).number(result.steps).number(result.violation ? 1 : 0);
        if (result.violation) {
            done.number(static_cast<std::uint64_t>(result.violation->invariant))
                .number(static_cast<std::uint64_t>(result.violation->line))
                .text(result.violation->text);
        }
        for (const auto* ids : {&result.states, &result.reached, &result.declared}) {
            done.number(ids->size());
            for (auto id : *ids) done.number(id);
        }
        if (!writeFrame(resultsFd, done)) return 1;
    }
    return 0;
}

struct Task {
    char kind = kRunTask;
    std::uint64_t index = 0;
    std::size_t visible = 0;
    int invariant = 0;
};

struct Worker {
    WorkerProcess process;
    std::unique_ptr<FrameInput> input;
    std::vector<std::uint32_t> ids;  // its numbers of rows and states, in the explorer's
    std::deque<Task> tasks;          // sent, not answered, the first one running
    std::string outbox;              // what its pipe did not take yet
};

// A worker keeps this many seeds queued, so that on a busy machine it does
// not wait for the explorer to be scheduled between two runs.
constexpr std::size_t kTasksInFlight = 8;

// Several processes: the seeds are handed out in order, up to
// kTasksInFlight at a time to each worker, and taken back in seed order.
// Gives false when a worker failed (a sanitizer's report, a leak) though its
// runs were all answered.

bool exploreForked(const Plan& plan, Findings& findings, unsigned jobs,
                   std::chrono::steady_clock::time_point start) {
    std::deque<Worker> workers;  // kept in place: the poll loop holds pointers
    std::deque<Task> again;      // the tasks of a worker that ended, handed out anew
    std::uint64_t next = 0;
    bool stopped = false, healthy = true;
    const auto deadline = shrinkDeadline(plan.options, start);
    // The corpus as the workers start with it; what is kept later is sent.
    const std::vector<std::string> startCorpus = findings.corpus();

    // A worker that is gone is found by its pipe's end.
    auto post = [&](Worker& worker, const FrameWriter& frame) {
        worker.outbox += frameBytes(frame);
        if (!writeSome(worker.process.tasks, worker.outbox)) worker.outbox.clear();
    };
    auto send = [&](Worker& worker, const Task& task) {
        FrameWriter frame(task.kind);
        frame.number(task.index).number(plan.seed(task.index)).number(task.visible);
        if (task.kind == kShrinkTask) {
            frame.number(static_cast<std::uint64_t>(task.invariant))
                .number(deadline
                            ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                             deadline->time_since_epoch())
                                                             .count())
                            : 0);
        }
        worker.tasks.push_back(task);
        post(worker, frame);
    };
    auto spawn = [&]() -> bool {
        std::vector<int> others;
        for (const auto& w : workers) {
            if (w.process.pid < 0) continue;
            others.push_back(w.process.tasks);
            others.push_back(w.process.results);
        }
        auto process =
            startWorker([&](int in, int out) { return guardedWorker(plan, startCorpus, in, out); }, others);
        if (!process) return false;
        Worker worker;
        worker.process = *process;
        worker.input = std::make_unique<FrameInput>(process->results);
        workers.push_back(std::move(worker));
        // What the corpus kept since the start.
        for (std::size_t i = startCorpus.size(); i < findings.corpus().size(); ++i)
            post(workers.back(), FrameWriter(kCorpusTask).text(findings.corpus()[i]));
        return true;
    };
    findings.onKept([&](const std::string& text) {
        for (auto& w : workers) {
            if (w.process.pid >= 0) post(w, FrameWriter(kCorpusTask).text(text));
        }
    });
    findings.onShrink([&](std::uint64_t index, std::uint64_t, std::size_t visible, int invariant) {
        Worker* least = nullptr;
        for (auto& w : workers) {
            if (w.process.pid >= 0 && (!least || w.tasks.size() < least->tasks.size())) least = &w;
        }
        Task task{kShrinkTask, index, visible, invariant};
        if (least) {
            send(*least, task);
        } else {
            again.push_back(task);
        }
    });
    for (unsigned i = 0; i < jobs; ++i) {
        if (!spawn()) break;
    }
    if (workers.empty()) throw HostError{1, "explore: no worker process could be started"};

    auto ended = [&](Worker& worker) {
        int status = 0;
        ::close(worker.process.tasks);
        ::close(worker.process.results);
        ::waitpid(worker.process.pid, &status, 0);
        worker.process.pid = -1;
        worker.outbox.clear();
        const std::string how = exitText(status);
        if (!worker.tasks.empty()) {
            // The task it was running ended it; the others go to other workers.
            const Task failed = worker.tasks.front();
            worker.tasks.pop_front();
            again.insert(again.begin(), worker.tasks.begin(), worker.tasks.end());
            worker.tasks.clear();
            if (failed.kind == kShrinkTask) {
                findings.shrunk(failed.index, std::nullopt, std::nullopt,
                                "the worker shrinking it ended by " + how);
            } else {
                SeedResult result;
                result.index = failed.index;
                result.violation =
                    Violation{0, "the host failed: the worker running it ended by " + how, {}, 0};
                result.workerDied = true;
                findings.add(std::move(result));
            }
            spawn();
        } else if (status != 0) {
            std::cerr << "epc-host: explore: a worker ended by " << how << "\n";
            healthy = false;
        }
    };
    auto answer = [&](Worker& worker, FrameReader frame) -> bool {
        if (frame.kind() == kName) {
            const std::uint64_t id = frame.number();
            const std::string name = frame.text();
            if (frame.bad() || id != worker.ids.size()) return false;
            worker.ids.push_back(findings.names().id(name));
            return true;
        }
        if (worker.tasks.empty()) return false;
        const Task task = worker.tasks.front();
        if (frame.kind() == kShrinkDone && task.kind == kShrinkTask) {
            const std::uint64_t index = frame.number();
            const auto lines = splitLines(frame.text());
            const bool hasAfter = frame.number() != 0;
            const std::string after = frame.text();
            if (frame.bad() || index != task.index) return false;
            worker.tasks.pop_front();
            findings.shrunk(index, lines, hasAfter ? std::optional<std::string>(after) : std::nullopt);
            return true;
        }
        if (frame.kind() != kRunDone || task.kind != kRunTask) return false;
        SeedResult result;
        result.index = frame.number();
        result.steps = frame.number();
        if (frame.number() != 0) {
            Violation v;
            v.invariant = static_cast<int>(frame.number());
            v.line = static_cast<int>(frame.number());
            v.text = frame.text();
            result.violation = v;
        }
        for (auto* ids : {&result.states, &result.reached, &result.declared}) {
            const std::uint64_t count = frame.number();
            for (std::uint64_t i = 0; i < count && !frame.bad(); ++i) {
                const std::uint64_t id = frame.number();
                if (id >= worker.ids.size()) return false;
                ids->push_back(worker.ids[id]);
            }
        }
        if (frame.bad() || result.index != task.index) return false;
        worker.tasks.pop_front();
        findings.add(std::move(result));
        return true;
    };

    for (;;) {
        // Hand out: the tasks of an ended worker first, then the next seeds,
        // while the seeds under way stay within the corpus's lag.
        for (auto& worker : workers) {
            while (worker.process.pid >= 0 && worker.tasks.size() < kTasksInFlight) {
                if (!again.empty()) {
                    send(worker, again.front());
                    again.pop_front();
                    continue;
                }
                if (stopped || next >= plan.total || next >= findings.processed() + kCorpusLag) break;
                if (budgetOver(plan.options, start)) {
                    stopped = true;
                    break;
                }
                send(worker, Task{kRunTask, next, findings.visible(next), 0});
                ++next;
            }
        }
        // The answers of workers with tasks, and the pipes that have not
        // taken all their tasks yet.
        std::vector<pollfd> fds;
        std::vector<Worker*> polled;
        bool underWay = false;
        for (auto& worker : workers) {
            if (worker.process.pid < 0) continue;
            if (!worker.tasks.empty()) {
                underWay = true;
                fds.push_back({worker.process.results, POLLIN, 0});
                polled.push_back(&worker);
            }
            if (!worker.outbox.empty()) {
                fds.push_back({worker.process.tasks, POLLOUT, 0});
                polled.push_back(&worker);
            }
        }
        if (!underWay) {
            // Nothing under way, nothing to hand out (or no worker left).
            if (!again.empty() && !spawn()) throw HostError{1, "explore: no worker process could be started"};
            if (again.empty()) break;
            continue;
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw HostError{1, std::string("explore: poll: ") + std::strerror(errno)};
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            Worker& worker = *polled[i];
            if (!fds[i].revents || worker.process.pid < 0) continue;
            if (fds[i].events == POLLOUT) {
                // A pipe whose reader is gone: its answers' end says so.
                if (!writeSome(worker.process.tasks, worker.outbox)) worker.outbox.clear();
                continue;
            }
            const bool open = worker.input->fill();
            bool sound = true;
            while (sound) {
                auto frame = worker.input->next();
                if (!frame) break;
                sound = !frame->empty() && answer(worker, FrameReader(std::move(*frame)));
            }
            if (!open || !sound) {
                if (!sound) ::kill(worker.process.pid, SIGKILL);
                ended(worker);
            }
        }
    }
    for (auto& worker : workers) {
        if (worker.process.pid >= 0) ::close(worker.process.tasks);
    }
    for (auto& worker : workers) {
        if (worker.process.pid < 0) continue;
        int status = 0;
        ::close(worker.process.results);
        ::waitpid(worker.process.pid, &status, 0);
        if (status != 0) {
            std::cerr << "epc-host: explore: a worker ended by " << exitText(status) << "\n";
            healthy = false;
        }
    }
    return healthy;
}

// replayRemembered in a process of its own: its lines and its count come
// back on a pipe. A process that dies counts as one file still failing.
std::uint64_t replayApart(const Options& options, const std::string& exeDir, const std::string& outDir,
                          std::ostream& out) {
    auto process = startWorker(
        [&](int, int results) {
            std::ostringstream lines;
            std::uint64_t failing = 0;
            try {
                failing = replayRemembered(options, exeDir, outDir, lines);
            } catch (const HostError& error) {
                std::cerr << "epc-host: " << error.message << "\n";
                return error.status;
            }
            return writeFrame(results, FrameWriter('p').number(failing).text(lines.str())) ? 0 : 1;
        },
        {});
    if (!process) throw HostError{1, "explore: no process could be started to replay the files found before"};
    ::close(process->tasks);
    FrameInput input(process->results);
    auto frame = input.wait();
    ::close(process->results);
    int status = 0;
    ::waitpid(process->pid, &status, 0);
    if (!frame) {
        std::cerr << "epc-host: explore: the replay of the files found before ended by " << exitText(status)
                  << "\n";
        return 1;
    }
    FrameReader answer(std::move(*frame));
    const std::uint64_t failing = answer.number();
    out << answer.text() << std::flush;
    return failing;
}

std::vector<std::string> readCorpus(const std::string& folder) {
    std::vector<std::string> corpus;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
        if (file.path().extension() == ".scn") files.push_back(file.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        corpus.push_back(text.str());
    }
    return corpus;
}

}  // namespace

namespace {

// Chaos: real threads with seeded delays, one run after the other in this
// process; its findings do not replay, so they are neither shrunk nor spread
// over workers.
int exploreWithChaos(const Options& options, const std::string& exeDir, std::ostream& out) {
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
    if (options.guided) corpus = readCorpus(corpusDir);
    // What earlier explorations found comes first.
    const std::uint64_t stillFailing = replayRemembered(options, exeDir, outDir, out);
    for (std::uint64_t seed = first; done < runs; ++seed) {
        if (budget && std::chrono::steady_clock::now() - start >= *budget) break;
        Options runOptions = options;
        runOptions.seed = seed;
        // Each run is set in a world of its own, drawn from its seed.
        runOptions.world = seed;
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

}  // namespace

int explore(const Options& options, const std::string& exeDir, std::ostream& out) {
    if (options.chaos) return exploreWithChaos(options, exeDir, out);
    // A summary that could not be written is refused before the first seed.
    if (options.summary) {
        if (auto why = outputRefusal(*options.summary, "the summary")) {
            std::cerr << "epc-host: --summary: " << *why << "\n";
            return 2;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    // The records are checked in memory; none is written.
    dml::testing::control::outputToNothing();
    Plan plan{options, exeDir};
    const std::uint64_t first = options.seed.value_or(1);
    plan.firstSeed = first + options.shardIndex;
    plan.stride = options.shardCount;
    plan.total = options.runs > options.shardIndex
                     ? (options.runs - options.shardIndex + options.shardCount - 1) / options.shardCount
                     : 0;
    std::vector<std::string> corpus;
    if (options.guided) {
        corpus = readCorpus(options.corpus.value_or(
            (std::filesystem::path(options.outDir.value_or("explore-out")) / "corpus").string()));
    }
    const std::uint64_t jobs = std::min<std::uint64_t>(options.jobs.value_or(processorCount()), plan.total);
    // What earlier explorations found comes first; with workers, in a process
    // of its own, so that this one forks them before any run.
    const std::string outDir = options.outDir.value_or("explore-out");
    const std::uint64_t stillFailing = jobs <= 1 ? replayRemembered(options, exeDir, outDir, out)
                                                 : replayApart(options, exeDir, outDir, out);
    Findings findings(plan, out, std::move(corpus));
    bool healthy = stillFailing == 0;
    if (jobs <= 1) {
        exploreHere(plan, findings, start);
    } else {
        // A worker that is gone is seen at its pipe's end, not by a signal.
        struct sigaction ignore {};
        struct sigaction before {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &before);
        healthy = exploreForked(plan, findings, static_cast<unsigned>(jobs), start);
        ::sigaction(SIGPIPE, &before, nullptr);
    }
    const ExploreSummary summary =
        findings.finish(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    printSummary(out, summary);
    int status = summary.status();
    if (!healthy && status == 0) status = 1;
    if (options.summary) {
        std::string error;
        if (!writeOutputFile(*options.summary, summaryJson(summary), "the summary", error)) {
            std::cerr << "epc-host: --summary: " << error << "\n";
            status = std::max(status, 2);
        }
    }
    return status;
}

}  // namespace sim::host
