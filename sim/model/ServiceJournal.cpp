/*
 * Judges the calls the module makes into the platform's services, line by line, against the order,
 * names and numbers they must have, and keeps the first difference as a finding. Exchanges come in
 * through observe, which hands service lines to line; the framework's own phase lines move a phase
 * there, and that phase decides which check a later line meets. What the connect phase was given
 * or refused is remembered as flags and numbers, and the confirmations of both phases derive from
 * them what is still missing. Controller requests must be told through command before the timer
 * lines they lead to, because the cancels owed are worked out from the timers pending at that
 * moment.
 */
#include "ServiceJournal.h"

#include <sstream>

namespace sim::model {

namespace {

using Exchange = sim::engine::Engine::Exchange;
using Kind = Exchange::Kind;

// Compared with the whole rest of a phase line after its head, so the phases of another module
// leave the journal's phase as it is.
constexpr std::string_view kModuleName = "EPC_PROTOCOLS Module";
// Part of the exact text timerLine requires of startTimer; a timer started under another name is a
// finding.
const char* const kRetryTimer = "EPC Tavik Retry Accessor Connection";
// How long a disconnect request may wait its turn before its cancel of the
// retry timer is owed: it is posted to "EPC Protocols", which posts the
// accessor's disconnectDevice to "EPC Accessor", each within the scheduler's
// 10 ms. An expiry due while it waits is the only one left open.
constexpr sim::scenario::Duration kCancelDue = std::chrono::milliseconds(20);

// Indexed by the same part constants as mCreated, so the order of these names has to follow the
// order of those constants.
const char* const kPartNames[] = {"the hub",   "the accessor link", "the TUIF link",
                                  "the board", "the FMVL link",     "the probe"};

// A text shorter than the prefix is no error: substr stops at the end of the text and the
// comparison is simply false.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The length test must come first. For a text shorter than the suffix the subtraction would wrap
// round to a huge position, and substr throws on a position beyond the end.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The number after the last blank ("... -> config 2" gives 2).
std::optional<int> lastNumber(std::string_view text) {
    // Without a blank the whole text is taken as the word; a text ending in a blank gives an empty
    // word and so no number.
    const auto blank = text.rfind(' ');
    const std::string word(blank == std::string_view::npos ? text : text.substr(blank + 1));
    // The character test turns away words such as "fails" and also "3abc", which stoi alone would
    // read as 3.
    if (word.empty() || word.find_first_not_of("-0123456789") != std::string::npos) return std::nullopt;
    try {
        // A lone "-" gets past the character test, and so does a number too large for an int; stoi
        // throws on both, and the caller sees no number.
        return std::stoi(word);
    } catch (...) {
        return std::nullopt;
    }
}

// "call Connect EPC_PROTOCOLS Module": a phase line of the framework about
// this module.
bool isPhaseLine(std::string_view text, std::string_view head) {
    // The head has to include its closing blank, since what follows it must equal the module's
    // name exactly. The second substr cannot throw, as it runs only once the head has matched.
    return startsWith(text, head) && text.substr(head.size()) == kModuleName;
}

// A service and what it did, as one text ("sysconfig getModuleConfig ...").
std::string joined(std::string_view service, std::string_view text) {
    std::string what;
    what.reserve(service.size() + 1 + text.size());
    return what.append(service).append(" ").append(text);
}

// A byte of two binary-coded decimal digits, each nibble taken as it is.
int decoded(int byte) {
    // For example 0x12 gives 1 * 10 + 2 = 12. A nibble above 9 is not refused: 0x1F gives 10 + 15
    // = 25.
    return ((byte >> 4) & 0xF) * 10 + (byte & 0xF);
}

// The engine numbers the admin reply's field 15 and field 12 make, as
// setNumbers is given them: "1 2 3 4".
std::string numbersOf(int32_t field15, int32_t field12) {
    // With 15=0x102 and 12=0x304 the high and low bytes are 1 and 2, then 3 and 4, which makes "1
    // 2 3 4". The text is compared as a whole with what setNumbers shows, so the single blanks and
    // the field order matter.
    return std::to_string(decoded((field15 >> 8) & 0xFF)) + " " + std::to_string(decoded(field15 & 0xFF)) +
           " " + std::to_string(decoded((field12 >> 8) & 0xFF)) + " " +
           std::to_string(decoded(field12 & 0xFF));
}

// The value of "NAME=0x..." in a reply's field list ("12=0x304 15=0x102").
std::optional<int32_t> fieldOf(const std::string& fields, const std::string& name) {
    // Each blank-separated word is compared with the name and its equals sign together, so looking
    // for "12" does not stop at "120=" or "112=". The first match decides, even when its value
    // cannot be read.
    std::istringstream in(fields);
    for (std::string word; in >> word;) {
        if (!startsWith(word, name + "=")) continue;
        try {
            // Base 0 lets the prefix choose the base, so "0x304" is read as hexadecimal 772 and a
            // plain "304" as decimal.
            return static_cast<int32_t>(std::stol(word.substr(name.size() + 1), nullptr, 0));
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// The two addresses serve the echo check for a remote engine; a local one is held to the loopback
// address instead.
ServiceJournal::ServiceJournal(sim::host::Reach& reach, std::string engineAddress,
                               std::string controllerAddress)
    : mReach(reach),
      mEngineAddress(std::move(engineAddress)),
      mControllerAddress(std::move(controllerAddress)) {
    // A row is known by its text, so a wording changed here must be changed in the matching hit as
    // well, or the two name different rows.
    for (const char* row :
         {"services: connect starts accessor, TUIF, board, FMVL, probe in order",
          "services: disconnect stops FMVL, board, TUIF, accessor, then the hub's configuration",
          "services: session and client names", "services: module configuration names",
          "services: engine numbers handed on", "services: retry timer started (name, length, argument)",
          "services: retry timer cancelled", "services: a disconnect request cancels the pending retry timer",
          "services: printer-ready client registered and unregistered",
          "services: nothing registered or created between the phases",
          "services: the probe's echo from and to the addresses the connector's locality gives",
          "services: register hands both state interfaces to the connector",
          "services: terminate withdraws both interfaces from the connector",
          "services: each FMVL request hands the session a new sink",
          // The hub's rows of a second setClient (HubModel.cpp), declared
          // here with the rest of what the world varies.
          "hub: a second setClient of the controller-state client",
          "hub: a second setClient of the printer-state client"}) {
        mReach.declare(row);
    }
}

// Only the first difference is kept. Those after it are often just its consequences and would hide
// the cause.
void ServiceJournal::fail(const std::string& text) {
    if (!mFinding) mFinding = text;
}

// Takes in only the two accessor requests of the controller; other commands leave the journal
// unchanged. A disconnect request makes two separate entries: a cancel owed for each pending
// timer, and one cancelTimer call allowed.
void ServiceJournal::command(const sim::scenario::Command& command, sim::scenario::Duration now) {
    // Null for a command that is not a client call, which is why both conditions below test it
    // first.
    auto* call = std::get_if<sim::scenario::Call>(&command.action);
    // disconnectDevice cancels the retry timer the link holds: every timer
    // pending when the request is made is owed its cancel.
    if (call && call->client == sim::scenario::Client::Controller &&
        call->operation == "disconnectAccessorDevice") {
        // The time of the request is stored with the handle, because timerLine measures a later
        // expiry of that timer against it.
        for (int32_t handle : mTimersPending) mCancelOwed.emplace(handle, now);
    }
    // A disconnect request cancels the pending retry; a connect request that
    // meets the pause may start afresh and cancel the stale one.
    if (call && call->client == sim::scenario::Client::Controller &&
        (call->operation == "disconnectAccessorDevice" || call->operation == "connectAccessorDevice"))
        ++mDisconnectRequests;
}

// Entry for the run's exchanges, in the order they happened. Logins and their replies set up which
// engine numbers are allowed and owed, and service lines are later checked against that.
void ServiceJournal::observe(const Exchange& exchange) {
    // After the first finding the state is no longer brought up to date, so nothing may be judged
    // from it any more.
    if (mFinding) return;
    switch (exchange.kind) {
        case Kind::AccessorSend:
            // A new login is a new attempt: the one before was given up, and
            // what its login reply owed goes with it.
            if (startsWith(exchange.text, "port=Admin cmd=0x1 ")) {
                // All login numbers are kept, while mLatestLogin holds the newest alone: a reply
                // to an older login is still recognised, but only the newest one can make numbers
                // owed.
                mLoginMessages.insert(exchange.number);
                mLatestLogin = exchange.number;
                mNumbersOwed = false;
            }
            return;
        case Kind::AccessorReply: {
            // Replies to messages other than logins, and login replies whose value is not 1, carry
            // no engine numbers to hand on.
            if (!mLoginMessages.count(exchange.number) || exchange.value != 1) return;
            auto field15 = fieldOf(exchange.detail, "15");
            auto field12 = fieldOf(exchange.detail, "12");
            // With either field absent or unreadable there are no four numbers to build, so this
            // reply neither allows nor owes a setNumbers.
            if (!field15 || !field12) return;
            // The check of a successful login reply hands the versions to the
            // accessor's configuration before it opens port 4.
            // A late reply of a login given up acts on nothing: its numbers
            // are allowed, not owed.
            mNumbersAllowed.insert(numbersOf(*field15, *field12));
            if (exchange.number != mLatestLogin) return;
            mNumbersExpected = numbersOf(*field15, *field12);
            // Without the accessor's configuration there is nothing to set the numbers on, so none
            // are owed even after a successful login.
            mNumbersOwed = mAccessorConfigGiven;
            return;
        }
        case Kind::Echo: {
            // A local engine is probed loopback to loopback, a remote one from
            // the controller's address on the engine link to the engine's.
            if (!mEngineLocal) return;
            // Until the connector's isEngineLocal line has been seen there is no telling which
            // addresses are right, and an echo is let through unjudged.
            const std::string expected = *mEngineLocal ? std::string("127.0.0.1 -> 127.0.0.1")
                                                       : mControllerAddress + " -> " + mEngineAddress;
            if (exchange.text != expected) {
                fail(std::string("expected the probe's echo to go ") + expected +
                     " (the connector says the engine is " + (*mEngineLocal ? "local" : "remote") +
                     "); seen " + exchange.text);
                return;
            }
            hit("services: the probe's echo from and to the addresses the connector's locality gives");
            return;
        }
        case Kind::Service:
            mTrailSeen = true;
            // Set before the line is dispatched, because timerLine uses it as the time of the
            // expiry it is judging.
            mNow = exchange.at;
            line(serviceOf(exchange.text), exchange.text, exchange.detail);
            return;
        default:
            return;
    }
}

// The whole name has to match. An unknown service becomes Other, which has no checks of its own
// but still passes through line like the rest.
ServiceJournal::Service ServiceJournal::serviceOf(std::string_view name) {
    static constexpr std::pair<std::string_view, Service> kServices[] = {
        {"pri2", Service::Pri2},
        {"timeservice", Service::Timeservice},
        {"connector", Service::Connector},
        {"sysconfig", Service::Sysconfig},
        {"accessor", Service::Accessor},
        {"ao", Service::Ao},
        {"ssm", Service::Ssm},
        {"tuif", Service::Tuif},
        {"transfer", Service::Transfer},
        {"fmvl", Service::Fmvl}};
    for (const auto& [known, service] : kServices) {
        if (name == known) return service;
    }
    return Service::Other;
}

// The order of the tests matters. Phase lines, timers, the connector's interfaces, FMVL requests
// and setNumbers are judged alike whatever the phase, and return early; what is left is judged by
// the phase, as part of starting, part of stopping, or as something that belongs to neither.
void ServiceJournal::line(Service service, std::string_view serviceName, std::string_view text) {
    // A call on a session after its close is still the call.
    if (endsWith(text, " (closed)")) text.remove_suffix(9);

    if (service == Service::Pri2) {
        if (isPhaseLine(text, "call Register ")) {
            // The hand-over is followed apart from mPhase, as registering and terminating are not
            // steps of connect and disconnect. The list is emptied so that each hand-over is
            // counted from nothing.
            mHandover = Handover::Registering;
            mHandedOver.clear();
        } else if (isPhaseLine(text, "confirm Register ")) {
            handoverConfirmed(Handover::Registering);
        } else if (isPhaseLine(text, "call Terminate ")) {
            mHandover = Handover::Terminating;
            mHandedOver.clear();
        } else if (isPhaseLine(text, "confirm Terminate ")) {
            handoverConfirmed(Handover::Terminating);
        } else if (isPhaseLine(text, "call Connect ")) {
            mPhase = Phase::Connecting;
            // The hub is the lowest part of the connect order, so any part may come next.
            mLastPart = Hub;
            mLastLine = "the connect phase's start";
        } else if (isPhaseLine(text, "confirm Connect ")) {
            connectConfirmed();
            mPhase = Phase::Connected;
        } else if (isPhaseLine(text, "call Disconnect ")) {
            mPhase = Phase::Disconnecting;
            // The disconnect phase counts its parts 1 to 5 on a scale of its own. Starting from 0
            // is needed because the value left by the connect phase could put the first stops out
            // of order.
            mLastPart = 0;
            mLastLine = "the disconnect phase's start";
        } else if (isPhaseLine(text, "confirm Disconnect ")) {
            disconnectConfirmed();
            mPhase = Phase::Disconnected;
        }
        return;
    }
    if (service == Service::Timeservice) {
        // Timers start and end while links run, in any phase, so they are judged by their handles
        // and not by the phase tests below.
        timerLine(text);
        return;
    }
    // There is no return here: during the connect phase the same line goes on to connectLine,
    // which takes it as the probe's place in the order.
    if (service == Service::Connector && startsWith(text, "isEngineLocal -> "))
        mEngineLocal = endsWith(text, "true");
    if (service == Service::Connector &&
        (startsWith(text, "setControllerStateProtocols ") || startsWith(text, "setPrinterStateProtocols "))) {
        connectorLine(std::string(text));
        return;
    }
    if (service == Service::Fmvl && startsWith(text, "request")) {
        fmvlRequestLine(std::string(text));
        return;
    }
    if (service == Service::Sysconfig && startsWith(text, "setNumbers ")) {
        // "setNumbers config N a b c d"
        std::istringstream in{std::string(text)};
        // For "setNumbers config 2 1 2 3 4" the number read is 2, and the rest of the line, its
        // leading blanks skipped, is "1 2 3 4".
        std::string word, config;
        int number = 0;
        in >> word >> config >> number;
        std::string numbers;
        std::getline(in >> std::ws, numbers);
        // The holder is checked before the values: right numbers on the hub's configuration are
        // still a finding.
        if (!mAccessorConfigGiven || number != mAccessorConfig) {
            fail(
                "expected the engine numbers on the accessor's configuration \"EPC Accessor\"" +
                (mAccessorConfigGiven ? " (config " + std::to_string(mAccessorConfig) + ")" : std::string()) +
                "; seen setNumbers on config " + std::to_string(number));
        } else if (!mNumbersAllowed.count(numbers)) {
            // The allowed set also holds the numbers of late replies, while the text names those
            // of the latest login's reply. An empty text there means that no such reply has come
            // yet.
            fail("expected setNumbers " +
                 (mNumbersExpected.empty() ? std::string("only after a successful login reply")
                                           : mNumbersExpected) +
                 " (fields 15 and 12 of the login reply, decoded); seen setNumbers " + numbers);
        } else {
            hit("services: engine numbers handed on");
        }
        // Any setNumbers settles the debt, so that the opening of PrintData after it is not held
        // up again.
        mNumbersOwed = false;
        return;
    }
    // This applies only while numbers are owed. A login whose reply lacked a field, or a link
    // without its configuration, may go straight on to PrintData, and the line is then treated
    // like any other.
    if (service == Service::Accessor && text == "openPort PrintData" && mNumbersOwed) {
        fail("expected setNumbers " + mNumbersExpected +
             " on the accessor's configuration after the successful login reply, before port 4 opens; seen "
             "openPort PrintData first");
        mNumbersOwed = false;
        return;
    }
    if (mPhase == Phase::Connecting) {
        connectLine(service, serviceName, text);
    } else if (mPhase == Phase::Disconnecting) {
        disconnectLine(service, serviceName, text);
    }
    // After the disconnect phase, whatever of the module still runs is the
    // host's invariant of its own.
    if (mPhase != Phase::Loaded && mPhase != Phase::Connected) return;

    // Between the phases, and before them, the module creates and registers
    // nothing and stops nothing: that is the phases' work.
    const bool starts =
        (service == Service::Ao && startsWith(text, "createObject EPC ") &&
         !(mPhase == Phase::Loaded && text == "createObject EPC Protocols")) ||
        (service == Service::Sysconfig && startsWith(text, "getModuleConfig ")) ||
        (service == Service::Ssm && startsWith(text, "getClient ")) ||
        ((service == Service::Accessor || service == Service::Fmvl) && startsWith(text, "openSession ")) ||
        (service == Service::Tuif &&
         (startsWith(text, "createSession ") || startsWith(text, "createEngineStartupService ") ||
          startsWith(text, "registerEventClient "))) ||
        (service == Service::Transfer && startsWith(text, "registerStatusClient "));
    // An FMVL release is recognised by the session number noted at connect; while no session is
    // known, no line can count as one.
    const bool stops = (service == Service::Transfer && startsWith(text, "unregisterStatusClient ")) ||
                       (service == Service::Tuif && (text == "unregisterEventClients" || text == "close")) ||
                       (service == Service::Accessor && (text == "detach" || text == "close")) ||
                       (service == Service::Sysconfig && startsWith(text, "release config ")) ||
                       (service == Service::Fmvl && mFmvlSession &&
                        text == "session " + std::to_string(*mFmvlSession) + " released");
    // A line in neither list, such as a port being opened, is ordinary traffic. Creating "EPC
    // Protocols" is let through while the phase is Loaded, since the hub's own object exists
    // before the connect phase; once connected, it counts as a start like the others.
    if (starts || stops) {
        fail(std::string("expected the components to be ") + (starts ? "created and started" : "stopped") +
             " only by the " + (starts ? "connect" : "disconnect") + " phase; seen " +
             joined(serviceName, text) + (mPhase == Phase::Loaded ? " before it" : " outside it"));
        return;
    }
    // The row of almost every line, looked up once.
    static const std::uint32_t kBetweenPhases =
        sim::host::RowNames::id("services: nothing registered or created between the phases");
    mReach.hitId(kBetweenPhases);
}

// A part may repeat or be skipped, but not come after a later one. Once the board has been seen,
// another board line or an FMVL line passes and an accessor line is a finding. Parts left out are
// noticed only by the phase's confirmation. The numbers mean different parts in the two phases, so
// mLastPart must be reset when a phase begins.
void ServiceJournal::inOrder(int part, const std::string& what) {
    if (part < mLastPart) {
        const bool connecting = mPhase == Phase::Connecting;
        fail(std::string("expected the ") + (connecting ? "connect" : "disconnect") + " phase to " +
             (connecting
                  ? "start the accessor link, the TUIF link, the board, the FMVL link and the probe"
                  : "stop the FMVL link, the board, the TUIF link and the accessor link, then let go of "
                    "its own configuration") +
             " in that order; seen " + what + " after " + mLastLine);
        return;
    }
    mLastPart = part;
    mLastLine = what;
}

// Each line is placed in the start order and leaves a flag or number behind. A refusal by a
// service is no finding: it clears the "given" flag, and connectConfirmed then does not ask for
// the steps that would have needed that service.
void ServiceJournal::connectLine(Service service, std::string_view serviceName, std::string_view text) {
    const std::string what = joined(serviceName, text);
    // The journal's lines spell a refusal in two ways, and both count.
    const bool fails = endsWith(text, " -> fails") || endsWith(text, " -> failed");
    // Checks the name a call was given and tells whether it was the expected one. The text must
    // already be known to begin with the prefix. The row is hit for a refused call too, since the
    // module chose the name before the service answered.
    auto named = [&](std::string_view prefix, std::string_view expected, std::string_view row) {
        // "openSession EPC -> session 1": the name between the operation and the arrow.
        std::string_view rest = text.substr(prefix.size());
        const auto arrow = rest.find(" -> ");
        if (arrow != std::string_view::npos) rest = rest.substr(0, arrow);
        if (rest != expected) {
            fail("expected " + joined(serviceName, prefix) + std::string(expected) + "; seen " + what);
            return false;
        }
        hit(row);
        return true;
    };
    if (service == Service::Ao && startsWith(text, "createObject ")) {
        static const std::map<std::string, int> kObjects = {{"EPC Accessor", Accessor},
                                                            {"EPC Tuif", Tuif},
                                                            {"EPC Board", Board},
                                                            {"EPC Fmvl", Fmvl},
                                                            {"EPC Ping", Probe}};
        // 13 is the length of "createObject " with its blank.
        const std::string name(text.substr(13));
        auto found = kObjects.find(name);
        if (found == kObjects.end()) {
            fail(
                "expected the connect phase to create the objects \"EPC Accessor\", \"EPC Tuif\", \"EPC "
                "Board\", "
                "\"EPC Fmvl\" and \"EPC Ping\"; seen " +
                what);
            return;
        }
        // Needs a test of its own, because inOrder accepts the same part twice in a row.
        if (mCreated[found->second]) {
            fail("expected one object \"" + name + "\" per connect phase; seen a second " + what);
            return;
        }
        mCreated[found->second] = true;
        inOrder(found->second, what);
    } else if (service == Service::Sysconfig && startsWith(text, "Connect")) {
        // The hub connects first; later connects (the accessor's, and any
        // that reads a setting) are not told apart.
        if (++mConfigConnects == 1) inOrder(Hub, what);
    } else if (service == Service::Sysconfig && startsWith(text, "getModuleConfig ")) {
        // A refused call ends in a word and not a number, so the configuration counts as not
        // given. The 0 stored for it means nothing without its flag.
        const auto number = lastNumber(text);
        if (startsWith(text, "getModuleConfig EPC Protocols ")) {
            inOrder(Hub, what);
            mHubConfigGiven = number.has_value();
            mHubConfig = number.value_or(0);
            hit("services: module configuration names");
        } else if (startsWith(text, "getModuleConfig EPC Accessor ")) {
            inOrder(Accessor, what);
            mAccessorConfigGiven = number.has_value();
            mAccessorConfig = number.value_or(0);
            hit("services: module configuration names");
        } else {
            fail(
                "expected getModuleConfig with \"EPC Protocols\" (the hub) or \"EPC Accessor\" (the accessor "
                "link); seen " +
                what);
        }
    } else if (service == Service::Ssm) {
        if (text == "Connect") {
            inOrder(Hub, what);
            mSsmGiven = true;
        } else if (text == "Connect -> fails") {
            inOrder(Hub, what);
        } else if (startsWith(text, "getClient ") && text != "getClient -> fails") {
            // The refusal line carries no name, so it is kept away from the name check, which
            // would otherwise report it.
            inOrder(Hub, what);
            named("getClient ", "EPC Protocols", "services: module configuration names");
        }
    } else if (service == Service::Accessor) {
        if (startsWith(text, "Connect")) {
            inOrder(Accessor, what);
            mAccessorGiven = !fails;
        } else if (startsWith(text, "openSession ")) {
            inOrder(Accessor, what);
            // Being asked and being given are kept apart: a refused openSession meets what is owed
            // for the session, but only a session that was given makes setEpc, detach and close
            // owed.
            mAccessorSessionAsked = true;
            if (named("openSession ", "EPC", "services: session and client names")) mAccessorSession = !fails;
        } else if (text == "setEpc set") {
            // Only "set" counts. With any other value the flag stays false, and the missing call
            // is named when the connect phase is confirmed.
            inOrder(Accessor, what);
            mAccessorEpcSet = true;
        }
    } else if (service == Service::Connector) {
        if (text == "getTimeService") {
            // Counted as the accessor link's step, and owed from that link alone when the phase is
            // confirmed.
            inOrder(Accessor, what);
            mTimeServiceAsked = true;
        } else if (startsWith(text, "isEngineLocal")) {
            inOrder(Probe, what);
        }
    } else if (service == Service::Tuif) {
        if (startsWith(text, "Connect")) {
            inOrder(Tuif, what);
            mTuifGiven = !fails && text == "Connect";
            // "Connect" then "Connect -> fails": the library gave nothing.
            if (text == "Connect -> fails") mTuifGiven = false;
        } else if (startsWith(text, "createSession ")) {
            inOrder(Tuif, what);
            mTuifSessionAsked = true;
            if (named("createSession ", "EPC", "services: session and client names")) mTuifSession = !fails;
        } else if (startsWith(text, "createEngineStartupService ")) {
            inOrder(Tuif, what);
            // Only the name is checked; the confirmation does not require this call.
            named("createEngineStartupService ", "EPC", "services: session and client names");
        } else if (startsWith(text, "registerEventClient ")) {
            inOrder(Tuif, what);
        }
    } else if (service == Service::Transfer) {
        if (startsWith(text, "Connect")) {
            inOrder(Board, what);
            mTransferGiven = !fails;
        } else if (startsWith(text, "registerStatusClient ")) {
            inOrder(Board, what);
            // "registerStatusClient DDIPrinterReadyClient client 1"
            const auto client = text.rfind(" client ");
            // 21 is the length of "registerStatusClient " with its blank. In the line above, "
            // client " is found at 42, so the name is the 21 characters from there back to 21. The
            // search is for the lower-case word between blanks, so the "Client" ending the name
            // does not match.
            const std::string name(client == std::string_view::npos ? text.substr(21)
                                                                    : text.substr(21, client - 21));
            if (name != "DDIPrinterReadyClient") {
                fail("expected transfer registerStatusClient DDIPrinterReadyClient; seen " + what);
            } else if (mPrinterReadyClient) {
                fail("expected one printer-ready client per connect phase; seen a second " + what);
            } else {
                mPrinterReadyClient = lastNumber(text);
                // A registration without a readable number is stored as 0, because an empty value
                // would mean that no client was registered and the confirmation would call it
                // missing.
                if (!mPrinterReadyClient) mPrinterReadyClient = 0;
                hit("services: session and client names");
            }
        }
    } else if (service == Service::Fmvl) {
        if (startsWith(text, "Connect")) {
            inOrder(Fmvl, what);
            mFmvlGiven = !fails;
        } else if (startsWith(text, "openSession ")) {
            inOrder(Fmvl, what);
            mFmvlSessionAsked = true;
            // The number is kept only for a session that was given; later requests and the release
            // are compared with it.
            if (named("openSession ", "EPC", "services: session and client names") && !fails)
                mFmvlSession = lastNumber(text);
        }
    }
}

// Asks only for what the services made possible. With the accessor service refused, for example,
// neither openSession nor getTimeService is missing, but the link's active object still is, since
// creating it depends on no service.
void ServiceJournal::connectConfirmed() {
    if (mFinding) return;
    std::vector<std::string> missing;
    // The hub is left out because its object is not created by this phase.
    for (int part : {Accessor, Tuif, Board, Fmvl, Probe}) {
        if (!mCreated[part]) missing.push_back(std::string("the active object of ") + kPartNames[part]);
    }
    if (mConfigConnects == 0) missing.push_back("sysconfig Connect");
    if (mAccessorGiven && !mAccessorSessionAsked) missing.push_back("accessor openSession EPC");
    if (mAccessorSession && !mAccessorEpcSet) missing.push_back("accessor setEpc set");
    if (mAccessorGiven && !mTimeServiceAsked) missing.push_back("connector getTimeService");
    if (mTuifGiven && !mTuifSessionAsked) missing.push_back("tuif createSession EPC");
    if (mTransferGiven && !mPrinterReadyClient)
        missing.push_back("transfer registerStatusClient DDIPrinterReadyClient");
    if (mFmvlGiven && !mFmvlSessionAsked) missing.push_back("fmvl openSession EPC");
    if (!missing.empty()) {
        std::string list;
        for (const auto& item : missing) list += (list.empty() ? "" : ", ") + item;
        fail("expected the connect phase to start every component before confirmConnectModule; missing: " +
             list);
        return;
    }
    // Hit at the end and not per line: the row stands for a whole phase in order with nothing
    // missing.
    if (mLastPart >= Hub) hit("services: connect starts accessor, TUIF, board, FMVL, probe in order");
}

// Recognises only the closing calls and passes over the rest, as work already under way may still
// reach the services during this phase.
void ServiceJournal::disconnectLine(Service service, std::string_view serviceName, std::string_view text) {
    // The stop order: FMVL 1, board 2, TUIF 3, accessor 4, the hub's own
    // configuration 5.
    const std::string what = joined(serviceName, text);
    if (service == Service::Fmvl && mFmvlSession &&
        text == "session " + std::to_string(*mFmvlSession) + " released") {
        inOrder(1, what);
        mFmvlReleased = true;
    } else if (service == Service::Transfer && startsWith(text, "unregisterStatusClient ")) {
        inOrder(2, what);
        const auto number = lastNumber(text);
        // Covers three cases: nothing was registered, the number is another client's, or the
        // client is already gone. With client 1 registered, "client 2" fails, and so does a second
        // "client 1".
        if (!mPrinterReadyClient || !number || *number != *mPrinterReadyClient || mUnregistered) {
            fail(
                "expected transfer unregisterStatusClient of the printer-ready client registered at connect" +
                (mPrinterReadyClient ? " (client " + std::to_string(*mPrinterReadyClient) + ")"
                                     : std::string()) +
                ", once; seen " + what);
            return;
        }
        mUnregistered = true;
        hit("services: printer-ready client registered and unregistered");
    } else if (service == Service::Tuif && text == "unregisterEventClients") {
        inOrder(3, what);
        mTuifUnregistered = true;
    } else if (service == Service::Tuif && text == "close") {
        // Shares its place with unregisterEventClients, so the order between those two is left
        // open here.
        inOrder(3, what);
        mTuifClosed = true;
    } else if (service == Service::Sysconfig && startsWith(text, "release config ")) {
        const auto number = lastNumber(text);
        // The two configurations are told apart by number and by not being released yet. With the
        // accessor holding 2 and the hub 1, "release config 2" is place 4 and "release config 1"
        // place 5; a second "release config 2" fits neither and is a finding.
        if (mAccessorConfigGiven && number && *number == mAccessorConfig && !mAccessorReleased) {
            inOrder(4, what);
            // Release, detach and close all have place 4, so inOrder cannot see their order among
            // themselves. This flag and the one tested at close do.
            if (mAccessorDetached) {
                fail(
                    "expected the accessor link to release its configuration before it detaches its session; "
                    "seen " +
                    what + " after accessor detach");
                return;
            }
            mAccessorReleased = true;
        } else if (mHubConfigGiven && number && *number == mHubConfig && !mHubReleased) {
            inOrder(5, what);
            mHubReleased = true;
        } else {
            fail("expected each configuration released once, by its holder; seen " + what);
        }
    } else if (service == Service::Accessor && text == "detach") {
        inOrder(4, what);
        mAccessorDetached = true;
    } else if (service == Service::Accessor && text == "close") {
        inOrder(4, what);
        if (!mAccessorDetached) {
            fail("expected accessor detach, then close; seen " + what + " first");
            return;
        }
        mAccessorClosed = true;
    }
}

// The counterpart of connectConfirmed: each stop is owed only if the connect phase recorded the
// thing it undoes. A TUIF session that was refused owes neither its unregistering nor its close.
void ServiceJournal::disconnectConfirmed() {
    if (mFinding) return;
    std::vector<std::string> missing;
    if (mFmvlSession && !mFmvlReleased) missing.push_back("the FMVL session let go");
    if (mPrinterReadyClient && !mUnregistered) missing.push_back("transfer unregisterStatusClient");
    if (mTuifSession && !mTuifUnregistered) missing.push_back("tuif unregisterEventClients");
    if (mTuifSession && !mTuifClosed) missing.push_back("tuif close");
    if (mAccessorConfigGiven && !mAccessorReleased) missing.push_back("release of \"EPC Accessor\"");
    if (mAccessorSession && !mAccessorDetached) missing.push_back("accessor detach");
    if (mAccessorSession && !mAccessorClosed) missing.push_back("accessor close");
    if (mHubConfigGiven && !mHubReleased) missing.push_back("release of \"EPC Protocols\"");
    if (!missing.empty()) {
        std::string list;
        for (const auto& item : missing) list += (list.empty() ? "" : ", ") + item;
        fail(
            "expected the disconnect phase to stop every component before confirmDisconnectModule; "
            "missing: " +
            list);
        return;
    }
    hit("services: disconnect stops FMVL, board, TUIF, accessor, then the hub's configuration");
}

// Accepts exactly two lines per hand-over, and works out the one expected next from how many have
// been accepted so far.
void ServiceJournal::connectorLine(const std::string& text) {
    // "setControllerStateProtocols set" -> "controller set".
    const bool controller = startsWith(text, "setController");
    const std::string given = text.substr(text.rfind(' ') + 1);
    const std::string handed = std::string(controller ? "controller " : "printer ") + given;
    if (mHandover == Handover::None) {
        fail(
            "expected the connector to be handed the state interfaces only by the register phase and "
            "withdrawn only by the terminate phase; seen connector " +
            text);
        return;
    }
    const bool registering = mHandover == Handover::Registering;
    const std::string owed = registering ? "set" : "empty";
    // Registration hands the controller-state interface first, then the
    // printer-state one; termination withdraws them in the same order.
    const std::string expected = std::string(mHandedOver.empty() ? "controller " : "printer ") + owed;
    // The count has to be tested too: after both interfaces are handed over, the expected text is
    // still the printer's, and a second printer line would match it.
    if (handed != expected || mHandedOver.size() >= 2) {
        fail(std::string("expected the ") + (registering ? "register" : "terminate") +
             " phase to hand the connector " +
             (registering ? "both state interfaces" : "empty owners for both state interfaces") +
             ", the controller-state one first; seen connector " + text +
             (mHandedOver.empty() ? std::string() : " after " + mHandedOver.back()));
        return;
    }
    mHandedOver.push_back(handed);
}

// Counting is enough here, since connectorLine has already checked the content and order of each
// line it stored.
void ServiceJournal::handoverConfirmed(Handover phase) {
    const bool registering = phase == Handover::Registering;
    // A confirmation that does not belong to the hand-over under way is passed over.
    if (mHandover != phase) return;
    // Closed before the count is judged, so an interface handed over after the confirmation is
    // outside any phase.
    mHandover = Handover::None;
    if (mHandedOver.size() != 2) {
        fail(std::string("expected the ") + (registering ? "register" : "terminate") + " phase to " +
             (registering ? "hand the connector both state interfaces before confirmRegisterModule"
                          : "withdraw both state interfaces from the connector (empty owners) before "
                            "confirmTerminateModule") +
             "; seen " + (mHandedOver.empty() ? std::string("none") : "only the " + mHandedOver.front()));
        return;
    }
    hit(registering ? "services: register hands both state interfaces to the connector"
                    : "services: terminate withdraws both interfaces from the connector");
}

void ServiceJournal::fmvlRequestLine(const std::string& text) {
    // "request1 session 1 reply 3": each request makes a new sink and hands
    // it to the session the link opened.
    std::istringstream in(text);
    std::string request, sessionWord, replyWord, reply;
    int session = 0;
    in >> request >> sessionWord >> session >> replyWord >> reply;
    // Without a session number from the connect phase there is nothing to compare with, and only
    // the sink is judged.
    if (mFmvlSession && session != *mFmvlSession) {
        fail("expected FMVL requests on the session the link opened (session " +
             std::to_string(*mFmvlSession) + "); seen fmvl " + text);
        return;
    }
    // The last word is the sink: "request1 session 1 reply 3" gives 3. A word that is no number
    // means that no sink was handed over.
    const auto number = lastNumber(text);
    if (!number) {
        fail("expected each FMVL request to hand the session a new status sink; seen fmvl " + text);
        return;
    }
    // The insert fails for a number already present. The sinks are kept for the whole run, so a
    // second request with reply 3 is a finding however much later it comes.
    if (!mSinks.insert(*number).second) {
        fail("expected each FMVL request to hand the session a new status sink; seen fmvl " + text +
             ", a sink an earlier request handed over");
        return;
    }
    hit("services: each FMVL request hands the session a new sink");
}

// Follows each timer by its handle. A start puts it in both sets, and an expiry or a cancel takes
// it out of the pending one only. It stays in mTimersStarted, so that cancelling a timer that has
// already expired is still a cancel of a known handle.
void ServiceJournal::timerLine(std::string_view text) {
    const auto handle = lastNumber(text);
    if (startsWith(text, "startTimer ")) {
        static const std::string expected =
            std::string("startTimer name=") + kRetryTimer + " delay=10000 arg=0 -> ";
        // The prefix fixes name, delay and argument together, and the number after the arrow must
        // be readable, because later lines refer to the timer by nothing else.
        if (!startsWith(text, expected) || !handle) {
            fail("expected " + expected + "HANDLE; seen " + std::string(text));
            return;
        }
        mTimersStarted.insert(*handle);
        mTimersPending.insert(*handle);
        hit("services: retry timer started (name, length, argument)");
    } else if (startsWith(text, "notify ")) {
        if (!handle) return;
        mTimersPending.erase(*handle);
        // An expiry exactly at the limit still passes. For a request made at 5000 ms, a notify at
        // 5020 ms is accepted and one at 5021 ms is a finding, as the cancel should have come
        // first.
        auto owed = mCancelOwed.find(*handle);
        // The request's disconnectDevice is posted: an expiry already under
        // way while it waits its turn is the only one left open.
        if (owed != mCancelOwed.end() && mNow > owed->second + kCancelDue) {
            fail("expected the retry timer " + std::to_string(*handle) +
                 " cancelled by the disconnect request (disconnectAccessorDevice) made " +
                 std::to_string(
                     std::chrono::duration_cast<std::chrono::milliseconds>(mNow - owed->second).count()) +
                 " ms before; seen notify " + std::to_string(*handle));
            return;
        }
        // The timer has expired within the time left open, so there is nothing left to cancel and
        // the debt goes with it.
        if (owed != mCancelOwed.end()) mCancelOwed.erase(owed);
    } else if (startsWith(text, "cancelled ")) {
        if (handle) mTimersCancelReported.insert(*handle);
    } else if (startsWith(text, "cancelTimer ")) {
        // A handle of -1 is accepted although it names no started timer; any other handle must
        // come from an earlier startTimer.
        if (!handle || (*handle != -1 && !mTimersStarted.count(*handle))) {
            fail("expected cancelTimer of a retry timer the module started; seen " + std::string(text));
            return;
        }
        mTimersPending.erase(*handle);
        // The erase tells whether a disconnect request was waiting for this cancel; a cancel for
        // another reason does not reach the row.
        if (mCancelOwed.erase(*handle)) hit("services: a disconnect request cancels the pending retry timer");
        // disconnectDevice cancels the pending timer; the cancel report's
        // cancelRetry cancels the one the link holds then; stopping the
        // accessor link leaves no timer of its own behind.
        if (mPhase == Phase::Disconnecting) {
            // Any work of the phase window may run it: not ordered.
        } else if (!mTimersCancelReported.empty()) {
            // One report allows one cancel. The handles are not compared, because the timer the
            // link holds by then may be another than the one reported.
            mTimersCancelReported.erase(mTimersCancelReported.begin());
        } else if (mDisconnectRequests > 0) {
            // Each accessor request of the controller allows one cancel, and it is used up only
            // when no cancel report is waiting to explain the call.
            --mDisconnectRequests;
        } else {
            fail(
                "expected a retry timer cancelled only by a controller's accessor request, after the service "
                "reported a cancel, or by the disconnect phase; seen " +
                std::string(text));
            return;
        }
        hit("services: retry timer cancelled");
    }
}

}  // namespace sim::model
