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

std::string lineText(const Command& command) {
    return "line " + std::to_string(command.line) + ": ";
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", value);
    return text;
}

}  // namespace

Runner::Runner(ITarget& target, EventBook& book, Timeline& timeline)
    : mTarget(target), mBook(book), mTimeline(timeline) {}

std::string Runner::passSummary(int held) {
    return "PASS: " + std::to_string(held) + (held == 1 ? " expectation held" : " expectations held");
}

Outcome Runner::run(const Scenario& scenario) {
    Outcome outcome;
    for (const Command& command : scenario.commands) {
        if (auto failure = execute(command)) {
            outcome.passed = false;
            outcome.held = mHeld;
            outcome.summary = "FAIL: " + *failure;
            return outcome;
        }
    }
    outcome.held = mHeld;
    outcome.summary = passSummary(mHeld);
    return outcome;
}

std::optional<std::string> Runner::execute(const Command& command) {
    if (mBook.interrupted()) return lineText(command) + "interrupted";
    return std::visit(
        Overloaded{
            [&](const Call& call) -> std::optional<std::string> {
                mTimeline.command(toString(call.client), command.display);
                mTarget.call(call);
                return std::nullopt;
            },
            [&](const EngineCommand& engine) -> std::optional<std::string> {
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
                if (!mBook.waitUntil(Clock::now() + mTimeline.realDuration(wait.duration))) {
                    return lineText(command) + "interrupted";
                }
                return std::nullopt;
            },
            [&](const Expect& expect) -> std::optional<std::string> {
                auto deadline = Clock::now() + mTimeline.realDuration(expect.within);
                if (mBook.expect(expect.pattern, deadline)) {
                    ++mHeld;
                    return std::nullopt;
                }
                if (mBook.interrupted()) return lineText(command) + "interrupted";
                return lineText(command) + command.display + " not seen within " +
                       formatDuration(expect.within);
            },
            [&](const ExpectNo& expect) -> std::optional<std::string> {
                auto deadline = Clock::now() + mTimeline.realDuration(expect.period);
                if (auto seen = mBook.expectNone(expect.pattern, deadline)) {
                    return lineText(command) + command.display + " for " + formatDuration(expect.period) +
                           ": seen at " + seconds(mTimeline.scenarioSeconds(seen->at));
                }
                if (mBook.interrupted()) return lineText(command) + "interrupted";
                ++mHeld;
                return std::nullopt;
            },
        },
        command.action);
}

}  // namespace sim::scenario
