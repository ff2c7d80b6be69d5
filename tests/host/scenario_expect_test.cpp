// Expectations as in the classic expect tool: a match consumes itself and
// every earlier event of its client; "expect no" consumes nothing. The runner
// plays commands on a target and ends at the first failed expectation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <sstream>

#include "Echo.h"
#include "EventBook.h"
#include "Parser.h"
#include "Report.h"
#include "Runner.h"
#include "ScenarioClock.h"
#include "TimeScale.h"
#include "Timeline.h"

namespace sim::scenario {
namespace {

using namespace std::chrono_literals;

Event event(Client client, std::string name, std::vector<std::string> args = {}) {
    return Event{client, std::move(name), std::move(args), Duration{}};
}

EventPattern pattern(Client client, std::string name, std::vector<std::string> args = {}) {
    return EventPattern{client, std::move(name), std::move(args)};
}

std::vector<std::string> names(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
}

class EventBookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        book.add(event(Client::Printer, "onTuifConnected"));
        book.add(event(Client::Printer, "onPowerStateChanged", {"4"}));
        book.add(event(Client::Controller, "onTuifConnected"));
        book.add(event(Client::Printer, "onPowerStateChanged", {"3"}));
        book.add(event(Client::Printer, "onDeviceStatusComplete"));
    }
    EventBook book;
};

TEST_F(EventBookTest, MatchConsumesItselfAndEveryEarlierEventOfItsClientOnly) {
    auto found = book.take(pattern(Client::Printer, "onPowerStateChanged", {"3"}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->args, std::vector<std::string>{"3"});
    EXPECT_EQ(names(book.pending(Client::Printer)), std::vector<std::string>{"onDeviceStatusComplete"});
    // The other client's events stay.
    EXPECT_EQ(names(book.pending(Client::Controller)), std::vector<std::string>{"onTuifConnected"});
    // Consumed events are gone for later expectations.
    EXPECT_FALSE(book.take(pattern(Client::Printer, "onPowerStateChanged", {"4"})));
    EXPECT_FALSE(book.take(pattern(Client::Printer, "onTuifConnected")));
}

TEST_F(EventBookTest, PatternWithoutArgumentsMatchesTheOldestEventOfThatName) {
    auto found = book.take(pattern(Client::Printer, "onPowerStateChanged"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->args, std::vector<std::string>{"4"});
    EXPECT_EQ(names(book.pending(Client::Printer)),
              (std::vector<std::string>{"onPowerStateChanged", "onDeviceStatusComplete"}));
}

TEST_F(EventBookTest, FailedExpectationConsumesNothing) {
    EXPECT_FALSE(book.take(pattern(Client::Printer, "onPowerStateChanged", {"1"})));
    EXPECT_EQ(book.pending(Client::Printer).size(), 4u);
}

TEST_F(EventBookTest, ExpectNoSeesUnconsumedEventsAndConsumesNothing) {
    EXPECT_TRUE(book.find(pattern(Client::Printer, "onPowerStateChanged", {"4"})));
    EXPECT_FALSE(book.find(pattern(Client::Printer, "onPowerStateChanged", {"1"})));
    EXPECT_EQ(book.pending(Client::Printer).size(), 4u);
    // Once consumed, an event no longer counts against "expect no".
    ASSERT_TRUE(book.take(pattern(Client::Printer, "onPowerStateChanged", {"4"})));
    EXPECT_FALSE(book.find(pattern(Client::Printer, "onPowerStateChanged", {"4"})));
}

// A clock that lets no time pass while done() fails: a wait asks once, then
// jumps to its deadline.
class JumpingClock : public ScenarioClock {
  public:
    Duration now() const override { return mNow; }
    bool waitUntil(Duration deadline, const std::function<bool()>& done) override {
        if (done()) return true;
        if (deadline > mNow) mNow = deadline;
        return done();
    }
    void step() { mNow += std::chrono::milliseconds(1); }
    void changed() override {}
    void interrupt() override { mInterrupted = true; }
    bool interrupted() const override { return mInterrupted; }

  private:
    // The run begins a while after the fixture's own events (stamped 0).
    Duration mNow{std::chrono::seconds(1)};
    bool mInterrupted = false;
};

// Answers each call with events, as the module and the engine would.
class FakeTarget : public ITarget {
  public:
    FakeTarget(EventBook& book, JumpingClock& clock) : mBook(book), mClock(clock) {}
    void call(const Call& call) override {
        journal.push_back(std::string(toString(call.client)) + " " + call.operation);
        if (call.operation == "connectAccessorDevice") {
            mBook.add(Event{Client::Controller, "onAccessorConnected", {}, mClock.now()});
            // The module answers at once; the next line comes a moment later.
            mClock.step();
        } else if (call.operation == "sendToSleep") {
            mBook.add(Event{Client::Printer, "onPowerStateChanged", {"3"}, mClock.now()});
        }
    }
    void engine(const engine::Action& action) override {
        if (std::holds_alternative<engine::Power>(action)) journal.push_back("engine power");
    }
    void config(const ConfigPlugAndPlay& config) override {
        journal.push_back("config " + std::to_string(config.state));
    }
    std::vector<std::string> journal;

  private:
    EventBook& mBook;
    JumpingClock& mClock;
};

class IdleTarget : public ITarget {
  public:
    void call(const Call&) override {}
    void engine(const engine::Action&) override {}
    void config(const ConfigPlugAndPlay&) override {}
};

struct RunFixture : ::testing::Test {
    Outcome run(const std::string& text) {
        FakeTarget target(book, clock);
        Timeline timeline(out, [this] { return clock.now(); });
        Runner runner(target, book, timeline, clock);
        timeline.setObserver(&record);
        runner.setObserver(&record);
        Outcome outcome = runner.run(parseScenario(text, "t.scn"));
        journal = target.journal;
        return outcome;
    }
    EventBook book;
    JumpingClock clock;
    std::ostringstream out;
    std::vector<std::string> journal;
    RunRecord record{"t.scn"};
};

TEST_F(RunFixture, AllExpectationsHeld) {
    Outcome outcome =
        run("controller connectAccessorDevice\n"
            "expect controller onAccessorConnected\n"
            "printer sendToSleep\n"
            "expect printer onPowerStateChanged 3 within 1s\n"
            "expect no printer onPowerStateChanged 3 for 100ms\n"
            "engine power sleep\n"
            "config plug-and-play 2\n");
    EXPECT_TRUE(outcome.passed);
    EXPECT_EQ(outcome.held, 3);
    EXPECT_EQ(outcome.summary, "PASS: 3 expectations held");
    EXPECT_EQ(journal, (std::vector<std::string>{"controller connectAccessorDevice", "printer sendToSleep",
                                                 "engine power", "config 2"}));
    // One timeline line per command and per expectation, none for waits.
    std::string text = out.str();
    EXPECT_NE(text.find("  expect      ok line 2: expect controller onAccessorConnected\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  expect      ok line 5: expect no printer onPowerStateChanged 3\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  controller  -> connectAccessorDevice\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  engine      -> power sleep\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  config      -> plug-and-play 2\n"), std::string::npos) << text;
}

TEST_F(RunFixture, FirstFailedExpectationEndsTheRunAndIsNamed) {
    Outcome outcome =
        run("controller connectAccessorDevice\n"
            "expect controller onAccessorConnected\n"
            "expect controller onAccessorConnected within 2s\n"
            "printer sendToSleep\n");
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.held, 1);
    EXPECT_EQ(outcome.summary, "FAIL: t.scn:3: expect controller onAccessorConnected not seen within 2s");
    EXPECT_EQ(journal, std::vector<std::string>{"controller connectAccessorDevice"});
    auto results = record.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].held);
    EXPECT_FALSE(results[1].held);
    EXPECT_EQ(results[1].line, 3);
    EXPECT_EQ(results[1].failure, "t.scn:3: expect controller onAccessorConnected not seen within 2s");
    EXPECT_GE(results[1].at - results[1].opened, 2.0);
}

// A failure tells what the client did receive instead: its unconsumed events
// with their times, those of the expectation's window apart from older ones.
TEST_F(RunFixture, FailureShowsWhatTheClientReceived) {
    book.add(event(Client::Controller, "onEngineReachable"));
    Outcome outcome =
        run("controller connectAccessorDevice\n"
            "expect controller onTuifConnected within 1s\n");
    EXPECT_FALSE(outcome.passed);
    auto results = record.results();
    ASSERT_EQ(results.size(), 1u);
    std::vector<std::string> seen;
    for (const auto& e : results[0].recent) seen.push_back(e.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"onEngineReachable", "onAccessorConnected"}));
    auto details = failureDetails(results[0]);
    // Both came before the expectation began to wait.
    ASSERT_EQ(details.size(), 4u);
    EXPECT_EQ(details[0].rfind("  controller received nothing new in the window ", 0), 0u) << details[0];
    EXPECT_EQ(details[1], "  and had not consumed from before it:");
    EXPECT_NE(details[2].find("s  onEngineReachable"), std::string::npos) << details[2];
    EXPECT_NE(details[3].find("s  onAccessorConnected"), std::string::npos) << details[3];
    // An event inside the window is listed as received in it.
    ExpectationResult late = results[0];
    late.opened = late.recent[1].at;
    details = failureDetails(late);
    ASSERT_EQ(details.size(), 4u);
    EXPECT_EQ(details[0].rfind("  controller received in the window ", 0), 0u) << details[0];
    EXPECT_NE(details[1].find("s  onAccessorConnected"), std::string::npos) << details[1];
    // Engine text reaches the terminal escaped: no ESC, BEL or BS in the lists.
    ExpectationResult raw = late;
    raw.recent = {{raw.opened - 1, "onConsoleLine \x1b[2J\a\b\bok"}, {raw.opened, "onEvent \x1b]0;x\a"}};
    for (const auto& line : failureDetails(raw)) {
        EXPECT_EQ(line.find_first_of("\x1b\a\b"), std::string::npos) << line;
    }
    EXPECT_NE(failureDetails(raw).back().find("onConsoleLine \\x1b[2J\\x07\\x08\\x08ok"), std::string::npos)
        << failureDetails(raw).back();
    details = failureDetails(results[0]);
    std::string text = out.str();
    EXPECT_NE(text.find("  expect      !! line 2: expect controller onTuifConnected not seen within 1s\n" +
                        details[0] + "\n"),
              std::string::npos)
        << text;
    // The record keeps the timeline's lines with the events' names.
    auto entries = record.entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const TimelineEntry& e) { return e.arrow == "!!" && e.side == "expect"; }));
}

TEST_F(RunFixture, ExpectNoFailsOnAnUnconsumedMatch) {
    Outcome outcome =
        run("printer sendToSleep\n"
            "expect no printer onPowerStateChanged 3 for 5s\n");
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(
        outcome.summary.rfind("FAIL: t.scn:2: expect no printer onPowerStateChanged 3 for 5s: seen at ", 0),
        0u)
        << outcome.summary;
}

// The real clock's race: the window's timer has fired, but an event comes in
// before the wait sees the wake-up, and the wait looks once more. The event
// is judged by its stamp: one at the window's end counts, one after it not.
class LateEventClock : public ScenarioClock {
  public:
    LateEventClock(EventBook& book, Duration late) : mBook(book), mLate(late) {}
    Duration now() const override { return mNow; }
    bool waitUntil(Duration deadline, const std::function<bool()>& done) override {
        if (done()) return true;
        mNow = deadline + mLate;
        mBook.add(Event{Client::Printer, "onPowerStateChanged", {"3"}, mNow});
        return done();
    }
    void changed() override {}
    void interrupt() override {}
    bool interrupted() const override { return false; }

  private:
    EventBook& mBook;
    Duration mLate;
    Duration mNow{1s};
};

TEST(ExpectNo, JudgesOnlyEventsStampedInsideItsWindow) {
    struct Case {
        Duration late;
        bool held;
    };
    for (const Case& c : {Case{0ms, false}, Case{1ms, true}, Case{170ms, true}}) {
        EventBook book;
        LateEventClock clock(book, c.late);
        std::ostringstream out;
        Timeline timeline(out, [&] { return clock.now(); });
        IdleTarget target;
        Runner runner(target, book, timeline, clock);
        Outcome outcome =
            runner.run(parseScenario("expect no printer onPowerStateChanged 3 for 2s\n", "t.scn"));
        EXPECT_EQ(outcome.passed, c.held) << c.late.count() << ": " << outcome.summary;
    }
}

TEST(Timeline, LinesCarryScenarioTimeSideArrowAndPowerNames) {
    std::ostringstream out;
    Duration now = 512ms;
    Timeline timeline(out, [&] { return now; });
    EXPECT_EQ(timeline.formatLine("controller", "->", "connectAccessorDevice"),
              "  0.512s  controller  -> connectAccessorDevice");
    timeline.event(Event{Client::Printer, "onPowerStateChanged", {"3"}, 1020ms});
    timeline.event(Event{Client::Controller, "onStartupEvent6", {"7", "hello"}, 2s});
    EXPECT_EQ(out.str(),
              "  1.020s  printer     <- onPowerStateChanged 3 (sleep)\n"
              "  2.000s  controller  <- onStartupEvent6 7 hello\n");
}

// A line's time is what printf's "%7.3fs" makes of the seconds, rounding,
// half way, long runs and a time before the start included.
TEST(Timeline, TimesReadAsPrintfWritesThem) {
    auto printed = [](Duration at) {
        char text[32];
        std::snprintf(text, sizeof text, "%7.3fs", Timeline::seconds(at));
        return std::string(text);
    };
    auto shown = [](Duration at) {
        std::string line;
        Timeline::appendSeconds(line, at);
        return line;
    };
    std::vector<Duration> times;
    for (std::int64_t us = 0; us < 12'000; ++us) times.emplace_back(us);
    for (std::int64_t us : {999'499LL, 999'500LL, 999'501LL, 9'999'999LL, 99'999'500LL, 123'456'789'012LL,
                            -1LL, -500LL, -1'234'567LL}) {
        times.emplace_back(us);
    }
    for (Duration at : times) ASSERT_EQ(shown(at), printed(at)) << at.count() << "us";
}

// Echoed input: every byte shown, nothing lost after a NUL, long text cut.
TEST(Echo, ShowsEveryByteAndCutsLongText) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {std::string("a\0b", 3), "a\\0b"},
        {"tab\tcr\rlf\n", "tab\\tcr\\rlf\\n"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},       // UTF-8 stays
        {"\xff\xfe\xc3", "\\xff\\xfe\\xc3"},  // bytes that are no UTF-8
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b"
         "2J"},  // a C1 control: the terminal's CSI
        {std::string(250, 'x'), std::string(200, 'x') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(echoed(c.in), c.out) << c.in;
    EXPECT_EQ(echoed(std::string(300, 'y'), std::string::npos), std::string(300, 'y'));
}

TEST(Timeline, EscapesControlBytesOfItsLines) {
    std::ostringstream out;
    Timeline timeline(out, [] { return Duration{}; });
    timeline.line("engine", "->", std::string("console A\0B\x1b", 12));
    EXPECT_EQ(out.str(), "  0.000s  engine      -> console A\\0B\\x1b\n");
}

// Every conversion of a scenario duration at any scale stays finite and within
// the clock's range; the bounds of the scale are where runs make progress.
TEST(TimeScale, ConversionsAreCheckedAndTheScaleBounded) {
    using namespace std::chrono;
    using Clock = std::chrono::steady_clock;
    EXPECT_EQ(realDurationOf(seconds(2), 2.0), duration_cast<Clock::duration>(seconds(1)));
    const auto century = duration_cast<Clock::duration>(duration<double>(100.0 * 365 * 24 * 3600));
    for (double scale : {1e-300, 0.0, -1.0, 1e300, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(), 0.01, 1000.0}) {
        for (Duration d : {Duration(0), Duration(1), Duration(int64_t{10'000'000} * 1'000'000),
                           Duration(std::numeric_limits<int64_t>::max())}) {
            auto real = realDurationOf(d, scale);
            EXPECT_GE(real.count(), 0) << scale;
            EXPECT_LE(real, century) << scale;
            // A deadline from it does not overflow.
            EXPECT_GT(Clock::now() + real, Clock::time_point{});
        }
    }
    EXPECT_FALSE(validTimeScale(1e-300));
    EXPECT_FALSE(validTimeScale(0.0001));
    EXPECT_FALSE(validTimeScale(1e300));
    EXPECT_TRUE(validTimeScale(kMinTimeScale));
    EXPECT_TRUE(validTimeScale(kMaxTimeScale));
}

}  // namespace
}  // namespace sim::scenario
