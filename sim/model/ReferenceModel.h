#pragma once

// The reference model of the module's observable behaviour, the judge of a
// simulated run. It is written from what the module promises, not from how it
// is built: per link a small state, a next state for each stimulus, and for
// each observation (a client call with its arguments, a call the module makes
// into a service with its bytes, an error report, a record) whether that
// state allows it. It is fed what the run did, after every step, and says
// what it expected and what it saw when the two differ.
//
// Where an order is fixed (the relays of one component, the accessor's port
// sequence, one client's events of one link) the model keeps a queue and
// requires its head; where it is open (timing between links, the order across
// active objects) each link has queues of its own and any interleaving of
// them is accepted. Where the handling of a late event is left open (a step
// reply after its attempt was given up, a timer expiry already queued when a
// disconnect ran) every allowed outcome is accepted; the comments at those
// rows say which.
//
// Its inputs, in its own terms (see README.md beside it):
//   stimuli       command(...) for each scenario line as played, moduleConnected/
//                 moduleDisconnected for the phases, and the fault inputs
//                 serviceFault, lateReply, duplicateReply, notification,
//                 icmpFault, unknownMessage, transferDisconnected, lateCancelReport
//   observations  exchange(...) for each call between the module and a service,
//                 clientEvent(...) for each client call, record(...) for each
//                 diagnostic record
//   judgement     settle(now) after each step: what is owed and overdue.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Engine.h"
#include "EventBook.h"
#include "Reach.h"
#include "Scenario.h"
#include "ServiceJournal.h"

namespace dml::testing {
struct Record;
}

namespace sim::model {

using sim::scenario::Duration;

struct ModelSettings {
    std::string engineAddress;      // where the accessor and TUIF links connect
    std::string controllerAddress;  // where the probe's echo leaves from
    int traceLevel = 2;             // records above it are not owed
    int tokenLength = 29;           // the admin login token's length for the settings' name and device
    std::string loginName;          // the settings' login name, which a fatal report of the token names
    // Records carry engine and settings text with control bytes escaped: a
    // control byte in a record is then a fault.
    bool recordsEscaped = false;
};

// A difference between what the model allowed and what the run did.
struct Finding {
    std::string text;  // "expected ...; seen ..."
    Duration at{};
};

// Services whose connection or session the platform can refuse.
enum class Service { Accessor, Tuif, Fmvl, Transfer, SystemConfig, Ssm };
enum class ServiceFault {
    ConnectFails,          // the service's Connect gives nothing
    OpenSessionFails,      // its openSession / createSession gives nothing
    PortLookupEmpty,       // IAccessorSession::getPort gives nothing
    MessageCreationEmpty,  // IAccessorPort::createMessage gives nothing
};
enum class IcmpFault { CreateFails, CloseFails, SendFails };

class ReferenceModel {
  public:
    ReferenceModel(ModelSettings settings, sim::host::Reach& reach);

    // Stimuli.
    void command(const sim::scenario::Command& command, Duration now);
    // An engine or service stimulus; those that hold from the start (a
    // service refusing its connection) come before moduleConnected.
    void engineStimulus(const sim::scenario::engine::Action& action);
    // The connect phase has started the links: their opening calls are owed.
    void moduleConnected(Duration now);
    // The disconnect phase ran: relays still on their way may be dropped, the
    // links' closing calls are owed.
    void moduleDisconnected(Duration now);

    // Fault inputs at the service boundaries. Each says what the module may
    // then do instead of what a fault-free service would lead to.
    // A service refuses (or stops refusing) its connection, session, port or message.
    void serviceFault(Service service, ServiceFault fault, bool on);
    // A reply of the accessor service for a message whose attempt was given up.
    void lateReply(int32_t messageNumber);
    // A reply or confirmation the service handed over twice.
    void duplicateReply(int32_t messageNumber);
    // The service confirms the next connect sequence twice, or one it was not
    // asked to complete.
    void confirmationFault(bool twice);
    // Accessor session notification 1 or 2: acknowledged, nothing else follows.
    void notification(int which);
    void icmpFault(IcmpFault fault, bool on);
    // An engine event with a SUID the module did not register for.
    void unknownMessage(uint32_t suid);
    // The transfer service tells the printer-ready client it is disconnected.
    void transferDisconnected();
    // The time service reports a timer cancelled after the retry it belonged to.
    void lateCancelReport();

    // Observations, each source in its own order.
    void exchange(const sim::engine::Engine::Exchange& exchange);
    void clientEvent(const sim::scenario::Event& event);
    void record(const dml::testing::Record& record, Duration now);

    // What is owed and overdue at this time; call after every step.
    void settle(Duration now);
    // At the end of the run, after the closing phases.
    void finish(Duration now);

    // When the next of what the model owes falls due: the earliest due time
    // among the client calls, service calls, records and answers it is
    // waiting for; none when it owes nothing. Before its closing phases a
    // run lets the world go on from one due time to the next until nothing
    // is owed, so that nothing is forgiven at the end.
    std::optional<Duration> nextDue() const;

    const std::optional<Finding>& finding() const { return mFinding; }
    const sim::host::Reach& reach() const { return mReach; }

  private:
    // One observation the model owes, on one queue.
    struct Owed {
        sim::scenario::Client client = sim::scenario::Client::Controller;
        std::string name;               // client event name, or the record's message
        std::vector<std::string> args;  // empty: any
        bool optional = false;          // may be left out (a choice left open)
        Duration due{};                 // overdue after this
        std::string row;                // the model row its arrival reaches
    };
    using Lane = std::deque<Owed>;

    // Accessor link (AccessorModel.cpp).
    enum class Phase { Detached, Idle, Connecting, Waiting, Failed, Connected, Disconnecting };
    static const char* phaseName(Phase phase);
    void declareAccessorRows();
    void accessorCall(const sim::engine::Engine::Exchange& exchange);
    void accessorSend(const sim::engine::Engine::Exchange& exchange);
    void accessorAnswer(const sim::engine::Engine::Exchange& exchange);
    void accessorEpc(const sim::engine::Engine::Exchange& exchange);
    void accessorEvent(const sim::scenario::Event& event);
    void accessorCommand(const std::string& operation, Duration now);
    void accessorSettle(Duration now);
    // The earliest due time of what the accessor link owes; none when nothing.
    std::optional<Duration> accessorNextDue() const;
    // When the next step of the live attempt is due: its reply came (or its
    // session connectDevice), and nothing but a step that gives nothing may
    // stop it.
    std::optional<Duration> nextStepDue() const;
    void accessorRow(const std::string& row);
    // A disconnect request made at that time took effect: the connect
    // requests it overtook can no longer act.
    void dropConnectsBefore(uint64_t number);
    // The oldest request still to act is a connect request.
    bool connectActsFirst() const;
    // The step whose message is owed next got no port or no message: it
    // failed without reaching the engine. True when that explains an
    // observation other than the message.
    bool stepGaveNothing();
    // The live attempt is torn down with steps posted: the faults still to
    // come may have been used by them.
    void noteStepsOvertaken();
    // A teardown or a loss gave the live attempt up: the records its reply
    // checks owe may not come.
    void withdrawAttemptRecords();
    // The engine address a link may connect with.
    bool addressAllowed(const std::string& address) const;

    // The hub: its clients and the plug-and-play commit (HubModel.cpp).
    void declareHubRows();
    // A second setClient for a client already set.
    void secondClient(const sim::scenario::Call& call, Duration now);
    void commitRequest(Duration now);
    void plugAndPlayState(int32_t state);
    void rebootRequest(const sim::scenario::Event& event);
    void commitEvent(const sim::scenario::Event& event);
    void commitRecord(const dml::testing::Record& record, Duration now);
    bool commitSettle(Duration now);

    // The TUIF link and the power commands (TuifModel.cpp).
    void declareTuifRows();
    bool tuifCommand(const sim::scenario::Call& call, Duration now);
    void tuifOpening(Duration now);
    void tuifSession(const sim::engine::Engine::Exchange& exchange);
    void tuifEvent(const sim::engine::Engine::Exchange& exchange);
    void tuifRequest(const sim::engine::Engine::Exchange& exchange);

    // The boot-ROM console (ConsoleModel.cpp).
    void declareConsoleRows();
    void consoleEvent(const std::vector<uint8_t>& bytes, Duration due);

    // The probe (ProbeModel.cpp).
    void declareProbeRows();
    void probeRequest(const sim::scenario::Call& call, Duration now);
    void probeEcho(const sim::engine::Engine::Exchange& exchange);
    void probeAnswer(const sim::scenario::Event& event);
    bool probeSettle(Duration now);
    // The ICMP helper's journal: each probe's handle, opened and closed.
    void probeIcmp(const sim::engine::Engine::Exchange& exchange);
    bool icmpSettle(Duration now);
    // Leaves one of each candidate placement of the probes' echoes.
    void keepDistinctProbeCandidates();

    // FMVL and the board (BoardModel.cpp).
    void declareBoardRows();
    bool boardCommand(const sim::scenario::Call& call, Duration now);
    void boardOpening(Duration now);
    void serviceCall(const sim::engine::Engine::Exchange& exchange);

    // The diagnostic records across links: their shape, the lifecycle's
    // records, those owed by service exchanges (RecordModel.cpp).
    void declareRecordRows();
    // Owes a record and, where named, the qualified function that writes it
    // (given without the module's namespace).
    void oweRecordIn(const std::string& key, int level, Duration now, const std::string& function,
                     const std::string& row);
    void recordShape(const dml::testing::Record& record, Duration now);
    void recordFunction(const std::string& key, const dml::testing::Record& record, Duration now);
    void oweConnectRecords(Duration now);
    void stopRecord(const std::string& key, const dml::testing::Record& record, Duration now);
    void judgeStopRecords(Duration now);
    void exchangeRecords(const sim::engine::Engine::Exchange& exchange);
    void oweDisconnectRequestRecord(Duration now);
    bool takeRecordOfItsOwn(const std::string& key, const dml::testing::Record& record, Duration now);
    bool recordsSettle(Duration now);
    std::optional<Duration> recordsNextDue() const;

    // The top: dispatch, the lanes and records owed across links, judgement
    // (ReferenceModel.cpp).
    void declareRows();
    void owe(const std::string& lane, Owed owed);
    void oweRecord(const std::string& kindAndMessage, int level, Duration now, const std::string& row = {});
    void oweFatal(const std::string& message, Duration now, const std::string& row = {});
    bool takeFrom(Lane& lane, const sim::scenario::Event& event);
    // One record owed under the key is no longer owed: the one owed first
    // when a record came, the one owed last when its cause is withdrawn.
    void dropRecordOwed(const std::string& key, bool last);
    void fail(const std::string& text, Duration at);
    void hit(const std::string& row) { mReach.hit(row); }

    const ModelSettings mSettings;
    sim::host::Reach& mReach;
    // What the module hands the platform's services, across services.
    ServiceJournal mServices{mReach, mSettings.engineAddress, mSettings.controllerAddress};
    std::optional<Finding> mFinding;
    bool mDisconnected = false;
    Duration mNow{};

    // Client events owed, by lane (one lane per ordered stream).
    std::map<std::string, Lane> mLanes;
    // Library calls and service calls owed, by lane; their names are the
    // exchanges' texts.
    std::map<std::string, Lane> mCalls;
    // Records owed ("trace 2 Engine power state: WAIT", "fatal ...") and those
    // that may come without being owed (a fault input or an open choice).
    std::multiset<std::string> mRecordsOwed;
    // When each record owed is due, one entry per record owed: a record owed
    // again while one like it is still owed has a due time of its own.
    std::multimap<std::string, Duration> mRecordsDue;
    std::map<std::string, std::string> mRecordRows;  // the row that owes each record, where named
    std::multiset<std::string> mFatalsAllowed;
    // The qualified function that writes each record owed, where named.
    std::map<std::string, std::string> mRecordFunctions;
    // The components' stop traces seen, in order.
    std::vector<std::string> mStopTracesSeen;
    // When the branch trace of each disconnect request not yet traced is due.
    std::deque<Duration> mDisconnectTracesDue;
    // The system-log lines of plug-and-play not yet followed by event 25, each due then.
    std::deque<Duration> mSyslogsDue;
    // The retry's count trace of each timer started, not yet seen, each due then.
    std::deque<Duration> mRetryCountTracesDue;
    // The retry timers started, by handle, not yet expired: whether one was cancelled.
    std::map<int64_t, bool> mRetryTimers;
    int mCancelReportsOutstanding = 0;  // cancel reports whose cancelRetry has not yet cancelled
    // Fatal reports owed whose text the module documents nowhere (a broken expectation of
    // a link, in the implementer's words): when each is due, and the row.
    std::deque<std::pair<Duration, std::string>> mUnnamedFatalsOwed;
    int mUnnamedFatalsAllowed = 0;

    // TUIF: the device states reported, in order, and how many of them the
    // printer-state client has heard; the candidates of a pending standby.
    std::vector<int> mPowerHistory;
    std::size_t mPowerHeard = 0;
    std::deque<std::pair<std::size_t, std::size_t>> mStandbyWindows;  // [from, history size at the command)
    bool mTuifFaulted = false;
    bool mTuifUnregistered = false;
    bool mTuifClosed = false;
    bool mAccessorDetached = false;
    bool mAccessorClosed = false;
    bool mBoardFaulted = false;
    bool mFmvlFaulted = false;
    // No system configuration: the engine address is a setting it gives, so
    // the links may connect with an empty one, and the plug-and-play state
    // cannot be read.
    bool mNoConfig = false;
    // No system state manager: a commit of state 0 cannot ask for the reboot.
    bool mNoSsm = false;

    // Plug-and-play: the state the configuration gives, and the candidates of
    // each commit not heard yet.
    int32_t mPlugAndPlayState = 0;
    std::deque<std::set<int32_t>> mCommits;
    // When each commit's outcome is due, from its request; none while the
    // configuration or the state manager is faulted.
    std::deque<std::optional<Duration>> mCommitsDue;
    // Whether the commit at each place has given onPlugAndPlayEvent 11561.
    std::deque<bool> mCommitsEvent;
    // A commit of state 0 reports event 25 and asks for the reboot before it
    // tells the controller: those seen for the commit at the head.
    int mRebootsAsked = 0;
    int mEvents25 = 0;

    // Probe: per request not yet answered, in order, its due time and wait.
    struct Probe {
        Duration due{};
        uint32_t timeout = 0;  // handed to the echo unchanged
    };
    std::deque<Probe> mProbes;
    // Probes of the same wait cannot be told apart by their echo, so which
    // probes got no ICMP handle is kept open: each candidate is one way the
    // echoes seen so far fall on the probes. A probe without a handle sends
    // no echo and answers unreachable.
    struct ProbeCandidate {
        std::deque<bool> verdicts;  // of the oldest probes whose echo (or lack of one) is placed
        int createFails = 0;        // handle creations still to fail
        auto operator<=>(const ProbeCandidate&) const = default;
    };
    std::vector<ProbeCandidate> mProbeCandidates{ProbeCandidate{}};
    // Probes asked for and ICMP handles asked for (each probe asks once at
    // most); the handles open, by the helper's number, with when each
    // probe owes its close.
    int mPingRequests = 0;
    int mIcmpCreates = 0;
    std::map<int32_t, Duration> mIcmpOpen;

    // Accessor link state.
    Phase mPhase = Phase::Detached;
    // Restarts of the current request, counted both ways where a connect
    // request met a sequence under way (served at once, or left to it).
    int mRestartsMin = 0;
    int mRestartsMax = 0;
    int mRestartsBeforeRequest = 0;  // mRestartsMax when the latest connect request reset it
    Duration mLatestConnectAt{};     // the latest connectAccessorDevice
    // Connect requests that met a sequence under way, or that a later
    // disconnect request may have overtaken: a connectDevice may serve them.
    std::deque<uint64_t> mConnectsMaybe;  // by request number
    // The connect requests of the last 30 s, by number and time, and the
    // first that a loss delivered after the confirmation, before the
    // controller heard it, may overtake: that request and those after it
    // may act on the loss's disconnect sequence instead of the confirmed one.
    std::deque<std::pair<uint64_t, Duration>> mRecentConnects;
    std::optional<uint64_t> mConnectsMeetLossFrom;
    // Ports that steps of a given-up attempt opened were closed since the
    // last session disconnectDevice.
    bool mLeftoverPortsClosed = false;
    bool mClosingLiveAttempt = false;  // the ports being closed are those of an attempt live when it began
    // Requests taken as served by a restart they met, and the restart's
    // time: such a request may instead act after the restart on its own.
    std::deque<std::pair<uint64_t, Duration>> mConnectsMetRestart;
    std::deque<uint64_t> mConnectsAsked;    // connect requests not yet acted on, by request number
    uint64_t mRequestNumber = 0;            // counts the controller's accessor requests
    uint64_t mAttemptFrom = 0;              // mRequestNumber when the live attempt's connectDevice came
    uint64_t mConfirmedFrom = 0;            // mAttemptFrom of the attempt whose confirmation came last
    std::deque<uint64_t> mDisconnectsMade;  // numbers of the disconnect requests made since then
    int mDisconnectsAsked = 0;              // disconnect requests not yet answered by onAccessorDisconnected
    int mDisconnectsPending = 0;            // disconnect requests not yet seen acting on the session
    bool mRequested = false;                // the controller's last word was connect
    // Faults scoped to what they touch, while they last. The login: the
    // engine expects another code, or its clock is off by more than the
    // minute it allows, or its admin step is set to fail with a result; the
    // identity is missing without the system configuration. A step: a fail
    // line for it, a lookup or creation that gives nothing, a loss.
    bool mLoginCodeFault = false;
    bool mClockSkewFault = false;
    bool mLoginFaultSinceSend = false;    // a login fault held at some time since the live admin message
    int mStepFailsLeft[5] = {};           // messages of the step still to get a fail line's result
    std::set<int32_t> mFailLineMessages;  // messages that got one, by number, their replies not yet in
    void useFailLine(int step, int32_t number);
    bool mStepErrorsMaybeLeft[5] = {};  // replies of the step that may still fail with an error
    // A fault that can fail a step held at some time since the latest connect
    // request (and since the one before it, for a failure on its way then).
    bool mStepFaultSinceRequest = false;
    bool mStepFaultSinceRequestBefore = false;
    bool stepFaultInForce() const;
    // An identity whose token does not fit the admin step's buffer cannot log
    // in: the step sends an empty token, which the engine refuses.
    bool loginFaultInForce() const { return mLoginCodeFault || mClockSkewFault || !tokenFits(); }
    static constexpr int kTokenBuffer = 36;  // the admin step's token buffer, in bytes
    bool tokenFits() const { return mSettings.tokenLength <= kTokenBuffer; }
    std::string adminSend() const;
    // "Failed to get password" reports owed, one per admin message sent with
    // an empty token because the identity's token does not fit, by due time.
    std::deque<Duration> mPasswordReportsDue;
    bool passwordReport(const std::string& message, Duration now);
    // The service's own time that held replies add to a connect request's
    // sequences: each may come up to 12 s late.
    Duration mHeldReplyTime{};
    bool mAccessorFaulted = false;           // no accessor service or session
    Duration mNoServiceConnectAt{};          // the first connect request still standing without a session
    bool mNoServiceRequestStanding = false;  // one stands: no 11520 and no disconnect request since
    int mNoServiceDisconnects = 0;           // disconnect requests made without a session, not yet answered
    // The request that stood when the latest requests were made, and when
    // those were made: a failure on its way then may still end its count.
    std::optional<Duration> mNoServiceStoodAt;
    Duration mNoServiceRequestAt{};
    // Port lookups and message creations still to give nothing: each makes
    // the step it belongs to fail, through the retry like any failed step.
    int mPortsEmpty = 0;
    int mMessagesMaybeLeft = 0;  // creations taken by a teardown a disconnect request may have made instead
    int mMessagesMaybeUsed = 0;  // message creations a step overtaken by a teardown may have used
    int mPortsMaybeUsed = 0;     // of them, those an event step met by a teardown may have used
    bool mPortLookedUp = false;  // the live step's last call opened a port: its lookup may have given nothing
    int mMessagesEmpty = 0;
    int mAttempt = 0;
    std::vector<std::string> mOpenPorts;  // opened in this attempt and not closed, in order
    bool mScanner = true;
    bool mFailurePending = false;  // a step of this attempt failed; teardown owed
    bool mCompleteAsked = false;   // completeConnectSequence sent in this attempt
    int mDisconnectSequences = 0;  // disconnectSequenceComplete delivered, not yet torn down
    Duration mTornDownAt{};        // the teardown of a failed attempt
    // A disconnect request took the link down in the retry pause, before the
    // timer was due (at that time): the timer was cancelled, no restart follows.
    std::optional<Duration> mRetryCancelledAt;
    // The latest session disconnectDevice that ended a disconnect sequence:
    // a retry timer that expired while it ran restarts the link after it.
    std::optional<Duration> mSequenceTornDownAt;
    Duration mExpectSince{};  // the reply (or session connectDevice) that made the next step owed
    bool mTeardownForRetry = false;
    // A teardown taken as a loss's while a failure's retry was on its way:
    // the retry's teardown, and its pause, may have been that one.
    std::optional<Duration> mRetryTeardownMaybeAt;
    // A disconnect request's teardown that came while the failure of an
    // attempt with the restarts used up was on its way: its 11520 may follow.
    std::optional<Duration> m11520OvertakenAt;
    bool mUp = false;           // the controller heard connected and no disconnect since
    bool mLossSinceUp = false;  // the link was lost since the controller heard connected
    std::map<int32_t, std::pair<int, int>> mMessages;  // message number -> attempt, step
    int mReports11520 = 0;
    std::vector<std::string> mAttemptRecords;  // records owed by the live attempt's reply checks
    int mRetryFailTraces = 0;                  // "Accessor::retry FAIL" records not yet followed by 11520
    // The outputs the live attempt owes next, in order ("call openPort Admin",
    // "send port=Admin ..."); empty while a step's reply is awaited.
    std::deque<std::string> mExpect;
    // What the attempt owed when it was torn down: steps its last reply's
    // check had posted, which may still run.
    std::deque<std::string> mGhost;
    bool mLive = false;           // an attempt is under way: connectDevice seen, no teardown since
    int mStepAwaited = -1;        // the step whose reply is awaited
    bool mConnectedFlag = false;  // the link's own "connected": confirmed, no disconnect or new connect since
    // A connection error's teardown of a link still "connected" is over (at
    // that time), nothing has acted on the link since: a disconnect request
    // made afterwards owes the service's disconnect sequence.
    std::optional<Duration> mConnectedAfterLoss;
    bool mConnectSinceUp = false;  // a connect request made since the link's "connected" was last set
    int mConfirmsAllowed = 0;      // connectSequenceComplete delivered: onAccessorConnected may follow
    // When each onAccessorConnected is due: a confirmation of the live
    // attempt that no disconnect request or loss on its way may overtake
    // owes it within the relay's hand-overs, until a teardown of the link.
    std::deque<Duration> mConnectedDue;
    int mSequencesEitherWay =
        0;  // disconnect sequences taken as a loss's while a request of a connected link stood
    bool mAttemptLost = false;  // a connectionError came during the live attempt: it is over
    int mLossesPending = 0;     // connectionError delivered, not yet followed by startDisconnectSequence
    bool mLateFailureMayRetry = false;
    bool mRetriesUsedUp = false;  // error 11520 came: the failed attempt's ports may stay open
    int mDisconnectDeviceLines = 0;
    struct DisconnectRequest {
        Duration at{};
        uint64_t number = 0;
        int linesAtRequest = 0;
        bool acted = false;  // it started a disconnect sequence or a teardown
    };
    std::deque<DisconnectRequest> mDisconnectRequests;
    std::deque<Phase> mConnectRequestPhases;  // the phase each unserved connect request met
    std::deque<Duration> mDisconnectedDue;    // onAccessorDisconnected owed by teardowns
    // The service's disconnect sequence owed by each connection error not yet
    // followed by one (none for a loss the link cannot act on), and the
    // teardown owed by each disconnectSequenceComplete not yet followed by one.
    std::deque<std::optional<Duration>> mLossesDue;
    std::deque<std::optional<Duration>> mDisconnectSequencesDue;
    // Connect requests that the controller may still wait for, with how many
    // losses of the link had been seen when each was made: answered by
    // onAccessorConnected, error 11520, a later disconnect request, or the
    // onAccessorDisconnected of a loss that came after it (never of one the
    // request already followed).
    std::vector<std::pair<Duration, int>> mConnectsOwed;
    int mLosses = 0;
};

// The boot-ROM console's classification, the model's own: the 13 patterns in
// type order, each matched against every whole line. Gives the message types
// found, in order.
std::vector<int> classifyConsole(const std::string& text);

}  // namespace sim::model
