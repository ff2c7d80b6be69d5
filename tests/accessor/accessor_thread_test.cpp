// The accessor link on real threads: its own active object, the real time
// service (sped up) and a scripted service that answers from a thread of its
// own, as the engine's service does. Run under ThreadSanitizer this checks
// the hand-over between the service's thread, the time service's thread and
// "EPC Accessor".

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accessorr742mnp.h"
#include "dml/dus_testing.h"
#include "zarn/dvcprx/epc_tavik/testing/FakeConnector.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingAccessorClient.h"
#include "zarn/iface/accessori/testing/FakeAccessor.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/proglibs/timeservice/TimeService.h"

namespace {

using zarn::iface::accessori::testing::FakeAccessor;
using zarn::iface::accessori::testing::SentMessage;

// Runs jobs one after the other on a thread of its own.
class Responder {
  public:
    // The thread starts run() at once, so mThread has to stay the last member: the mutex, the
    // condition variable, the queue and the flag are then built before run() touches them.
    Responder() : mThread([this] { run(); }) {}
    ~Responder() { stop(); }

    void push(std::function<void()> job) {
        std::lock_guard lock(mMutex);
        mJobs.push_back(std::move(job));
        mChanged.notify_all();
    }
    // Ends the thread after the queue is worked off: jobs pushed before the stop still run,
    // because run() returns only on an empty queue. The lock is given up before the join, since
    // run() needs the mutex to see the flag. A second call, as from the destructor after an
    // explicit stop, finds the thread no longer joinable and does nothing more.
    void stop() {
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
            mChanged.notify_all();
        }
        if (mThread.joinable()) {
            mThread.join();
        }
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mMutex);
                mChanged.wait(lock, [this] { return mStopping || !mJobs.empty(); });
                // The wait ends with an empty queue only when stopping, so this is the one way out
                // of the loop.
                if (mJobs.empty()) {
                    return;
                }
                job = std::move(mJobs.front());
                mJobs.pop_front();
            }
            // Runs without the mutex, so that a job, or a hook it sets off, can push the next job
            // without a deadlock.
            job();
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::function<void()>> mJobs;
    bool mStopping = false;
    std::thread mThread;
};

TEST(AccessorThreadTest, SequenceWithARetryAgainstAServiceOnItsOwnThread) {
    const int previousLevel = dml::testing::control::traceLevel();
    dml::testing::control::setTraceLevel(2);
    dml::testing::CaptureSink capture;
    zarn::dvcprx::epc_tavik::testing::FakeConnector connector;
    // Ten seconds of retry pause pass in ten milliseconds.
    connector.setTimeService(zarn::proglibs::timeservice::createTimeService(1000.0));
    zarn::iface::systemconfig::testing::FakeSystemConfig config;
    config.setSetting("login.name", "Thr1");
    config.setSetting("login.code", "271828");
    config.setSetting("login.device", "THREAD-TEST-DEVICE1");
    config.setSetting("engine.address", "127.0.0.10");
    FakeAccessor service;
    // Declared after the service, so its destructor joins the thread before the service that its
    // jobs call is destroyed.
    Responder responder;
    zarn::dvcprx::epc_tavik::testing::RecordingAccessorClient client;

    int adminMessages = 0;  // on the service's thread only
    service.setSendHook([&](const SentMessage& message) {
        const int number = message.number;
        const bool admin = message.command == 0x1;
        // The number and the flag are copied because the job runs later on the other thread, when
        // the hook's message may be gone.
        responder.push([&, number, admin] {
            // Fails the first admin message and answers the second, which forces one retry. Other
            // commands stop at the && and leave the counter alone.
            if (admin && ++adminMessages == 1) {
                service.fail(number);
            } else {
                service.reply(number, {{0, 1}, {15, 0x0102}, {12, 0x0304}});
            }
        });
    });
    service.setSessionHook([&](const std::string& line) {
        if (line == "completeConnectSequence") {
            responder.push([&] { service.connectSequenceComplete(); });
        } else if (line == "startDisconnectSequence") {
            responder.push([&] { service.disconnectSequenceComplete(); });
        }
    });

    auto accessor = std::make_shared<zarn::dvcprx::epc_tavik::AccessorR742MNP>(client);
    accessor->connectIPC();
    accessor->connectDevice();
    ASSERT_TRUE(client.waitFor({"onAccessorConnected"}, 1));
    accessor->disconnectDevice();
    ASSERT_TRUE(client.waitFor({"onAccessorDisconnected"}, 1));
    accessor->disconnectIPC();
    // Once the thread is joined, no job can call the service any more. The hooks are then cleared
    // because they refer to locals that are destroyed before the service.
    responder.stop();
    service.setSendHook(nullptr);
    service.setSessionHook(nullptr);

    const auto journal = service.journal();
    // Two connects, the failed attempt and its retry, but just one completed sequence.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "connectDevice id=60 address=127.0.0.10"), 2);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "completeConnectSequence"), 1);
    // Keeps journal.end() - 9 below from reaching before the start of the journal.
    ASSERT_GE(journal.size(), 9u);
    EXPECT_THAT(std::vector<std::string>(journal.end() - 9, journal.end()),
                ::testing::ElementsAre("startDisconnectSequence", "closePort Admin", "closePort PrintData",
                                       "closePort Print", "closePort Trans", "closePort Scan",
                                       "disconnectDevice", "detach", "close"));
    EXPECT_EQ(client.count("onAccessorConnected"), 1u);
    EXPECT_EQ(client.count("onAccessorDisconnected"), 1u);
    EXPECT_TRUE(capture.hasTrace(1, "CONNECTED"));
    EXPECT_TRUE(capture.hasTrace(2, "Accessor: startRetry()"));
    EXPECT_FALSE(capture.contains("271828"));
    EXPECT_FALSE(capture.contains("THREAD-TEST-DEVICE1"));

    accessor.reset();
    dml::testing::control::setTraceLevel(previousLevel);
}

// A service that answers one message twice from two threads at once: one
// answer acts, whichever comes first.
TEST(AccessorThreadTest, AnAnswerGivenOnTwoThreadsAtOnceActsOnce) {
    // Many rounds, because a race shows itself only in some interleavings.
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> calls{0};
        // Both callbacks raise the same counter: 2 would mean that both answers acted, 0 that
        // neither did.
        zarn::dvcprx::epc_tavik::OnMessageReply result([&](auto) { ++calls; }, [&] { ++calls; });
        // Holds both threads until the second has arrived, so that the two answers overlap instead
        // of following each other.
        std::latch start(2);
        std::thread replying([&] {
            start.arrive_and_wait();
            result.onReply(nullptr);
        });
        std::thread failing([&] {
            start.arrive_and_wait();
            result.onError();
        });
        replying.join();
        failing.join();
        ASSERT_EQ(calls.load(), 1) << "round " << round;
    }
}

}  // namespace
