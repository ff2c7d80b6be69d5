// The diagnostic records as the model knows them, across links: the shape of
// every record (a trace only at level 1 or 2, and never above the level in
// force; the component of each record; the qualified function name of the
// records owed that name it), the records the lifecycle owes (the
// components' construction and start traces at connect, their stop traces in
// order at disconnect), the records the retry timer's deliveries and the
// accessor's port closing owe, and the system-log line that goes just before
// event 25.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ModelParts.h"
#include "ReferenceModel.h"
#include "dml/dus_testing.h"

namespace sim::model {

namespace {

using namespace parts;
using namespace std::chrono_literals;
using dml::testing::RecordKind;
using sim::engine::Engine;

constexpr const char* kNamespace = "zarn::dvcprx::epc_tavik::";
constexpr const char* kModuleComponent = "EPC_TAVIK2";
constexpr const char* kParserComponent = "TAVIK";
constexpr const char* kAssertionComponent = "BOOST";
constexpr const char* kPlugAndPlayText = "Plug and play finished, reboot required.";

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The components' stop traces, in the order the disconnect phase stops them.
const char* const kStopTraces[] = {"trace 1 Fmvl::disconnectIPC", "trace 1 Tuif::disconnectIPC",
                                   "trace 1 Accessor::disconnectIPC"};

// The text the accessor service gives a port type, as its journal names it.
const char* portText(const std::string& name) {
    static const std::pair<const char*, const char*> kPorts[] = {{"Admin", "ADMIN port"},
                                                                 {"Print", "PRINT port"},
                                                                 {"Scan", "SJOB port"},
                                                                 {"PrintData", "PRINTDATA port"},
                                                                 {"Trans", "TRANS port"}};
    for (const auto& [journal, text] : kPorts)
        if (name == journal) return text;
    return nullptr;
}

}  // namespace

void ReferenceModel::declareRecordRows() {
    for (const char* row :
         {"records: no trace above the level in force", "records: the component of every record",
          "records: the function of a record owed", "records: the construction and start traces at connect",
          "records: the stop traces at disconnect, in order", "records: the system-log line before event 25",
          "records: the retry timer's traces", "records: the port closing's traces",
          "records: a disconnect request's trace", "records: the probe's status traces",
          "records: the FMVL status traced", "records: the empty traces of a delivery",
          "records: the transfer notifications traced (ignored)",
          "accessor: the level-2 records of a reply's check"})
        mReach.declare(row);
}

void ReferenceModel::oweRecordIn(const std::string& key, int level, Duration now, const std::string& function,
                                 const std::string& row) {
    if (level > mSettings.traceLevel) return;
    oweRecord(key, level, now, row);
    if (!function.empty()) mRecordFunctions[key] = kNamespace + function;
}

// A record's level and component, whatever its message: every trace is at
// level 1 or 2 and within the level in force (the world's, fixed for the
// run before the module loads); every record of the module's own code is
// under "EPC_TAVIK2", the console parser's traces under "TAVIK", the
// assertion hook's report under "BOOST".
void ReferenceModel::recordShape(const dml::testing::Record& record, Duration now) {
    if (record.kind == RecordKind::Trace) {
        hit("records: no trace above the level in force");
        if (record.level < 1 || record.level > 2 || record.level > mSettings.traceLevel) {
            fail("the trace \"" + record.message + "\" (" + record.function + ") at level " +
                     std::to_string(record.level) + " with trace level " +
                     std::to_string(mSettings.traceLevel) +
                     " in force: no trace above the level in force, and only levels 1 and 2 are used",
                 now);
            return;
        }
    }
    if (record.kind == RecordKind::Syslog) return;  // the system log has no component
    hit("records: the component of every record");
    const std::string& message = record.message;
    const bool parser = record.kind == RecordKind::Trace &&
                        (startsWith(message, "[message=") || startsWith(message, "[MessageType=") ||
                         startsWith(message, "[Submatch["));
    const bool assertion = record.kind == RecordKind::Fatal && startsWith(message, "assertion (");
    // The console text's own trace belongs to the classifier's extraction,
    // which the parser's component may or may not cover: either is taken.
    const bool extraction = record.kind == RecordKind::Trace && startsWith(message, "[getBootromString=");
    const char* expected = parser ? kParserComponent : assertion ? kAssertionComponent : kModuleComponent;
    if (record.component == expected) return;
    if (extraction && record.component == kParserComponent) return;
    fail("the record \"" + message + "\" (" + record.function + ") under the component \"" +
             record.component + "\"; expected \"" + expected + "\"",
         now);
}

// A record owed came: where the model knows the function that writes it,
// the record must name it.
void ReferenceModel::recordFunction(const std::string& key, const dml::testing::Record& record,
                                    Duration now) {
    auto function = mRecordFunctions.find(key);
    if (function == mRecordFunctions.end()) return;
    hit("records: the function of a record owed");
    if (record.function != function->second)
        fail("the record \"" + key + "\" written by \"" + record.function + "\"; expected \"" +
                 function->second + "\"",
             now);
}

// The connect phase constructed the components and started them: the
// accessor's and the Tuif's identity at construction, and each start
// operation's trace, all at level 1. Without the system configuration the
// engine's address is a setting nobody gives: the identities are not owed.
void ReferenceModel::oweConnectRecords(Duration now) {
    const std::string row = "records: the construction and start traces at connect";
    hit(row);
    if (!mNoConfig) {
        oweRecordIn("trace 1 [ID=60, IP=" + mSettings.engineAddress + "]", 1, now,
                    "AccessorR742MNP::AccessorR742MNP", row);
        oweRecordIn("trace 1 [IP=" + mSettings.engineAddress + "]", 1, now, "Tuif::Tuif", row);
    }
    oweRecordIn("trace 1 Accessor::connectIPC", 1, now, "Accessor::connectIPC", row);
    oweRecordIn("trace 1 Tuif::connectIPC", 1, now, "Tuif::connectIPC", row);
    oweRecordIn("trace 1 Fmvl::connectIPC", 1, now, "Fmvl::connectIPC", row);
}

// A stop trace came: the disconnect phase stops FMVL, TUIF and the accessor
// in that order, once each.
void ReferenceModel::stopRecord(const std::string& key, const dml::testing::Record& record, Duration now) {
    for (const char* stop : kStopTraces) {
        if (key != stop) continue;
        mStopTracesSeen.push_back(key);
        std::string function = key.substr(std::string("trace 1 ").size());
        if (record.function != kNamespace + function)
            fail("the record \"" + key + "\" written by \"" + record.function + "\"; expected \"" +
                     kNamespace + function + "\"",
                 now);
    }
}

// At the disconnect phase's confirmation: its stop traces came, in order.
void ReferenceModel::judgeStopRecords(Duration now) {
    if (mSettings.traceLevel < 1) return;
    const std::string row = "records: the stop traces at disconnect, in order";
    hit(row);
    const std::vector<std::string> expected(std::begin(kStopTraces), std::end(kStopTraces));
    if (mStopTracesSeen == expected) return;
    std::string seen;
    for (const auto& key : mStopTracesSeen) seen += (seen.empty() ? "" : ", ") + key.substr(8);
    fail(
        "the disconnect phase traced " + (seen.empty() ? std::string("none of its stop traces") : seen) +
            "; expected Fmvl::disconnectIPC, Tuif::disconnectIPC, Accessor::disconnectIPC, once each, before "
            "confirmDisconnectModule (owed by \"" +
            row + "\")",
        now);
}

// The records a service's exchange owes, where the exchange is the sign of
// the work that traces them: a timer of the accessor started, expired or
// reported cancelled; a port closed; the session disconnected at the end of
// the ports' closing.
void ReferenceModel::exchangeRecords(const Engine::Exchange& exchange) {
    if (mDisconnected) return;
    using Kind = Engine::Exchange::Kind;
    if (exchange.kind == Kind::Service && exchange.text == "timeservice") {
        const std::string row = "records: the retry timer's traces";
        const std::string& line = exchange.detail;
        auto handleAfter = [&line](std::size_t from) {
            return from == std::string::npos ? INT64_MIN : std::strtoll(line.c_str() + from, nullptr, 10);
        };
        if (startsWith(line, "startTimer ")) {
            hit(row);
            oweRecordIn("trace 2 Accessor: scheduleRetry()", 2, exchange.at, "Accessor::scheduleRetry", row);
            if (mSettings.traceLevel >= 2) mRetryCountTracesDue.push_back(exchange.at + kRelayDue);
            const auto arrow = line.rfind("-> ");
            mRetryTimers[handleAfter(arrow == std::string::npos ? arrow : arrow + 3)] = false;
        } else if (startsWith(line, "notify ")) {
            hit(row);
            oweRecordIn("trace 2 Accessor: startRetry()", 2, exchange.at, "Accessor::startRetry", row);
            mRetryTimers.erase(handleAfter(7));
        } else if (startsWith(line, "cancelled ")) {
            hit(row);
            oweRecordIn("trace 2 Accessor: cancelRetry()", 2, exchange.at, "Accessor::cancelRetry", row);
            ++mCancelReportsOutstanding;
        } else if (startsWith(line, "cancelTimer ")) {
            // The first cancel of a pending timer while no cancel report
            // awaits its cancelRetry is a controller's request's (a
            // disconnect request's, or a connect request's that meets the
            // pause): it traces "Canceling retry timer." first. Any other
            // cancel may be a cancelRetry's (which cancels whatever timer it
            // holds).
            auto timer = mRetryTimers.find(handleAfter(12));
            if (mCancelReportsOutstanding > 0) {
                --mCancelReportsOutstanding;
            } else if (timer != mRetryTimers.end() && !timer->second) {
                hit(row);
                oweRecordIn("trace 2 Canceling retry timer.", 2, exchange.at, {}, row);
            }
            if (timer != mRetryTimers.end()) timer->second = true;
        }
        return;
    }
    if (exchange.kind == Kind::Echo) {
        // An echo answered with a status of an unreachable destination
        // traces it at level 2 once the send returns: within the echo's wait
        // and the probe's hand-overs.
        const char* text = exchange.value == 11002   ? "Destination network unreachable"
                           : exchange.value == 11003 ? "Destination host unreachable"
                           : exchange.value == 11010 ? "Request timed out"
                                                     : nullptr;
        if (exchange.number > 0 && text) {
            hit("records: the probe's status traces");
            const auto wait = std::chrono::milliseconds(std::strtoll(exchange.detail.c_str(), nullptr, 10));
            oweRecordIn(std::string("trace 2 ") + text, 2, exchange.at + wait + 10ms, {},
                        "records: the probe's status traces");
        }
        return;
    }
    if (exchange.kind == Kind::TuifEvent && (exchange.suid == kSuidPower || exchange.suid == kSuidShutdown)) {
        // The factory's decoding of a power or shutdown report begins with a
        // level-2 trace of an empty message, whatever the payload.
        hit("records: the empty traces of a delivery");
        oweRecordIn("trace 2 ", 2, exchange.at, {}, "records: the empty traces of a delivery");
        return;
    }
    if (exchange.kind == Kind::AccessorEpc && exchange.text == "disconnectSequenceComplete") {
        // The accessor's disconnectSequenceComplete traces an empty message
        // on the service's thread before it posts the ports' closing.
        hit("records: the empty traces of a delivery");
        oweRecordIn("trace 2 ", 2, exchange.at, {}, "records: the empty traces of a delivery");
        return;
    }
    if (exchange.kind == Kind::Fmvl && exchange.text == "reportStatus") {
        // The sink writes the status as the service's stream operator does.
        hit("records: the FMVL status traced");
        oweRecordIn("trace 2 " + exchange.detail, 2, exchange.at, {}, "records: the FMVL status traced");
        return;
    }
    if (exchange.kind == Kind::Transfer && exchange.text.rfind("notify ", 0) == 0) {
        // The printer-ready client traces each notification "(ignored)".
        hit("records: the transfer notifications traced (ignored)");
        for (int32_t i = 0; i < std::clamp(exchange.number, 0, 16); ++i)
            oweRecordIn("trace 2 (ignored)", 2, exchange.at, {},
                        "records: the transfer notifications traced (ignored)");
        return;
    }
    if (exchange.kind != Kind::AccessorCall) return;
    const std::string row = "records: the port closing's traces";
    if (startsWith(exchange.text, "closePort ")) {
        if (const char* text = portText(exchange.text.substr(10))) {
            hit(row);
            oweRecordIn(std::string("trace 2 ") + text, 2, exchange.at, {}, row);
        }
    } else if (exchange.text == "disconnectDevice") {
        // The ports' closing traces its start, then closes each port, then
        // disconnects the session: the one sign of it a peer sees for sure.
        hit(row);
        oweRecordIn("trace 2 Accessor::closeAllPorts", 2, exchange.at, {}, row);
    }
}

// A disconnect request owes one of the two traces of its branch at level 1:
// "[Inform Accessor clients]" while the link is connected, "[Don't inform
// Accessor clients]" otherwise.
void ReferenceModel::oweDisconnectRequestRecord(Duration now) {
    if (mSettings.traceLevel < 1) return;
    hit("records: a disconnect request's trace");
    mDisconnectTracesDue.push_back(now + kRelayDue);
}

// Records the model owes on its own terms: a disconnect request's branch
// trace, and the system-log line that goes just before event 25. True when
// the record was one of them.
bool ReferenceModel::takeRecordOfItsOwn(const std::string& key, const dml::testing::Record& record,
                                        Duration now) {
    if (key == "trace 1 Accessor::disconnectDevice [Inform Accessor clients]" ||
        key == "trace 1 Accessor::disconnectDevice [Don't inform Accessor clients]") {
        if (mDisconnectTracesDue.empty()) return false;
        mDisconnectTracesDue.pop_front();
        if (record.function != std::string(kNamespace) + "Accessor::disconnectDevice")
            fail("the record \"" + key + "\" written by \"" + record.function + "\"; expected \"" +
                     kNamespace + "Accessor::disconnectDevice\"",
                 now);
        return true;
    }
    // The retry's count is the one before it is lowered: 12 down to 1.
    static const std::string kRetrying =
        "trace 2 Accessor: scheduleRetry() Retrying in 10000ms (mInner->mConnectionRetryCount ";
    if (startsWith(key, kRetrying.c_str()) && !mRetryCountTracesDue.empty()) {
        const std::string rest = key.substr(kRetrying.size());
        const long count = std::strtol(rest.c_str(), nullptr, 10);
        if (rest != std::to_string(count) + ")." || count < 1 || count > 12)
            fail("the record \"" + key + "\": the retry count before it is lowered is 12 down to 1", now);
        mRetryCountTracesDue.pop_front();
        return true;
    }
    if (record.kind == RecordKind::Syslog) {
        hit("records: the system-log line before event 25");
        if (record.message != kPlugAndPlayText) {
            fail("the system-log line \"" + record.message + "\"; the module writes only \"" +
                     kPlugAndPlayText + "\", just before event 25",
                 now);
        } else {
            mSyslogsDue.push_back(now + kRelayDue);
        }
        return true;
    }
    if (record.kind == RecordKind::Event && record.event == 25) {
        if (mSyslogsDue.empty()) {
            fail("event 25 \"" + record.message + "\" without the system-log line \"" + kPlugAndPlayText +
                     "\" just before it",
                 now);
            return true;
        }
        mSyslogsDue.pop_front();
    }
    return false;
}

// What of the records the model owes on its own terms is overdue.
bool ReferenceModel::recordsSettle(Duration now) {
    if (!mDisconnectTracesDue.empty() && now > mDisconnectTracesDue.front()) {
        fail(
            "expected the record \"trace 1 Accessor::disconnectDevice [Inform Accessor clients]\" or \"trace "
            "1 "
            "Accessor::disconnectDevice [Don't inform Accessor clients]\"; not seen: owed since " +
                secondsText(mDisconnectTracesDue.front() - kRelayDue) +
                " by \"records: a disconnect request's trace\"",
            now);
        return true;
    }
    if (!mRetryCountTracesDue.empty() && now > mRetryCountTracesDue.front()) {
        fail(
            "expected the record \"trace 2 Accessor: scheduleRetry() Retrying in 10000ms "
            "(mInner->mConnectionRetryCount N).\"; not seen: owed since " +
                secondsText(mRetryCountTracesDue.front() - kRelayDue) +
                " by \"records: the retry timer's traces\"",
            now);
        return true;
    }
    if (!mSyslogsDue.empty() && now > mSyslogsDue.front()) {
        fail(std::string("the system-log line \"") + kPlugAndPlayText + "\" at " +
                 secondsText(mSyslogsDue.front() - kRelayDue) + " not followed by event 25",
             now);
        return true;
    }
    return false;
}

std::optional<Duration> ReferenceModel::recordsNextDue() const {
    std::optional<Duration> until;
    if (!mDisconnectTracesDue.empty()) until = mDisconnectTracesDue.front();
    if (!mSyslogsDue.empty()) until = until ? std::min(*until, mSyslogsDue.front()) : mSyslogsDue.front();
    if (!mRetryCountTracesDue.empty())
        until = until ? std::min(*until, mRetryCountTracesDue.front()) : mRetryCountTracesDue.front();
    return until;
}

}  // namespace sim::model
