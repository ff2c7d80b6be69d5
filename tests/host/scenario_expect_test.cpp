// Expectations as in the classic expect tool: a match consumes itself and
// every earlier event of its client; "expect no" consumes nothing. The runner
// plays commands on a target and ends at the first failed expectation.

#include <gtest/gtest.h>

#include <sstream>

#include "EventBook.h"
#include "Parser.h"
#include "Runner.h"
#include "ScenarioClock.h"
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
    void changed() override {}
    void interrupt() override { mInterrupted = true; }
    bool interrupted() const override { return mInterrupted; }

  private:
    Duration mNow{};
    bool mInterrupted = false;
};

// Answers each call with events, as the module and the engine would.
class FakeTarget : public ITarget {
  public:
    explicit FakeTarget(EventBook& book) : mBook(book) {}
    void call(const Call& call) override {
        journal.push_back(std::string(toString(call.client)) + " " + call.operation);
        if (call.operation == "connectAccessorDevice") {
            mBook.add(event(Client::Controller, "onAccessorConnected"));
        } else if (call.operation == "sendToSleep") {
            mBook.add(event(Client::Printer, "onPowerStateChanged", {"3"}));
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
};

struct RunFixture : ::testing::Test {
    Outcome run(const std::string& text) {
        FakeTarget target(book);
        Timeline timeline(out, [this] { return clock.now(); });
        Runner runner(target, book, timeline, clock);
        Outcome outcome = runner.run(parseScenario(text, "t.scn"));
        journal = target.journal;
        return outcome;
    }
    EventBook book;
    JumpingClock clock;
    std::ostringstream out;
    std::vector<std::string> journal;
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
    // One timeline line per command, none for waits and expectations.
    std::string text = out.str();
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
    EXPECT_EQ(outcome.summary, "FAIL: line 3: expect controller onAccessorConnected not seen within 2s");
    EXPECT_EQ(journal, std::vector<std::string>{"controller connectAccessorDevice"});
}

TEST_F(RunFixture, ExpectNoFailsOnAnUnconsumedMatch) {
    Outcome outcome =
        run("printer sendToSleep\n"
            "expect no printer onPowerStateChanged 3 for 5s\n");
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(
        outcome.summary.rfind("FAIL: line 2: expect no printer onPowerStateChanged 3 for 5s: seen at ", 0),
        0u)
        << outcome.summary;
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

}  // namespace
}  // namespace sim::scenario
