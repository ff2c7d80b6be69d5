/*
 * Runs each command by visiting its variant. Calls, engine stimuli and configuration go to the
 * target after a timeline line, while waits and expectations hand control to the scenario clock
 * until a deadline or a match. An expectation that was not interrupted ends in result(), which
 * counts it, writes the timeline, fills the report and tells the observer. A returned text means
 * stop, and run() turns the first one into the outcome's summary. The counters, file name and
 * opening time are plain members without a lock, so one thread at a time may drive a Runner.
 */
#include "Runner.h"

#include <cstdio>

#include "Parser.h"

namespace sim::scenario {

namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", value);
    return text;
}

}  // namespace

Runner::Runner(ITarget& target, EventBook& book, Timeline& timeline, ScenarioClock& clock)
    : mTarget(target), mBook(book), mTimeline(timeline), mClock(clock) {}

std::string Runner::lineText(const Command& command) const {
    if (mFile.empty()) return "line " + std::to_string(command.line) + ": ";
    return mFile + ":" + std::to_string(command.line) + ": ";
}

// The caller has to set mWallOpened before the wait, since realSeconds is measured from it, and
// has to raise mHeld itself when the expectation held. mExpectations is raised here, for failures
// too.
std::optional<std::string> Runner::result(const Command& command, Client client, double opened,
                                          std::optional<std::string> reason,
                                          const std::optional<Event>& seen) {
    std::optional<std::string> failure;
    if (reason) failure = lineText(command) + *reason;
    ++mExpectations;
    ExpectationResult r;
    r.file = mFile;
    r.line = command.line;
    r.display = command.display;
    r.client = client;
    r.held = !failure;
    r.opened = opened;
    r.at = mTimeline.nowSeconds();
    if (seen) r.seen = SeenEvent{mTimeline.scenarioSeconds(seen->at), Timeline::describe(*seen)};
    r.realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mWallOpened).count();
    if (failure) {
        r.failure = *failure;
        auto pending = mBook.pending(client);
        // Keeps at most the last kRecentEvents pending events of the client. With 12 pending and a
        // limit of 5, first would be 7 and entries 7 to 11 are copied. The size test keeps the
        // unsigned subtraction from wrapping when fewer are pending.
        size_t first = pending.size() > kRecentEvents ? pending.size() - kRecentEvents : 0;
        for (size_t i = first; i < pending.size(); ++i) {
            r.recent.push_back({mTimeline.scenarioSeconds(pending[i].at), Timeline::describe(pending[i])});
        }
    }
    // The timeline gets just the line number. The file name goes into the returned text, which
    // becomes run()'s summary.
    std::string where = "line " + std::to_string(command.line) + ": ";
    if (failure) {
        mTimeline.line("expect", "!!", where + *reason);
        for (const auto& detail : failureDetails(r)) mTimeline.plain(detail);
    } else {
        mTimeline.line("expect", "ok", where + command.display);
    }
    if (mObserver) mObserver->onExpectation(r);
    return failure;
}

std::string Runner::passSummary(int held) {
    return "PASS: " + std::to_string(held) + (held == 1 ? " expectation held" : " expectations held");
}

Outcome Runner::run(const Scenario& scenario) {
    Outcome outcome;
    setFileName(scenario.fileName);
    for (const Command& command : scenario.commands) {
        if (auto failure = execute(command)) {
            outcome.passed = false;
            outcome.held = mHeld;
            outcome.summary = "FAIL: " + *failure;
            return outcome;
        }
    }
    // mHeld is not reset by run(), so expectations held in earlier run() or execute() calls on
    // this Runner are part of the number.
    outcome.held = mHeld;
    outcome.summary = passSummary(mHeld);
    return outcome;
}

std::optional<std::string> Runner::execute(const Command& command) {
    // Refuses commands after an interrupt before they reach the target. The text comes back like a
    // failure but skips result(), so an interruption is not counted as an expectation.
    if (mClock.interrupted() || mClock.waitCancelled()) return lineText(command) + "interrupted";
    return std::visit(
        Overloaded{
            [&](const Call& call) -> std::optional<std::string> {
                // Written before the call, so that events reported from within the call stand
                // below their cause.
                mTimeline.command(toString(call.client), command.display);
                mTarget.call(call);
                return std::nullopt;
            },
            [&](const EngineCommand& engine) -> std::optional<std::string> {
                // Drops the first word, as the side column already says it: "engine power sleep"
                // is printed as "power sleep".
                mTimeline.command("engine", command.display.substr(command.display.find(' ') + 1));
                mTarget.engine(engine.action);
                return std::nullopt;
            },
            [&](const ConfigPlugAndPlay& config) -> std::optional<std::string> {
                mTimeline.command("config", command.display);
                mTarget.config(config);
                return std::nullopt;
            },
            [&](const Wait& wait) -> std::optional<std::string> {
                mClock.pass(mClock.now() + wait.duration);
                if (mClock.interrupted() || mClock.waitCancelled()) return lineText(command) + "interrupted";
                return std::nullopt;
            },
            [&](const Expect& expect) -> std::optional<std::string> {
                double opened = mTimeline.nowSeconds();
                mWallOpened = std::chrono::steady_clock::now();
                std::optional<Event> found;
                // A match wins over an interrupt, because the flags are looked at only after
                // waitUntil() has given false.
                if (mClock.waitUntil(mClock.now() + expect.within, [&] {
                        found = mBook.take(expect.pattern);
                        return found.has_value();
                    })) {
                    ++mHeld;
                    return result(command, expect.pattern.client, opened, std::nullopt, found);
                }
                if (mClock.interrupted() || mClock.waitCancelled()) return lineText(command) + "interrupted";
                return result(command, expect.pattern.client, opened,
                              command.display + " not seen within " + formatDuration(expect.within));
            },
            [&](const ExpectNo& expect) -> std::optional<std::string> {
                double opened = mTimeline.nowSeconds();
                mWallOpened = std::chrono::steady_clock::now();
                std::optional<Event> seen;
                // Only an event stamped inside the window counts: on the real
                // clock one may come, and be looked at, after the window's
                // timer has fired but before its wake-up is seen.
                const Duration end = mClock.now() + expect.period;
                // Here a match is the failure. With end at 2 s an event stamped 2.0 s fails the
                // line and one stamped 2.1 s does not. In the second case seen still holds that
                // event, so the passing result() below is given none.
                if (mClock.waitUntil(end, [&] {
                        seen = mBook.find(expect.pattern);
                        return seen.has_value() && seen->at <= end;
                    })) {
                    return result(command, expect.pattern.client, opened,
                                  command.display + " for " + formatDuration(expect.period) + ": seen at " +
                                      seconds(Timeline::seconds(seen->at)),
                                  seen);
                }
                if (mClock.interrupted() || mClock.waitCancelled()) return lineText(command) + "interrupted";
                ++mHeld;
                return result(command, expect.pattern.client, opened, std::nullopt);
            },
        },
        command.action);
}

}  // namespace sim::scenario
