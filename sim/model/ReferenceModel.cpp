// The reference model's top: it dispatches each stimulus and observation it
// is fed to the link it concerns, keeps the lanes of client events and the
// records owed across links, takes the fault inputs, and judges what is
// overdue. The links are in files of their own: AccessorModel.cpp (the
// accessor), TuifModel.cpp (TUIF and power), ConsoleModel.cpp (the boot-ROM
// console), ProbeModel.cpp (the probe), BoardModel.cpp (FMVL and the board)
// and HubModel.cpp (the hub's clients and plug-and-play); ServiceJournal.cpp
// judges what the services are given, across services.

#include "ReferenceModel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ModelParts.h"
#include "dml/dus_testing.h"

namespace sim::model {

namespace {

using namespace std::chrono_literals;
using namespace parts;
using sim::engine::Engine;
using sim::scenario::Client;
using Kind = Engine::Exchange::Kind;

const char* const kServiceNames[] = {"accessor", "tuif", "fmvl", "transfer", "system config", "ssm"};
const char* const kServiceFaultNames[] = {"connect fails", "open session fails", "port lookup gives nothing",
                                          "message creation gives nothing"};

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
    declareTuifRows();
    declareConsoleRows();
    declareProbeRows();
    declareBoardRows();
    declareHubRows();
    declareRecordRows();
    // The fault inputs at the service boundaries.
    for (const char* service : kServiceNames)
        for (const char* fault : kServiceFaultNames) {
            std::string name = std::string(service);
            std::string kind = fault;
            bool accessorOnly = kind.rfind("port", 0) == 0 || kind.rfind("message", 0) == 0;
            if (accessorOnly && name != "accessor") continue;
            mReach.declare("fault: " + name + " " + kind);
        }
    for (const char* row :
         {"fault: late reply", "fault: duplicated reply", "fault: notification 1", "fault: notification 2",
          "fault: unknown message", "fault: transfer disconnected", "fault: late cancel report",
          "fault: confirmation twice", "fault: confirmation unasked", "fault: reply held"})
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
    if (!row.empty()) mRecordRows.emplace(key, row);
    mRecordsOwed.insert(key);
    mRecordsDue.emplace(key, now + kRelayDue);
}

void ReferenceModel::dropRecordOwed(const std::string& key, bool last) {
    auto owed = mRecordsOwed.find(key);
    if (owed == mRecordsOwed.end()) return;
    mRecordsOwed.erase(owed);
    auto [from, to] = mRecordsDue.equal_range(key);
    if (from == to) return;
    mRecordsDue.erase(last ? std::prev(to) : from);
}

void ReferenceModel::oweFatal(const std::string& message, Duration now, const std::string& row) {
    if (!row.empty()) mRecordRows.emplace("fatal " + message, row);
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
        if (tuifCommand(*call, now) || boardCommand(*call, now)) return;
        if (op == "connectAccessorDevice" || op == "disconnectAccessorDevice") {
            // The request's work on "EPC Accessor" traces it first: a connect
            // request its name, a disconnect request its branch.
            if (op == "connectAccessorDevice") {
                hit("records: the construction and start traces at connect");
                oweRecordIn("trace 1 Accessor::connectDevice", 1, now, "Accessor::connectDevice",
                            "records: the construction and start traces at connect");
            } else {
                oweDisconnectRequestRecord(now);
            }
            accessorCommand(op, now);
        } else if (op == "requestPing") {
            probeRequest(*call, now);
        } else if (op == "triggerPlugAndPlayCommit") {
            commitRequest(now);
        }
        return;
    }
    if (auto* config = std::get_if<sim::scenario::ConfigPlugAndPlay>(&command.action))
        return plugAndPlayState(config->state);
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
    // A fault excuses only what it touches, while it lasts: a refused login
    // while the engine expects another code or its clock is off, a failed
    // step while its fail line still has replies to fail, and error 11520
    // only after a connect request that such a fault met.
    if (auto* code = std::get_if<e::LoginCode>(&action)) {
        mLoginCodeFault = !code->code.empty();
    } else if (auto* skew = std::get_if<e::ClockSkew>(&action)) {
        mClockSkewFault = skew->minutes != 0 && skew->minutes != 1;
    } else if (auto* failing = std::get_if<e::Fail>(&action)) {
        // The line sets the step's count anew.
        const auto step = static_cast<std::size_t>(failing->step);
        const bool withResult = failing->result.has_value();
        mStepFailsLeft[step] = withResult && *failing->result != 1 ? std::max(0, failing->times) : 0;
        mStepErrorsMaybeLeft[step] = !withResult && failing->times > 0;
    } else if (std::holds_alternative<e::ConnectionError>(action)) {
        mStepFaultSinceRequest = true;
    }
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
    } else if (auto* confirmation = std::get_if<e::Confirmation>(&action)) {
        confirmationFault(confirmation->twice);
    } else if (std::holds_alternative<e::HoldReply>(action)) {
        // A held reply comes late, as a success once its attempt was given
        // up: the accessor rows judge it like any late reply.
        hit("fault: reply held");
        mHeldReplyTime += 12s;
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
    if (loginFaultInForce()) mLoginFaultSinceSend = true;
    if (stepFaultInForce()) mStepFaultSinceRequest = true;
}

void ReferenceModel::moduleConnected(Duration now) {
    mNow = now;
    hit("lifecycle: connect opens the links");
    tuifOpening(now);
    boardOpening(now);
    oweConnectRecords(now);
    mPhase = Phase::Idle;
}

void ReferenceModel::moduleDisconnected(Duration now) {
    mNow = now;
    // The phase stopped the components, each tracing it, before it confirmed.
    judgeStopRecords(now);
    // Relays still on their way when the clients were let go are dropped.
    mDisconnected = true;
    mDisconnectTracesDue.clear();
    mSyslogsDue.clear();
    mRetryCountTracesDue.clear();
    mLanes.clear();
    mProbes.clear();
    for (auto& candidate : mProbeCandidates) candidate.verdicts.clear();
    mCommits.clear();
    mCommitsDue.clear();
    mCommitsEvent.clear();
    mStandbyWindows.clear();
    for (const char* lane : {"tuif work", "tuif direct", "fmvl", "transfer"}) mCalls.erase(lane);
    mConnectsOwed.clear();
    mDisconnectsAsked = 0;
    // Traces of work that may now be dropped are no longer owed; a fatal
    // report owed by a delivery is still allowed when it comes.
    for (const auto& key : mRecordsOwed)
        if (key.rfind("fatal ", 0) == 0) mFatalsAllowed.insert(key.substr(6));
    mUnnamedFatalsAllowed += static_cast<int>(mUnnamedFatalsOwed.size());
    mUnnamedFatalsOwed.clear();
    mRecordsOwed.clear();
    mRecordsDue.clear();
}

// ---- Fault inputs ----------------------------------------------------------

void ReferenceModel::serviceFault(Service service, ServiceFault fault, bool on) {
    hit(std::string("fault: ") + kServiceNames[static_cast<int>(service)] + " " +
        kServiceFaultNames[static_cast<int>(fault)]);
    switch (service) {
        case Service::Accessor:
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

bool ReferenceModel::stepFaultInForce() const {
    return loginFaultInForce() || mNoConfig || mPortsEmpty > 0 || mMessagesEmpty > 0 ||
           std::any_of(std::begin(mStepFailsLeft), std::end(mStepFailsLeft), [](int n) { return n > 0; }) ||
           std::any_of(std::begin(mStepErrorsMaybeLeft), std::end(mStepErrorsMaybeLeft),
                       [](bool b) { return b; });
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

void ReferenceModel::confirmationFault(bool twice) {
    // A confirmation the link did not ask for, or one it already had, acts
    // on nothing: the controller hears onAccessorConnected once per sequence
    // confirmed (judged by the accessor rows).
    hit(twice ? "fault: confirmation twice" : "fault: confirmation unasked");
}

void ReferenceModel::notification(int which) {
    // Acknowledged and dropped: nothing reaches a client or the engine.
    hit("fault: notification " + std::to_string(which));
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
    exchangeRecords(exchange);
    switch (exchange.kind) {
        case Kind::Service:
            if (exchange.text == "icmp") probeIcmp(exchange);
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
        case Kind::TuifSession:
        case Kind::TuifStartup:
            if (!mDisconnected) tuifSession(exchange);
            break;
        case Kind::Echo:
            probeEcho(exchange);
            break;
        case Kind::Fmvl:
        case Kind::Transfer:
            // The services' deliveries owe records only; the rest are calls.
            if (exchange.text == "reportStatus" || exchange.text.rfind("notify ", 0) == 0) break;
            serviceCall(exchange);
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
        // An optional entry like it, with another optional entry unlike it
        // between the two: the event may be that optional one's, the one
        // between still to come and the required one after it, or the
        // required one's with both passed over. Taken as the optional one's,
        // the required one left optional, every such way stays open.
        const auto like = std::find_if(lane.begin(), required, same);
        if (like != required &&
            std::any_of(like + 1, required, [&](const Owed& owed) { return !same(owed); })) {
            required->optional = true;
            lane.erase(lane.begin(), like + 1);
            return true;
        }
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
        if (event.client == Client::Connector && name == "requestReboot") return rebootRequest(event);
        accessorEvent(event);
        return;
    }
    if (name == "onEngineReachable" || name == "onEngineUnreachable") return probeAnswer(event);
    if (name == "onPlugAndPlayEvent" || name == "onPlugAndPlayCommitted") return commitEvent(event);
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
    recordShape(record, now);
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
    stopRecord(key, record, now);
    if (mRecordsOwed.count(key)) {
        recordFunction(key, record, now);
        if (auto row = mRecordRows.find(key); row != mRecordRows.end()) hit(row->second);
        dropRecordOwed(key, false);
        return;
    }
    if (takeRecordOfItsOwn(key, record, now)) return;
    if (record.kind == RecordKind::Fatal) {
        if (passwordReport(record.message, now)) return;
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
        if (!mUnnamedFatalsOwed.empty()) {
            hit(mUnnamedFatalsOwed.front().second);
            mUnnamedFatalsOwed.pop_front();
            return;
        }
        if (mUnnamedFatalsAllowed > 0) {
            --mUnnamedFatalsAllowed;
            return;
        }
        fail("fatal report \"" + record.message + "\" (" + record.function +
                 ") that nothing the module was given explains",
             now);
    }
    if (record.kind == RecordKind::Event) commitRecord(record, now);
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
                         "); not seen: owed since " + secondsText(owed.due - kRelayDue) + " by " +
                         (owed.row.empty() ? "the " + laneName + " relays" : "\"" + owed.row + "\""),
                     now);
                return;
            }
            break;
        }
    }
    for (const auto& [laneName, lane] : mCalls) {
        if (laneName == "tuif ipc" && mTuifFaulted) continue;
        if (!lane.empty() && now > lane.front().due) {
            const Owed& owed = lane.front();
            fail("expected the " + laneName + " call \"" + owed.name +
                     (owed.args.empty() ? "" : " " + owed.args[0]) + "\"; not seen: owed since " +
                     secondsText(owed.due - kRelayDue) + " by " +
                     (owed.row.empty() ? "the " + laneName + " calls" : "\"" + owed.row + "\""),
                 now);
            return;
        }
    }
    if (!mUnnamedFatalsOwed.empty() && now > mUnnamedFatalsOwed.front().first) {
        fail(
            "expected a fatal report (severity 1, code 11504) for a request the link could not carry "
            "out; not seen: owed since " +
                secondsText(mUnnamedFatalsOwed.front().first - kRelayDue) + " by \"" +
                mUnnamedFatalsOwed.front().second + "\"",
            now);
        return;
    }
    for (const auto& [key, due] : mRecordsDue) {
        if (now > due) {
            auto row = mRecordRows.find(key);
            fail("expected the record \"" + key + "\"; not seen: owed since " + secondsText(due - kRelayDue) +
                     (row == mRecordRows.end() ? std::string() : " by \"" + row->second + "\""),
                 now);
            return;
        }
    }
    if (recordsSettle(now)) return;
    if (icmpSettle(now)) return;
    if (!mPasswordReportsDue.empty() && now > mPasswordReportsDue.front()) {
        fail("expected the fatal report \"Failed to get password\" (the login name, the buffer size " +
                 std::to_string(kTokenBuffer) +
                 ") for the admin message sent without a token that does not "
                 "fit; not seen: owed since " +
                 secondsText(mPasswordReportsDue.front() - kRelayDue) + " by \"" +
                 "accessor: a token that does not fit the buffer\"",
             now);
        return;
    }
    if (!mDisconnected && (commitSettle(now) || probeSettle(now))) return;
    accessorSettle(now);
}

std::optional<Duration> ReferenceModel::nextDue() const {
    // The earliest due time of every observation the model is still waiting
    // for: the host runs the world on from one to the next before the closing
    // phases, so that a promise made near the end of a run is judged like any
    // other.
    if (mFinding) return std::nullopt;
    std::optional<Duration> until;
    auto earlier = [&until](Duration due) { until = until ? std::min(*until, due) : due; };
    for (const auto& [name, lane] : mLanes) {
        for (const auto& owed : lane)
            if (!owed.optional) earlier(owed.due);
    }
    for (const auto& [name, lane] : mCalls) {
        if (name == "tuif ipc" && mTuifFaulted) continue;
        for (const auto& owed : lane) earlier(owed.due);
    }
    for (const auto& [key, due] : mRecordsDue) earlier(due);
    if (!mPasswordReportsDue.empty()) earlier(mPasswordReportsDue.front());
    if (const auto records = recordsNextDue()) earlier(*records);
    for (const auto& [due, row] : mUnnamedFatalsOwed) earlier(due);
    if (!mDisconnected) {
        for (const auto& due : mCommitsDue)
            if (due) earlier(*due);
        for (const auto& probe : mProbes) earlier(probe.due);
        for (const auto& [handle, due] : mIcmpOpen) earlier(due);
        if (const auto accessor = accessorNextDue()) earlier(*accessor);
    }
    return until;
}

void ReferenceModel::finish(Duration now) {
    settle(now);
    // The disconnect phase closed what the connect phase opened.
    if (!mDisconnected) return;
    if (!mTuifFaulted && !(mTuifUnregistered && mTuifClosed))
        fail("the disconnect phase left the TUIF session open (unregisterEventClients, then close)", now);
    if (!mAccessorFaulted && !mAccessorClosed)
        fail("the disconnect phase left the accessor session open (detach, then close)", now);
    if (!mIcmpOpen.empty())
        fail("the probe left its ICMP handle " + std::to_string(mIcmpOpen.begin()->first) +
                 " open: every probe closes the handle it opened, owed by \"probe: every probe closes "
                 "its ICMP handle\"",
             now);
    hit("lifecycle: disconnect closes the links");
}

}  // namespace sim::model
