// Deterministic active objects: without a seed the queues run in posting
// order, with one a seeded choice among the queues that keeps each queue's
// order; each item counted as running on its own object, released objects'
// work dropped, and the virtual clock's ordering of scheduled callbacks.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"
#include "zarn/proglibs/trace.h"
#include "zarn/testing/deterministicplatform.h"

namespace {

using zarn::iface::ao::IActiveObject;
using zarn::iface::ao::IObjectFactory;
using zarn::iface::ao::testing::DeterministicObjectFactory;
using namespace std::chrono_literals;

class DeterministicAoTest : public ::testing::Test {
  protected:
    zarn::testing::DeterministicPlatform mPlatform;
    std::shared_ptr<IActiveObject> mProtocols =
        IObjectFactory::GetObjectFactory()->createObject("EPC Protocols");
    std::shared_ptr<IActiveObject> mAccessor =
        IObjectFactory::GetObjectFactory()->createObject("EPC Accessor");
    std::vector<std::string> mLog;
};

TEST_F(DeterministicAoTest, ProcessFactoryIsTheDeterministicOneWhileInstalled) {
    EXPECT_EQ(IObjectFactory::GetObjectFactory().get(), &mPlatform.factory());
}

TEST(DeterministicAoInstallTest, UninstallGivesTheRealFactoryBack) {
    {
        zarn::testing::DeterministicPlatform platform;
        EXPECT_NE(std::dynamic_pointer_cast<DeterministicObjectFactory>(IObjectFactory::GetObjectFactory()),
                  nullptr);
    }
    EXPECT_EQ(std::dynamic_pointer_cast<DeterministicObjectFactory>(IObjectFactory::GetObjectFactory()),
              nullptr);
}

TEST_F(DeterministicAoTest, ItemsRunInPostingOrderAcrossObjectsOnlyWhenDrained) {
    // Each item writes which object it counts as running on.
    auto item = [this](std::string tag) {
        return [this, tag] {
            mLog.push_back(tag + (mProtocols->isOwnThread() ? " P" : "") +
                           (mAccessor->isOwnThread() ? " A" : ""));
        };
    };
    mProtocols->post(item("p1"));
    mAccessor->post(item("a1"));
    mProtocols->post([this, item] {
        item("p2")();
        // Posted while draining: runs in the same drain, after what was queued.
        mAccessor->post(item("a3"));
    });
    mAccessor->post(item("a2"));

    EXPECT_TRUE(mLog.empty());
    EXPECT_EQ(mPlatform.pendingCount(), 4u);
    EXPECT_FALSE(mProtocols->isOwnThread());
    EXPECT_FALSE(mAccessor->isOwnThread());

    EXPECT_EQ(mPlatform.runUntilIdle(), 5u);
    EXPECT_EQ(mLog, (std::vector<std::string>{"p1 P", "a1 A", "p2 P", "a2 A", "a3 A"}));
    EXPECT_EQ(mPlatform.pendingCount(), 0u);
    EXPECT_EQ(mPlatform.runUntilIdle(), 0u);
}

TEST_F(DeterministicAoTest, RecordsNameTheRunningObject) {
    mAccessor->post([] { EPC_TRACE(1, "Accessor::connectIPC"); });
    mPlatform.factory().postServiceItem([] { EPC_TRACE(2, "service"); });
    mPlatform.runUntilIdle();

    auto traces = mPlatform.capture().traces();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].thread, "EPC Accessor");
    EXPECT_NE(traces[1].thread, "EPC Accessor");
    EXPECT_NE(traces[1].thread, "EPC Protocols");
}

TEST_F(DeterministicAoTest, ServiceItemsRunOnNoObject) {
    bool anyOwn = true;
    mPlatform.factory().postServiceItem(
        [&] { anyOwn = mProtocols->isOwnThread() || mAccessor->isOwnThread(); });
    EXPECT_EQ(mPlatform.pendingCount(), 1u);
    mPlatform.runUntilIdle();
    EXPECT_FALSE(anyOwn);
}

TEST_F(DeterministicAoTest, ReleasedObjectsWorkIsDroppedAtOnce) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    mAccessor->post([this, token] { mLog.push_back("accessor"); });
    mProtocols->post([this] { mLog.push_back("protocols"); });
    token.reset();

    mAccessor.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(mPlatform.pendingCount(), 1u);
    mPlatform.runUntilIdle();
    EXPECT_EQ(mLog, (std::vector<std::string>{"protocols"}));
}

TEST_F(DeterministicAoTest, ReleaseFromOwnItemDropsTheRest) {
    IActiveObject* raw = mAccessor.get();
    raw->post([this, owner = std::move(mAccessor)]() mutable {
        mLog.push_back(std::string("first ") + (owner->isOwnThread() ? "own" : "foreign"));
        owner.reset();
    });
    raw->post([this] { mLog.push_back("second"); });
    mProtocols->post([this] { mLog.push_back("protocols"); });
    mPlatform.runUntilIdle();
    EXPECT_EQ(mLog, (std::vector<std::string>{"first own", "protocols"}));
}

TEST_F(DeterministicAoTest, ResetDropsQueuedWorkAndScheduledCallbacks) {
    auto& factory = mPlatform.factory();
    mProtocols->post([this] { mLog.push_back("posted"); });
    factory.scheduleAt(5ms, [this] { mLog.push_back("scheduled"); });
    factory.advance(1ms);
    EXPECT_EQ(mLog, (std::vector<std::string>{"posted"}));

    mProtocols->post([this] { mLog.push_back("late"); });
    factory.reset();
    EXPECT_EQ(factory.pendingCount(), 0u);
    EXPECT_EQ(factory.scheduledCount(), 0u);
    EXPECT_EQ(factory.now(), 0ms);
    factory.advance(10ms);
    EXPECT_EQ(mLog, (std::vector<std::string>{"posted"}));
}

TEST_F(DeterministicAoTest, AdvanceRunsChainsAtTheirDueTimes) {
    auto& factory = mPlatform.factory();
    auto stamp = [this, &factory](const std::string& tag) {
        mLog.push_back(tag + "@" + std::to_string(factory.now().count()));
    };
    // A callback whose work schedules the next one, as a timer that restarts
    // itself; and one beyond the window that must wait.
    factory.scheduleAt(10ms, [&, stamp] {
        stamp("first");
        mAccessor->post([&, stamp] {
            stamp("work");
            factory.scheduleAt(factory.now() + 5ms, [stamp] { stamp("second"); });
        });
    });
    factory.scheduleAt(30ms, [stamp] { stamp("late"); });
    auto cancelled = factory.scheduleAt(12ms, [stamp] { stamp("cancelled"); });
    EXPECT_TRUE(factory.cancelScheduled(cancelled));
    EXPECT_FALSE(factory.cancelScheduled(cancelled));

    factory.advance(20ms);
    EXPECT_EQ(mLog, (std::vector<std::string>{"first@10", "work@10", "second@15"}));
    EXPECT_EQ(factory.now(), 20ms);
    EXPECT_EQ(factory.scheduledCount(), 1u);

    factory.advance(9ms);
    EXPECT_EQ(mLog.size(), 3u);
    factory.advance(1ms);
    EXPECT_EQ(mLog.back(), "late@30");
}

TEST_F(DeterministicAoTest, CallbacksDueTogetherRunInSchedulingOrder) {
    auto& factory = mPlatform.factory();
    factory.scheduleAt(5ms, [this] { mLog.push_back("b"); });
    factory.scheduleAt(3ms, [this] { mLog.push_back("a"); });
    factory.scheduleAt(5ms, [this] { mLog.push_back("c"); });
    factory.advance(5ms);
    EXPECT_EQ(mLog, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DeterministicAoTest, DrainingFromInsideAnItemDoesNothing) {
    std::size_t nested = 99;
    mProtocols->post([&] { nested = mPlatform.runUntilIdle(); });
    mProtocols->post([this] { mLog.push_back("next"); });
    EXPECT_EQ(mPlatform.runUntilIdle(), 2u);
    EXPECT_EQ(nested, 0u);
    EXPECT_EQ(mLog, (std::vector<std::string>{"next"}));
}

// Three objects and a service queue, five items each; gives the order in
// which the items ran under the seed.
std::vector<std::string> seededRun(std::optional<std::uint64_t> seed) {
    zarn::testing::DeterministicPlatform platform;
    platform.factory().setSeed(seed);
    auto factory = IObjectFactory::GetObjectFactory();
    std::vector<std::shared_ptr<IActiveObject>> objects = {factory->createObject("EPC Protocols"),
                                                           factory->createObject("EPC Tuif"),
                                                           factory->createObject("EPC Accessor")};
    std::vector<std::string> log;
    for (int i = 0; i < 5; ++i) {
        for (auto& object : objects) {
            object->post(
                [&log, name = object->getName(), i] { log.push_back(name + " " + std::to_string(i)); });
        }
        platform.factory().postServiceItem("TUIF library",
                                           [&log, i] { log.push_back("TUIF library " + std::to_string(i)); });
    }
    platform.runUntilIdle();
    return log;
}

TEST(DeterministicAoSeedTest, SeededChoiceKeepsEachQueuesOrderAndRepeatsForTheSameSeed) {
    const auto unseeded = seededRun(std::nullopt);
    ASSERT_EQ(unseeded.size(), 20u);
    EXPECT_EQ(unseeded[0], "EPC Protocols 0");
    EXPECT_EQ(unseeded[3], "TUIF library 0");
    EXPECT_EQ(unseeded[4], "EPC Protocols 1");

    std::set<std::vector<std::string>> orders;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        auto order = seededRun(seed);
        EXPECT_EQ(order, seededRun(seed)) << "seed " << seed;
        ASSERT_EQ(order.size(), 20u);
        // Within each queue the items ran in posting order.
        std::map<std::string, int> next;
        for (const auto& line : order) {
            auto space = line.rfind(' ');
            EXPECT_EQ(std::stoi(line.substr(space + 1)), next[line.substr(0, space)]++) << "seed " << seed;
        }
        orders.insert(order);
    }
    // Across queues the seeds interleave differently.
    EXPECT_GT(orders.size(), 10u);
}

TEST(DeterministicAoSeedTest, ServiceReportsLagOnlyUnderASeed) {
    zarn::testing::DeterministicPlatform platform;
    auto& factory = platform.factory();
    EXPECT_EQ(factory.drawLag(50ms), 0ms);
    factory.setSeed(7);
    bool lagged = false;
    for (int i = 0; i < 50; ++i) {
        auto lag = factory.drawLag(50ms);
        EXPECT_LE(lag, 50ms);
        lagged = lagged || lag > 0ms;
    }
    EXPECT_TRUE(lagged);
}

}  // namespace
