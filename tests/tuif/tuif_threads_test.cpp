// The TUIF control link on real threads: engine events decoded on several
// library threads at once while "EPC Protocols" (the test's thread) sends
// commands and requests, and disconnectIPC while events and requests are in
// flight. Meant for ThreadSanitizer as much as for the results.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dml/dus_testing.h"
#include "tuifr742mnp.h"
#include "tuiftestsupport.h"
#include "zarn/testing/waiting.h"

namespace zarn::testing::tuif {
namespace {

using zarn::dvcprx::epc_tavik::Tuif;
using zarn::dvcprx::epc_tavik::TuifR742MNP;
using zarn::iface::tuifi::testing::FakeTuif;
using zarn::iface::tuifi::testing::Request;

class TuifThreadsTest : public ::testing::Test {
  protected:
    TuifThreadsTest() : mPreviousLevel(dml::testing::control::traceLevel()) {
        dml::testing::control::setTraceLevel(2);
        config.setSetting("engine.address", kEngineAddress);
        fake = FakeTuif::install();
        fake->setRequestHook([this](const Request& request) {
            if (request.operation == "send" && request.suid == 0x0300) {
                {
                    std::lock_guard lock(mMutex);
                    mStandbyBytes.push_back(request.bytes);
                }
                standbySent.raise();
            } else if (request.operation == "getVersions") {
                versions.raise();
            }
        });
        client.setObserver(
            [this](const zarn::dvcprx::epc_tavik::testing::RecordedCall&) { reported.raise(); });
    }
    ~TuifThreadsTest() override {
        FakeTuif::uninstall();
        dml::testing::control::setTraceLevel(mPreviousLevel);
    }

    std::vector<uint8_t> lastStandby() {
        std::lock_guard lock(mMutex);
        return mStandbyBytes.empty() ? std::vector<uint8_t>{} : mStandbyBytes.back();
    }

    // Every item queued on "EPC Tuif" so far has run once this returns true:
    // items run in order and the start-up service outlives disconnectIPC.
    bool drained(Tuif& tuif) {
        int before = versions.count();
        tuif.getVersions();
        return versions.waitFor(before + 1);
    }

    int mPreviousLevel;
    dml::testing::CaptureSink capture;
    zarn::iface::systemconfig::testing::FakeSystemConfig config;
    std::shared_ptr<FakeTuif> fake;
    RecordingClient client;
    Signal reported;
    Signal standbySent;
    Signal versions;

  private:
    std::mutex mMutex;
    std::vector<std::vector<uint8_t>> mStandbyBytes;
};

TEST_F(TuifThreadsTest, EventsFromSeveralThreadsWhileCommandsAreSent) {
    auto tuif = std::make_shared<TuifR742MNP>(client);
    tuif->connectIPC();

    constexpr int kThreads = 4;
    constexpr int kEvents = 200;
    constexpr int kCommands = 50;
    std::vector<std::thread> library;
    for (int t = 0; t < kThreads; ++t) {
        library.emplace_back([this, t] {
            for (int i = 0; i < kEvents; ++i) {
                fake->deliverEvent(0x0241, {static_cast<uint8_t>((t + i) % 4), 0x00, 0x00, 0x00});
                if (i % 20 == 0) fake->deliverEvent(0x5700, consoleBytes("DLM,+++ REBOOT +++"));
                if (i % 25 == 0) fake->deliverEvent(0x0A12, {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
            }
        });
    }
    for (int i = 0; i < kCommands; ++i) {
        tuif->sendToStandby();
        tuif->sendToLowPower();
        tuif->sendToSleep();
        tuif->connectDevice();
    }
    for (auto& thread : library) thread.join();

    const int expectedReports = kThreads * kEvents + kThreads * (kEvents / 20);
    ASSERT_TRUE(reported.waitFor(expectedReports));
    ASSERT_TRUE(standbySent.waitFor(kCommands));

    // The state recorded by the last report decides the next standby.
    fake->deliverEvent(0x0241, {0x02, 0x00, 0x00, 0x00});
    ASSERT_TRUE(reported.waitFor(expectedReports + 1));
    tuif->sendToStandby();
    ASSERT_TRUE(standbySent.waitFor(kCommands + 1));
    EXPECT_EQ(lastStandby(), (std::vector<uint8_t>{0x01, 0x00, 0x01, 0x00}));

    ASSERT_TRUE(drained(*tuif));
    EXPECT_EQ(static_cast<int>(client.lines().size()), expectedReports + 1);
    int powerLevelCommands = 0;
    for (const auto& line : fake->journal()) {
        if (line.starts_with("send flags=0x100 suid=0x301 bytes=8")) ++powerLevelCommands;
    }
    EXPECT_EQ(powerLevelCommands, 2 * kCommands);
    EXPECT_TRUE(capture.fatals().empty());

    tuif->disconnectIPC();
}

TEST_F(TuifThreadsTest, DisconnectIpcWhileEventsAndRequestsAreInFlight) {
    auto tuif = std::make_shared<TuifR742MNP>(client);
    tuif->connectIPC();

    std::atomic<bool> stop{false};
    std::vector<std::thread> library;
    for (int t = 0; t < 3; ++t) {
        library.emplace_back([this, &stop] {
            while (!stop.load()) {
                fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00});
                fake->deliverEvent(0x0010, {0x00, 0x00});
                fake->notifyConnected();
            }
        });
    }
    ASSERT_TRUE(reported.waitFor(30));
    // Requests read the session on "EPC Tuif" while disconnectIPC takes it away here.
    for (int i = 0; i < 100; ++i) {
        tuif->connectDevice();
        tuif->enableWatchdog();
        tuif->sendToStandby();
    }
    tuif->disconnectIPC();

    // Once disconnectIPC has returned, nothing reaches the Tuif any more.
    ASSERT_TRUE(drained(*tuif));
    const std::size_t heard = client.lines().size();
    EXPECT_EQ(fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00}), 0u);
    stop = true;
    for (auto& thread : library) thread.join();
    ASSERT_TRUE(drained(*tuif));
    EXPECT_EQ(client.lines().size(), heard);
    for (const auto& record : capture.fatals()) EXPECT_EQ(record.message, "mSession not set");

    // The work item that answered the last request may still be letting go
    // of its owner on "EPC Tuif" after the answer was heard: wait for it,
    // bounded, instead of taking its last moment for a kept owner.
    std::weak_ptr<Tuif> weak = tuif;
    tuif.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!weak.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(weak.expired());
}

TEST_F(TuifThreadsTest, TheTuifMayBeDroppedFromItsOwnWorkWithMoreWorkQueued) {
    // The module's last owner goes while "EPC Tuif" tells the client of an
    // event: the Tuif ends on its own thread and the work queued behind does
    // not run.
    Signal destroyed;
    std::thread::id destroyedOn;
    auto tuif = std::shared_ptr<Tuif>(new TuifR742MNP(client), [&](Tuif* p) {
        delete p;
        destroyedOn = std::this_thread::get_id();
        destroyed.raise();
    });
    std::mutex holderMutex;
    std::shared_ptr<Tuif> holder = tuif;
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    client.setObserver([&](const zarn::dvcprx::epc_tavik::testing::RecordedCall&) {
        started.wait();
        std::lock_guard lock(holderMutex);
        holder.reset();
    });
    Tuif* raw = tuif.get();
    tuif.reset();

    raw->onDevicePowerStateChanged(zarn::dvcprx::epc_tavik::TuifStateStandby);
    raw->onDeviceStatusComplete();
    raw->onEnterBootrom();
    go.set_value();
    ASSERT_TRUE(destroyed.waitFor());

    EXPECT_EQ(client.lines(), std::vector<std::string>{"onDevicePowerStateChanged TuifStateStandby"});
    auto calls = client.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(destroyedOn, calls[0].thread);
    EXPECT_NE(destroyedOn, std::this_thread::get_id());
}

TEST_F(TuifThreadsTest, AfterStopTheOwnersReleaseIsTheLastWhileItsWorkIsRunning) {
    // "EPC Tuif" is telling the client of an event when the owner lets the
    // Tuif go, as "EPC Protocols" does at disconnectModule: stop waits for
    // that work to let go of its owner, so the Tuif ends on the releasing
    // thread, before the module can confirm, never later on "EPC Tuif".
    Signal destroyed;
    std::thread::id destroyedOn;
    auto tuif = std::shared_ptr<Tuif>(new TuifR742MNP(client), [&](Tuif* p) {
        delete p;
        destroyedOn = std::this_thread::get_id();
        destroyed.raise();
    });
    tuif->connectIPC();
    Signal entered;
    std::promise<void> releasing;
    std::shared_future<void> released = releasing.get_future().share();
    client.setObserver([&](const zarn::dvcprx::epc_tavik::testing::RecordedCall&) {
        entered.raise();
        released.wait();
    });
    tuif->onDevicePowerStateChanged(zarn::dvcprx::epc_tavik::TuifStateStandby);
    ASSERT_TRUE(entered.waitFor());

    bool lastAtRelease = false;
    std::thread releaser([&] {
        tuif->disconnectIPC();
        releasing.set_value();
        tuif->stop();
        std::weak_ptr<Tuif> weak = tuif;
        tuif.reset();
        lastAtRelease = weak.expired();
    });
    const std::thread::id releaserId = releaser.get_id();
    releaser.join();
    ASSERT_TRUE(destroyed.waitFor());

    EXPECT_TRUE(lastAtRelease);
    EXPECT_EQ(destroyedOn, releaserId);
    EXPECT_EQ(client.lines(), std::vector<std::string>{"onDevicePowerStateChanged TuifStateStandby"});
}

}  // namespace
}  // namespace zarn::testing::tuif
