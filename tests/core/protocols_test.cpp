// The module object in process on the deterministic platform, with every
// service faked: the lifecycle phases, the relays of commands and events, the
// power translation, the client registration and the plug-and-play commit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "coreplatform.h"
#include "protocolsr742mnp.h"
#include "timeline.h"

namespace zarn::testing::core {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::StartsWith;
using zarn::dvcprx::epc_tavik::Protocols;
using zarn::dvcprx::epc_tavik::ProtocolsR742MNP;
using zarn::dvcprx::epc_tavik::TuifDeviceState;
using Lines = std::vector<std::string>;

// The module object with both clients, on the deterministic platform, every
// fake's journal followed by one timeline.
class ProtocolsTest : public ::testing::Test {
  protected:
    // The members are already built when this body runs, the module object included, so the
    // timeline holds only what happens from here on. The trace lines compared in this file start
    // with "trace1"; the connecting trace is read from the capture with traces(2) instead.
    ProtocolsTest() {
        platform.follow(timeline);
        timeline.followCapture(platform.capture(), 1);
    }

    // The framework disconnects a connected module before it lets it go: a
    // component's service holds the component until it is stopped.
    void TearDown() override {
        // One test resets the pointer to watch the module go away, so it can be null here. For a
        // module that was not connected the disconnect only confirms, so it does no harm after the
        // other tests. run() drains the queues, which ends the teardown work before the members
        // are destroyed.
        if (protocols) {
            run(&Protocols::disconnectModule);
        }
    }

    // setClient only posts its work, so the clients count as set only after the drain. The
    // pointers are passed as copies and the fixture stays an owner too; a test that watches a
    // client's lifetime has to give up the fixture's own pointer.
    void setClients() {
        protocols->setClient(controller);
        protocols->setClient(printer);
        platform.runUntilIdle();
    }

    // Takes a phase as a member pointer, so that connect, disconnect, register and terminate share
    // one way of being driven. These phases only post, and without the drain the test would look
    // at the module before the phase has taken effect.
    void run(void (Protocols::*phase)()) {
        ((*protocols).*phase)();
        platform.runUntilIdle();
    }

    // What the call led to once the queues are drained, as far as the lines
    // begin with one of the prefixes.
    Lines after(const std::function<void(Protocols&)>& call, const Lines& prefixes) {
        // Clearing first leaves out the lines of the setup, such as those of connectModule, so a
        // comparison of the whole list also proves that the call caused nothing further.
        timeline.clear();
        call(*protocols);
        platform.runUntilIdle();
        // Prefixes are compared with the start of a line, so "controller" also picks up the lines
        // of a fake named "controller2". The tests that replace a client rely on this: a call to
        // the old client would show up beside the new one.
        return timeline.linesWith(prefixes);
    }
    // The clients' calls and the reports.
    Lines after(const std::function<void(Protocols&)>& call) {
        // Lines of the services and trace lines are left out. onTuifConnecting can therefore write
        // its trace and still match an expectation that names only the controller call.
        return after(call, {"controller", "printer", "fatal", "event", "syslog"});
    }

    // Declared first because the platform and both fake clients write into it. Members are
    // destroyed in reverse order, so the timeline outlives everything that may still add a line.
    Timeline timeline;
    CorePlatform platform;
    // This name comes back as the thread name in reports, in the configuration request and as the
    // client name in the reboot request. The framework knows the module as "EPC_PROTOCOLS Module"
    // instead, and its reports carry the component "EPC_TAVIK2".
    std::shared_ptr<ProtocolsR742MNP> protocols = std::make_shared<ProtocolsR742MNP>("EPC Protocols");
    std::shared_ptr<FakeControllerState> controller = std::make_shared<FakeControllerState>(timeline);
    std::shared_ptr<FakePrinterState> printer = std::make_shared<FakePrinterState>(timeline);
};

// --- Events ---

struct EventCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters that googletest accepts there: letters and digits.
    std::string name;
    std::function<void(Protocols&)> call;
    // What both clients together see, in order. The test with only the printer set derives its own
    // expectation from this list, so each line has to start with the name of the client that gets
    // the call.
    Lines withClients;
};

// googletest finds this overload through the argument's namespace and prints the name in a failure
// message. Without it the message would show the raw bytes of the struct.
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << c.name;
}

// The arguments are chosen so that a lost or altered value shows: negative numbers, a text with a
// space in it, and both true and false. The ping results reach the controller under other names,
// onEngineUnreachable and onEngineReachable. An empty list means that the event stops at the
// module even with both clients set.
std::vector<EventCase> eventCases() {
    return {
        {"onAccessorConnected",
         [](Protocols& p) { p.onAccessorConnected(); },
         {"controller onAccessorConnected"}},
        {"onAccessorDisconnected",
         [](Protocols& p) { p.onAccessorDisconnected(); },
         {"controller onAccessorDisconnected"}},
        {"onTuifDisconnected",
         [](Protocols& p) { p.onTuifDisconnected(-3); },
         {"controller onTuifDisconnected -3"}},
        {"onTuifConnecting", [](Protocols& p) { p.onTuifConnecting(7); }, {"controller onTuifConnecting 7"}},
        {"onTuifConnected",
         [](Protocols& p) { p.onTuifConnected(); },
         {"printer onTuifConnected", "controller onTuifConnected"}},
        {"onDevicePowerStateChanged",
         [](Protocols& p) { p.onDevicePowerStateChanged(zarn::dvcprx::epc_tavik::TuifStateSleep); },
         {"printer onPowerStateChanged 3"}},
        {"onDeviceStatusNormalReported",
         [](Protocols& p) { p.onDeviceStatusNormalReported(); },
         {"printer onDeviceStatusNormalReported"}},
        {"onDeviceStatusComplete",
         [](Protocols& p) { p.onDeviceStatusComplete(); },
         {"printer onDeviceStatusComplete"}},
        {"onEnterBootrom", [](Protocols& p) { p.onEnterBootrom(); }, {"controller onEnterBootrom"}},
        {"onEngineIsRebooting",
         [](Protocols& p) { p.onEngineIsRebooting(); },
         {"controller onEngineIsRebooting"}},
        {"onRequestRebootViaPowerSwitch",
         [](Protocols& p) { p.onRequestRebootViaPowerSwitch(); },
         {"controller onRequestRebootViaPowerSwitch"}},
        {"onStartupEvent1",
         [](Protocols& p) { p.onStartupEvent1(true); },
         {"controller onStartupEvent1 true"}},
        {"onStartupEvent6",
         [](Protocols& p) { p.onStartupEvent6(-2, "two words"); },
         {"controller onStartupEvent6 -2 two words"}},
        {"onStartupEvent7", [](Protocols& p) { p.onStartupEvent7(); }, {"controller onStartupEvent7"}},
        {"onStartupEvent8",
         [](Protocols& p) { p.onStartupEvent8(false); },
         {"controller onStartupEvent8 false"}},
        {"onPingFailed", [](Protocols& p) { p.onPingFailed(); }, {"controller onEngineUnreachable"}},
        {"onPingSucceeded", [](Protocols& p) { p.onPingSucceeded(); }, {"controller onEngineReachable"}},
        {"onStartupEvent2", [](Protocols& p) { p.onStartupEvent2(2); }, {}},
        {"onStartupEvent3", [](Protocols& p) { p.onStartupEvent3(3); }, {}},
        {"onStartupEvent4", [](Protocols& p) { p.onStartupEvent4(4); }, {}},
        {"onStartupEvent5", [](Protocols& p) { p.onStartupEvent5(5); }, {}},
    };
}

// Every row of the table runs through the four tests below, so 21 rows give 84 tests. A new event
// needs only a new row.
class ProtocolsEventTest : public ProtocolsTest, public ::testing::WithParamInterface<EventCase> {};

// connectModule is not called here: relaying an event needs the clients but none of the
// components. The comparison covers the order as well, which matters for onTuifConnected, where
// the printer hears of it before the controller.
TEST_P(ProtocolsEventTest, ReachesTheClientsInOrder) {
    setClients();
    EXPECT_EQ(after(GetParam().call), GetParam().withClients);
}

// The default prefixes include "fatal", "event" and "syslog", so an empty result also rules out a
// report about the absent client.
TEST_P(ProtocolsEventTest, IsDroppedWithoutAReportBeforeSetClient) {
    EXPECT_EQ(after(GetParam().call), Lines{});
}

TEST_P(ProtocolsEventTest, ReachesOnlyTheClientThatIsSet) {
    protocols->setClient(printer);
    platform.runUntilIdle();
    Lines expected;
    // Keeps the printer's share of the row, since rfind with position 0 is a test for the start of
    // the line. For onTuifConnected this leaves "printer onTuifConnected"; for onPingFailed it
    // leaves nothing. A missing controller must therefore not hold up the call to the printer.
    for (const auto& line : GetParam().withClients) {
        if (line.rfind("printer ", 0) == 0) {
            expected.push_back(line);
        }
    }
    EXPECT_EQ(after(GetParam().call), expected);
}

TEST_P(ProtocolsEventTest, IsDroppedAfterDisconnectUntilTheClientsRegisterAgain) {
    setClients();
    run(&Protocols::connectModule);
    // Disconnecting makes the module drop its clients although the fixture still owns them. That
    // is why the event right after it leads nowhere.
    run(&Protocols::disconnectModule);
    EXPECT_EQ(after(GetParam().call), Lines{});
    run(&Protocols::connectModule);
    // The second connect does not bring the old clients back. Without this call the last
    // expectation would see an empty list for every event that has a receiver.
    setClients();
    EXPECT_EQ(after(GetParam().call), GetParam().withClients);
}

// The generator replaces the default numeric suffix, so a failing test names its event.
INSTANTIATE_TEST_SUITE_P(Relays, ProtocolsEventTest, ::testing::ValuesIn(eventCases()),
                         [](const auto& info) { return info.param.name; });

// The table rows only show that no client is called, which would also hold if work were queued and
// then did nothing. Counting the queue directly after the calls tells the two apart. setClients
// has drained it, so the count starts at zero.
TEST_F(ProtocolsTest, StartupNotificationsTwoToFivePostNothing) {
    setClients();
    protocols->onStartupEvent2(1);
    protocols->onStartupEvent3(1);
    protocols->onStartupEvent4(1);
    protocols->onStartupEvent5(1);
    EXPECT_EQ(platform.pendingCount(), 0u);
}

TEST_F(ProtocolsTest, ConnectingIsTracedOnTheCallersThreadBeforeAnythingRuns) {
    setClients();
    // Setting the clients may leave traces of its own; clearing the capture makes the count of one
    // below mean this call alone.
    platform.capture().clear();
    protocols->onTuifConnecting(1);
    auto traces = platform.capture().traces(2);
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].message, "EPC connecting");
    EXPECT_EQ(traces[0].component, "EPC_TAVIK2");
    EXPECT_EQ(traces[0].function, "zarn::dvcprx::epc_tavik::Protocols::onTuifConnecting");
    // Work that runs from the module's queue carries the thread name "EPC Protocols". Another name
    // here shows that the trace was written inside the call itself, while the one pending item is
    // the relay to the controller.
    EXPECT_NE(traces[0].thread, "EPC Protocols");
    EXPECT_EQ(platform.pendingCount(), 1u);
}

TEST_F(ProtocolsTest, EventsFromTheServicesReachTheClientsThroughTheComponents) {
    setClients();
    // The components exist only from connect on, and they are what listens to the services. The
    // calls below start at the fake service and ignore the module argument, so the events have to
    // find their own way through.
    run(&Protocols::connectModule);
    EXPECT_EQ(after([&](Protocols&) { platform.tuif->notifyConnected(); }),
              (Lines{"printer onTuifConnected", "controller onTuifConnected"}));
    EXPECT_EQ(after([&](Protocols&) { platform.tuif->notifyStartupEvent6(7, "from the engine"); }),
              (Lines{"controller onStartupEvent6 7 from the engine"}));
    // A power report with PowerLev 2: the engine's energy saver.
    EXPECT_EQ(after([&](Protocols&) {
                  // The level is not handed on as the module's state number: state 2 would give
                  // the printer the value 3, as the power table shows. The component translates
                  // the report first, and the printer ends up with 1.
                  platform.tuif->deliverEvent(0x0241, {2, 0, 0, 0});
              }),
              (Lines{"printer onPowerStateChanged 1"}));
}

// --- Power translation ---

struct PowerCase {
    // A plain integer rather than the enumeration, so that the table can hold values that no
    // enumerator has, such as 4 and -1.
    int32_t state;
    Lines expected;
};

void PrintTo(const PowerCase& c, std::ostream* os) {
    *os << "state " << c.state;
}

class ProtocolsPowerTest : public ProtocolsTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(ProtocolsPowerTest, TranslatesTheEngineStateIntoOnePrinterPowerValue) {
    setClients();
    // The cast lets unknown values through to the module, as a service could deliver them, and
    // puts its fallback branch to the test.
    auto state = static_cast<TuifDeviceState>(GetParam().state);
    EXPECT_EQ(after([state](Protocols& p) { p.onDevicePowerStateChanged(state); }), GetParam().expected);
}

// States 0 and 1 share the printer value 1, and 2 and 3 become 3 and 4. For a value outside the
// known ones the module reports first and then still calls the printer, with 5, so the client is
// not left with an outdated state.
INSTANTIATE_TEST_SUITE_P(
    States, ProtocolsPowerTest,
    ::testing::Values(PowerCase{0, {"printer onPowerStateChanged 1"}},
                      PowerCase{1, {"printer onPowerStateChanged 1"}},
                      PowerCase{2, {"printer onPowerStateChanged 3"}},
                      PowerCase{3, {"printer onPowerStateChanged 4"}},
                      PowerCase{4, {"fatal Unknown TuifDeviceState", "printer onPowerStateChanged 5"}},
                      PowerCase{-1, {"fatal Unknown TuifDeviceState", "printer onPowerStateChanged 5"}}),
    [](const auto& info) {
        // A minus sign is not allowed in a test name, so -1 becomes "StateMinus1" and 4 becomes
        // "State4".
        return info.param.state < 0 ? "StateMinus" + std::to_string(-info.param.state)
                                    : "State" + std::to_string(info.param.state);
    });

TEST_F(ProtocolsTest, UnknownPowerStateIsAFatalReportWithTheModulesSeverityAndCode) {
    setClients();
    protocols->onDevicePowerStateChanged(static_cast<TuifDeviceState>(4));
    platform.runUntilIdle();
    auto fatals = platform.capture().fatals();
    ASSERT_EQ(fatals.size(), 1u);
    EXPECT_EQ(fatals[0].severity, 1);
    EXPECT_EQ(fatals[0].code, 11504);
    EXPECT_EQ(fatals[0].component, "EPC_TAVIK2");
    EXPECT_EQ(fatals[0].function, "zarn::dvcprx::epc_tavik::Protocols::onDevicePowerStateChanged");
    // The translation runs in the posted work, not in the caller: the report carries the name of
    // the module's own thread. A test that looked for it before the drain would find nothing.
    EXPECT_EQ(fatals[0].thread, "EPC Protocols");
}

// The state is translated before the module looks for a printer client. A missing client drops the
// call but not the report.
TEST_F(ProtocolsTest, UnknownPowerStateWithoutAPrinterClientIsStillReported) {
    EXPECT_EQ(after([](Protocols& p) { p.onDevicePowerStateChanged(static_cast<TuifDeviceState>(9)); }),
              (Lines{"fatal Unknown TuifDeviceState"}));
}

// --- Clients ---

TEST_F(ProtocolsTest, SecondControllerClientIsReportedAndReplacesTheFirst) {
    // Its own name keeps its lines apart from those of the first fake in the shared timeline.
    auto second = std::make_shared<FakeControllerState>(timeline, "controller2");
    std::weak_ptr<FakeControllerState> first = controller;
    // Moved rather than copied, so that the module becomes the only owner. The weak pointer can
    // then show when the module lets the first client go; with the fixture's copy alive it would
    // not expire.
    protocols->setClient(std::move(controller));
    platform.runUntilIdle();
    // The report does not refuse the call. The second client takes over all the same, which the
    // expired first one and the next event prove.
    EXPECT_EQ(after([&](Protocols& p) { p.setClient(second); }),
              (Lines{"fatal mControllerState already set"}));
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(after([](Protocols& p) { p.onAccessorConnected(); }),
              (Lines{"controller2 onAccessorConnected"}));
}

TEST_F(ProtocolsTest, SecondPrinterClientIsReportedAndReplacesTheFirst) {
    auto second = std::make_shared<FakePrinterState>(timeline, "printer2");
    std::weak_ptr<FakePrinterState> first = printer;
    // As with the controller, the fixture gives its pointer away so that replacing the client ends
    // the first printer's life.
    protocols->setClient(std::move(printer));
    platform.runUntilIdle();
    EXPECT_EQ(after([&](Protocols& p) { p.setClient(second); }), (Lines{"fatal mPrinterState already set"}));
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(after([](Protocols& p) { p.onDeviceStatusComplete(); }),
              (Lines{"printer2 onDeviceStatusComplete"}));
}

TEST_F(ProtocolsTest, SetClientKeepsNoOwnerPastDisconnect) {
    std::weak_ptr<FakeControllerState> controllerSeen = controller;
    std::weak_ptr<FakePrinterState> printerSeen = printer;
    setClients();
    // The fixture's pointers go before the checks, so that from here on the module alone decides
    // how long the clients live.
    controller.reset();
    printer.reset();
    run(&Protocols::connectModule);
    // Connecting must not disturb clients that were registered before it. Only the disconnect
    // below releases them.
    EXPECT_FALSE(controllerSeen.expired());
    EXPECT_FALSE(printerSeen.expired());
    run(&Protocols::disconnectModule);
    EXPECT_TRUE(controllerSeen.expired());
    EXPECT_TRUE(printerSeen.expired());
}

// --- Commands ---

// The lines of the services that the components talk to, and of the clients.
const Lines kServicesAndClients = {"accessori", "tuifi", "transferi",        "fmvli", "icmp", "controller",
                                   "printer",   "fatal", "trace1 Accessor::"};

struct CommandCase {
    // Used as the suffix of the test name, under the same rules as in the event table.
    std::string name;
    std::function<void(Protocols&)> call;
    // The lines the command leads to, in order.
    std::vector<Matcher<std::string>> lines;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

// The space after the number is part of the match: it keeps "0x300" from also accepting a longer
// number that begins the same way. The rest of the line is left open.
Matcher<std::string> tuifSend(const std::string& suid) {
    return AllOf(StartsWith("tuifi send "), HasSubstr(" suid=" + suid + " "));
}

std::vector<CommandCase> commandCases() {
    // Copied into a string so that it can be joined to the expected text, for example "tuifi
    // connectDevice " followed by the address.
    const std::string engine = kEngineAddress;
    // Some rows go further than the command, because the drain also plays out the answers of the
    // fakes. requestPing runs through to the controller hearing that the engine is reachable, and
    // connectAccessorDevice through to the first message on the opened port. sendToLowPower and
    // sendToSleep both send 0x301. Matchers stand where a line holds parts that the test leaves
    // open, such as a handle.
    return {
        // IControllerStateProtocols
        {"requestPing",
         [](Protocols& p) { p.requestPing(500); },
         {StartsWith("icmp IcmpCreateFile -> "),
          AllOf(StartsWith("icmp IcmpSendEcho2Ex "), HasSubstr(" timeout=500")),
          StartsWith("icmp IcmpCloseHandle "), "controller onEngineReachable"}},
        {"connectTuifDevice", [](Protocols& p) { p.connectTuifDevice(); }, {"tuifi connectDevice " + engine}},
        {"disconnectTuifDevice", [](Protocols& p) { p.disconnectTuifDevice(); }, {"tuifi disconnectDevice"}},
        {"gotoNormalMode", [](Protocols& p) { p.gotoNormalMode(); }, {"tuifi gotoNormalMode"}},
        {"getVersions", [](Protocols& p) { p.getVersions(); }, {"tuifi getVersions"}},
        {"enableWatchdog", [](Protocols& p) { p.enableWatchdog(); }, {"tuifi enableWatchdog"}},
        {"disableWatchdog", [](Protocols& p) { p.disableWatchdog(); }, {"tuifi disableWatchdog"}},
        {"connectAccessorDevice",
         [](Protocols& p) { p.connectAccessorDevice(); },
         {"trace1 Accessor::connectDevice", StartsWith("accessori connectDevice id=60 address=" + engine),
          "accessori openPort Admin", StartsWith("accessori send port=Admin ")}},
        // Not connected to the engine: the client hears at once that it is not.
        {"disconnectAccessorDevice",
         [](Protocols& p) { p.disconnectAccessorDevice(); },
         {"trace1 Accessor::disconnectDevice [Don't inform Accessor clients]", "accessori disconnectDevice",
          "controller onAccessorDisconnected"}},
        {"requestPrinterReady",
         [](Protocols& p) { p.requestPrinterReady(); },
         {"transferi requestPrinterReady"}},
        {"fmvlRequest1", [](Protocols& p) { p.fmvlRequest1(); }, {StartsWith("fmvli request1 session 1 ")}},
        {"fmvlRequest2", [](Protocols& p) { p.fmvlRequest2(); }, {StartsWith("fmvli request2 session 1 ")}},
        // IPrinterStateProtocols
        {"sendToStandby", [](Protocols& p) { p.sendToStandby(); }, {tuifSend("0x300")}},
        {"sendToLowPower", [](Protocols& p) { p.sendToLowPower(); }, {tuifSend("0x301")}},
        {"sendToSleep", [](Protocols& p) { p.sendToSleep(); }, {tuifSend("0x301")}},
        {"sendShutdown", [](Protocols& p) { p.sendShutdown(); }, {tuifSend("0xe002")}},
        {"sendForcedShutdown", [](Protocols& p) { p.sendForcedShutdown(); }, {tuifSend("0xe003")}},
        {"sendReboot", [](Protocols& p) { p.sendReboot(); }, {"tuifi reboot"}},
    };
}

// The 18 commands each run through four tests, which cover the connected module, both states
// without components, and the caller's side.
class ProtocolsCommandTest : public ProtocolsTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ProtocolsCommandTest, ReachesTheOneComponentThatCarriesItOut) {
    setClients();
    run(&Protocols::connectModule);
    // ElementsAreArray compares number and order too. Since the prefixes span the services and
    // both clients, a command that also reached a second component would fail here.
    EXPECT_THAT(after(GetParam().call, kServicesAndClients), ElementsAreArray(GetParam().lines));
}

TEST_P(ProtocolsCommandTest, IsDroppedWithoutAReportBeforeConnect) {
    setClients();
    // Registering publishes the interfaces but creates no component, so a client can already issue
    // commands that have nowhere to go. They must vanish without a report.
    run(&Protocols::registerModule);
    EXPECT_EQ(after(GetParam().call, kServicesAndClients), Lines{});
}

TEST_P(ProtocolsCommandTest, IsDroppedWithoutAReportAfterDisconnect) {
    setClients();
    run(&Protocols::connectModule);
    // The components are gone again, and a command that comes late has to be dropped just like an
    // early one.
    run(&Protocols::disconnectModule);
    EXPECT_EQ(after(GetParam().call, kServicesAndClients), Lines{});
}

TEST_P(ProtocolsCommandTest, OnlyPostsOnTheCallersThread) {
    run(&Protocols::connectModule);
    // Connecting has written service lines, for example "tuifi Connect", which the check below
    // would otherwise count.
    timeline.clear();
    GetParam().call(*protocols);
    // One item waits in the queue and no service has been touched. A caller is therefore not
    // blocked by the work of a command, whatever thread it calls from.
    EXPECT_EQ(platform.pendingCount(), 1u);
    EXPECT_EQ(timeline.linesWith(kServicesAndClients), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Relays, ProtocolsCommandTest, ::testing::ValuesIn(commandCases()),
                         [](const auto& info) { return info.param.name; });

// --- Plug-and-play commit ---

struct PlugAndPlayCase {
    int32_t state;
    Lines expected;
};

void PrintTo(const PlugAndPlayCase& c, std::ostream* os) {
    *os << "state " << c.state;
}

class ProtocolsPlugAndPlayTest : public ProtocolsTest,
                                 public ::testing::WithParamInterface<PlugAndPlayCase> {};

TEST_P(ProtocolsPlugAndPlayTest, CommitsAsTheStateSays) {
    platform.config.setPlugAndPlayState(GetParam().state);
    setClients();
    run(&Protocols::connectModule);
    // Connecting reads from the configuration as well. Clearing its journal here leaves only what
    // the commit itself asks for.
    platform.config.clearJournal();
    EXPECT_EQ(after([](Protocols& p) { p.triggerPlugAndPlayCommit(); },
                    {"controller", "printer", "fatal", "event", "syslog", "ssm"}),
              GetParam().expected);
    // The state is fetched once, at the time of the commit. A module that remembered it from
    // connect would leave this journal empty.
    EXPECT_EQ(platform.config.journal(),
              (Lines{"getPlugAndPlay", "getState -> " + std::to_string(GetParam().state)}));
}

const std::string kFinished = "Plug and play finished, reboot required.";

// State 0 is the one that asks for a reboot, and the client hears the result only after the
// request. States 2 and 3 send the controller an event first and then true, without a reboot
// request. States 1 and 4 answer false and do nothing else.
INSTANTIATE_TEST_SUITE_P(
    States, ProtocolsPlugAndPlayTest,
    ::testing::Values(
        PlugAndPlayCase{0,
                        {"syslog " + kFinished, "event 25 " + kFinished, "ssm requestReboot EPC Protocols",
                         "controller onPlugAndPlayCommitted true"}},
        PlugAndPlayCase{1, {"controller onPlugAndPlayCommitted false"}},
        PlugAndPlayCase{2, {"controller onPlugAndPlayEvent 11561", "controller onPlugAndPlayCommitted true"}},
        PlugAndPlayCase{3, {"controller onPlugAndPlayEvent 11561", "controller onPlugAndPlayCommitted true"}},
        PlugAndPlayCase{4, {"controller onPlugAndPlayCommitted false"}}),
    [](const auto& info) { return "State" + std::to_string(info.param.state); });

// No state is set here, and the fake's initial one leads to the branch that reports the finished
// commit. The count of one also shows that connecting reports no event of its own.
TEST_F(ProtocolsTest, PlugAndPlayEventReportIsTheModulesEvent25) {
    run(&Protocols::connectModule);
    protocols->triggerPlugAndPlayCommit();
    platform.runUntilIdle();
    auto events = platform.capture().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 25);
    EXPECT_EQ(events[0].component, "EPC_TAVIK2");
    EXPECT_EQ(events[0].function, "zarn::dvcprx::epc_tavik::Protocols::triggerPlugAndPlayCommit");
}

// The report and the reboot request do not depend on anyone listening. "syslog" is not among the
// prefixes, so that line of the same branch is not listed here.
TEST_F(ProtocolsTest, PlugAndPlayCommitWithoutAControllerClientStillRequestsTheReboot) {
    run(&Protocols::connectModule);
    EXPECT_EQ(
        after([](Protocols& p) { p.triggerPlugAndPlayCommit(); }, {"controller", "fatal", "event", "ssm"}),
        (Lines{"event 25 " + kFinished, "ssm requestReboot EPC Protocols"}));
}

// The module holds its configuration only between connect and disconnect. Both sides of that span
// are tried: first a module that was not yet connected, then one that has been disconnected.
TEST_F(ProtocolsTest, PlugAndPlayCommitIsDroppedWithoutTheConfiguration) {
    setClients();
    platform.config.clearJournal();
    EXPECT_EQ(after([](Protocols& p) { p.triggerPlugAndPlayCommit(); },
                    {"controller", "fatal", "event", "syslog", "ssm", "config"}),
              Lines{});
    run(&Protocols::connectModule);
    run(&Protocols::disconnectModule);
    // The disconnect dropped the clients. They are set again so that the silence below comes from
    // the missing configuration and not from a missing controller.
    setClients();
    EXPECT_EQ(after([](Protocols& p) { p.triggerPlugAndPlayCommit(); },
                    {"controller", "fatal", "event", "syslog", "ssm", "config"}),
              Lines{});
}

// --- Phases ---

// The lines that show a component created, started, stopped or released.
const Lines kLifecycle = {"create ",
                          "release ",
                          "pri2 ",
                          "config getModuleConfig EPC Protocols",
                          "config release",
                          "ssm ",
                          "accessori Connect",
                          "accessori close",
                          "tuifi Connect",
                          "tuifi close",
                          "transferi Connect",
                          "transferi registerStatusClient",
                          "transferi unregisterStatusClient",
                          "fmvli Connect",
                          "trace1 Fmvl::",
                          "icmp "};

TEST_F(ProtocolsTest, ConnectCreatesAndStartsTheComponentsInOrderAndTheProbeSendsNothing) {
    // Adds the "create" and "release" lines of the active objects to the timeline, which the other
    // tests do without.
    platform.journalObjects(timeline);
    timeline.clear();
    run(&Protocols::connectModule);
    // The confirmation has to be the last line: the framework may go on as soon as it gets it, so
    // all components must be up by then. "icmp " is among the prefixes although no such line is
    // expected, which proves that creating the ping component sends nothing yet.
    EXPECT_EQ(timeline.linesWith(kLifecycle),
              (Lines{
                  "config getModuleConfig EPC Protocols",
                  "ssm Connect",
                  "ssm getClient EPC Protocols",
                  "create EPC Accessor",
                  "accessori Connect",
                  "create EPC Tuif",
                  "tuifi Connect",
                  "create EPC Board",
                  "transferi Connect",
                  "transferi registerStatusClient DDIPrinterReadyClient client 1",
                  "create EPC Fmvl",
                  "trace1 Fmvl::connectIPC",
                  "fmvli Connect",
                  "create EPC Ping",
                  "pri2 confirm Connect EPC_PROTOCOLS Module",
              }));
}

TEST_F(ProtocolsTest, DisconnectStopsAndReleasesTheComponentsInReverseOrder) {
    platform.journalObjects(timeline);
    run(&Protocols::connectModule);
    // Leaves out the lines of the connect, so the list starts with the first component to go. Each
    // component closes its service before it is released itself, and the module gives up its own
    // configuration last, just before it confirms.
    timeline.clear();
    run(&Protocols::disconnectModule);
    EXPECT_EQ(timeline.linesWith(kLifecycle), (Lines{
                                                  "release EPC Ping",
                                                  "trace1 Fmvl::disconnectIPC",
                                                  "release EPC Fmvl",
                                                  "transferi unregisterStatusClient client 1",
                                                  "release EPC Board",
                                                  "tuifi close",
                                                  "release EPC Tuif",
                                                  // the accessor's own configuration object
                                                  "config release",
                                                  "accessori close",
                                                  "release EPC Accessor",
                                                  "config release",
                                                  "pri2 confirm Disconnect EPC_PROTOCOLS Module",
                                              }));
    // The journal shows that close calls were made; these counts show that the services are left
    // with no session or registration at all.
    EXPECT_EQ(platform.accessor.liveSessions(), 0u);
    EXPECT_EQ(platform.tuif->openSessionCount(), 0u);
    EXPECT_EQ(platform.fmvl.openSessions(), 0u);
    EXPECT_EQ(platform.transfer.registeredCount(), 0u);
}

// With a reply owed by the accessor service and a failure queued for
// "EPC Accessor", the disconnect still ends that active object before it
// confirms: once the framework holds the confirmation, no code of the link runs.
TEST_F(ProtocolsTest, DisconnectEndsTheAccessorLinkBeforeItConfirms) {
    platform.journalObjects(timeline);
    run(&Protocols::connectModule);
    setClients();
    run(&Protocols::connectAccessorDevice);
    ASSERT_EQ(platform.accessor.pendingCount(), 1u);
    timeline.clear();

    // Called directly and not through run(), which would drain the queues before the failure below
    // is in place. The disconnect is still waiting when the service reports its failure, and the
    // drain then has to cope with both.
    protocols->disconnectModule();
    ASSERT_TRUE(platform.accessor.failOldest());
    platform.runUntilIdle();
    const Lines lines = timeline.linesWith({"release EPC Accessor", "pri2 confirm Disconnect"});
    EXPECT_EQ(lines, (Lines{"release EPC Accessor", "pri2 confirm Disconnect EPC_PROTOCOLS Module"}));
}

TEST_F(ProtocolsTest, DisconnectAndTerminateWithoutConnectOnlyConfirm) {
    platform.journalObjects(timeline);
    timeline.clear();
    // Nothing was created, so there is nothing to stop or release. The framework still waits for
    // an answer to each phase and must get one.
    run(&Protocols::disconnectModule);
    run(&Protocols::terminateModule);
    EXPECT_EQ(timeline.linesWith(kLifecycle), (Lines{"pri2 confirm Disconnect EPC_PROTOCOLS Module",
                                                     "pri2 confirm Terminate EPC_PROTOCOLS Module"}));
}

TEST_F(ProtocolsTest, ReconnectCreatesFreshComponents) {
    platform.journalObjects(timeline);
    run(&Protocols::connectModule);
    run(&Protocols::disconnectModule);
    timeline.clear();
    run(&Protocols::connectModule);
    EXPECT_EQ(timeline.linesWith({"create "}),
              (Lines{"create EPC Accessor", "create EPC Tuif", "create EPC Board", "create EPC Fmvl",
                     "create EPC Ping"}));
    setClients();
    // A single line shows that the command goes to the new component alone. An old one that was
    // still attached would add a second.
    EXPECT_THAT(after([](Protocols& p) { p.getVersions(); }, kServicesAndClients),
                ElementsAreArray(Lines{"tuifi getVersions"}));
}

TEST_F(ProtocolsTest, RegisterHandsTheConnectorBothInterfacesAndTerminateWithdrawsThem) {
    run(&Protocols::registerModule);
    EXPECT_EQ(platform.connector.journal(),
              (Lines{"setControllerStateProtocols set", "setPrinterStateProtocols set"}));
    // The module implements both interfaces, and the address of a base part can differ from that
    // of the whole object. The casts turn the module's pointer into the matching base pointer
    // before the comparison.
    EXPECT_EQ(platform.connector.controllerStateProtocols().get(),
              static_cast<zarn::dvcprx::epc_tavik::IControllerStateProtocols*>(protocols.get()));
    EXPECT_EQ(platform.connector.printerStateProtocols().get(),
              static_cast<zarn::dvcprx::epc_tavik::IPrinterStateProtocols*>(protocols.get()));
    platform.connector.clearJournal();
    // Terminating hands the connector empty pointers, so a client that asks later finds no
    // interface to call.
    run(&Protocols::terminateModule);
    EXPECT_EQ(platform.connector.journal(),
              (Lines{"setControllerStateProtocols empty", "setPrinterStateProtocols empty"}));
    EXPECT_EQ(platform.connector.controllerStateProtocols(), nullptr);
    EXPECT_EQ(platform.connector.printerStateProtocols(), nullptr);
}

TEST_F(ProtocolsTest, ClientsTakeTheInterfacesFromTheConnector) {
    // This is the order in which clients meet the module in practice: they take the interfaces and
    // register before connect. The last expectation shows that a registration made this early is
    // still in force afterwards.
    run(&Protocols::registerModule);
    platform.connector.controllerStateProtocols()->setClient(controller);
    platform.connector.printerStateProtocols()->setClient(printer);
    run(&Protocols::connectModule);
    auto& connector = platform.connector;
    EXPECT_EQ(after([&](Protocols&) { connector.printerStateProtocols()->sendReboot(); }, {"tuifi"}),
              (Lines{"tuifi reboot"}));
    EXPECT_EQ(after([&](Protocols&) { connector.controllerStateProtocols()->getVersions(); }, {"tuifi"}),
              (Lines{"tuifi getVersions"}));
    EXPECT_EQ(after([](Protocols& p) { p.onTuifConnected(); }),
              (Lines{"printer onTuifConnected", "controller onTuifConnected"}));
}

TEST_F(ProtocolsTest, PhaseCalledWhileEarlierWorkIsQueuedRunsAfterIt) {
    // State 1 answers the controller with false and requests no reboot, which gives the commit
    // exactly one line to look for.
    platform.config.setPlugAndPlayState(1);
    run(&Protocols::connectModule);
    timeline.clear();
    const Lines shown = {"printer", "controller", "pri2"};
    protocols->setClient(controller);
    protocols->setClient(printer);
    protocols->onTuifConnected();
    protocols->triggerPlugAndPlayCommit();
    protocols->disconnectModule();
    // Queued behind the disconnect, so by the time it runs the clients are gone and it is dropped.
    // The commit after it meets the same fate, because the configuration has been released and the
    // second connect is still waiting its turn.
    protocols->onAccessorConnected();
    protocols->triggerPlugAndPlayCommit();
    protocols->connectModule();
    // Eight calls have been made and none has had an effect yet. If a phase ran at once, the
    // disconnect would overtake the events posted before it and they would be lost.
    EXPECT_EQ(timeline.linesWith(shown), Lines{});
    platform.runUntilIdle();
    EXPECT_EQ(timeline.linesWith(shown), (Lines{"printer onTuifConnected", "controller onTuifConnected",
                                                "controller onPlugAndPlayCommitted false",
                                                "pri2 confirm Disconnect EPC_PROTOCOLS Module",
                                                "pri2 confirm Connect EPC_PROTOCOLS Module"}));
}

TEST_F(ProtocolsTest, EachPhaseOnlyPostsAndConfirmsFromItsWork) {
    // One module goes through all four in this order, so the disconnect finds components to tear
    // down and the terminate finds interfaces to withdraw.
    for (auto phase : {&Protocols::registerModule, &Protocols::connectModule, &Protocols::disconnectModule,
                       &Protocols::terminateModule}) {
        timeline.clear();
        ((*protocols).*phase)();
        EXPECT_EQ(platform.pendingCount(), 1u);
        EXPECT_EQ(timeline.linesWith({"pri2"}), Lines{});
        platform.runUntilIdle();
        // Exactly one confirmation for each phase, and only after its work has run. With none the
        // framework would keep waiting.
        EXPECT_EQ(timeline.linesWith({"pri2"}).size(), 1u);
    }
}

// These three phases do no work in the module, so they confirm inside the call and queue nothing.
// That is why the lines are there without a drain.
TEST_F(ProtocolsTest, PhasesTheModuleLeavesToTheFrameworkAreConfirmedAtOnce) {
    protocols->initModule();
    protocols->startModule();
    protocols->stopModule();
    EXPECT_EQ(platform.pendingCount(), 0u);
    EXPECT_EQ(timeline.linesWith({"pri2"}),
              (Lines{"pri2 confirm Init EPC_PROTOCOLS Module", "pri2 confirm Start EPC_PROTOCOLS Module",
                     "pri2 confirm Stop EPC_PROTOCOLS Module"}));
}

TEST_F(ProtocolsTest, ModuleIsRegisteredWithTheFrameworkUnderItsName) {
    EXPECT_EQ(zarn::iface::pri2::Module::GetModule("EPC_PROTOCOLS Module"),
              static_cast<zarn::iface::pri2::IModule*>(protocols.get()));
    // The fixture holds the only owner, so this destroys the module, which takes itself out of the
    // framework's list. It was not connected, so no disconnect is needed first, and TearDown skips
    // the null pointer.
    protocols.reset();
    EXPECT_EQ(zarn::iface::pri2::Module::GetModule("EPC_PROTOCOLS Module"), nullptr);
}

}  // namespace
}  // namespace zarn::testing::core
