// The accessor link as the model sees it from the engine's side: the session
// calls and messages of each attempt, their order and images, the replies and
// confirmations the service hands back, the teardowns, the restarts on the
// 10-second pause, error 11520, and what each connect and disconnect request
// of the controller is owed. One attempt runs from a session connectDevice to
// the next session disconnectDevice.
//
// The accessor's own work is not visible here, only its effects, so a request
// of the controller takes effect at some point after it was made: the model
// keeps each request until an effect explains it, and accepts any point.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "ModelParts.h"
#include "ReferenceModel.h"

namespace sim::model {

namespace {

using namespace std::chrono_literals;
using sim::engine::Engine;
using sim::scenario::Client;
using Kind = Engine::Exchange::Kind;

constexpr int kRetries = 12;
constexpr Duration kRetryPause = 10s;
// A restart may come this much early on the virtual clock's rounding.
constexpr Duration kPauseTolerance = 1ms;
// The scheduler runs a posted work item within 10 ms of its posting.
constexpr Duration kSchedulerSlack = 10ms;
// A request takes effect when the accessor runs it: within the scheduler's
// slack of being made.
constexpr Duration kActSlack = kSchedulerSlack;
// The restart is the timer's: the teardown posts scheduleRetry, which starts
// the 10 s timer; the time service calls the expiry on its own thread, and
// the expiry posts startRetry. Each of the three hand-overs may take the
// scheduler's slack, nothing else.
constexpr Duration kRestartLatest = kRetryPause + 3 * kSchedulerSlack;
// The next step of the connect sequence follows the reply that calls for it
// (or the session connectDevice the first one): the reply is posted to "EPC
// Accessor", and the step it posts there opens its port and sends its
// message; two hand-overs of the scheduler's slack.
constexpr Duration kNextStepDue = 2 * kSchedulerSlack;
// A connect request that keeps failing ends within its restarts plus the
// sequences' own time.
constexpr Duration kConnectBound = kRetries * kRetryPause + 30s;
// A disconnect answers once the service has confirmed its sequence, which
// the service does when it likes.
constexpr Duration kDisconnectBound = 5s;
// The teardown calls onAccessorDisconnected in the same work item, which the
// hub posts on to "EPC Protocols": the controller hears it within the
// scheduler's slack, with room for one more hand-over.
constexpr Duration kTeardownAnswer = 2 * kSchedulerSlack;
constexpr int kDeviceId = 60;

// The messages of the connect sequence, as the engine receives them. The
// event-notification masks are the R742MNP's ORed into the fixed ones.
const char* const kPrintSend = "send port=Print cmd=0x1001 value0/2=0x1 value1/4=0x1f5 value2/4=0x0";
const char* const kTransSend =
    "send port=Trans cmd=0x8001 value0/4=0x0 value1/2=0x1 flag2/1=0 flag3/1=0 flag4/1=0 flag5/1=1";
const char* const kScanSend = "send port=Scan cmd=0x2001 value0/2=0x1 value1/4=0x202 value2/4=0x0";
const char* const kEventsSend =
    "send port=Admin cmd=0x6 value0/4=0x0 value1/4=0x22008808 value2/4=0x20000008 value3/4=0x11180058 "
    "value4/4=0xe00018";

enum Step { kAdmin = 0, kPrint, kTrans, kScan, kEvents };
const char* const kStepNames[] = {"admin", "print", "trans", "scan", "event notifications"};

int stepOfSend(const std::string& text) {
    if (text.rfind("send port=Admin cmd=0x1 ", 0) == 0) return kAdmin;
    if (text.rfind("send port=Print cmd=0x1001", 0) == 0) return kPrint;
    if (text.rfind("send port=Trans cmd=0x8001", 0) == 0) return kTrans;
    if (text.rfind("send port=Scan cmd=0x2001", 0) == 0) return kScan;
    if (text.rfind("send port=Admin cmd=0x6", 0) == 0) return kEvents;
    return -1;
}

const char* const kLateEventsRow =
    "accessor mend: a late success of the event notifications in a later attempt acts on nothing";
const char* const kTokenTooLongRow =
    "accessor: a token that does not fit the buffer -> \"Failed to get password\", an empty token";

std::string seconds(Duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", std::chrono::duration<double>(d).count());
    return text;
}

}  // namespace

void ReferenceModel::declareAccessorRows() {
    // The link's transition table, and the mends kept as rows of their own.
    for (const char* row : {
             "accessor: Detached --connectIPC--> Idle",
             "accessor: Idle --connectDevice--> Connecting",
             "accessor: Waiting --connectDevice--> Connecting",
             "accessor: Failed --connectDevice--> Connecting",
             "accessor: Connecting --step succeeds--> Connecting",
             "accessor: Connecting --confirmed--> Connected",
             "accessor: Connecting --failure, count > 0--> Waiting",
             "accessor: Connecting --failure, count 0--> Failed",
             "accessor: Waiting --timer expires--> Connecting",
             "accessor: Waiting --disconnectDevice--> Idle",
             "accessor: a disconnect request in the retry pause cancels the restart",
             "accessor: a disconnect request's teardown may come before the 11520 of the failure it overtook",
             "accessor: Connected --disconnectDevice--> Disconnecting",
             "accessor: Connected --connectionError--> Disconnecting",
             "accessor: a connection error leaves the link connected",
             "accessor: Connecting --connectionError--> Disconnecting",
             "accessor: Disconnecting --disconnectSequenceComplete--> Idle",
             "accessor: Connecting --disconnectDevice--> Idle",
             "accessor: Failed --disconnectDevice--> Idle",
             "accessor: Idle --disconnectDevice--> Idle",
             "accessor: Idle --late failure--> Idle",
             "accessor: any --disconnectIPC--> Detached",
             // Mends of obvious faults.
             "accessor mend: Disconnecting --connectDevice--> served once the ports are closed",
             "accessor mend: Connecting --connectDevice--> the sequence under way goes on",
             "accessor mend: Connected --connectDevice--> ignored, the link stays up",
             "accessor mend: a step or reply of a given-up attempt acts on nothing",
             "accessor mend: a confirmation of a given-up attempt acts on nothing",
             "accessor mend: a restart that meets a loss's disconnect sequence waits for its ports to close",
             "accessor: a step posted before the teardown runs after it",
             "accessor: the level-1 records of a reply's check",
             "accessor: a connection error is torn down",
             kTokenTooLongRow,
             kLateEventsRow,
         })
        mReach.declare(row);
    for (int step = kAdmin; step <= kEvents; ++step) {
        mReach.declare(std::string("accessor message: ") + kStepNames[step]);
    }
}

// The admin message the live attempt owes: the token of the settings' length,
// or, when it does not fit the buffer, an empty one.
std::string ReferenceModel::adminSend() const {
    return "send port=Admin cmd=0x1 data0/" + std::to_string(tokenFits() ? mSettings.tokenLength : 0) +
           " value3/4=0x0";
}

// A fatal report "Failed to get password": owed by an admin message sent with
// an empty token, and it names the login name and the buffer's size (never
// the code or the device text, which invariant 7 judges). Whether the text
// was this report's.
bool ReferenceModel::passwordReport(const std::string& message, Duration now) {
    if (message.rfind("Failed to get password", 0) != 0 || tokenFits()) return false;
    if (message.find(mSettings.loginName) == std::string::npos ||
        message.find(std::to_string(kTokenBuffer)) == std::string::npos) {
        fail("fatal report \"" + message + "\"; expected it to give the login name and the buffer size (" +
                 std::to_string(kTokenBuffer) + ")",
             now);
        return true;
    }
    if (mPasswordReportsDue.empty()) {
        fail("fatal report \"" + message + "\" with no admin message sent without its token", now);
        return true;
    }
    mPasswordReportsDue.pop_front();
    return true;
}

void ReferenceModel::withdrawAttemptRecords() {
    for (const auto& key : mAttemptRecords) {
        dropRecordOwed(key, true);
    }
    mAttemptRecords.clear();
}

void ReferenceModel::accessorRow(const std::string& row) {
    hit("accessor: " + row);
}

bool ReferenceModel::connectActsFirst() const {
    // The accessor takes the controller's requests in the order they were made.
    uint64_t oldestConnect = UINT64_MAX;
    if (!mConnectsAsked.empty()) oldestConnect = mConnectsAsked.front();
    if (!mConnectsMaybe.empty()) oldestConnect = std::min(oldestConnect, mConnectsMaybe.front());
    if (oldestConnect == UINT64_MAX) return false;
    return mDisconnectRequests.empty() || oldestConnect < mDisconnectRequests.front().number;
}

void ReferenceModel::dropConnectsBefore(uint64_t number) {
    while (!mConnectsMaybe.empty() && mConnectsMaybe.front() < number) mConnectsMaybe.pop_front();
    while (!mConnectsMetRestart.empty() && mConnectsMetRestart.front().first < number)
        mConnectsMetRestart.pop_front();
}

void ReferenceModel::noteStepsOvertaken() {
    // A step posted before the teardown may have run its lookup and message
    // creation before it, or may run them after: a fault still to come may
    // be used up by it or left for a later step.
    if (mExpect.empty()) return;
    mPortsMaybeUsed = std::min(mPortsMaybeUsed + 1, mPortsEmpty);
    mMessagesMaybeUsed = std::min(mMessagesMaybeUsed + 1, mMessagesEmpty);
}

bool ReferenceModel::stepGaveNothing() {
    // A port lookup or message creation that gives nothing is a failed step
    // of this attempt: no message reaches the engine and the failure goes
    // through the retry like a failed reply.
    if (!mLive || mExpect.empty() || mExpect.front().rfind("send ", 0) != 0) return false;
    // A loss came during this attempt, or its disconnect sequence is
    // complete: the loss explains what follows. The step a reply posted
    // before the loss may have run first and used a lookup or creation that
    // gave nothing, or act on nothing after it: the fault may be used or
    // left for a later step, and a failure of it goes through the retry,
    // which may tear the attempt down before a disconnect request on its
    // way acts.
    if (mAttemptLost || mDisconnectSequences > 0) {
        if (mPortsEmpty > 0 || mMessagesEmpty > 0 || mMessagesMaybeLeft > 0) mLateFailureMayRetry = true;
        return false;
    }
    // A step that opened a port loses it when its lookup gives nothing. The
    // event step looks the admin port up again without opening it: a
    // teardown that meets it may or may not have followed its lookup, so the
    // fault may be used up without this failure being its.
    // With no disconnect request on its way, nothing but that failure
    // explains the teardown.
    const bool requestOnItsWay = std::any_of(mDisconnectRequests.begin(), mDisconnectRequests.end(),
                                             [](const DisconnectRequest& r) { return !r.acted; });
    const bool eventStep = stepOfSend(mExpect.front()) == kEvents;
    if (mPortsEmpty > 0 && !mPortLookedUp && requestOnItsWay) {
        // The event step may have failed on its lookup before the request
        // acted: the teardown may be that failure's retry, the request's
        // own coming after it.
        mPortsMaybeUsed = std::min(mPortsMaybeUsed + 1, mPortsEmpty);
        if (eventStep) mLateFailureMayRetry = true;
    }
    if (mPortsEmpty > 0 && (mPortLookedUp || (eventStep && !requestOnItsWay))) {
        // A lookup fault that an overtaken step may have used already may be
        // gone: the failure is then a creation's, which may be used up too.
        if (mPortsMaybeUsed > 0 && mMessagesEmpty > 0)
            mMessagesMaybeUsed = std::min(mMessagesMaybeUsed + 1, mMessagesEmpty);
        --mPortsEmpty;
        mPortsMaybeUsed = std::min(mPortsMaybeUsed, mPortsEmpty);
    } else if (mMessagesEmpty > 0) {
        --mMessagesEmpty;
        mMessagesMaybeUsed = std::min(mMessagesMaybeUsed, mMessagesEmpty);
        // The teardown may instead be the request's, the step running after
        // it: the creation is then still to fail a later step.
        if (requestOnItsWay) ++mMessagesMaybeLeft;
    } else if (mMessagesMaybeLeft > 0) {
        --mMessagesMaybeLeft;
    } else {
        return false;
    }
    mExpect.clear();
    mStepAwaited = -1;
    mFailurePending = true;
    return true;
}

void ReferenceModel::accessorCommand(const std::string& operation, Duration now) {
    // A request acts between the teardowns on their way: the retry's may no
    // longer be taken for one seen before it.
    mRetryTeardownMaybeAt.reset();
    if (mAccessorFaulted) {
        // No session: nothing reaches the engine. Every attempt fails, so a
        // connect request ends in error 11520 after its restarts; a
        // disconnect request has no link to take down and may be answered.
        if (mNoServiceRequestStanding)
            mNoServiceStoodAt = mNoServiceConnectAt;
        else if (now > mNoServiceRequestAt + kActSlack)
            mNoServiceStoodAt.reset();
        mNoServiceRequestAt = now;
        if (operation == "connectAccessorDevice") {
            // A request that meets an attempt under way may be served by it
            // (the sequence goes on with its count): the report is bounded by
            // the first request still standing.
            if (!mNoServiceRequestStanding) mNoServiceConnectAt = now;
            mNoServiceRequestStanding = true;
            mRequested = true;
            mReports11520 = 0;
            mConnectsOwed.emplace_back(now, mLosses);
        } else {
            mRequested = false;
            mNoServiceRequestStanding = false;
            mConnectsOwed.clear();
            ++mNoServiceDisconnects;
        }
        return;
    }
    if (operation == "connectAccessorDevice") {
        mRequested = true;
        // Requests within the scheduler's slack of each other may all act
        // after a failure on its way: what held before the first of them
        // is kept.
        const bool afterOneJustMade = mRequestNumber > 0 && now <= mLatestConnectAt + kActSlack;
        mLatestConnectAt = now;
        while (!mRecentConnects.empty() && mRecentConnects.front().second + 3 * kRetryPause < now)
            mRecentConnects.pop_front();
        mRecentConnects.emplace_back(mRequestNumber + 1, now);
        // Only a fault that holds from here on can use this request's retries up.
        mStepFaultSinceRequestBefore =
            mStepFaultSinceRequest || (afterOneJustMade && mStepFaultSinceRequestBefore);
        mStepFaultSinceRequest = stepFaultInForce();
        mConnectSinceUp = true;
        const bool upAndStaying = mUp && !mLossSinceUp && mDisconnectRequests.empty();
        if (mPhase == Phase::Connected && upAndStaying) {
            hit("accessor mend: Connected --connectDevice--> ignored, the link stays up");
            // A loss of the link may overtake the request on its way: it then
            // meets the disconnect sequence and may be served once the ports
            // are closed.
            mConnectsMaybe.push_back(++mRequestNumber);
            return;
        }
        // A request behind another not yet acted on meets that one's sequence.
        // The retry pause runs from a failed attempt's teardown whatever the
        // link meets meanwhile: a loss torn down in the pause leaves it.
        const bool pauseRunning = mTeardownForRetry && !mLive;
        if ((mPhase == Phase::Connecting && mLive) || mPhase == Phase::Waiting || pauseRunning ||
            !mConnectsAsked.empty()) {
            // The sequence under way may go on with its own count, or start
            // afresh: either answers the request.
            if (mPhase == Phase::Connecting)
                hit("accessor mend: Connecting --connectDevice--> the sequence under way goes on");
            mConnectsMaybe.push_back(++mRequestNumber);
            // Every connect request sets the count to 12: the restarts are
            // counted from the latest one, whatever sequence serves it.
            mRestartsBeforeRequest =
                afterOneJustMade ? std::max(mRestartsBeforeRequest, mRestartsMax) : mRestartsMax;
            mRestartsMin = mRestartsMax = 0;
            mReports11520 = 0;
        } else {
            mConnectsAsked.push_back(++mRequestNumber);
            mConnectRequestPhases.push_back(mPhase);
        }
        // The controller could know of a loss, or never had the link: the
        // request is owed an answer.
        mConnectsOwed.emplace_back(now, mLosses);
        return;
    }
    // disconnectAccessorDevice: answered by onAccessorDisconnected after a
    // session disconnectDevice, whatever state it meets. A connect request
    // made before it has its answer.
    mRequested = false;
    mConnectsOwed.clear();
    // A connect request still on its way may act before this one or not.
    mConnectsMaybe.insert(mConnectsMaybe.end(), mConnectsAsked.begin(), mConnectsAsked.end());
    std::sort(mConnectsMaybe.begin(), mConnectsMaybe.end());
    mConnectsAsked.clear();
    mConnectRequestPhases.clear();
    mDisconnectRequests.push_back(DisconnectRequest{now, ++mRequestNumber, mDisconnectDeviceLines, false});
    mDisconnectsMade.push_back(mRequestNumber);
}

void ReferenceModel::accessorCall(const Engine::Exchange& exchange) {
    const std::string& line = exchange.text;
    const Duration at = exchange.at;
    if (line.size() > 9 && line.compare(line.size() - 9, 9, " (closed)") == 0) {
        // A call on a session already closed reaches no engine; left open.
        return;
    }
    if (line == "setEpc set") {
        accessorRow("Detached --connectIPC--> Idle");
        mPhase = Phase::Idle;
        return;
    }
    if (line == "detach" || line == "close") {
        if (line == "detach") mAccessorDetached = true;
        if (line == "close") {
            if (!mAccessorDetached) fail("the accessor session closed before it was detached", exchange.at);
            mAccessorClosed = true;
            accessorRow("any --disconnectIPC--> Detached");
        }
        mPhase = Phase::Detached;
        // Without its session the link can no longer act on a loss.
        for (auto& due : mLossesDue) due.reset();
        for (auto& due : mDisconnectSequencesDue) due.reset();
        return;
    }
    if (line.rfind("acknowledge notification", 0) == 0) return;

    if (line.rfind("connectDevice ", 0) == 0) {
        char address[64] = {};
        int id = -1;
        std::sscanf(line.c_str(), "connectDevice id=%d address=%63s", &id, address);
        if (id != kDeviceId || !addressAllowed(address)) {
            fail(std::string("accessor connectDevice id=") + std::to_string(id) + " address=" + address +
                     "; expected id=60 address=" + mSettings.engineAddress,
                 at);
            return;
        }
        if (mLive && mPhase == Phase::Connected) {
            fail("a second connect sequence on a connected device (" + line + ")", at);
            return;
        }
        if (mLive && !mRetriesUsedUp) {
            fail("a second connect sequence while one is under way, its ports not closed", at);
            return;
        }
        if (!mOpenPorts.empty() && !mRetriesUsedUp) {
            fail("connectDevice while " + std::to_string(mOpenPorts.size()) +
                     " ports of the attempt before are still open",
                 at);
            return;
        }
        const Phase before = mPhase;
        // The retry timer runs from the teardown of a failed attempt whatever
        // the link meets meanwhile (a connection error in the pause starts a
        // disconnect sequence, and the timer still fires).
        const bool afterRetryTeardown = mTeardownForRetry;
        // Both edges: no sooner than the pause, no later than its hand-overs.
        // An expiry that meets a loss's disconnect sequence restarts once
        // that sequence's ports are closed (the session disconnectDevice
        // that ends it), within the same hand-overs.
        const bool heldByLoss = mSequenceTornDownAt &&
                                *mSequenceTornDownAt + kPauseTolerance >= mTornDownAt + kRetryPause &&
                                at <= *mSequenceTornDownAt + 2 * kSchedulerSlack;
        const bool restartDue = afterRetryTeardown && at + kPauseTolerance >= mTornDownAt + kRetryPause &&
                                (at <= mTornDownAt + kRestartLatest || heldByLoss);
        if (restartDue && at > mTornDownAt + kRestartLatest)
            hit("accessor mend: a restart that meets a loss's disconnect sequence waits for its ports to "
                "close");
        auto fresh = [&] {
            mRestartsMin = mRestartsMax = 0;
            mReports11520 = 0;
        };
        // A request acts within its hand-overs of being made, or of the
        // teardown of a disconnect sequence that held it: with none on its
        // way now, one made longer ago than that has acted, served by the
        // sequence it met, and is not what the restart serves.
        if (restartDue && mDisconnectRequests.empty() && mDisconnectSequences == 0 && mLossesPending == 0) {
            auto actedBefore = [this, at](uint64_t number) {
                for (const auto& [made, madeAt] : mRecentConnects)
                    if (made == number)
                        return std::max(madeAt, mSequenceTornDownAt.value_or(madeAt)) + 2 * kSchedulerSlack <
                               at;
                return true;
            };
            while (!mConnectsAsked.empty() && actedBefore(mConnectsAsked.front())) {
                mConnectsAsked.pop_front();
                if (!mConnectRequestPhases.empty()) mConnectRequestPhases.pop_front();
            }
            std::erase_if(mConnectsMaybe, actedBefore);
        }
        // Requests act in the order they were made.
        // A request that met an earlier restart and has not acted since is
        // taken as served by it.
        while (!mConnectsMetRestart.empty() && at > mConnectsMetRestart.front().second + kDisconnectBound)
            mConnectsMetRestart.pop_front();
        // A request made after a disconnect request that has not acted yet
        // cannot act before it: a restart then due is the timer's.
        const bool behindDisconnect = !mConnectsAsked.empty() && !mDisconnectRequests.empty() &&
                                      mConnectsAsked.front() > mDisconnectRequests.front().number;
        // A request that met the retry pause and was taken as served by the
        // restart may act on its own after it; one made behind a disconnect
        // request still on its way acts after that request, so it cannot be
        // this one.
        const bool metRestartActs = !mConnectsMetRestart.empty() &&
                                    at <= mConnectsMetRestart.front().second + kDisconnectBound &&
                                    (mDisconnectRequests.empty() ||
                                     mConnectsMetRestart.front().first < mDisconnectRequests.front().number);
        const bool maybeBehindDisconnect = !mConnectsMaybe.empty() && !mDisconnectRequests.empty() &&
                                           mConnectsMaybe.front() > mDisconnectRequests.front().number;
        // Requests act in the order they were made: one that met the retry
        // pause and may still act on its own comes before those made after
        // it while it was on its way, within its hand-overs of the restart.
        // It acts within its hand-overs of the restart, or of the teardown
        // of a loss it met: a session connectDevice later than that is not
        // its.
        const Duration metRestartActsBy =
            mConnectsMetRestart.empty()
                ? Duration{}
                : std::max(mConnectsMetRestart.front().second,
                           mSequenceTornDownAt.value_or(mConnectsMetRestart.front().second)) +
                      2 * kSchedulerSlack;
        const auto metRestartFirst = [&](uint64_t number) {
            if (restartDue || !metRestartActs || mConnectsMetRestart.front().first >= number) return false;
            if (at > metRestartActsBy) return false;
            // Made before it could act: within the hand-overs of the restart,
            // or of the teardown of the loss it met and waited for.
            for (const auto& [made, madeAt] : mRecentConnects)
                if (made == number) return madeAt <= metRestartActsBy;
            return false;
        };
        const bool metRestartBefore = !mConnectsAsked.empty() && metRestartFirst(mConnectsAsked.front());
        const bool askedFirst = !mConnectsAsked.empty() && !(restartDue && behindDisconnect) &&
                                !metRestartBefore &&
                                (mConnectsMaybe.empty() || mConnectsAsked.front() <= mConnectsMaybe.front());
        if (askedFirst ||
            (!restartDue && !metRestartBefore && mConnectsMaybe.empty() && !mConnectsAsked.empty())) {
            // A request of the controller: 12 restarts from here.
            // Requests made before this one have acted by now.
            while (!mConnectsMetRestart.empty() && mConnectsMetRestart.front().first < mConnectsAsked.front())
                mConnectsMetRestart.pop_front();
            mConnectsAsked.pop_front();
            Phase met = mConnectRequestPhases.empty() ? before : mConnectRequestPhases.front();
            if (!mConnectRequestPhases.empty()) mConnectRequestPhases.pop_front();
            if (met == Phase::Disconnecting)
                hit("accessor mend: Disconnecting --connectDevice--> served once the ports are closed");
            if (before == Phase::Idle || before == Phase::Waiting || before == Phase::Failed)
                accessorRow(std::string(phaseName(before)) + " --connectDevice--> Connecting");
            fresh();
        } else if (restartDue) {
            // The retry timer: 10 s after the failed attempt was torn down.
            // In Idle it is a timer expiry already queued when a disconnect
            // cancelled it: restarting then is left open. A request that met
            // the pause may be what this serves instead.
            ++mRestartsMax;
            // A restart within the slack of the latest request may have run
            // before the request took effect: it may be one more of the count
            // before it.
            if (at <= mLatestConnectAt + kActSlack) ++mRestartsBeforeRequest;
            // Only a request made before every disconnect request still on
            // its way can be served by the restart: requests act in order.
            const bool maybeServed =
                !mConnectsMaybe.empty() &&
                (mDisconnectRequests.empty() || mConnectsMaybe.front() < mDisconnectRequests.front().number);
            if (maybeServed) {
                // The restart that serves a request met in the pause is that
                // request's own sequence: its 12 restarts come after it.
                mConnectsMetRestart.emplace_back(mConnectsMaybe.front(), at);
                mConnectsMaybe.pop_front();
            } else if (at > mLatestConnectAt + kActSlack) {
                // A restart that ran before the latest request took effect is
                // counted before the count was set again: it may be one more.
                ++mRestartsMin;
            }
            if (mRestartsMin > kRetries) {
                fail(std::to_string(mRestartsMin) + " restarts for one connect request; 12 at most", at);
                return;
            }
            if (before == Phase::Waiting) accessorRow("Waiting --timer expires--> Connecting");
        } else if (!mConnectsMaybe.empty() && !(metRestartActs && maybeBehindDisconnect) &&
                   !metRestartFirst(mConnectsMaybe.front())) {
            // Requests made before this one have acted by now.
            while (!mConnectsMetRestart.empty() && mConnectsMetRestart.front().first < mConnectsMaybe.front())
                mConnectsMetRestart.pop_front();
            mConnectsMaybe.pop_front();
            // The requests made after it meet this sequence: it may serve
            // them, or they start afresh once it is under way.
            mConnectsMaybe.insert(mConnectsMaybe.end(), mConnectsAsked.begin(), mConnectsAsked.end());
            std::sort(mConnectsMaybe.begin(), mConnectsMaybe.end());
            mConnectsAsked.clear();
            mConnectRequestPhases.clear();
            if (before == Phase::Waiting) accessorRow("Waiting --connectDevice--> Connecting");
            fresh();
        } else if (metRestartActs) {
            // A request that met the retry pause need not be served by the
            // restart: the timer may expire first, and the request then meets
            // the restarted sequence (or a loss of it) and starts afresh once
            // its ports are closed.
            mConnectsMetRestart.pop_front();
            hit("accessor mend: Disconnecting --connectDevice--> served once the ports are closed");
            if (metRestartBefore) {
                // The requests made while it was on its way meet this
                // sequence: it may serve them, or they start afresh.
                mConnectsMaybe.insert(mConnectsMaybe.end(), mConnectsAsked.begin(), mConnectsAsked.end());
                std::sort(mConnectsMaybe.begin(), mConnectsMaybe.end());
                mConnectsAsked.clear();
                mConnectRequestPhases.clear();
            }
            fresh();
        } else if (afterRetryTeardown) {
            fail("a restart " + seconds(at - mTornDownAt) +
                     " after the failed attempt was torn down, not 10s (at most " + seconds(kRestartLatest) +
                     ")",
                 at);
            return;
        } else if (mRetryCancelledAt) {
            fail("a restart " + seconds(at - mTornDownAt) +
                     " after the failed attempt was torn down, though a disconnect request cancelled the "
                     "retry timer " +
                     seconds(*mRetryCancelledAt - mTornDownAt) + " after it, before it was due",
                 at);
            return;
        } else {
            fail("accessor connectDevice that no connect request and no retry explains (link " +
                     std::string(phaseName(before)) + ")",
                 at);
            return;
        }
        mCompleteAsked = false;
        mGhost.clear();
        mTeardownForRetry = false;
        mRetryTeardownMaybeAt.reset();
        mAttemptFrom = mRequestNumber;
        mRetryCancelledAt.reset();
        mRetriesUsedUp = false;
        mOpenPorts.clear();
        mPhase = Phase::Connecting;
        mLive = true;
        ++mAttempt;
        mConnectedFlag = false;
        mConnectsMeetLossFrom.reset();
        mConnectedAfterLoss.reset();
        mAttemptLost = false;
        mPortLookedUp = false;
        mFailurePending = false;
        mLateFailureMayRetry = false;
        mStepAwaited = -1;
        mScanner = true;
        mExpect = {"call openPort Admin", adminSend()};
        mExpectSince = at;
        return;
    }

    if (line.rfind("openPort ", 0) == 0 || line == "completeConnectSequence") {
        const std::string call = "call " + line;
        if (!mLive && !mGhost.empty() && mGhost.front() == call) {
            // A step that a reply's check posted before the teardown ran:
            // the checks do not look at the state, so it still runs after
            // it (left open). A port it opens must be closed like any other.
            mGhost.pop_front();
            hit("accessor: a step posted before the teardown runs after it");
            if (line != "completeConnectSequence") mOpenPorts.push_back(line.substr(9));
            return;
        }
        if (!mLive) {
            fail("accessor " + line +
                     " after the attempt was torn down (a step of a given-up attempt must act on nothing)",
                 at);
            return;
        }
        if (mExpect.empty() || mExpect.front() != call) {
            fail("accessor " + line + "; expected " +
                     (mExpect.empty() ? std::string("no call before the ") +
                                            (mStepAwaited >= 0 ? kStepNames[mStepAwaited] : "next") + " reply"
                                      : mExpect.front().substr(mExpect.front().find(' ') + 1)),
                 at);
            return;
        }
        mExpect.pop_front();
        mPortLookedUp = line != "completeConnectSequence";
        if (line == "completeConnectSequence") {
            mCompleteAsked = true;
            return;
        }
        const std::string port = line.substr(9);
        if (std::find(mOpenPorts.begin(), mOpenPorts.end(), port) != mOpenPorts.end()) {
            fail("accessor port " + port + " opened twice", at);
            return;
        }
        mOpenPorts.push_back(port);
        return;
    }

    // A teardown of the link before the controller heard it come up: the
    // confirmation's work may have met it and brought nothing up.
    if (line.rfind("closePort ", 0) == 0 || line == "startDisconnectSequence" || line == "disconnectDevice")
        mConnectedDue.clear();
    if (line.rfind("closePort ", 0) == 0) {
        stepGaveNothing();
        // Ports closed after the teardown of a live attempt began are that
        // attempt's own; only those closed with no attempt live are
        // leftovers of late steps.
        if (!mLive && !mClosingLiveAttempt) mLeftoverPortsClosed = true;
        if (mLive) mClosingLiveAttempt = true;
        const std::string port = line.substr(10);
        if (mOpenPorts.empty() || mOpenPorts.front() != port) {
            fail("accessor closePort " + port + "; expected " +
                     (mOpenPorts.empty()
                          ? std::string("no port to close")
                          : "closePort " + mOpenPorts.front() + " (the ports close in opening order)"),
                 at);
            return;
        }
        mOpenPorts.erase(mOpenPorts.begin());
        // The attempt is being torn down: nothing of it may follow but the
        // steps already posted.
        withdrawAttemptRecords();
        if (mLive) noteStepsOvertaken();
        if (mLive) mGhost = mExpect;
        mLive = false;
        mExpect.clear();
        return;
    }

    if (line == "startDisconnectSequence") {
        stepGaveNothing();
        if (mConnectedAfterLoss && mLossesPending == 0)
            accessorRow("a connection error leaves the link connected");
        mConnectedAfterLoss.reset();
        // A connection error starts the service's disconnect sequence
        // whatever the state, and leaves the link's own "connected" as it
        // was; a disconnect request of a link still connected starts one
        // too. When both are on their way either may come first: the loss is
        // taken, and the request may claim the sequence later.
        const bool requestPending = std::any_of(mDisconnectRequests.begin(), mDisconnectRequests.end(),
                                                [](const DisconnectRequest& r) { return !r.acted; });
        if (mLossesPending > 0) {
            if (requestPending && mConnectedFlag) ++mSequencesEitherWay;
            --mLossesPending;
            if (!mLossesDue.empty()) mLossesDue.pop_front();
            hit("accessor: a connection error is torn down");
            // A loss delivered before the attempt under way began may act on
            // it: its sequence ends that attempt too.
            if (mLive) {
                mAttemptLost = true;
                withdrawAttemptRecords();
            }
            accessorRow(std::string(mPhase == Phase::Connected ? "Connected" : "Connecting") +
                        " --connectionError--> Disconnecting");
        } else {
            auto request = std::find_if(mDisconnectRequests.begin(), mDisconnectRequests.end(),
                                        [](const DisconnectRequest& r) { return !r.acted; });
            // A sequence taken as a loss's may have been the request's, this
            // one then being the loss's.
            const bool swapped =
                request != mDisconnectRequests.end() && !mConnectedFlag && mSequencesEitherWay > 0;
            if (swapped) --mSequencesEitherWay;
            if (request == mDisconnectRequests.end() || (!mConnectedFlag && !swapped)) {
                fail(
                    std::string(
                        "accessor startDisconnectSequence that no connection error and no disconnect request "
                        "of a connected link explains") +
                        (request != mDisconnectRequests.end() ? " (the link was not connected: close at once)"
                                                              : ""),
                    at);
                return;
            }
            // Answered by the teardown that follows the service's confirmation;
            // the connect requests it overtook are gone with it.
            dropConnectsBefore(request->number);
            mDisconnectRequests.erase(request);
            mConnectedFlag = false;
            accessorRow("Connected --disconnectDevice--> Disconnecting");
        }
        mPhase = Phase::Disconnecting;
        return;
    }

    if (line == "disconnectDevice") {
        stepGaveNothing();
        ++mDisconnectDeviceLines;
        mClosingLiveAttempt = false;
        if (!mOpenPorts.empty()) {
            std::string ports;
            for (const auto& port : mOpenPorts) ports += (ports.empty() ? "" : ", ") + port;
            fail("accessor disconnectDevice with ports left open: " + ports, at);
            return;
        }
        const Phase before = mPhase;
        const bool failed = mFailurePending || mLateFailureMayRetry;
        const bool leftoversClosed = mLeftoverPortsClosed;
        mLeftoverPortsClosed = false;
        withdrawAttemptRecords();
        if (mLive) noteStepsOvertaken();
        if (mLive) mGhost = mExpect;
        mLive = false;
        mExpect.clear();
        if (mDisconnectSequences > 0) {
            // A failure's retry on its way may have made this teardown, the
            // loss's being a later one: the pause may run from here.
            if ((mFailurePending || mLateFailureMayRetry) && mRequested && !mRetryTeardownMaybeAt)
                mRetryTeardownMaybeAt = at;
            --mDisconnectSequences;
            if (!mDisconnectSequencesDue.empty()) mDisconnectSequencesDue.pop_front();
            mSequenceTornDownAt = at;
            accessorRow("Disconnecting --disconnectSequenceComplete--> Idle");
            mDisconnectedDue.push_back(at + kTeardownAnswer);
            // A connection error leaves the link's own "connected" as it was.
            if (mConnectedFlag && mDisconnectRequests.empty()) mConnectedAfterLoss = at;
            mPhase = Phase::Idle;
            mRetriesUsedUp = false;
        } else if (mRetriesUsedUp && connectActsFirst()) {
            // A connect request from Failed closes the ports the failed
            // attempt left open before it starts again.
            mFailurePending = false;
            mRetriesUsedUp = false;
            accessorRow("Failed --connectDevice--> Connecting");
        } else if (failed && mRequested &&
                   ((!mRetriesUsedUp && mRestartsMin < kRetries) || mLateFailureMayRetry)) {
            // closeAllPorts before the pause; the restart comes 10 s later.
            accessorRow("Connecting --failure, count > 0--> Waiting");
            mFailurePending = false;
            mLateFailureMayRetry = false;
            // The retry and the loss's teardown were both on their way: they
            // run within the scheduler's slack of each other.
            mTornDownAt = mRetryTeardownMaybeAt && at <= *mRetryTeardownMaybeAt + 2 * kActSlack
                              ? *mRetryTeardownMaybeAt
                              : at;
            mRetryTeardownMaybeAt.reset();
            mTeardownForRetry = true;
            mPhase = Phase::Waiting;
        } else {
            auto request = std::find_if(mDisconnectRequests.begin(), mDisconnectRequests.end(),
                                        [](const DisconnectRequest& r) { return !r.acted; });
            if (failed && request != mDisconnectRequests.end()) {
                // A failure and a disconnect request both on their way: the
                // failure's retry may run before the request takes effect
                // and tear the attempt down, the request then closing the
                // link with its own session disconnect; or the request came
                // first, the retry does nothing, and this one answers it.
                // With the restarts used up, the retry that ran first
                // reports 11520 instead of tearing down, and the report may
                // come after this teardown.
                if (mFailurePending && mRestartsMax >= kRetries) m11520OvertakenAt = at;
                mFailurePending = false;
                mLateFailureMayRetry = false;
                return;
            }
            if (leftoversClosed && connectActsFirst()) {
                // Steps of a given-up attempt opened ports after its
                // teardown: a connect request made before the disconnect
                // request closes them, and disconnects the session, before it
                // starts again; the disconnect request acts after it.
                hit("accessor mend: a step or reply of a given-up attempt acts on nothing");
            } else if (request != mDisconnectRequests.end()) {
                // A connect request made since the link came up clears its
                // "connected" when it acts, even one queued behind the loss's
                // teardown: the disconnect then closes at once.
                if (mConnectedAfterLoss && mConnectedFlag && request->at > *mConnectedAfterLoss &&
                    !mConnectSinceUp) {
                    fail(
                        "expected startDisconnectSequence for the disconnect request: a connection error's "
                        "teardown leaves the link \"connected\" (\"Accessor::disconnectDevice [Inform "
                        "Accessor "
                        "clients]\"); seen accessor disconnectDevice at once",
                        at);
                    return;
                }
                mConnectedAfterLoss.reset();
                dropConnectsBefore(request->number);
                mDisconnectRequests.erase(request);
                // disconnectDevice cancels the retry timer: only an expiry
                // already due when it ran may still restart the link.
                if (mTeardownForRetry && at + kPauseTolerance < mTornDownAt + kRetryPause) {
                    mTeardownForRetry = false;
                    mRetryCancelledAt = at;
                    hit("accessor: a disconnect request in the retry pause cancels the restart");
                }
                if (before == Phase::Waiting || before == Phase::Connecting || before == Phase::Failed ||
                    before == Phase::Idle)
                    accessorRow(std::string(phaseName(before)) + " --disconnectDevice--> Idle");
                mDisconnectedDue.push_back(at + kTeardownAnswer);
                mPhase = Phase::Idle;
                mFailurePending = false;
                mConnectedFlag = false;
                // The ports the failed attempt left open are closed now.
                mRetriesUsedUp = false;
            } else if (failed) {
                // The failure that finds the retries used up does nothing
                // but its trace and error 11520: the ports stay open until
                // the next connect or disconnect request.
                if (mRequested && mRestartsMin >= kRetries && !connectActsFirst()) {
                    fail(
                        "accessor disconnectDevice after the failure of the twelfth restart: with the "
                        "retries used up the link reports 11520 and does nothing else, its ports stay "
                        "open (\"Accessor: Connecting --failure, count 0--> Failed\")",
                        at);
                    return;
                }
                // A failure after the controller's disconnect: nothing is owed.
                mFailurePending = false;
                mLateFailureMayRetry = false;
            } else if (leftoversClosed && connectActsFirst()) {
                // Steps of a given-up attempt opened ports after its
                // teardown: a connect request closes them, and disconnects
                // the session, before it starts again.
                hit("accessor mend: a step or reply of a given-up attempt acts on nothing");
            } else if (mPortsMaybeUsed > 0 || mMessagesMaybeUsed > 0) {
                // The teardown taken as the disconnect request's may have
                // been the retry of a step that a fault failed first: this
                // one is then the request's own session disconnect.
                if (mPortsMaybeUsed > 0) {
                    --mPortsMaybeUsed;
                    --mPortsEmpty;
                } else {
                    --mMessagesMaybeUsed;
                    --mMessagesEmpty;
                }
            } else {
                fail("accessor disconnectDevice that no failure, loss or disconnect request explains (link " +
                         std::string(phaseName(before)) + ")",
                     at);
                return;
            }
        }
        return;
    }
}

void ReferenceModel::accessorSend(const Engine::Exchange& exchange) {
    const std::string send = "send " + exchange.text;
    const Duration at = exchange.at;
    if (!mLive && !mGhost.empty() && mGhost.front() == send) {
        // A step posted before the teardown; its reply acts on nothing, and
        // a failure of it may still go through the retry.
        mGhost.pop_front();
        mMessages[exchange.number] = {mAttempt, stepOfSend(send)};
        useFailLine(stepOfSend(send), exchange.number);
        return;
    }
    if (!mLive) {
        fail("accessor " + send +
                 " after the attempt was torn down (a step of a given-up attempt must act on nothing)",
             at);
        return;
    }
    // The login identity is a setting of the system configuration: without
    // it the token holds only the "+" of an empty name and device text.
    const bool emptyLogin = mNoConfig && !mExpect.empty() && stepOfSend(mExpect.front()) == kAdmin &&
                            send == "send port=Admin cmd=0x1 data0/1 value3/4=0x0";
    if (emptyLogin) mExpect.front() = send;
    // A token that does not fit the buffer is not built: the admin message
    // goes out with an empty token field, or with none (no byte the builder
    // did not write), and the step reports "Failed to get password".
    const bool tokenUnbuilt =
        !tokenFits() && !emptyLogin && !mExpect.empty() && mExpect.front() == adminSend();
    if (tokenUnbuilt && send == "send port=Admin cmd=0x1 value3/4=0x0") mExpect.front() = send;
    if (mExpect.empty() || mExpect.front() != send) {
        fail("accessor " + send + "; expected " +
                 (mExpect.empty() ? std::string("no message before the ") +
                                        (mStepAwaited >= 0 ? kStepNames[mStepAwaited] : "next") + " reply"
                                  : mExpect.front()),
             at);
        return;
    }
    // A lookup or creation still to give nothing fails this step before its
    // message: each no-port / no-message line counts, and they add up.
    if (mPortsEmpty > 0 && mPortLookedUp && mPortsMaybeUsed > 0) {
        --mPortsMaybeUsed;
        --mPortsEmpty;
    } else if (mMessagesEmpty > 0 && mMessagesMaybeUsed > 0 && !(mPortsEmpty > 0 && mPortLookedUp)) {
        --mMessagesMaybeUsed;
        --mMessagesEmpty;
    } else if ((mPortsEmpty > 0 && mPortLookedUp) || mMessagesEmpty > 0) {
        fail("accessor " + send + " though " +
                 (mPortsEmpty > 0 && mPortLookedUp ? std::to_string(mPortsEmpty) + " port lookups"
                                                   : std::to_string(mMessagesEmpty) + " message creations") +
                 " were still to give nothing",
             at);
        return;
    }
    mExpect.pop_front();
    mPortLookedUp = false;
    const int step = stepOfSend(send);
    // The engine checks the login when the message comes.
    if (step == kAdmin) mLoginFaultSinceSend = loginFaultInForce();
    if (tokenUnbuilt) {
        hit(kTokenTooLongRow);
        mPasswordReportsDue.push_back(at + parts::kRelayDue);
    }
    hit(std::string("accessor message: ") + kStepNames[step]);
    mMessages[exchange.number] = {mAttempt, step};
    useFailLine(step, exchange.number);
    mStepAwaited = step;
}

// The engine gives a message the result of its step's fail line when the
// message comes, while the line has messages left: the reply carries it
// whenever it is delivered, even after a new line for the step.
void ReferenceModel::useFailLine(int step, int32_t number) {
    if (step < kAdmin || step > kEvents || mStepFailsLeft[step] <= 0) return;
    --mStepFailsLeft[step];
    mFailLineMessages.insert(number);
}

void ReferenceModel::accessorAnswer(const Engine::Exchange& exchange) {
    auto found = mMessages.find(exchange.number);
    if (found == mMessages.end()) return;
    // Not a structured binding: the lambda below reads the step, and clang
    // does not let a lambda capture one.
    const auto attempt = found->second.first;
    const auto step = found->second.second;
    mMessages.erase(found);
    const bool success = exchange.kind == Kind::AccessorReply && exchange.value == 1;
    // A fail line with a result gave that result to the message when it came.
    const bool failLineLeft =
        mFailLineMessages.erase(exchange.number) > 0 && !success && exchange.kind == Kind::AccessorReply;
    // The steps a successful check posts next, in order.
    auto next = [&]() -> std::deque<std::string> {
        switch (step) {
            case kAdmin:
                return {"call openPort PrintData", "call openPort Print", kPrintSend};
            case kPrint:
                return {"call openPort Trans", kTransSend};
            case kTrans:
                // The engine has a scanner unless the admin reply said otherwise.
                if (mScanner) return {"call openPort Scan", kScanSend};
                return {kEventsSend};
            case kScan:
                return {kEventsSend};
            default:
                return {"call completeConnectSequence"};
        }
    };
    if (attempt != mAttempt || !mLive) {
        // A reply of a given-up attempt: dropped. A failure of it may also go
        // through the retry when the request still stands (left open).
        hit("accessor mend: a step or reply of a given-up attempt acts on nothing");
        // The sequence under way must not take it for its own reply.
        if (success && step == kEvents && attempt != mAttempt && mLive) hit(kLateEventsRow);
        if (!success) {
            accessorRow("Idle --late failure--> Idle");
            // A disconnect request still on its way may act after the
            // failure's retry: the request then still stood.
            const bool requestStood =
                mRequested || std::any_of(mDisconnectRequests.begin(), mDisconnectRequests.end(),
                                          [](const DisconnectRequest& r) { return !r.acted; });
            if (requestStood && attempt == mAttempt) mLateFailureMayRetry = true;
        } else if (attempt == mAttempt) {
            // The checks do not look at the state: a success that comes
            // after the teardown may still post the next step (left open);
            // what it opens must be closed like any other port.
            if (step == kAdmin) mScanner = !exchange.flag;
            auto steps = next();
            mGhost.insert(mGhost.end(), steps.begin(), steps.end());
        }
        return;
    }
    mStepAwaited = -1;
    // The check traces the reply's result: the scan reply's at level 1, the
    // others' at level 2 (the admin reply's with the scanner decision), a
    // failure's "FAIL" at level 1, a successful event-notification reply's
    // "CONNECTED" at level 1, and a successful trans reply without a scanner
    // "No scanner present. Skipping SJOB port." at level 2; each written by
    // the check the step's reply operation posted. A teardown or a loss seen
    // before these records may have given the check up with its attempt: what
    // it owes is then withdrawn.
    if (exchange.kind == Kind::AccessorReply && !mAttemptLost) {
        static const char* const kFailTraces[] = {
            "Accessor::initAdminPort FAIL", "Accessor::initPrintReply FAIL", "Accessor::initTransReply FAIL",
            "Accessor::initScanReply FAIL", "Accessor::setEventNotificationsReply FAIL"};
        static const char* const kReplyOperations[] = {"Accessor::initAdminReply", "Accessor::initPrintReply",
                                                       "Accessor::initTransReply", "Accessor::initScanReply",
                                                       "Accessor::setEventNotificationsReply"};
        auto oweOfAttempt = [&](int level, const std::string& key, const char* row) {
            if (mSettings.traceLevel < level) return;
            oweRecordIn(key, level, exchange.at, kReplyOperations[step], row);
            mAttemptRecords.push_back(key);
        };
        const char* levelOne = "accessor: the level-1 records of a reply's check";
        const char* levelTwo = "accessor: the level-2 records of a reply's check";
        hit(levelOne);
        hit(levelTwo);
        const std::string result = "[result=" + std::to_string(exchange.value) + "]";
        if (step == kAdmin)
            oweOfAttempt(2,
                         "trace 2 Accessor::initAdminPort " + result +
                             "[hasScanner=" + (exchange.flag ? "no" : "yes") + "]",
                         levelTwo);
        if (step == kPrint || step == kTrans || step == kEvents)
            oweOfAttempt(2, std::string("trace 2 ") + kReplyOperations[step] + " " + result + ".", levelTwo);
        if (step == kScan) oweOfAttempt(1, "trace 1 Accessor::initScanReply " + result + ".", levelOne);
        if (!success) oweOfAttempt(1, std::string("trace 1 ") + kFailTraces[step], levelOne);
        if (success && step == kEvents) oweOfAttempt(1, "trace 1 CONNECTED", levelOne);
        if (success && step == kTrans && !mScanner)
            oweOfAttempt(2, "trace 2 No scanner present. Skipping SJOB port.", levelTwo);
    }
    if (!success) {
        // The engine accepts the login of a correct token unless a fault of
        // the login holds: another code, a clock off by more than a minute,
        // the admin step's fail line, or no identity without the system
        // configuration. Another fault, or one that has ended, excuses nothing.
        if (step == kAdmin && exchange.kind == Kind::AccessorReply && !failLineLeft &&
            !mLoginFaultSinceSend && !loginFaultInForce() && !mNoConfig) {
            fail("the engine refused the admin login (result " + std::to_string(exchange.value) +
                     ") with no fault of the login in force: the token is not the one the settings give",
                 exchange.at);
            return;
        }
        mFailurePending = true;
        return;
    }
    accessorRow("Connecting --step succeeds--> Connecting");
    // The engine has a scanner unless field 16 of the admin reply says otherwise.
    if (step == kAdmin) mScanner = !exchange.flag;
    auto steps = next();
    mExpect.insert(mExpect.end(), steps.begin(), steps.end());
    mExpectSince = exchange.at;
}

void ReferenceModel::accessorEpc(const Engine::Exchange& exchange) {
    if (exchange.text == "connectSequenceComplete") {
        if (mLive && mCompleteAsked && !mAttemptLost) {
            // The confirmation's work traces it at level 2 before the link is up.
            oweRecordIn("trace 2 connectSequenceComplete", 2, exchange.at,
                        "Accessor::connectSequenceComplete",
                        "accessor: the level-2 records of a reply's check");
            mConnectedFlag = true;
            // A connect request made since the attempt began, within its
            // hand-overs before the confirmation, may act after it and clear
            // "connected" again.
            mConnectSinceUp = !mRecentConnects.empty() && mRecentConnects.back().first > mAttemptFrom &&
                              mRecentConnects.back().second + 2 * kSchedulerSlack >= exchange.at;
            mPhase = Phase::Connected;
            // onAccessorConnected may follow once: a confirmation that
            // overtakes a disconnect request still queued is left open.
            ++mConfirmsAllowed;
            // Otherwise it follows at once: the confirmation's work on "EPC
            // Accessor" calls the client, which posts it to "EPC Protocols".
            const bool overtaken =
                mLossesPending > 0 || mDisconnectsPending > 0 ||
                std::any_of(mDisconnectRequests.begin(), mDisconnectRequests.end(),
                            [](const DisconnectRequest& request) { return !request.acted; });
            if (!overtaken) mConnectedDue.push_back(exchange.at + parts::kRelayDue);
            mConfirmedFrom = mAttemptFrom;
        } else {
            // After a loss, or once its attempt was torn down, the attempt is
            // over: its confirmation acts on nothing. The link comes up again
            // only through a new sequence and that sequence's confirmation.
            hit("accessor mend: a confirmation of a given-up attempt acts on nothing");
        }
        mCompleteAsked = false;
    } else if (exchange.text == "disconnectSequenceComplete") {
        ++mDisconnectSequences;
        // The confirmation closes the ports and disconnects the session, on
        // "EPC Accessor", within the step's slack while the link is there.
        mDisconnectSequencesDue.push_back(mPhase != Phase::Detached && !mDisconnected
                                              ? std::optional<Duration>(exchange.at + kTeardownAnswer)
                                              : std::nullopt);
    } else if (exchange.text == "connectionError") {
        // Traced at level 1 whatever the link's state, while the link is there.
        if (mPhase != Phase::Detached && !mDisconnected)
            oweRecord("trace 1 Accessor::connectionError", 1, exchange.at);
        // The attempt under way is over: nothing of it brings the link up.
        if (mLive) mAttemptLost = true;
        withdrawAttemptRecords();
        ++mLossesPending;
        // A loss after the confirmation, before the controller heard it,
        // may overtake the connect requests made within their hand-overs of
        // it: they then meet its disconnect sequence.
        if (mConnectedFlag && !mUp && !mConnectsMeetLossFrom) {
            uint64_t from = mRequestNumber + 1;
            for (const auto& [number, madeAt] : mRecentConnects)
                if (madeAt + 2 * kSchedulerSlack >= exchange.at) {
                    from = number;
                    break;
                }
            mConnectsMeetLossFrom = from;
        }
        // The link starts the service's disconnect sequence within the
        // step's slack, while it has a session to ask.
        const bool canAct = mPhase != Phase::Detached && !mDisconnected && !mAccessorFaulted;
        mLossesDue.push_back(canAct ? std::optional<Duration>(exchange.at + kTeardownAnswer) : std::nullopt);
        ++mLosses;
        if (mUp) mLossSinceUp = true;
    }
}

void ReferenceModel::accessorEvent(const sim::scenario::Event& event) {
    const Duration at = event.at;
    if (event.client == Client::Connector) {
        if (event.name != "report") return;
        const std::string code = event.args.empty() ? "" : event.args[0];
        if (code != "11520") {
            fail("error report " + code + "; the module reports only 11520", at);
            return;
        }
        if (mAccessorFaulted) {
            // Without a session every attempt fails at once: the report
            // comes after the twelve restarts, 10 s apart, once.
            // A failure already on its way when the latest requests were
            // made may end the count of the request that stood before them;
            // the latest one then still stands.
            if (mNoServiceStoodAt && at <= mNoServiceRequestAt + kActSlack &&
                at + kPauseTolerance >= *mNoServiceStoodAt + kRetries * kRetryPause) {
                mNoServiceStoodAt.reset();
                return;
            }
            if (!mRequested || at + kPauseTolerance < mNoServiceConnectAt + kRetries * kRetryPause) {
                fail(
                    "error 11520 without a session sooner than twelve restarts, 10 s apart, after the "
                    "connect "
                    "request",
                    at);
                return;
            }
            if (++mReports11520 > 1) {
                fail("error 11520 reported twice for one connect request", at);
                return;
            }
            mNoServiceRequestStanding = false;
            mConnectsOwed.clear();
            return;
        }
        stepGaveNothing();
        // Only a fault that held since the latest connect request (or, for a
        // failure on its way when it was made, since the one before) can
        // have failed its attempts.
        const bool faultMet =
            mStepFaultSinceRequest || (at <= mLatestConnectAt + kActSlack && mStepFaultSinceRequestBefore);
        if (!faultMet) {
            fail(
                "error 11520 with no fault that can fail a step in force since the latest connect "
                "request: an engine without one accepts every step",
                at);
            return;
        }
        // A failure already on its way when the latest request was made may
        // end the count that request then sets again.
        const int restarts = at <= mLatestConnectAt + kActSlack
                                 ? std::max(mRestartsMax, mRestartsBeforeRequest)
                                 : mRestartsMax;
        // That failure's report may come after the latest request already
        // acted on it (closed the failed attempt's ports and started again,
        // the teardown taken for a retry): it ends the count before the
        // request, and the latest request still stands.
        if (!mFailurePending && !mAttemptLost && at <= mLatestConnectAt + kActSlack &&
            mRestartsBeforeRequest >= kRetries) {
            if (mRetryFailTraces > 0) --mRetryFailTraces;
            mRestartsBeforeRequest = 0;
            return;
        }
        // The report of a retry that used the restarts up: after its
        // level-1 trace, once per connect request.
        const auto tracedOnce = [&] {
            if (mSettings.traceLevel >= 1 && mRetryFailTraces == 0) {
                fail("error 11520 without the level-1 trace \"Accessor::retry FAIL\" before it", at);
                return false;
            }
            if (mRetryFailTraces > 0) --mRetryFailTraces;
            if (++mReports11520 > 1) {
                fail("error 11520 reported twice for one connect request", at);
                return false;
            }
            return true;
        };
        // The last failure's retry may have run before a disconnect request
        // whose teardown came first: its report ends the count, and the
        // link stays as the request left it.
        if (m11520OvertakenAt && at <= *m11520OvertakenAt + kActSlack && restarts >= kRetries) {
            m11520OvertakenAt.reset();
            if (!tracedOnce()) return;
            hit("accessor: a disconnect request's teardown may come before the 11520 of the failure it "
                "overtook");
            return;
        }
        // A step of an attempt a loss cut short may still fail on its way
        // and go through the retry: with the restarts used up, that ends in
        // 11520 too.
        if ((!mFailurePending && !mAttemptLost) || restarts < kRetries) {
            fail(
                "error 11520 before the twelfth restart, 10 s apart, after the latest connect request had "
                "failed (" +
                    std::to_string(restarts) + " restarts)",
                at);
            return;
        }
        if (!tracedOnce()) return;
        accessorRow("Connecting --failure, count 0--> Failed");
        mPhase = Phase::Failed;
        mRetriesUsedUp = true;
        // Requests made as the failure was on its way still stand: they act
        // after it, from Failed.
        if (at > mLatestConnectAt + kActSlack) {
            mConnectsOwed.clear();
            mConnectsMaybe.clear();
            mConnectsMetRestart.clear();
        }
        return;
    }
    if (event.name == "onAccessorConnected") {
        if (mUp) {
            fail("onAccessorConnected twice without onAccessorDisconnected", at);
            return;
        }
        if (mConfirmsAllowed <= 0) {
            fail("onAccessorConnected without the service's confirmation of a connect sequence", at);
            return;
        }
        --mConfirmsAllowed;
        if (!mConnectedDue.empty()) mConnectedDue.pop_front();
        accessorRow("Connecting --confirmed--> Connected");
        mUp = true;
        mLossSinceUp = false;
        mConnectsOwed.clear();
        // The confirmed sequence serves the connect requests made before the
        // first disconnect request made since it started; one made behind
        // that disconnect request acts after it, on a sequence of its own.
        while (!mDisconnectsMade.empty() && mDisconnectsMade.front() < mConfirmedFrom)
            mDisconnectsMade.pop_front();
        // Those a loss after the confirmation may have overtaken are served
        // once its ports are closed.
        const uint64_t meetLossFrom = mConnectsMeetLossFrom.value_or(UINT64_MAX);
        mConnectsMeetLossFrom.reset();
        if (mDisconnectsMade.empty()) {
            std::erase_if(mConnectsMaybe, [meetLossFrom](uint64_t number) { return number < meetLossFrom; });
        } else {
            const uint64_t behind = std::min(mDisconnectsMade.front(), meetLossFrom);
            std::erase_if(mConnectsMaybe, [behind](uint64_t number) { return number < behind; });
        }
        mConnectsMetRestart.clear();
        return;
    }
    // onAccessorDisconnected: owed by a teardown, or the answer to a
    // disconnect request that a session disconnectDevice has followed. It
    // tells the controller of a loss: the connect requests made before that
    // loss have their answer, those made after it have not.
    mUp = false;
    if (mAccessorFaulted && mNoServiceDisconnects > 0) {
        --mNoServiceDisconnects;
        return;
    }
    std::erase_if(mConnectsOwed, [this](const auto& owed) { return owed.second < mLosses; });
    if (!mDisconnectedDue.empty()) {
        mDisconnectedDue.pop_front();
        return;
    }
    auto request = std::find_if(
        mDisconnectRequests.begin(), mDisconnectRequests.end(),
        [this](const DisconnectRequest& r) { return mDisconnectDeviceLines > r.linesAtRequest; });
    if (request != mDisconnectRequests.end()) {
        // The request has acted, and every connect request made before it:
        // one that met a restart can no longer act on its own.
        while (!mConnectsMetRestart.empty() && mConnectsMetRestart.front().first < request->number)
            mConnectsMetRestart.pop_front();
        mDisconnectRequests.erase(request);
        return;
    }
    fail("onAccessorDisconnected that no teardown of the link explains", at);
}

void ReferenceModel::accessorSettle(Duration now) {
    if (mFinding || mDisconnected) return;
    // A later request starts the retries afresh: the bound runs from it.
    if (!mConnectsOwed.empty() && now > mConnectsOwed.back().first + kConnectBound + mHeldReplyTime) {
        fail(
            "a connect request went unanswered: no onAccessorConnected, no error 11520 and no disconnect "
            "asked within " +
                seconds(kConnectBound + mHeldReplyTime) + " of the request at " +
                seconds(mConnectsOwed.back().first) +
                " (an onAccessorDisconnected of a loss the request followed answers nothing)",
            now);
        return;
    }
    if (!mDisconnectRequests.empty() && now > mDisconnectRequests.front().at + kDisconnectBound) {
        fail("disconnectAccessorDevice at " + seconds(mDisconnectRequests.front().at) +
                 " got no onAccessorDisconnected within " + seconds(kDisconnectBound),
             now);
        return;
    }
    if (!mLossesDue.empty() && mLossesDue.front() && now > *mLossesDue.front()) {
        fail("a connection error at " + seconds(*mLossesDue.front() - kTeardownAnswer) +
                 " was not torn down: expected the service's disconnect sequence (startDisconnectSequence) "
                 "within " +
                 seconds(kTeardownAnswer) + ", owed by \"accessor: a connection error is torn down\"",
             now);
        return;
    }
    if (!mDisconnectSequencesDue.empty() && mDisconnectSequencesDue.front() &&
        now > *mDisconnectSequencesDue.front()) {
        fail("the service's disconnectSequenceComplete at " +
                 seconds(*mDisconnectSequencesDue.front() - kTeardownAnswer) +
                 " was not followed by the teardown (ports closed, session disconnectDevice) within " +
                 seconds(kTeardownAnswer) +
                 ", owed by \"accessor: Disconnecting --disconnectSequenceComplete--> Idle\"",
             now);
        return;
    }
    if (!mDisconnectedDue.empty() && now > mDisconnectedDue.front()) {
        fail("the link was torn down at " + seconds(mDisconnectedDue.front() - kTeardownAnswer) +
                 " and the controller did not hear onAccessorDisconnected within " + seconds(kTeardownAnswer),
             now);
        return;
    }
    if (!mConnectedDue.empty() && now > mConnectedDue.front()) {
        fail("the service confirmed the connect sequence at " +
                 seconds(mConnectedDue.front() - parts::kRelayDue) +
                 " and the controller did not hear onAccessorConnected within " + seconds(parts::kRelayDue) +
                 ", owed by \"accessor: Connecting --confirmed--> Connected\"",
             now);
        return;
    }
    if (const auto due = nextStepDue(); due && now > *due) {
        fail("the connect sequence stalled: expected " + mExpect.front() + " within " +
                 seconds(kNextStepDue) + " of " +
                 (mExpect.front() == "call openPort Admin" ? "the session connectDevice"
                                                           : "the reply before it") +
                 "; not seen",
             now);
        return;
    }
}

std::optional<Duration> ReferenceModel::nextStepDue() const {
    // A port lookup or message creation still to give nothing may fail the
    // step before its message: the teardown then explains the stall. A
    // connection error ends the attempt (its steps act on nothing), also one
    // delivered before the attempt began and acted on after it: the loss's
    // teardown is owed instead. So is a disconnect request still to act: it
    // closes the ports and the session of the attempt it meets, whose next
    // step may then never come (the request's own answer is owed).
    if (!mLive || mExpect.empty() || mPortsEmpty > 0 || mMessagesEmpty > 0 || mMessagesMaybeLeft > 0 ||
        mAttemptLost || mLossesPending > 0 || mDisconnectsPending > 0 ||
        std::any_of(mDisconnectRequests.begin(), mDisconnectRequests.end(),
                    [](const DisconnectRequest& request) { return !request.acted; }))
        return std::nullopt;
    return mExpectSince + kNextStepDue;
}

std::optional<Duration> ReferenceModel::accessorNextDue() const {
    std::optional<Duration> until;
    auto earlier = [&until](Duration due) { until = until ? std::min(*until, due) : due; };
    if (!mConnectsOwed.empty()) earlier(mConnectsOwed.back().first + kConnectBound + mHeldReplyTime);
    for (const auto& request : mDisconnectRequests) earlier(request.at + kDisconnectBound);
    for (const auto& due : mDisconnectedDue) earlier(due);
    for (const auto& due : mConnectedDue) earlier(due);
    for (const auto& due : mLossesDue)
        if (due) earlier(*due);
    for (const auto& due : mDisconnectSequencesDue)
        if (due) earlier(*due);
    if (const auto due = nextStepDue()) earlier(*due);
    return until;
}

}  // namespace sim::model
