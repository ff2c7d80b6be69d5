// The stand-ins' trail across services: every call a stand-in receives goes
// to it with its arguments, in the order of the calls, whichever service
// takes it; a setting's value never does.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "zarn/dvcprx/epc_tavik/IConnector.h"
#include "zarn/dvcprx/epc_tavik/testing/FakeConnector.h"
#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"
#include "zarn/iface/fmvli/IFmvl.h"
#include "zarn/iface/fmvli/testing/FakeFmvl.h"
#include "zarn/iface/systemconfig/ISystemConfig.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/iface/transferi/ITransfer.h"
#include "zarn/iface/transferi/testing/FakeTransfer.h"
#include "zarn/platform/Trail.h"
#include "zarn/proglibs/timeservice/TimeNotify.h"
#include "zarn/proglibs/timeservice/testing/VirtualTimeService.h"

namespace {

namespace trail = zarn::platform::trail;

// The trail's lines while it lives, "service line".
class Listener {
  public:
    Listener() {
        trail::setListener([this](uint64_t sequence, const std::string& service, const std::string& line) {
            std::lock_guard lock(mMutex);
            // The numbers must rise strictly from above 0. This ties the order of mLines to the
            // order in which the trail numbered the calls, across all services.
            EXPECT_GT(sequence, mLast);
            mLast = sequence;
            mLines.push_back(service + " " + line);
        });
    }
    ~Listener() { trail::setListener(nullptr); }
    // Returns a copy made under the lock, so that a test can compare and walk the lines while
    // further calls may still append.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mMutex);
        return mLines;
    }

  private:
    mutable std::mutex mMutex;
    uint64_t mLast = 0;
    std::vector<std::string> mLines;
};

// Does nothing when called: the trail tests need an object with an identity of its own, which the
// trail shows as "client 1".
class StatusClient : public zarn::iface::transferi::IStatusClient {
  public:
    void connected() override {}
    void disconnected() override {}
};

class Reply : public zarn::iface::fmvli::IStatusReply {
  public:
    void reportStatus(zarn::iface::fmvli::Status) override {}
};

TEST(Trail, TakesEveryServicesCallsWithTheirArgumentsInTheOrderMade) {
    zarn::iface::systemconfig::testing::FakeSystemConfig config;
    // Set before the listener exists, so the setup leaves no line, and given a value distinctive
    // enough to search for in the recorded lines.
    config.setSetting("login.code", "314159");
    zarn::iface::transferi::testing::FakeTransfer transfer;
    zarn::iface::fmvli::testing::FakeFmvl fmvl;
    // Declared after the fakes and therefore destroyed before them, so neither their creation nor
    // their teardown is recorded.
    Listener listener;

    auto system = zarn::iface::systemconfig::ISystemConfig::Connect();
    auto hub = system->getModuleConfig("EPC Protocols");
    auto service = zarn::iface::transferi::ITransfer::Connect();
    auto client = std::make_shared<StatusClient>();
    service->registerStatusClient("DDIPrinterReadyClient", client);
    auto accessor = system->getModuleConfig("EPC Accessor");
    accessor->getEngineData()->setNumbers(1, 2, 3, 4);
    system->getModelSetting("login.code");
    {
        // The session lives only in this block. Its end is an event of its own, which is why
        // "session 1 released" stands between the request and the unregistering of the client.
        auto session = zarn::iface::fmvli::IFmvl::Connect()->openSession("EPC");
        session->request1(std::make_shared<Reply>());
    }
    service->unregisterStatusClient(client);
    // Released in the reverse order of opening, so the trail must end with config 2 and then
    // config 1: a config keeps the number it got from getModuleConfig up to its release.
    accessor->release();
    hub->release();

    // Each kind of object is counted by itself, so config, client, session and reply all start at
    // 1. The call to setNumbers was made on the engine data, yet its line names config 2, which
    // the data came from.
    const std::vector<std::string> expected{"sysconfig Connect",
                                            "sysconfig getModuleConfig EPC Protocols -> config 1",
                                            "transfer Connect",
                                            "transfer registerStatusClient DDIPrinterReadyClient client 1",
                                            "sysconfig getModuleConfig EPC Accessor -> config 2",
                                            "sysconfig getEngineData config 2",
                                            "sysconfig setNumbers config 2 1 2 3 4",
                                            "sysconfig getModelSetting login.code",
                                            "fmvl Connect",
                                            "fmvl openSession EPC -> session 1",
                                            "fmvl request1 session 1 reply 1",
                                            "fmvl session 1 released",
                                            "transfer unregisterStatusClient client 1",
                                            "sysconfig release config 2",
                                            "sysconfig release config 1"};
    EXPECT_EQ(listener.lines(), expected);
    // Reading the setting was recorded by its name alone; the value must not turn up in any line,
    // whichever service wrote it.
    for (const auto& line : listener.lines()) EXPECT_EQ(line.find("314159"), std::string::npos) << line;
}

// A sink handed to the session again keeps its number, also when the
// service answers at once and holds no request pending (as the simulated
// engine does): a client that reuses one sink shows in the trail.
TEST(Trail, NumbersEachFmvlSinkByItselfWhileTheSessionHoldsIt) {
    zarn::iface::fmvli::testing::FakeFmvl fmvl;
    // With a hook in place the requests go to it; this one does nothing, so the numbering cannot
    // lean on a list of requests still waiting for their answer.
    fmvl.setRequestHook([](const zarn::iface::fmvli::testing::FakeFmvl::Request&) {});
    Listener listener;
    {
        auto session = zarn::iface::fmvli::IFmvl::Connect()->openSession("EPC");
        auto kept = std::make_shared<Reply>();
        session->request1(kept);
        session->request2(std::make_shared<Reply>());
        // The first sink comes back after another one was used and must be shown as reply 1 again,
        // not as 3. The number belongs to the sink, not to the request or to the method called.
        session->request2(kept);
    }
    const std::vector<std::string> expected{"fmvl Connect",
                                            "fmvl openSession EPC -> session 1",
                                            "fmvl request1 session 1 reply 1",
                                            "fmvl request2 session 1 reply 2",
                                            "fmvl request2 session 1 reply 1",
                                            "fmvl session 1 released"};
    EXPECT_EQ(listener.lines(), expected);
}

TEST(Trail, TakesTheTimersNameLengthArgumentHandleExpiryAndCancel) {
    auto factory = zarn::iface::ao::testing::DeterministicObjectFactory::install();
    auto time = zarn::proglibs::timeservice::testing::VirtualTimeService::create(factory);
    Listener listener;
    // One receiver serves both timers, so only the handle in the lines tells which of them was
    // cancelled and which expired.
    auto notify = std::make_shared<zarn::proglibs::timeservice::TimeNotify>([] {}, [] {});
    const int32_t first = time->startTimer("EPC Tavik Retry Accessor Connection", 10000, notify, 0);
    // Differs from the first timer only in its last argument, so arg=7 beside arg=0 shows that
    // this argument is recorded as passed.
    const int32_t second = time->startTimer("EPC Tavik Retry Accessor Connection", 10000, notify, 7);
    time->cancelTimer(second);
    // Drains the cancel report before the clock moves. This fixes the order of the last two lines:
    // "cancelled" for the second timer, then "notify" for the first one at 10000.
    factory->runUntilIdle();
    factory->advance(std::chrono::milliseconds(10000));

    // The handles are put in from the returned values, because the test does not rely on which
    // numbers the service picks.
    const std::vector<std::string> expected{
        "timeservice startTimer name=EPC Tavik Retry Accessor Connection delay=10000 arg=0 -> " +
            std::to_string(first),
        "timeservice startTimer name=EPC Tavik Retry Accessor Connection delay=10000 arg=7 -> " +
            std::to_string(second),
        "timeservice cancelTimer " + std::to_string(second),
        "timeservice cancelled " + std::to_string(second), "timeservice notify " + std::to_string(first)};
    EXPECT_EQ(listener.lines(), expected);
    // The service was built on the factory, so it goes first; only then is the factory reset and
    // taken out, so that the next test can install its own.
    time.reset();
    factory->reset();
    zarn::iface::ao::testing::DeterministicObjectFactory::uninstall();
}

TEST(Trail, TakesTheConnectorsAnswersAndWhatItIsAskedFor) {
    zarn::dvcprx::epc_tavik::testing::FakeConnector fake;
    // Made before the listener, so it is not recorded itself; it shows only through the answer
    // "isEngineLocal -> false".
    fake.setEngineLocal(false);
    Listener listener;
    auto connector = zarn::dvcprx::epc_tavik::IConnector::getConnector();
    connector->getTimeService();
    connector->isEngineLocal();
    // Leaves two lines, one for fetching the reporter and one for the report with its number, both
    // under the connector's name.
    connector->getErrorReporter()->report(11520);
    const std::vector<std::string> expected{"connector getTimeService", "connector isEngineLocal -> false",
                                            "connector getErrorReporter", "connector report 11520"};
    EXPECT_EQ(listener.lines(), expected);
}

}  // namespace
