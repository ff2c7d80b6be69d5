// Active objects on real threads: posting order (also beyond the ring), the
// own-thread check, the thread's name, release with work still queued, from
// another thread and from the object's own thread, and the processor a worker
// lends to a parked one it wakes.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dml/dus_testing.h"
#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/proglibs/trace.h"
#include "zarn/testing/waiting.h"

namespace {

using zarn::iface::ao::IActiveObject;
using zarn::iface::ao::IObjectFactory;
using zarn::testing::Signal;

std::shared_ptr<IActiveObject> createObject(const std::string& name) {
    return IObjectFactory::GetObjectFactory()->createObject(name);
}

// Raises the signal when the last copy of a work item's capture goes away:
// tells a test that queued work was dropped.
std::shared_ptr<int> dropToken(Signal& dropped) {
    return std::shared_ptr<int>(new int(0), [&dropped](int* p) {
        delete p;
        dropped.raise();
    });
}

TEST(RealActiveObjectTest, RunsItemsInPostingOrderOnItsOwnThread) {
    auto object = createObject("EPC Accessor");
    EXPECT_EQ(object->getName(), "EPC Accessor");
    EXPECT_FALSE(object->isOwnThread());

    constexpr int kItems = 500;
    // Touched only on the object's thread until the last item signals.
    auto order = std::make_shared<std::vector<int>>();
    auto ownThread = std::make_shared<std::atomic<bool>>(true);
    Signal done;
    for (int i = 0; i < kItems; ++i) {
        ASSERT_TRUE(object->post([order, ownThread, i, &done, raw = object.get()] {
            if (!raw->isOwnThread()) *ownThread = false;
            order->push_back(i);
            if (i == kItems - 1) done.raise();
        }));
    }
    ASSERT_TRUE(done.waitFor());
    std::vector<int> expected(kItems);
    for (int i = 0; i < kItems; ++i) expected[i] = i;
    EXPECT_EQ(*order, expected);
    EXPECT_TRUE(*ownThread);
}

// While the thread is held by its first item, posts from two threads fill
// the queue far beyond its ring; each poster's items still run in its order,
// burst after burst, whether the thread parked in between or not.
TEST(RealActiveObjectTest, BurstsBeyondTheRingKeepEachPostersOrder) {
    auto object = createObject("EPC Accessor");
    constexpr int kPerPoster = 3000;
    for (int burst = 0; burst < 3; ++burst) {
        Signal release;
        Signal done;
        // Touched only on the object's thread until the last item signals.
        auto seen = std::make_shared<std::vector<std::vector<int>>>(2);
        auto remaining = std::make_shared<int>(2 * kPerPoster);
        ASSERT_TRUE(object->post([&release] { ASSERT_TRUE(release.waitFor()); }));
        auto poster = [&](int index) {
            for (int i = 0; i < kPerPoster; ++i) {
                ASSERT_TRUE(object->post([seen, remaining, index, i, &done] {
                    (*seen)[index].push_back(i);
                    if (--*remaining == 0) done.raise();
                }));
            }
        };
        std::thread other(poster, 1);
        poster(0);
        other.join();
        release.raise();
        ASSERT_TRUE(done.waitFor());
        std::vector<int> expected(kPerPoster);
        for (int i = 0; i < kPerPoster; ++i) expected[i] = i;
        EXPECT_EQ((*seen)[0], expected) << "burst " << burst;
        EXPECT_EQ((*seen)[1], expected) << "burst " << burst;
    }
}

TEST(RealActiveObjectTest, OwnThreadIsTrueOnlyOnThatObjectsThread) {
    auto first = createObject("EPC Protocols");
    auto second = createObject("EPC Tuif");
    std::promise<std::vector<bool>> seen;
    first->post([&, a = first.get(), b = second.get()] {
        seen.set_value({a->isOwnThread(), b->isOwnThread()});
    });
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<bool>{true, false}));
    EXPECT_FALSE(first->isOwnThread());
    EXPECT_FALSE(second->isOwnThread());
}

TEST(RealActiveObjectTest, ThreadCarriesTheObjectsNameIntoRecords) {
    dml::testing::CaptureSink capture;
    int previous = dml::testing::control::traceLevel();
    dml::testing::control::setTraceLevel(1);
    auto object = createObject("EPC Ping");
    Signal done;
    object->post([&done] {
        EPC_TRACE(1, "Ping::ping");
        done.raise();
    });
    ASSERT_TRUE(done.waitFor());
    object.reset();
    dml::testing::control::setTraceLevel(previous);

    auto traces = capture.traces(1);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].thread, "EPC Ping");
}

TEST(RealActiveObjectTest, ReleaseDropsQueuedWorkAndEndsTheThread) {
    auto object = createObject("EPC Board");
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    Signal running;
    Signal dropped;
    std::atomic<int> ranAfterGate{0};

    object->post([opened, &running] {
        running.raise();
        opened.wait();
    });
    ASSERT_TRUE(running.waitFor());
    constexpr int kQueued = 10;
    for (int i = 0; i < kQueued; ++i) {
        object->post([token = dropToken(dropped), &ranAfterGate] { ++ranAfterGate; });
    }

    // The release waits for the running item; the queued ones go at once.
    auto releasing = std::async(std::launch::async, [&object] { object.reset(); });
    ASSERT_TRUE(dropped.waitFor(kQueued));
    EXPECT_EQ(releasing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    gate.set_value();
    ASSERT_EQ(releasing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ranAfterGate.load(), 0);
}

TEST(RealActiveObjectTest, IdleObjectIsReleasedWithoutHanging) {
    auto releasing = std::async(std::launch::async, [] {
        auto object = createObject("EPC Fmvl");
        object.reset();
    });
    EXPECT_EQ(releasing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The last owner of an object can be inside one of its own items: a component
// whose only owner is its posted work. Both ways that owner can go: reset by
// the item, or destroyed with the item after it ran.
enum class LastOwnerGoes { ResetByTheItem, WithTheItem };

class RealReleaseFromOwnThreadTest : public ::testing::TestWithParam<LastOwnerGoes> {};

TEST_P(RealReleaseFromOwnThreadTest, DropsTheRestAndNeitherHangsNorCrashes) {
    auto object = createObject("EPC Accessor");
    IActiveObject* raw = object.get();
    Signal ran;
    Signal dropped;
    std::atomic<bool> laterRan{false};

    // Hold the first item until the later one is queued behind it.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // The destructor of the released object runs on its own thread; the
    // token's deleter tells when the owner is gone.
    auto ownerGone = std::make_shared<Signal>();
    struct Owner {
        std::shared_ptr<IActiveObject> object;
        std::shared_ptr<Signal> gone;
        ~Owner() {
            object.reset();
            gone->raise();
        }
    };
    auto owner = std::make_shared<Owner>(Owner{std::move(object), ownerGone});
    bool resetInside = GetParam() == LastOwnerGoes::ResetByTheItem;
    raw->post([owner, opened, resetInside, &ran]() mutable {
        opened.wait();
        ran.raise();
        if (resetInside) owner.reset();
    });
    raw->post([token = dropToken(dropped), &laterRan] { laterRan = true; });
    owner.reset();
    gate.set_value();

    ASSERT_TRUE(ran.waitFor());
    ASSERT_TRUE(ownerGone->waitFor());
    ASSERT_TRUE(dropped.waitFor());
    EXPECT_FALSE(laterRan.load());
}

INSTANTIATE_TEST_SUITE_P(Ways, RealReleaseFromOwnThreadTest,
                         ::testing::Values(LastOwnerGoes::ResetByTheItem, LastOwnerGoes::WithTheItem),
                         [](const ::testing::TestParamInfo<LastOwnerGoes>& info) {
                             return info.param == LastOwnerGoes::ResetByTheItem ? "ResetByTheItem"
                                                                                : "WithTheItem";
                         });

// The first of a thread's processors, or -1.
int firstProcessor(const cpu_set_t& set, int after = -1) {
    for (int cpu = after + 1; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) return cpu;
    }
    return -1;
}

cpu_set_t processors(std::initializer_list<int> cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    return set;
}

// Runs the item on the object and waits for it; false when it did not run.
template <class Item>
bool runOn(IActiveObject& object, Item item) {
    Signal done;
    if (!object.post([&] {
            item();
            done.raise();
        })) {
        return false;
    }
    return done.waitFor();
}

// Polls the thread's state until the kernel holds it waiting, as it holds a
// parked worker. False when it did not within the bound.
bool waitUntilParked(pid_t tid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // The state follows the name, which is in parentheses.
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return true;
        std::this_thread::yield();
    }
    return false;
}

struct LendingCase {
    const char* name;
    // Whether the woken thread may run on the waker's processor.
    bool mayRunWhereTheWakerRuns;
};

class RealLendingTest : public ::testing::TestWithParam<LendingCase> {};

// The waker runs on processor j only; the woken thread last ran on k and may
// run on {j, k}, or on {k} alone. A worker that wakes a parked one and has
// nothing more to run lends it its processor for that wake-up: the woken item
// runs on j where it may, and the thread has its own processors back for its
// next items. A thread kept to processors without j stays on them.
TEST_P(RealLendingTest, AWokenWorkerRunsWhereItsWakerRunsAndGetsItsOwnProcessorsBack) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int j = firstProcessor(allowed);
    const int k = firstProcessor(allowed, j);
    if (k < 0) GTEST_SKIP() << "needs two processors";
    if (sched_setaffinity(0, sizeof allowed, &allowed) != 0) GTEST_SKIP() << "processors cannot be set here";

    auto waker = createObject("EPC Tuif");
    auto woken = createObject("EPC Protocols");
    const bool mayRunOnJ = GetParam().mayRunWhereTheWakerRuns;
    const cpu_set_t own = mayRunOnJ ? processors({j, k}) : processors({k});
    const cpu_set_t onlyJ = processors({j});
    const cpu_set_t onlyK = processors({k});
    pid_t wokenTid = 0;
    ASSERT_TRUE(runOn(*waker, [&] { EXPECT_EQ(sched_setaffinity(0, sizeof onlyJ, &onlyJ), 0); }));
    ASSERT_TRUE(runOn(*woken, [&] {
        wokenTid = gettid();
        // Last ran on k.
        EXPECT_EQ(sched_setaffinity(0, sizeof onlyK, &onlyK), 0);
        EXPECT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
    }));
    ASSERT_TRUE(waitUntilParked(wokenTid));

    std::promise<int> ranOn;
    waker->post([&, target = woken.get()] { target->post([&] { ranOn.set_value(sched_getcpu()); }); });
    auto future = ranOn.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), mayRunOnJ ? j : k);

    cpu_set_t later;
    ASSERT_TRUE(runOn(*woken, [&] { sched_getaffinity(0, sizeof later, &later); }));
    EXPECT_TRUE(CPU_EQUAL(&later, &own));
}

INSTANTIATE_TEST_SUITE_P(Processors, RealLendingTest,
                         ::testing::Values(LendingCase{"WakersProcessorAllowed", true},
                                           LendingCase{"WakersProcessorNotAllowed", false}),
                         [](const ::testing::TestParamInfo<LendingCase>& info) { return info.param.name; });

TEST(RealActiveObjectTest, EmptyItemIsRefused) {
    auto object = createObject("EPC Protocols");
    EXPECT_FALSE(object->post(nullptr));
}

}  // namespace
