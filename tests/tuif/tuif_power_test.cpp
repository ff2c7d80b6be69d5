// The TUIF control link's power commands with both engine message factories:
// the command messages' bytes, the standby decision from the last reported
// power state, and commands that find a handle missing.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tuif.h"
#include "tuiftestsupport.h"
#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"

namespace zarn::testing::tuif {
namespace {

using zarn::dvcprx::epc_tavik::Tuif;
using zarn::dvcprx::epc_tavik::TuifDeviceState;
using zarn::iface::tuifi::testing::Request;

// One "send" as the fake saw it. The defaulted operator== lets EXPECT_EQ compare whole vectors, so
// a difference in the suid, either count or a single byte fails the row. byteCount and wordCount
// are kept apart because they measure different things: an 8-byte message takes two words, an
// empty one none.
struct Sent {
    uint32_t suid = 0;
    uint32_t byteCount = 0;
    std::size_t wordCount = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Sent&) const = default;
};

// gtest picks this up to print a mismatch. {0x0300, 4, 1, {0x00, 0x00, 0x01, 0x00}} comes out as
// "suid=0x300 bytes=4 words=1 data= 0 0 1 0": the suid in hex, the rest in decimal.
[[maybe_unused]] std::ostream& operator<<(std::ostream& out, const Sent& s) {
    // std::hex stays set on the stream, so std::dec must follow the suid or the counts and data
    // would print in hex too.
    out << "suid=0x" << std::hex << s.suid << std::dec << " bytes=" << s.byteCount << " words=" << s.wordCount
        << " data=";
    // A uint8_t streams as a character; the int cast prints its number.
    for (uint8_t b : s.bytes) out << ' ' << int(b);
    return out;
}

// Captures the messages sent, through the library's hook.
struct SendRecorder {
    // The hook keeps a pointer to this recorder, so the recorder must stay where it was built and
    // live for as long as the fake can still call the hook. Build it before giving the command
    // under test.
    explicit SendRecorder(TuifFixture& f) {
        f.fake->setRequestHook([this](const Request& request) {
            if (request.operation == "send") {
                sent.push_back({request.suid, request.byteCount, request.words.size(), request.bytes});
            }
        });
    }
    std::vector<Sent> sent;
};

// One command with one factory. journal and sent describe the same message from two sides: the
// journal text adds the flags, sent adds the word count. A changed message has to be changed in
// both.
struct CommandCase {
    const char* name;
    FactoryKind kind;
    std::function<void(Tuif&)> command;
    std::vector<std::string> journal;
    std::vector<Sent> sent;
};

// Each command is listed once per factory. Only low power and sleep differ between the two: bytes
// 4 to 7 are 00 00 00 00 with Generic and 02 00 00 00 with R742MNP. Reboot sends no message, so
// its sent list is empty and its journal is the bare word "reboot".
const std::vector<CommandCase> kCommands = {
    {"standby",
     FactoryKind::Generic,
     [](Tuif& t) { t.sendToStandby(); },
     {"send flags=0x100 suid=0x300 bytes=4 data=00 00 01 00"},
     {{0x0300, 4, 1, {0x00, 0x00, 0x01, 0x00}}}},
    {"standby",
     FactoryKind::R742MNP,
     [](Tuif& t) { t.sendToStandby(); },
     {"send flags=0x100 suid=0x300 bytes=4 data=00 00 01 00"},
     {{0x0300, 4, 1, {0x00, 0x00, 0x01, 0x00}}}},
    {"low power",
     FactoryKind::Generic,
     [](Tuif& t) { t.sendToLowPower(); },
     {"send flags=0x100 suid=0x301 bytes=8 data=02 00 00 00 00 00 00 00"},
     {{0x0301, 8, 2, {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}}},
    {"low power",
     FactoryKind::R742MNP,
     [](Tuif& t) { t.sendToLowPower(); },
     {"send flags=0x100 suid=0x301 bytes=8 data=02 00 00 00 02 00 00 00"},
     {{0x0301, 8, 2, {0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}}}},
    {"sleep",
     FactoryKind::Generic,
     [](Tuif& t) { t.sendToSleep(); },
     {"send flags=0x100 suid=0x301 bytes=8 data=01 00 00 00 00 00 00 00"},
     {{0x0301, 8, 2, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}}},
    {"sleep",
     FactoryKind::R742MNP,
     [](Tuif& t) { t.sendToSleep(); },
     {"send flags=0x100 suid=0x301 bytes=8 data=01 00 00 00 02 00 00 00"},
     {{0x0301, 8, 2, {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}}}},
    {"shutdown",
     FactoryKind::Generic,
     [](Tuif& t) { t.sendShutdown(); },
     {"send flags=0x100 suid=0xe002 bytes=0 data="},
     {{0xE002, 0, 0, {}}}},
    {"shutdown",
     FactoryKind::R742MNP,
     [](Tuif& t) { t.sendShutdown(); },
     {"send flags=0x100 suid=0xe002 bytes=0 data="},
     {{0xE002, 0, 0, {}}}},
    {"forced shutdown",
     FactoryKind::Generic,
     [](Tuif& t) { t.sendForcedShutdown(); },
     {"send flags=0x100 suid=0xe003 bytes=0 data="},
     {{0xE003, 0, 0, {}}}},
    {"forced shutdown",
     FactoryKind::R742MNP,
     [](Tuif& t) { t.sendForcedShutdown(); },
     {"send flags=0x100 suid=0xe003 bytes=0 data="},
     {{0xE003, 0, 0, {}}}},
    {"reboot", FactoryKind::Generic, [](Tuif& t) { t.sendReboot(); }, {"reboot"}, {}},
    {"reboot", FactoryKind::R742MNP, [](Tuif& t) { t.sendReboot(); }, {"reboot"}, {}},
};

// A new fixture per row keeps one command's journal out of the next. The exact match on the
// journal proves that the command made one request and nothing besides.
TEST(TuifPowerTest, EachCommandSendsOneMessageWithItsBytes) {
    for (const auto& c : kCommands) {
        SCOPED_TRACE(std::string(c.name) + (c.kind == FactoryKind::Generic ? " (generic)" : " (R742MNP)"));
        TuifFixture f(c.kind);
        f.link();
        SendRecorder recorder(f);
        c.command(*f.tuif);
        // Needed for standby, whose message leaves only when its work item runs; the other
        // commands have already made their request here.
        f.platform.runUntilIdle();
        EXPECT_EQ(f.journal(), c.journal);
        EXPECT_EQ(recorder.sent, c.sent);
        EXPECT_TRUE(f.fatals().empty());
        // No command traces, and none changes what the client hears.
        EXPECT_TRUE(f.platform.capture().traces().empty());
        EXPECT_TRUE(f.client.lines().empty());
    }
}

// Tells the two paths apart by looking before the queue is run: five commands give five journal
// lines with nothing pending, while standby gives no line and one pending item.
TEST(TuifPowerTest, AllButStandbySendOnTheCallersThread) {
    TuifFixture f;
    f.link();
    f.tuif->sendToLowPower();
    f.tuif->sendToSleep();
    f.tuif->sendShutdown();
    f.tuif->sendForcedShutdown();
    f.tuif->sendReboot();
    EXPECT_EQ(f.journal().size(), 5u);
    EXPECT_EQ(f.platform.pendingCount(), 0u);

    // Drops the five lines above, so that the empty journal below speaks for standby alone.
    f.fake->clearJournal();
    f.tuif->sendToStandby();
    EXPECT_TRUE(f.journal().empty());
    EXPECT_EQ(f.platform.pendingCount(), 1u);
    f.platform.runUntilIdle();
    EXPECT_EQ(f.journal().size(), 1u);
}

// The two standby messages differ in the first data byte only: 00 here, 01 when the engine is
// leaving energy saver.
const std::string kPlainStandby = "send flags=0x100 suid=0x300 bytes=4 data=00 00 01 00";
const std::string kStandbyFromEnergySaver = "send flags=0x100 suid=0x300 bytes=4 data=01 00 01 00";

// A history of power reports and the one journal line that a standby command must then give. The
// reports are delivered in the order listed.
struct StandbyCase {
    const char* name;
    std::vector<std::vector<uint8_t>> powerReports;  // YS_POWER payloads before the command
    bool drainBetween;                               // reports handled before the command is given
    std::string expected;
};

// The last report that counts decides. 0x02 selects the energy saver message and a later 0x03
// takes that back. A later 0x04, 0x05 or one-byte report leaves the earlier 0x02 in force, so
// those rows still expect the first data byte 01.
const std::vector<StandbyCase> kStandby = {
    {"before any report", {}, true, kPlainStandby},
    {"after energy saver", {{0x02, 0x00, 0x00, 0x00}}, true, kStandbyFromEnergySaver},
    {"after standby", {{0x03, 0x00, 0x00, 0x00}}, true, kPlainStandby},
    {"after sleep", {{0x00, 0x00, 0x00, 0x00}}, true, kPlainStandby},
    {"after low power", {{0x01, 0x00, 0x00, 0x00}}, true, kPlainStandby},
    {"energy saver then standby", {{0x02, 0x00, 0x00, 0x00}, {0x03, 0x00, 0x00, 0x00}}, true, kPlainStandby},
    {"standby then energy saver",
     {{0x03, 0x00, 0x00, 0x00}, {0x02, 0x00, 0x00, 0x00}},
     true,
     kStandbyFromEnergySaver},
    {"energy saver then wait",
     {{0x02, 0x00, 0x00, 0x00}, {0x04, 0x00, 0x00, 0x00}},
     true,
     kStandbyFromEnergySaver},
    {"energy saver then out of range",
     {{0x02, 0x00, 0x00, 0x00}, {0x05, 0x00, 0x00, 0x00}},
     true,
     kStandbyFromEnergySaver},
    {"energy saver then a short report", {{0x02, 0x00, 0x00, 0x00}, {0x03}}, true, kStandbyFromEnergySaver},
    // A report decoded before the command is given is seen by the decision,
    // even when neither has run on "EPC Tuif" yet.
    {"energy saver still queued", {{0x02, 0x00, 0x00, 0x00}}, false, kStandbyFromEnergySaver},
};

// Runs the same table with both factories and expects the same text, so the standby decision must
// not depend on the factory.
TEST(TuifPowerTest, StandbyLeavesEnergySaverOnlyWhenThatWasTheLastReport) {
    for (FactoryKind kind : {FactoryKind::Generic, FactoryKind::R742MNP}) {
        for (const auto& c : kStandby) {
            SCOPED_TRACE(std::string(c.name) + (kind == FactoryKind::Generic ? " (generic)" : " (R742MNP)"));
            TuifFixture f(kind);
            f.link();
            for (const auto& report : c.powerReports) f.fake->deliverEvent(0x0241, report);
            // When this is skipped, the report's work item is still queued as the command is
            // given.
            if (c.drainBetween) f.platform.runUntilIdle();
            f.fake->clearJournal();
            f.tuif->sendToStandby();
            f.platform.runUntilIdle();
            EXPECT_EQ(f.journal(), std::vector<std::string>{c.expected});
        }
    }
}

// Uses fixtures that were never linked. Reboot is kept out of the table because it goes through
// the start-up service, not the session, and so names another handle in its fatal.
TEST(TuifPowerTest, CommandsBeforeConnectIpcReportTheMissingHandleAndSendNothing) {
    const std::vector<std::pair<const char*, std::function<void(Tuif&)>>> sessionCommands = {
        {"standby", [](Tuif& t) { t.sendToStandby(); }},
        {"low power", [](Tuif& t) { t.sendToLowPower(); }},
        {"sleep", [](Tuif& t) { t.sendToSleep(); }},
        {"shutdown", [](Tuif& t) { t.sendShutdown(); }},
        {"forced shutdown", [](Tuif& t) { t.sendForcedShutdown(); }},
    };
    for (const auto& [name, command] : sessionCommands) {
        SCOPED_TRACE(name);
        TuifFixture f;
        command(*f.tuif);
        EXPECT_EQ(f.fatals(), std::vector<std::string>{"mSession not set"});
        // This holds for standby too: it checks the session at the call and queues nothing when
        // there is none.
        EXPECT_EQ(f.platform.pendingCount(), 0u);
        f.platform.runUntilIdle();
        EXPECT_TRUE(f.journal().empty());
    }

    TuifFixture f;
    f.tuif->sendReboot();
    EXPECT_EQ(f.fatals(), std::vector<std::string>{"mStartupService not set"});
    EXPECT_TRUE(f.journal().empty());
}

// The session is there when the command is given, so the item is queued; it is gone when the item
// runs. The single fatal shows that the item looks at the session again instead of using one
// remembered from the call.
TEST(TuifPowerTest, StandbyQueuedBeforeDisconnectIpcSendsNothing) {
    TuifFixture f;
    f.link();
    f.tuif->sendToStandby();
    f.tuif->disconnectIPC();
    // disconnectIPC writes lines of its own; without this the empty check below would fail on
    // them.
    f.fake->clearJournal();
    f.platform.runUntilIdle();
    EXPECT_TRUE(f.journal().empty());
    EXPECT_EQ(f.fatals(), std::vector<std::string>{"mSession not set"});
}

// Follows one report through both steps: delivery only queues, then the work item traces the state
// and tells the client. The observer notes which active object is running at the moment of the
// client call.
TEST(TuifPowerTest, PowerStateIsTracedStoredAndReportedOnTuifThread) {
    TuifFixture f;
    f.link();
    std::vector<std::string> objects;
    f.client.setObserver([&](const zarn::dvcprx::epc_tavik::testing::RecordedCall&) {
        objects.push_back(zarn::iface::ao::testing::DeterministicObjectFactory::runningObjectName());
    });
    f.fake->deliverEvent(0x0241, {0x03, 0x00, 0x00, 0x00});
    EXPECT_TRUE(f.client.lines().empty()) << "the handler must only queue";
    f.platform.runUntilIdle();
    EXPECT_EQ(f.client.lines(), std::vector<std::string>{"onDevicePowerStateChanged TuifStateStandby"});
    EXPECT_EQ(objects, std::vector<std::string>{"EPC Tuif"});
    EXPECT_TRUE(f.platform.capture().hasTrace(2, "Tuif::onDevicePowerStateChanged [state=TuifStateStandby]"));
}

// Level 1 hides the level 2 trace of the state, but the client must still hear of it: reporting
// must not hang on tracing.
TEST(TuifPowerTest, NoPowerStateTraceBelowLevelTwo) {
    TuifFixture f;
    f.link();
    dml::testing::control::setTraceLevel(1);
    f.fake->deliverEvent(0x0241, {0x02, 0x00, 0x00, 0x00});
    f.platform.runUntilIdle();
    EXPECT_TRUE(f.platform.capture().traces().empty());
    EXPECT_EQ(f.client.lines(), std::vector<std::string>{"onDevicePowerStateChanged TuifStateEnergySaver"});
}

// These are the enum's own values, not the payload bytes of a power report. Payload 0x02 is
// reported as TuifStateEnergySaver, yet enum value 2 is TuifStateSleep; the two numberings agree
// only at 3. A payload byte therefore can't simply be cast to the enum.
TEST(TuifPowerTest, StateNames) {
    const std::vector<std::pair<int32_t, std::string>> names = {
        {0, "TuifStateLowPower"},
        {1, "TuifStateEnergySaver"},
        {2, "TuifStateSleep"},
        {3, "TuifStateStandby"},
        {7, "???"},
        {-1, "???"},
    };
    for (const auto& [value, name] : names) {
        SCOPED_TRACE(value);
        TuifFixture f;
        f.platform.capture().clear();
        EXPECT_EQ(Tuif::toString(static_cast<TuifDeviceState>(value)), name);
        std::vector<std::string> expected;
        if (name == "???") expected.push_back("Unknown TuifDeviceState");
        EXPECT_EQ(f.fatals(), expected);
    }
}

}  // namespace
}  // namespace zarn::testing::tuif
