// The engine's TUIF side: the session's connection, the power commands and
// the power reports they lead to, shutdown and reboot, the start-up service's
// answers, and the scenario's raw events and notifications.

#include <cstdio>
#include <optional>

#include "Engine.h"
#include "zarn/iface/tuifi/testing/FakeTuif.h"

namespace sim::engine {

namespace {

using zarn::iface::tuifi::testing::FakeTuif;
using zarn::iface::tuifi::testing::Request;
using namespace std::chrono_literals;

// Engine messages (SUIDs) and commands.
constexpr uint32_t kSuidStatus = 0x0010;
constexpr uint32_t kSuidStatusComplete = 0x0020;
constexpr uint32_t kSuidPower = 0x0241;
constexpr uint32_t kSuidShutdown = 0x0A12;
constexpr uint32_t kSuidConsole = 0x5700;
constexpr uint32_t kCmdStandby = 0x0300;
constexpr uint32_t kCmdPowerLevel = 0x0301;
constexpr uint32_t kCmdShutdown = 0xE002;
constexpr uint32_t kCmdForcedShutdown = 0xE003;

// PowerLev values of YS_POWER.
constexpr uint16_t kPowerSleep = 0;
constexpr uint16_t kPowerLow = 1;
// None of the commands handled in onTuifCommand leads to this level; a scenario's Power action can
// set it, and the engine then leaves it only for a standby command whose first field is 1.
constexpr uint16_t kPowerEnergySaver = 2;
constexpr uint16_t kPowerStandby = 3;
// A passing level on the way to standby: it is reported to clients but not stored in mPower, which
// keeps the level the engine settles in.
constexpr uint16_t kPowerWait = 4;

// Reasons the library gives with its session notifications: 0 asked for by
// the controller, 1 the engine went away.
constexpr int32_t kReasonRequested = 0;
constexpr int32_t kReasonEngineLost = 1;

// The versions the start-up service reports, the same as the admin reply's.
constexpr int32_t kVersionsReport = 1;
const char* const kVersionsText = "firmware 01.02 bootrom 03.04";

const char* const kRebootLine = "DLM,+++ REBOOT +++";

// Packs each field low byte first, whatever the host's byte order: {3, 0} becomes 03 00 00 00.
std::vector<uint8_t> le16(std::initializer_list<uint16_t> fields) {
    std::vector<uint8_t> bytes;
    for (uint16_t f : fields) {
        bytes.push_back(static_cast<uint8_t>(f));
        bytes.push_back(static_cast<uint8_t>(f >> 8));
    }
    return bytes;
}

// Reads two bytes, low byte first, so 02 00 at the offset gives 2. A buffer too short for both
// bytes yields 0, which is also a valid field value, so callers that must tell the two apart check
// the size first.
uint16_t field16(const std::vector<uint8_t>& bytes, std::size_t offset) {
    if (bytes.size() < offset + 2) return 0;
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Pads to at least four hex digits, so 0x300 prints as 0x0300. A full 32-bit value needs eleven
// characters with its terminator, which fits the buffer.
std::string hexSuid(uint32_t suid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", suid);
    return text;
}

const char* powerName(uint16_t level) {
    switch (level) {
        case kPowerSleep:
            return "sleep";
        case kPowerLow:
            return "low power";
        case kPowerEnergySaver:
            return "energy saver";
        case kPowerStandby:
            return "standby";
        case kPowerWait:
            return "wait";
        default:
            return "?";
    }
}

}  // namespace

// The path by which engine messages (status, power, console, shutdown, raw events) reach the
// clients. An exchange is recorded only when some client is registered for the suid, with the
// number of such clients; deliverEvent is called either way.
void Engine::deliver(uint32_t suid, const std::vector<uint8_t>& bytes) {
    // Told before the delivery: the module's answer to it comes after.
    Exchange entry;
    entry.kind = Exchange::Kind::TuifEvent;
    entry.suid = suid;
    entry.bytes = bytes;
    entry.number = static_cast<int32_t>(mTuif->eventClients(suid).size());
    if (entry.number > 0) exchange(std::move(entry));
    mTuif->deliverEvent(suid, bytes);
}

// The text picks the notification: "connecting" and "disconnected" pass the reason on, and any
// other text counts as connected, where the reason is only recorded. With no open session nothing
// is recorded, but the fake is still notified.
void Engine::notifyTuif(const char* what, int32_t reason) {
    if (mTuif->openSessionCount() > 0) {
        Exchange entry;
        entry.kind = Exchange::Kind::TuifSession;
        entry.text = what;
        entry.value = reason;
        exchange(std::move(entry));
    }
    // Copied into a string so that the comparisons below look at the text and not at the pointers.
    const std::string kind = what;
    if (kind == "connecting") {
        mTuif->notifyConnecting(reason);
    } else if (kind == "disconnected") {
        mTuif->notifyDisconnected(reason);
    } else {
        mTuif->notifyConnected();
    }
}

// The number selects the start-up event and which arguments matter: 1 to 5 and 8 use value, 6 uses
// number6 and text, and 7 carries nothing. As in notifyTuif, the exchange is recorded only while a
// session is open.
void Engine::notifyStartup(int32_t number, uint32_t value, int32_t number6, const std::string& text) {
    if (mTuif->openSessionCount() > 0) {
        Exchange entry;
        entry.kind = Exchange::Kind::TuifStartup;
        entry.number = number;
        entry.value = number == 6 ? number6 : static_cast<int32_t>(value);
        entry.detail = text;
        exchange(std::move(entry));
    }
    switch (number) {
        case 1:
            mTuif->notifyStartupEvent1(value != 0);
            break;
        case 2:
            mTuif->notifyStartupEvent2(value);
            break;
        case 3:
            mTuif->notifyStartupEvent3(value);
            break;
        case 4:
            mTuif->notifyStartupEvent4(value);
            break;
        case 5:
            mTuif->notifyStartupEvent5(value);
            break;
        case 6:
            mTuif->notifyStartupEvent6(number6, text);
            break;
        case 7:
            mTuif->notifyStartupEvent7();
            break;
        // Takes 8 and also any number outside 1 to 7, so an unexpected number goes out as event 8.
        default:
            mTuif->notifyStartupEvent8(value != 0);
            break;
    }
}

void Engine::installTuif() {
    mTuif = FakeTuif::install();
    mTuif->setRequestHook([this](const Request& request) {
        Entry entry(*this);
        // When the entry is refused, the request is neither recorded nor answered.
        if (!entry) return;
        Exchange seen;
        seen.kind = Exchange::Kind::TuifRequest;
        seen.text = request.operation;
        seen.detail = request.text;
        seen.suid = request.suid;
        seen.number = static_cast<int32_t>(request.byteCount);
        seen.value = static_cast<int32_t>(request.flags);
        seen.bytes = request.bytes;
        exchange(std::move(seen));
        // Comes after the exchange is recorded, so the request stands in the record ahead of
        // whatever it sets off.
        onTuifRequest(request);
    });
}

// The level goes in the first 16-bit field and the second stays zero: standby is sent as 03 00 00
// 00.
void Engine::sendPower(uint16_t level) {
    deliver(kSuidPower, le16({level, 0}));
}

// The message is a 32-bit length, low byte first, followed by the text without a terminator. The
// reboot line with its line end has 20 characters, so its message starts 14 00 00 00 and is 24
// bytes long.
void Engine::sendConsole(const std::string& text) {
    std::vector<uint8_t> bytes(4 + text.size());
    uint32_t n = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(n >> (8 * i));
    std::copy(text.begin(), text.end(), bytes.begin() + 4);
    deliver(kSuidConsole, bytes);
}

// The library connects to the engine and the engine says how it is: status
// normal, status complete, then its power level. Does nothing once the link
// has changed again.
void Engine::tuifConnectSequence(uint64_t epoch, std::chrono::milliseconds start) {
    // Each step checks the epoch when it runs, not when it is queued, so a disconnect in between
    // silences the remaining steps. The lock is released before work runs because some steps take
    // mMutex themselves.
    auto step = [this, epoch](std::chrono::milliseconds at, std::function<void()> work) {
        later(Lane::Tuif, at, [this, epoch, work = std::move(work)] {
            {
                std::lock_guard state(mMutex);
                if (epoch != mLinkEpoch) return;
            }
            work();
        });
    };
    // The steps are one notify interval apart. With start 100 ms and notify 10 ms, connecting goes
    // out at 100, connected at 110, status at 120, status complete at 130 and the power level at
    // 140.
    const auto n = mTiming.notify;
    step(start, [this] { notifyTuif("connecting", kReasonRequested); });
    // The link counts as up from here on. It is set before the clients are told, so a command they
    // send in reply to the notification already finds the engine connected.
    step(start + n, [this] {
        {
            std::lock_guard state(mMutex);
            mLink = TuifLink::Up;
        }
        notifyTuif("connected");
    });
    step(start + 2 * n, [this] { deliver(kSuidStatus, le16({0, 0})); });
    step(start + 3 * n, [this] { deliver(kSuidStatusComplete, le16({1, 0})); });
    // The power level is read when the step runs, so a change made while the link was coming up is
    // the one reported.
    step(start + 4 * n, [this] {
        uint16_t power;
        {
            std::lock_guard state(mMutex);
            power = mPower;
        }
        sendPower(power);
    });
}

// Dispatches on the operation's name. A name that matches no branch has no effect beyond the
// exchange the request hook has already recorded.
void Engine::onTuifRequest(const Request& request) {
    const std::string& op = request.operation;
    if (op == "connectDevice") {
        bool ours = request.text == mSettings.engineAddress;
        // Gets a value only when a new connection starts; the early return for an existing link
        // comes before its use.
        uint64_t epoch;
        bool already;
        {
            std::lock_guard state(mMutex);
            // A link that is still connecting counts as well, so a repeated connectDevice cannot
            // start a second sequence beside the first.
            already = mLink != TuifLink::Down;
            if (!already) {
                mLink = TuifLink::Connecting;
                // The new epoch makes steps left over from an earlier link drop out when their
                // turn comes.
                epoch = ++mLinkEpoch;
            }
        }
        note("<-", "tuif connectDevice " + request.text +
                       (already ? " (already connected)"
                        : ours  ? ""
                                : " (no engine there)"));
        if (already) return;
        if (ours) {
            tuifConnectSequence(epoch, mTiming.notify);
        } else {
            // The library keeps trying; nobody answers.
            later(Lane::Tuif, mTiming.notify, [this] { notifyTuif("connecting", kReasonRequested); });
        }
    } else if (op == "disconnectDevice") {
        {
            std::lock_guard state(mMutex);
            mLink = TuifLink::Down;
            // Cancels what is still queued under the old epoch: connect steps, power reports, a
            // shutdown message or a reboot. The notification below is queued without an epoch
            // check, so it still goes out.
            ++mLinkEpoch;
        }
        note("<-", "tuif disconnectDevice");
        later(Lane::Tuif, mTiming.notify, [this] { notifyTuif("disconnected", kReasonRequested); });
    } else if (op == "close") {
        // Ends the link as disconnectDevice does, but notifies nobody.
        std::lock_guard state(mMutex);
        mLink = TuifLink::Down;
        ++mLinkEpoch;
    } else if (op == "send") {
        onTuifCommand(request.suid, request.bytes);
    } else if (op == "reboot" || op == "getVersions" || op == "gotoNormalMode" || op == "enableWatchdog" ||
               op == "disableWatchdog") {
        uint64_t epoch;
        bool up;
        {
            std::lock_guard state(mMutex);
            // These operations are answered only on a link that is fully up; while it is still
            // connecting they are noted and dropped. The epoch is taken under the same lock so
            // that the reboot steps belong to this link.
            up = mLink == TuifLink::Up;
            epoch = mLinkEpoch;
        }
        note("<-", "tuif " + op + (up ? "" : " (engine not connected)"));
        if (!up) return;
        if (op == "getVersions") {
            later(Lane::Tuif, mTiming.notify,
                  [this] { notifyStartup(6, 0, kVersionsReport, kVersionsText); });
        } else if (op == "gotoNormalMode") {
            later(Lane::Tuif, mTiming.notify, [this] { notifyStartup(7, 0); });
        } else if (op == "enableWatchdog" || op == "disableWatchdog") {
            bool on = op == "enableWatchdog";
            // Event 8 carries the new watchdog state: 1 after enabling, 0 after disabling.
            later(Lane::Tuif, mTiming.notify, [this, on] { notifyStartup(8, on); });
        } else {
            // The engine restarts from its boot ROM: the console shows the
            // reboot, the link drops, and the engine comes back in standby.
            later(Lane::Tuif, mTiming.power, [this, epoch] {
                {
                    std::lock_guard state(mMutex);
                    if (epoch != mLinkEpoch) return;
                }
                sendConsole(std::string(kRebootLine) + "\r\n");
            });
            // The console line reaches the clients through the engine
            // message path, the drop through the session path: the engine
            // resets a while after printing, as a real one does.
            later(Lane::Tuif, mTiming.power + mTiming.drop, [this, epoch] {
                uint64_t next;
                {
                    std::lock_guard state(mMutex);
                    if (epoch != mLinkEpoch) return;
                    // Connecting rather than Down, so a connectDevice during the restart is taken
                    // as already connected and does not compete with the sequence started below.
                    mLink = TuifLink::Connecting;
                    mPower = kPowerStandby;
                    // Only this second reboot step advances the epoch; had the console step done
                    // so, this one would fail its own check. The connect sequence runs under the
                    // new value and ends by reporting the standby level set above.
                    next = ++mLinkEpoch;
                }
                notifyTuif("disconnected", kReasonEngineLost);
                tuifConnectSequence(next, mTiming.reboot);
            });
        }
    }
}

// Decides under the lock what the command does and queues the resulting messages after releasing
// it. mPower changes at once while the reports follow later, so the next command is judged against
// the new level even before clients hear of it.
void Engine::onTuifCommand(uint32_t suid, const std::vector<uint8_t>& bytes) {
    std::string what;
    std::vector<std::pair<std::chrono::milliseconds, uint16_t>> reports;
    std::optional<std::pair<uint16_t, uint32_t>> shutdown;  // ShutSts and status bits
    uint64_t epoch;
    {
        std::lock_guard state(mMutex);
        // Commands are recorded before any check, including those that are ignored or arrive
        // without a connection.
        mObserved.commands.emplace_back(suid, bytes);
        epoch = mLinkEpoch;
        bool up = mLink == TuifLink::Up;
        // A standby command shorter than four bytes fails this test and ends in the last branch as
        // ignored. The other commands check their sizes in the same way.
        if (suid == kCmdStandby && bytes.size() >= 4) {
            bool fromEnergySaver = field16(bytes, 0) == 1;
            what = fromEnergySaver ? "standby (leaving energy saver)" : "standby";
            if (mPower == kPowerEnergySaver && !fromEnergySaver) {
                // In energy saver the engine only wakes for the command that
                // says it leaves energy saver.
                what += ": ignored in energy saver";
            } else if (up) {
                // Two reports: wait after the power delay, then standby after the wait time on
                // top. With 100 ms and 50 ms they go out at 100 and 150.
                reports = {{mTiming.power, kPowerWait}, {mTiming.power + mTiming.wait, kPowerStandby}};
                mPower = kPowerStandby;
            }
        } else if (suid == kCmdPowerLevel && bytes.size() >= 8) {
            uint16_t level = field16(bytes, 0);
            // The command numbers its levels differently from the power report: 2 asks for low
            // power, reported as 1, and 1 asks for sleep, reported as 0.
            if (level == 2) {
                what = "low power";
                if (up) {
                    reports = {{mTiming.power, kPowerLow}};
                    mPower = kPowerLow;
                }
            } else if (level == 1) {
                what = "sleep";
                if (up) {
                    reports = {{mTiming.power, kPowerSleep}};
                    mPower = kPowerSleep;
                }
            } else {
                what = "power level " + std::to_string(level) + ": ignored";
            }
        } else if (suid == kCmdShutdown && bytes.empty()) {
            what = "shutdown";
            if (up) shutdown = std::make_pair(uint16_t{1}, uint32_t{0});
        } else if (suid == kCmdForcedShutdown && bytes.empty()) {
            what = "forced shutdown";
            if (up) shutdown = std::make_pair(uint16_t{2}, uint32_t{0x1});
        } else {
            what = "command " + hexSuid(suid) + " of " + std::to_string(bytes.size()) + " bytes: ignored";
        }
        if (!up) what += " (engine not connected)";
    }
    note("<-", "tuif " + what);

    // Wraps work so that it is dropped if the link has changed since the command arrived, using
    // the epoch read under the same lock as the decision.
    auto guarded = [this, epoch](std::function<void()> work) {
        return [this, epoch, work = std::move(work)] {
            {
                std::lock_guard state(mMutex);
                if (epoch != mLinkEpoch) return;
            }
            work();
        };
    };
    for (auto [at, level] : reports) {
        // The level is captured through an initializer because C++17 does not let a lambda capture
        // a structured binding by its plain name.
        later(Lane::Tuif, at, guarded([this, level = level] {
                  note("->", std::string("tuif YS_POWER ") + powerName(level));
                  sendPower(level);
              }));
    }
    if (shutdown) {
        auto [status, bits] = *shutdown;
        std::vector<uint8_t> payload = le16({status, 0});
        // Appends the status bits as 32 bits, low byte first, making eight bytes in all: 01 00 00
        // 00 00 00 00 00 for a plain shutdown, 02 00 00 00 01 00 00 00 for a forced one.
        for (int i = 0; i < 4; ++i) payload.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        later(Lane::Tuif, mTiming.power, guarded([this, payload] { deliver(kSuidShutdown, payload); }));
    }
}

// Returns true when the action is one of the kinds handled here and false otherwise. State changes
// take effect at once, while messages are queued with no delay on the TUIF lane. The link state is
// not consulted, so a scenario can send events without a connection.
bool Engine::tuifStimulus(const sim::scenario::engine::Action& action) {
    namespace e = sim::scenario::engine;
    constexpr auto now = std::chrono::milliseconds(0);
    if (auto* power = std::get_if<e::Power>(&action)) {
        uint16_t level = power->level;
        {
            std::lock_guard state(mMutex);
            // Wait and unknown levels are sent but not remembered: after a scenario's level 4,
            // mPower still holds the previous level, and the next connect sequence reports that
            // one.
            if (level <= kPowerStandby) mPower = level;
        }
        later(Lane::Tuif, now, [this, level] { sendPower(level); });
    } else if (auto* status = std::get_if<e::Status>(&action)) {
        uint16_t value = status->value;
        later(Lane::Tuif, now, [this, value] { deliver(kSuidStatus, le16({value, 0})); });
    } else if (auto* complete = std::get_if<e::StatusComplete>(&action)) {
        uint16_t value = complete->value;
        later(Lane::Tuif, now, [this, value] { deliver(kSuidStatusComplete, le16({value, 0})); });
    } else if (auto* console = std::get_if<e::Console>(&action)) {
        std::string text = console->text;
        later(Lane::Tuif, now, [this, text] { sendConsole(text); });
    } else if (auto* raw = std::get_if<e::RawEvent>(&action)) {
        // Copied because the queued work runs after this call, when the caller's action may be
        // gone.
        auto event = *raw;
        later(Lane::Tuif, now, [this, event] { deliver(event.suid, event.bytes); });
    } else if (std::get_if<e::DropTuif>(&action)) {
        {
            std::lock_guard state(mMutex);
            mLink = TuifLink::Down;
            // Stops all queued work tied to the old link. Unlike a reboot, no connect sequence
            // follows; the link stays down until the next connectDevice.
            ++mLinkEpoch;
        }
        later(Lane::Tuif, now, [this] { notifyTuif("disconnected", kReasonEngineLost); });
    } else if (auto* connecting = std::get_if<e::TuifConnecting>(&action)) {
        // This action and the next only send the notification; mLink and the epoch stay as they
        // are.
        int32_t reason = connecting->reason;
        later(Lane::Tuif, now, [this, reason] { notifyTuif("connecting", reason); });
    } else if (auto* disconnected = std::get_if<e::TuifDisconnected>(&action)) {
        int32_t reason = disconnected->reason;
        later(Lane::Tuif, now, [this, reason] { notifyTuif("disconnected", reason); });
    } else if (auto* startup = std::get_if<e::StartupEvent>(&action)) {
        auto event = *startup;
        later(Lane::Tuif, now, [this, event] {
            // Picks the field that belongs to each event: the flag for 1 and 8, the value for 2 to
            // 5, number6 and the text for 6.
            switch (event.number) {
                case 1:
                    notifyStartup(1, event.flag);
                    break;
                case 2:
                    notifyStartup(2, event.value);
                    break;
                case 3:
                    notifyStartup(3, event.value);
                    break;
                case 4:
                    notifyStartup(4, event.value);
                    break;
                case 5:
                    notifyStartup(5, event.value);
                    break;
                case 6:
                    notifyStartup(6, 0, event.number6, event.text);
                    break;
                case 7:
                    notifyStartup(7, 0);
                    break;
                default:
                    notifyStartup(8, event.flag);
                    break;
            }
        });
    } else {
        return false;
    }
    return true;
}

}  // namespace sim::engine
