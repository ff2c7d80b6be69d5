// The TUIF control link's session and requests: what connectIPC and
// disconnectIPC ask of the library, requests queued on "EPC Tuif", the relays
// of the library's notifications, and requests that find a handle gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tuif.h"
#include "tuiftestsupport.h"
#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"

namespace zarn::testing::tuif {
namespace {

using zarn::dvcprx::epc_tavik::Tuif;
using zarn::iface::ao::testing::DeterministicObjectFactory;
using zarn::iface::tuifi::testing::FakeTuif;

// What connectIPC asks of the library, in order. The tests compare the whole list, so an added,
// dropped or moved registration has to be changed here as well. The first link and a later relink
// must both give it.
const std::vector<std::string> kLinkJournal = {
    "Connect",
    "createSession EPC",
    "createEngineStartupService EPC",
    "registerEventClient suid=0x241",
    "registerEventClient suid=0xa12",
    "registerEventClient suid=0x20",
    "registerEventClient suid=0x10",
    "registerEventClient suid=0x5700",
};

// The constructor reads and traces the address but asks nothing of the library and queues nothing;
// that waits for connectIPC.
TEST(TuifSessionTest, ConstructionTracesTheEngineAddress) {
    TuifFixture f;
    EXPECT_TRUE(f.platform.capture().hasTrace(1, "[IP=127.0.0.7]"));
    EXPECT_TRUE(f.journal().empty());
    EXPECT_EQ(f.platform.pendingCount(), 0u);
}

// Calls connectIPC directly because the journal and traces of link() are already cleared when it
// returns. The list holds no "connectDevice" line: opening the session and reaching the engine are
// separate steps.
TEST(TuifSessionTest, ConnectIpcOpensSessionAndServiceAndRegistersEventsWithoutContactingTheEngine) {
    TuifFixture f;
    f.tuif->connectIPC();
    EXPECT_EQ(f.journal(), kLinkJournal);
    EXPECT_TRUE(f.platform.capture().hasTrace(1, "Tuif::connectIPC"));
    EXPECT_EQ(f.fake->openSessionCount(), 1u);
    EXPECT_EQ(f.platform.runUntilIdle(), 0u);
    EXPECT_TRUE(f.fatals().empty());
}

// Event clients must be unregistered before the session closes, and the journal order checks that.
// The second half shows which requests depend on the session and which on the start-up service
// that outlives it.
TEST(TuifSessionTest, DisconnectIpcUnregistersThenClosesAndKeepsTheStartupService) {
    TuifFixture f;
    f.link();
    f.tuif->disconnectIPC();
    EXPECT_EQ(f.journal(), (std::vector<std::string>{"unregisterEventClients", "close"}));
    EXPECT_TRUE(f.platform.capture().hasTrace(1, "Tuif::disconnectIPC"));
    EXPECT_EQ(f.fake->openSessionCount(), 0u);
    EXPECT_TRUE(f.fake->eventClients(0x0241).empty());

    // The session is gone, the start-up service is still held.
    f.fake->clearJournal();
    f.tuif->connectDevice();
    f.tuif->getVersions();
    f.tuif->sendToLowPower();
    f.tuif->sendReboot();
    f.platform.runUntilIdle();
    // sendReboot is given last but comes first, since it runs on the caller's thread while
    // getVersions waits in the queue. The two fatals are from sendToLowPower, at the call, and
    // connectDevice, when its item runs.
    EXPECT_EQ(f.journal(), (std::vector<std::string>{"reboot", "getVersions"}));
    EXPECT_EQ(f.fatals(), (std::vector<std::string>{"mSession not set", "mSession not set"}));
}

TEST(TuifSessionTest, ConnectIpcAgainAfterDisconnectIpcLinksAFreshSession) {
    TuifFixture f;
    f.link();
    f.tuif->disconnectIPC();
    f.fake->clearJournal();
    f.tuif->connectIPC();
    EXPECT_EQ(f.journal(), kLinkJournal);
    EXPECT_EQ(f.fake->openSessionCount(), 1u);
    // Exactly one client: the registration of the closed session must not linger beside the new
    // one, or a report would arrive twice.
    EXPECT_EQ(f.fake->eventClients(0x0241).size(), 1u);
}

// name must be the exact method name. The tests build the expected trace text, the traced function
// and the library operation from it, and look it up among the session requests.
struct RequestCase {
    const char* name;
    std::function<void(Tuif&)> request;
    std::string journalLine;
};

// connectDevice, disconnectDevice and the two watchdog requests need the session; the others go to
// the start-up service. Only connectDevice carries an argument, the engine address from the
// configuration.
const std::vector<RequestCase> kRequests = {
    {"connectDevice", [](Tuif& t) { t.connectDevice(); }, "connectDevice 127.0.0.7"},
    {"disconnectDevice", [](Tuif& t) { t.disconnectDevice(); }, "disconnectDevice"},
    {"gotoNormalMode", [](Tuif& t) { t.gotoNormalMode(); }, "gotoNormalMode"},
    {"getVersions", [](Tuif& t) { t.getVersions(); }, "getVersions"},
    {"generateEngineReports", [](Tuif& t) { t.generateEngineReports(); }, "generateEngineReports"},
    {"generateEngineLogging", [](Tuif& t) { t.generateEngineLogging(); }, "generateEngineLogging"},
    {"getEngineReports", [](Tuif& t) { t.getEngineReports(); }, "getEngineReports"},
    {"getEngineLogging", [](Tuif& t) { t.getEngineLogging(); }, "getEngineLogging"},
    {"enableWatchdog", [](Tuif& t) { t.enableWatchdog(); }, "enableWatchdog"},
    {"disableWatchdog", [](Tuif& t) { t.disableWatchdog(); }, "disableWatchdog"},
};

// Checks twice: before the queue runs there must be one pending item and neither a request nor a
// trace; afterwards there must be one of each, both made on "EPC Tuif".
TEST(TuifSessionTest, EachRequestIsQueuedThenTracedAndMadeOnTuifThread) {
    for (const auto& c : kRequests) {
        SCOPED_TRACE(c.name);
        TuifFixture f;
        f.link();
        std::vector<std::string> seenOnObject;
        // The hook runs inside the library call, so the object name it reads is that of the
        // caller's active object at that moment.
        f.fake->setRequestHook([&](const zarn::iface::tuifi::testing::Request& request) {
            seenOnObject.push_back(request.operation + " on " +
                                   DeterministicObjectFactory::runningObjectName());
        });
        c.request(*f.tuif);
        EXPECT_TRUE(f.journal().empty()) << "the request reached the library before its work item ran";
        EXPECT_TRUE(f.platform.capture().traces().empty()) << "the request traced before its work item ran";
        EXPECT_EQ(f.platform.pendingCount(), 1u);

        f.platform.runUntilIdle();
        EXPECT_EQ(f.journal(), std::vector<std::string>{c.journalLine});
        EXPECT_EQ(seenOnObject, std::vector<std::string>{std::string(c.name) + " on EPC Tuif"});
        auto traces = f.platform.capture().traces(1);
        ASSERT_EQ(traces.size(), 1u);
        EXPECT_EQ(traces[0].message, std::string("Tuif::") + c.name);
        EXPECT_EQ(traces[0].thread, "EPC Tuif");
        EXPECT_EQ(traces[0].function, std::string("zarn::dvcprx::epc_tavik::Tuif::") + c.name);
        EXPECT_TRUE(f.fatals().empty());
        EXPECT_TRUE(f.client.lines().empty());
    }
}

// Mixes session requests (the watchdog pair and connectDevice) with start-up service requests
// (getVersions, gotoNormalMode), so the order must hold across both handles and not just within
// one.
TEST(TuifSessionTest, RequestsReachTheLibraryInTheOrderGiven) {
    TuifFixture f;
    f.link();
    f.tuif->disableWatchdog();
    f.tuif->connectDevice();
    f.tuif->getVersions();
    f.tuif->gotoNormalMode();
    f.tuif->enableWatchdog();
    f.platform.runUntilIdle();
    EXPECT_EQ(f.journal(), (std::vector<std::string>{"disableWatchdog", "connectDevice 127.0.0.7",
                                                     "getVersions", "gotoNormalMode", "enableWatchdog"}));
}

TEST(TuifSessionTest, RequestsBeforeConnectIpcReportTheMissingHandleAndCallNothing) {
    // A request missing from this list is expected to name the start-up service, so a new row of
    // kRequests that uses the session must be added here too.
    const std::vector<std::string> sessionRequests = {"connectDevice", "disconnectDevice", "enableWatchdog",
                                                      "disableWatchdog"};
    for (const auto& c : kRequests) {
        SCOPED_TRACE(c.name);
        TuifFixture f;
        f.platform.capture().clear();
        c.request(*f.tuif);
        f.platform.runUntilIdle();
        bool needsSession =
            std::find(sessionRequests.begin(), sessionRequests.end(), c.name) != sessionRequests.end();
        EXPECT_EQ(f.fatals(),
                  std::vector<std::string>{needsSession ? "mSession not set" : "mStartupService not set"});
        EXPECT_TRUE(f.journal().empty());
    }
}

// Both items were queued while the session was open. Each looks for it only when it runs, after
// disconnectIPC, so there is one fatal per request and no library call.
TEST(TuifSessionTest, RequestQueuedBeforeDisconnectIpcFindsTheSessionGone) {
    TuifFixture f;
    f.link();
    f.tuif->connectDevice();
    f.tuif->enableWatchdog();
    f.tuif->disconnectIPC();
    f.fake->clearJournal();
    f.platform.runUntilIdle();
    EXPECT_TRUE(f.journal().empty());
    EXPECT_EQ(f.fatals(), (std::vector<std::string>{"mSession not set", "mSession not set"}));
}

// Queued work must not keep the Tuif alive. Two requests and a power report are pending when the
// last owner lets go, and the weak pointer must expire at once, before the queue runs.
TEST(TuifSessionTest, WorkStillQueuedWhenTheTuifIsDroppedDoesNotRun) {
    TuifFixture f;
    f.link();
    f.tuif->connectDevice();
    f.tuif->getVersions();
    f.fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00});
    f.tuif->disconnectIPC();
    f.fake->clearJournal();
    std::weak_ptr<Tuif> weak = f.tuif;
    f.tuif.reset();
    EXPECT_TRUE(weak.expired());

    // The items still come up here but find their Tuif gone. They must end silently: even the
    // "mSession not set" fatal would mean that one had run.
    f.platform.runUntilIdle();
    EXPECT_TRUE(f.journal().empty());
    EXPECT_TRUE(f.client.lines().empty());
    EXPECT_TRUE(f.fatals().empty());
    bool destructorTraced = false;
    for (const auto& record : f.platform.capture().traces(2)) {
        // Only the end of the name is compared, as the traced function name is qualified with its
        // namespaces. The destructor's trace has no message, so the name alone identifies it.
        if (record.function.ends_with("Tuif::~Tuif") && record.message.empty()) destructorTraced = true;
    }
    EXPECT_TRUE(destructorTraced);
}

// notify returns how many receivers the fake reached: 1 while linked, 0 after disconnectIPC.
struct RelayCase {
    const char* name;
    std::function<std::size_t(FakeTuif&)> notify;
    std::string clientLine;
};

// The arguments are chosen to show a lost sign or a narrowed type: -3 must stay negative, and
// 0xfffffffe must arrive as 4294967294, not as -2.
const std::vector<RelayCase> kRelays = {
    {"onConnecting", [](FakeTuif& t) { return t.notifyConnecting(5); }, "onTuifConnecting 5"},
    {"onDisconnected", [](FakeTuif& t) { return t.notifyDisconnected(-3); }, "onTuifDisconnected -3"},
    {"onConnected", [](FakeTuif& t) { return t.notifyConnected(); }, "onTuifConnected"},
    {"onStartupEvent1", [](FakeTuif& t) { return t.notifyStartupEvent1(true); }, "onStartupEvent1 true"},
    {"onStartupEvent2", [](FakeTuif& t) { return t.notifyStartupEvent2(0xfffffffe); },
     "onStartupEvent2 4294967294"},
    {"onStartupEvent3", [](FakeTuif& t) { return t.notifyStartupEvent3(3); }, "onStartupEvent3 3"},
    {"onStartupEvent4", [](FakeTuif& t) { return t.notifyStartupEvent4(44); }, "onStartupEvent4 44"},
    {"onStartupEvent5", [](FakeTuif& t) { return t.notifyStartupEvent5(0); }, "onStartupEvent5 0"},
    {"onStartupEvent6", [](FakeTuif& t) { return t.notifyStartupEvent6(7, "engine text"); },
     "onStartupEvent6 7 engine text"},
    {"onStartupEvent7", [](FakeTuif& t) { return t.notifyStartupEvent7(); }, "onStartupEvent7"},
    {"onStartupEvent8", [](FakeTuif& t) { return t.notifyStartupEvent8(false); }, "onStartupEvent8 false"},
};

// Relays differ from requests in that they do not pass through the queue. A thread of the test
// plays the library, and the client must be called on that same thread before notify returns.
TEST(TuifSessionTest, NotificationsAreRelayedAtOnceOnTheLibrarysThread) {
    for (const auto& c : kRelays) {
        SCOPED_TRACE(c.name);
        TuifFixture f;
        f.link();
        std::thread::id libraryThread;
        std::size_t reached = 0;
        std::thread library([&] {
            libraryThread = std::this_thread::get_id();
            reached = c.notify(*f.fake);
        });
        // The join also makes libraryThread and reached safe to read here without a lock.
        library.join();
        EXPECT_EQ(reached, 1u);
        auto calls = f.client.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].line(), c.clientLine);
        EXPECT_EQ(calls[0].thread, libraryThread);
        EXPECT_EQ(f.platform.pendingCount(), 0u) << "a relay must not be queued";
        EXPECT_TRUE(f.journal().empty());
    }
}

// The zero counts show that the fake had nobody left to call, so the silence of the client comes
// from the removed registrations and not from a check made later in the Tuif.
TEST(TuifSessionTest, NoNotificationReachesTheClientAfterDisconnectIpc) {
    TuifFixture f;
    f.link();
    f.tuif->disconnectIPC();
    EXPECT_EQ(f.fake->notifyConnected(), 0u);
    EXPECT_EQ(f.fake->notifyStartupEvent6(1, "late"), 0u);
    EXPECT_EQ(f.fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00}), 0u);
    f.platform.runUntilIdle();
    EXPECT_TRUE(f.client.lines().empty());
}

}  // namespace
}  // namespace zarn::testing::tuif
