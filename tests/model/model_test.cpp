// The reference model: the shipped scenarios pass it on the virtual clock,
// and observation sequences that break the module's promises, written by
// hand, are caught with what the model expected.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "Explorer.h"
#include "Parser.h"
#include "ReferenceModel.h"
#include "dml/dus_testing.h"

namespace {

using namespace std::chrono_literals;
using sim::engine::Engine;
using sim::model::ModelSettings;
using sim::model::ReferenceModel;
using sim::scenario::Client;
using sim::scenario::Duration;
using Kind = Engine::Exchange::Kind;

// ---- Shipped scenarios -------------------------------------------------

std::vector<std::string> shippedScenarios() {
    // Directory iteration has no fixed order, so the paths are sorted to keep the order of the
    // tests the same from run to run.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(EPC_SCENARIOS)) {
        if (entry.path().extension() == ".scn") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The parameter is the path of one scenario file, so each file is a test of its own and fails on
// its own.
class ShippedScenario : public testing::TestWithParam<std::string> {};

TEST_P(ShippedScenario, PassesTheReferenceModel) {
    std::ifstream in(GetParam());
    std::stringstream text;
    text << in.rdbuf();
    auto scenario = sim::scenario::parseScenario(text.str(), GetParam());
    sim::host::Options options;
    options.clock = sim::host::ClockKind::Virtual;
    dml::testing::control::outputToNothing();
    auto run = sim::host::runChecked(options, EPC_HOST_DIR, scenario, nullptr);
    // GoogleTest evaluates the streamed text just when the check fails, so the violation is
    // dereferenced only if there is one.
    EXPECT_FALSE(run.violation) << sim::host::violationText(*run.violation, GetParam()) << "\n"
                                << run.timeline;
    EXPECT_TRUE(run.outcome.passed) << run.outcome.summary;
    // Guards against an empty pass: a run in which the model noted nothing would have no violation
    // either.
    EXPECT_FALSE(run.reach.reached().empty());
}

// The directory is read when the tests are registered, not when they run, so a scenario added
// later needs a new start of the program.
INSTANTIATE_TEST_SUITE_P(Scenarios, ShippedScenario, testing::ValuesIn(shippedScenarios()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores. The prefix keeps a regression apart from a scenario
                             // with the same file name: regressions/lost-link.scn becomes
                             // regression_lost_link.
                             std::string name = std::filesystem::path(info.param).stem().string();
                             if (info.param.find("regressions") != std::string::npos)
                                 name = "regression_" + name;
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char may hold.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A world whose login code of six digits is part of the echo status the
// engine notes for a drawn "no reply" (4294967295): the engine's notes of
// its stimuli are not the module's output, and no secret is shown.
TEST(WorldsSecrets, ASecretInsideTheEnginesNoteOfAStimulusIsNoLeak) {
    auto scenario = sim::scenario::parseScenario(
        "# world: 9501100816\nengine echo no-reply\ncontroller requestPing 4772\n", "secret-in-a-status.scn");
    sim::host::Options options;
    options.clock = sim::host::ClockKind::Virtual;
    options.world = scenario.world;
    dml::testing::control::outputToNothing();
    auto run = sim::host::runChecked(options, EPC_HOST_DIR, scenario, nullptr);
    EXPECT_FALSE(run.violation) << sim::host::violationText(*run.violation, "secret-in-a-status.scn");
    EXPECT_NE(run.timeline.find("status 4294967295"), std::string::npos) << run.timeline;
}

// ---- Observation sequences made by hand ----------------------------------

// A model on its own, fed what a test writes: commands, the engine side's
// exchanges and the client calls, each at a virtual time.
class Judge {
  public:
    // A connected module whose links have made their opening calls; records
    // are not judged unless the test asks.
    // Faults that hold from the start (a service refusing) come before the
    // links open.
    // The connect phase's own records are fed too unless `openingRecords` is false.
    explicit Judge(int traceLevel = 0, const std::vector<sim::scenario::engine::Action>& startup = {},
                   bool openingRecords = true)
        : Judge(settings(traceLevel), startup, openingRecords) {}
    explicit Judge(const ModelSettings& given, const std::vector<sim::scenario::engine::Action>& startup = {},
                   bool openingRecords = true)
        : mModel(given, mReach), mLevel(given.traceLevel) {
        bool transfer = true;
        for (const auto& action : startup) {
            mModel.engineStimulus(action);
            if (auto* fault = std::get_if<sim::scenario::engine::ServiceFault>(&action))
                transfer = transfer && fault->service != sim::scenario::engine::Service::Transfer;
        }
        mModel.moduleConnected(Duration{});
        for (const char* call : {"Connect", "createSession", "createEngineStartupService"}) {
            Engine::Exchange opening;
            opening.kind = Kind::TuifRequest;
            opening.text = call;
            if (opening.text != "Connect") opening.detail = "EPC";
            mModel.exchange(opening);
        }
        for (uint32_t suid : {0x0241u, 0x0A12u, 0x0020u, 0x0010u, 0x5700u}) {
            Engine::Exchange registration;
            registration.kind = Kind::TuifRequest;
            registration.text = "registerEventClient";
            registration.suid = suid;
            mModel.exchange(registration);
        }
        if (transfer) exchange(Kind::Transfer, "register DDIPrinterReadyClient");
        // The connect phase's records: the components' identities and starts.
        if (given.traceLevel >= 1 && openingRecords) {
            trace(1, "[ID=60, IP=127.0.0.1]", "AccessorR742MNP::AccessorR742MNP");
            trace(1, "Accessor::connectIPC", "Accessor::connectIPC");
            trace(1, "[IP=127.0.0.1]", "Tuif::Tuif");
            trace(1, "Tuif::connectIPC", "Tuif::connectIPC");
            trace(1, "Fmvl::connectIPC", "Fmvl::connectIPC");
        }
    }

    // Static, so that tests which build a bare ReferenceModel use the same addresses. The
    // connectDevice lines written in the tests must agree with them.
    static ModelSettings settings(int traceLevel = 0) {
        ModelSettings settings;
        settings.engineAddress = "127.0.0.1";
        settings.controllerAddress = "127.0.0.1";
        settings.traceLevel = traceLevel;
        return settings;
    }

    Judge& at(Duration now) {
        mNow = now;
        return *this;
    }
    Judge& call(Client client, const std::string& operation, std::vector<std::string> args = {}) {
        sim::scenario::Command command{++mLine, sim::scenario::Call{client, operation, std::move(args)},
                                       operation};
        mModel.command(command, mNow);
        // A connect request's work traces it first.
        if (mLevel >= 1 && operation == "connectAccessorDevice")
            trace(1, "Accessor::connectDevice", "Accessor::connectDevice");
        return *this;
    }
    Judge& plugAndPlayState(int32_t state) {
        sim::scenario::Command command{++mLine, sim::scenario::ConfigPlugAndPlay{state}, "config"};
        mModel.command(command, mNow);
        return *this;
    }
    Judge& stimulus(sim::scenario::engine::Action action) {
        sim::scenario::Command command{++mLine, sim::scenario::EngineCommand{std::move(action)}, "engine"};
        mModel.command(command, mNow);
        return *this;
    }
    Judge& exchange(Kind kind, std::string text = {}, int32_t number = 0, int32_t value = 0) {
        Engine::Exchange exchange;
        exchange.kind = kind;
        exchange.text = std::move(text);
        exchange.number = number;
        exchange.value = value;
        exchange.at = mNow;
        mModel.exchange(exchange);
        return *this;
    }
    Judge& event(uint32_t suid, std::vector<uint8_t> bytes) {
        Engine::Exchange exchange;
        exchange.kind = Kind::TuifEvent;
        exchange.suid = suid;
        exchange.bytes = std::move(bytes);
        exchange.at = mNow;
        mModel.exchange(exchange);
        return *this;
    }
    Judge& send(uint32_t suid, std::vector<uint8_t> bytes) {
        Engine::Exchange exchange;
        exchange.kind = Kind::TuifRequest;
        exchange.text = "send";
        exchange.suid = suid;
        exchange.value = 0x100;
        exchange.number = static_cast<int32_t>(bytes.size());
        exchange.bytes = std::move(bytes);
        exchange.at = mNow;
        mModel.exchange(exchange);
        return *this;
    }
    // An echo answered with that status, for a probe that gave that timeout.
    Judge& exchange(Engine::Exchange exchange) {
        exchange.at = mNow;
        mModel.exchange(exchange);
        return *this;
    }
    Judge& echo(const std::string& timeout, int32_t status = 0) {
        Engine::Exchange exchange;
        exchange.kind = Kind::Echo;
        exchange.text = "127.0.0.1 -> 127.0.0.1";
        exchange.bytes = {'D', 'a', 't', 'a', ' ', 'B', 'u', 'f', 'f', 'e', 'r', 0};
        exchange.detail = timeout;
        exchange.number = 1;
        exchange.value = status;
        exchange.at = mNow;
        mModel.exchange(exchange);
        return *this;
    }
    // A trace of the module's own code; where the test names the function
    // that writes it, with the module's namespace.
    Judge& trace(int level, const std::string& message, const std::string& function = {},
                 const std::string& component = "EPC_TAVIK2") {
        dml::testing::Record record;
        record.kind = dml::testing::RecordKind::Trace;
        record.level = level;
        record.message = message;
        record.component = component;
        if (!function.empty()) record.function = "zarn::dvcprx::epc_tavik::" + function;
        mModel.record(record, mNow);
        return *this;
    }
    Judge& record(dml::testing::Record record) {
        mModel.record(record, mNow);
        return *this;
    }
    Judge& fatal(const std::string& message) {
        dml::testing::Record record;
        record.component = "EPC_TAVIK2";
        record.kind = dml::testing::RecordKind::Fatal;
        record.severity = 1;
        record.code = 11504;
        record.message = message;
        mModel.record(record, mNow);
        return *this;
    }
    Judge& heard(Client client, const std::string& name, std::vector<std::string> args = {}) {
        mModel.clientEvent(sim::scenario::Event{client, name, std::move(args), mNow});
        return *this;
    }
    Judge& settle() {
        mModel.settle(mNow);
        return *this;
    }
    // The closing phases as a run reached them before: at once after the
    // last command, the relays on their way let go.
    Judge& closeAtOnce() {
        mModel.moduleDisconnected(mNow);
        mModel.settle(mNow);
        return *this;
    }
    // As the host runs on after the last command: from one due time of what
    // is owed to the next, judged just past each, until nothing is owed.
    Judge& runOn() {
        for (int round = 0; round < 100 && mModel.nextDue(); ++round) {
            mNow = std::max(mNow, *mModel.nextDue()) + 1ms;
            mModel.settle(mNow);
        }
        return *this;
    }
    std::optional<Duration> nextDue() const { return mModel.nextDue(); }
    // The link's opening and one admin message of a first attempt.
    Judge& accessorUpToAdmin() {
        exchange(Kind::AccessorCall, "setEpc set");
        call(Client::Controller, "connectAccessorDevice");
        exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1");
        exchange(Kind::AccessorCall, "openPort Admin");
        exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1);
        return *this;
    }

    // An attempt whose admin port lookup gives nothing: the session's
    // connectDevice, the lookup, and the failure's teardown.
    Judge& attemptFailingAtTheAdminPort() {
        exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1");
        exchange(Kind::AccessorCall, "openPort Admin");
        exchange(Kind::AccessorCall, "closePort Admin");
        exchange(Kind::AccessorCall, "disconnectDevice");
        return *this;
    }

    // The eleven restarts after a failed attempt torn down at `tornDown`,
    // 10 s apart, each failing at the admin port.
    Judge& restartsFailingAtTheAdminPort(Duration tornDown = {}) {
        for (int restart = 1; restart <= 11; ++restart)
            at(tornDown + restart * 10s).attemptFailingAtTheAdminPort();
        return *this;
    }

    // A first attempt answered up to its scan message, whose reply is owed.
    Judge& accessorUpToScan() {
        accessorUpToAdmin();
        exchange(Kind::AccessorReply, {}, 1, 1);
        exchange(Kind::AccessorCall, "openPort PrintData");
        exchange(Kind::AccessorCall, "openPort Print");
        exchange(Kind::AccessorSend, "port=Print cmd=0x1001 value0/2=0x1 value1/4=0x1f5 value2/4=0x0", 2);
        exchange(Kind::AccessorReply, {}, 2, 1);
        exchange(Kind::AccessorCall, "openPort Trans");
        exchange(Kind::AccessorSend,
                 "port=Trans cmd=0x8001 value0/4=0x0 value1/2=0x1 flag2/1=0 flag3/1=0 flag4/1=0 flag5/1=1",
                 3);
        exchange(Kind::AccessorReply, {}, 3, 1);
        exchange(Kind::AccessorCall, "openPort Scan");
        exchange(Kind::AccessorSend, "port=Scan cmd=0x2001 value0/2=0x1 value1/4=0x202 value2/4=0x0", 4);
        return *this;
    }

    // The connect sequence of a first attempt up to `completeConnectSequence`.
    Judge& accessorUpToCompletion() {
        accessorUpToScan();
        exchange(Kind::AccessorReply, {}, 4, 1);
        exchange(
            Kind::AccessorSend,
            "port=Admin cmd=0x6 value0/4=0x0 value1/4=0x22008808 value2/4=0x20000008 value3/4=0x11180058 "
            "value4/4=0xe00018",
            5);
        exchange(Kind::AccessorReply, {}, 5, 1);
        return exchange(Kind::AccessorCall, "completeConnectSequence");
    }
    // The whole connect sequence of a first attempt, confirmed and heard.
    Judge& connectedLink() {
        accessorUpToCompletion();
        exchange(Kind::AccessorEpc, "connectSequenceComplete");
        heard(Client::Controller, "onAccessorConnected");
        return *this;
    }
    // The ports of a connected link closed and the session disconnected.
    Judge& portsClosed() {
        for (const char* port : {"Admin", "PrintData", "Print", "Trans", "Scan"})
            exchange(Kind::AccessorCall, std::string("closePort ") + port);
        exchange(Kind::AccessorCall, "disconnectDevice");
        return *this;
    }

    // An empty string means that the model has found nothing wrong, so tests compare with "" for a
    // correct sequence.
    std::string finding() const { return mModel.finding() ? mModel.finding()->text : std::string(); }
    const sim::host::Reach& reach() const { return mReach; }

  private:
    sim::host::Reach mReach;
    ReferenceModel mModel;
    int mLevel = 0;
    Duration mNow{};
    int mLine = 0;
};

TEST(ReferenceModelTest, TheEnginesPowerLevelReachesThePrinterTranslated) {
    struct Case {
        uint8_t powerLevel;
        std::string printerValue;
    };
    // Levels 1 and 2 both reach the printer as 1, while 0 becomes 3 and 3 becomes 4. The value 5
    // used below is wrong for all four.
    for (const Case& c : {Case{0, "3"}, Case{1, "1"}, Case{2, "1"}, Case{3, "4"}}) {
        Judge right;
        // The level travels as four bytes with the lowest first, so it stands in the first byte
        // and the others are zero.
        right.event(0x0241, {c.powerLevel, 0, 0, 0})
            .heard(Client::Printer, "onPowerStateChanged", {c.printerValue});
        EXPECT_EQ(right.finding(), "") << int(c.powerLevel);
        Judge wrong;
        wrong.event(0x0241, {c.powerLevel, 0, 0, 0}).heard(Client::Printer, "onPowerStateChanged", {"5"});
        EXPECT_NE(wrong.finding().find("onPowerStateChanged 5"), std::string::npos) << wrong.finding();
    }
}

TEST(ReferenceModelTest, ARelayToTheWrongClientIsCaught) {
    Judge judge;
    // The session's connection is news for the printer, so the same call to the controller is a
    // finding although its name is right.
    judge.exchange(Kind::TuifSession, "connected").heard(Client::Controller, "onTuifConnected");
    EXPECT_NE(judge.finding().find("expected printer onTuifConnected"), std::string::npos) << judge.finding();

    Judge status;
    status.event(0x0010, {0, 0}).heard(Client::Controller, "onDeviceStatusNormalReported");
    EXPECT_NE(status.finding().find("controller onDeviceStatusNormalReported"), std::string::npos)
        << status.finding();
}

TEST(ReferenceModelTest, ARelayThatNeverComesIsCaughtWhenItIsOverdue) {
    Judge judge;
    // The relay is posted twice, to "EPC Tuif" and to "EPC Protocols", each
    // hand-over within the scheduler's 10 ms: 30 ms is due with room for one
    // more, and nothing later.
    judge.exchange(Kind::TuifStartup, {}, 7).at(30ms).settle();
    EXPECT_EQ(judge.finding(), "");
    judge.at(31ms).settle();
    EXPECT_NE(judge.finding().find("expected controller onStartupEvent7"), std::string::npos)
        << judge.finding();
}

TEST(ReferenceModelTest, TheConsoleOutcomeFollowsTheThirteenPatterns) {
    auto console = [](const std::string& text) {
        // A console message is a four-byte length followed by the text. Just the lowest length
        // byte is filled here, so the text must stay below 256 characters.
        std::vector<uint8_t> bytes(4 + text.size());
        bytes[0] = static_cast<uint8_t>(text.size());
        std::copy(text.begin(), text.end(), bytes.begin() + 4);
        return bytes;
    };
    Judge judge;
    judge.event(0x5700, console("DLM,+++ REBOOT +++")).heard(Client::Controller, "onEnterBootrom");
    EXPECT_NE(judge.finding().find("expected controller onEngineIsRebooting"), std::string::npos)
        << judge.finding();

    // Writing the boot ROM is two messages, each one entry of the boot ROM.
    Judge twice;
    // One line fits two of the patterns and owes the controller two calls. Settling at 3 s shows
    // that neither is still awaited, and the reach below names both patterns.
    twice.event(0x5700, console("DLM,[BOOTROM] Writing... Don't cut power"))
        .heard(Client::Controller, "onEnterBootrom")
        .heard(Client::Controller, "onEnterBootrom")
        .at(3s)
        .settle();
    EXPECT_EQ(twice.finding(), "");
    EXPECT_TRUE(twice.reach().reached().count("console: WritingBootrom"));
    EXPECT_TRUE(twice.reach().reached().count("console: FileProgress"));
}

TEST(ReferenceModelTest, ConsoleEventsWhoseCountPassesTheDataMayEachBeHeardOrNot) {
    // Two console events whose count passes the data (their outcome is the
    // bytes present, or nothing), then a whole one: the module may tell
    // both, either or neither before the last one's boot-ROM entry.
    auto console = [](uint32_t count, const std::string& text) {
        std::vector<uint8_t> bytes(4 + text.size());
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(count >> (8 * i));
        std::copy(text.begin(), text.end(), bytes.begin() + 4);
        return bytes;
    };
    const std::vector<std::vector<std::string>> heard = {
        {"onEnterBootrom", "onEngineIsRebooting", "onEnterBootrom"},
        {"onEngineIsRebooting", "onEnterBootrom"},
        {"onEnterBootrom", "onEnterBootrom"},
        {"onEnterBootrom"},
    };
    for (const auto& events : heard) {
        Judge judge;
        judge.event(0x5700, console(668, "DLM,[X] NOK"))
            .event(0x5700, console(505, "DLM,+++ REBOOT +++"))
            .event(0x5700, console(23, "DLM,[engine.fw] error 3"));
        for (const auto& name : events) judge.heard(Client::Controller, name);
        judge.at(3s).settle();
        EXPECT_EQ(judge.finding(), "") << events.size() << " heard";
    }
}

TEST(ReferenceModelTest, StandbyLeavesEnergySaverOnlyWithItsOwnCommand) {
    Judge judge;
    // The level 2 event has to come first: it puts the engine in the energy saver, the state in
    // which the standby command must begin with 01 instead of 00.
    judge.event(0x0241, {2, 0, 0, 0}).heard(Client::Printer, "onPowerStateChanged", {"1"});
    judge.call(Client::Printer, "sendToStandby").send(0x0300, {0, 0, 1, 0});
    EXPECT_NE(judge.finding().find("expected 01 00 01 00"), std::string::npos) << judge.finding();

    Judge right;
    right.event(0x0241, {2, 0, 0, 0}).heard(Client::Printer, "onPowerStateChanged", {"1"});
    right.call(Client::Printer, "sendToStandby").send(0x0300, {1, 0, 1, 0}).at(3s).settle();
    EXPECT_EQ(right.finding(), "");
}

TEST(ReferenceModelTest, APowerCommandWithAWrongImageIsCaught) {
    Judge judge;
    // The command is two four-byte values, and both must be 2. The second one is zero here.
    judge.call(Client::Printer, "sendToLowPower").send(0x0301, {2, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_NE(judge.finding().find("expected send 0x301 02 00 00 00 02 00 00 00"), std::string::npos)
        << judge.finding();
}

TEST(ReferenceModelTest, APortLeftOpenAtTheSessionDisconnectIsCaught) {
    Judge judge;
    // Three ports are opened, Admin, PrintData and Print, and message 2 fails. The teardown then
    // closes just two of them before it disconnects.
    judge.accessorUpToAdmin()
        .at(20ms)
        .exchange(Kind::AccessorReply, {}, 1, 1)
        .exchange(Kind::AccessorCall, "openPort PrintData")
        .exchange(Kind::AccessorCall, "openPort Print")
        .exchange(Kind::AccessorSend, "port=Print cmd=0x1001 value0/2=0x1 value1/4=0x1f5 value2/4=0x0", 2)
        .at(40ms)
        .exchange(Kind::AccessorFail, {}, 2)
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "closePort PrintData")
        .exchange(Kind::AccessorCall, "disconnectDevice");
    EXPECT_EQ(judge.finding(), "accessor disconnectDevice with ports left open: Print");
}

TEST(ReferenceModelTest, PortsCloseInOpeningOrder) {
    Judge judge;
    // The ports were opened as Admin, PrintData, Print, so the first to close must be Admin.
    // Closing Print first is caught at once, without waiting for the others.
    judge.accessorUpToAdmin()
        .at(20ms)
        .exchange(Kind::AccessorReply, {}, 1, 1)
        .exchange(Kind::AccessorCall, "openPort PrintData")
        .exchange(Kind::AccessorCall, "openPort Print")
        .exchange(Kind::AccessorSend, "port=Print cmd=0x1001 value0/2=0x1 value1/4=0x1f5 value2/4=0x0", 2)
        .exchange(Kind::AccessorFail, {}, 2)
        .exchange(Kind::AccessorCall, "closePort Print");
    EXPECT_NE(judge.finding().find("expected closePort Admin"), std::string::npos) << judge.finding();
}

TEST(ReferenceModelTest, ARestartSoonerThanTheRetryPauseIsCaught) {
    Judge judge;
    judge.stimulus(sim::scenario::engine::Fail{sim::scenario::engine::Step::Admin, 0, 1})
        .accessorUpToAdmin()
        .at(20ms)
        .exchange(Kind::AccessorReply, {}, 1, 0)
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .at(5s)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1");
    EXPECT_NE(judge.finding().find("not 10s"), std::string::npos) << judge.finding();
}

TEST(ReferenceModelTest, AConnectRequestThatMeetsTheRetryPauseMayActAfterTheRestart) {
    // The controller asks during the pause; the timer expires first, the
    // restarted sequence is lost, and the request starts afresh once its
    // ports are closed. Without the request that sequence is unexplained.
    for (bool asked : {true, false}) {
        Judge judge;
        judge.stimulus(sim::scenario::engine::Fail{sim::scenario::engine::Step::Admin, 0, 1})
            .accessorUpToAdmin()
            .at(20ms)
            .exchange(Kind::AccessorReply, {}, 1, 0)
            .exchange(Kind::AccessorCall, "closePort Admin")
            .exchange(Kind::AccessorCall, "disconnectDevice")
            .at(10010ms);
        if (asked) judge.call(Client::Controller, "connectAccessorDevice");
        judge.at(10020ms)
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .exchange(Kind::AccessorEpc, "connectionError")
            .exchange(Kind::AccessorCall, "startDisconnectSequence")
            .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
            .exchange(Kind::AccessorCall, "disconnectDevice")
            .at(10030ms)
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1");
        if (asked)
            EXPECT_EQ(judge.finding(), "");
        else
            EXPECT_NE(judge.finding(), "");
    }
}

TEST(ReferenceModelTest, AConnectRequestDroppedWhileALostLinkIsTornDownIsCaught) {
    // The controller asks again 5 ms after the loss; the module tears the
    // link down, tells onAccessorDisconnected and brings nothing up again.
    Judge judge;
    judge.accessorUpToAdmin()
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(5ms)
        .call(Client::Controller, "connectAccessorDevice")
        .at(20ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(60s)
        .settle();
    // At 60 s the second request may still be answered, so nothing is wrong yet. The
    // onAccessorDisconnected call does not count as its answer.
    EXPECT_EQ(judge.finding(), "");
    EXPECT_TRUE(judge.reach().reached().count("accessor: Connecting --connectionError--> Disconnecting"));
    judge.at(200s).settle();
    EXPECT_NE(judge.finding().find("a connect request went unanswered"), std::string::npos)
        << judge.finding();
}

TEST(ReferenceModelTest, TheLossOfTheFirstRequestsSequenceAnswersThatRequest) {
    Judge judge;
    // The same loss as in the test before, but without a second request. Here
    // onAccessorDisconnected answers the one request there was, so even 200 s of silence
    // afterwards is right.
    judge.accessorUpToAdmin()
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(20ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(200s)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, RetriesUsedUpFromAFaultFreeEngineAreCaught) {
    Judge judge;
    judge.accessorUpToAdmin().at(20ms).heard(Client::Connector, "report", {"11520"});
    EXPECT_NE(judge.finding().find("no fault that can fail a step"), std::string::npos) << judge.finding();
}

TEST(ReferenceModelTest, APlugAndPlayCommitOfStateZeroAsksForTheRebootFirst) {
    Judge judge;
    // The commit is reported as done straight away. With state 0, event report 25 has to come
    // before onPlugAndPlayCommitted.
    judge.call(Client::Controller, "triggerPlugAndPlayCommit")
        .heard(Client::Controller, "onPlugAndPlayCommitted", {"true"});
    EXPECT_NE(judge.finding().find("without event report 25"), std::string::npos) << judge.finding();

    // The configuration gives state 0 unless told otherwise: no event 11561.
    Judge other;
    other.call(Client::Controller, "triggerPlugAndPlayCommit")
        .heard(Client::Controller, "onPlugAndPlayEvent", {"11561"});
    EXPECT_NE(other.finding().find("onPlugAndPlayEvent 11561"), std::string::npos) << other.finding();
}

TEST(ReferenceModelTest, APlugAndPlayCommitOfAnUnknownStateIsAnsweredFalseInTime) {
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered false" : "never answered");
        Judge judge;
        judge.plugAndPlayState(4).call(Client::Controller, "triggerPlugAndPlayCommit").at(10ms);
        if (answered) judge.heard(Client::Controller, "onPlugAndPlayCommitted", {"false"});
        judge.at(3s).settle();
        if (answered) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("expected onPlugAndPlayCommitted"), std::string::npos)
                << judge.finding();
        }
    }
}

TEST(ReferenceModelTest, AFatalReportNothingExplainsIsCaught) {
    dml::testing::Record record;
    record.component = "EPC_TAVIK2";
    record.kind = dml::testing::RecordKind::Fatal;
    record.severity = 1;
    record.code = 11504;
    record.message = "Unexpected suid 0x300";
    sim::host::Reach reach;
    ReferenceModel model(Judge::settings(), reach);
    model.record(record, Duration{});
    ASSERT_TRUE(model.finding());
    EXPECT_NE(model.finding()->text.find("nothing the module was given explains"), std::string::npos);

    // A wrong size explains its own report, and the decoding goes on.
    ReferenceModel explained(Judge::settings(), reach);
    Engine::Exchange power;
    power.kind = Kind::TuifEvent;
    power.suid = 0x0241;
    power.bytes = {1, 0, 0, 0, 0, 0};
    explained.exchange(power);
    record.message = "Received 6 bytes for YS_POWER, expected 4.";
    explained.record(record, Duration{});
    explained.clientEvent(sim::scenario::Event{Client::Printer, "onPowerStateChanged", {"1"}, Duration{}});
    EXPECT_FALSE(explained.finding()) << explained.finding()->text;
}

TEST(ReferenceModelTest, ARecordTheModuleOwesAtItsLevelIsJudged) {
    // PowerLev 4 is traced at level 2 and reaches no client (the decoding's
    // empty trace comes first).
    Judge traced(2);
    traced.event(0x0241, {4, 0, 0, 0}).trace(2, "").at(3s).settle();
    EXPECT_NE(traced.finding().find("Engine power state: WAIT"), std::string::npos) << traced.finding();

    Judge quiet(1);
    quiet.event(0x0241, {4, 0, 0, 0}).at(3s).settle();
    EXPECT_EQ(quiet.finding(), "");
}

// A record owed again while one like it is still owed is due on its own
// time, not on the first one's.
TEST(ReferenceModelTest, RecordsOwedAlikeAreEachDueOnTheirOwnTime) {
    Judge judge(2);
    judge.event(0x0241, {4, 0, 0, 0})
        .trace(2, "")
        .at(20ms)
        .event(0x0241, {4, 0, 0, 0})
        .trace(2, "")
        .at(25ms)
        .trace(2, "Engine power state: WAIT")
        .at(40ms)
        .settle();
    EXPECT_EQ(judge.finding(), "");
    judge.at(45ms).trace(2, "Engine power state: WAIT").at(1s).settle();
    EXPECT_EQ(judge.finding(), "");
}

// The probe sends one echo at a time: a request made behind another one has
// its whole window after that one's, however short its own wait.
TEST(ReferenceModelTest, AProbeBehindAnotherIsDueAfterThatOnesWindow) {
    Judge judge;
    judge.call(Client::Controller, "requestPing", {"2"})
        .call(Client::Controller, "requestPing", {"0"})
        .at(10ms)
        .echo("2")
        .at(20ms)
        .heard(Client::Controller, "onEngineReachable")
        .echo("0")
        .at(33ms)
        .settle()
        .heard(Client::Controller, "onEngineReachable")
        .settle();
    EXPECT_EQ(judge.finding(), "");
    Judge late;
    late.call(Client::Controller, "requestPing", {"2"})
        .call(Client::Controller, "requestPing", {"0"})
        .at(10ms)
        .echo("2")
        .heard(Client::Controller, "onEngineReachable")
        .at(200ms)
        .settle();
    EXPECT_NE(late.finding().find("no answer within its timeout of 0 ms"), std::string::npos)
        << late.finding();
}

TEST(ReferenceModelTest, AnEchoAnsweredAfterItsRoundTripPastATimeoutOfZeroIsOnTime) {
    // The engine answers an echo after its round trip, also past a shorter
    // timeout: the probe's wait lasts the longer of the two.
    Judge judge;
    judge.call(Client::Controller, "requestPing", {"0"})
        .at(20ms)
        .echo("0")
        .at(51ms)
        .settle()
        .heard(Client::Controller, "onEngineReachable")
        .settle();
    EXPECT_EQ(judge.finding(), "");
    Judge late;
    late.call(Client::Controller, "requestPing", {"0"}).at(20ms).echo("0").at(52ms).settle();
    EXPECT_NE(late.finding().find("no answer within its timeout of 0 ms"), std::string::npos)
        << late.finding();
}

TEST(ReferenceModelTest, AConnectionErrorIsTracedAtLevelOne) {
    // At level 1 the trace is owed; traced at level 2 only, it is missing.
    for (int traced : {1, 2, 0}) {
        SCOPED_TRACE(traced);
        Judge judge(1);
        judge.connectedLink().at(171ms).exchange(Kind::AccessorEpc, "connectionError");
        if (traced > 0) judge.trace(traced, "Accessor::connectionError");
        judge.exchange(Kind::AccessorCall, "startDisconnectSequence").at(3s).settle();
        if (traced == 1) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("Accessor::connectionError"), std::string::npos)
                << judge.finding();
        }
    }
}

TEST(ReferenceModelTest, ControlBytesInARecordAreCaughtOnceRecordsAreEscaped) {
    auto settings = Judge::settings(2);
    settings.recordsEscaped = true;
    sim::host::Reach reach;
    ReferenceModel model(settings, reach);
    dml::testing::Record record;
    record.component = "EPC_TAVIK2";
    record.kind = dml::testing::RecordKind::Trace;
    record.level = 2;
    record.message = "[getBootromString=DLM,\x1b[2J]";
    model.record(record, Duration{});
    ASSERT_TRUE(model.finding());
    EXPECT_NE(model.finding()->text.find("control byte"), std::string::npos);
}

namespace engine = sim::scenario::engine;

TEST(ReferenceModelTest, APortOrMessageThatGivesNothingFailsItsStepThroughTheRetry) {
    for (const engine::Action& fault :
         {engine::Action{engine::NoPort{1}}, engine::Action{engine::NoMessage{1}}}) {
        Judge judge;
        judge.exchange(Kind::AccessorCall, "setEpc set")
            .stimulus(fault)
            .call(Client::Controller, "connectAccessorDevice")
            .attemptFailingAtTheAdminPort()
            .at(10s)
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .exchange(Kind::AccessorCall, "openPort Admin")
            .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1)
            .settle();
        EXPECT_EQ(judge.finding(), "") << fault.index();
    }
    // Without the fault the step owes its message.
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort();
    EXPECT_NE(judge.finding().find("no failure, loss or disconnect request explains"), std::string::npos)
        << judge.finding();
}

TEST(ReferenceModelTest, WithoutAnAccessorSessionAConnectRequestEndsIn11520AfterItsRestarts) {
    const std::vector<engine::Action> noService = {engine::ServiceFault{engine::Service::Accessor, false}};
    Judge early(0, noService);
    early.call(Client::Controller, "connectAccessorDevice")
        .at(50s)
        .heard(Client::Connector, "report", {"11520"});
    EXPECT_NE(early.finding().find("sooner than twelve restarts"), std::string::npos) << early.finding();

    Judge answered(0, noService);
    answered.call(Client::Controller, "connectAccessorDevice")
        .at(120s)
        .heard(Client::Connector, "report", {"11520"})
        .at(200s)
        .settle();
    EXPECT_EQ(answered.finding(), "");

    // The twelfth restart's failure is on its way as disconnect and connect
    // requests come: its report ends the first request's count, and the
    // latest request still stands, its own report twelve restarts later.
    Judge onItsWay(0, noService);
    onItsWay.call(Client::Controller, "connectAccessorDevice")
        .at(120s)
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .heard(Client::Connector, "report", {"11520"})
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(240s)
        .heard(Client::Connector, "report", {"11520"})
        .at(300s)
        .settle();
    EXPECT_EQ(onItsWay.finding(), "");

    // A report a second after the requests is the latest one's: too soon.
    Judge notOnItsWay(0, noService);
    notOnItsWay.call(Client::Controller, "connectAccessorDevice")
        .at(120s)
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(121s)
        .heard(Client::Connector, "report", {"11520"});
    EXPECT_NE(notOnItsWay.finding().find("sooner than twelve restarts"), std::string::npos)
        << notOnItsWay.finding();

    Judge silent(0, noService);
    silent.call(Client::Controller, "connectAccessorDevice").at(151s).settle();
    EXPECT_NE(silent.finding().find("a connect request went unanswered"), std::string::npos)
        << silent.finding();
}

TEST(ReferenceModelTest, ARefusedServiceExplainsTheFatalReportsOfItsRequests) {
    struct Case {
        engine::Service service;
        Client client;
        std::string operation;
        std::string report;
    };
    const Case cases[] = {
        {engine::Service::Tuif, Client::Controller, "enableWatchdog", "mSession not set"},
        {engine::Service::Tuif, Client::Printer, "sendToSleep", "mSession not set"},
        {engine::Service::Tuif, Client::Printer, "sendReboot", "mStartupService not set"},
        {engine::Service::Fmvl, Client::Controller, "fmvlRequest2", "Fmvl::request2 without a session"},
        {engine::Service::Transfer, Client::Controller, "requestPrinterReady",
         "BoardR742MNP::requestPrinterReady without a transfer service"},
    };
    for (const Case& c : cases) {
        Judge refused(0, {engine::ServiceFault{c.service, true}});
        refused.call(c.client, c.operation).fatal(c.report).at(3s).settle();
        EXPECT_EQ(refused.finding(), "") << c.report;
        Judge served;
        served.call(c.client, c.operation).fatal(c.report);
        EXPECT_NE(served.finding().find("nothing the module was given explains"), std::string::npos)
            << c.report;
    }
}

TEST(ReferenceModelTest, WithoutTheConfigurationTheLinksMayConnectWithAnEmptyAddress) {
    // With the configuration service at fault the module may not know the address, so the model
    // accepts an empty one in connectDevice.
    Judge judge(0, {engine::ServiceFault{engine::Service::SystemConfig, false}});
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/1 value3/4=0x0", 1);
    EXPECT_EQ(judge.finding(), "");

    // With the configuration available, the same empty address is a finding, which shows that the
    // allowance above depends on the fault.
    Judge configured;
    configured.exchange(Kind::AccessorCall, "setEpc set")
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=");
    EXPECT_NE(configured.finding().find("expected id=60 address=127.0.0.1"), std::string::npos)
        << configured.finding();
}

TEST(ReferenceModelTest, AProbeWithoutAnIcmpHandleAnswersUnreachableAndTheEchoIsALaterOnes) {
    struct Case {
        std::string first, second;
    };
    // In the first case the wait of 3006 ms shows that the echo belongs to the second probe. In
    // the second case both waits are 2 ms, so the model has to work it out from the fault.
    for (const Case& c : {Case{"1000", "3006"}, Case{"2", "2"}}) {
        Judge judge;
        // The fault is set after the first request and may still meet its probe, since a probe
        // need not have run when the next command arrives.
        judge.call(Client::Controller, "requestPing", {c.first})
            .stimulus(engine::IcmpFault{false, 9, 1})
            .call(Client::Controller, "requestPing", {c.second})
            .echo(c.second)
            .heard(Client::Controller, "onEngineUnreachable")
            .heard(Client::Controller, "onEngineReachable");
        EXPECT_EQ(judge.finding(), "") << c.first;
    }
    // With a handle every probe sends its own echo.
    Judge judge;
    // No handle fails here, so the first echo must belong to the first probe and wait 1000 ms. One
    // of 3006 ms is out of order.
    judge.call(Client::Controller, "requestPing", {"1000"})
        .call(Client::Controller, "requestPing", {"3006"})
        .echo("3006");
    EXPECT_NE(judge.finding().find("waited 3006 ms; the request gave 1000"), std::string::npos)
        << judge.finding();
}

TEST(ReferenceModelTest, TheProbeWithoutAHandleMayBeTheFirstOfProbesOfTheSameTimeout) {
    // The first probe gets no handle; the second sends the echo of the same
    // wait, the third one of another: the answers follow the probes' order.
    Judge judge;
    // Three probes but two echoes: the first probe fails without one, the echo of 1 ms is the
    // second's and that of 5000 ms the third's. So one unreachable answer comes before two
    // reachable ones.
    judge.stimulus(engine::IcmpFault{false, 24, 1})
        .call(Client::Controller, "requestPing", {"1"})
        .call(Client::Controller, "requestPing", {"1"})
        .call(Client::Controller, "requestPing", {"5000"})
        .echo("1")
        .echo("5000")
        .heard(Client::Controller, "onEngineUnreachable")
        .heard(Client::Controller, "onEngineReachable")
        .heard(Client::Controller, "onEngineReachable");
    EXPECT_EQ(judge.finding(), "");
    // Without a failed handle the first echo is the first probe's.
    Judge strict;
    // An echo without a given status has status 0, which counts as a reply, so the first answer
    // must be reachable.
    strict.call(Client::Controller, "requestPing", {"1"})
        .call(Client::Controller, "requestPing", {"1"})
        .echo("1")
        .echo("1")
        .heard(Client::Controller, "onEngineUnreachable");
    EXPECT_NE(strict.finding().find("expected onEngineReachable"), std::string::npos) << strict.finding();
}

TEST(ReferenceModelTest, AStepPostedBeforeATeardownMayStillRunAndItsPortsMustBeClosed) {
    // The reply at 20 ms lets the next step be posted, and the link is lost before that step runs.
    // It then opens PrintData and Print after the teardown, and its message 2 fails at 40 ms. The
    // judge is returned so that each case can add its own ending.
    auto lostWithTheNextStepPosted = [](Judge& judge) -> Judge& {
        return judge.accessorUpToAdmin()
            .at(20ms)
            .exchange(Kind::AccessorReply, {}, 1, 1)
            .exchange(Kind::AccessorEpc, "connectionError")
            .exchange(Kind::AccessorCall, "startDisconnectSequence")
            .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
            .exchange(Kind::AccessorCall, "closePort Admin")
            .exchange(Kind::AccessorCall, "disconnectDevice")
            .heard(Client::Controller, "onAccessorDisconnected")
            .exchange(Kind::AccessorCall, "openPort PrintData")
            .exchange(Kind::AccessorCall, "openPort Print")
            .exchange(Kind::AccessorSend, "port=Print cmd=0x1001 value0/2=0x1 value1/4=0x1f5 value2/4=0x0", 2)
            .at(40ms)
            .exchange(Kind::AccessorFail, {}, 2);
    };
    // The late step fails and goes through the retry, which closes its ports.
    Judge judge;
    // The failure at 40 ms starts a new pause of 10 s, so the restart is due at 10040 ms.
    lostWithTheNextStepPosted(judge)
        .exchange(Kind::AccessorCall, "closePort PrintData")
        .exchange(Kind::AccessorCall, "closePort Print")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .at(10040ms)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .settle();
    EXPECT_EQ(judge.finding(), "");

    Judge leaky;
    // Here the late step's ports stay open at the disconnect. The finding lists them in the order
    // in which they were opened, without Admin, which the teardown has closed.
    lostWithTheNextStepPosted(leaky).exchange(Kind::AccessorCall, "disconnectDevice");
    EXPECT_EQ(leaky.finding(), "accessor disconnectDevice with ports left open: PrintData, Print");
}

TEST(ReferenceModelTest, WithoutTheStateManagerACommitOfStateZeroNeedsNoRebootRequest) {
    dml::testing::Record finished;
    finished.kind = dml::testing::RecordKind::Event;
    finished.event = 25;
    finished.message = "Plug and play finished, reboot required.";
    finished.component = "EPC_TAVIK2";
    dml::testing::Record syslog;
    syslog.kind = dml::testing::RecordKind::Syslog;
    syslog.message = finished.message;
    sim::host::Reach reach;
    for (bool managed : {false, true}) {
        ReferenceModel model(Judge::settings(), reach);
        if (!managed) model.engineStimulus(engine::ServiceFault{engine::Service::Ssm, false});
        model.moduleConnected(Duration{});
        model.command({1, sim::scenario::Call{Client::Controller, "triggerPlugAndPlayCommit", {}}, "commit"},
                      Duration{});
        model.record(syslog, Duration{});
        model.record(finished, Duration{});
        model.clientEvent(
            sim::scenario::Event{Client::Controller, "onPlugAndPlayCommitted", {"true"}, Duration{}});
        if (managed) {
            ASSERT_TRUE(model.finding());
            EXPECT_NE(model.finding()->text.find("without the reboot request"), std::string::npos);
        } else {
            EXPECT_FALSE(model.finding()) << model.finding()->text;
        }
    }
}

}  // namespace

// ---- Whole runs written by hand -----------------------------------------

// The finding of a run of the text on the virtual clock, empty when it passes.
std::string findingOfRun(const std::string& text, uint64_t seed = 1) {
    auto scenario = sim::scenario::parseScenario(text, "by-hand.scn");
    sim::host::Options options;
    options.clock = sim::host::ClockKind::Virtual;
    options.seed = seed;
    dml::testing::control::outputToNothing();
    auto run = sim::host::runChecked(options, EPC_HOST_DIR, scenario, nullptr);
    if (!run.violation) return {};
    return sim::host::violationText(*run.violation, "by-hand.scn") + "\n" + run.timeline;
}

TEST(ReferenceModelRun, AnEventOfARegisteredSuidReachingTheStatusClientsIsThatEvent) {
    // The factory reads the event's own SUID: a short YS_STSCOMPLETE makes its
    // fatal report and still completes, a status of 0 is relayed, and a SUID
    // nobody registered is unexpected.
    for (const char* line : {"engine unknown-event 0x0020 01", "engine unknown-event 0x0020 0100",
                             "engine unknown-event 0x0010 0000", "engine unknown-event 0x0300 00"}) {
        EXPECT_EQ(findingOfRun(std::string(line) + "\nwait 10ms\n"), "") << line;
    }
}

TEST(ReferenceModelTest, AnEventOfARegisteredSuidOwesWhatThatEventOwes) {
    // The engine tells the event like any other: a short YS_STSCOMPLETE owes
    // its fatal report, and the report is explained.
    Judge judge;
    judge.stimulus(engine::UnknownEvent{0x0020, {0x01}})
        .event(0x0020, {0x01})
        .fatal("Invalid size for YS_STSCOMPLETE")
        .at(5s)
        .settle();
    EXPECT_EQ(judge.finding(), "");
    Judge silent;
    silent.stimulus(engine::UnknownEvent{0x0020, {0x01}}).event(0x0020, {0x01}).at(5s).settle();
    EXPECT_NE(silent.finding().find("Invalid size for YS_STSCOMPLETE"), std::string::npos)
        << silent.finding();
}

TEST(ReferenceModelTest, AConnectionErrorStartsTheDisconnectSequenceWhateverTheState) {
    // A loss tears the link down and leaves its own "connected" as it was.
    // Disconnect and connect requests follow while three more connection
    // errors come on a link that is not up: each error starts the service's
    // sequence, the first disconnect request starts one too (the link still
    // holds itself connected), and the next closes at once.
    Judge judge;
    judge.connectedLink()
        .at(171ms)
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(191ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .portsClosed()
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(202ms)
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .exchange(Kind::AccessorCall, "startDisconnectSequence");
    EXPECT_EQ(judge.finding(), "");
    // With one error and one request on their way, a third sequence has no cause.
    Judge unexplained;
    unexplained.connectedLink()
        .at(171ms)
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(191ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .portsClosed()
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(202ms)
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "disconnectAccessorDevice")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .exchange(Kind::AccessorCall, "startDisconnectSequence");
    EXPECT_NE(unexplained.finding().find("startDisconnectSequence"), std::string::npos)
        << unexplained.finding();
}

TEST(ReferenceModelTest, ADisconnectRequestAfterALossStillRunsTheServicesDisconnectSequence) {
    // The loss's teardown leaves the link "connected": the controller's
    // later disconnect request informs the accessor's clients through the
    // service's sequence, rather than closing at once.
    for (bool sequence : {true, false}) {
        SCOPED_TRACE(sequence ? "through the sequence" : "closed at once");
        Judge judge;
        judge.connectedLink()
            .at(171ms)
            .exchange(Kind::AccessorEpc, "connectionError")
            .exchange(Kind::AccessorCall, "startDisconnectSequence")
            .at(191ms)
            .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
            .portsClosed()
            .heard(Client::Controller, "onAccessorDisconnected")
            .at(500ms)
            .call(Client::Controller, "disconnectAccessorDevice")
            .at(501ms);
        if (sequence) {
            judge.exchange(Kind::AccessorCall, "startDisconnectSequence")
                .exchange(Kind::AccessorEpc, "disconnectSequenceComplete");
        }
        judge.exchange(Kind::AccessorCall, "disconnectDevice")
            .heard(Client::Controller, "onAccessorDisconnected");
        if (sequence) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("expected startDisconnectSequence for the disconnect request"),
                      std::string::npos)
                << judge.finding();
        }
    }
}

TEST(ReferenceModelTest, ALateFailureMetByADisconnectRequestOnItsWayMayGoThroughTheRetryFirst) {
    // A loss tears the attempt down while the print step is out; the step
    // fails as the controller asks to disconnect. The failure's retry may run
    // before the request: its session disconnect, then the request's own.
    Judge judge;
    judge.accessorUpToAdmin()
        .at(10ms)
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(30ms)
        .exchange(Kind::AccessorReply, {}, 1, 1)
        .exchange(Kind::AccessorCall, "openPort PrintData")
        .exchange(Kind::AccessorCall, "openPort Print")
        .exchange(Kind::AccessorSend, "port=Print cmd=0x1001 value0/2=0x1 value1/4=0x1f5 value2/4=0x0", 2)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "closePort PrintData")
        .exchange(Kind::AccessorCall, "closePort Print")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(60ms)
        .call(Client::Controller, "disconnectAccessorDevice")
        .exchange(Kind::AccessorFail, {}, 2)
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(5s)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, APortLookupFaultFailsOnlyAStepThatLooksAPortUp) {
    // The scan reply posts the event step, which sends on the admin port it
    // holds; a disconnect request closes the link before it runs. Both
    // lookups that give nothing are left for the next two attempts.
    Judge judge;
    judge.accessorUpToScan()
        .at(100ms)
        .call(Client::Controller, "disconnectAccessorDevice")
        .stimulus(engine::NoPort{2})
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorReply, {}, 4, 1)
        .portsClosed()
        .heard(Client::Controller, "onAccessorDisconnected");
    for (Duration at : {Duration{100ms}, Duration{119ms}}) {
        judge.at(at);
        if (at == Duration{119ms}) judge.call(Client::Controller, "connectAccessorDevice");
        judge.exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .exchange(Kind::AccessorCall, "openPort Admin")
            .exchange(Kind::AccessorCall, "closePort Admin")
            .exchange(Kind::AccessorCall, "disconnectDevice");
    }
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, AConnectRequestClosesLeftoverPortsBeforeADisconnectRequestMadeAfterIt) {
    // The admin reply's check posted the print step before a loss tore the
    // attempt down; it ran after and opened two ports. A connect request then
    // a disconnect request: the connect closes them, disconnects the session
    // and starts again; the disconnect request acts after it.
    Judge judge;
    judge.accessorUpToAdmin()
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(20ms)
        .exchange(Kind::AccessorReply, {}, 1, 1)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .exchange(Kind::AccessorCall, "openPort PrintData")
        .exchange(Kind::AccessorCall, "openPort Print")
        .exchange(Kind::AccessorSend, "port=Print cmd=0x1001 value0/2=0x1 value1/4=0x1f5 value2/4=0x0", 2)
        .at(50ms)
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "disconnectAccessorDevice")
        .exchange(Kind::AccessorCall, "closePort PrintData")
        .exchange(Kind::AccessorCall, "closePort Print")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin");
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelRun, AnEchoSendThatGetsNoReplyOwesUnreachable) {
    // The engine may leave a send without any reply; the probe still answers
    // the controller, unreachable, within the request's timeout.
    const std::string run =
        "engine echo no-reply\ncontroller requestPing 500\n"
        "expect controller onEngineUnreachable within 1s\nwait 1s\n";
    EXPECT_EQ(findingOfRun(run), "");
    // The same run with the answer never coming is a finding.
    Judge judge;
    judge.call(Client::Controller, "requestPing", {"500"}).at(1ms);
    Engine::Exchange none;
    none.kind = Kind::Echo;
    none.text = "127.0.0.1 -> 127.0.0.1";
    none.bytes = {'D', 'a', 't', 'a', ' ', 'B', 'u', 'f', 'f', 'e', 'r', 0};
    none.detail = "500";
    none.number = 0;  // no reply
    judge.exchange(none).at(1s).settle();
    EXPECT_NE(judge.finding().find("requestPing got no answer"), std::string::npos) << judge.finding();
}

TEST(ReferenceModelRun, TwoNoPortLinesFailTwoLookups) {
    // Each line adds its count to the lookups still to give nothing, on the
    // engine's side and the judge's: the first attempt and its restart fail,
    // the second restart logs in.
    auto scenario = sim::scenario::parseScenario(
        "engine no-port\nengine no-port\ncontroller connectAccessorDevice\nwait 25s\n", "no-port.scn");
    sim::host::Options options;
    options.clock = sim::host::ClockKind::Virtual;
    dml::testing::control::outputToNothing();
    auto run = sim::host::runChecked(options, EPC_HOST_DIR, scenario, nullptr);
    EXPECT_FALSE(run.violation) << sim::host::violationText(*run.violation, "no-port.scn");
    std::istringstream timeline(run.timeline);
    std::vector<std::string> logins;
    for (std::string line; std::getline(timeline, line);)
        if (line.find("<- accessor admin:") != std::string::npos) logins.push_back(line);
    ASSERT_EQ(logins.size(), 1u) << run.timeline;
    EXPECT_NE(logins[0].find("20.000s"), std::string::npos) << run.timeline;
    // A message sent while a lookup of its step was still to give nothing is
    // a finding.
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{1})
        .stimulus(engine::NoPort{1})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(10s)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1);
    EXPECT_NE(judge.finding().find("still to give nothing"), std::string::npos) << judge.finding();
}

TEST(ReferenceModelTest, TheEventStepFailsWhenItsLookupOfTheAdminPortGivesNothing) {
    // With no disconnect request on its way, only the event step's failed
    // lookup explains the teardown after the scan reply; the restart follows.
    Judge judge;
    judge.accessorUpToScan()
        .at(100ms)
        .stimulus(engine::NoPort{2})
        .exchange(Kind::AccessorReply, {}, 4, 1)
        .portsClosed()
        .at(10100ms)
        .attemptFailingAtTheAdminPort();
    EXPECT_EQ(judge.finding(), "");
}

// ---- A world that varies: the service's confirmations and late replies --------

// The controller hears onAccessorConnected once per sequence the service
// confirmed: a second confirmation of the same sequence, or one no sequence
// asked for, acts on nothing.
TEST(AWorldThatVaries, AConfirmationTwiceOrUnaskedTellsTheControllerNothing) {
    const std::vector<std::pair<std::string, std::function<void(Judge&)>>> cases = {
        {"twice",
         [](Judge& judge) { judge.connectedLink().exchange(Kind::AccessorEpc, "connectSequenceComplete"); }},
        {"unasked before any request",
         [](Judge& judge) {
             judge.exchange(Kind::AccessorCall, "setEpc set")
                 .exchange(Kind::AccessorEpc, "connectSequenceComplete");
         }},
        {"unasked while the sequence is under way",
         [](Judge& judge) {
             judge.accessorUpToScan().exchange(Kind::AccessorEpc, "connectSequenceComplete");
         }},
    };
    for (const auto& [name, confirm] : cases) {
        Judge quiet;
        confirm(quiet);
        quiet.at(1s).settle();
        EXPECT_EQ(quiet.finding(), "") << name;
        Judge told;
        confirm(told);
        told.heard(Client::Controller, "onAccessorConnected");
        EXPECT_NE(told.finding().find("onAccessorConnected"), std::string::npos)
            << name << ": " << told.finding();
    }
}

// A late success of the event notifications of an attempt given up, which
// the service hands over while a later attempt is under way, is no reply of
// that attempt: it does not complete the sequence.
TEST(AWorldThatVaries, ALateEventNotificationsSuccessInALaterAttemptCompletesNothing) {
    auto lostAndRestarted = [](Judge& judge) {
        judge.accessorUpToScan()
            .exchange(Kind::AccessorReply, {}, 4, 1)
            .exchange(Kind::AccessorSend,
                      "port=Admin cmd=0x6 value0/4=0x0 value1/4=0x22008808 value2/4=0x20000008 "
                      "value3/4=0x11180058 value4/4=0xe00018",
                      5)
            .at(10ms)
            .exchange(Kind::AccessorEpc, "connectionError")
            .exchange(Kind::AccessorCall, "startDisconnectSequence")
            .at(30ms)
            .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
            .portsClosed()
            .heard(Client::Controller, "onAccessorDisconnected")
            .at(40ms)
            .call(Client::Controller, "connectAccessorDevice")
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .exchange(Kind::AccessorCall, "openPort Admin")
            .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 6)
            .at(90ms)
            .exchange(Kind::AccessorReply, {}, 5, 1);
    };
    Judge sound;
    lostAndRestarted(sound);
    sound.at(100ms).settle();
    EXPECT_EQ(sound.finding(), "");
    EXPECT_TRUE(sound.reach().reached().count(
        "accessor mend: a late success of the event notifications in a later attempt acts on nothing"));

    Judge completed;
    lostAndRestarted(completed);
    completed.exchange(Kind::AccessorCall, "completeConnectSequence");
    EXPECT_NE(completed.finding().find("completeConnectSequence"), std::string::npos) << completed.finding();
}

// ---- Promises owed, each with its due time ------------------------------------

TEST(PromisesOwed, AConnectionErrorIsTornDownAndItsConfirmationClosesTheLink) {
    Judge sound;
    sound.connectedLink()
        .at(1s)
        .exchange(Kind::AccessorEpc, "connectionError")
        .at(1010ms)
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .portsClosed()
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(10s)
        .settle();
    EXPECT_EQ(sound.finding(), "");

    Judge kept;  // the loss never reaches the service: the controller never hears the link went down
    kept.connectedLink().at(1s).exchange(Kind::AccessorEpc, "connectionError").at(1015ms).settle();
    EXPECT_EQ(kept.finding(), "");
    kept.at(1025ms).settle();
    EXPECT_NE(kept.finding().find("connection error at 1.000s was not torn down"), std::string::npos)
        << kept.finding();

    Judge unclosed;  // the service confirmed the disconnect sequence, the ports stay open
    unclosed.connectedLink()
        .at(1s)
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .at(1025ms)
        .settle();
    EXPECT_NE(unclosed.finding().find("was not followed by the teardown"), std::string::npos)
        << unclosed.finding();
}

TEST(PromisesOwed, ACommitOfState2Or3GivesEvent11561BeforeItsTrue) {
    for (int32_t state : {2, 3}) {
        Judge sound;
        sound.plugAndPlayState(state)
            .call(Client::Controller, "triggerPlugAndPlayCommit")
            .heard(Client::Controller, "onPlugAndPlayEvent", {"11561"})
            .heard(Client::Controller, "onPlugAndPlayCommitted", {"true"});
        EXPECT_EQ(sound.finding(), "") << state;

        Judge silent;
        silent.plugAndPlayState(state)
            .call(Client::Controller, "triggerPlugAndPlayCommit")
            .heard(Client::Controller, "onPlugAndPlayCommitted", {"true"});
        EXPECT_NE(silent.finding().find("without onPlugAndPlayEvent 11561 before it"), std::string::npos)
            << silent.finding();
    }
    // A state changed to 0 while the commit was queued may give either outcome.
    Judge changed;
    changed.plugAndPlayState(2)
        .call(Client::Controller, "triggerPlugAndPlayCommit")
        .plugAndPlayState(0)
        .trace(0, "")
        .heard(Client::Controller, "onPlugAndPlayCommitted", {"true"});
    EXPECT_EQ(changed.finding().find("11561"), std::string::npos) << changed.finding();
}

TEST(PromisesOwed, AProbeSendsItsEchoUnlessTheIcmpHelperFails) {
    Judge silent;  // no echo, no ICMP fault pending
    silent.call(Client::Controller, "requestPing", {"500"}).heard(Client::Controller, "onEngineUnreachable");
    EXPECT_NE(silent.finding().find("without the probe's echo while no ICMP fault was pending"),
              std::string::npos)
        << silent.finding();

    Judge noHandle;  // the helper gives no handle: no echo, unreachable
    noHandle.stimulus(engine::IcmpFault{false, 9, 1})
        .call(Client::Controller, "requestPing", {"500"})
        .heard(Client::Controller, "onEngineUnreachable");
    EXPECT_EQ(noHandle.finding(), "");

    Judge used;  // that fault was used by the probe before
    used.stimulus(engine::IcmpFault{false, 9, 1})
        .call(Client::Controller, "requestPing", {"500"})
        .heard(Client::Controller, "onEngineUnreachable")
        .call(Client::Controller, "requestPing", {"500"})
        .heard(Client::Controller, "onEngineUnreachable");
    EXPECT_NE(used.finding().find("no ICMP fault was pending"), std::string::npos) << used.finding();
}

TEST(PromisesOwed, WhatIsOwedSaysSinceWhenAndByWhichRow) {
    struct Case {
        std::string operation, owed;
    };
    for (const Case& c : {Case{"fmvlRequest1",
                               "\"request1\"; not seen: owed since 1.000s by \"relay: fmvlRequest1 -> fmvl "
                               "request1\""},
                          Case{"requestPrinterReady",
                               "\"requestPrinterReady\"; not seen: owed since 1.000s by \"relay: "
                               "requestPrinterReady -> transfer requestPrinterReady\""}}) {
        Judge judge;
        judge.at(1s).call(Client::Controller, c.operation).at(1025ms).settle();
        EXPECT_EQ(judge.finding(), "") << c.operation;
        judge.at(1035ms).settle();
        EXPECT_NE(judge.finding().find(c.owed), std::string::npos) << judge.finding();
    }
}

TEST(PromisesOwed, TheScanRepliesResultIsTracedAtLevelOne) {
    Judge sound(1);
    sound.accessorUpToScan()
        .exchange(Kind::AccessorReply, {}, 4, 1)
        .trace(1, "Accessor::initScanReply [result=1].", "Accessor::initScanReply")
        .at(5s)
        .settle();
    EXPECT_EQ(sound.finding().find("initScanReply"), std::string::npos) << sound.finding();

    Judge detail(1);  // written at level 2 only: missing at level 1
    detail.accessorUpToScan()
        .exchange(Kind::AccessorReply, {}, 4, 1)
        .trace(2, "Accessor::initScanReply [result=1].")
        .at(5s)
        .settle();
    EXPECT_NE(detail.finding().find("Accessor::initScanReply [result=1]."), std::string::npos)
        << detail.finding();

    Judge tornDown(1);  // a teardown seen first may have given the check up
    tornDown.accessorUpToScan()
        .exchange(Kind::AccessorReply, {}, 4, 1)
        .exchange(Kind::AccessorCall, "closePort Admin")
        .at(5s)
        .settle();
    EXPECT_EQ(tornDown.finding().find("initScanReply"), std::string::npos) << tornDown.finding();
}

TEST(PromisesOwed, TheConsoleTextIsTracedWithoutItsLineEnds) {
    // "DLM,+++ REBOOT +++" with CR LF, and "DLM,DEEPSLEEP IN" with CR LF.
    auto console = [](const std::string& text) {
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(text.size()), 0, 0, 0};
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    };
    Judge sound(2);
    sound.event(0x5700, console("DLM,DEEPSLEEP IN\r\n"))
        .trace(2, "[getBootromString=DLM,DEEPSLEEP IN]")
        .trace(2, "[message=DLM,DEEPSLEEP IN]", {}, "TAVIK")
        .trace(2, "[MessageType=MessageType_DeepSleepEnter]", {}, "TAVIK")
        .at(5s)
        .settle();
    EXPECT_EQ(sound.finding(), "");

    Judge kept(2);  // the carriage return kept: the line matches nothing
    kept.event(0x5700, console("DLM,DEEPSLEEP IN\r\n"))
        .trace(2, "[getBootromString=DLM,DEEPSLEEP IN\r]")
        .at(5s)
        .settle();
    EXPECT_NE(kept.finding().find("by \"console: the text traced without its line ends\""), std::string::npos)
        << kept.finding();
}

// ---- Faults scoped to what they touch, while they last -------------------------

TEST(FaultsScoped, ARefusedLoginIsExcusedOnlyByAFaultOfTheLoginInForce) {
    struct Case {
        std::string name;
        std::vector<engine::Action> faults;
        bool excused;
    };
    const std::vector<Case> cases = {
        {"none", {}, false},
        {"a notification an hour before", {engine::Notification{1}}, false},
        {"a loss an hour before", {engine::ConnectionError{}}, false},
        {"another code", {engine::LoginCode{"314159"}}, true},
        {"another code, then the right one again",
         {engine::LoginCode{"314159"}, engine::LoginCode{""}},
         false},
        {"a clock off by five minutes", {engine::ClockSkew{5}}, true},
        {"a clock off by five minutes, then set right", {engine::ClockSkew{5}, engine::ClockSkew{0}}, false},
        {"the admin step's fail line", {engine::Fail{engine::Step::Admin, 2, 1}}, true},
        {"the print step's fail line", {engine::Fail{engine::Step::Print, 2, 1}}, false},
    };
    for (const Case& c : cases) {
        Judge judge;
        for (const auto& fault : c.faults) judge.stimulus(fault);
        judge.at(3600s).accessorUpToAdmin().exchange(Kind::AccessorReply, {}, 1, 2);
        const bool caught = judge.finding().find("refused the admin login") != std::string::npos;
        EXPECT_EQ(caught, !c.excused) << c.name << ": " << judge.finding();
    }
}

// A world whose identity's token does not fit the admin step's 36-byte
// buffer: the token is not built, the admin message goes out with an empty
// token field (or none) and the step reports "Failed to get password" with
// the login name and the buffer size; the engine then refuses the login,
// which that identity excuses. At exactly 36 bytes the token is built.
TEST(AWorldThatVaries, ATokenThatDoesNotFitTheBufferIsNotBuiltAndIsReported) {
    const std::string report = "Failed to get password for the login name LongLoginName (buffer of 36 bytes)";
    struct Case {
        std::string name;
        int tokenLength;
        std::string send;                  // the admin message's image
        std::optional<std::string> fatal;  // the report made with it
        std::string finding;               // what the model says, empty for nothing
    };
    const std::vector<Case> cases = {
        {"37 bytes, an empty token and the report", 37, "data0/0 ", report, ""},
        {"65 bytes, no token field and the report", 65, "", report, ""},
        {"37 bytes sent as built", 37, "data0/37 ", report, "expected send port=Admin cmd=0x1 data0/0"},
        {"37 bytes without the report", 37, "data0/0 ", std::nullopt,
         "expected the fatal report \"Failed to get password\""},
        {"37 bytes, a report without the login name", 37, "data0/0 ",
         "Failed to get password (buffer of 36 bytes)", "expected it to give the login name"},
        {"36 bytes fit", 36, "data0/36 ", std::nullopt, ""},
        {"36 bytes fit, and a report", 36, "data0/36 ", report, "nothing the module was given explains"},
    };
    for (const Case& c : cases) {
        ModelSettings settings = Judge::settings();
        settings.tokenLength = c.tokenLength;
        settings.loginName = "LongLoginName";
        Judge judge(settings);
        judge.exchange(Kind::AccessorCall, "setEpc set")
            .call(Client::Controller, "connectAccessorDevice")
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .exchange(Kind::AccessorCall, "openPort Admin")
            .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 " + c.send + "value3/4=0x0", 1);
        if (c.fatal) judge.fatal(*c.fatal);
        judge.at(20ms).exchange(Kind::AccessorReply, {}, 1, c.tokenLength > 36 ? 2 : 1).at(31ms).settle();
        if (c.finding.empty()) {
            EXPECT_EQ(judge.finding(), "") << c.name;
        } else {
            EXPECT_NE(judge.finding().find(c.finding), std::string::npos)
                << c.name << ": " << judge.finding();
        }
    }
}

// A fail line gives its result to a message when the engine gets it: the
// reply carries that result even when a new line for the step came before
// the reply, and the new line's count is the next messages'.
TEST(FaultsScoped, AFailLineBindsTheMessagesItMetNotTheRepliesThatFollow) {
    Judge judge;
    judge.stimulus(engine::Fail{engine::Step::Admin, 2, 1})
        .accessorUpToAdmin()
        .at(10ms)
        .stimulus(engine::Fail{engine::Step::Admin, 1, 1})
        .at(20ms)
        .exchange(Kind::AccessorReply, {}, 1, 2);
    EXPECT_EQ(judge.finding(), "");
}

TEST(FaultsScoped, RetriesUsedUpNeedAFaultThatHeldSinceTheLatestConnectRequest) {
    // Thirteen attempts that fail at the admin step with an error, 10 s apart,
    // then error 11520. Without a fault of a step since the request no engine
    // fails them.
    auto run = [](Judge& judge) {
        judge.exchange(Kind::AccessorCall, "setEpc set").call(Client::Controller, "connectAccessorDevice");
        Duration at{};
        for (int attempt = 0; attempt <= 12; ++attempt) {
            const int32_t number = attempt + 1;
            judge.at(at)
                .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
                .exchange(Kind::AccessorCall, "openPort Admin")
                .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", number)
                .exchange(Kind::AccessorFail, {}, number);
            if (attempt == 12) break;
            judge.exchange(Kind::AccessorCall, "closePort Admin")
                .exchange(Kind::AccessorCall, "disconnectDevice");
            at += 10s;
        }
        judge.heard(Client::Connector, "report", {"11520"});
    };
    Judge errors;
    errors.stimulus(engine::Fail{engine::Step::Admin, std::nullopt, 13});
    run(errors);
    EXPECT_EQ(errors.finding(), "");

    Judge lateNotice;  // the only fault came long before and touches no step
    lateNotice.stimulus(engine::Notification{1}).at(3600s);
    run(lateNotice);
    EXPECT_NE(lateNotice.finding().find("error 11520 with no fault that can fail a step"), std::string::npos)
        << lateNotice.finding();
}

TEST(ReferenceModelTest, AStepALossOvertookMayLeaveItsFaultForTheNextAttempt) {
    // The scan reply succeeds and a connection error follows: the event
    // step it posted may run before the loss or act on nothing after it, so
    // a lookup or creation fault drawn then may be used by it or left for
    // the attempts that follow. Here the connect request made meanwhile is
    // served once the ports are closed, and both faults fail its attempts.
    for (const engine::Action& fault :
         {engine::Action{engine::NoPort{2}}, engine::Action{engine::NoMessage{2}}}) {
        Judge judge;
        judge.accessorUpToScan()
            .at(100ms)
            .exchange(Kind::AccessorReply, {}, 4, 1)
            .call(Client::Controller, "connectAccessorDevice")
            .exchange(Kind::AccessorEpc, "connectionError")
            .stimulus(fault)
            .exchange(Kind::AccessorCall, "startDisconnectSequence")
            .at(120ms)
            .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
            .portsClosed()
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .heard(Client::Controller, "onAccessorDisconnected")
            .exchange(Kind::AccessorCall, "openPort Admin")
            .exchange(Kind::AccessorCall, "closePort Admin")
            .exchange(Kind::AccessorCall, "disconnectDevice")
            .at(10120ms)
            .attemptFailingAtTheAdminPort()
            .settle();
        EXPECT_EQ(judge.finding(), "") << fault.index();
    }
}

TEST(ReferenceModelTest, ARequestThatMetTheRestartActsBeforeOneMadeBehindADisconnectRequest) {
    // Connect, disconnect and connect requests come as the retry pause ends.
    // The timer's restart fails; the first request then starts afresh, the
    // disconnect request closes at once, and the last request starts again:
    // the requests act in the order made, whichever the restart served.
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoMessage{2})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(10s)
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, ARequestThatMetTheRestartActsBeforeOneMadeAfterTheRestartFailed) {
    // Connect and disconnect requests come as the retry pause ends; the
    // timer's restart fails on its lookup and is torn down before they act,
    // and a third request comes then. The first request starts afresh, the
    // disconnect request closes at once, the third starts again and fails:
    // none of these session calls is a restart.
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{1})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(10s)
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "disconnectAccessorDevice")
        .stimulus(engine::NoPort{13})
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .at(10001ms)
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .at(10002ms)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .attemptFailingAtTheAdminPort()
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(10040ms)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, ARequestThatMetALostRestartActsBeforeOneMadeAsTheLossWasTornDown) {
    // A connect request meets the retry pause as it ends and the restart is
    // lost; a second request comes as the loss is torn down. The first
    // starts afresh once the ports are closed, that sequence is lost too,
    // and the second starts once its ports are closed.
    auto adminSent = [](Judge& judge, int32_t message) -> Judge& {
        return judge.exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .exchange(Kind::AccessorCall, "openPort Admin")
            .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", message);
    };
    auto lossTornDown = [](Judge& judge) -> Judge& {
        return judge.exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
            .exchange(Kind::AccessorCall, "closePort Admin")
            .exchange(Kind::AccessorCall, "disconnectDevice");
    };
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{2})
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .attemptFailingAtTheAdminPort()
        .at(10s)
        .call(Client::Controller, "connectAccessorDevice");
    adminSent(judge, 1)
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(10020ms)
        .call(Client::Controller, "connectAccessorDevice");
    lossTornDown(judge);
    adminSent(judge, 2)
        .heard(Client::Controller, "onAccessorDisconnected")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(10040ms);
    lossTornDown(judge);
    adminSent(judge, 3).heard(Client::Controller, "onAccessorDisconnected").settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, ARequestThatMetALostRestartActsBeforeOneMadeAfterItsHandOversOfTheRestart) {
    // A connect request meets the restart, which is lost; the loss is torn
    // down 21 ms after the restart, and a second request comes then. The
    // first waited for that teardown, so it still acts first: its sequence
    // fails, and the second starts afresh from the retry pause.
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{1})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(10s)
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1)
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(10021ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .stimulus(engine::NoPort{2})
        .heard(Client::Controller, "onAccessorDisconnected")
        .attemptFailingAtTheAdminPort()
        .attemptFailingAtTheAdminPort()
        .at(10050ms)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, AConnectRequestMadeAsTheSequenceIsConfirmedMayClearConnectedAfterIt) {
    // A connect request and a disconnect request come as the service
    // confirms the sequence and the link is lost: the connect request may act
    // after the confirmation and clear "connected", so a later disconnect
    // request closes at once.
    Judge judge;
    judge.accessorUpToCompletion()
        .at(200ms)
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "disconnectAccessorDevice")
        .exchange(Kind::AccessorEpc, "connectSequenceComplete")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .portsClosed()
        .heard(Client::Controller, "onAccessorConnected")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(220ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(235ms)
        .call(Client::Controller, "disconnectAccessorDevice")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, TheAttemptsOwnPortsClosedByADisconnectRequestAreNoLeftovers) {
    // A connect request meets the sequence under way; a disconnect request
    // comes as the service confirms it and closes the link at once. That
    // teardown is the request's: a later loss leaves nothing "connected",
    // and a later disconnect request closes at once too.
    Judge judge;
    judge.accessorUpToScan()
        .exchange(Kind::AccessorReply, {}, 4, 1)
        .exchange(
            Kind::AccessorSend,
            "port=Admin cmd=0x6 value0/4=0x0 value1/4=0x22008808 value2/4=0x20000008 value3/4=0x11180058 "
            "value4/4=0xe00018",
            5)
        .at(30ms)
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorReply, {}, 5, 1)
        .exchange(Kind::AccessorCall, "completeConnectSequence")
        .at(60ms)
        .call(Client::Controller, "disconnectAccessorDevice")
        .at(70ms)
        .exchange(Kind::AccessorEpc, "connectSequenceComplete")
        .portsClosed()
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(10s)
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(10020ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(21s)
        .call(Client::Controller, "disconnectAccessorDevice")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, An11520HeardAfterTheNextRequestActedEndsTheCountBeforeIt) {
    // The twelfth restart fails as a connect request comes: the request
    // closes the failed attempt's ports and starts again, and error 11520 of
    // the count before it is heard after that. The latest request stands.
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{14})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort();
    judge.restartsFailingAtTheAdminPort();
    judge.at(120s)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .at(120020ms)
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .attemptFailingAtTheAdminPort()
        .heard(Client::Connector, "report", {"11520"})
        .at(125s)
        .settle();
    EXPECT_EQ(judge.finding(), "");

    // Three requests come as the twelfth restart's failure is on its way,
    // and its report is heard before any of them acted.
    Judge three;
    three.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{15})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort();
    three.restartsFailingAtTheAdminPort();
    three.at(120s)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .heard(Client::Connector, "report", {"11520"})
        .at(120020ms)
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .attemptFailingAtTheAdminPort()
        .at(125s)
        .settle();
    EXPECT_EQ(three.finding(), "");
}

TEST(ReferenceModelTest, An11520MayComeAfterTheTeardownOfADisconnectRequestItsFailureOvertook) {
    // The twelfth restart fails as a disconnect request comes: the failure's
    // retry runs first and reports 11520, and the request then closes the
    // ports the failed attempt left open; the report is heard after that
    // teardown.
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{13})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort();
    judge.restartsFailingAtTheAdminPort();
    judge.at(120s)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .at(120010ms)
        .call(Client::Controller, "disconnectAccessorDevice")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .heard(Client::Connector, "report", {"11520"})
        .at(125s)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, TheTwelfthRestartMayRunBeforeARequestMadeAsItWasDue) {
    // A connect request comes as the twelfth restart is due: the restart
    // runs first, fails at once and reports 11520 of the count before the
    // request, which then closes the failed attempt's ports and starts again.
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{14})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort();
    judge.restartsFailingAtTheAdminPort();
    judge.at(120s)
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .heard(Client::Connector, "report", {"11520"})
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .attemptFailingAtTheAdminPort()
        .at(125s)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, RequestsThatMeetTheRestartActInTheOrderMadeWhileOnTheirWay) {
    // Two connect requests meet the retry pause as it ends: the restart
    // fails, and each request then starts afresh, in the order made.
    Judge inOrder;
    inOrder.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{4})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(10s)
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .attemptFailingAtTheAdminPort()
        .attemptFailingAtTheAdminPort()
        .at(10040ms)
        .settle();
    EXPECT_EQ(inOrder.finding(), "");

    // A request made once the one the restart served has surely acted, and
    // after a loss tore that restart down, is the one the next session
    // connectDevice serves: its twelve restarts come after it, then 11520.
    Judge later;
    later.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{1})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(10s)
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1)
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(10020ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(10100ms)
        .stimulus(engine::NoPort{13})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort();
    later.restartsFailingAtTheAdminPort(10100ms);
    later.at(130100ms)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .heard(Client::Connector, "report", {"11520"})
        .settle();
    EXPECT_EQ(later.finding(), "");

    // A request made as the loss of the restart that served an earlier one
    // is torn down meets the sequence that follows: whichever request that
    // sequence is, the twelve restarts after it end in 11520.
    Judge meeting;
    meeting.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{3})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(10s)
        .attemptFailingAtTheAdminPort()
        .at(20s)
        .attemptFailingAtTheAdminPort()
        .at(30s)
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1)
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(30020ms)
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .stimulus(engine::NoPort{13})
        .attemptFailingAtTheAdminPort();
    meeting.restartsFailingAtTheAdminPort(30020ms);
    meeting.at(150020ms)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .heard(Client::Connector, "report", {"11520"})
        .settle();
    EXPECT_EQ(meeting.finding(), "");

    // Requests that met the restart and a loss of it have acted once the
    // loss is torn down: a request made later is the next sequence's, its
    // twelve restarts after it.
    Judge behind;
    behind.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{1})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(10s)
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1)
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(10020ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(10120ms)
        .stimulus(engine::NoPort{13})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort();
    behind.restartsFailingAtTheAdminPort(10120ms);
    behind.at(130120ms)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .heard(Client::Connector, "report", {"11520"})
        .settle();
    EXPECT_EQ(behind.finding(), "");

    // Two requests meet the pause as the restart is lost, and a third comes
    // as a second loss is torn down; the sequence that follows fails every
    // time. Every request has acted by the first restart: the restarts count
    // from that sequence, twelve of them before 11520.
    Judge acted;
    acted.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{1})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(10s)
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1)
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(10020ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(10100ms)
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(10120ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .stimulus(engine::NoPort{13})
        .attemptFailingAtTheAdminPort();
    acted.restartsFailingAtTheAdminPort(10120ms);
    acted.at(130120ms)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .heard(Client::Connector, "report", {"11520"})
        .settle();
    EXPECT_EQ(acted.finding(), "");
}

TEST(ReferenceModelTest, ConnectRequestsALossOvertakesAtTheConfirmationAreServedOnceItsPortsClose) {
    // The service confirms the sequence and the link is lost at once; the
    // connect requests made then act after the loss, meet its disconnect
    // sequence and start again once its ports are closed. A request made
    // well before the loss was served by the confirmed sequence: after the
    // loss's teardown nothing restarts for it.
    auto confirmedThenLost = [](Judge& judge, Duration requestsAt) -> Judge& {
        judge.accessorUpToScan()
            .exchange(Kind::AccessorReply, {}, 4, 1)
            .exchange(Kind::AccessorSend,
                      "port=Admin cmd=0x6 value0/4=0x0 value1/4=0x22008808 value2/4=0x20000008 "
                      "value3/4=0x11180058 value4/4=0xe00018",
                      5)
            .exchange(Kind::AccessorReply, {}, 5, 1)
            .exchange(Kind::AccessorCall, "completeConnectSequence")
            .at(requestsAt)
            .call(Client::Controller, "connectAccessorDevice")
            .call(Client::Controller, "connectAccessorDevice")
            .at(200ms)
            .exchange(Kind::AccessorEpc, "connectSequenceComplete")
            .exchange(Kind::AccessorEpc, "connectionError")
            .exchange(Kind::AccessorCall, "startDisconnectSequence")
            .heard(Client::Controller, "onAccessorConnected")
            .at(220ms)
            .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
            .portsClosed()
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .heard(Client::Controller, "onAccessorDisconnected")
            .exchange(Kind::AccessorCall, "openPort Admin")
            .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 6);
        return judge;
    };
    Judge overtaken;
    confirmedThenLost(overtaken, 200ms).settle();
    EXPECT_EQ(overtaken.finding(), "");

    Judge served;
    confirmedThenLost(served, 150ms).settle();
    EXPECT_NE(served.finding().find("accessor connectDevice that no connect request and no retry explains"),
              std::string::npos)
        << served.finding();
}

TEST(ReferenceModelTest, ProbesWithoutAHandleArePlacedByEveryEchoThatFollows) {
    // Two handle creations fail for five probes of waits 100, 1, 100, 1 and
    // 1000: the first two get none, the other three send their echoes. The
    // first echo (wait 100) fits the first probe or the third: which one
    // lacked a handle shows only with the echoes that follow, seen before
    // or after the verdicts.
    for (bool echoesFirst : {true, false}) {
        Judge judge;
        judge.stimulus(engine::IcmpFault{false, 12, 1})
            .stimulus(engine::IcmpFault{false, 12, 1})
            .call(Client::Controller, "requestPing", {"100"})
            .call(Client::Controller, "requestPing", {"1"})
            .call(Client::Controller, "requestPing", {"100"})
            .call(Client::Controller, "requestPing", {"1"})
            .call(Client::Controller, "requestPing", {"1000"})
            .echo("100");
        if (echoesFirst) judge.echo("1").echo("1000");
        judge.heard(Client::Controller, "onEngineUnreachable")
            .heard(Client::Controller, "onEngineUnreachable");
        if (!echoesFirst) judge.echo("1").echo("1000");
        judge.heard(Client::Controller, "onEngineReachable")
            .heard(Client::Controller, "onEngineReachable")
            .heard(Client::Controller, "onEngineReachable");
        EXPECT_EQ(judge.finding(), "") << echoesFirst;
    }
    // With one failed creation only, the second probe had its handle: its
    // echo (wait 1) must come before the third's.
    Judge oneFailure;
    oneFailure.stimulus(engine::IcmpFault{false, 12, 1})
        .call(Client::Controller, "requestPing", {"100"})
        .call(Client::Controller, "requestPing", {"1"})
        .call(Client::Controller, "requestPing", {"100"})
        .echo("100")
        .heard(Client::Controller, "onEngineUnreachable")
        .heard(Client::Controller, "onEngineUnreachable");
    EXPECT_NE(oneFailure.finding().find("expected onEngineReachable"), std::string::npos)
        << oneFailure.finding();
}

TEST(ReferenceModelTest, AFailureAfterALookupFaultAnOvertakenStepMayHaveUsedMayBeACreations) {
    // Two lookup faults come as the scan reply meets a disconnect request:
    // the event step may have used one before the teardown. Two creation
    // faults follow. Of the three failed attempts after it, the second
    // failed on the last lookup fault or on the first creation fault, so the
    // fourth attempt's message may be sent.
    Judge judge;
    judge.accessorUpToScan()
        .at(100ms)
        .stimulus(engine::NoPort{2})
        .call(Client::Controller, "disconnectAccessorDevice")
        .exchange(Kind::AccessorReply, {}, 4, 1)
        .portsClosed()
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(120ms)
        .stimulus(engine::NoMessage{2})
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(140ms)
        .call(Client::Controller, "connectAccessorDevice")
        .attemptFailingAtTheAdminPort()
        .at(10140ms)
        .attemptFailingAtTheAdminPort()
        .at(20140ms)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 6)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, TheRetryPauseMayRunFromATeardownTakenAsALosss) {
    // A lookup fault fails the admin step and a connection error comes: the
    // failure's retry and the loss's teardown each close the link once, in
    // either order. The restart 10 s after the first of them is sound.
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{1})
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(30ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .at(40ms)
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(10030ms)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 1)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, AConnectRequestBehindDisconnectRequestsIsNotServedByTheSequenceTheyEnd) {
    // Two disconnect requests and a connect request come as the service
    // confirms the sequence: the link comes up, the first request starts the
    // service's disconnect sequence, the second closes at once, and the
    // connect request starts a sequence of its own once the first is over.
    Judge judge;
    judge.accessorUpToCompletion()
        .at(130ms)
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorEpc, "connectSequenceComplete")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .portsClosed()
        .heard(Client::Controller, "onAccessorConnected")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(150ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .heard(Client::Controller, "onAccessorDisconnected")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 6)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, RestartsCountFromTheLatestRequestAfterRequestsMetByADisconnect) {
    // Two connect requests and a disconnect request come long after a
    // cancelled pause; the attempt they make fails and the disconnect
    // request closes it. A third request then fails thirteen times: error
    // 11520 follows its twelve restarts, none of them taken for a request.
    auto failedAttempt = [](Judge& judge) -> Judge& {
        return judge.exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .exchange(Kind::AccessorCall, "openPort Admin")
            .exchange(Kind::AccessorCall, "closePort Admin")
            .exchange(Kind::AccessorCall, "disconnectDevice");
    };
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{13})
        .call(Client::Controller, "connectAccessorDevice");
    failedAttempt(judge)
        .at(12ms)
        .call(Client::Controller, "disconnectAccessorDevice")
        .at(20ms)
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .at(16262ms)
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .stimulus(engine::NoPort{2})
        .call(Client::Controller, "disconnectAccessorDevice");
    failedAttempt(judge).heard(Client::Controller, "onAccessorDisconnected").at(16277ms);
    judge.call(Client::Controller, "connectAccessorDevice");
    failedAttempt(judge);
    for (int restart = 1; restart <= 11; ++restart) failedAttempt(judge.at(16277ms + restart * 10s));
    judge.at(136277ms)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .heard(Client::Connector, "report", {"11520"})
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, TheEventStepsFailedLookupMayTearDownBeforeTheDisconnectRequestActs) {
    // A lookup fault comes with disconnect and connect requests in turn as
    // the scan reply succeeds: the event step fails on its lookup and its
    // retry closes the ports first; each disconnect request then closes at
    // once, and each connect request starts a sequence between them.
    Judge judge;
    judge.accessorUpToScan()
        .at(100ms)
        .stimulus(engine::NoPort{1})
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorReply, {}, 4, 1)
        .portsClosed()
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 5)
        .settle();
    EXPECT_EQ(judge.finding(), "");
}

TEST(ReferenceModelTest, AStepThatFailedBeforeALossStillTearsDownThroughItsRetry) {
    // The admin step's lookup gives nothing and a connection error follows,
    // with disconnect and connect requests on their way. The failure's retry
    // closes the port first; each disconnect request closes at once, the
    // first connect request after them starts once the loss's teardown is
    // done, and the next one after the third disconnect request.
    Judge judge;
    judge.exchange(Kind::AccessorCall, "setEpc set")
        .stimulus(engine::NoPort{1})
        .call(Client::Controller, "connectAccessorDevice")
        .at(1ms)
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "openPort Admin")
        .call(Client::Controller, "disconnectAccessorDevice")
        .call(Client::Controller, "disconnectAccessorDevice")
        .exchange(Kind::AccessorEpc, "connectionError")
        .exchange(Kind::AccessorCall, "startDisconnectSequence")
        .at(11ms);
    for (const char* request : {"connectAccessorDevice", "disconnectAccessorDevice", "connectAccessorDevice",
                                "connectAccessorDevice", "connectAccessorDevice", "disconnectAccessorDevice"})
        judge.call(Client::Controller, request);
    judge.exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .at(20ms)
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .at(21ms)
        .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "disconnectDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .exchange(Kind::AccessorCall, "disconnectDevice");
    for (int answer = 0; answer < 5; ++answer) judge.heard(Client::Controller, "onAccessorDisconnected");
    judge.settle();
    EXPECT_EQ(judge.finding(), "");
}

namespace {

namespace engine = sim::scenario::engine;

// ---- Both edges of every window ----------------------------------------------

// A first attempt whose admin login fails and is torn down at 20 ms.
Judge& failedFirstAttempt(Judge& judge) {
    judge.stimulus(engine::Fail{engine::Step::Admin, 0, 1})
        .accessorUpToAdmin()
        .at(20ms)
        .exchange(Kind::AccessorReply, {}, 1, 0)
        .exchange(Kind::AccessorCall, "closePort Admin")
        .exchange(Kind::AccessorCall, "disconnectDevice");
    return judge;
}

TEST(BothEdgesOfTheRetryPause, ARestartComesTenSecondsAfterTheTeardownWithinTheSchedulersSlack) {
    // The teardown posts scheduleRetry, the timer runs 10 s, the time service
    // calls its expiry, which posts startRetry: three hand-overs of at most
    // 10 ms each.
    struct Case {
        Duration restart;  // after the teardown
        bool caught;
    };
    for (const Case& c : {Case{9990ms, true}, Case{10s, false}, Case{10021ms, false}, Case{10030ms, false},
                          Case{10031ms, true}, Case{12s, true}, Case{30s, true}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.restart).count());
        Judge judge;
        failedFirstAttempt(judge)
            .at(20ms + c.restart)
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1");
        if (c.caught)
            EXPECT_NE(judge.finding().find("not 10s"), std::string::npos) << judge.finding();
        else
            EXPECT_EQ(judge.finding(), "");
    }
}

TEST(BothEdgesOfTheRetryPause, AnExpiryThatMeetsALossRestartsOnceTheLossIsTornDown) {
    // The timer expires while a loss's disconnect sequence is under way: the
    // restart waits for its ports to close, and then comes at once.
    for (Duration restart : {10205ms, 10300ms}) {
        Judge judge;
        failedFirstAttempt(judge)
            .at(10020ms)
            .exchange(Kind::AccessorEpc, "connectionError")
            .exchange(Kind::AccessorCall, "startDisconnectSequence")
            .at(10200ms)
            .exchange(Kind::AccessorEpc, "disconnectSequenceComplete")
            .exchange(Kind::AccessorCall, "disconnectDevice")
            .heard(Client::Controller, "onAccessorDisconnected")
            .at(restart)
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1");
        if (restart == 10205ms)
            EXPECT_EQ(judge.finding(), "");
        else
            EXPECT_NE(judge.finding().find("not 10s"), std::string::npos) << judge.finding();
    }
}

TEST(BothEdgesOfTheRetryPause, ADisconnectRequestInThePauseLeavesNoRestart) {
    // The request at 2 s cancels the timer: a restart 8 s later is a timer
    // that was not cancelled. A request that acts once the expiry was due
    // may still meet its restart.
    struct Case {
        Duration request;
        bool caught;
    };
    for (const Case& c : {Case{2s, true}, Case{10010ms, true}, Case{10025ms, false}}) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.request).count());
        Judge judge;
        failedFirstAttempt(judge)
            .at(c.request)
            .call(Client::Controller, "disconnectAccessorDevice")
            .exchange(Kind::AccessorCall, "disconnectDevice")
            .heard(Client::Controller, "onAccessorDisconnected")
            .at(std::max(c.request, Duration{10030ms}))
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .exchange(Kind::AccessorCall, "openPort Admin")
            .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", 2);
        if (c.caught)
            EXPECT_NE(judge.finding().find("cancelled the retry timer"), std::string::npos)
                << judge.finding();
        else
            EXPECT_EQ(judge.finding(), "");
    }
}

// ---- Every step of the connect sequence is owed -----------------------------

TEST(EveryStepIsOwed, AConnectSequenceThatStallsAfterAReplyIsAFinding) {
    // The admin reply succeeds; the print port and its message follow it at
    // once. A sequence that stops there leaves the controller waiting with
    // nothing on its way.
    Judge sound;
    sound.accessorUpToAdmin()
        .at(20ms)
        .exchange(Kind::AccessorReply, {}, 1, 1)
        .at(30ms)
        .exchange(Kind::AccessorCall, "openPort PrintData")
        .exchange(Kind::AccessorCall, "openPort Print")
        .exchange(Kind::AccessorSend, "port=Print cmd=0x1001 value0/2=0x1 value1/4=0x1f5 value2/4=0x0", 2)
        .at(60s)
        .settle();
    EXPECT_EQ(sound.finding(), "");

    Judge stalled;
    stalled.accessorUpToAdmin().at(20ms).exchange(Kind::AccessorReply, {}, 1, 1).at(30ms).settle();
    EXPECT_EQ(stalled.finding(), "");
    stalled.at(1s).settle();
    EXPECT_NE(stalled.finding().find("the connect sequence stalled: expected call openPort PrintData"),
              std::string::npos)
        << stalled.finding();

    // The first step is owed by the session connectDevice.
    Judge silent;
    silent.exchange(Kind::AccessorCall, "setEpc set")
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .at(1s)
        .settle();
    EXPECT_NE(silent.finding().find("stalled: expected call openPort Admin"), std::string::npos)
        << silent.finding();

    // A disconnect request made meanwhile closes the attempt it meets: its
    // answer is owed, not the next step.
    Judge stopped;
    stopped.exchange(Kind::AccessorCall, "setEpc set")
        .call(Client::Controller, "connectAccessorDevice")
        .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
        .at(1ms)
        .call(Client::Controller, "disconnectAccessorDevice")
        .at(15ms)
        .settle()
        .at(30ms)
        .settle();
    EXPECT_EQ(stopped.finding(), "");
    stopped.exchange(Kind::AccessorCall, "disconnectDevice")
        .heard(Client::Controller, "onAccessorDisconnected");
    stopped.at(10s).settle();
    EXPECT_EQ(stopped.finding(), "");
}

// ---- Nothing forgiven at the end ---------------------------------------------

TEST(NothingForgivenAtTheEnd, WhatTheLastCommandsMadeOwedIsJudgedBeforeTheClosingPhases) {
    struct Case {
        const char* what;
        std::function<void(Judge&)> last;  // the run's last steps, with nothing answered
        std::string finding;
    };
    const std::vector<Case> cases = {
        {"a relay of the last engine event", [](Judge& judge) { judge.exchange(Kind::TuifStartup, {}, 7); },
         "expected controller onStartupEvent7"},
        {"a connect request made last",
         [](Judge& judge) {
             judge.exchange(Kind::AccessorCall, "setEpc set")
                 .call(Client::Controller, "connectAccessorDevice");
         },
         "a connect request went unanswered"},
        {"a connect sequence stalled after its last reply",
         [](Judge& judge) { judge.accessorUpToAdmin().exchange(Kind::AccessorReply, {}, 1, 1); },
         "the connect sequence stalled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Closing at once forgives it: the fault passed every run.
        Judge before;
        before.at(100s);
        c.last(before);
        before.closeAtOnce().at(400s).settle();
        EXPECT_EQ(before.finding(), "");
        // Running on until it is due judges it.
        Judge judge;
        judge.at(100s);
        c.last(judge);
        ASSERT_TRUE(judge.nextDue());
        EXPECT_GT(*judge.nextDue(), Duration{100s});
        judge.runOn();
        EXPECT_NE(judge.finding().find(c.finding), std::string::npos) << judge.finding();
    }
    // A module that keeps its promises owes nothing once they are kept.
    Judge kept;
    kept.at(100s).exchange(Kind::TuifStartup, {}, 7);
    EXPECT_TRUE(kept.nextDue());
    kept.heard(Client::Controller, "onStartupEvent7");
    EXPECT_FALSE(kept.nextDue());
    kept.runOn();
    EXPECT_EQ(kept.finding(), "");
}

TEST(NothingForgivenAtTheEnd, ARunGoesOnAfterItsLastCommandUntilWhatIsOwedHasComeDue) {
    // The last command is a connect request to an engine that refuses every
    // login: its twelve restarts and 11520 come after the scenario's end, and
    // are judged before the closing phases.
    auto scenario = sim::scenario::parseScenario(
        "engine fail admin error times=13\ncontroller connectAccessorDevice\n", "last.scn");
    sim::host::Options options;
    options.clock = sim::host::ClockKind::Virtual;
    dml::testing::control::outputToNothing();
    auto run = sim::host::runChecked(options, EPC_HOST_DIR, scenario, nullptr);
    EXPECT_FALSE(run.violation) << sim::host::violationText(*run.violation, "last.scn") << "\n"
                                << run.timeline;
    EXPECT_NE(run.timeline.find("report 11520"), std::string::npos) << run.timeline;
    EXPECT_TRUE(run.reach.reached().count("accessor: Connecting --failure, count 0--> Failed"));
}

}  // namespace

// ---- The records: their level, component and function, and those owed -------

namespace {

dml::testing::Record traceRecord(int level, const std::string& message, const std::string& function = {},
                                 const std::string& component = "EPC_TAVIK2") {
    dml::testing::Record record;
    record.kind = dml::testing::RecordKind::Trace;
    record.level = level;
    record.message = message;
    record.component = component;
    if (!function.empty()) record.function = "zarn::dvcprx::epc_tavik::" + function;
    return record;
}

}  // namespace

TEST(TheRecords, NoTraceAboveTheLevelInForceAndOnlyLevelsOneAndTwo) {
    struct Case {
        int inForce, level;
        bool sound;
    };
    for (const Case& c : {Case{2, 2, true}, Case{2, 1, true}, Case{1, 1, true}, Case{1, 2, false},
                          Case{0, 1, false}, Case{2, 3, false}, Case{2, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.inForce) + " " + std::to_string(c.level));
        Judge judge(c.inForce);
        judge.trace(c.level, "Protocols::registerModule").at(1s).settle();
        if (c.sound) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("the trace \"Protocols::registerModule\" () at level " +
                                           std::to_string(c.level) + " with trace level " +
                                           std::to_string(c.inForce) + " in force"),
                      std::string::npos)
                << judge.finding();
        }
    }
}

TEST(TheRecords, EveryRecordCarriesTheComponentOfTheCodeThatWritesIt) {
    struct Case {
        dml::testing::RecordKind kind;
        std::string message, component;
        bool sound;
    };
    using K = dml::testing::RecordKind;
    for (const Case& c :
         {Case{K::Trace, "Tuif::getVersions", "EPC_TAVIK2", true},
          Case{K::Trace, "Tuif::getVersions", "TAVIK", false}, Case{K::Trace, "Tuif::getVersions", "", false},
          Case{K::Trace, "[message=DLM,DEEPSLEEP IN]", "TAVIK", true},
          Case{K::Trace, "[message=DLM,DEEPSLEEP IN]", "EPC_TAVIK2", false},
          Case{K::Trace, "[MessageType=MessageType_DeepSleepEnter]", "EPC_TAVIK2", false},
          Case{K::Trace, "[Submatch[1]=12]", "EPC_TAVIK2", false},
          Case{K::Trace, "[getBootromString=DLM,DEEPSLEEP IN]", "EPC_TAVIK2", true},
          Case{K::Fatal, "mControllerState already set", "TAVIK", false}}) {
        SCOPED_TRACE(c.message + " " + c.component);
        Judge judge(2);
        auto record = traceRecord(2, c.message, {}, c.component);
        record.kind = c.kind;
        if (c.kind == K::Fatal) {
            judge.call(Client::Controller, "setClient", {"again"});
            record.severity = 1;
            record.code = 11504;
        }
        judge.record(record);
        if (c.sound) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("under the component \"" + c.component + "\"; expected"),
                      std::string::npos)
                << judge.finding();
        }
    }
}

// The connect phase traces each component's identity and start, at level 1,
// by the function that writes it; the disconnect phase its stops, in order.
TEST(TheRecords, TheLifecycleTracesEachComponentsConstructionStartAndStop) {
    struct Opening {
        std::string message, function;
    };
    const std::vector<Opening> sound = {{"[ID=60, IP=127.0.0.1]", "AccessorR742MNP::AccessorR742MNP"},
                                        {"Accessor::connectIPC", "Accessor::connectIPC"},
                                        {"[IP=127.0.0.1]", "Tuif::Tuif"},
                                        {"Tuif::connectIPC", "Tuif::connectIPC"},
                                        {"Fmvl::connectIPC", "Fmvl::connectIPC"}};
    struct Case {
        std::size_t index;
        Opening instead;
        std::string finding;
    };
    for (const Case& c : {Case{0, {}, ""},
                          Case{1,
                               {"Accessor::connectIpc", "Accessor::connectIPC"},
                               "expected the record \"trace 1 Accessor::connectIPC\""},
                          Case{0,
                               {"[ID=60, IP=127.0.0.2]", "AccessorR742MNP::AccessorR742MNP"},
                               "expected the record \"trace 1 [ID=60, IP=127.0.0.1]\""},
                          Case{2,
                               {"[IP=127.0.0.1]", "Tuif::connectIPC"},
                               "written by \"zarn::dvcprx::epc_tavik::Tuif::connectIPC\""},
                          Case{4,
                               {
                                   "Fmvl::connectIPC",
                                   "Fmvl::connectIPC",
                               },
                               ""}}) {
        SCOPED_TRACE(c.finding);
        Judge judge(1, {}, false);
        for (std::size_t i = 0; i < sound.size(); ++i) {
            const Opening& opening = i == c.index && !c.instead.message.empty() ? c.instead : sound[i];
            judge.trace(1, opening.message, opening.function);
        }
        judge.at(1s).settle();
        const std::string finding = judge.finding();
        if (c.finding.empty()) {
            EXPECT_EQ(finding, "");
        } else {
            EXPECT_NE(finding.find(c.finding), std::string::npos) << finding;
        }
    }
    const std::vector<std::string> stops = {"Fmvl::disconnectIPC", "Tuif::disconnectIPC",
                                            "Accessor::disconnectIPC"};
    for (const auto& order : std::vector<std::vector<int>>{{0, 1, 2}, {1, 0, 2}, {0, 1}, {0, 1, 2, 2}}) {
        Judge judge(1);
        for (int i : order) judge.trace(1, stops[i], stops[i]);
        judge.closeAtOnce();
        if (order == std::vector<int>{0, 1, 2}) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("expected Fmvl::disconnectIPC, Tuif::disconnectIPC, "
                                           "Accessor::disconnectIPC, once each"),
                      std::string::npos)
                << judge.finding();
        }
    }
}

TEST(TheRecords, AnAccessorRequestIsTracedByItsOwnWork) {
    Judge connect(1);  // the Judge traces the request as the module does
    connect.call(Client::Controller, "connectAccessorDevice").at(1s).settle();
    EXPECT_EQ(connect.finding().find("Accessor::connectDevice\""), std::string::npos) << connect.finding();

    sim::host::Reach reach;
    ReferenceModel model(Judge::settings(1), reach);
    model.moduleConnected(Duration{});
    model.command({1, sim::scenario::Call{Client::Controller, "connectAccessorDevice", {}}, "connect"}, 1ms);
    model.record(traceRecord(1, "Accessor::connectDevice", "Accessor::openPorts"), 2ms);
    ASSERT_TRUE(model.finding());
    EXPECT_NE(model.finding()->text.find("expected \"zarn::dvcprx::epc_tavik::Accessor::connectDevice\""),
              std::string::npos)
        << model.finding()->text;

    for (const char* branch : {"Accessor::disconnectDevice [Inform Accessor clients]",
                               "Accessor::disconnectDevice [Don't inform Accessor clients]", ""}) {
        SCOPED_TRACE(branch);
        Judge judge(1);
        judge.call(Client::Controller, "disconnectAccessorDevice");
        if (*branch) judge.trace(1, branch, "Accessor::disconnectDevice");
        judge.at(1s).settle();
        if (*branch) {
            EXPECT_EQ(judge.finding().find("[Inform Accessor clients]"), std::string::npos)
                << judge.finding();
        } else {
            EXPECT_NE(judge.finding().find("by \"records: a disconnect request's trace\""), std::string::npos)
                << judge.finding();
        }
    }
}

TEST(TheRecords, TheRetryTimersDeliveriesAndThePortClosingAreTraced) {
    struct Case {
        Kind kind;
        std::string text, detail, record;
    };
    for (const Case& c : {Case{Kind::Service, "timeservice",
                               "startTimer name=EPC Tavik Retry Accessor Connection delay=10000 arg=0 -> 3",
                               "Accessor: scheduleRetry()"},
                          Case{Kind::Service, "timeservice", "notify 3", "Accessor: startRetry()"},
                          Case{Kind::Service, "timeservice", "cancelled 3", "Accessor: cancelRetry()"}}) {
        SCOPED_TRACE(c.record);
        Engine::Exchange exchange;
        exchange.kind = c.kind;
        exchange.text = c.text;
        exchange.detail = c.detail;
        Judge missing(2);
        missing.exchange(exchange).at(1s).settle();
        EXPECT_NE(missing.finding().find("expected the record \"trace 2 " + c.record + "\""),
                  std::string::npos)
            << missing.finding();
        Judge quiet(1);  // detail: not owed at level 1
        quiet.exchange(exchange).at(1s).settle();
        EXPECT_EQ(quiet.finding().find(c.record), std::string::npos) << quiet.finding();
    }
}

// A failed attempt's teardown traces the closing, then each port's name.
TEST(TheRecords, ATeardownTracesTheClosingAndEachPortsName) {
    const std::vector<std::pair<int, std::string>> records = {{2, "Accessor::closeAllPorts"},
                                                              {2, "ADMIN port"}};
    for (std::size_t left = 0; left <= records.size(); ++left) {
        Judge judge(2);
        failedFirstAttempt(judge).trace(1, "Accessor::initAdminPort FAIL");
        for (std::size_t i = 0; i < records.size(); ++i)
            if (i != left) judge.trace(records[i].first, records[i].second);
        judge.at(1s).settle();
        if (left == records.size()) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(
                judge.finding().find("expected the record \"trace " + std::to_string(records[left].first) +
                                     " " + records[left].second + "\""),
                std::string::npos)
                << judge.finding();
        }
    }
}

TEST(TheRecords, EventTwentyFiveFollowsItsSystemLogLine) {
    dml::testing::Record syslog;
    syslog.kind = dml::testing::RecordKind::Syslog;
    syslog.message = "Plug and play finished, reboot required.";
    dml::testing::Record event = syslog;
    event.kind = dml::testing::RecordKind::Event;
    event.event = 25;
    event.component = "EPC_TAVIK2";
    auto commit = [](Judge& judge) {
        judge.plugAndPlayState(0).call(Client::Controller, "triggerPlugAndPlayCommit");
        judge.heard(Client::Connector, "requestReboot");
    };
    Judge sound;
    commit(sound);
    sound.record(syslog).record(event).heard(Client::Controller, "onPlugAndPlayCommitted", {"true"});
    EXPECT_EQ(sound.finding(), "");

    Judge silent;  // event 25 without the line
    commit(silent);
    silent.record(event);
    EXPECT_NE(silent.finding().find("without the system-log line"), std::string::npos) << silent.finding();

    Judge alone;  // the line without event 25
    alone.record(syslog).at(1s).settle();
    EXPECT_NE(alone.finding().find("not followed by event 25"), std::string::npos) << alone.finding();
}

// The parser traces the text it is given and each capture group of each
// message under "TAVIK"; the Tuif traces each handler before it calls the
// controller.
TEST(TheRecords, TheConsoleParserTracesItsTextAndSubmatchesAndTheTuifItsHandler) {
    const std::string text = "ECODE,E12,34";
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(text.size()), 0, 0, 0};
    bytes.insert(bytes.end(), text.begin(), text.end());
    struct Record {
        std::string message, function, component;
    };
    const std::vector<Record> records = {{"[getBootromString=ECODE,E12,34]", "", "EPC_TAVIK2"},
                                         {"[message=ECODE,E12,34]", "", "TAVIK"},
                                         {"[MessageType=MessageType_BootromError]", "", "TAVIK"},
                                         {"[Submatch[1]=12]", "", "TAVIK"},
                                         {"[Submatch[2]=34]", "", "TAVIK"},
                                         {"Tuif::onEnterBootrom", "Tuif::onEnterBootrom", "EPC_TAVIK2"}};
    for (std::size_t left = 0; left <= records.size(); ++left) {
        SCOPED_TRACE(left);
        Judge judge(2);
        judge.event(0x5700, bytes);
        for (std::size_t i = 0; i < records.size(); ++i)
            if (i != left) judge.trace(2, records[i].message, records[i].function, records[i].component);
        judge.heard(Client::Controller, "onEnterBootrom").at(1s).settle();
        if (left == records.size()) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("expected the record \"trace 2 " + records[left].message + "\""),
                      std::string::npos)
                << judge.finding();
        }
    }
    Judge elsewhere(2);  // the handler's trace written by another function
    elsewhere.event(0x5700, bytes);
    for (const auto& record : records)
        elsewhere.trace(2, record.message, record.function.empty() ? "" : "Tuif::onEngineIsRebooting",
                        record.component);
    EXPECT_NE(elsewhere.finding().find("written by \"zarn::dvcprx::epc_tavik::Tuif::onEngineIsRebooting\""),
              std::string::npos)
        << elsewhere.finding();
}

// At level 2 each reply's check traces its result, the admin reply's with
// the scanner decision, written by the check its reply operation posted; the
// confirmation traces itself.
TEST(TheRecords, EachReplysCheckTracesItsResultAtLevelTwo) {
    struct Record {
        int level;
        std::string message, function;
    };
    const std::vector<Record> records = {
        {2, "Accessor::initAdminPort [result=1][hasScanner=yes]", "Accessor::initAdminReply"},
        {2, "Accessor::initPrintReply [result=1].", "Accessor::initPrintReply"},
        {2, "Accessor::initTransReply [result=1].", "Accessor::initTransReply"},
        {1, "Accessor::initScanReply [result=1].", "Accessor::initScanReply"},
        {2, "Accessor::setEventNotificationsReply [result=1].", "Accessor::setEventNotificationsReply"},
        {1, "CONNECTED", "Accessor::setEventNotificationsReply"},
        {2, "connectSequenceComplete", "Accessor::connectSequenceComplete"}};
    for (std::size_t left = 0; left <= records.size(); ++left) {
        SCOPED_TRACE(left);
        Judge judge(2);
        judge.connectedLink();
        for (std::size_t i = 0; i < records.size(); ++i)
            if (i != left) judge.trace(records[i].level, records[i].message, records[i].function);
        judge.at(1s).settle();
        if (left == records.size()) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(
                judge.finding().find("expected the record \"trace " + std::to_string(records[left].level) +
                                     " " + records[left].message + "\""),
                std::string::npos)
                << judge.finding();
        }
    }
    Judge elsewhere(2);  // the admin reply's trace written by the step, not by its reply's check
    elsewhere.connectedLink();
    for (const auto& record : records)
        elsewhere.trace(
            record.level, record.message,
            record.function == "Accessor::initAdminReply" ? "Accessor::initAdminPort" : record.function);
    EXPECT_NE(elsewhere.finding().find("expected \"zarn::dvcprx::epc_tavik::Accessor::initAdminReply\""),
              std::string::npos)
        << elsewhere.finding();
}

TEST(TheRecords, AnEchoOfAnUnreachableDestinationTracesItsStatus) {
    struct Case {
        int32_t status;
        std::string trace;  // empty: none owed
    };
    for (const Case& c :
         {Case{11002, "Destination network unreachable"}, Case{11003, "Destination host unreachable"},
          Case{11010, "Request timed out"}, Case{0, ""}}) {
        SCOPED_TRACE(c.status);
        for (bool traced : {true, false}) {
            Judge judge(2);
            judge.call(Client::Controller, "requestPing", {"500"}).echo("500", c.status);
            if (traced && !c.trace.empty()) judge.trace(2, c.trace);
            judge.heard(Client::Controller, c.status == 0 ? "onEngineReachable" : "onEngineUnreachable")
                .at(2s)
                .settle();
            if (traced || c.trace.empty()) {
                EXPECT_EQ(judge.finding(), "");
            } else {
                EXPECT_NE(judge.finding().find("expected the record \"trace 2 " + c.trace + "\""),
                          std::string::npos)
                    << judge.finding();
            }
        }
    }
}

// A TUIF request's trace is written by the work the request posted: under
// the request's own name.
TEST(TheRecords, ATuifRequestIsTracedUnderItsOwnName) {
    for (const char* function : {"Tuif::getVersions", "Tuif::gotoNormalMode"}) {
        Judge judge(1);
        judge.call(Client::Controller, "getVersions").trace(1, "Tuif::getVersions", function);
        judge.exchange(Kind::TuifRequest, "getVersions").at(1s).settle();
        if (std::string(function) == "Tuif::getVersions") {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("expected \"zarn::dvcprx::epc_tavik::Tuif::getVersions\""),
                      std::string::npos)
                << judge.finding();
        }
    }
}

// The FMVL sink traces the status it is given as the service's stream
// operator writes it; the printer-ready client traces each notification of
// the transfer service "(ignored)", once per client registered.
TEST(TheRecords, TheServicesNotificationsAreTracedAtLevelTwo) {
    Engine::Exchange status;
    status.kind = Kind::Fmvl;
    status.text = "reportStatus";
    status.detail = "Ready";
    Engine::Exchange notified;
    notified.kind = Kind::Transfer;
    notified.text = "notify connected";
    notified.number = 1;
    for (const auto& [exchange, trace] :
         {std::pair{status, std::string("Ready")}, std::pair{notified, std::string("(ignored)")}}) {
        SCOPED_TRACE(trace);
        Judge sound(2);
        sound.exchange(exchange).trace(2, trace).at(1s).settle();
        EXPECT_EQ(sound.finding(), "");
        Judge silent(2);
        silent.exchange(exchange).at(1s).settle();
        EXPECT_NE(silent.finding().find("expected the record \"trace 2 " + trace + "\""), std::string::npos)
            << silent.finding();
        Judge quiet(1);  // detail: not owed at level 1
        quiet.exchange(exchange).at(1s).settle();
        EXPECT_EQ(quiet.finding(), "");
    }
}

// Each timer started traces its retry count, 12 down to 1; the first cancel
// of a pending timer that no cancel report explains is a request's, traced
// "Canceling retry timer." first.
TEST(TheRecords, TheRetryTracesItsCountAndARequestItsCancel) {
    Engine::Exchange started;
    started.kind = Kind::Service;
    started.text = "timeservice";
    started.detail = "startTimer name=EPC Tavik Retry Accessor Connection delay=10000 arg=0 -> 3";
    const std::string retrying =
        "Accessor: scheduleRetry() Retrying in 10000ms (mInner->mConnectionRetryCount ";
    for (const auto& [count, sound] :
         std::vector<std::pair<std::string, bool>>{{"12", true}, {"1", true}, {"0", false}, {"13", false}}) {
        SCOPED_TRACE(count);
        Judge judge(2);
        judge.exchange(started)
            .trace(2, "Accessor: scheduleRetry()", "Accessor::scheduleRetry")
            .trace(2, retrying + count + ").")
            .at(1s)
            .settle();
        if (sound) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("12 down to 1"), std::string::npos) << judge.finding();
        }
    }
    Judge uncounted(2);
    uncounted.exchange(started)
        .trace(2, "Accessor: scheduleRetry()", "Accessor::scheduleRetry")
        .at(1s)
        .settle();
    EXPECT_NE(uncounted.finding().find("mConnectionRetryCount N"), std::string::npos) << uncounted.finding();

    Engine::Exchange cancel = started;
    cancel.detail = "cancelTimer 3";
    Engine::Exchange reported = started;
    reported.detail = "cancelled 3";
    auto startedAndTraced = [&](Judge& judge) -> Judge& {
        return judge.exchange(started)
            .trace(2, "Accessor: scheduleRetry()", "Accessor::scheduleRetry")
            .trace(2, retrying + "12).");
    };
    const std::string branch = "Accessor::disconnectDevice [Don't inform Accessor clients]";
    Judge silent(2);  // a request's cancel without its trace
    startedAndTraced(silent)
        .call(Client::Controller, "disconnectAccessorDevice")
        .trace(1, branch, "Accessor::disconnectDevice")
        .exchange(cancel)
        .at(1s)
        .settle();
    EXPECT_NE(silent.finding().find("expected the record \"trace 2 Canceling retry timer.\""),
              std::string::npos)
        << silent.finding();
    Judge traced(2);  // traced, then the report's cancelRetry cancels again
    startedAndTraced(traced)
        .call(Client::Controller, "disconnectAccessorDevice")
        .trace(1, branch, "Accessor::disconnectDevice")
        .exchange(cancel)
        .trace(2, "Canceling retry timer.")
        .exchange(reported)
        .trace(2, "Accessor: cancelRetry()", "Accessor::cancelRetry")
        .exchange(cancel)
        .at(1s)
        .settle();
    EXPECT_EQ(traced.finding(), "");
}

namespace {

namespace engine = sim::scenario::engine;

// ---- The gaps closed: what the Parts state, judged on both sides -------------

TEST(GapsClosed, TheServicesConfirmationReachesTheControllerAtOnce) {
    // The whole sequence up to the service's confirmation.
    auto confirmed = [](Judge& judge) {
        judge.accessorUpToScan()
            .exchange(Kind::AccessorReply, {}, 4, 1)
            .exchange(Kind::AccessorSend,
                      "port=Admin cmd=0x6 value0/4=0x0 value1/4=0x22008808 value2/4=0x20000008 "
                      "value3/4=0x11180058 value4/4=0xe00018",
                      5)
            .exchange(Kind::AccessorReply, {}, 5, 1)
            .exchange(Kind::AccessorCall, "completeConnectSequence")
            .exchange(Kind::AccessorEpc, "connectSequenceComplete");
    };
    Judge heard;
    confirmed(heard);
    heard.at(20ms).heard(Client::Controller, "onAccessorConnected").at(60s).settle();
    EXPECT_EQ(heard.finding(), "");

    Judge late;  // heard a minute later, well inside the connect request's bound
    confirmed(late);
    late.at(60s).settle();
    EXPECT_NE(late.finding().find("did not hear onAccessorConnected within 0.030s"), std::string::npos)
        << late.finding();

    Judge overtaken;  // a disconnect request on its way may overtake the confirmation
    confirmed(overtaken);
    overtaken.call(Client::Controller, "disconnectAccessorDevice");
    overtaken.exchange(Kind::AccessorCall, "startDisconnectSequence");
    overtaken.at(1s).settle();
    EXPECT_EQ(overtaken.finding().find("onAccessorConnected"), std::string::npos) << overtaken.finding();
}

TEST(GapsClosed, TheFailureThatUsesTheRetriesUpLeavesThePortsOpen) {
    // Thirteen attempts failing at the admin step; the thirteenth failure
    // is torn down like the others, then 11520.
    Judge judge;
    judge.stimulus(engine::Fail{engine::Step::Admin, std::nullopt, 13});
    judge.exchange(Kind::AccessorCall, "setEpc set").call(Client::Controller, "connectAccessorDevice");
    Duration at{};
    for (int attempt = 0; attempt <= 12; ++attempt) {
        const int32_t number = attempt + 1;
        judge.at(at)
            .exchange(Kind::AccessorCall, "connectDevice id=60 address=127.0.0.1")
            .exchange(Kind::AccessorCall, "openPort Admin")
            .exchange(Kind::AccessorSend, "port=Admin cmd=0x1 data0/29 value3/4=0x0", number)
            .exchange(Kind::AccessorFail, {}, number)
            .exchange(Kind::AccessorCall, "closePort Admin")
            .exchange(Kind::AccessorCall, "disconnectDevice");
        at += 10s;
    }
    EXPECT_NE(judge.finding().find("its ports stay open"), std::string::npos) << judge.finding();
}

TEST(GapsClosed, APowerCommandWithoutATuifSessionOwesItsReport) {
    struct Case {
        const char* operation;
        const char* report;
    };
    const Case cases[] = {
        {"sendToStandby", "mSession not set"},      {"sendToLowPower", "mSession not set"},
        {"sendToSleep", "mSession not set"},        {"sendShutdown", "mSession not set"},
        {"sendForcedShutdown", "mSession not set"}, {"sendReboot", "mStartupService not set"}};
    for (bool openSession : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.operation) + (openSession ? ", no session" : ", no library"));
            const std::vector<engine::Action> refused = {
                engine::ServiceFault{engine::Service::Tuif, openSession}};
            Judge reported(0, refused);
            reported.call(Client::Printer, c.operation).at(5ms).fatal(c.report).at(3s).settle();
            EXPECT_EQ(reported.finding(), "");
            Judge silent(0, refused);
            silent.call(Client::Printer, c.operation).at(3s).settle();
            EXPECT_NE(silent.finding().find(std::string("fatal ") + c.report), std::string::npos)
                << silent.finding();
        }
    }
    // A TUIF request without a session may say so or not: the implementer's choice.
    Judge request(0, {engine::ServiceFault{engine::Service::Tuif, false}});
    request.call(Client::Controller, "enableWatchdog").at(3s).settle();
    EXPECT_EQ(request.finding(), "");
}

TEST(GapsClosed, AnFmvlOrBoardRequestWithoutItsServiceMakesAFatalReport) {
    struct Case {
        engine::Service service;
        const char* operation;
    };
    for (const Case& c :
         {Case{engine::Service::Fmvl, "fmvlRequest1"}, Case{engine::Service::Fmvl, "fmvlRequest2"},
          Case{engine::Service::Transfer, "requestPrinterReady"}}) {
        SCOPED_TRACE(c.operation);
        // The report's text is the implementer's.
        Judge reported(0, {engine::ServiceFault{c.service, false}});
        reported.call(Client::Controller, c.operation)
            .at(5ms)
            .fatal("no service for the request")
            .at(3s)
            .settle();
        EXPECT_EQ(reported.finding(), "");
        Judge silent(0, {engine::ServiceFault{c.service, false}});
        silent.call(Client::Controller, c.operation).at(3s).settle();
        EXPECT_NE(silent.finding().find("expected a fatal report"), std::string::npos) << silent.finding();
    }
}

}  // namespace

// A shutdown report longer than its 8 bytes makes its fatal report, and the
// decoding goes on: the status and the bits of its first 8 bytes are traced.
TEST(TheRecords, ALongerShutdownReportIsReportedAndStillTraced) {
    Engine::Exchange shutdown;
    shutdown.kind = Kind::TuifEvent;
    shutdown.suid = 0x0A12;
    shutdown.bytes = {2, 0, 9, 9, 0x10, 0, 0, 0, 7, 7};
    for (bool traced : {true, false}) {
        SCOPED_TRACE(traced ? "traced" : "silent");
        Judge judge(2);
        judge.exchange(shutdown).trace(2, "").fatal("Received 10 bytes for YS_SHUTDOWN, expected 8.");
        if (traced) judge.trace(2, "YS_SUID_SHUTDOWN (ignored by EPC). ShutSts=2 bits=0x10");
        judge.at(1s).settle();
        if (traced) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("YS_SUID_SHUTDOWN (ignored by EPC). ShutSts=2 bits=0x10"),
                      std::string::npos)
                << judge.finding();
        }
    }
}

// The decoding of a power or shutdown report, and the accessor's
// disconnectSequenceComplete, trace an empty message at level 2 first.
TEST(TheRecords, ADeliveryThatTracesAnEmptyMessageOwesIt) {
    Engine::Exchange power;
    power.kind = Kind::TuifEvent;
    power.suid = 0x0A12;
    power.bytes = {1, 0, 0, 0, 0, 0, 0, 0};
    for (bool traced : {true, false}) {
        Judge judge(2);
        judge.exchange(power);
        if (traced) judge.trace(2, "");
        judge.trace(2, "YS_SUID_SHUTDOWN (ignored by EPC). ShutSts=1 bits=0x0").at(1s).settle();
        if (traced) {
            EXPECT_EQ(judge.finding(), "");
        } else {
            EXPECT_NE(judge.finding().find("expected the record \"trace 2 \""), std::string::npos)
                << judge.finding();
        }
    }
}
