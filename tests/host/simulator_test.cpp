// The simulated engine's thread: work runs in the order of its platform due
// times, the time scale shortens the delays, and stopping drops what is still
// pending at once and wakes a waiting echo.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "Simulator.h"

namespace sim::engine {
namespace {

using namespace std::chrono_literals;

// Collects the order in which work ran; waits (bounded) for a count.
class Order {
  public:
    void add(int n) {
        std::lock_guard lock(mMutex);
        mRan.push_back(n);
        mChanged.notify_all();
    }
    std::vector<int> waitFor(std::size_t count) {
        std::unique_lock lock(mMutex);
        mChanged.wait_for(lock, 10s, [&] { return mRan.size() >= count; });
        return mRan;
    }

  private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<int> mRan;
};

TEST(Simulator, RunsWorkByDueTimeThenByScheduling) {
    // A minute of platform time passes in 6 ms.
    Simulator sim(10000);
    Order order;
    sim.after(30000ms, [&] { order.add(3); });
    sim.after(10000ms, [&] { order.add(1); });
    sim.after(60000ms, [&] { order.add(5); });
    sim.after(30000ms, [&] { order.add(4); });
    sim.after(20000ms, [&] { order.add(2); });
    EXPECT_EQ(order.waitFor(5), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Simulator, WorkRunsOnItsOwnThread) {
    Simulator sim(1);
    std::promise<bool> own;
    sim.after(0ms, [&] { own.set_value(sim.isOwnThread()); });
    EXPECT_TRUE(own.get_future().get());
    EXPECT_FALSE(sim.isOwnThread());
}

TEST(Simulator, StopDropsPendingWorkAtOnceAndRefusesMore) {
    auto held = std::make_shared<int>(0);
    Simulator sim(1);
    sim.after(1h, [held] { ++*held; });
    sim.stop();
    // What the dropped work held is let go when stop returns.
    EXPECT_EQ(held.use_count(), 1);
    sim.after(0ms, [held] { ++*held; });
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(*held, 0);
}

TEST(Simulator, StopWakesAWaitingCaller) {
    Simulator sim(1);
    auto waited = std::async(std::launch::async, [&] { return sim.sleepFor(1h); });
    sim.stop();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waited.get());
    // A short wait on a running simulator passes in full.
    Simulator other(1000);
    EXPECT_TRUE(other.sleepFor(1000ms));
}

}  // namespace
}  // namespace sim::engine
