/*
 * Turns a byte string into service answers, module calls and clock steps against one new accessor,
 * then tears it down and judges what was left behind. Platform and settings live in one Bench for
 * the whole process, so a run has to clear its records and journals before it returns. Failures
 * are collected as text and do not stop the checks, so one input can report several.
 */
#include "accessorfuzz.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <sstream>
#include <vector>

#include "accessorr742mnp.h"
#include "logintoken.h"
#include "zarn/dvcprx/epc_tavik/testing/FakeConnector.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingAccessorClient.h"
#include "zarn/iface/accessori/testing/FakeAccessor.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/testing/deterministicplatform.h"

namespace zarn::dvcprx::epc_tavik::fuzz {

namespace {

using zarn::dvcprx::epc_tavik::testing::RecordingAccessorClient;
using zarn::iface::accessori::testing::FakeAccessor;
using zarn::iface::accessori::testing::ReplyFields;

// Made-up identity; never a model's real values. The code has the setting's
// form (six decimal digits); the long device text does not fit the token.
constexpr const char* kName = "Fzz1";
constexpr const char* kCode = "493817";
constexpr const char* kDevice = "QZ-FUZZ-DEVICE-0042";
constexpr const char* kLongDevice = "QZ-FUZZ-DEVICE-0042-MUCH-TOO-LONG-FOR-THE-TOKEN";
constexpr std::size_t kMaxOperations = 24;

std::time_t fixedNow() {
    return 1700000000;
}

// The process's platform and configuration, set up on first use: installing
// the object factory and the clock for each input would cost more than the
// sequence itself.
struct Bench {
    Bench() {
        config.setSetting("login.name", kName);
        config.setSetting("login.code", kCode);
        config.setSetting("engine.address", "127.0.0.9");
        setLoginTimeSource(&fixedNow);
    }
    // Clears the login time source before the members go.
    ~Bench() { setLoginTimeSource(nullptr); }

    zarn::testing::DeterministicPlatform platform;
    zarn::iface::systemconfig::testing::FakeSystemConfig config;
};

Bench& bench() {
    static Bench instance;
    return instance;
}

// Changes only the scanner answer and inherits the rest, constructor included, so that the path
// without a scanner runs with the same identity.
class WithoutScanner final : public AccessorR742MNP {
  public:
    using AccessorR742MNP::AccessorR742MNP;
    bool isScannerSupported() const override { return false; }
};

// Reads the input front to back without owning it, so the data must outlive the script. Past the
// end each read gives 0 and the position stays, so an operation cut short still runs, with zeros
// for its arguments.
class Script {
  public:
    Script(const uint8_t* data, std::size_t size) : mData(data), mSize(size) {}
    bool done() const { return mAt >= mSize; }
    uint8_t byte() { return mAt < mSize ? mData[mAt++] : 0; }
    uint16_t half() { return static_cast<uint16_t>(byte() | byte() << 8); }
    // Lowest byte first: the bytes 01 02 00 00 give 0x0201, which is 513. Building the value
    // unsigned lets the fourth byte reach the top bit, so FF FF FF FF becomes -1.
    int32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t{byte()} << (8 * i);
        return static_cast<int32_t>(value);
    }

  private:
    const uint8_t* mData;
    std::size_t mSize;
    std::size_t mAt = 0;
};

// A value whose decimal text spells the code would make a result trace look
// like a leak; such values are swapped for another failure result.
int32_t notSpellingTheCode(int32_t value) {
    // Looks for the code anywhere in the number, with a sign or further digits around it: 493817,
    // -493817 and 14938170 all become 2, while 49381 stays.
    return std::to_string(value).find(kCode) == std::string::npos ? value : 2;
}

std::string leakIn(const std::vector<dml::testing::Record>& records, const std::string& device) {
    for (const auto& record : records) {
        for (const std::string* text : {&record.message, &record.function, &record.component}) {
            if (text->find(kCode) != std::string::npos) return "the login code in \"" + *text + "\"";
            if (text->find(device) != std::string::npos) return "the device text in a record";
        }
    }
    return {};
}

}  // namespace

bool runAccessorInput(const uint8_t* data, std::size_t size, std::string* why) {
    if (size == 0) return true;
    Bench& b = bench();
    auto& platform = b.platform;
    Script script(data, size);

    const uint8_t setup = script.byte();
    const std::string device = (setup & 2) ? kLongDevice : kDevice;
    b.config.setSetting("login.device", device);

    FakeAccessor service;
    zarn::dvcprx::epc_tavik::testing::FakeConnector connector;
    connector.setTimeService(platform.timeService());
    RecordingAccessorClient client;
    std::shared_ptr<Accessor> accessor;
    if (setup & 1) {
        accessor = std::make_shared<WithoutScanner>(client);
    } else {
        accessor = std::make_shared<AccessorR742MNP>(client);
    }
    // Watches the object without keeping it alive, so the check after the teardown can tell
    // whether another owner remains.
    std::weak_ptr<Accessor> seen = accessor;

    // Starts at 1 for the connectDevice() call below; operation 12 adds one for each further
    // request.
    int connectRequests = 1;
    int confirmations = 0;
    bool sessionOpen = true;
    accessor->connectIPC();
    accessor->connectDevice();
    platform.runUntilIdle();

    // Gives 0 when nothing is pending; the cases below pass that on instead of skipping the call.
    auto oldest = [&]() -> int {
        auto pending = service.pending();
        return pending.empty() ? 0 : pending.front().number;
    };
    for (std::size_t n = 0; n < kMaxOperations && !script.done() && sessionOpen; ++n) {
        const uint8_t op = script.byte();
        // For example, op 0xAD is operation 13 with argument 2 and bit 7 set: the clock moves two
        // seconds, then on to the next timer.
        const int argument = (op >> 4) & 7;
        switch (op & 0x0F) {
            case 0:
            case 1:
            case 2: {
                const uint8_t r = script.byte();
                ReplyFields fields;
                // Result 1 takes the 192 lowest byte values; the rest, 192 to 255, give 0 to 63,
                // so 200 gives 8.
                fields[0] = r < 192 ? 1 : r - 192;
                fields[16] = script.byte();
                // Two bytes reach 65535 at most, five digits, so this value and field 12 cannot
                // spell the six-digit code and need no swap.
                fields[15] = script.half();
                fields[12] = script.half();
                service.reply(oldest(), fields);
                break;
            }
            case 3: {
                ReplyFields fields;
                fields[0] = notSpellingTheCode(script.word());
                const int32_t index = script.byte();
                // An index of 0 replaces the result set above.
                fields[index] = notSpellingTheCode(script.word());
                service.reply(oldest(), fields);
                break;
            }
            case 4:
                service.fail(oldest());
                break;
            case 5:
                service.replyWithoutMessage(oldest());
                break;
            case 6: {
                auto pending = service.pending();
                if (!pending.empty()) service.reply(pending.back().number, {{0, 1}});
                break;
            }
            case 7:
                // Counts only the calls the service returns true for, since this number is the
                // limit for onAccessorConnected at the end.
                if (service.connectSequenceComplete()) ++confirmations;
                break;
            case 8:
                service.disconnectSequenceComplete();
                break;
            case 9:
                service.connectionError();
                break;
            case 10:
                if (argument == 0) {
                    service.notify1();
                } else if (argument == 1) {
                    service.notify2();
                } else {
                    service.sessionConnected();
                }
                break;
            case 11:
                accessor->disconnectDevice();
                break;
            case 12:
                ++connectRequests;
                accessor->connectDevice();
                break;
            case 13:
                platform.advance(std::chrono::seconds(argument));
                break;
            case 14:
                break;
            case 15:
                accessor->disconnectIPC();
                // Ends the loop, and makes the teardown leave out its own disconnect and close.
                sessionOpen = false;
                break;
        }
        platform.runUntilIdle();
        if (op & 0x80) {
            const auto timers = platform.virtualTime().pendingTimers();
            if (!timers.empty()) platform.advance(timers.front().due - platform.now());
        }
    }

    // The module's teardown, with whatever the service still owes.
    if (sessionOpen) {
        accessor->disconnectDevice();
        platform.runUntilIdle();
    }
    // Drains after each failure, because its handling may send another message. The limit of 64
    // rounds keeps such an exchange from running forever; what is still pending then is reported
    // below.
    for (int guard = 0; service.pendingCount() > 0 && guard < 64; ++guard) {
        service.failOldest();
        platform.runUntilIdle();
    }
    if (sessionOpen) {
        service.disconnectSequenceComplete();
        platform.runUntilIdle();
        accessor->disconnectIPC();
        platform.runUntilIdle();
    }
    accessor.reset();
    platform.runUntilIdle();
    // A retry timer holds the Accessor until it runs out, by design; a late
    // failure may have started one that disconnectDevice does not know of.
    const auto timersLeft = platform.virtualTime().pendingTimers().size();
    // One millisecond past the full retry delay, so that a retry timer started as late as the
    // teardown has run out before the weak pointer is checked.
    platform.advance(std::chrono::milliseconds(Accessor::kRetryDelayMs + 1));

    std::ostringstream failures;
    const std::string leak = leakIn(platform.capture().records(), device);
    if (!leak.empty()) failures << "  " << leak << '\n';
    for (const auto& record : platform.capture().fatals()) {
        if (record.severity != 1 || record.code != 11504) {
            failures << "  a fatal report without severity 1 and code 11504: \"" << record.message << "\"\n";
        }
    }
    const auto connected = static_cast<int>(client.count("onAccessorConnected"));
    // Fewer calls than confirmations pass; only a surplus is a failure.
    if (connected > confirmations) {
        failures << "  onAccessorConnected " << connected << " times for " << confirmations
                 << " confirmations\n";
    }
    const auto reports = connector.errorReports();
    const auto usedUp = std::count(reports.begin(), reports.end(), 11520);
    // With operation 12 twice in the script the limit is three, the first request included.
    if (usedUp > connectRequests) {
        failures << "  error 11520 reported " << usedUp << " times for " << connectRequests
                 << " connect requests\n";
    }
    if (!seen.expired()) {
        failures << "  something still holds the Accessor after its teardown (" << timersLeft
                 << " timers were pending)\n";
    }
    if (service.pendingCount() > 0) failures << "  messages still pending after the teardown\n";

    // What the input left behind goes with it, so that a run ends with as
    // much memory in use as it started with (libFuzzer's leak check).
    platform.capture().clear();
    platform.virtualTime().clearJournal();
    b.config.clearJournal();

    const std::string text = failures.str();
    if (!text.empty() && why) *why = text;
    return text.empty();
}

}  // namespace zarn::dvcprx::epc_tavik::fuzz
