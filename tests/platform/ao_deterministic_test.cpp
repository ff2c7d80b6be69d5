// Deterministic active objects: without a seed the queues run in posting
// order, with one a seeded choice among the queues that keeps each queue's
// order; each item counted as running on its own object, released objects'
// work dropped, and the virtual clock's ordering of scheduled callbacks.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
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

// Member order matters here: the platform comes first, so the factory is installed before the two
// objects are asked for. Members are destroyed in reverse, so the objects go while the platform
// still stands.
class DeterministicAoTest : public ::testing::Test {
  protected:
    zarn::testing::DeterministicPlatform mPlatform;
    std::shared_ptr<IActiveObject> mProtocols =
        IObjectFactory::GetObjectFactory()->createObject("EPC Protocols");
    std::shared_ptr<IActiveObject> mAccessor =
        IObjectFactory::GetObjectFactory()->createObject("EPC Accessor");
    // What the items did, in the order they ran; tests compare it whole, so a missing, extra or
    // misplaced item shows up.
    std::vector<std::string> mLog;
};

TEST_F(DeterministicAoTest, ProcessFactoryIsTheDeterministicOneWhileInstalled) {
    EXPECT_EQ(IObjectFactory::GetObjectFactory().get(), &mPlatform.factory());
}

// A plain TEST without the fixture: the platform has to be destroyed inside the body to see what
// the process-wide factory is afterwards. The cast gives null for a factory of another type, so it
// tells the two apart.
TEST(DeterministicAoInstallTest, UninstallGivesTheRealFactoryBack) {
    {
        zarn::testing::DeterministicPlatform platform;
        EXPECT_NE(std::dynamic_pointer_cast<DeterministicObjectFactory>(IObjectFactory::GetObjectFactory()),
                  nullptr);
    }
    EXPECT_EQ(std::dynamic_pointer_cast<DeterministicObjectFactory>(IObjectFactory::GetObjectFactory()),
              nullptr);
}

// Queued as p1, a1, p2, a2, so four are pending; a3 joins only while p2 runs. The drain therefore
// counts five items, and a3 comes out last although it was posted from the middle of the drain.
TEST_F(DeterministicAoTest, ItemsRunInPostingOrderAcrossObjectsOnlyWhenDrained) {
    // Each item writes which object it counts as running on.
    auto item = [this](std::string tag) {
        // The tag is copied into the item, but isOwnThread is asked when the item runs, so the
        // suffix tells the running object and not the posting one.
        return [this, tag] {
            mLog.push_back(tag + (mProtocols->isOwnThread() ? " P" : "") +
                           (mAccessor->isOwnThread() ? " A" : ""));
        };
    };
    mProtocols->post(item("p1"));
    mAccessor->post(item("a1"));
    mProtocols->post([this, item] {
        // Called directly rather than posted, so this line is written as part of the Protocols
        // item itself.
        item("p2")();
        // Posted while draining: runs in the same drain, after what was queued.
        mAccessor->post(item("a3"));
    });
    mAccessor->post(item("a2"));

    // Posting runs nothing by itself, and outside a drain the test thread counts as neither
    // object's own thread.
    EXPECT_TRUE(mLog.empty());
    EXPECT_EQ(mPlatform.pendingCount(), 4u);
    EXPECT_FALSE(mProtocols->isOwnThread());
    EXPECT_FALSE(mAccessor->isOwnThread());

    EXPECT_EQ(mPlatform.runUntilIdle(), 5u);
    EXPECT_EQ(mLog, (std::vector<std::string>{"p1 P", "a1 A", "p2 P", "a2 A", "a3 A"}));
    EXPECT_EQ(mPlatform.pendingCount(), 0u);
    // The queues are empty by now, so a second drain returns at once with nothing run.
    EXPECT_EQ(mPlatform.runUntilIdle(), 0u);
}

// The trace record carries a thread name taken from the object whose item is running, although
// both items run in the same drain.
TEST_F(DeterministicAoTest, RecordsNameTheRunningObject) {
    mAccessor->post([] { EPC_TRACE(1, "Accessor::connectIPC"); });
    mPlatform.factory().postServiceItem([] { EPC_TRACE(2, "service"); });
    mPlatform.runUntilIdle();

    auto traces = mPlatform.capture().traces();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].thread, "EPC Accessor");
    // Only what the name must not be is checked: a service item belongs to neither object.
    EXPECT_NE(traces[1].thread, "EPC Accessor");
    EXPECT_NE(traces[1].thread, "EPC Protocols");
}

TEST_F(DeterministicAoTest, ServiceItemsRunOnNoObject) {
    // Starts as true, so an item that failed to run at all would fail the test too.
    bool anyOwn = true;
    mPlatform.factory().postServiceItem(
        [&] { anyOwn = mProtocols->isOwnThread() || mAccessor->isOwnThread(); });
    EXPECT_EQ(mPlatform.pendingCount(), 1u);
    mPlatform.runUntilIdle();
    EXPECT_FALSE(anyOwn);
}

// After token.reset() below, the queued closure holds the sole strong reference. An expired watch
// thus proves that the closure was destroyed at the release, not merely skipped by a later drain.
TEST_F(DeterministicAoTest, ReleasedObjectsWorkIsDroppedAtOnce) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    mAccessor->post([this, token] { mLog.push_back("accessor"); });
    mProtocols->post([this] { mLog.push_back("protocols"); });
    token.reset();

    // The fixture holds the one owning pointer, so this destroys the object together with its
    // queue; the Protocols item stays pending.
    mAccessor.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(mPlatform.pendingCount(), 1u);
    mPlatform.runUntilIdle();
    EXPECT_EQ(mLog, (std::vector<std::string>{"protocols"}));
}

// The object is owned by an item in its own queue, and that item lets go of it while it runs. The
// item must still finish, and what stands behind it in the same queue must not run.
TEST_F(DeterministicAoTest, ReleaseFromOwnItemDropsTheRest) {
    // Taken before the move below empties mAccessor. It stays valid until the first item runs,
    // since that item's closure keeps the object alive.
    IActiveObject* raw = mAccessor.get();
    // The lambda is mutable because it resets its captured owner; a plain lambda's captures are
    // const.
    raw->post([this, owner = std::move(mAccessor)]() mutable {
        mLog.push_back(std::string("first ") + (owner->isOwnThread() ? "own" : "foreign"));
        owner.reset();
    });
    raw->post([this] { mLog.push_back("second"); });
    mProtocols->post([this] { mLog.push_back("protocols"); });
    mPlatform.runUntilIdle();
    EXPECT_EQ(mLog, (std::vector<std::string>{"first own", "protocols"}));
}

// The first advance runs "posted" but stops at 1 ms, short of the callback at 5 ms. After the
// reset the clock is back at 0, so advancing by 10 ms passes 5 ms again and would run the callback
// had it survived.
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

// In the window from 0 to 20 ms, "first" runs at 10 and posts work, which runs before the clock
// moves on and so still reads 10. That work schedules 10 + 5 = 15, which is inside the window and
// runs in the same advance.
TEST_F(DeterministicAoTest, AdvanceRunsChainsAtTheirDueTimes) {
    auto& factory = mPlatform.factory();
    // Reads the virtual clock when the callback runs, so each log line shows the time at which it
    // really ran.
    auto stamp = [this, &factory](const std::string& tag) {
        mLog.push_back(tag + "@" + std::to_string(factory.now().count()));
    };
    // A callback whose work schedules the next one, as a timer that restarts
    // itself; and one beyond the window that must wait.
    factory.scheduleAt(10ms, [&, stamp] {
        stamp("first");
        mAccessor->post([&, stamp] {
            stamp("work");
            // scheduleAt takes a point on the virtual clock, not a delay, so the current time has
            // to be added.
            factory.scheduleAt(factory.now() + 5ms, [stamp] { stamp("second"); });
        });
    });
    factory.scheduleAt(30ms, [stamp] { stamp("late"); });
    auto cancelled = factory.scheduleAt(12ms, [stamp] { stamp("cancelled"); });
    // The first cancel finds the callback and reports true; the second finds nothing left under
    // that handle and reports false.
    EXPECT_TRUE(factory.cancelScheduled(cancelled));
    EXPECT_FALSE(factory.cancelScheduled(cancelled));

    factory.advance(20ms);
    EXPECT_EQ(mLog, (std::vector<std::string>{"first@10", "work@10", "second@15"}));
    // The clock ends at the full window, 20 ms, not at the last callback's 15 ms; the one at 30 ms
    // is still scheduled.
    EXPECT_EQ(factory.now(), 20ms);
    EXPECT_EQ(factory.scheduledCount(), 1u);

    // 20 + 9 = 29 ms, one short of the due time, so nothing runs; the next millisecond reaches 30
    // and the callback runs. A due time equal to the new time counts as due.
    factory.advance(9ms);
    EXPECT_EQ(mLog.size(), 3u);
    factory.advance(1ms);
    EXPECT_EQ(mLog.back(), "late@30");
}

// Due time decides first, which puts "a" ahead although it was scheduled second; "b" and "c" tie
// at 5 ms and keep the order of their scheduling calls.
TEST_F(DeterministicAoTest, CallbacksDueTogetherRunInSchedulingOrder) {
    auto& factory = mPlatform.factory();
    factory.scheduleAt(5ms, [this] { mLog.push_back("b"); });
    factory.scheduleAt(3ms, [this] { mLog.push_back("a"); });
    factory.scheduleAt(5ms, [this] { mLog.push_back("c"); });
    factory.advance(5ms);
    EXPECT_EQ(mLog, (std::vector<std::string>{"a", "b", "c"}));
}

// The inner call returns 0 and leaves "next" to the outer drain, which counts both items. Starting
// nested at 99 shows that the 0 really came from the call.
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
    // A fresh platform for each call, so no queue, clock or seed state carries over and two runs
    // with the same seed can be compared.
    zarn::testing::DeterministicPlatform platform;
    // Set before anything is posted; nullopt keeps the plain posting order.
    platform.factory().setSeed(seed);
    auto factory = IObjectFactory::GetObjectFactory();
    std::vector<std::shared_ptr<IActiveObject>> objects = {factory->createObject("EPC Protocols"),
                                                           factory->createObject("EPC Tuif"),
                                                           factory->createObject("EPC Accessor")};
    std::vector<std::string> log;
    // Posts in rounds: one item to each object, then one to the service queue. Without a seed,
    // places 0 to 3 of the log are round 0 and place 4 opens round 1; five rounds of four give 20
    // lines.
    for (int i = 0; i < 5; ++i) {
        for (auto& object : objects) {
            object->post(
                [&log, name = object->getName(), i] { log.push_back(name + " " + std::to_string(i)); });
        }
        // The service queue is given a name, and its log lines use the same one, so the order
        // check can treat it like an object's queue.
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

    // Distinct orders over all seeds; a set, so seeds that give the same order count once.
    std::set<std::vector<std::string>> orders;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        auto order = seededRun(seed);
        EXPECT_EQ(order, seededRun(seed)) << "seed " << seed;
        ASSERT_EQ(order.size(), 20u);
        // Within each queue the items ran in posting order.
        std::map<std::string, int> next;
        for (const auto& line : order) {
            // Queue names contain spaces themselves, so the split is at the last one: "EPC
            // Protocols 3" gives the queue "EPC Protocols" and the number 3.
            auto space = line.rfind(' ');
            // next starts at 0 for a queue not seen before and goes up with each line, so the
            // numbers of a queue must read 0, 1, 2, 3, 4 wherever its lines stand in the whole
            // order.
            EXPECT_EQ(std::stoi(line.substr(space + 1)), next[line.substr(0, space)]++) << "seed " << seed;
        }
        orders.insert(order);
    }
    // Across queues the seeds interleave differently.
    EXPECT_GT(orders.size(), 10u);
}

// A wait of 100 ms made of steps: an item queued at 0, expiries at 5 ms and
// 95 ms. What ran, in order, and whether work was still queued at its end.
struct SteppedWait {
    std::vector<std::string> order;
    // Read when the clock has reached 100 ms and before the final drain, which empties the queues.
    bool endedWithWorkQueued = false;
};

// Makes the wait step by step on a platform of its own. With open set, a seeded run may let the
// time go by while work is still queued; without it the wait has to end with the queues empty.
SteppedWait steppedWait(std::optional<std::uint64_t> seed, bool open) {
    zarn::testing::DeterministicPlatform platform;
    auto& factory = platform.factory();
    factory.setSeed(seed);
    SteppedWait result;
    auto object = IObjectFactory::GetObjectFactory()->createObject("EPC Protocols");
    object->post([&result] { result.order.push_back("item"); });
    factory.scheduleAt(5ms, [&result] { result.order.push_back("expiry 5ms"); });
    factory.scheduleAt(95ms, [&result] { result.order.push_back("expiry 95ms"); });
    // Each call does one step and says what it was; the body is empty because the work happens
    // inside the call. The loop ends when the wait itself reports its end.
    while (factory.stepUntil(100ms, open) != DeterministicObjectFactory::Step::Ended) {
    }
    EXPECT_EQ(factory.now(), 100ms);
    result.endedWithWorkQueued = factory.pendingCount() > 0;
    // Runs what the wait left behind, so order holds all three entries even when the wait ended
    // with work queued.
    factory.runUntilIdle();
    return result;
}

TEST(DeterministicAoSeedTest, SeededStepsLetAnExpiryOvertakeQueuedWorkWithinTheLatenessOnly) {
    const auto unseeded = steppedWait(std::nullopt, true);
    EXPECT_EQ(unseeded.order, (std::vector<std::string>{"item", "expiry 5ms", "expiry 95ms"}));
    EXPECT_FALSE(unseeded.endedWithWorkQueued);

    std::set<std::vector<std::string>> orders;
    bool endedWithWork = false;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        // Both kinds of wait are tried for each seed, and each is run twice to show that the order
        // depends on the seed and the kind alone.
        for (bool open : {true, false}) {
            auto run = steppedWait(seed, open);
            EXPECT_EQ(run.order, steppedWait(seed, open).order) << "seed " << seed;
            ASSERT_EQ(run.order.size(), 3u);
            // 95 ms is beyond the lateness of the item queued at 0.
            EXPECT_NE(run.order[0], "expiry 95ms") << "seed " << seed;
            // Only a wait that lets time pass ends with work still queued.
            if (!open) {
                EXPECT_FALSE(run.endedWithWorkQueued) << "seed " << seed;
            }
            // Gathered over all runs: no single seed has to end with work queued, but at least one
            // must, or the open wait would not differ from the other.
            endedWithWork = endedWithWork || run.endedWithWorkQueued;
            orders.insert(run.order);
        }
    }
    // Both interleavings of the item queued at 0 and the expiry at 5 ms must turn up among the
    // seeds, so the seeded choice really lets the expiry go first at times.
    EXPECT_TRUE(orders.count({"expiry 5ms", "item", "expiry 95ms"}));
    EXPECT_TRUE(orders.count({"item", "expiry 5ms", "expiry 95ms"}));
    EXPECT_TRUE(endedWithWork);
}

// Without a seed the lag is 0, which keeps unseeded runs free of it. Under a seed each draw stays
// within the given limit, and at least one of the 50 must be above 0.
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

// Threads of the process with this name, to see that workers are joined.
std::size_t threadsNamed(const std::string& name) {
    // Linux lists one directory per thread under /proc/self/task, and its comm file holds the
    // thread's name. The kernel cuts names to 15 characters, so a longer name given here would not
    // match.
    std::size_t count = 0;
    for (auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        // A thread that ends between the listing and the read gives no line and is not counted.
        if (std::getline(comm, line) && line == name) ++count;
    }
    return count;
}

using Blocking = DeterministicObjectFactory::Blocking;

// The way blocking items run for the factories a test makes, back to fibers
// afterwards.
class BlockingChoice {
  public:
    // The setting is static and taken up by factories made later, so a choice has to be
    // constructed before the platform it is meant for.
    explicit BlockingChoice(Blocking blocking) : mBlocking(blocking) {
        DeterministicObjectFactory::setDefaultBlocking(blocking);
    }
    // Sets fibers outright instead of the value found at construction, so choices must not be
    // nested.
    ~BlockingChoice() { DeterministicObjectFactory::setDefaultBlocking(Blocking::Fibers); }
    Blocking blocking() const { return mBlocking; }

  private:
    Blocking mBlocking;
};

// With the overload below, lets the fixture read the way of blocking from its parameter, be it a
// bare Blocking or a tuple that starts with one.
Blocking blockingOf(Blocking blocking) {
    return blocking;
}
template <typename Other>
Blocking blockingOf(const std::tuple<Blocking, Other>& param) {
    return std::get<0>(param);
}

// Becomes part of the generated test names, where googletest accepts letters, digits and
// underscores only.
std::string blockingName(Blocking blocking) {
    return blocking == Blocking::Fibers ? "Fibers" : "Threads";
}

// "EPC Ping" runs on a fiber (or a worker thread) of its own and may block;
// "EPC Protocols" is an ordinary object. Every case runs both ways.
template <typename Param>
class BlockingFixture : public ::testing::TestWithParam<Param> {
  protected:
    // The body runs after all members are constructed, so "EPC Ping" already exists here: the call
    // has to take effect for existing objects as well as for later ones.
    BlockingFixture() { factory().runOnOwnThread({"EPC Ping"}); }

    DeterministicObjectFactory& factory() { return mPlatform.factory(); }
    void note(const std::string& tag) { mLog.push_back(tag + "@" + std::to_string(factory().now().count())); }
    // An item of the pinger that blocks for d and notes how it ended.
    zarn::iface::ao::WorkItem blockingItem(std::chrono::milliseconds d,
                                           DeterministicObjectFactory::Blocker& blocker) {
        // d is copied, but the blocker is held by reference and is used for as long as the wait
        // lasts, so it has to outlive the item.
        return [this, d, &blocker] {
            note("block");
            // True when the full time went by, false when the wait was cut short.
            bool passed = DeterministicObjectFactory::blockFor(d, blocker);
            // mPing is tested first because a teardown may have emptied it while the item was
            // blocked; the note then lacks " own".
            note(std::string(passed ? "passed" : "woken") + (mPing && mPing->isOwnThread() ? " own" : ""));
        };
    }
    // The worker threads named "EPC Ping" while one is under way: none with fibers.
    std::size_t pingThreads() const { return mChoice.blocking() == Blocking::Threads ? 1u : 0u; }

    // Comes before mPlatform, whose factory takes up the default way of blocking when it is made.
    // this-> is needed because GetParam comes from a base that depends on the template parameter.
    BlockingChoice mChoice{blockingOf(this->GetParam())};
    // Outlive the objects: a wait still under way at the end goes with them.
    DeterministicObjectFactory::Blocker mBlocker;
    // Declared ahead of the platform and the objects, so an item that finishes while those are
    // being destroyed can still write here.
    std::vector<std::string> mLog;
    zarn::testing::DeterministicPlatform mPlatform;
    std::shared_ptr<IActiveObject> mProtocols =
        IObjectFactory::GetObjectFactory()->createObject("EPC Protocols");
    std::shared_ptr<IActiveObject> mPing = IObjectFactory::GetObjectFactory()->createObject("EPC Ping");
};

class DeterministicBlockingTest : public BlockingFixture<Blocking> {};

INSTANTIATE_TEST_SUITE_P(Ways, DeterministicBlockingTest,
                         ::testing::Values(Blocking::Fibers, Blocking::Threads),
                         [](const auto& info) { return blockingName(info.param); });

// The ping item blocks from 0 to 800 ms. Meanwhile the other object works at 0 and at 300, while
// "ping next" has to wait, since an object's items do not overtake one another even when one is
// blocked.
TEST_P(DeterministicBlockingTest, BlockedItemLetsOtherQueuesAndTimeGoOnUntilItsDueTime) {
    mPing->post(blockingItem(800ms, mBlocker));
    mPing->post([this] { note("ping next"); });
    mProtocols->post([this] { note("protocols"); });
    factory().scheduleAt(300ms, [this] { mProtocols->post([this] { note("timer work"); }); });

    // Counts the ping item, which started and then blocked, and the Protocols item.
    EXPECT_EQ(mPlatform.runUntilIdle(), 2u);
    EXPECT_EQ(mLog, (std::vector<std::string>{"block@0", "protocols@0"}));
    // The object's next item waits behind the blocked one.
    EXPECT_EQ(mPlatform.pendingCount(), 1u);
    // The callback at 300 ms comes before the end of the wait at 800 ms; once it has run, the end
    // of the wait is the next due time.
    EXPECT_EQ(factory().nextDue(), 300ms);

    // One millisecond short of the end of the wait. The last one, below, resumes the blocked item
    // and runs the item behind it in the same advance.
    mPlatform.advance(799ms);
    EXPECT_EQ(mLog, (std::vector<std::string>{"block@0", "protocols@0", "timer work@300"}));
    EXPECT_EQ(factory().nextDue(), 800ms);
    mPlatform.advance(1ms);
    EXPECT_EQ(mLog, (std::vector<std::string>{"block@0", "protocols@0", "timer work@300", "passed own@800",
                                              "ping next@800"}));
    EXPECT_EQ(mPlatform.pendingCount(), 0u);
    EXPECT_EQ(factory().scheduledCount(), 0u);
}

TEST_P(DeterministicBlockingTest, WakeResumesEarlyAndReturnsFalse) {
    mPing->post(blockingItem(800ms, mBlocker));
    mPlatform.runUntilIdle();
    // A cancel from another object's item.
    factory().scheduleAt(100ms, [this] { mProtocols->post([this] { mBlocker.wake(); }); });
    mPlatform.advance(100ms);
    // The wait was to last until 800 ms; the wake at 100 ms ends it there, and the item goes on at
    // 100, still on its own object.
    EXPECT_EQ(mLog, (std::vector<std::string>{"block@0", "woken own@100"}));
    // The wake-up at 800 ms went with the wait.
    EXPECT_EQ(factory().scheduledCount(), 0u);

    // Woken from outside any item: runnable again, counted, and run by the next drain.
    mPing->post(blockingItem(50ms, mBlocker));
    mPlatform.runUntilIdle();
    mBlocker.wake();
    // The one pending entry is the suspended item itself, now runnable; it goes on in the next
    // drain and not inside wake().
    EXPECT_EQ(mPlatform.pendingCount(), 1u);
    mBlocker.wake();  // a second wake of the same wait changes nothing
    EXPECT_EQ(mPlatform.runUntilIdle(), 1u);
    // The clock has stood at 100 ms since the first part, so the second wait, due at 150, was cut
    // short without any time passing.
    EXPECT_EQ(mLog.back(), "woken own@100");
    // Without a wait under way a wake does nothing.
    mBlocker.wake();
    mPing->post(blockingItem(50ms, mBlocker));
    // The wake made while nothing waited is not saved up for later: this wait starts at 100 ms,
    // runs its full 50 and passes at 150.
    mPlatform.advance(50ms);
    EXPECT_EQ(mLog.back(), "passed own@150");
}

// Called from the test body or from an ordinary object's item, blockFor returns true without
// waiting: the clock stays at 0 and no wake-up is scheduled.
TEST_P(DeterministicBlockingTest, BlockingOutsideAnItemOnItsOwnThreadReturnsAtOnce) {
    EXPECT_TRUE(DeterministicObjectFactory::blockFor(800ms, mBlocker));
    // An optional, so an item that did not run (empty) can be told from one whose wait returned
    // false.
    std::optional<bool> fromOrdinary;
    mProtocols->post([&] { fromOrdinary = DeterministicObjectFactory::blockFor(800ms, mBlocker); });
    mPlatform.runUntilIdle();
    EXPECT_EQ(fromOrdinary, true);
    EXPECT_EQ(factory().now(), 0ms);
    EXPECT_EQ(factory().scheduledCount(), 0u);
}

TEST_P(DeterministicBlockingTest, WorkerItemsCountAsRunningOnTheirObject) {
    std::string name;
    // Both flags start at the value that fails, so the test cannot pass unless the item ran.
    bool protocolsOwn = true;
    bool drained = true;
    mPing->post([&] {
        EPC_TRACE(1, "Ping::ping");
        name = DeterministicObjectFactory::runningObjectName();
        protocolsOwn = mProtocols->isOwnThread();
        // Neither way of running work may do anything from inside an item, also when the item has
        // a worker thread of its own. runOne is reached only if the drain gave 0.
        drained = mPlatform.runUntilIdle() != 0 || factory().runOne();
    });
    mPlatform.runUntilIdle();
    EXPECT_EQ(name, "EPC Ping");
    EXPECT_FALSE(protocolsOwn);
    EXPECT_FALSE(drained);
    auto traces = mPlatform.capture().traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].thread, "EPC Ping");
    EXPECT_FALSE(mPing->isOwnThread());
}

TEST_P(DeterministicBlockingTest, TwoBlockedObjectsResumeInTheOrderTheirTimesFallDue) {
    factory().runOnOwnThread({"EPC Ping", "EPC Other"});
    auto other = IObjectFactory::GetObjectFactory()->createObject("EPC Other");
    // Each object waits on a Blocker of its own, so the two waits are under way together and end
    // independently.
    DeterministicObjectFactory::Blocker otherBlocker;
    mPing->post(blockingItem(300ms, mBlocker));
    other->post([&] {
        note("other block");
        DeterministicObjectFactory::blockFor(200ms, otherBlocker);
        note("other passed");
    });
    // Both waits begin at 0. EPC Ping blocked first but is due at 300, so EPC Other, due at 200,
    // resumes before it: due time decides, not the order of blocking.
    mPlatform.advance(1s);
    EXPECT_EQ(mLog,
              (std::vector<std::string>{"block@0", "other block@0", "other passed@200", "passed own@300"}));
}

// Teardown while an item is blocked: the item is woken, finishes, and the
// worker is joined; nothing hangs.
enum class Teardown { ReleaseObject, DropPending, Reset, ReleaseFromAnotherItem };

class DeterministicBlockingTeardownTest : public BlockingFixture<std::tuple<Blocking, Teardown>> {
  protected:
    // The second half of the parameter; the fixture takes the first for the way of blocking.
    Teardown teardown() const { return std::get<1>(GetParam()); }
};

// Stops the item inside its wait with another queued behind it, then tears down in one of four
// ways. "ping next" must not run in any of them, and the blocked item must reach its end in all.
TEST_P(DeterministicBlockingTeardownTest, WakesTheBlockedItemAndJoinsItsWorker) {
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    mPing->post([this, token, item = blockingItem(800ms, mBlocker)] {
        item();
        // Torn down: later waits of the item do not block either.
        bool again = DeterministicObjectFactory::blockFor(800ms, mBlocker);
        note(again ? "blocked again" : "not again");
        // Posted by the item after it was woken, to the queue of an object that lives on; whether
        // it runs depends on whether the teardown dropped the queues.
        mProtocols->post([this] { note("posted after"); });
    });
    token.reset();
    mPing->post([this] { note("ping next"); });
    // Brings the item into its wait: from here it is suspended, with "ping next" behind it.
    mPlatform.runUntilIdle();
    EXPECT_EQ(threadsNamed("EPC Ping"), pingThreads());

    switch (teardown()) {
        case Teardown::ReleaseObject:
            // reset() empties mPing before the object is destroyed, so the item woken by the
            // destruction finds no object to ask and notes "woken" without " own".
            mPing.reset();
            break;
        case Teardown::DropPending:
            // Here and in Reset the object itself stays, mPing is still set, and the woken item
            // notes "woken own".
            factory().dropPending();
            break;
        case Teardown::Reset:
            factory().reset();
            break;
        case Teardown::ReleaseFromAnotherItem:
            // The release happens inside a running Protocols item, so the blocked item has to be
            // brought to its end from within a drain.
            mProtocols->post([this] { mPing.reset(); });
            mPlatform.runUntilIdle();
            break;
    }
    // The queues dropped: so is what the finished item posted.
    const bool dropped = teardown() == Teardown::DropPending || teardown() == Teardown::Reset;
    // Gives "posted after" its chance to run, if it is still queued.
    mPlatform.runUntilIdle();
    // Every note carries time 0: the wait ends through the teardown and not by the clock reaching
    // 800 ms.
    std::vector<std::string> expected{"block@0", dropped ? "woken own@0" : "woken@0", "not again@0"};
    if (!dropped) expected.push_back("posted after@0");
    EXPECT_EQ(mLog, expected);
    // The closure held the last token, so the finished item was also destroyed and not just
    // abandoned.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(factory().scheduledCount(), 0u);
    if (mPing) {
        // The object lives on: its worker takes the next item.
        mPing->post([this] { note("still served"); });
        mPlatform.runUntilIdle();
        EXPECT_EQ(mLog.back(), "still served@0");
        // DropPending and Reset keep the worker alive, so the object is released here before the
        // thread count below must be 0 in every case.
        mPing.reset();
    }
    EXPECT_EQ(threadsNamed("EPC Ping"), 0u);
}

std::string teardownName(Teardown teardown) {
    switch (teardown) {
        case Teardown::ReleaseObject:
            return "ReleaseObject";
        case Teardown::DropPending:
            return "DropPending";
        case Teardown::Reset:
            return "Reset";
        case Teardown::ReleaseFromAnotherItem:
            return "ReleaseFromAnotherItem";
    }
    // Reached only by a value outside the enumerators; it keeps every path returning a string.
    return "?";
}

// Every way of blocking with every teardown: 2 x 4 = 8 cases, with names such as
// "FibersReleaseObject".
INSTANTIATE_TEST_SUITE_P(Ways, DeterministicBlockingTeardownTest,
                         ::testing::Combine(::testing::Values(Blocking::Fibers, Blocking::Threads),
                                            ::testing::Values(Teardown::ReleaseObject, Teardown::DropPending,
                                                              Teardown::Reset,
                                                              Teardown::ReleaseFromAnotherItem)),
                         [](const auto& info) {
                             return blockingName(std::get<0>(info.param)) +
                                    teardownName(std::get<1>(info.param));
                         });

TEST_P(DeterministicBlockingTest, ReleaseFromItsOwnItemEndsTheWorkerAfterTheItem) {
    // Kept for the posts, because the move into the closure empties mPing. The object lives on in
    // its own item's capture until that item resets it.
    IActiveObject* raw = mPing.get();
    raw->post([this, owner = std::move(mPing)]() mutable {
        DeterministicObjectFactory::blockFor(10ms, mBlocker);
        // Destroys the object from the very item it is running, so this cannot wait for the item
        // to end; the worker is gone only after the item has returned.
        owner.reset();
        // Its queue is gone: the rest of the item cannot block.
        note(DeterministicObjectFactory::blockFor(10ms, mBlocker) ? "blocked" : "not blocked");
    });
    raw->post([this] { note("dropped"); });
    // The first wait passes at 10 ms. The second returns false at once, so the note reads 10 and
    // not 20, and the item behind is dropped.
    mPlatform.advance(10ms);
    EXPECT_EQ(mLog, (std::vector<std::string>{"not blocked@10"}));
    EXPECT_EQ(threadsNamed("EPC Ping"), 0u);
}

// Does not use the blocking fixture, since its tests need to create and destroy their platforms
// inside the body.
class DeterministicBlockingPlatformTest : public ::testing::TestWithParam<Blocking> {};

INSTANTIATE_TEST_SUITE_P(Ways, DeterministicBlockingPlatformTest,
                         ::testing::Values(Blocking::Fibers, Blocking::Threads),
                         [](const auto& info) { return blockingName(info.param); });

TEST_P(DeterministicBlockingPlatformTest, PlatformGoneWhileAnItemIsBlocked) {
    BlockingChoice choice(GetParam());
    std::weak_ptr<int> watch;
    {
        zarn::testing::DeterministicPlatform platform;
        platform.factory().runOnOwnThread({"EPC Ping"});
        auto ping = IObjectFactory::GetObjectFactory()->createObject("EPC Ping");
        // Shared with the item, so the blocker lives as long as the wait that uses it, even though
        // the test's own pointer goes first.
        auto blocker = std::make_shared<DeterministicObjectFactory::Blocker>();
        auto token = std::make_shared<int>(0);
        watch = token;
        // The item owns its object, as a component's work owns the component.
        ping->post([ping, blocker, token] { DeterministicObjectFactory::blockFor(1s, *blocker); });
        // From here the object is owned by its own item and the item sits in the object's work, so
        // neither goes by itself; the end of the platform has to break the ring.
        ping.reset();
        platform.runUntilIdle();
    }
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(threadsNamed("EPC Ping"), 0u);
}

// Two blocking objects, an ordinary one and a service queue; gives the order
// in which their steps ran under the seed.
std::vector<std::string> seededBlockingRun(std::optional<std::uint64_t> seed) {
    zarn::testing::DeterministicPlatform platform;
    auto& factory = platform.factory();
    factory.setSeed(seed);
    factory.runOnOwnThread({"EPC Ping", "SIM Echo"});
    auto objects = std::vector<std::shared_ptr<IActiveObject>>{
        IObjectFactory::GetObjectFactory()->createObject("EPC Ping"),
        IObjectFactory::GetObjectFactory()->createObject("SIM Echo"),
        IObjectFactory::GetObjectFactory()->createObject("EPC Protocols")};
    std::vector<std::string> log;
    // One for each blocking object. They are local, so no wait may outlast this function: an
    // object's waits add up to at most 5 + 10 + 15 + 20 = 50 ms, well inside the advance by 1 s.
    DeterministicObjectFactory::Blocker blockers[2];
    for (int i = 0; i < 4; ++i) {
        for (std::size_t o = 0; o < objects.size(); ++o) {
            // o, i and the name are copied because the loops change them before the item runs; the
            // rest is shared by reference and lives until the function returns.
            objects[o]->post([&, o, i, name = objects[o]->getName()] {
                log.push_back(name + " " + std::to_string(i));
                // The first two objects may block; this also keeps the index inside the two
                // blockers.
                if (o < 2)
                    DeterministicObjectFactory::blockFor(std::chrono::milliseconds(5 * (i + 1)), blockers[o]);
                // Cuts short the wait EPC Ping is in at that moment, if there is one, so the
                // seeded order also decides how that wait ends.
                if (o == 2 && i == 1) blockers[0].wake();
                log.push_back(name + " " + std::to_string(i) + " end@" +
                              std::to_string(factory.now().count()));
            });
        }
        factory.postServiceItem([&, i] { log.push_back("service " + std::to_string(i)); });
    }
    platform.advance(1s);
    return log;
}

TEST_P(DeterministicBlockingPlatformTest, SeededRunsWithBlockedItemsRepeat) {
    BlockingChoice choice(GetParam());
    const auto unseeded = seededBlockingRun(std::nullopt);
    EXPECT_EQ(unseeded, seededBlockingRun(std::nullopt));
    std::set<std::vector<std::string>> orders;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        auto order = seededBlockingRun(seed);
        EXPECT_EQ(order, seededBlockingRun(seed)) << "seed " << seed;
        // Three objects x 4 items x 2 lines (start and end) = 24, plus 4 service lines = 28. Fewer
        // would mean an item that did not finish.
        ASSERT_EQ(order.size(), 28u) << "seed " << seed;
        // FIFO per object: an item starts only after the one before it ended.
        for (std::string name : {"EPC Ping", "SIM Echo", "EPC Protocols"}) {
            std::vector<std::string> steps;
            for (const auto& line : order) {
                // Cuts off the time, which differs between seeds. A start line has no '@', so find
                // gives npos and the whole line is kept.
                if (line.rfind(name + " ", 0) == 0) steps.push_back(line.substr(0, line.find('@')));
            }
            std::vector<std::string> expected;
            for (int i = 0; i < 4; ++i) {
                expected.push_back(name + " " + std::to_string(i));
                expected.push_back(name + " " + std::to_string(i) + " end");
            }
            EXPECT_EQ(steps, expected) << "seed " << seed;
        }
        orders.insert(order);
    }
    EXPECT_GT(orders.size(), 5u);
}

TEST(DeterministicBlockingFiberTest, FibersAndThreadsGiveTheSameRunForTheSameSeed) {
    // No seed at all, and two seeds.
    for (std::optional<std::uint64_t> seed : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(3),
                                              std::optional<std::uint64_t>(17)}) {
        std::vector<std::string> byThreads;
        {
            // In a scope of its own: when it ends the default is fibers again, and the run
            // compared below uses them.
            BlockingChoice choice(Blocking::Threads);
            byThreads = seededBlockingRun(seed);
        }
        // The end lines carry the virtual time, so the times must agree as well as the order.
        EXPECT_EQ(seededBlockingRun(seed), byThreads) << "seed " << seed.value_or(0);
    }
}

TEST(DeterministicBlockingFiberTest, BlockingItemsRunOnTheDrainingThreadAndStartNoThread) {
    // Counted before the platform exists, to compare with the count taken while an item is
    // suspended.
    const auto threadsBefore = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                             std::filesystem::directory_iterator());
    zarn::testing::DeterministicPlatform platform;
    // No BlockingChoice is made here, so this also checks that fibers are the default; the rest of
    // the test would mean nothing otherwise.
    ASSERT_EQ(platform.factory().blocking(), Blocking::Fibers);
    platform.factory().runOnOwnThread({"EPC Ping"});
    auto ping = IObjectFactory::GetObjectFactory()->createObject("EPC Ping");
    auto protocols = IObjectFactory::GetObjectFactory()->createObject("EPC Protocols");
    DeterministicObjectFactory::Blocker blocker;
    std::vector<std::string> log;
    std::set<std::thread::id> threads;
    long threadsDuringWait = 0;
    ping->post([&] {
        threads.insert(std::this_thread::get_id());
        log.push_back(std::string("block ") + (ping->isOwnThread() ? "own" : "not own"));
        const bool passed = DeterministicObjectFactory::blockFor(100ms, blocker);
        // Noted again after the wait, as resuming on another thread would add a second id to the
        // set.
        threads.insert(std::this_thread::get_id());
        log.push_back(std::string(passed ? "passed " : "woken ") + (ping->isOwnThread() ? "own" : "not own") +
                      " " + DeterministicObjectFactory::runningObjectName());
    });
    protocols->post([&] {
        threads.insert(std::this_thread::get_id());
        // Taken while the ping item is suspended, when a worker thread for it would show up in the
        // count.
        threadsDuringWait = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                          std::filesystem::directory_iterator());
        // The suspended item's object is not the running one.
        log.push_back(std::string("protocols ") + (ping->isOwnThread() ? "ping own" : "ping not own") + " " +
                      DeterministicObjectFactory::runningObjectName());
    });
    platform.runUntilIdle();
    // The draining thread's own state is back after each switch.
    EXPECT_EQ(DeterministicObjectFactory::runningObjectName(), "");
    EXPECT_FALSE(ping->isOwnThread());
    platform.advance(100ms);
    EXPECT_EQ(log, (std::vector<std::string>{"block own", "protocols ping not own EPC Protocols",
                                             "passed own EPC Ping"}));
    // One id for all steps, that of the test's own thread, which does the draining.
    EXPECT_EQ(threads, (std::set<std::thread::id>{std::this_thread::get_id()}));
    EXPECT_EQ(threadsDuringWait, threadsBefore);
    EXPECT_EQ(threadsNamed("EPC Ping"), 0u);
}

namespace {

// Takes the queue it is told to at each choice and writes down what it was
// asked and what each step touched.
class ScriptedChooser : public zarn::iface::ao::testing::IScheduleChooser {
  public:
    // picks names the queues to take, in order; once they are used up the posting order's choice
    // is followed.
    explicit ScriptedChooser(std::vector<std::string> picks) : mPicks(std::move(picks)) {}

    // Writes the offer down with '*' before the posting order's pick, then returns the index of
    // the scripted queue. A scripted queue that is not on offer is not used up: first is returned
    // and the name waits for a later choice.
    std::size_t pickQueue(const std::vector<std::string_view>& queues, std::size_t first) override {
        std::string asked;
        for (std::size_t i = 0; i < queues.size(); ++i)
            asked += (i == first ? "*" : "") + std::string(queues[i]) + " ";
        mAsked.push_back(asked);
        for (std::size_t i = 0; i < queues.size() && mNext < mPicks.size(); ++i) {
            if (queues[i] == mPicks[mNext]) {
                ++mNext;
                return i;
            }
        }
        return first;
    }
    // No preference for the clock and no lag, so the order in these runs comes from the picks
    // alone.
    bool clockFirst(const std::vector<std::string_view>&) override { return false; }
    std::chrono::milliseconds lag(std::chrono::milliseconds) override { return 0ms; }
    // Asks for the footprints that ran() writes down.
    bool wantsFootprints() const override { return true; }
    // One line per step: the queue, the queues it posted to, and a mark if it touched global
    // state. A step that did neither leaves just "EPC Accessor:".
    void ran(const std::string& queue, const zarn::iface::ao::testing::Footprint& footprint) override {
        std::string step = queue + ":";
        for (const auto& posted : footprint.posted) step += " " + posted;
        if (footprint.global) step += " (clock or objects)";
        mSteps.push_back(step);
    }

    std::vector<std::string> mPicks;
    // Index of the next pick to use; it moves on only when that pick was taken.
    std::size_t mNext = 0;
    std::vector<std::string> mAsked;
    std::vector<std::string> mSteps;
};

}  // namespace

// A chooser makes the scheduler's choices: it is offered the runnable queues
// in order of creation, the posting order's pick marked, its pick is taken,
// and it hears what each step posted to and whether it touched the clock.
TEST_F(DeterministicAoTest, AChooserPicksTheQueueAndHearsWhatEachStepTouched) {
    // One pick only. At the first choice both queues have work and the script takes EPC Accessor
    // against the posting order; then only EPC Protocols can run, and the item it posts makes the
    // third choice EPC Accessor.
    auto chooser = std::make_shared<ScriptedChooser>(std::vector<std::string>{"EPC Accessor"});
    mPlatform.factory().setChooser(chooser);
    EXPECT_TRUE(mPlatform.factory().chooses());
    mProtocols->post([this] {
        mLog.push_back("protocols");
        mAccessor->post([this] { mLog.push_back("accessor again"); });
    });
    mAccessor->post([this] {
        mLog.push_back("accessor");
        // Scheduling a callback touches the clock, which is what marks this step as global in the
        // footprint.
        mPlatform.factory().scheduleAt(5ms, [] {});
    });
    mPlatform.factory().runUntilIdle();
    EXPECT_EQ(mLog, (std::vector<std::string>{"accessor", "protocols", "accessor again"}));
    EXPECT_EQ(chooser->mAsked, (std::vector<std::string>{"*EPC Protocols EPC Accessor ", "*EPC Protocols ",
                                                         "*EPC Accessor "}));
    EXPECT_EQ(chooser->mSteps, (std::vector<std::string>{"EPC Accessor: (clock or objects)",
                                                         "EPC Protocols: EPC Accessor", "EPC Accessor:"}));
    // Clearing the seed also takes the chooser out, so the scheduler no longer chooses.
    mPlatform.factory().setSeed(std::nullopt);
    EXPECT_FALSE(mPlatform.factory().chooses());
}
