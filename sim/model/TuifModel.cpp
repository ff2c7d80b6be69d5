// The TUIF link as the model sees it: the session's opening calls, the
// controller's TUIF requests and the printer's power commands with the byte
// images the engine must get, the standby decision, the engine's events with
// their decoding and sizes, and the session's and start-up service's relays.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "ModelParts.h"
#include "ReferenceModel.h"

namespace sim::model {

namespace {

using namespace std::chrono_literals;
using namespace parts;
using sim::engine::Engine;
using sim::scenario::Client;
using Kind = Engine::Exchange::Kind;

// tuifRequest requires exactly this flags value on each send, whichever image it carries, and
// checks it before it looks at any lane.
constexpr uint32_t kSendFlags = 0x100;

// TuifDeviceState as the engine's PowerLev gives it: 0 sleep, 1 low power,
// 2 energy saver, 3 standby.
constexpr int kLowPower = 0, kEnergySaver = 1, kSleep = 2, kStandby = 3;
// Indexed by the four state constants above and not by PowerLev, so the order of names has to
// follow the constants. PowerLev 0, for instance, becomes kSleep, which is index 2 and gives
// "TuifStateSleep".
const char* const kDeviceStateNames[] = {"TuifStateLowPower", "TuifStateEnergySaver", "TuifStateSleep",
                                         "TuifStateStandby"};

// Translates the engine's numbering into the constants' numbering, which differ: 0, 1, 2, 3 become
// 2, 0, 1, 3. The default takes 3 and everything above it, so a caller must sort out levels from 4
// up beforehand, as tuifEvent does with its test for level <= 3.
int deviceStateOf(int powerLevel) {
    switch (powerLevel) {
        case 0:
            return kSleep;
        case 1:
            return kLowPower;
        case 2:
            return kEnergySaver;
        default:
            return kStandby;
    }
}

// The printer power value the printer-state client gets for a device state.
int printerPower(int deviceState) {
    // Low power and energy saver both become 1, so the printer's value cannot be turned back into
    // a device state. The standby decision needs that difference, which is why mPowerHistory keeps
    // device states and not these values.
    switch (deviceState) {
        case kLowPower:
        case kEnergySaver:
            return 1;
        case kSleep:
            return 3;
        case kStandby:
            return 4;
        // No result of deviceStateOf leads here, since it returns one of the four states handled
        // above.
        default:
            return 5;
    }
}

// The command image the engine must get for a power command.
struct Image {
    uint32_t suid;
    std::vector<uint8_t> bytes;
};
// Both standby images go out under suid 0x0300 and differ in their first byte alone, so
// tuifRequest has to compare the payload to know which one was chosen.
const Image kStandbyCommand{0x0300, {0, 0, 1, 0}};
const Image kStandbyFromEnergySaverCommand{0x0300, {1, 0, 1, 0}};
// Low power and sleep share suid 0x0301 and differ only in the first byte, 2 against 1; a
// comparison by suid alone would take one for the other.
const Image kLowPowerCommand{0x0301, {2, 0, 0, 0, 2, 0, 0, 0}};
const Image kSleepCommand{0x0301, {1, 0, 0, 0, 2, 0, 0, 0}};
// The two shutdown commands carry no payload, so the suid is all that tells them apart, and the
// count given with the send must be 0.
const Image kShutdownCommand{0xE002, {}};
const Image kForcedShutdownCommand{0xE003, {}};

// This text is also the key for matching: tuifCommand queues an image under it, and tuifRequest
// renders the send it sees in the same way. Equal names therefore mean the same suid and the same
// bytes, and a failure message can print the name as it stands.
std::string imageName(const Image& image) {
    return "send " + hexValue(image.suid) + " " + hexBytes(image.bytes);
}

// The TUIF requests of the controller: its operation, the library call it
// makes on "EPC Tuif", and the level-1 trace it makes there.
struct TuifRequest {
    // As the controller's call names it; tuifCommand finds the table entry by this text.
    const char* operation;
    // The name the owed call is queued under and the exchange must show. It can differ from the
    // operation: connectTuifDevice is awaited as "connectDevice".
    const char* call;
    // Used twice for each request: after "trace 1 " as the record's text, and alone as the
    // function the record must name.
    const char* trace;
};
// declareTuifRows and tuifCommand both build their row names from this table, so a new entry is
// declared and judged without a further edit in either, unless it carries an argument.
const TuifRequest kTuifRequests[] = {
    {"connectTuifDevice", "connectDevice", "Tuif::connectDevice"},
    {"disconnectTuifDevice", "disconnectDevice", "Tuif::disconnectDevice"},
    {"gotoNormalMode", "gotoNormalMode", "Tuif::gotoNormalMode"},
    {"getVersions", "getVersions", "Tuif::getVersions"},
    {"enableWatchdog", "enableWatchdog", "Tuif::enableWatchdog"},
    {"disableWatchdog", "disableWatchdog", "Tuif::disableWatchdog"},
};

}  // namespace

// Declares by name the rows that the rest of this code hits. The names are plain strings put
// together again at the place of the hit, so a change of wording has to be made in both places.
void ReferenceModel::declareTuifRows() {
    for (const auto& request : kTuifRequests)
        mReach.declare(std::string("relay: ") + request.operation + " -> tuif " + request.call);
    // sendToStandby has two rows because one command can end in either of two images; which row is
    // hit is known only when the send arrives.
    for (const char* command :
         {"sendToStandby (plain)", "sendToStandby (from energy saver)", "sendToLowPower", "sendToSleep",
          "sendShutdown", "sendForcedShutdown", "sendReboot"})
        mReach.declare(std::string("power command: ") + command);
    // Builds the same text as the power case of tuifEvent. Level 0 gives "power: PowerLev 0 ->
    // TuifStateSleep -> printer 3". Levels from 4 up have no device state and are declared by hand
    // below.
    for (int level = 0; level <= 3; ++level) {
        int state = deviceStateOf(level);
        mReach.declare("power: PowerLev " + std::to_string(level) + " -> " + kDeviceStateNames[state] +
                       " -> printer " + std::to_string(printerPower(state)));
    }
    for (const char* row : {"power command: without a session, its fatal report",
                            "power: PowerLev 4 -> WAIT",
                            "power: PowerLev above 4 -> fatal",
                            "suid 0x0241: wrong size",
                            "suid 0x0010: normal",
                            "suid 0x0010: other",
                            "suid 0x0010: short",
                            "suid 0x0020: complete",
                            "suid 0x0020: other",
                            "suid 0x0020: wrong size",
                            "suid 0x0a12: shutdown status",
                            "suid 0x0a12: wrong size",
                            "suid: unexpected",
                            "relay: onTuifConnecting",
                            "relay: onTuifDisconnected",
                            "relay: onTuifConnected (printer, then controller)",
                            "relay: onStartupEvent1",
                            "relay: onStartupEvent6",
                            "relay: onStartupEvent7",
                            "relay: onStartupEvent8",
                            "relay: onStartupEvent2..5 (not relayed)"})
        mReach.declare(row);
}

// A power command of the printer-state client or a TUIF request of the
// controller: what it owes. False for any other call.
bool ReferenceModel::tuifCommand(const sim::scenario::Call& call, Duration now) {
    const std::string& op = call.operation;
    if (call.client == Client::Printer) {
        // Stays null for sendToStandby and sendReboot: the first has no fixed image yet and the
        // second is a call on the start-up service, not a send. Both are told by name further
        // down.
        const Image* image = nullptr;
        const char* row = nullptr;
        if (op == "sendToLowPower") image = &kLowPowerCommand, row = "sendToLowPower";
        if (op == "sendToSleep") image = &kSleepCommand, row = "sendToSleep";
        if (op == "sendShutdown") image = &kShutdownCommand, row = "sendShutdown";
        if (op == "sendForcedShutdown") image = &kForcedShutdownCommand, row = "sendForcedShutdown";
        if (mTuifFaulted) {
            // Without a TUIF library or session there is neither a session
            // nor a start-up service (the service comes from the session):
            // the command reaches nobody and makes its fatal report on "EPC
            // Protocols", the reboot for the start-up service, the others
            // for the session.
            if (op == "sendToStandby" || op == "sendReboot" || image)
                oweFatal(op == "sendReboot" ? "mStartupService not set" : "mSession not set", now,
                         "power command: without a session, its fatal report");
            return true;
        }
        // Low power, sleep, shutdown and reboot go out at once on "EPC
        // Protocols", in command order; standby is decided on "EPC Tuif",
        // behind the TUIF requests queued there.
        if (image) {
            // Images and reboot share this one lane, so their order among each other is judged as
            // well. The row travels with the entry and is hit when the matching send arrives, not
            // when the command is played.
            mCalls["tuif direct"].push_back(Owed{Client::Connector,
                                                 imageName(*image),
                                                 {},
                                                 false,
                                                 now + kRelayDue,
                                                 std::string("power command: ") + row});
        } else if (op == "sendReboot") {
            mCalls["tuif direct"].push_back(
                Owed{Client::Connector, "reboot", {}, false, now + kRelayDue, "power command: sendReboot"});
        } else if (op == "sendToStandby") {
            // Any power report from the last one the printer-state client
            // heard on may be the one the decision sees.
            std::size_t from = mPowerHeard > 0 ? mPowerHeard - 1 : 0;
            // Example: with two reports heard and three in the history, the window starts at index
            // 1, so the second and third states both count. With none heard it starts at 0. Each
            // window belongs to the "standby" entry queued next, and the two queues must grow and
            // shrink together.
            mStandbyWindows.emplace_back(from, mPowerHistory.size());
            // "standby" is a place holder, not a library call: it keeps the command's place among
            // the controller's requests, so a later request's call is not accepted while it is at
            // the front. It has no row because the image seen later decides which one is hit.
            mCalls["tuif work"].push_back(Owed{Client::Connector, "standby", {}, false, now + kRelayDue, {}});
        }
        return true;
    }
    for (const auto& request : kTuifRequests) {
        if (op != request.operation) continue;
        if (mTuifFaulted) {
            // Without a session or start-up service the request reaches
            // nobody; whether it says so with a fatal report is the
            // implementer's choice.
            mFatalsAllowed.insert("mSession not set");
            // Allowed and not owed: unlike the printer's commands above, no due time is set and no
            // row is hit, so silence passes as well as either report.
            mFatalsAllowed.insert("mStartupService not set");
            return true;
        }
        std::vector<std::string> args;
        // The only request with an argument. The others are queued with an empty list, which
        // tuifRequest takes as a match on the name alone.
        if (op == "connectTuifDevice") args = {mSettings.engineAddress};
        mCalls["tuif work"].push_back(
            Owed{Client::Connector, request.call, args, false, now + kRelayDue,
                 std::string("relay: ") + request.operation + " -> tuif " + request.call});
        // Written by the work the request posted, under the request's name.
        oweRecordIn(std::string("trace 1 ") + request.trace, 1, now, request.trace,
                    "records: the function of a record owed");
        return true;
    }
    return false;
}

// Queues the opening calls in one lane, whose front is the only entry tuifRequest accepts while
// the link is not faulted. The entries have no row, so meeting them hits nothing.
void ReferenceModel::tuifOpening(Duration now) {
    // Tuif::connectIPC and the factory's registrations, in this order.
    const char* const opening[] = {"Connect", "createSession EPC", "createEngineStartupService EPC"};
    // The names include the session name after a blank, as tuifRequest builds them from the
    // operation and the exchange's detail. A session asked for under another name therefore fails
    // to match.
    for (const char* call : opening)
        mCalls["tuif ipc"].push_back(Owed{Client::Connector, call, {}, false, now + kRelayDue, {}});
    // The order of this list is judged too: each suid is part of its entry's name, so registering
    // the same five in another order is reported at the first one out of place.
    for (uint32_t suid : {kSuidPower, kSuidShutdown, kSuidStatusComplete, kSuidStatus, kSuidConsole})
        mCalls["tuif ipc"].push_back(
            Owed{Client::Connector, "registerEventClient " + hexValue(suid), {}, false, now + kRelayDue, {}});
}

// The TUIF session's and the start-up service's deliveries: each owes its relay.
void ReferenceModel::tuifSession(const Engine::Exchange& exchange) {
    switch (exchange.kind) {
        case Kind::TuifSession: {
            // Once the model is disconnected, a late delivery owes no client anything.
            if (mDisconnected) break;
            const Duration due = exchange.at + kRelayDue;
            const std::string value = std::to_string(exchange.value);
            if (exchange.text == "connecting") {
                owe("tuif session", Owed{Client::Controller,
                                         "onTuifConnecting",
                                         {value},
                                         false,
                                         due,
                                         "relay: onTuifConnecting"});
                oweRecordIn("trace 2 EPC connecting", 2, exchange.at, "Protocols::onTuifConnecting",
                            "records: the function of a record owed");
            } else if (exchange.text == "disconnected") {
                owe("tuif session", Owed{Client::Controller,
                                         "onTuifDisconnected",
                                         {value},
                                         false,
                                         due,
                                         "relay: onTuifDisconnected"});
            } else {
                // The printer-state client hears it before the controller.
                owe("tuif session", Owed{Client::Printer, "onTuifConnected", {}, false, due, {}});
                // Both entries go into the same lane, the printer's first. Only the controller's
                // carries the row, so the pair counts as one hit.
                owe("tuif session", Owed{Client::Controller,
                                         "onTuifConnected",
                                         {},
                                         false,
                                         due,
                                         "relay: onTuifConnected (printer, then controller)"});
            }
            break;
        }
        case Kind::TuifStartup: {
            if (mDisconnected) break;
            const Duration due = exchange.at + kRelayDue;
            // The exchange's value is read in two ways: events 1 and 8 pass it on as this flag,
            // while event 6 passes the number itself.
            const char* flag = exchange.value ? "true" : "false";
            switch (exchange.number) {
                case 1:
                    owe("tuif session", Owed{Client::Controller,
                                             "onStartupEvent1",
                                             {flag},
                                             false,
                                             due,
                                             "relay: onStartupEvent1"});
                    break;
                case 6:
                    // The one start-up event with two arguments: the number as decimal text, then
                    // the exchange's detail unchanged.
                    owe("tuif session", Owed{Client::Controller,
                                             "onStartupEvent6",
                                             {std::to_string(exchange.value), exchange.detail},
                                             false,
                                             due,
                                             "relay: onStartupEvent6"});
                    break;
                case 7:
                    owe("tuif session",
                        Owed{
                            Client::Controller, "onStartupEvent7", {}, false, due, "relay: onStartupEvent7"});
                    break;
                case 8:
                    owe("tuif session", Owed{Client::Controller,
                                             "onStartupEvent8",
                                             {flag},
                                             false,
                                             due,
                                             "relay: onStartupEvent8"});
                    break;
                default:
                    // 2 to 5 reach no client.
                    hit("relay: onStartupEvent2..5 (not relayed)");
                    break;
            }
            break;
        }
        default:
            break;
    }
}

// Judges each call the module makes on the TUIF library. Opening calls are matched against "tuif
// ipc", fixed images and the reboot against "tuif direct", the controller's requests and standby
// against "tuif work". Order is kept within a lane but not between lanes, so a sleep command may
// overtake a standby still waiting. A call that matches is taken off its lane; one that does not
// is reported and leaves its lane as it was.
void ReferenceModel::tuifRequest(const Engine::Exchange& exchange) {
    const std::string& op = exchange.text;
    // The closing calls wait in no lane; two flags record them, and only their order against each
    // other is judged here.
    if (op == "unregisterEventClients" || op == "close") {
        // The link's closing calls, from the disconnect phase on "EPC Protocols":
        // the factory's deliveries end before the session closes.
        if (op == "unregisterEventClients") {
            mTuifUnregistered = true;
        } else {
            // The flag must have been set by an earlier unregisterEventClients. The close is
            // recorded even when this check fails.
            if (!mTuifUnregistered)
                fail("the TUIF session closed before the factory unregistered its events", exchange.at);
            mTuifClosed = true;
        }
        return;
    }
    // Looks at the front entry only, which is what enforces the order; a right call made too early
    // gets null. The pointer refers into the lane, so callers have to read the row before they pop
    // the entry.
    auto matchHead = [&](const std::string& laneName, const std::string& name) -> Owed* {
        auto& lane = mCalls[laneName];
        if (lane.empty() || lane.front().name != name) return nullptr;
        return &lane.front();
    };
    if (op == "Connect" || op == "createSession" || op == "createEngineStartupService" ||
        op == "registerEventClient") {
        std::string name = op;
        if (op == "createSession" || op == "createEngineStartupService") name += " " + exchange.detail;
        if (op == "registerEventClient") name += " " + hexValue(exchange.suid);
        if (Owed* head = matchHead("tuif ipc", name)) {
            mCalls["tuif ipc"].pop_front();
            (void)head;
            return;
        }
        auto& lane = mCalls["tuif ipc"];
        if (mTuifFaulted) {
            // Calls the library refused may be left out; those made keep their order.
            auto found =
                std::find_if(lane.begin(), lane.end(), [&](const Owed& owed) { return owed.name == name; });
            if (found != lane.end()) {
                // Drops the found call together with those skipped before it. If createSession EPC
                // arrives while Connect is still at the front, both go, and a Connect after that
                // no longer matches.
                lane.erase(lane.begin(), found + 1);
                return;
            }
        }
        fail("TUIF library call \"" + name + "\"; expected " +
                 (lane.empty() ? std::string("none") : "\"" + lane.front().name + "\""),
             exchange.at);
        return;
    }
    if (op == "send") {
        Image seen{exchange.suid, exchange.bytes};
        // For a send, value holds the flags and number the byte count the caller gave. The count
        // is compared with the bytes recorded: the low power image has eight, so number must be 8.
        // A mismatch returns before any matching, and the owed command stays queued.
        if (exchange.value != static_cast<int32_t>(kSendFlags) ||
            exchange.number != static_cast<int32_t>(exchange.bytes.size())) {
            fail("a TUIF command sent with flags " + hexValue(static_cast<uint32_t>(exchange.value)) +
                     " and " + std::to_string(exchange.number) +
                     " bytes given; expected flags 0x100 and the payload's count",
                 exchange.at);
            return;
        }
        const std::string name = imageName(seen);
        // Standby: the image the decision on "EPC Tuif" may have chosen.
        auto& work = mCalls["tuif work"];
        // Standby is tried before the direct lane. No image queued there uses suid 0x0300, so the
        // two cannot be confused.
        if (seen.suid == 0x0300 && !work.empty() && work.front().name == "standby" &&
            !mStandbyWindows.empty()) {
            auto [from, to] = mStandbyWindows.front();
            // The device states the decision may have seen. A set, because several reports can lie
            // between what the client had heard and the moment of the send, and any one of them
            // may have counted.
            std::set<int> candidates;
            // Before the first report the Tuif holds sleep.
            if (mPowerHeard == 0) candidates.insert(kSleep);
            // When the window starts past the end of the history, the loop below adds nothing; the
            // latest state is taken so that there is still something to judge by.
            if (from >= mPowerHistory.size() && !mPowerHistory.empty())
                candidates.insert(mPowerHistory.back());
            // Runs to the history's present end and not to the end noted with the command, because
            // reports that came after the command but before this send may also have reached the
            // decision.
            for (std::size_t i = from; i < mPowerHistory.size(); ++i) candidates.insert(mPowerHistory[i]);
            (void)to;
            bool fromEnergySaver = seen.bytes == kStandbyFromEnergySaverCommand.bytes;
            bool plain = seen.bytes == kStandbyCommand.bytes;
            // With energy saver as the only candidate, just {1, 0, 1, 0} passes; with sleep alone,
            // just {0, 0, 1, 0}. With both in the set either image passes, since the model cannot
            // tell which report came first to the decision.
            bool allowed = (fromEnergySaver && candidates.count(kEnergySaver)) ||
                           (plain && std::any_of(candidates.begin(), candidates.end(),
                                                 [](int s) { return s != kEnergySaver; }));
            if (!allowed) {
                std::string states;
                for (int s : candidates)
                    states += std::string(states.empty() ? "" : ", ") + kDeviceStateNames[s];
                // If both images would have been accepted, the message names only the energy saver
                // one. That happens when the bytes seen match neither.
                fail("sendToStandby reached the engine as " + hexBytes(seen.bytes) +
                         " while the engine was in " + states + "; expected " +
                         hexBytes(candidates.count(kEnergySaver) ? kStandbyFromEnergySaverCommand.bytes
                                                                 : kStandbyCommand.bytes),
                     exchange.at);
                return;
            }
            hit(fromEnergySaver ? "power command: sendToStandby (from energy saver)"
                                : "power command: sendToStandby (plain)");
            // The entry and its window leave together; popping only one would judge the next
            // standby by the wrong window.
            work.pop_front();
            mStandbyWindows.pop_front();
            return;
        }
        if (Owed* head = matchHead("tuif direct", name)) {
            if (!head->row.empty()) hit(head->row);
            mCalls["tuif direct"].pop_front();
            return;
        }
        auto& direct = mCalls["tuif direct"];
        // The direct lane's front is named first; if that lane is empty, a standby at the front of
        // the work lane is named, and otherwise no command was due.
        fail("a TUIF command " + name + " reached the engine; expected " +
                 (direct.empty() ? (work.empty() || work.front().name != "standby" ? std::string("no command")
                                                                                   : std::string("standby"))
                                 : direct.front().name),
             exchange.at);
        return;
    }
    if (op == "reboot") {
        // Because the reboot waits in the same lane as the images, a reboot that overtakes an
        // earlier sendToSleep finds the sleep image at the front and is reported.
        if (Owed* head = matchHead("tuif direct", "reboot")) {
            if (!head->row.empty()) hit(head->row);
            mCalls["tuif direct"].pop_front();
            return;
        }
        auto& direct = mCalls["tuif direct"];
        fail("IEngineStartupService::reboot; expected " +
                 (direct.empty() ? std::string("no call (no sendReboot)") : direct.front().name),
             exchange.at);
        return;
    }
    // The requests of "EPC Tuif", in the order the controller made them.
    auto& work = mCalls["tuif work"];
    // An entry without arguments matches by name. One with an argument needs the same detail,
    // except that connectDevice may also carry another address that addressAllowed accepts.
    if (!work.empty() && work.front().name == op &&
        (work.front().args.empty() || work.front().args[0] == exchange.detail ||
         (op == "connectDevice" && addressAllowed(exchange.detail)))) {
        if (!work.front().row.empty()) hit(work.front().row);
        work.pop_front();
        return;
    }
    fail("TUIF library call \"" + op + (exchange.detail.empty() ? "" : " " + exchange.detail) +
             "\"; expected " +
             (work.empty() ? std::string("none")
                           : "\"" + work.front().name +
                                 (work.front().args.empty() ? "" : " " + work.front().args[0]) + "\""),
         exchange.at);
}

// Turns each event of the engine into what it owes: a call to the printer-state client, a trace
// record, a fatal report, or several of these. A wrong size does not end the decoding as long as
// the field can be read, so one event can hit a size row and a value row.
void ReferenceModel::tuifEvent(const Engine::Exchange& exchange) {
    if (mDisconnected) return;
    const Duration at = exchange.at;
    const Duration due = at + kRelayDue;
    const auto& bytes = exchange.bytes;
    const std::size_t count = bytes.size();
    switch (exchange.suid) {
        case kSuidStatus:
            // No size check; a payload too short for its field is dropped or
            // read as zero: either is allowed.
            if (count < 2) {
                // Two bytes are the least field16 needs at offset 0. The owed call is marked
                // optional by its true, since a field read as zero would mean normal and a dropped
                // payload means no call.
                hit("suid 0x0010: short");
                owe("tuif device", Owed{Client::Printer, "onDeviceStatusNormalReported", {}, true, due, {}});
            } else if (field16(bytes, 0) == 0) {
                hit("suid 0x0010: normal");
                owe("tuif device", Owed{Client::Printer, "onDeviceStatusNormalReported", {}, false, due, {}});
                oweRecordIn("trace 2 Tuif::onDeviceStatusNormalReported", 2, at, "Tuif::onDeviceStatusNormal",
                            "records: the function of a record owed");
            } else {
                hit("suid 0x0010: other");
            }
            break;
        case kSuidStatusComplete:
            // The report does not replace the decoding: six bytes whose first field is 1 owe both
            // the fatal report and onDeviceStatusComplete.
            if (count != 4) {
                hit("suid 0x0020: wrong size");
                oweFatal("Invalid size for YS_STSCOMPLETE", at);
            }
            if (count < 2) {
                // Too short for the field: nothing, or read as zero (nothing too).
            } else if (field16(bytes, 0) == 1) {
                hit("suid 0x0020: complete");
                owe("tuif device", Owed{Client::Printer, "onDeviceStatusComplete", {}, false, due, {}});
                oweRecordIn("trace 2 Tuif::onDeviceStatusComplete", 2, at, "Tuif::onDeviceStatusComplete",
                            "records: the function of a record owed");
            } else {
                hit("suid 0x0020: other");
            }
            break;
        case kSuidPower: {
            if (count != 4) {
                hit("suid 0x0241: wrong size");
                oweFatal("Received " + std::to_string(count) + " bytes for YS_POWER, expected 4.", at);
            }
            // The "3" in the optional call is what level 0 gives: deviceStateOf(0) is kSleep, and
            // printerPower makes 3 of it.
            if (count < 2) {
                // Dropped, or read as PowerLev 0 (sleep): either is allowed.
                owe("tuif device", Owed{Client::Printer, "onPowerStateChanged", {"3"}, true, due, {}});
                break;
            }
            const uint16_t level = field16(bytes, 0);
            // This bound is what keeps deviceStateOf's default to level 3 alone. A payload of the
            // wrong size but at least two bytes long also comes here, after its fatal report.
            if (level <= 3) {
                const int state = deviceStateOf(level);
                const std::string row = "power: PowerLev " + std::to_string(level) + " -> " +
                                        kDeviceStateNames[state] + " -> printer " +
                                        std::to_string(printerPower(state));
                // Standby windows are indexes into this history, compared with the count of
                // reports the client has heard, so each entry must go with one owed
                // onPowerStateChanged. Levels from 4 up owe no such call and add no entry.
                mPowerHistory.push_back(state);
                // For PowerLev 2 the state is kEnergySaver and the argument "1"; the trace record
                // below still names TuifStateEnergySaver.
                owe("tuif device", Owed{Client::Printer,
                                        "onPowerStateChanged",
                                        {std::to_string(printerPower(state))},
                                        false,
                                        due,
                                        row});
                oweRecordIn(std::string("trace 2 Tuif::onDevicePowerStateChanged [state=") +
                                kDeviceStateNames[state] + "]",
                            2, at, "Tuif::onDevicePowerStateChanged",
                            "records: the function of a record owed");
            } else if (level == 4) {
                // Waiting owes a trace only. The client hears nothing and the history is
                // unchanged, so a standby is still judged by the state before it.
                hit("power: PowerLev 4 -> WAIT");
                oweRecord("trace 2 Engine power state: WAIT", 2, at);
            } else {
                // The level is printed in decimal: 7 gives "Unexpected value for PowerLev: 7
                // (dec)".
                hit("power: PowerLev above 4 -> fatal");
                oweFatal("Unexpected value for PowerLev: " + std::to_string(level) + " (dec)", at);
            }
            break;
        }
        case kSuidShutdown: {
            if (count != 8) {
                hit("suid 0x0a12: wrong size");
                oweFatal("Received " + std::to_string(count) + " bytes for YS_SHUTDOWN, expected 8.", at);
                // The decoding goes on after the report: a longer payload's
                // first eight bytes are traced; a shorter one may be dropped
                // or read with its missing bytes as zero.
                if (count < 8) break;
            } else {
                hit("suid 0x0a12: shutdown status");
            }
            // At least eight bytes are certain here, as shorter payloads have left the case. Bytes
            // 4 to 7 are joined with the lowest first: 01 00 00 02 gives 0x2000001. The casts come
            // before the shifts so that a last byte of 0x80 or more is not shifted into the sign
            // bit of an int.
            uint32_t bits = static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
                            (static_cast<uint32_t>(bytes[6]) << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
            char text[96];
            // The fixed text, up to five digits for the 16-bit field and up to eight hex digits
            // come to 64 characters, so the buffer of 96 does not cut the line. The hex is printed
            // without leading zeros, and the record must match that form.
            std::snprintf(text, sizeof text, "YS_SUID_SHUTDOWN (ignored by EPC). ShutSts=%d bits=0x%x",
                          field16(bytes, 0), bits);
            oweRecord(std::string("trace 2 ") + text, 2, at);
            break;
        }
        case kSuidConsole:
            // Console payloads are judged by their own method, which gets the due time worked out
            // above.
            consoleEvent(bytes, due);
            break;
        default:
            // Reached by a suid other than the five tuifOpening expects to be registered. It owes
            // the fatal report and no client call.
            hit("suid: unexpected");
            oweFatal("Unexpected suid " + hexValue(exchange.suid), at);
            break;
    }
}

}  // namespace sim::model
