// The built plug-in, loaded, registered, connected, disconnected, terminated
// and unloaded for many cycles on the real active objects, while eight
// threads deliver TUIF events and session notifications, accessor replies and
// errors, and ICMP answers the whole time the module is up. What is checked
// holds whatever the interleaving: every phase is confirmed, the engine
// connect and disconnect asked in between each end, no session is left open,
// and unloading ends every thread the module started. The sanitizer builds
// check the rest (data races, use after release, leaks).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dml/dus_testing.h"
#include "lifecycle.h"
#include "zarn/iface/pri2/pri2_testing.h"

namespace zarn::testing::lifecycle {
namespace {

using icmpapi::testing::EchoAnswer;

// Few cycles in the normal run; EPC_STRESS_CYCLES for longer local runs.
int cycles() {
    const char* text = std::getenv("EPC_STRESS_CYCLES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 12;
}

// Eight threads that call into the fakes until told to stop; each thread
// has one kind of delivery and walks through its variants in turn.
class Deliverers {
  public:
    explicit Deliverers(Services& services) : mServices(services) {
        const std::vector<std::function<void(unsigned)>> kinds = {
            [this](unsigned i) { powerAndStatusEvents(i); }, [this](unsigned i) { otherEvents(i); },
            [this](unsigned i) { sessionNotifications(i); }, [this](unsigned i) { startupNotifications(i); },
            [this](unsigned i) { accessorReplies(i); },      [this](unsigned i) { accessorErrors(i); },
            [this](unsigned i) { accessorSessionCalls(i); }, [this](unsigned i) { probes(i); },
        };
        for (const auto& kind : kinds) {
            mThreads.emplace_back([this, kind] {
                for (unsigned i = 0; !mStop.load(std::memory_order_relaxed); ++i) {
                    kind(i);
                    std::this_thread::yield();
                }
            });
        }
    }
    ~Deliverers() { stop(); }

    // Probes are asked only while the module is connected: a probe still
    // running when the module is unloaded would call into it (see the
    // report). Gives how many were asked.
    void startProbing() { mProbing = true; }
    int stopProbing() {
        mProbing = false;
        std::lock_guard lock(mProbeMutex);
        return mProbesAsked;
    }

    void stop() {
        mStop = true;
        for (auto& thread : mThreads) {
            if (thread.joinable()) thread.join();
        }
    }

  private:
    void powerAndStatusEvents(unsigned i) {
        auto& tuif = *mServices.tuif;
        const auto level = static_cast<uint8_t>(i % 6);
        tuif.deliverEvent(0x0241, {level, 0, 0, 0});
        tuif.deliverEvent(0x0010, {static_cast<uint8_t>(i % 2), 0});
        if (i % 7 == 0) tuif.deliverEvent(0x0241, {level});  // a wrong size
    }
    void otherEvents(unsigned i) {
        auto& tuif = *mServices.tuif;
        switch (i % 4) {
            case 0:
                tuif.deliverEvent(0x0020, {1, 0, 0, 0});
                break;
            case 1:
                tuif.deliverEvent(0x0A12, {1, 0, 0, 0, 8, 0, 0, 0});
                break;
            case 2: {
                const std::string line = i % 8 == 2 ? "Rebooting...\r\n" : "Download mode\r\n";
                tuif.deliverEvent(0x5700, std::vector<uint8_t>(line.begin(), line.end()));
                break;
            }
            default:
                tuif.deliverEvent(0x7777, {1, 2, 3});
                break;
        }
    }
    void sessionNotifications(unsigned i) {
        auto& tuif = *mServices.tuif;
        switch (i % 3) {
            case 0:
                tuif.notifyConnecting(static_cast<int32_t>(i % 5));
                break;
            case 1:
                tuif.notifyConnected();
                break;
            default:
                tuif.notifyDisconnected(static_cast<int32_t>(i % 5));
                break;
        }
    }
    void startupNotifications(unsigned i) {
        auto& tuif = *mServices.tuif;
        switch (i % 8) {
            case 0:
                tuif.notifyStartupEvent1(i % 2 == 0);
                break;
            case 1:
                tuif.notifyStartupEvent2(i);
                break;
            case 2:
                tuif.notifyStartupEvent3(i);
                break;
            case 3:
                tuif.notifyStartupEvent4(i);
                break;
            case 4:
                tuif.notifyStartupEvent5(i);
                break;
            case 5:
                tuif.notifyStartupEvent6(static_cast<int32_t>(i), "stress");
                break;
            case 6:
                tuif.notifyStartupEvent7();
                break;
            default:
                tuif.notifyStartupEvent8(i % 2 == 0);
                break;
        }
    }
    void accessorReplies(unsigned i) {
        // Success, with the admin fields; now and then a failed result.
        const int32_t result = i % 5 == 4 ? 0 : 1;
        mServices.accessor.replyOldest(
            {{0, result}, {15, 0x0102}, {12, 0x0304}, {16, static_cast<int32_t>(i % 2)}});
    }
    void accessorErrors(unsigned i) {
        auto& accessor = mServices.accessor;
        if (i % 3 == 0) {
            accessor.failOldest();
        } else if (i % 3 == 1) {
            const auto pending = accessor.pending();
            if (!pending.empty()) accessor.replyWithoutMessage(pending.back().number);
        } else {
            accessor.connectionError();
        }
    }
    void accessorSessionCalls(unsigned i) {
        auto& accessor = mServices.accessor;
        switch (i % 4) {
            case 0:
                accessor.connectSequenceComplete();
                break;
            case 1:
                accessor.disconnectSequenceComplete();
                break;
            case 2:
                accessor.notify1();
                break;
            default:
                accessor.notify2();
                break;
        }
    }
    void probes(unsigned i) {
        // Answers of every kind for the probes the main thread asks for.
        switch (i % 4) {
            case 0:
                mServices.icmp.queueAnswer(EchoAnswer::reply(IP_SUCCESS));
                break;
            case 1:
                mServices.icmp.queueAnswer(EchoAnswer::reply(IP_DEST_HOST_UNREACHABLE));
                break;
            case 2:
                mServices.icmp.queueAnswer(EchoAnswer::reply(IP_REQ_TIMED_OUT));
                break;
            default:
                mServices.icmp.queueAnswer(EchoAnswer::none(11010));
                break;
        }
        std::lock_guard lock(mProbeMutex);
        if (!mProbing) return;
        if (auto protocols = mServices.connector.controllerStateProtocols()) {
            protocols->requestPing(1);
            ++mProbesAsked;
        }
    }

    Services& mServices;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mProbing{false};
    std::mutex mProbeMutex;
    int mProbesAsked = 0;
    std::vector<std::thread> mThreads;
};

class StressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (Plugin::isLoaded(EPC_PLUGIN_PATH)) {
            GTEST_SKIP() << "the plug-in is loaded already";
        }
        // The module's traces under the deliveries are many and of no use here.
        dml::testing::control::outputToNothing();
        std::string why;
        ASSERT_TRUE(keepPlatformLoaded(EPC_PLUGIN_PATH, why)) << why;
    }
};

TEST_F(StressTest, LifecyclesHoldWhileEightThreadsDeliver) {
    for (int cycle = 1; cycle <= cycles(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        zarn::iface::pri2::testing::clearConfirmations();
        std::optional<Services> services(std::in_place, false);
        std::optional<Deliverers> deliverers(std::in_place, *services);
        Plugin plugin(EPC_PLUGIN_PATH);
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        auto* module = plugin.module();
        ASSERT_NE(module, nullptr);

        std::string why;
        ASSERT_TRUE(runPhases(*module, Stage::Registered, why)) << why;
        auto controller = makeCountingClient<CountingControllerState>();
        {
            auto protocols = services->connector.controllerStateProtocols();
            auto printerProtocols = services->connector.printerStateProtocols();
            ASSERT_TRUE(protocols && printerProtocols);
            protocols->setClient(controller);
            printerProtocols->setClient(makeCountingClient<CountingPrinterState>());
            ASSERT_TRUE(runPhases(*module, Stage::Connected, why)) << why;
            deliverers->startProbing();

            // Commands while the deliveries go on; the disconnect always
            // ends with the client told.
            protocols->connectAccessorDevice();
            protocols->connectTuifDevice();
            printerProtocols->sendToSleep();
            protocols->getVersions();
            protocols->disconnectAccessorDevice();
            EXPECT_TRUE(controller->waitFor({"onAccessorDisconnected"}, 1, kStuck));
            protocols->disconnectTuifDevice();
            // Every probe asked gets exactly one answer before the module goes.
            const int asked = deliverers->stopProbing();
            EXPECT_TRUE(controller->waitFor({"onEngineReachable", "onEngineUnreachable"},
                                            static_cast<std::size_t>(asked), kStuck))
                << asked << " probes asked";
        }
        ASSERT_TRUE(runPhases(*module, Stage::Done, why)) << why;
        EXPECT_EQ(services->connector.controllerStateProtocols(), nullptr);

        deliverers.reset();
        EXPECT_EQ(services->accessor.openSessions(), 0u);
        controller.reset();
        services.reset();
        // A component may still run queued work, and call the module object,
        // after the disconnect is confirmed (see the report): the library
        // goes only once every component's thread has ended, so that only
        // "EPC Protocols", the module object's own, is left.
        EXPECT_LE(waitForActiveObjectThreads(1), 1);
        plugin.unload();
        EXPECT_FALSE(Plugin::isLoaded(EPC_PLUGIN_PATH));
        EXPECT_EQ(waitForActiveObjectThreads(0), 0);
    }
}

}  // namespace
}  // namespace zarn::testing::lifecycle
