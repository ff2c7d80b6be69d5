/*
 * Builds one engine event from the input, hands it to the message factory of a freshly linked
 * TuifR742MNP and compares what follows with an outcome worked out separately. eventOf makes the
 * event, LinkedTuif supplies the platform, the fakes and the recording client, and expectedOutcome
 * reads the event's bytes through Received. The platform is run until idle after eventNotify,
 * because client calls are only queued by then. Both sides are held as an Outcome, and a mismatch
 * in any of its lists is written out with expected and received values.
 */
#include "messagefactoryfuzz.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "bootrom.h"
#include "tuifr742mnp.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingTuifClient.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"
#include "zarn/testing/deterministicplatform.h"

namespace zarn::dvcprx::epc_tavik::fuzz {

namespace {

using zarn::dvcprx::epc_tavik::testing::RecordingTuifClient;
using zarn::dvcprx::tuif::Bootrom;
using zarn::iface::tuifi::testing::FakeTuif;

constexpr std::size_t kHeaderSize = 5;
// The selector's remainder is an index into this list, so a change of its order or length gives
// stored inputs another meaning.
constexpr std::array<uint32_t, 5> kDecodedSuids = {0x0010, 0x0020, 0x0241, 0x0A12, 0x5700};
// The traces by which the decoding says what it did with a message that
// calls no handler.
constexpr std::array<const char*, 2> kDecodingTraces = {"Engine power state: WAIT", "YS_SUID_SHUTDOWN"};

// byteCount is what the event claims and is independent of words: it may be smaller or larger than
// the data really there.
struct EngineEvent {
    uint32_t suid = 0;
    std::vector<uint32_t> words;
    uint32_t byteCount = 0;
};

// Needs at least kHeaderSize bytes; runMessageFactoryInput turns shorter inputs away before the
// call.
EngineEvent eventOf(const uint8_t* data, std::size_t size) {
    EngineEvent event;
    // Each byte is widened before its shift, as a byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    const uint32_t selector =
        uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
    const uint8_t switches = data[4];
    // With bit 0 set, selector 7 gives index 7 % 5 = 2 and so 0x0241.
    event.suid = (switches & 1) ? kDecodedSuids[selector % kDecodedSuids.size()] : selector;

    const uint8_t* payload = data + kHeaderSize;
    const std::size_t payloadSize = size - kHeaderSize;
    // The word count is rounded up: 5 payload bytes make (5 + 3) / 4 = 2 words, whose last 3 bytes
    // stay zero.
    event.words.assign((payloadSize + 3) / 4, 0);
    // An empty vector may have a null data pointer, which memcpy must not be given even for size
    // 0.
    if (payloadSize > 0) std::memcpy(event.words.data(), payload, payloadSize);

    const uint32_t extra = switches >> 4;
    const auto sizeCount = static_cast<uint32_t>(payloadSize);
    switch ((switches >> 1) & 3) {
        case 0:
            event.byteCount = sizeCount;
            break;
        case 1:
            // This count passes the payload but not always the words: 5 payload bytes with extra 0
            // count as 6, still inside the 8 bytes of the padded words.
            event.byteCount = sizeCount + 1 + extra;
            break;
        case 2:
            // The subtraction is capped so that it stops at 0: 3 bytes less an extra of 5 gives 0
            // and not a huge count.
            event.byteCount = sizeCount - std::min(sizeCount, extra);
            break;
        default:
            event.byteCount = 0xFFFFFFFF;
            break;
    }
    return event;
}

// The bytes of an event the factory may read: the first byteCount bytes of
// the words' image, and none beyond the words.
class Received {
  public:
    // Only a pointer into the event's words is kept, so the event must outlive this object. The
    // limit is the smaller of the claimed count and the words' size, padding included.
    explicit Received(const EngineEvent& event)
        : mImage(reinterpret_cast<const uint8_t*>(event.words.data())),
          mCount(std::min<std::size_t>(event.byteCount, event.words.size() * sizeof(uint32_t))) {}

    bool holds(std::size_t offset, std::size_t size) const { return offset + size <= mCount; }
    // Does not check its range: call holds for the same offset and size first. The bytes are
    // joined with the lowest first, so 04 00 reads as 4.
    uint32_t field(std::size_t offset, std::size_t size) const {
        uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value |= uint32_t{mImage[offset + i]} << (8 * i);
        return value;
    }

  private:
    const uint8_t* mImage;
    std::size_t mCount;
};

// The text is cut at 159 characters, so a longer expected message would no longer match the full
// one.
std::string format(const char* fmt, auto... args) {
    char text[160];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

// Expected and received results share this form, so that they can be compared list by list.
// expectedOutcome leaves journal empty, as decoding sends nothing.
struct Outcome {
    std::vector<std::string> client;   // client calls after draining, in order
    std::vector<std::string> fatals;   // fatal report texts, in order
    std::vector<std::string> traces;   // level-2 decoding traces (kDecodingTraces), in order
    std::vector<std::string> journal;  // calls into the TUIF library
};

// Must give the same text that RecordingTuifClient records for the call.
std::string powerLine(TuifDeviceState state) {
    return std::string("onDevicePowerStateChanged ") + Tuif::toString(state);
}

// What the factory promises for the event: the byte count checked against
// the message's size, then the fields decoded only from received bytes.
Outcome expectedOutcome(const EngineEvent& event) {
    Outcome expected;
    const Received payload(event);
    // The count as the report's %d shows it on the platform's 32-bit int.
    const auto count = static_cast<int32_t>(event.byteCount);
    switch (event.suid) {
        case 0x0010:
            // No size is demanded here: two received bytes are enough, and any other count passes
            // without a report.
            if (payload.holds(0, 2) && payload.field(0, 2) == 0) {
                expected.client.emplace_back("onDeviceStatusNormalReported");
            }
            break;
        case 0x0020:
            // A wrong size is reported but does not stop the decoding: a count of 2 with the bytes
            // 01 00 gives both the report and the client call.
            if (event.byteCount != 4) expected.fatals.emplace_back("Invalid size for YS_STSCOMPLETE");
            if (payload.holds(0, 2) && payload.field(0, 2) == 1) {
                expected.client.emplace_back("onDeviceStatusComplete");
            }
            break;
        case 0x0241: {
            if (event.byteCount != 4) {
                expected.fatals.push_back(format("Received %d bytes for YS_POWER, expected %d.", count, 4));
            }
            // With fewer than two bytes received the size report is all that comes.
            if (!payload.holds(0, 2)) break;
            const uint32_t powerLev = payload.field(0, 2);
            static const std::array<TuifDeviceState, 4> kStates = {TuifStateSleep, TuifStateLowPower,
                                                                   TuifStateEnergySaver, TuifStateStandby};
            // The value is the index: 0 is sleep and 3 is standby. Value 4 leaves only a trace,
            // and from 5 on a fatal report is due.
            if (powerLev < kStates.size()) {
                expected.client.push_back(powerLine(kStates[powerLev]));
            } else if (powerLev == 4) {
                expected.traces.emplace_back("Engine power state: WAIT");
            } else {
                expected.fatals.push_back(
                    format("Unexpected value for PowerLev: %d (dec)", static_cast<int>(powerLev)));
            }
            break;
        }
        case 0x0A12:
            if (event.byteCount != 8) {
                expected.fatals.push_back(
                    format("Received %d bytes for YS_SHUTDOWN, expected %d.", count, 8));
            }
            // The trace needs all eight bytes, not a count of exactly eight: with 12 bytes
            // received both the size report and the trace are due. Bytes 2 and 3 do not appear in
            // it.
            if (payload.holds(0, 8)) {
                expected.traces.push_back(format("YS_SUID_SHUTDOWN (ignored by EPC). ShutSts=%d bits=0x%x",
                                                 static_cast<int>(payload.field(0, 2)), payload.field(4, 4)));
            }
            break;
        case 0x5700: {
            // The console text and its lines are the classifier's (fuzzed on
            // their own); the handler of each classified message is the
            // factory's.
            auto copy = FakeTuif::makeEvent(event.suid, event.words, event.byteCount);
            // Each classified message gives its own call, in the order of parse, so one event may
            // lead to several calls or to none.
            for (const Bootrom::Message& message : Bootrom::parse(Bootrom::getBootromString(copy))) {
                switch (message.messageType) {
                    case tuif::MessageType_BootromError:
                    case tuif::MessageType_DownloadModeOrange:
                    case tuif::MessageType_DownloadMode:
                    case tuif::MessageType_DownloadShell:
                    case tuif::MessageType_WritingBootrom:
                    case tuif::MessageType_UploadingFile:
                    case tuif::MessageType_UploadingFileFailed:
                    case tuif::MessageType_FileProgress:
                        expected.client.emplace_back("onEnterBootrom");
                        break;
                    case tuif::MessageType_Rebooting:
                        expected.client.emplace_back("onEngineIsRebooting");
                        break;
                    case tuif::MessageType_RequestRebootViaPowerSwitch:
                        expected.client.emplace_back("onRequestRebootViaPowerSwitch");
                        break;
                    // Other message types reach no client method.
                    default:
                        break;
                }
            }
            break;
        }
        default:
            // An unknown SUID gives this one report whatever its byte count is.
            expected.fatals.push_back(format("Unexpected suid 0x%x", event.suid));
            break;
    }
    return expected;
}

// A linked TuifR742MNP on the deterministic platform with the TUIF library's
// fake and a made-up engine address on the loopback net.
struct LinkedTuif {
    // The fake is installed and the address set before the Tuif is made and linked.
    LinkedTuif() : fake(FakeTuif::install()) {
        config.setSetting("engine.address", "127.0.0.7");
        tuif = std::make_shared<TuifR742MNP>(client);
        tuif->connectIPC();
        // Linking leaves calls and traces of its own; clearing both records here makes the later
        // comparison cover the event alone.
        fake->clearJournal();
        platform.capture().clear();
    }
    ~LinkedTuif() {
        // The session holds the Tuif while it is linked: closing it lets the Tuif go.
        FakeTuif::uninstall();
        // The Tuif is released here, while the client and the platform still exist.
        tuif.reset();
    }

    // The factory as the session sees it.
    std::shared_ptr<zarn::iface::tuifi::IEventClient> factory() const {
        // The client is looked up by one SUID, but the caller then gives it events of every SUID.
        // The result is null when nothing is registered.
        auto clients = fake->eventClients(0x0241);
        return clients.empty() ? nullptr : clients.front();
    }

    // Members are destroyed in reverse order, so the platform goes last and the client outlives
    // the Tuif that calls it.
    zarn::testing::DeterministicPlatform platform;
    zarn::iface::systemconfig::testing::FakeSystemConfig config;
    std::shared_ptr<FakeTuif> fake;
    RecordingTuifClient client;
    std::shared_ptr<Tuif> tuif;
};

// Compares beginnings only, because the shutdown trace goes on with the values of its fields.
bool isDecodingTrace(const std::string& message) {
    return std::any_of(kDecodingTraces.begin(), kDecodingTraces.end(),
                       [&](const char* prefix) { return message.starts_with(prefix); });
}

void describe(std::ostringstream& out, const char* what, const std::vector<std::string>& lines) {
    out << "  " << what << ":";
    for (const auto& line : lines) out << " \"" << line << '"';
    out << '\n';
}

}  // namespace

bool runMessageFactoryInput(const uint8_t* data, std::size_t size, std::string* why) {
    if (size < kHeaderSize) return true;
    const EngineEvent event = eventOf(data, size);

    LinkedTuif linked;
    auto factory = linked.factory();
    if (!factory) {
        if (why) *why = "the factory is not registered for YS_POWER";
        return false;
    }
    // The event goes straight to the factory, past any choice by SUID, so that SUIDs without a
    // registration are tried as well.
    factory->eventNotify(FakeTuif::makeEvent(event.suid, event.words, event.byteCount));
    // Decoding runs on the library's thread and only queues for "EPC Tuif".
    const bool queuedOnly = linked.client.lines().empty();
    linked.platform.runUntilIdle();

    Outcome got;
    got.client = linked.client.lines();
    bool reportsWellFormed = true;
    for (const auto& record : linked.platform.capture().fatals()) {
        got.fatals.push_back(record.message);
        // The flag stays false once a single report has another severity or code.
        reportsWellFormed = reportsWellFormed && record.severity == 1 && record.code == 11504;
    }
    for (const auto& message : linked.platform.capture().traceMessages(2)) {
        // Other level-2 traces are left out and cannot cause a mismatch.
        if (isDecodingTrace(message)) got.traces.push_back(message);
    }
    got.journal = linked.fake->journal();

    const Outcome expected = expectedOutcome(event);
    // The lists are compared whole, so a missing, additional or reordered entry fails as much as a
    // changed text.
    const bool ok = queuedOnly && reportsWellFormed && got.client == expected.client &&
                    got.fatals == expected.fatals && got.traces == expected.traces && got.journal.empty();
    if (!ok && why) {
        std::ostringstream out;
        out << format("event suid=0x%x words=%zu byteCount=%u\n", event.suid, event.words.size(),
                      event.byteCount);
        if (!queuedOnly) out << "  a client call was made before \"EPC Tuif\" ran\n";
        if (!reportsWellFormed) out << "  a fatal report without severity 1 and code 11504\n";
        describe(out, "expected client", expected.client);
        describe(out, "got client", got.client);
        describe(out, "expected fatals", expected.fatals);
        describe(out, "got fatals", got.fatals);
        describe(out, "expected traces", expected.traces);
        describe(out, "got traces", got.traces);
        describe(out, "sent (none expected)", got.journal);
        *why = out.str();
    }
    return ok;
}

}  // namespace zarn::dvcprx::epc_tavik::fuzz
