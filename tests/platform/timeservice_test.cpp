// Timers: the virtual service on the deterministic clock (deadline boundary,
// cancel reported once and later, journal, handles) and the real service on
// its own thread with a large time scale, waited on with a bound.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/proglibs/timeservice/TimeNotify.h"
#include "zarn/proglibs/timeservice/TimeService.h"
#include "zarn/testing/deterministicplatform.h"
#include "zarn/testing/waiting.h"

namespace {

using zarn::proglibs::timeservice::ITimeService;
using zarn::proglibs::timeservice::TimeNotify;
using zarn::testing::Signal;

constexpr const char* kRetryTimer = "EPC Tavik Retry Accessor Connection";

// Counts the outcomes of one timer.
struct Outcome {
    int notified = 0;
    int cancelled = 0;
    // The first callback counts the expiry, the second the cancel. Both hold a plain pointer to
    // this Outcome, so it must neither move nor die while a timer can still call it.
    std::shared_ptr<TimeNotify> notify() {
        return std::make_shared<TimeNotify>([this] { ++notified; }, [this] { ++cancelled; });
    }
};

// The platform is declared first because the service is asked of it; on the way out the fixture
// lets go of the service before the platform is destroyed.
class VirtualTimeServiceTest : public ::testing::Test {
  protected:
    zarn::testing::DeterministicPlatform mPlatform;
    std::shared_ptr<ITimeService> mService = mPlatform.timeService();
};

TEST_F(VirtualTimeServiceTest, NotifiesOnceWhenTheDeadlineIsCrossed) {
    Outcome outcome;
    int32_t handle = mService->startTimer(kRetryTimer, 10000, outcome.notify(), 0);
    EXPECT_NE(handle, -1);
    ASSERT_EQ(mPlatform.virtualTime().pendingTimers().size(), 1u);
    EXPECT_EQ(mPlatform.virtualTime().pendingTimers()[0].name, kRetryTimer);

    // Probes the boundary: at 9999 the timer is still pending, and the one further millisecond to
    // 10000 fires it, so a deadline counts as reached at its exact time.
    mPlatform.advance(9999);
    EXPECT_EQ(outcome.notified, 0);
    mPlatform.advance(1);
    EXPECT_EQ(outcome.notified, 1);
    // Ten times the delay goes by without a second call: a timer fires once and is not repeated.
    mPlatform.advance(100000);
    EXPECT_EQ(outcome.notified, 1);
    EXPECT_EQ(outcome.cancelled, 0);
    EXPECT_TRUE(mPlatform.virtualTime().pendingTimers().empty());

    // An expired handle is no longer the service's business.
    mService->cancelTimer(handle);
    // Cancel reports are delivered by a drain, so without this one the zero below would prove
    // nothing.
    mPlatform.runUntilIdle();
    EXPECT_EQ(outcome.cancelled, 0);
    // The journal holds what was asked of the service, not what came of it: the cancel of the
    // expired timer is listed, the expiry is not.
    EXPECT_EQ(mPlatform.virtualTime().journal(),
              (std::vector<std::string>{"startTimer name=EPC Tavik Retry Accessor Connection delay=10000",
                                        "cancelTimer " + std::to_string(handle)}));
}

TEST_F(VirtualTimeServiceTest, CancelReportsOnceOnTheNextDrainAndNeverNotifies) {
    Outcome outcome;
    int32_t handle = mService->startTimer(kRetryTimer, 10000, outcome.notify(), 0);
    mPlatform.advance(5000);
    // The cancel works in two steps: the timer leaves the pending list at once, while the receiver
    // hears of it only when the queued work is drained, hence 0 here and 1 after runUntilIdle.
    mService->cancelTimer(handle);
    EXPECT_EQ(outcome.cancelled, 0);
    EXPECT_TRUE(mPlatform.virtualTime().pendingTimers().empty());

    mPlatform.runUntilIdle();
    EXPECT_EQ(outcome.cancelled, 1);
    // A second cancel, as the receiver's own cancel callback may send.
    mService->cancelTimer(handle);
    // Brings the clock to 25000, well past the deadline of 10000, so a timer that was only marked
    // as cancelled would show up as a notify.
    mPlatform.advance(20000);
    EXPECT_EQ(outcome.cancelled, 1);
    EXPECT_EQ(outcome.notified, 0);
}

TEST_F(VirtualTimeServiceTest, UnknownHandleIsIgnoredButJournalled) {
    mService->cancelTimer(-1);
    mService->cancelTimer(42);
    mPlatform.runUntilIdle();
    EXPECT_EQ(mPlatform.virtualTime().journal(),
              (std::vector<std::string>{"cancelTimer -1", "cancelTimer 42"}));
    mPlatform.virtualTime().clearJournal();
    EXPECT_TRUE(mPlatform.virtualTime().journal().empty());
}

TEST_F(VirtualTimeServiceTest, HandlesAreDistinctAndNeverMinusOne) {
    std::set<int32_t> handles;
    // Sized once and not grown afterwards, because the callbacks point at the elements and a
    // reallocation would leave them pointing at freed memory.
    std::vector<Outcome> outcomes(50);
    for (auto& outcome : outcomes) {
        int32_t handle = mService->startTimer("t", 1, outcome.notify(), 0);
        EXPECT_NE(handle, -1);
        handles.insert(handle);
        // Each timer is cancelled before the next one starts, so the 50 handles are distinct only
        // if the service does not give out a cancelled timer's handle again.
        mService->cancelTimer(handle);
    }
    // The queued cancel reports write into outcomes, so they are run while the vector is still
    // alive.
    mPlatform.runUntilIdle();
    EXPECT_EQ(handles.size(), outcomes.size());
}

TEST_F(VirtualTimeServiceTest, OutcomesArriveOnNoActiveObject) {
    auto object = zarn::iface::ao::IObjectFactory::GetObjectFactory()->createObject("EPC Accessor");
    std::vector<bool> ownThread;
    // One function serves as both notify and cancel callback, and notes whether it was called in
    // the context of the active object.
    auto record = [&] { ownThread.push_back(object->isOwnThread()); };
    mService->startTimer("a", 10, std::make_shared<TimeNotify>(record, record), 0);
    int32_t cancelled = mService->startTimer("b", 10, std::make_shared<TimeNotify>(record, record), 0);
    // The receiver is started from the object's own work, as a component does.
    object->post([&] { mService->cancelTimer(cancelled); });
    // Runs the posted cancel of "b" and brings "a" to its deadline. That makes two entries, one
    // for each kind of outcome, and both must be false although the cancel was asked for from the
    // object's own work.
    mPlatform.advance(10);
    EXPECT_EQ(ownThread, (std::vector<bool>{false, false}));
}

TEST_F(VirtualTimeServiceTest, TimerStartedByANotifyFallsDueInTheSameWindow) {
    std::vector<int64_t> firedAt;
    auto second = std::make_shared<TimeNotify>([&] { firedAt.push_back(mPlatform.now().count()); });
    mService->startTimer("first", 100, std::make_shared<TimeNotify>([&] {
                             firedAt.push_back(mPlatform.now().count());
                             mService->startTimer("second", 50, second, 0);
                         }),
                         0);
    // A single advance stops at each deadline on its way. "first" fires at 100 and starts "second"
    // with 50, which falls due at 150, still inside the window. During a callback the clock shows
    // the deadline being served; it reaches 200 only at the end.
    mPlatform.advance(200);
    EXPECT_EQ(firedAt, (std::vector<int64_t>{100, 150}));
    EXPECT_EQ(mPlatform.now().count(), 200);
}

TEST_F(VirtualTimeServiceTest, ReleasedServiceDropsItsTimers) {
    // A service of its own: the fixture keeps an owner of the one it hands out.
    auto service = zarn::proglibs::timeservice::testing::VirtualTimeService::create(
        std::dynamic_pointer_cast<zarn::iface::ao::testing::DeterministicObjectFactory>(
            zarn::iface::ao::IObjectFactory::GetObjectFactory()));
    Outcome outcome;
    auto notify = outcome.notify();
    // The pointer is moved into the service below, which leaves this weak reference as the test's
    // only view of the receiver: it expires when the service lets the receiver go.
    std::weak_ptr<TimeNotify> watch = notify;
    service->startTimer("t", 10, std::move(notify), 0);
    service.reset();
    EXPECT_TRUE(watch.expired());
    // The factory outlives this service, so work left scheduled there would still come due for a
    // service that is gone.
    EXPECT_EQ(mPlatform.factory().scheduledCount(), 0u);
    mPlatform.advance(10);
    EXPECT_EQ(outcome.notified, 0);
}

// The real service runs 1000 times faster than real time: a 10-second timer
// falls due after 10 ms.
constexpr double kFast = 1000.0;

TEST(RealTimeServiceTest, NotifiesOnceFromItsOwnThread) {
    auto service = zarn::proglibs::timeservice::createTimeService(kFast);
    Signal notified;
    std::atomic<int> cancelled{0};
    std::atomic<bool> onTestThread{false};
    auto testThread = std::this_thread::get_id();
    int32_t handle = service->startTimer(kRetryTimer, 10000,
                                         std::make_shared<TimeNotify>(
                                             [&] {
                                                 // Stored before the signal is raised, so that the
                                                 // test thread, which reads it after the wait, sees
                                                 // the value from this call.
                                                 onTestThread = std::this_thread::get_id() == testThread;
                                                 notified.raise();
                                             },
                                             [&] { ++cancelled; }),
                                         0);
    EXPECT_NE(handle, -1);
    ASSERT_TRUE(notified.waitFor());
    EXPECT_FALSE(onTestThread.load());
    // Cancelling the expired handle does nothing.
    service->cancelTimer(handle);
    service.reset();
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(cancelled.load(), 0);
}

TEST(RealTimeServiceTest, TimersFallDueInDeadlineOrder) {
    auto service = zarn::proglibs::timeservice::createTimeService(kFast);
    std::mutex mutex;
    std::vector<std::string> order;
    Signal done;
    auto timer = [&](const std::string& name) {
        // The name is captured by value because the parameter refers to a temporary that is gone
        // once startTimer returns; the mutex, the list and the signal outlive the wait and are
        // captured by reference.
        return std::make_shared<TimeNotify>([&, name] {
            {
                std::lock_guard lock(mutex);
                order.push_back(name);
            }
            done.raise();
        });
    };
    // Started in the order c, a, b with 30, 10 and 20 ms of real time, so the expected a, b, c can
    // come only from the deadlines and not from the order of the starts.
    service->startTimer("c", 30000, timer("c"), 0);
    service->startTimer("a", 10000, timer("a"), 0);
    service->startTimer("b", 20000, timer("b"), 0);
    ASSERT_TRUE(done.waitFor(3));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RealTimeServiceTest, CancelReportsOnceFromTheServiceThread) {
    // At real speed the timer below has an hour to run, so within the test only the cancel can end
    // it.
    auto service = zarn::proglibs::timeservice::createTimeService(1.0);
    Signal cancelled;
    std::atomic<int> notified{0};
    // Starts as true, the value the test refuses, so the last check passes only if the cancel
    // callback ran and stored false.
    std::atomic<bool> onTestThread{true};
    auto testThread = std::this_thread::get_id();
    int32_t handle = service->startTimer(
        kRetryTimer, 3600000,
        std::make_shared<TimeNotify>([&] { ++notified; },
                                     [&] {
                                         onTestThread = std::this_thread::get_id() == testThread;
                                         cancelled.raise();
                                     }),
        0);
    service->cancelTimer(handle);
    service->cancelTimer(handle);
    ASSERT_TRUE(cancelled.waitFor());
    // A short timer behind it shows the service went on after the cancel.
    Signal later;
    service->startTimer("later", 1, std::make_shared<TimeNotify>([&] { later.raise(); }), 0);
    ASSERT_TRUE(later.waitFor());
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(notified.load(), 0);
    EXPECT_FALSE(onTestThread.load());
}

// Once cancelTimer has returned, the service has made its one call to the
// receiver and let it go: nothing of a plug-in that is unloaded next is
// called or released later from the service's thread.
TEST(RealTimeServiceTest, CancelReturnsOnlyOnceTheReceiverHasHeardAndIsLetGo) {
    auto service = zarn::proglibs::timeservice::createTimeService(1.0);
    // The outcome depends on how the two threads interleave, so it is tried many times over; a
    // single round could pass by luck.
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> cancelled{0};
        // The callback refers to a counter that lives for one round only, which is sound only
        // because no call can come after cancelTimer has returned.
        auto notify = std::make_shared<TimeNotify>([] {}, [&] { ++cancelled; });
        std::weak_ptr<TimeNotify> watch = notify;
        // Moving the receiver in leaves the service as its only owner, so the expired weak
        // reference below means that the service has dropped it too.
        int32_t handle = service->startTimer(kRetryTimer, 3600000, std::move(notify), 0);
        service->cancelTimer(handle);
        ASSERT_EQ(cancelled.load(), 1) << "round " << round;
        ASSERT_TRUE(watch.expired()) << "round " << round;
    }
}

TEST(RealTimeServiceTest, NotifyMayStartAndCancelTimers) {
    auto service = zarn::proglibs::timeservice::createTimeService(kFast);
    Signal chained;
    Signal cancelled;
    int32_t longTimer = service->startTimer(
        "long", 3600000, std::make_shared<TimeNotify>([] {}, [&] { cancelled.raise(); }), 0);
    // A shared pointer captured here would make a cycle, the service owning the timer and the
    // timer's callback owning the service, until the callback is released.
    std::weak_ptr<ITimeService> weak = service;
    service->startTimer("first", 1000, std::make_shared<TimeNotify>([&, weak, longTimer] {
                            auto self = weak.lock();
                            // This runs on the service's own thread. A cancel from outside returns
                            // only after the receiver has heard, but here waiting for that thread
                            // would mean waiting for itself, so the call has to get by without it.
                            self->cancelTimer(longTimer);
                            self->startTimer("second", 1000,
                                             std::make_shared<TimeNotify>([&] { chained.raise(); }), 0);
                        }),
                        0);
    ASSERT_TRUE(chained.waitFor());
    ASSERT_TRUE(cancelled.waitFor());
}

TEST(RealTimeServiceTest, ReleaseDropsPendingTimersWithoutCalls) {
    auto service = zarn::proglibs::timeservice::createTimeService(1.0);
    std::atomic<int> calls{0};
    // Both callbacks add to the same counter: dropping the service must neither fire the timer
    // early nor report it as cancelled.
    auto notify = std::make_shared<TimeNotify>([&] { ++calls; }, [&] { ++calls; });
    std::weak_ptr<TimeNotify> watch = notify;
    service->startTimer("t", 3600000, std::move(notify), 0);
    service.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(calls.load(), 0);
}

TEST(RealTimeServiceTest, LastOwnerMayGoInsideANotify) {
    // A receiver that owns the service, as a component holding its time
    // service while its own timer is pending.
    auto service = zarn::proglibs::timeservice::createTimeService(kFast);
    // The owning pointer moves into the holder below, so the timer has to be started through a
    // plain one.
    ITimeService* raw = service.get();
    auto gone = std::make_shared<Signal>();
    std::shared_ptr<ITimeService> owner(std::move(service));
    struct Holder {
        std::shared_ptr<ITimeService> service;
        std::shared_ptr<Signal> gone;
        ~Holder() {
            service.reset();
            gone->raise();
        }
    };
    auto holder = std::make_shared<Holder>(Holder{std::move(owner), gone});
    // Closes a ring on purpose: the service keeps the timer, the timer its callback, the callback
    // the holder, and the holder the service. It opens when the service lets go of the receiver.
    raw->startTimer("t", 1000, std::make_shared<TimeNotify>([holder]() mutable {}), 0);
    holder.reset();
    ASSERT_TRUE(gone->waitFor());
}

}  // namespace
