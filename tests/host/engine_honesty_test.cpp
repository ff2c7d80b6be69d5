// The simulated engine shows what the module leaves undone instead of tidying
// up after it: ports the module did not close before the device's disconnect
// are kept, a confirmation the service owes comes after a disconnect, and each
// fault drawn counts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine.h"
#include "zarn/iface/accessori/Accessor.h"
#include "zarn/testing/deterministicplatform.h"

namespace {

using namespace zarn::iface::accessori;
using namespace std::chrono_literals;

class Client : public ISessionClient {
  public:
    void connected() override {}
    void onNotification1(std::shared_ptr<ISessionNotification>) override {}
    void onNotification2(std::shared_ptr<ISessionNotification>) override {}
};

// Counts connect confirmations only, so a test can tell one that has not come yet from one that
// came once.
class Epc : public IEpc {
  public:
    void connectSequenceComplete() override { ++confirmations; }
    void disconnectSequenceComplete() override {}
    void connectionError() override {}
    int confirmations = 0;
};

// Every test starts with the device already connected, and simulated time moves only when the test
// advances mPlatform.
class EngineHonesty : public ::testing::Test {
  protected:
    EngineHonesty() {
        sim::engine::EngineSettings settings;
        settings.identity.name = "name";
        settings.identity.code = "code";
        settings.identity.device = "device";
        settings.engineAddress = "127.0.0.1";
        // The callback keeps this and writes to mNotes, which is declared before mEngine and so
        // outlives it. Arrow and text are joined by one blank: "<-" and "accessor
        // disconnectDevice" give the note the first test expects.
        mEngine = std::make_unique<sim::engine::Engine>(settings, mPlatform.timeService(),
                                                        [this](const char* arrow, const std::string& text) {
                                                            mNotes.push_back(std::string(arrow) + " " + text);
                                                        });
        mSession = IAccessor::Connect()->openSession(mClient, "EPC");
        mSession->setEpc(mEpc);
        mSession->connectDevice(60, "127.0.0.1");
    }
    ~EngineHonesty() override {
        // The session is let go while the engine is still running; by default member order it
        // would go only after stop().
        mSession.reset();
        mEngine->stop();
    }

    zarn::testing::DeterministicPlatform mPlatform;
    std::vector<std::string> mNotes;
    std::unique_ptr<sim::engine::Engine> mEngine;
    std::shared_ptr<Client> mClient = std::make_shared<Client>();
    std::shared_ptr<Epc> mEpc = std::make_shared<Epc>();
    std::shared_ptr<IAccessorSession> mSession;
};

TEST_F(EngineHonesty, KeepsThePortsTheModuleLeftOpenAtDisconnectDevice) {
    mSession->openPort(PortType_Admin);
    mSession->openPort(PortType_Print);
    mSession->closePort(PortType_Print);
    mSession->disconnectDevice();
    // Closed ports before a disconnect are no finding.
    mSession->connectDevice(60, "127.0.0.1");
    mSession->openPort(PortType_Scan);
    mSession->closePort(PortType_Scan);
    mSession->disconnectDevice();
    // Admin comes from the first disconnect. The second one, with Scan closed in time, neither
    // adds to the list nor clears it.
    EXPECT_EQ(mEngine->observed().portsOpenAtDisconnect, std::vector<std::string>{"Admin"});
    EXPECT_EQ(mNotes.back(), "<- accessor disconnectDevice");
}

TEST_F(EngineHonesty, ConfirmsAConnectSequenceAlsoAfterTheDeviceWasDisconnected) {
    mSession->completeConnectSequence();
    // No time has passed since the request, so the confirmation is still owed when the device
    // goes.
    mSession->disconnectDevice();
    // The confirmation is due 20 ms after the request: nothing at 19 ms, exactly one at 19 + 1.
    mPlatform.advance(19ms);
    EXPECT_EQ(mEpc->confirmations, 0);
    mPlatform.advance(1ms);
    EXPECT_EQ(mEpc->confirmations, 1);
    EXPECT_EQ(mNotes.back(), "-> accessor connectSequenceComplete (late: that device connection is gone)");
}

TEST_F(EngineHonesty, CountsTheFaultsDrawn) {
    namespace e = sim::scenario::engine;
    mEngine->apply(e::Scanner{false});
    // A clock one minute ahead still takes a current token, as the LoginCheck tests show, so it is
    // no fault; one minute behind refuses it, and -1 below counts.
    mEngine->apply(e::ClockSkew{1});
    EXPECT_EQ(mEngine->observed().faults, 0);
    mEngine->apply(e::ClockSkew{-1});
    mEngine->apply(e::Fail{});
    // Covers two getPort calls but is one draw: the three calls from ClockSkew{-1} on make three
    // faults. It has to stay last for the note checked below.
    mEngine->apply(e::NoPort{2});
    EXPECT_EQ(mEngine->observed().faults, 3);
    EXPECT_EQ(mEngine->observed().boundaryFaults, 1);
    EXPECT_EQ(mNotes.back(), "-> fault accessor getPort -> nothing (2 times)");
}

}  // namespace
