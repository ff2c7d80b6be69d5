// The hub's relays and translations, the TUIF link's requests and power
// commands with their byte images, the message factory's decoding, the
// console classification, the probe, FMVL, the board and the records. The
// accessor link is in AccessorModel.cpp.

#include "ReferenceModel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "dml/dus_testing.h"

namespace sim::model {

namespace {

using namespace std::chrono_literals;
using sim::engine::Engine;
using sim::scenario::Client;
using Kind = Engine::Exchange::Kind;

// A relay or a library call follows its cause within the same step; this is
// the slack a queue's head may wait before it counts as missing.
constexpr Duration kRelayDue = 2s;
// How late a probe's answer may come after its timeout.
constexpr Duration kPingSlack = 100ms;

// Engine event SUIDs and the commands' SUIDs.
constexpr uint32_t kSuidStatus = 0x0010;
constexpr uint32_t kSuidStatusComplete = 0x0020;
constexpr uint32_t kSuidPower = 0x0241;
constexpr uint32_t kSuidShutdown = 0x0A12;
constexpr uint32_t kSuidConsole = 0x5700;
constexpr uint32_t kSendFlags = 0x100;

// TuifDeviceState as the engine's PowerLev gives it: 0 sleep, 1 low power,
// 2 energy saver, 3 standby.
constexpr int kLowPower = 0, kEnergySaver = 1, kSleep = 2, kStandby = 3;
const char* const kDeviceStateNames[] = {"TuifStateLowPower", "TuifStateEnergySaver", "TuifStateSleep",
                                         "TuifStateStandby"};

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
    switch (deviceState) {
        case kLowPower:
        case kEnergySaver:
            return 1;
        case kSleep:
            return 3;
        case kStandby:
            return 4;
        default:
            return 5;
    }
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x ", b);
        text += byte;
    }
    if (!text.empty()) text.pop_back();
    return text.empty() ? "(empty)" : text;
}

std::string hexValue(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

uint16_t field16(const std::vector<uint8_t>& bytes, std::size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::string describe(Client client, const std::string& name, const std::vector<std::string>& args) {
    std::string text = std::string(sim::scenario::toString(client)) + " " + name;
    for (const auto& arg : args) text += " " + arg;
    return text;
}

// The command image the engine must get for a power command.
struct Image {
    uint32_t suid;
    std::vector<uint8_t> bytes;
};
const Image kStandbyCommand{0x0300, {0, 0, 1, 0}};
const Image kStandbyFromEnergySaverCommand{0x0300, {1, 0, 1, 0}};
const Image kLowPowerCommand{0x0301, {2, 0, 0, 0, 2, 0, 0, 0}};
const Image kSleepCommand{0x0301, {1, 0, 0, 0, 2, 0, 0, 0}};
const Image kShutdownCommand{0xE002, {}};
const Image kForcedShutdownCommand{0xE003, {}};

std::string imageName(const Image& image) {
    return "send " + hexValue(image.suid) + " " + hexBytes(image.bytes);
}

// The TUIF requests of the controller: its operation, the library call it
// makes on "EPC Tuif", and the level-1 trace it makes there.
struct TuifRequest {
    const char* operation;
    const char* call;
    const char* trace;
};
const TuifRequest kTuifRequests[] = {
    {"connectTuifDevice", "connectDevice", "Tuif::connectDevice"},
    {"disconnectTuifDevice", "disconnectDevice", "Tuif::disconnectDevice"},
    {"gotoNormalMode", "gotoNormalMode", "Tuif::gotoNormalMode"},
    {"getVersions", "getVersions", "Tuif::getVersions"},
    {"enableWatchdog", "enableWatchdog", "Tuif::enableWatchdog"},
    {"disableWatchdog", "disableWatchdog", "Tuif::disableWatchdog"},
};

// The controller events the console's message types lead to; none for the
// others.
const char* consoleHandler(int type) {
    switch (type) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 5:
        case 6:
        case 7:
        case 8:
            return "onEnterBootrom";
        case 9:
            return "onEngineIsRebooting";
        case 11:
            return "onRequestRebootViaPowerSwitch";
        default:
            return nullptr;
    }
}

const char* const kConsoleTypeNames[] = {"BootromError",
                                         "DownloadModeOrange",
                                         "DownloadMode",
                                         "DownloadShell",
                                         "(4)",
                                         "WritingBootrom",
                                         "UploadingFile",
                                         "UploadingFileFailed",
                                         "FileProgress",
                                         "Rebooting",
                                         "RequestRebootViaResetKey",
                                         "RequestRebootViaPowerSwitch",
                                         "DeepSleepEnter",
                                         "DeepSleepLeave"};

const char* const kServiceNames[] = {"accessor", "tuif", "fmvl", "transfer", "system config", "ssm"};
const char* const kServiceFaultNames[] = {"connect fails", "open session fails", "port lookup gives nothing",
                                          "message creation gives nothing"};
const char* const kIcmpFaultNames[] = {"handle creation fails", "handle close fails", "send fails"};

bool hasControlByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

ReferenceModel::ReferenceModel(ModelSettings settings, sim::host::Reach& reach)
    : mSettings(std::move(settings)), mReach(reach) {
    declareRows();
    declareAccessorRows();
}

const char* ReferenceModel::phaseName(Phase phase) {
    switch (phase) {
        case Phase::Detached:
            return "Detached";
        case Phase::Idle:
            return "Idle";
        case Phase::Connecting:
            return "Connecting";
        case Phase::Waiting:
            return "Waiting";
        case Phase::Failed:
            return "Failed";
        case Phase::Connected:
            return "Connected";
        case Phase::Disconnecting:
            return "Disconnecting";
    }
    return "?";
}

void ReferenceModel::declareRows() {
    for (const auto& request : kTuifRequests)
        mReach.declare(std::string("relay: ") + request.operation + " -> tuif " + request.call);
    for (const char* command :
         {"sendToStandby (plain)", "sendToStandby (from energy saver)", "sendToLowPower", "sendToSleep",
          "sendShutdown", "sendForcedShutdown", "sendReboot"})
        mReach.declare(std::string("power command: ") + command);
    for (int level = 0; level <= 3; ++level) {
        int state = deviceStateOf(level);
        mReach.declare("power: PowerLev " + std::to_string(level) + " -> " + kDeviceStateNames[state] +
                       " -> printer " + std::to_string(printerPower(state)));
    }
    for (const char* row : {"power: PowerLev 4 -> WAIT",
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
                            "suid 0x5700: console",
                            "suid: unexpected",
                            "relay: onTuifConnecting",
                            "relay: onTuifDisconnected",
                            "relay: onTuifConnected (printer, then controller)",
                            "relay: onStartupEvent1",
                            "relay: onStartupEvent6",
                            "relay: onStartupEvent7",
                            "relay: onStartupEvent8",
                            "relay: onStartupEvent2..5 (not relayed)",
                            "relay: requestPing -> onEngineReachable",
                            "relay: requestPing -> onEngineUnreachable",
                            "relay: fmvlRequest1 -> fmvl request1",
                            "relay: fmvlRequest2 -> fmvl request2",
                            "relay: requestPrinterReady -> transfer requestPrinterReady",
                            "plug-and-play: state 0 -> reboot, committed true",
                            "plug-and-play: state 2/3 -> event 11561, committed true",
                            "plug-and-play: other state -> committed false",
                            "lifecycle: connect opens the links",
                            "lifecycle: disconnect closes the links",
                            "board: DDIPrinterReadyClient registered"})
        mReach.declare(row);
    for (int type = 0; type <= 13; ++type) {
        if (type == 4) continue;
        mReach.declare(std::string("console: ") + kConsoleTypeNames[type]);
    }
    mReach.declare("console: no message");
    // The fault inputs at the service boundaries.
    for (const char* service : kServiceNames)
        for (const char* fault : kServiceFaultNames) {
            std::string name = std::string(service);
            std::string kind = fault;
            bool accessorOnly = kind.rfind("port", 0) == 0 || kind.rfind("message", 0) == 0;
            if (accessorOnly && name != "accessor") continue;
            mReach.declare("fault: " + name + " " + kind);
        }
    for (const char* fault : kIcmpFaultNames) mReach.declare(std::string("fault: icmp ") + fault);
    for (const char* row :
         {"fault: late reply", "fault: duplicated reply", "fault: notification 1", "fault: notification 2",
          "fault: unknown message", "fault: transfer disconnected", "fault: late cancel report"})
        mReach.declare(row);
}

void ReferenceModel::fail(const std::string& text, Duration at) {
    if (mFinding) return;
    mFinding = Finding{text, at};
}

void ReferenceModel::owe(const std::string& lane, Owed owed) {
    mLanes[lane].push_back(std::move(owed));
}

void ReferenceModel::oweRecord(const std::string& key, int level, Duration now, const std::string& row) {
    if (level > mSettings.traceLevel) return;
    (void)row;
    mRecordsOwed.insert(key);
    mRecordsDue.emplace(key, now + kRelayDue);
}

void ReferenceModel::oweFatal(const std::string& message, Duration now, const std::string& row) {
    (void)row;
    mRecordsOwed.insert("fatal " + message);
    mRecordsDue.emplace("fatal " + message, now + kRelayDue);
}

// ---- Stimuli ---------------------------------------------------------------

void ReferenceModel::command(const sim::scenario::Command& command, Duration now) {
    mNow = now;
    if (mDisconnected) return;
    mServices.command(command, now);
    if (auto* call = std::get_if<sim::scenario::Call>(&command.action)) {
        const std::string& op = call->operation;
        if (op == "setClient") return secondClient(*call, now);
        if (call->client == Client::Printer) {
            const Image* image = nullptr;
            const char* row = nullptr;
            if (op == "sendToLowPower") image = &kLowPowerCommand, row = "sendToLowPower";
            if (op == "sendToSleep") image = &kSleepCommand, row = "sendToSleep";
            if (op == "sendShutdown") image = &kShutdownCommand, row = "sendShutdown";
            if (op == "sendForcedShutdown") image = &kForcedShutdownCommand, row = "sendForcedShutdown";
            if (mTuifFaulted) {
                // Without a session the command reaches nobody; the module
                // may say so with its fatal report.
                mFatalsAllowed.insert("mSession not set");
                mFatalsAllowed.insert("mStartupService not set");
                return;
            }
            // Low power, sleep, shutdown and reboot go out at once on "EPC
            // Protocols", in command order; standby is decided on "EPC Tuif",
            // behind the TUIF requests queued there.
            if (image) {
                mCalls["tuif direct"].push_back(Owed{Client::Connector,
                                                     imageName(*image),
                                                     {},
                                                     false,
                                                     now + kRelayDue,
                                                     std::string("power command: ") + row});
            } else if (op == "sendReboot") {
                mCalls["tuif direct"].push_back(Owed{
                    Client::Connector, "reboot", {}, false, now + kRelayDue, "power command: sendReboot"});
            } else if (op == "sendToStandby") {
                // Any power report from the last one the printer-state client
                // heard on may be the one the decision sees.
                std::size_t from = mPowerHeard > 0 ? mPowerHeard - 1 : 0;
                mStandbyWindows.emplace_back(from, mPowerHistory.size());
                mCalls["tuif work"].push_back(
                    Owed{Client::Connector, "standby", {}, false, now + kRelayDue, {}});
            }
            return;
        }
        for (const auto& request : kTuifRequests) {
            if (op != request.operation) continue;
            if (mTuifFaulted) {
                // Without a session or start-up service the request reaches
                // nobody; the module may say so with its fatal report.
                mFatalsAllowed.insert("mSession not set");
                mFatalsAllowed.insert("mStartupService not set");
                return;
            }
            std::vector<std::string> args;
            if (op == "connectTuifDevice") args = {mSettings.engineAddress};
            mCalls["tuif work"].push_back(
                Owed{Client::Connector, request.call, args, false, now + kRelayDue,
                     std::string("relay: ") + request.operation + " -> tuif " + request.call});
            oweRecord(std::string("trace 1 ") + request.trace, 1, now);
            return;
        }
        if (op == "connectAccessorDevice" || op == "disconnectAccessorDevice") {
            accessorCommand(op, now);
        } else if (op == "requestPing") {
            uint32_t timeout = call->args.empty() ? 0 : static_cast<uint32_t>(std::stoul(call->args[0]));
            Duration start = mProbes.empty() ? now : std::max(now, mProbes.back().due - kPingSlack);
            mProbes.push_back(
                Probe{start + std::chrono::milliseconds(timeout) + kPingSlack, timeout, std::nullopt});
        } else if (op == "triggerPlugAndPlayCommit") {
            if (mNoConfig) {
                // Without the configuration the commit has no state to read:
                // any outcome but a crash is sound.
                mCommits.push_back({0, 1, 2, 3, mPlugAndPlayState});
            } else {
                mCommits.push_back({mPlugAndPlayState});
            }
            // Every commit is answered, whatever its state.
            mCommitsDue.push_back(mNoConfig || mNoSsm ? std::nullopt
                                                      : std::optional<Duration>(now + kRelayDue));
        } else if (op == "requestPrinterReady") {
            // Without the transfer service the request reaches nobody, and
            // the board may say so.
            if (mBoardFaulted)
                mFatalsAllowed.insert("BoardR742MNP::requestPrinterReady without a transfer service");
            if (!mBoardFaulted)
                mCalls["transfer"].push_back(
                    Owed{Client::Connector,
                         "requestPrinterReady",
                         {},
                         false,
                         now + kRelayDue,
                         "relay: requestPrinterReady -> transfer requestPrinterReady"});
        } else if (op == "fmvlRequest1" || op == "fmvlRequest2") {
            std::string which = op.substr(op.size() - 1);
            // Without a session the request reaches nobody, and the link may say so.
            if (mFmvlFaulted) mFatalsAllowed.insert("Fmvl::request" + which + " without a session");
            if (!mFmvlFaulted) {
                mCalls["fmvl"].push_back(Owed{Client::Connector,
                                              "request" + which,
                                              {},
                                              false,
                                              now + kRelayDue,
                                              "relay: " + op + " -> fmvl request" + which});
            }
        }
        return;
    }
    if (auto* config = std::get_if<sim::scenario::ConfigPlugAndPlay>(&command.action)) {
        mPlugAndPlayState = config->state;
        // A commit still queued reads the state when it runs.
        for (auto& candidates : mCommits) candidates.insert(config->state);
        return;
    }
    if (auto* engine = std::get_if<sim::scenario::EngineCommand>(&command.action))
        engineStimulus(engine->action);
}

namespace {
// A fault count after a line that adds `times` to it, saturating.
int addTimes(int pending, int32_t times) {
    return static_cast<int>(std::clamp<int64_t>(int64_t{pending} + times, 0, INT32_MAX));
}
}  // namespace

void ReferenceModel::engineStimulus(const sim::scenario::engine::Action& action) {
    namespace e = sim::scenario::engine;
    // A fault of the engine or a service can make every attempt of a connect
    // request fail; without one the engine accepts the login.
    if (e::isFault(action)) mFaultDrawn = true;
    if (auto* fault = std::get_if<e::ServiceFault>(&action)) {
        serviceFault(static_cast<Service>(fault->service),
                     fault->openSession ? ServiceFault::OpenSessionFails : ServiceFault::ConnectFails, true);
    } else if (auto* port = std::get_if<e::NoPort>(&action)) {
        // Each line adds its count to the lookups still to give nothing.
        serviceFault(Service::Accessor, ServiceFault::PortLookupEmpty, true);
        mPortsEmpty = addTimes(mPortsEmpty - 1, port->times);
    } else if (auto* message = std::get_if<e::NoMessage>(&action)) {
        serviceFault(Service::Accessor, ServiceFault::MessageCreationEmpty, true);
        mMessagesEmpty = addTimes(mMessagesEmpty - 1, message->times);
    } else if (std::holds_alternative<e::LateSuccess>(action)) {
        lateReply(0);
    } else if (std::holds_alternative<e::DuplicateReply>(action)) {
        duplicateReply(0);
    } else if (auto* notice = std::get_if<e::Notification>(&action)) {
        notification(notice->number);
    } else if (auto* icmp = std::get_if<e::IcmpFault>(&action)) {
        for (int32_t i = 0; i < std::clamp(icmp->times, 0, 1000); ++i)
            icmpFault(icmp->close ? IcmpFault::CloseFails : IcmpFault::CreateFails, true);
    } else if (auto* unknown = std::get_if<e::UnknownEvent>(&action)) {
        unknownMessage(unknown->suid);
    } else if (std::holds_alternative<e::TransferDisconnected>(action)) {
        transferDisconnected();
    } else if (auto* cancels = std::get_if<e::CancelReports>(&action)) {
        if (cancels->late) lateCancelReport();
    }
}

void ReferenceModel::moduleConnected(Duration now) {
    mNow = now;
    hit("lifecycle: connect opens the links");
    // Tuif::connectIPC and the factory's registrations, in this order.
    const char* const opening[] = {"Connect", "createSession EPC", "createEngineStartupService EPC"};
    for (const char* call : opening)
        mCalls["tuif ipc"].push_back(Owed{Client::Connector, call, {}, false, now + kRelayDue, {}});
    for (uint32_t suid : {kSuidPower, kSuidShutdown, kSuidStatusComplete, kSuidStatus, kSuidConsole})
        mCalls["tuif ipc"].push_back(
            Owed{Client::Connector, "registerEventClient " + hexValue(suid), {}, false, now + kRelayDue, {}});
    // Without the transfer service the printer-ready client has no one to
    // register with.
    if (!mBoardFaulted)
        mCalls["transfer"].push_back(Owed{Client::Connector,
                                          "register DDIPrinterReadyClient",
                                          {},
                                          false,
                                          now + kRelayDue,
                                          "board: DDIPrinterReadyClient registered"});
    mPhase = Phase::Idle;
}

void ReferenceModel::moduleDisconnected(Duration now) {
    mNow = now;
    // Relays still on their way when the clients were let go are dropped.
    mDisconnected = true;
    mLanes.clear();
    mProbes.clear();
    mCommits.clear();
    mCommitsDue.clear();
    mStandbyWindows.clear();
    for (const char* lane : {"tuif work", "tuif direct", "fmvl", "transfer"}) mCalls.erase(lane);
    mConnectsOwed.clear();
    mDisconnectsAsked = 0;
    // Traces of work that may now be dropped are no longer owed; a fatal
    // report owed by a delivery is still allowed when it comes.
    for (const auto& key : mRecordsOwed)
        if (key.rfind("fatal ", 0) == 0) mFatalsAllowed.insert(key.substr(6));
    mRecordsOwed.clear();
    mRecordsDue.clear();
}

// ---- Fault inputs ----------------------------------------------------------

void ReferenceModel::serviceFault(Service service, ServiceFault fault, bool on) {
    hit(std::string("fault: ") + kServiceNames[static_cast<int>(service)] + " " +
        kServiceFaultNames[static_cast<int>(fault)]);
    switch (service) {
        case Service::Accessor:
            if (on) mFaultDrawn = true;
            if (fault == ServiceFault::PortLookupEmpty) {
                // The next lookup gives nothing: its step fails.
                mPortsEmpty = on ? mPortsEmpty + 1 : 0;
            } else if (fault == ServiceFault::MessageCreationEmpty) {
                mMessagesEmpty = on ? mMessagesEmpty + 1 : 0;
            } else {
                // No service or session: the link cannot reach the engine;
                // it must neither crash nor claim a connection, and a connect
                // request still ends, after its restarts, in error 11520.
                mAccessorFaulted = on;
            }
            break;
        case Service::Tuif:
            // The opening calls stop where the library gives nothing: those
            // after it are no longer owed (the ipc lane is then a prefix).
            mTuifFaulted = on;
            break;
        case Service::Fmvl:
            mFmvlFaulted = on;
            break;
        case Service::Transfer:
            mBoardFaulted = on;
            if (on) mCalls.erase("transfer");
            break;
        case Service::SystemConfig:
        case Service::Ssm:
            if (service == Service::SystemConfig) mNoConfig = on;
            if (service == Service::Ssm) mNoSsm = on;
            // The plug-and-play commit cannot read its state or ask for the
            // reboot: any outcome but a crash is sound.
            for (auto& candidates : mCommits)
                for (int32_t state : {0, 1, 2}) candidates.insert(state);
            for (auto& due : mCommitsDue) due.reset();
            break;
    }
}

bool ReferenceModel::addressAllowed(const std::string& address) const {
    // The address is a setting of the system configuration: without it the
    // link has none to give.
    return address == mSettings.engineAddress || (mNoConfig && address.empty());
}

void ReferenceModel::lateReply(int32_t) {
    // A reply of a given-up attempt acts on nothing (the module's attempt
    // numbers); the accessor rows judge whatever follows.
    hit("fault: late reply");
}

void ReferenceModel::duplicateReply(int32_t) {
    hit("fault: duplicated reply");
}

void ReferenceModel::notification(int which) {
    // Acknowledged and dropped: nothing reaches a client or the engine.
    hit("fault: notification " + std::to_string(which));
}

void ReferenceModel::icmpFault(IcmpFault fault, bool on) {
    hit(std::string("fault: icmp ") + kIcmpFaultNames[static_cast<int>(fault)]);
    // A probe whose handle or send fails still answers, with onEngineUnreachable
    // (a close failure does not change the verdict).
    if (fault != IcmpFault::CloseFails) mIcmpFaulted = on;
    if (fault == IcmpFault::CreateFails) mIcmpCreateFails = on ? mIcmpCreateFails + 1 : 0;
}

void ReferenceModel::unknownMessage(uint32_t suid) {
    // The service hands it to a client registered for another SUID: the
    // factory reports it and decodes nothing.
    char text[40];
    std::snprintf(text, sizeof text, "Unexpected suid 0x%x", static_cast<unsigned>(suid));
    mFatalsAllowed.insert(text);
    hit("fault: unknown message");
}

void ReferenceModel::transferDisconnected() {
    // Traced "(ignored)" and nothing else.
    hit("fault: transfer disconnected");
}

void ReferenceModel::lateCancelReport() {
    // cancelRetry of a timer no longer pending: "Accessor: cancelRetry()" and
    // nothing a client or the engine sees.
    hit("fault: late cancel report");
}

// ---- Observations ----------------------------------------------------------

void ReferenceModel::exchange(const Engine::Exchange& exchange) {
    mNow = std::max(mNow, exchange.at);
    mServices.observe(exchange);
    if (const auto& finding = mServices.finding()) fail(*finding, exchange.at);
    switch (exchange.kind) {
        case Kind::Service:
            break;
        case Kind::AccessorCall:
            accessorCall(exchange);
            break;
        case Kind::AccessorSend:
            accessorSend(exchange);
            break;
        case Kind::AccessorReply:
        case Kind::AccessorFail:
            accessorAnswer(exchange);
            break;
        case Kind::AccessorEpc:
            accessorEpc(exchange);
            break;
        case Kind::TuifRequest:
            tuifRequest(exchange);
            break;
        case Kind::TuifEvent:
            tuifEvent(exchange);
            break;
        case Kind::TuifSession: {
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
                oweRecord("trace 2 EPC connecting", 2, exchange.at);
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
        case Kind::Echo: {
            // The probe sends "Data Buffer" with its zero, from the
            // controller's address on the engine link to the engine's (or
            // loopback to loopback for a local engine).
            static const std::vector<uint8_t> kData = {'D', 'a', 't', 'a', ' ', 'B',
                                                       'u', 'f', 'f', 'e', 'r', 0};
            const std::string expected = mSettings.controllerAddress + " -> " + mSettings.engineAddress;
            if (exchange.bytes != kData)
                fail("the probe's echo carried " + hexBytes(exchange.bytes) +
                         ", expected \"Data Buffer\" and its zero",
                     exchange.at);
            if (exchange.text != expected && exchange.text != "127.0.0.1 -> 127.0.0.1")
                fail("the probe's echo went " + exchange.text + ", expected " + expected, exchange.at);
            for (auto& probe : mProbes) {
                if (probe.reachable) continue;
                if (exchange.detail != std::to_string(probe.timeout) && mIcmpCreateFails > 0) {
                    // This probe got no handle and sent nothing: it answers
                    // unreachable, and the echo is a later probe's.
                    --mIcmpCreateFails;
                    probe.reachable = false;
                    probe.noHandle = true;
                    continue;
                }
                if (exchange.detail != std::to_string(probe.timeout))
                    fail("the probe's echo waited " + exchange.detail + " ms; the request gave " +
                             std::to_string(probe.timeout),
                         exchange.at);
                bool answered = exchange.number > 0 && exchange.value != 11002 && exchange.value != 11003 &&
                                exchange.value != 11010;
                probe.reachable = answered;
                break;
            }
            break;
        }
        case Kind::Fmvl:
        case Kind::Transfer: {
            auto& lane = mCalls[exchange.kind == Kind::Fmvl ? "fmvl" : "transfer"];
            std::string name =
                exchange.kind == Kind::Fmvl ? "request" + std::to_string(exchange.number) : exchange.text;
            auto found =
                std::find_if(lane.begin(), lane.end(), [&](const Owed& owed) { return owed.name == name; });
            if (found == lane.end()) {
                fail(std::string("unexpected call of the ") +
                         (exchange.kind == Kind::Fmvl ? "FMVL" : "transfer") + " service: " + name,
                     exchange.at);
                break;
            }
            if (found != lane.begin() && exchange.kind == Kind::Fmvl) {
                fail("FMVL request " + name + " out of the controller's order", exchange.at);
            }
            if (!found->row.empty()) hit(found->row);
            lane.erase(found);
            break;
        }
    }
}

void ReferenceModel::tuifRequest(const Engine::Exchange& exchange) {
    const std::string& op = exchange.text;
    if (op == "unregisterEventClients" || op == "close") {
        // The link's closing calls, from the disconnect phase on "EPC Protocols":
        // the factory's deliveries end before the session closes.
        if (op == "unregisterEventClients") {
            mTuifUnregistered = true;
        } else {
            if (!mTuifUnregistered)
                fail("the TUIF session closed before the factory unregistered its events", exchange.at);
            mTuifClosed = true;
        }
        return;
    }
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
        if (seen.suid == 0x0300 && !work.empty() && work.front().name == "standby" &&
            !mStandbyWindows.empty()) {
            auto [from, to] = mStandbyWindows.front();
            std::set<int> candidates;
            // Before the first report the Tuif holds sleep.
            if (mPowerHeard == 0) candidates.insert(kSleep);
            if (from >= mPowerHistory.size() && !mPowerHistory.empty())
                candidates.insert(mPowerHistory.back());
            for (std::size_t i = from; i < mPowerHistory.size(); ++i) candidates.insert(mPowerHistory[i]);
            (void)to;
            bool fromEnergySaver = seen.bytes == kStandbyFromEnergySaverCommand.bytes;
            bool plain = seen.bytes == kStandbyCommand.bytes;
            bool allowed = (fromEnergySaver && candidates.count(kEnergySaver)) ||
                           (plain && std::any_of(candidates.begin(), candidates.end(),
                                                 [](int s) { return s != kEnergySaver; }));
            if (!allowed) {
                std::string states;
                for (int s : candidates)
                    states += std::string(states.empty() ? "" : ", ") + kDeviceStateNames[s];
                fail("sendToStandby reached the engine as " + hexBytes(seen.bytes) +
                         " while the engine was in " + states + "; expected " +
                         hexBytes(candidates.count(kEnergySaver) ? kStandbyFromEnergySaverCommand.bytes
                                                                 : kStandbyCommand.bytes),
                     exchange.at);
                return;
            }
            hit(fromEnergySaver ? "power command: sendToStandby (from energy saver)"
                                : "power command: sendToStandby (plain)");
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
        fail("a TUIF command " + name + " reached the engine; expected " +
                 (direct.empty() ? (work.empty() || work.front().name != "standby" ? std::string("no command")
                                                                                   : std::string("standby"))
                                 : direct.front().name),
             exchange.at);
        return;
    }
    if (op == "reboot") {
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
                hit("suid 0x0010: short");
                owe("tuif device", Owed{Client::Printer, "onDeviceStatusNormalReported", {}, true, due, {}});
            } else if (field16(bytes, 0) == 0) {
                hit("suid 0x0010: normal");
                owe("tuif device", Owed{Client::Printer, "onDeviceStatusNormalReported", {}, false, due, {}});
                oweRecord("trace 2 Tuif::onDeviceStatusNormalReported", 2, at);
            } else {
                hit("suid 0x0010: other");
            }
            break;
        case kSuidStatusComplete:
            if (count != 4) {
                hit("suid 0x0020: wrong size");
                oweFatal("Invalid size for YS_STSCOMPLETE", at);
            }
            if (count < 2) {
                // Too short for the field: nothing, or read as zero (nothing too).
            } else if (field16(bytes, 0) == 1) {
                hit("suid 0x0020: complete");
                owe("tuif device", Owed{Client::Printer, "onDeviceStatusComplete", {}, false, due, {}});
                oweRecord("trace 2 Tuif::onDeviceStatusComplete", 2, at);
            } else {
                hit("suid 0x0020: other");
            }
            break;
        case kSuidPower: {
            if (count != 4) {
                hit("suid 0x0241: wrong size");
                oweFatal("Received " + std::to_string(count) + " bytes for YS_POWER, expected 4.", at);
            }
            if (count < 2) {
                // Dropped, or read as PowerLev 0 (sleep): either is allowed.
                owe("tuif device", Owed{Client::Printer, "onPowerStateChanged", {"3"}, true, due, {}});
                break;
            }
            const uint16_t level = field16(bytes, 0);
            if (level <= 3) {
                const int state = deviceStateOf(level);
                const std::string row = "power: PowerLev " + std::to_string(level) + " -> " +
                                        kDeviceStateNames[state] + " -> printer " +
                                        std::to_string(printerPower(state));
                mPowerHistory.push_back(state);
                owe("tuif device", Owed{Client::Printer,
                                        "onPowerStateChanged",
                                        {std::to_string(printerPower(state))},
                                        false,
                                        due,
                                        row});
                oweRecord(std::string("trace 2 Tuif::onDevicePowerStateChanged [state=") +
                              kDeviceStateNames[state] + "]",
                          2, at);
            } else if (level == 4) {
                hit("power: PowerLev 4 -> WAIT");
                oweRecord("trace 2 Engine power state: WAIT", 2, at);
            } else {
                hit("power: PowerLev above 4 -> fatal");
                oweFatal("Unexpected value for PowerLev: " + std::to_string(level) + " (dec)", at);
            }
            break;
        }
        case kSuidShutdown: {
            if (count != 8) {
                hit("suid 0x0a12: wrong size");
                oweFatal("Received " + std::to_string(count) + " bytes for YS_SHUTDOWN, expected 8.", at);
                break;
            }
            hit("suid 0x0a12: shutdown status");
            uint32_t bits = static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
                            (static_cast<uint32_t>(bytes[6]) << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
            char text[96];
            std::snprintf(text, sizeof text, "YS_SUID_SHUTDOWN (ignored by EPC). ShutSts=%d bits=0x%x",
                          field16(bytes, 0), bits);
            oweRecord(std::string("trace 2 ") + text, 2, at);
            break;
        }
        case kSuidConsole: {
            hit("suid 0x5700: console");
            // The text: N from the first four bytes, then N bytes as far as
            // the data goes, carriage returns and line feeds left out.
            std::string text;
            if (count >= 4) {
                int32_t n = static_cast<int32_t>(
                    static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                    (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
                bool whole = n <= 0 || static_cast<std::size_t>(n) <= count - 4;
                for (int32_t i = 0; i < n && 4 + static_cast<std::size_t>(i) < count; ++i) {
                    char c = static_cast<char>(bytes[4 + i]);
                    if (c != '\r' && c != '\n') text += c;
                }
                if (!whole) {
                    // A count past the data: the bytes present, or nothing.
                    auto types = classifyConsole(text);
                    for (int type : types)
                        if (const char* handler = consoleHandler(type))
                            owe("tuif device", Owed{Client::Controller, handler, {}, true, due, {}});
                    break;
                }
            }
            auto types = classifyConsole(text);
            if (types.empty()) hit("console: no message");
            for (int type : types) {
                hit(std::string("console: ") + kConsoleTypeNames[type]);
                if (const char* handler = consoleHandler(type))
                    owe("tuif device", Owed{Client::Controller, handler, {}, false, due, {}});
            }
            break;
        }
        default:
            hit("suid: unexpected");
            oweFatal("Unexpected suid " + hexValue(exchange.suid), at);
            break;
    }
}

bool ReferenceModel::takeFrom(Lane& lane, const sim::scenario::Event& event) {
    // The head must match; optional entries (a choice left open: dropped or
    // delivered) may be passed over. An event that an optional entry and the
    // first required one both match is taken as the required one, and the
    // optional ones like it stay: identical events cannot be told apart, and
    // one more of them may still come.
    auto same = [&event](const Owed& owed) {
        return owed.client == event.client && owed.name == event.name &&
               (owed.args.empty() || owed.args == event.args);
    };
    auto required = std::find_if(lane.begin(), lane.end(), [](const Owed& owed) { return !owed.optional; });
    if (required != lane.end() && same(*required)) {
        if (!required->row.empty()) hit(required->row);
        // In place: only the optional entries ahead of it move, so a match
        // costs what precedes it, not the length of the lane.
        const auto end = std::remove_if(lane.begin(), required + 1,
                                        [&](const Owed& owed) { return owed.optional ? !same(owed) : true; });
        lane.erase(end, required + 1);
        return true;
    }
    for (auto it = lane.begin(); it != required; ++it) {
        if (same(*it)) {
            lane.erase(lane.begin(), it + 1);
            return true;
        }
    }
    return false;
}

void ReferenceModel::clientEvent(const sim::scenario::Event& event) {
    mNow = std::max(mNow, event.at);
    const std::string& name = event.name;
    if (event.client == Client::Connector || name == "onAccessorConnected" ||
        name == "onAccessorDisconnected") {
        if (event.client == Client::Connector && name == "requestReboot") {
            // Part of a plug-and-play commit with state 0, before its outcome.
            if (mCommits.empty() || !mCommits.front().count(0)) {
                fail("a reboot request to the system state manager without a plug-and-play commit of state 0",
                     event.at);
                return;
            }
            ++mRebootsAsked;
            return;
        }
        accessorEvent(event);
        return;
    }
    if (name == "onEngineReachable" || name == "onEngineUnreachable") {
        if (mProbes.empty()) {
            fail("client event " + describe(event.client, name, event.args) + " without a requestPing",
                 event.at);
            return;
        }
        Probe probe = mProbes.front();
        mProbes.pop_front();
        bool reachable = name == "onEngineReachable";
        // No echo seen: the probe could not send one (a fault of the ICMP
        // helper) and must say unreachable.
        bool expected = probe.reachable.value_or(false);
        if (!reachable && expected) {
            // Probes of the same timeout cannot be told apart by their echo:
            // this one may have got no handle, each echo of the probes of the
            // same timeout that follow it being the next one's. The probe
            // without a handle is then this one instead of the one of that
            // run taken for it, or one whose echo has not come yet, past the
            // probes of other timeouts that sent nothing.
            bool carried = true;
            for (auto& later : mProbes) {
                if (later.timeout != probe.timeout) {
                    // A probe of another timeout with no echo of its own
                    // sent nothing either; one with an echo ends the run,
                    // unless handle failures are still to be placed: it may
                    // have got none too, its echo being a later probe's of
                    // its own timeout.
                    if (!later.reachable || later.noHandle) continue;
                    if (mIcmpCreateFails > 0) continue;
                    break;
                }
                if (later.noHandle || (!later.reachable && mIcmpCreateFails > 0)) {
                    if (!later.noHandle) --mIcmpCreateFails;
                    later.noHandle = false;
                    later.reachable = carried;
                    expected = false;
                    break;
                }
                if (!later.reachable) break;
                std::swap(carried, *later.reachable);
            }
        }
        if (reachable != expected) {
            fail(std::string("client event ") + name + "; expected " +
                     (expected ? "onEngineReachable" : "onEngineUnreachable") +
                     (probe.reachable ? " for the echo's answer" : " (no echo was answered)"),
                 event.at);
            return;
        }
        hit(reachable ? "relay: requestPing -> onEngineReachable"
                      : "relay: requestPing -> onEngineUnreachable");
        return;
    }
    if (name == "onPlugAndPlayEvent" || name == "onPlugAndPlayCommitted") {
        if (mCommits.empty()) {
            fail("client event " + describe(event.client, name, event.args) +
                     " without a triggerPlugAndPlayCommit",
                 event.at);
            return;
        }
        auto& candidates = mCommits.front();
        const std::string arg = event.args.empty() ? "" : event.args[0];
        if (name == "onPlugAndPlayEvent") {
            // Only states 2 and 3 give the event, with 11561, before the commit.
            bool allowed = arg == "11561" && (candidates.count(2) || candidates.count(3));
            if (!allowed) {
                fail("client event onPlugAndPlayEvent " + arg + "; expected the commit of state " +
                         std::to_string(*candidates.begin()),
                     event.at);
                return;
            }
            candidates = {2, 3};
            return;
        }
        bool any02or3 = candidates.count(0) || candidates.count(2) || candidates.count(3);
        bool other = std::any_of(candidates.begin(), candidates.end(),
                                 [](int32_t s) { return s != 0 && s != 2 && s != 3; });
        bool allowed = (arg == "true" && any02or3) || (arg == "false" && other);
        if (!allowed) {
            fail("client event onPlugAndPlayCommitted " + arg + " for plug-and-play state " +
                     std::to_string(*candidates.begin()),
                 event.at);
            return;
        }
        // State 0: the system-log line and event 25, then the reboot request,
        // then the outcome.
        const bool onlyZero = candidates.count(0) && !candidates.count(2) && !candidates.count(3);
        // Without the state manager there is no one to ask for the reboot.
        if (arg == "true" && onlyZero && ((mRebootsAsked == 0 && !mNoSsm) || mEvents25 == 0)) {
            fail(std::string("onPlugAndPlayCommitted true for state 0 without ") +
                     (mEvents25 == 0 ? "event report 25" : "the reboot request"),
                 event.at);
            return;
        }
        if (arg == "true" && candidates.count(0)) {
            if (mRebootsAsked > 0) --mRebootsAsked;
            if (mEvents25 > 0) --mEvents25;
        }
        if (arg == "false")
            hit("plug-and-play: other state -> committed false");
        else if (candidates.count(0) && !candidates.count(2) && !candidates.count(3))
            hit("plug-and-play: state 0 -> reboot, committed true");
        else
            hit("plug-and-play: state 2/3 -> event 11561, committed true");
        mCommits.pop_front();
        if (!mCommitsDue.empty()) mCommitsDue.pop_front();
        return;
    }
    // The relays of the TUIF link: one lane per ordered stream.
    for (auto& [laneName, lane] : mLanes) {
        if (takeFrom(lane, event)) {
            // A power state the printer heard was stored on "EPC Tuif" before:
            // a standby decision from now on sees it or a later one.
            if (event.client == Client::Printer && name == "onPowerStateChanged") ++mPowerHeard;
            return;
        }
    }
    std::string heads;
    for (const auto& [laneName, lane] : mLanes) {
        if (lane.empty()) continue;
        heads += (heads.empty() ? "" : ", ") +
                 describe(lane.front().client, lane.front().name, lane.front().args) + " (" + laneName + ")";
    }
    fail("client event " + describe(event.client, name, event.args) +
             " that nothing the module was given explains; expected " +
             (heads.empty() ? std::string("none") : heads),
         event.at);
}

void ReferenceModel::record(const dml::testing::Record& record, Duration now) {
    using dml::testing::RecordKind;
    mNow = std::max(mNow, now);
    if (mSettings.recordsEscaped && hasControlByte(record.message)) {
        fail("a record with a control byte (" + record.function + "): engine or settings text not escaped",
             now);
    }
    std::string key;
    switch (record.kind) {
        case RecordKind::Trace:
            key = "trace " + std::to_string(record.level) + " " + record.message;
            break;
        case RecordKind::Fatal:
            key = "fatal " + record.message;
            if (record.severity != 1 || record.code != 11504)
                fail("fatal report \"" + record.message + "\" with severity " +
                         std::to_string(record.severity) + " and code " + std::to_string(record.code) +
                         "; expected 1 and 11504",
                     now);
            break;
        case RecordKind::Event:
            key = "event " + std::to_string(record.event) + " " + record.message;
            break;
        case RecordKind::Syslog:
            key = "syslog " + record.message;
            break;
    }
    // The failure that uses up the retries is traced before error 11520.
    if (key == "trace 1 Accessor::retry FAIL") ++mRetryFailTraces;
    auto owed = mRecordsOwed.find(key);
    if (owed != mRecordsOwed.end()) {
        mRecordsOwed.erase(owed);
        if (!mRecordsOwed.count(key)) mRecordsDue.erase(key);
        return;
    }
    if (record.kind == RecordKind::Fatal) {
        // Without the system configuration a remote engine's addresses are
        // empty settings: the probe cannot convert them.
        if (mNoConfig && (record.message == "Conversion of ip adress () failed!" ||
                          record.message == "Conversion of source ip adress () failed!"))
            return;
        auto allowed = mFatalsAllowed.find(record.message);
        if (allowed != mFatalsAllowed.end()) {
            mFatalsAllowed.erase(allowed);
            return;
        }
        fail("fatal report \"" + record.message + "\" (" + record.function +
                 ") that nothing the module was given explains",
             now);
    }
    if (record.kind == RecordKind::Event) {
        bool commit = record.event == 25 && record.message == "Plug and play finished, reboot required.";
        if (!commit || mCommits.empty() || !mCommits.front().count(0))
            fail("event report " + std::to_string(record.event) + " \"" + record.message +
                     "\" without a commit of state 0",
                 now);
        else
            ++mEvents25;
    }
}

// ---- Judgement -------------------------------------------------------------

void ReferenceModel::settle(Duration now) {
    mNow = std::max(mNow, now);
    if (mFinding) return;
    for (const auto& [laneName, lane] : mLanes) {
        for (const auto& owed : lane) {
            if (owed.optional) continue;
            if (now > owed.due) {
                fail("expected " + describe(owed.client, owed.name, owed.args) + " (" + laneName +
                         "); not seen",
                     now);
                return;
            }
            break;
        }
    }
    for (const auto& [laneName, lane] : mCalls) {
        if (laneName == "tuif ipc" && mTuifFaulted) continue;
        if (!lane.empty() && now > lane.front().due) {
            fail("expected the " + laneName + " call \"" + lane.front().name +
                     (lane.front().args.empty() ? "" : " " + lane.front().args[0]) + "\"; not seen",
                 now);
            return;
        }
    }
    for (const auto& [key, due] : mRecordsDue) {
        if (now > due) {
            fail("expected the record \"" + key + "\"; not seen", now);
            return;
        }
    }
    if (!mDisconnected) {
        for (const auto& due : mCommitsDue) {
            if (due && now > *due) {
                fail(
                    "expected onPlugAndPlayCommitted for a triggerPlugAndPlayCommit (every state is "
                    "answered, "
                    "false for a state other than 0, 2 and 3); not seen",
                    now);
                return;
            }
        }
        for (const auto& probe : mProbes) {
            if (now > probe.due) {
                fail("a requestPing got no answer within its timeout", now);
                return;
            }
        }
    }
    accessorSettle(now);
}

void ReferenceModel::finish(Duration now) {
    settle(now);
    // The disconnect phase closed what the connect phase opened.
    if (!mDisconnected) return;
    if (!mTuifFaulted && !(mTuifUnregistered && mTuifClosed))
        fail("the disconnect phase left the TUIF session open (unregisterEventClients, then close)", now);
    if (!mAccessorFaulted && !mAccessorClosed)
        fail("the disconnect phase left the accessor session open (detach, then close)", now);
    hit("lifecycle: disconnect closes the links");
}

}  // namespace sim::model
