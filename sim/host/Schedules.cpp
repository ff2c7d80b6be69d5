#include "Schedules.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "Explorer.h"
#include "Host.h"
#include "InputFile.h"
#include "OutputFile.h"
#include "Parser.h"
#include "dml/dus_testing.h"
#include "zarn/iface/ao/testing/ScheduleChooser.h"

namespace sim::host {

namespace {

using zarn::iface::ao::testing::Footprint;
using zarn::iface::ao::testing::IScheduleChooser;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One step of the scheduler: an item of that queue, with what it touched.
struct Transition {
    std::string queue;
    Footprint footprint;
};

bool touches(const Transition& step, const std::string& queue) {
    return step.queue == queue || step.footprint.posted.count(queue) > 0;
}

// Two items commute when they run on different queues, neither posts to the
// other's queue or to one the other posts to, and neither touches the clock
// or the objects.
bool independent(const Transition& a, const Transition& b) {
    if (a.queue == b.queue || a.footprint.global || b.footprint.global) return false;
    for (const auto& queue : a.footprint.posted) {
        if (touches(b, queue)) return false;
    }
    for (const auto& queue : b.footprint.posted) {
        if (touches(a, queue)) return false;
    }
    return true;
}

// A choice point as one run met it.
struct Point {
    bool clock = false;                // a choice of two: queued work or the clock, no lag or the most
    std::vector<std::string> options;  // at a pick: the runnable queues, in order of creation
    std::size_t first = 0;             // the posting order's option
    std::size_t chosen = 0;
    std::optional<Transition> taken;  // at a pick: what the chosen queue's item did
    std::vector<Transition> sleep;    // the items asleep at this point
};

// Counts the choice points and takes the given departures, the posting order
// elsewhere; derived choosers decide otherwise where they have no departure.
class ListedChooser : public IScheduleChooser {
  public:
    explicit ListedChooser(Schedule forced) : mForced(std::move(forced)) {}

    std::size_t pickQueue(const std::vector<std::string_view>& queues, std::size_t first) override {
        if (queues.size() < 2) return 0;
        const std::size_t index = mCount++;
        std::size_t chosen = first;
        if (auto it = mForced.find(index); it != mForced.end()) {
            chosen = std::min(it->second, queues.size() - 1);
        } else {
            chosen = decide(index, false, queues, first);
        }
        if (chosen != first) mTaken[index] = chosen;
        chose(index, false, queues, first, chosen);
        return chosen;
    }
    bool clockFirst(const std::vector<std::string_view>& queues) override {
        const std::size_t index = mCount++;
        std::size_t chosen = 0;
        if (auto it = mForced.find(index); it != mForced.end()) {
            chosen = it->second != 0 ? 1 : 0;
        } else {
            chosen = decide(index, true, queues, 0);
        }
        if (chosen != 0) mTaken[index] = chosen;
        chose(index, true, queues, 0, chosen);
        return chosen == 1;
    }
    // The lag of a service's report: none (the posting order) or the most it
    // may lag, a choice of two like the clock's.
    std::chrono::milliseconds lag(std::chrono::milliseconds max) override {
        const std::size_t index = mCount++;
        std::size_t chosen = 0;
        if (auto it = mForced.find(index); it != mForced.end()) {
            chosen = it->second != 0 ? 1 : 0;
        } else {
            chosen = decide(index, true, {}, 0);
        }
        if (chosen != 0) mTaken[index] = chosen;
        chose(index, true, {}, 0, chosen);
        return chosen == 1 ? max : std::chrono::milliseconds{0};
    }

    // Every departure the run took, the given ones included.
    const Schedule& departures() const { return mTaken; }
    std::size_t points() const { return mCount; }

  protected:
    virtual std::size_t decide(std::size_t /*index*/, bool /*clock*/,
                               const std::vector<std::string_view>& /*queues*/, std::size_t first) {
        return first;
    }
    virtual void chose(std::size_t /*index*/, bool /*clock*/, const std::vector<std::string_view>& /*queues*/,
                       std::size_t /*first*/, std::size_t /*chosen*/) {}

  private:
    Schedule mForced;
    Schedule mTaken;
    std::size_t mCount = 0;
};

// One run of the enumeration: the schedule's departures up to its branch
// point, the posting order after it, and every choice point recorded with the
// items asleep there. An asleep item that the posting order would run next
// makes the rest of the run one already covered: another awake option is
// taken while the bound allows, else the run is marked redundant from there.
class EnumeratingChooser : public ListedChooser {
  public:
    EnumeratingChooser(Schedule forced, std::size_t branch, std::vector<Transition> sleepAtBranch,
                       std::size_t budget)
        : ListedChooser(std::move(forced)),
          mBranch(branch),
          mSleepAtBranch(std::move(sleepAtBranch)),
          mBudget(budget) {}

    const std::vector<Point>& recorded() const { return mPoints; }
    std::size_t redundantFrom() const { return mRedundantFrom; }

    bool wantsFootprints() const override { return true; }
    void ran(const std::string& queue, const Footprint& footprint) override {
        Transition step{queue, footprint};
        if (mPendingPick != kNone && mPendingPick < mPoints.size()) mPoints[mPendingPick].taken = step;
        mPendingPick = kNone;
        std::erase_if(mSleep, [&step](const Transition& asleep) { return !independent(asleep, step); });
    }
    void clockMoved() override {
        mPendingPick = kNone;
        mSleep.clear();
    }

  protected:
    std::size_t decide(std::size_t index, bool clock, const std::vector<std::string_view>& queues,
                       std::size_t first) override {
        // Up to the branch point the schedule's own departures decide.
        if (clock || (mBranch != kNone && index <= mBranch)) return clock ? 0 : first;
        if (!asleep(queues[first])) return first;
        for (std::size_t option = 0; option < queues.size(); ++option) {
            if (option == first || asleep(queues[option])) continue;
            if (mBudget == 0) break;
            --mBudget;
            return option;
        }
        mRedundantFrom = std::min(mRedundantFrom, index);
        return first;
    }
    void chose(std::size_t index, bool clock, const std::vector<std::string_view>& queues, std::size_t first,
               std::size_t chosen) override {
        if (mBranch != kNone && index == mBranch) mSleep = mSleepAtBranch;
        Point point;
        point.clock = clock;
        point.first = first;
        point.chosen = chosen;
        if (!clock) {
            point.options.assign(queues.begin(), queues.end());
            point.sleep = mSleep;
            mPendingPick = index;
        } else {
            mPendingPick = kNone;
        }
        mPoints.resize(index);
        mPoints.push_back(std::move(point));
        if (clock && chosen == 1) mSleep.clear();
    }

  private:
    bool asleep(std::string_view queue) const {
        return std::any_of(mSleep.begin(), mSleep.end(),
                           [queue](const Transition& t) { return t.queue == queue; });
    }

    const std::size_t mBranch;
    const std::vector<Transition> mSleepAtBranch;
    std::size_t mBudget;
    std::vector<Point> mPoints;
    std::vector<Transition> mSleep;
    std::size_t mPendingPick = kNone;
    std::size_t mRedundantFrom = kNone;
};

// PCT (Burckhardt et al., ASPLOS 2010): each queue, and the clock, gets a
// random priority when first seen; the runnable one of the highest priority
// runs; at d-1 change points drawn among the first k choice points, the one
// chosen there drops below every other.
class PctChooser : public ListedChooser {
  public:
    PctChooser(std::uint64_t seed, int depth, std::size_t steps) : ListedChooser({}), mRandom(seed) {
        for (int i = 1; i < depth; ++i) {
            mChanges[static_cast<std::size_t>(mRandom() % std::max<std::size_t>(steps, 1))] = depth - i;
        }
    }
    std::size_t threads() const { return mPriority.size(); }

  protected:
    std::size_t decide(std::size_t index, bool clock, const std::vector<std::string_view>& queues,
                       std::size_t /*first*/) override {
        // A report's lag has no thread to rank: a fair draw.
        if (queues.empty()) return static_cast<std::size_t>(mRandom() % 2);
        std::size_t best = 0;
        for (std::size_t i = 1; i < queues.size(); ++i) {
            if (priority(queues[i]) > priority(queues[best])) best = i;
        }
        std::size_t chosen = best;
        std::string_view name = queues[best];
        if (clock) {
            chosen = priority("clock") > priority(queues[best]) ? 1 : 0;
            if (chosen == 1) name = "clock";
        }
        if (auto change = mChanges.find(index); change != mChanges.end()) {
            mPriority[std::string(name)] = static_cast<std::uint64_t>(change->second);
        }
        return chosen;
    }

  private:
    std::uint64_t priority(std::string_view name) {
        auto it = mPriority.find(std::string(name));
        if (it != mPriority.end()) return it->second;
        // Above every change point's priority (1 .. d-1).
        const std::uint64_t drawn = (mRandom() >> 8) + 64;
        mPriority.emplace(std::string(name), drawn);
        return drawn;
    }

    std::mt19937_64 mRandom;
    std::map<std::size_t, int> mChanges;
    std::map<std::string, std::uint64_t> mPriority;
};

// A run's end state: what the timeline shows, times left out and in any
// order, so that two schedules that only reorder the same observations end
// alike.
std::string endState(const CheckedRun& run) {
    std::vector<std::string> lines;
    std::istringstream in(run.timeline);
    for (std::string line; std::getline(in, line);) {
        auto first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        auto space = line.find(' ', first);
        if (space == std::string::npos) continue;
        // "  0.155s  controller <- ...": the time goes.
        if (line[space - 1] == 's') lines.push_back(line.substr(space));
    }
    std::sort(lines.begin(), lines.end());
    std::string state = run.outcome.summary;
    for (const auto& line : lines) state += "\n" + line;
    return std::to_string(std::hash<std::string>{}(state));
}

struct Verdict {
    std::optional<Violation> violation;
    bool expectationsHeld = true;
    std::string state;
};

// One run under the chooser, judged as a seeded run is.
Verdict judge(const Options& options, const std::string& exeDir, const sim::scenario::Scenario& scenario,
              std::function<std::shared_ptr<IScheduleChooser>()> chooser) {
    Options run = options;
    run.seed.reset();
    run.schedule.reset();
    run.chooser = std::move(chooser);
    Verdict verdict;
    try {
        CheckedRun checked = runChecked(run, exeDir, scenario, nullptr);
        verdict.violation = checked.violation;
        verdict.expectationsHeld = checked.outcome.passed;
        verdict.state = endState(checked);
    } catch (const HostError& error) {
        verdict.violation = Violation{0, "the host failed: " + error.message, {}, 0};
    }
    return verdict;
}

std::optional<Violation> replayed(const Options& options, const std::string& exeDir, const std::string& text,
                                  const Schedule& schedule) {
    Options run = options;
    run.seed.reset();
    run.chooser = nullptr;
    run.schedule = formatSchedule(schedule);
    try {
        auto scenario = sim::scenario::parseScenario(text, "shrink.scn");
        return runChecked(run, exeDir, scenario, nullptr).violation;
    } catch (const sim::scenario::ScenarioError&) {
        return std::nullopt;
    } catch (const HostError& error) {
        return Violation{0, "the host failed: " + error.message, {}, 0};
    }
}

// The file's lines without the headers that would order the replay another
// way ("# seed:", "# schedule:", "# Replay:").
std::vector<std::string> scenarioLines(const sim::scenario::Scenario& scenario) {
    std::string why;
    auto text = readInputFile(scenario.fileName, 1 << 20, "1 MiB", why);
    std::vector<std::string> lines;
    if (!text) return lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#') {
            auto rest = line.substr(first + 1);
            rest.erase(0, rest.find_first_not_of(" \t"));
            if (rest.rfind("seed:", 0) == 0 || rest.rfind("schedule:", 0) == 0 ||
                rest.rfind("Replay:", 0) == 0)
                continue;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Writes the violation's schedule and scenario, shrunk: first the schedule
// (each departure left out in turn while the violation stays), then the
// scenario's lines under it.
void writeFinding(const Options& options, const std::string& exeDir, const sim::scenario::Scenario& scenario,
                  const std::string& how, Schedule schedule, const Violation& violation, std::ostream& out) {
    const std::string outDir = options.outDir.value_or("schedules-out");
    auto lines = scenarioLines(scenario);
    const std::string stem = std::filesystem::path(scenario.fileName).stem().string();
    const std::string file = (std::filesystem::path(outDir) / (stem + "-schedule.scn")).string();
    auto same = [&](const std::vector<std::string>& text, const Schedule& s) {
        auto again = replayed(options, exeDir, joined(text), s);
        return again && again->invariant == violation.invariant;
    };
    if (!lines.empty() && same(lines, schedule)) {
        for (auto it = schedule.begin(); it != schedule.end();) {
            Schedule fewer = schedule;
            fewer.erase(it->first);
            auto next = std::next(it);
            const std::size_t nextKey = next == schedule.end() ? kNone : next->first;
            if (same(lines, fewer)) {
                schedule = std::move(fewer);
                it = nextKey == kNone ? schedule.end() : schedule.find(nextKey);
            } else {
                it = next;
            }
        }
        Options shrinkOptions = options;
        shrinkOptions.seed.reset();
        shrinkOptions.chooser = nullptr;
        shrinkOptions.schedule = formatSchedule(schedule);
        lines = shrinkScenario(shrinkOptions, exeDir, lines, violation.invariant);
    } else {
        out << "  the schedule alone does not show it again on the file's text: written unshrunk\n";
    }
    auto again = replayed(options, exeDir, joined(lines), schedule);
    const Violation& shown = again ? *again : violation;
    std::filesystem::create_directories(outDir);
    std::string error;
    std::string text = "# Found by epc-host run --schedules " + how + ": invariant " +
                       std::to_string(shown.invariant) + ": " + shown.text +
                       "\n# schedule: " + formatSchedule(schedule) + "\n# Replay: epc-host run " + file +
                       "\n" + joined(lines);
    if (!writeOutputFile(file, text, "the scenario", error)) {
        out << "epc-host: --out: " << error << "\n";
        return;
    }
    out << "  schedule " << formatSchedule(schedule) << ", " << lines.size() << " lines: " << file << "\n";
}

struct Siblings {
    // The first step of each sibling's run, once it ran.
    std::vector<std::optional<Transition>> firstSteps;
};

struct Job {
    Schedule forced;
    std::size_t branch = kNone;
    std::vector<Transition> sleep;  // at the branch point, before the earlier siblings
    std::shared_ptr<Siblings> siblings;
    std::size_t slot = 0;
};

std::optional<std::chrono::steady_clock::duration> budgetOf(const Options& options) {
    if (!options.budget) return std::nullopt;
    auto parsed = sim::scenario::parseDuration(*options.budget);
    if (!parsed) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(*parsed);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A scenario's expectations are its own test: one that fails in any schedule
// fails the run as it fails a plain run, even where no invariant broke.
int verdictLine(std::size_t failedExpectations, std::ostream& out) {
    if (failedExpectations) {
        out << "FAIL: " << failedExpectations << (failedExpectations == 1 ? " schedule" : " schedules")
            << " with a failed expectation\n";
        return 1;
    }
    out << "PASS: no violation in any schedule\n";
    return 0;
}

int enumerate(const Options& options, const std::string& exeDir, const sim::scenario::Scenario& scenario,
              std::ostream& out) {
    const auto start = std::chrono::steady_clock::now();
    const auto budget = budgetOf(options);
    const std::size_t bound = static_cast<std::size_t>(options.bound);
    std::vector<std::deque<Job>> levels(bound + 1);
    levels[0].push_back(Job{});
    std::size_t schedules = 0, redundant = 0, failedExpectations = 0;
    std::vector<std::size_t> perBound(bound + 1, 0);
    std::set<std::string> states;
    std::size_t plainPoints = 0;
    bool outOfBudget = false;
    for (std::size_t level = 0; level <= bound && !outOfBudget; ++level) {
        while (!levels[level].empty()) {
            if (budget && std::chrono::steady_clock::now() - start >= *budget) {
                outOfBudget = true;
                break;
            }
            Job job = std::move(levels[level].front());
            levels[level].pop_front();
            std::vector<Transition> sleep = job.sleep;
            if (job.siblings) {
                for (std::size_t i = 0; i < job.slot; ++i) {
                    if (job.siblings->firstSteps[i]) sleep.push_back(*job.siblings->firstSteps[i]);
                }
            }
            const std::size_t given = job.forced.size();
            auto chooser = std::make_shared<EnumeratingChooser>(job.forced, job.branch, std::move(sleep),
                                                                bound - std::min(bound, given));
            Verdict verdict = judge(options, exeDir, scenario, [chooser] { return chooser; });
            const auto& points = chooser->recorded();
            if (job.branch == kNone) plainPoints = points.size();
            if (job.siblings && job.branch < points.size())
                job.siblings->firstSteps[job.slot] = points[job.branch].taken;
            if (chooser->redundantFrom() != kNone) {
                ++redundant;
            } else {
                ++schedules;
                ++perBound[std::min(bound, chooser->departures().size())];
            }
            states.insert(verdict.state);
            if (!verdict.expectationsHeld) ++failedExpectations;
            if (verdict.violation) {
                const Violation& v = *verdict.violation;
                out << "schedule " << formatSchedule(chooser->departures()) << ": "
                    << violationText(v, scenario.fileName) << "\n";
                writeFinding(options, exeDir, scenario, "all", chooser->departures(), v, out);
                out << "schedules: " << schedules << " (bound " << bound << "), end states: " << states.size()
                    << ", " << static_cast<int>(secondsSince(start) * 1000) << " ms\n";
                return 1;
            }
            // The schedules one departure further, each departing at a
            // choice point after this run's last given one.
            const Schedule& taken = chooser->departures();
            const std::size_t from = job.branch == kNone ? 0 : job.branch + 1;
            const std::size_t until = std::min(points.size(), chooser->redundantFrom());
            for (std::size_t index = from; index < until; ++index) {
                Schedule before;
                for (const auto& [at, option] : taken) {
                    if (at < index) before.emplace(at, option);
                }
                if (before.size() + 1 > bound) break;
                const Point& point = points[index];
                const std::size_t optionCount = point.clock ? 2 : point.options.size();
                std::vector<Transition> base;
                if (!point.clock) {
                    base = point.sleep;
                    if (point.taken) base.push_back(*point.taken);
                }
                auto siblings = std::make_shared<Siblings>();
                for (std::size_t option = 0; option < optionCount; ++option) {
                    if (option == point.chosen || option == point.first) continue;
                    if (!point.clock &&
                        std::any_of(point.sleep.begin(), point.sleep.end(),
                                    [&](const Transition& t) { return t.queue == point.options[option]; }))
                        continue;
                    Job child;
                    child.forced = before;
                    child.forced[index] = option;
                    child.branch = index;
                    child.sleep = base;
                    child.siblings = siblings;
                    child.slot = siblings->firstSteps.size();
                    siblings->firstSteps.emplace_back();
                    levels[std::max(level, std::min(bound, child.forced.size()))].push_back(std::move(child));
                }
            }
        }
    }
    out << "choice points in the posting order: " << plainPoints << "\n";
    out << "schedules: " << schedules << " (bound " << bound;
    for (std::size_t k = 0; k <= bound; ++k) out << (k ? ", " : ": ") << perBound[k] << " with " << k;
    out << "; " << redundant << " more covered by the sleep sets), end states: " << states.size();
    out << ", " << static_cast<int>(secondsSince(start) * 1000) << " ms\n";
    if (failedExpectations) out << failedExpectations << " with a failed expectation\n";
    if (outOfBudget) {
        out << "the budget of " << *options.budget << " ran out before every schedule was run\n";
        return 3;
    }
    return verdictLine(failedExpectations, out);
}

int pct(const Options& options, const std::string& exeDir, const sim::scenario::Scenario& scenario,
        std::ostream& out) {
    const auto start = std::chrono::steady_clock::now();
    const auto budget = budgetOf(options);
    const int depth = std::stoi(options.schedules->substr(4));
    // The posting order's run gives k, the choice points of a run.
    auto first = std::make_shared<ListedChooser>(Schedule{});
    Verdict plain = judge(options, exeDir, scenario, [first] { return first; });
    const std::size_t steps = std::max<std::size_t>(first->points(), 1);
    std::set<std::string> states{plain.state};
    std::size_t threads = 1, failedExpectations = plain.expectationsHeld ? 0 : 1;
    std::uint64_t done = 0;
    const std::uint64_t seed = options.seed.value_or(1);
    for (std::uint64_t run = 0; run < options.runs; ++run) {
        if (budget && std::chrono::steady_clock::now() - start >= *budget) break;
        auto chooser = std::make_shared<PctChooser>(seed + run, depth, steps);
        Verdict verdict = judge(options, exeDir, scenario, [chooser] { return chooser; });
        ++done;
        threads = std::max(threads, chooser->threads());
        states.insert(verdict.state);
        if (!verdict.expectationsHeld) ++failedExpectations;
        if (verdict.violation) {
            out << "PCT run " << (seed + run) << ", schedule " << formatSchedule(chooser->departures())
                << ": " << violationText(*verdict.violation, scenario.fileName) << "\n";
            writeFinding(options, exeDir, scenario, "pct:" + std::to_string(depth), chooser->departures(),
                         *verdict.violation, out);
            out << "schedules: " << done << " (PCT depth " << depth << "), end states: " << states.size()
                << ", " << static_cast<int>(secondsSince(start) * 1000) << " ms\n";
            return 1;
        }
    }
    // Each run finds a given fault of depth d with a probability of at least
    // 1/(n k^(d-1)): n the queues and the clock, k the choice points.
    const double p = 1.0 / (static_cast<double>(threads) * std::pow(static_cast<double>(steps), depth - 1));
    const double missed = std::pow(1.0 - p, static_cast<double>(done));
    char text[320];
    std::snprintf(text, sizeof text,
                  "PCT depth %d: each run finds a fault of depth %d with a probability of at least "
                  "1/(n*k^%d) = %.3g (n = %zu, k = %zu); %llu runs miss it with at most %.3g\n",
                  depth, depth, depth - 1, p, threads, steps, static_cast<unsigned long long>(done), missed);
    out << text;
    out << "schedules: " << done << " (PCT depth " << depth << "), end states: " << states.size();
    out << ", " << static_cast<int>(secondsSince(start) * 1000) << " ms\n";
    if (failedExpectations) out << failedExpectations << " with a failed expectation\n";
    if (done < options.runs) {
        out << "the budget of " << *options.budget << " ran out after " << done << " of " << options.runs
            << " runs\n";
        return 3;
    }
    return verdictLine(failedExpectations, out);
}

}  // namespace

std::string formatSchedule(const Schedule& schedule) {
    if (schedule.empty()) return "none";
    std::string text;
    for (const auto& [point, option] : schedule) {
        if (!text.empty()) text += ' ';
        text += std::to_string(point) + ":" + std::to_string(option);
    }
    return text;
}

Schedule parseSchedule(const std::string& text) {
    Schedule schedule;
    std::istringstream in(text);
    for (std::string pair; in >> pair;) {
        auto colon = pair.find(':');
        if (colon == std::string::npos) continue;
        try {
            schedule[std::stoull(pair.substr(0, colon))] = std::stoull(pair.substr(colon + 1));
        } catch (const std::exception&) {
        }
    }
    return schedule;
}

std::shared_ptr<IScheduleChooser> replayChooser(const std::string& text) {
    return std::make_shared<ListedChooser>(parseSchedule(text));
}

int runSchedules(const Options& options, const std::string& exeDir, const sim::scenario::Scenario& scenario,
                 std::ostream& out) {
    // The records are judged in memory; none is written.
    dml::testing::control::outputToNothing();
    out << "=== " << scenario.fileName << ": --schedules " << *options.schedules << "\n";
    if (*options.schedules == "all") return enumerate(options, exeDir, scenario, out);
    return pct(options, exeDir, scenario, out);
}

}  // namespace sim::host
