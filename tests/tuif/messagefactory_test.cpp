// The engine message factory's decoding: engine event messages, as the session
// hands them to the registered factory, to the Tuif handlers they reach (seen
// by the client once "EPC Tuif" has run), with the traces and fatal reports
// they make. A field the payload does not wholly hold is not decoded.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tuiftestsupport.h"

namespace zarn::testing::tuif {
namespace {

using zarn::iface::tuifi::testing::FakeTuif;

// Each row pairs one engine event with the client calls, fatal reports and traces it must cause.
// The table test packs the bytes into words, wraps them in an event and gives it to the factory
// that the linked Tuif registered. Decoding only queues handler work, so the client's lines are
// compared after the platform's queue has been drained. Client lines and fatal reports must match
// exactly, whereas traces need only be among those made. The later tests cover what a row cannot
// express: a trace that must be absent, order across events, registration, and random payloads.
struct DecodeCase {
    const char* name;
    uint32_t suid;
    std::vector<uint8_t> bytes;
    std::vector<std::string> client;                 // client lines after "EPC Tuif" ran
    std::vector<std::string> fatals;                 // every fatal report, in order
    std::vector<std::string> traces2;                // level-2 traces that must be among those made
    std::optional<uint32_t> claimed = std::nullopt;  // a byte count other than the bytes' size
};

// Builds the client's line for a power change: "Sleep" gives "onDevicePowerStateChanged
// TuifStateSleep".
std::string powerOf(const char* state) {
    return std::string("onDevicePowerStateChanged TuifState") + state;
}

// clang-format off
const std::vector<DecodeCase> kDecoding = {
    // YS_POWER: the engine's levels are numbered otherwise than the device states.
    {"power sleep", 0x0241, {0x00, 0x00, 0x00, 0x00}, {powerOf("Sleep")}, {}, {""}},
    {"power low", 0x0241, {0x01, 0x00, 0x00, 0x00}, {powerOf("LowPower")}, {}, {}},
    {"power energy saver", 0x0241, {0x02, 0x00, 0x00, 0x00}, {powerOf("EnergySaver")}, {}, {}},
    {"power standby", 0x0241, {0x03, 0x00, 0x00, 0x00}, {powerOf("Standby")}, {},
     {"Tuif::onDevicePowerStateChanged [state=TuifStateStandby]"}},
    {"power high half not read", 0x0241, {0x03, 0x00, 0xff, 0xff}, {powerOf("Standby")}, {}, {}},
    {"power wait", 0x0241, {0x04, 0x00, 0x00, 0x00}, {}, {}, {"Engine power state: WAIT"}},
    {"power 5", 0x0241, {0x05, 0x00, 0x00, 0x00}, {}, {"Unexpected value for PowerLev: 5 (dec)"}, {}},
    {"power 0x100", 0x0241, {0x00, 0x01, 0x00, 0x00}, {}, {"Unexpected value for PowerLev: 256 (dec)"}, {}},
    {"power 6 bytes", 0x0241, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, {powerOf("LowPower")},
     {"Received 6 bytes for YS_POWER, expected 4."}, {}},
    {"power 2 bytes", 0x0241, {0x03, 0x00}, {powerOf("Standby")}, {"Received 2 bytes for YS_POWER, expected 4."}, {}},
    {"power 1 byte", 0x0241, {0x03}, {}, {"Received 1 bytes for YS_POWER, expected 4."}, {}},
    {"power empty", 0x0241, {}, {}, {"Received 0 bytes for YS_POWER, expected 4."}, {}},
    {"power count beyond the data", 0x0241, {}, {}, {}, {}, 4},
    {"power count beyond one word", 0x0241, {0x02, 0x00, 0x00, 0x00}, {powerOf("EnergySaver")},
     {"Received 9 bytes for YS_POWER, expected 4."}, {}, 9},

    // YS_STSCOMPLETE
    {"complete", 0x0020, {0x01, 0x00, 0x00, 0x00}, {"onDeviceStatusComplete"}, {},
     {"Tuif::onDeviceStatusComplete"}},
    {"not complete", 0x0020, {0x00, 0x00, 0x00, 0x00}, {}, {}, {}},
    {"complete 2", 0x0020, {0x02, 0x00, 0x00, 0x00}, {}, {}, {}},
    {"complete 2 bytes", 0x0020, {0x01, 0x00}, {"onDeviceStatusComplete"}, {"Invalid size for YS_STSCOMPLETE"}, {}},
    {"complete 1 byte", 0x0020, {0x01}, {}, {"Invalid size for YS_STSCOMPLETE"}, {}},
    {"complete 8 bytes", 0x0020, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {"onDeviceStatusComplete"},
     {"Invalid size for YS_STSCOMPLETE"}, {}},

    // Status: no size check, no trace.
    {"status normal", 0x0010, {0x00, 0x00}, {"onDeviceStatusNormalReported"}, {},
     {"Tuif::onDeviceStatusNormalReported"}},
    {"status not normal", 0x0010, {0x01, 0x00}, {}, {}, {}},
    {"status normal long", 0x0010, {0x00, 0x00, 0x07, 0x00, 0x09, 0x00}, {"onDeviceStatusNormalReported"}, {}, {}},
    {"status 1 byte", 0x0010, {0x00}, {}, {}, {}},
    {"status empty", 0x0010, {}, {}, {}, {}},

    // YS_SHUTDOWN: traced only.
    {"shutdown", 0x0A12, {0x01, 0x00, 0x00, 0x00, 0xef, 0xbe, 0xad, 0xde}, {}, {},
     {"", "YS_SUID_SHUTDOWN (ignored by EPC). ShutSts=1 bits=0xdeadbeef"}},
    {"shutdown 4 bytes", 0x0A12, {0x01, 0x00, 0x00, 0x00}, {}, {"Received 4 bytes for YS_SHUTDOWN, expected 8."}, {}},

    // Boot-ROM console output: one handler per classified message.
    {"writing bootrom", 0x5700, consoleBytes("DLM,[BOOTROM] Writing... Don't cut power"),
     {"onEnterBootrom", "onEnterBootrom"}, {}, {}},
    {"bootrom error", 0x5700, consoleBytes("ECODE,E123,45"), {"onEnterBootrom"}, {}, {"Tuif::onEnterBootrom"}},
    {"download mode", 0x5700, consoleBytes("EXT,--- Download Mode ---"), {"onEnterBootrom"}, {}, {}},
    {"download mode version", 0x5700, consoleBytes("DLM,Download Mode Version 1.02"), {"onEnterBootrom"}, {}, {}},
    {"download shell", 0x5700, consoleBytes("DLM,<<<<<<<<<< download-shell >>>>>>>>>>"), {"onEnterBootrom"}, {}, {}},
    {"upload failed", 0x5700, consoleBytes("DLM,[fw.bin /Upload] NG!"), {"onEnterBootrom"}, {}, {}},
    {"uploading", 0x5700, consoleBytes("DLM,///Upload 'fw.bin'. Do not cut power.///"), {"onEnterBootrom"}, {}, {}},
    {"rebooting", 0x5700, consoleBytes("DLM,+++ REBOOT +++\r\n"), {"onEngineIsRebooting"}, {},
     {"Tuif::onEngineIsRebooting"}},
    {"power switch", 0x5700, consoleBytes("EXT,+++ Switch OFF the power then ON. +++"),
     {"onRequestRebootViaPowerSwitch"}, {}, {"Tuif::onRequestRebootViaPowerSwitch"}},
    {"reset key", 0x5700, consoleBytes("DLM,--- Please hit Reset Key to start shutdown. ---"), {}, {}, {}},
    {"deep sleep in", 0x5700, consoleBytes("DLM,DEEPSLEEP IN"), {}, {}, {}},
    {"deep sleep out", 0x5700, consoleBytes("DLM,DEEPSLEEP OUT"), {}, {}, {}},
    {"unclassified", 0x5700, consoleBytes("hello engine"), {}, {}, {}},
    {"console count beyond the data", 0x5700, {0x40, 0x00, 0x00, 0x00, 'D', 'L', 'M'}, {}, {}, {}},

    // Not an engine event the factory decodes.
    {"command suid", 0x0300, {0x00, 0x00, 0x01, 0x00}, {}, {"Unexpected suid 0x300"}, {}},
    {"unknown suid", 0x1234, {}, {}, {"Unexpected suid 0x1234"}, {}},
};
// clang-format on

TEST(MessageFactoryTest, EngineEventsToHandlers) {
    // Both kinds of factory go through the same table, so a difference in decoding between them
    // fails the test.
    for (FactoryKind kind : {FactoryKind::Generic, FactoryKind::R742MNP}) {
        for (const auto& c : kDecoding) {
            SCOPED_TRACE(std::string(c.name) + (kind == FactoryKind::Generic ? " (generic)" : " (R742MNP)"));
            // A new fixture for each row, so that no line, report or trace of one row is counted
            // in the next.
            TuifFixture f(kind);
            f.link();
            auto factory = f.factory();
            ASSERT_TRUE(factory);
            // Rounds up to whole words and pads with zeros: 6 bytes take (6 + 3) / 4 = 2 words,
            // and an empty payload takes none.
            std::vector<uint32_t> words((c.bytes.size() + 3) / 4, 0);
            std::copy(c.bytes.begin(), c.bytes.end(), reinterpret_cast<uint8_t*>(words.data()));
            // The count is that of the real bytes, not of the padded words, so 2 bytes in one word
            // are still announced as 2. A row may claim another count: 4 with no data passes the
            // size check, yet there is nothing to decode; 9 with four bytes is reported, yet the
            // level is decoded.
            const uint32_t count = c.claimed.value_or(static_cast<uint32_t>(c.bytes.size()));
            factory->eventNotify(FakeTuif::makeEvent(c.suid, words, count));
            EXPECT_TRUE(f.client.lines().empty()) << "decoding must only queue";
            f.platform.runUntilIdle();

            // An empty list means that the client must not be called at all. One event may also
            // cause two calls, as the "writing bootrom" row expects.
            EXPECT_EQ(f.client.lines(), c.client);
            // A wrong size is reported but does not by itself stop the decoding: the power bytes
            // 03 00 give a report and Standby, while a lone 03 gives just the report, since the
            // level takes two bytes.
            EXPECT_EQ(f.fatals(), c.fatals);
            for (const auto& trace : c.traces2) {
                EXPECT_TRUE(f.platform.capture().hasTrace(2, trace))
                    << "missing level-2 trace \"" << trace << '"';
            }
            // The handlers' traces are made by their work, not while decoding.
            for (const auto& record : f.platform.capture().traces(2)) {
                // The factory's own traces, such as "Engine power state: WAIT", lack this prefix
                // and are left out. For the rest, the record's thread is the name of the active
                // object whose item was running.
                if (record.message.starts_with("Tuif::")) {
                    EXPECT_EQ(record.thread, "EPC Tuif") << record.message;
                }
            }
            EXPECT_TRUE(f.journal().empty()) << "decoding sends nothing";
        }
    }
}

// Six bytes hold the whole status but only two of the four bytes of the bits, and the trace needs
// both. The table can demand a trace but not forbid one, hence a test of its own.
TEST(MessageFactoryTest, ShutdownStatusIsNotTracedFromAShortPayload) {
    TuifFixture f;
    f.link();
    f.factory()->eventNotify(
        FakeTuif::makeEvent(0x0A12, std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0xef, 0xbe}));
    // The queue has not been drained, so this also shows that the report is made during decoding
    // and not by queued work.
    EXPECT_EQ(f.fatals(), std::vector<std::string>{"Received 6 bytes for YS_SHUTDOWN, expected 8."});
    for (const auto& message : f.platform.capture().traceMessages(2)) {
        EXPECT_EQ(message.find("YS_SUID_SHUTDOWN"), std::string::npos) << message;
    }
}

TEST(MessageFactoryTest, EventsReachTheClientInTheOrderDecoded) {
    TuifFixture f;
    f.link();
    // The console text loses its line ends, so one event is one line; several
    // events keep their order through "EPC Tuif".
    f.fake->deliverEvent(0x5700, consoleBytes("DLM,+++ REBOOT +++"));
    // This text leads to onEnterBootrom and stands between two other console events, so a swap
    // among them would show in the client's lines.
    f.fake->deliverEvent(0x5700, consoleBytes("EXT,[MAIN] Upgrading complete"));
    f.fake->deliverEvent(0x0010, {0x00, 0x00});
    f.fake->deliverEvent(0x5700, consoleBytes("DLM,+++ Switch OFF the power then ON. +++"));
    f.fake->deliverEvent(0x0241, {0x00, 0x00, 0x00, 0x00});
    f.fake->deliverEvent(0x0020, {0x01, 0x00, 0x00, 0x00});
    // Nothing was drained in between, so the work of all six events is queued together and its
    // order is really put to the test.
    f.platform.runUntilIdle();
    EXPECT_EQ(f.client.lines(),
              (std::vector<std::string>{"onEngineIsRebooting", "onEnterBootrom",
                                        "onDeviceStatusNormalReported", "onRequestRebootViaPowerSwitch",
                                        powerOf("Sleep"), "onDeviceStatusComplete"}));
}

TEST(MessageFactoryTest, RegistersFiveEventsWithItselfAndUnregistersOnce) {
    for (FactoryKind kind : {FactoryKind::Generic, FactoryKind::R742MNP}) {
        SCOPED_TRACE(kind == FactoryKind::Generic ? "generic" : "R742MNP");
        TuifFixture f(kind);
        // Connects directly and leaves the journal as it is, because the registrations made here
        // are what is checked.
        f.tuif->connectIPC();
        auto journal = f.journal();
        // Guards the step back by five entries below. Earlier entries belong to opening the
        // session and are not compared.
        ASSERT_GE(journal.size(), 5u);
        EXPECT_EQ(
            std::vector<std::string>(journal.end() - 5, journal.end()),
            (std::vector<std::string>{"registerEventClient suid=0x241", "registerEventClient suid=0xa12",
                                      "registerEventClient suid=0x20", "registerEventClient suid=0x10",
                                      "registerEventClient suid=0x5700"}));
        // One factory behind every registration.
        auto factory = f.factory();
        for (uint32_t suid : {0x0241u, 0x0A12u, 0x0020u, 0x0010u, 0x5700u}) {
            auto clients = f.fake->eventClients(suid);
            // Ends the test before front is called on an empty list, and rules out a second client
            // for the same SUID.
            ASSERT_EQ(clients.size(), 1u);
            EXPECT_EQ(clients.front(), factory);
        }
        // Leaves just the teardown in the journal. One unregisterEventClients call must cover all
        // five registrations and come before close.
        f.fake->clearJournal();
        f.tuif->disconnectIPC();
        EXPECT_EQ(f.journal(), (std::vector<std::string>{"unregisterEventClients", "close"}));
    }
}

TEST(MessageFactoryTest, ArbitraryPayloadsAreDecodedWithinTheirBytes) {
    // Engine events of every SUID decoded with payloads of any length and
    // byte counts that may claim more than was received; under
    // AddressSanitizer a read past the words fails the test.
    const std::set<std::string> knownReports = {"Invalid size for YS_STSCOMPLETE", "Unexpected suid 0x301"};
    // The last SUID is not one the factory decodes, so it exercises the "Unexpected suid 0x301"
    // report among the valid events.
    const std::vector<uint32_t> suids = {0x0010, 0x0020, 0x0241, 0x0A12, 0x5700, 0x0301};
    // A fixed seed gives the same payloads on each run, so a failure can be repeated.
    std::mt19937 random(4711);
    TuifFixture f;
    f.link();
    auto factory = f.factory();
    ASSERT_TRUE(factory);
    for (int i = 0; i < 3000; ++i) {
        const uint32_t suid = suids[random() % suids.size()];
        // Between no words and three, that is at most 12 bytes.
        std::vector<uint32_t> words(random() % 4);
        for (auto& word : words) word = static_cast<uint32_t>(random());
        // The first word of a console payload is the length of its text. A random 32-bit value
        // would hardly ever fit, so about half of these payloads get 0 to 15 instead: with three
        // words, 8 bytes of text remain, so lengths up to 8 fit and 9 to 15 still claim too much.
        if (suid == 0x5700 && !words.empty() && random() % 2)
            words[0] %= 16;  // a console text that fits, at times
        // One time in three the count is anything from 0 to 63, whatever the words hold. Otherwise
        // it falls at most three bytes short of them: three words give 9 to 12, and no words give
        // 0.
        const uint32_t count =
            random() % 3 == 0 ? static_cast<uint32_t>(random() % 64)
                              : static_cast<uint32_t>(words.size() * 4 - (words.empty() ? 0 : random() % 4));
        factory->eventNotify(FakeTuif::makeEvent(suid, words, count));
    }
    // Runs the handlers that all the decoded events have queued, so their work is covered as well
    // as the decoding.
    f.platform.runUntilIdle();
    for (const auto& message : f.fatals()) {
        // Reports that carry a number are matched by their beginning; "Received " covers the size
        // reports of both YS_POWER and YS_SHUTDOWN. How often each occurs is not checked, just
        // that no other kind appears.
        bool known = knownReports.count(message) || message.starts_with("Received ") ||
                     message.starts_with("Unexpected value for PowerLev: ");
        EXPECT_TRUE(known) << message;
    }
    // Whatever the payload, an engine event must not make the link send anything.
    EXPECT_TRUE(f.journal().empty());
}

}  // namespace
}  // namespace zarn::testing::tuif
