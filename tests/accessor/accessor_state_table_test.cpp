// The accessor link's state table: every state of the link against every
// event that can reach it, one case each, on the deterministic platform; and
// a connect request made while a lost link is torn down, followed to its end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "accessorfixture.h"

namespace accessortest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zarn::dvcprx::epc_tavik::Accessor;

// The states of the link. Connecting is split by the retries left, so that a
// failed step meets both a budget that allows a restart and one used up, and
// by whether the sequence has asked the service for its confirmation; the
// link goes down after the service lost it (up, or while a step was still
// owed) or at the controller's request.
enum class From {
    Detached,
    Idle,
    Connecting,
    ConnectingLastAttempt,
    Confirming,
    Waiting,
    Failed,
    Connected,
    DisconnectingAfterLoss,
    DisconnectingAfterLossInSequence,
    DisconnectingAsked,
};

// classify() can only tell these seven apart. Both Connecting entries of From show as Connecting
// and both Disconnecting ones as Disconnecting, since neither the retries left nor the reason for
// the teardown changes what it returns.
enum class To { Detached, Idle, Connecting, Waiting, Failed, Connected, Disconnecting };

// apply() turns each of these into one call on the link, the service or the virtual clock, then
// drains the queue. The two step events do nothing when no current step is unanswered, which is
// what many rows of the table rely on.
enum class Event {
    ConnectDevice,
    StepSucceeds,
    Confirmation,
    StepFails,
    TimerExpires,
    DisconnectDevice,
    ConnectionError,
    DisconnectSequenceComplete,
    // A reply error of a step sent before a disconnectDevice gave its
    // sequence up.
    LateFailure,
    DisconnectIpc,
};

const char* name(From from) {
    switch (from) {
        case From::Detached:
            return "Detached";
        case From::Idle:
            return "Idle";
        case From::Connecting:
            return "Connecting";
        case From::ConnectingLastAttempt:
            return "ConnectingLastAttempt";
        case From::Confirming:
            return "Confirming";
        case From::Waiting:
            return "Waiting";
        case From::Failed:
            return "Failed";
        case From::Connected:
            return "Connected";
        case From::DisconnectingAfterLoss:
            return "DisconnectingAfterLoss";
        case From::DisconnectingAfterLossInSequence:
            return "DisconnectingAfterLossInSequence";
        case From::DisconnectingAsked:
            return "DisconnectingAsked";
    }
    return "?";
}

const char* name(To to) {
    switch (to) {
        case To::Detached:
            return "Detached";
        case To::Idle:
            return "Idle";
        case To::Connecting:
            return "Connecting";
        case To::Waiting:
            return "Waiting";
        case To::Failed:
            return "Failed";
        case To::Connected:
            return "Connected";
        case To::Disconnecting:
            return "Disconnecting";
    }
    return "?";
}

const char* name(Event event) {
    switch (event) {
        case Event::ConnectDevice:
            return "ConnectDevice";
        case Event::StepSucceeds:
            return "StepSucceeds";
        case Event::Confirmation:
            return "Confirmation";
        case Event::StepFails:
            return "StepFails";
        case Event::TimerExpires:
            return "TimerExpires";
        case Event::DisconnectDevice:
            return "DisconnectDevice";
        case Event::ConnectionError:
            return "ConnectionError";
        case Event::DisconnectSequenceComplete:
            return "DisconnectSequenceComplete";
        case Event::LateFailure:
            return "LateFailure";
        case Event::DisconnectIpc:
            return "DisconnectIpc";
    }
    return "?";
}

// Lets a failed comparison of classify() with the table print the state's name instead of a bare
// number. It has to stay in the namespace of To, where googletest finds it by argument-dependent
// lookup.
std::ostream& operator<<(std::ostream& out, To to) {
    return out << name(to);
}

// The link's state as its fields show it.
To classify(const zarn::dvcprx::epc_tavik::AccessorTestPeer::Snapshot& s) {
    // The order of these tests decides the answer, because several fields can be set at once.
    // Without a session the rest is not looked at.
    if (!s.session) return To::Detached;
    // Comes before the connected flag is read: after a loss that flag is still set while the
    // service runs its disconnect, and such a link must count as Disconnecting.
    if (s.disconnectsPending > 0) return To::Disconnecting;
    // -1 stands for no timer armed.
    if (s.retryTimer != -1) return To::Waiting;
    // The connected flag alone does not prove that the link is up. It can outlive a loss whose
    // teardown has completed, and with no active sequence such a link falls through to Idle, as
    // the row DisconnectingAfterLoss x DisconnectSequenceComplete expects.
    if (s.sequenceActive) return s.connected ? To::Connected : To::Connecting;
    // The retries are used up and the failed attempt's ports are still open.
    if (s.connectRequested && s.retryCount == 0 && !s.openPorts.empty()) return To::Failed;
    return To::Idle;
}

// The service's journal with the sends cut to port and command and the
// engine's identity left out.
Lines shortJournal(const Lines& journal) {
    Lines lines;
    for (const auto& line : journal) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (line.rfind("send ", 0) == 0) {
            // Cuts at the first space after the command: "send port=Admin cmd=0x1 data0/29
            // value3/4=0x0" becomes "send port=Admin cmd=0x1". When nothing follows the command
            // the search finds no space and the whole line is kept.
            lines.push_back(line.substr(0, line.find(' ', line.find("cmd="))));
        } else if (line.rfind("connectDevice ", 0) == 0) {
            // The space in the prefix limits this to lines that carry arguments. A
            // "disconnectDevice" line does not start this way and is copied unchanged below.
            lines.push_back("connectDevice");
        } else {
            lines.push_back(line);
        }
    }
    return lines;
}

// One row of the table. The two lists are compared whole and in order with what was recorded after
// the event, so an empty list asserts that no call was made, not that calls are of no interest.
struct Case {
    From from;
    Event event;
    To to;
    // The service calls, the client calls and the reports of 11520 that the
    // event causes.
    Lines service;
    Lines client;
    // The number of reports added by the event itself, not the total since the start of the test.
    int errors = 0;
    // A level-1 trace the event makes, when one matters.
    std::string trace = {};
};

// googletest calls this to show the parameter of a failed test; without it the struct would be
// printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << name(c.from) << " x " << name(c.event);
}

// These lists must stay above kCases, which copies them. They are filled at run time in the order
// of definition, so a row built before its list would copy an empty one.
const Lines kNothing{};
// The start of a sequence as far as it gets while the service holds its answers: the admin message
// goes out and nothing follows until it is answered.
const Lines kStart{"connectDevice", "openPort Admin", "send port=Admin cmd=0x1"};
// The teardown of an attempt that got no further than its admin port.
const Lines kCloseAdmin{"closePort Admin", "disconnectDevice"};
// The teardown of a complete link. The closes are expected in this fixed order, with the device
// let go last.
const Lines kCloseAll{"closePort Admin", "closePort PrintData", "closePort Print",
                      "closePort Trans", "closePort Scan",      "disconnectDevice"};
// The end of the session closes no port one by one, not even from Connected, and the rows expect
// no client call with it.
const Lines kDetach{"detach", "close"};
const Lines kDown{"onAccessorDisconnected"};

// Takes the first list by value, so the shared constants stay unchanged. concat(kCloseAdmin,
// kStart) gives 2 + 3 = 5 lines, with the close ahead of the new connectDevice.
Lines concat(Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// clang-format off
const Case kCases[] = {
    // After disconnectIPC nothing acts any more.
    {From::Detached, Event::ConnectDevice, To::Detached, kNothing, kNothing},
    {From::Detached, Event::StepSucceeds, To::Detached, kNothing, kNothing},
    {From::Detached, Event::Confirmation, To::Detached, kNothing, kNothing},
    {From::Detached, Event::StepFails, To::Detached, kNothing, kNothing},
    {From::Detached, Event::TimerExpires, To::Detached, kNothing, kNothing},
    {From::Detached, Event::DisconnectDevice, To::Detached, kNothing, kNothing},
    {From::Detached, Event::ConnectionError, To::Detached, kNothing, kNothing},
    {From::Detached, Event::DisconnectSequenceComplete, To::Detached, kNothing, kNothing},
    {From::Detached, Event::LateFailure, To::Detached, kNothing, kNothing},
    {From::Detached, Event::DisconnectIpc, To::Detached, kNothing, kNothing},

    {From::Idle, Event::ConnectDevice, To::Connecting, kStart, kNothing},
    {From::Idle, Event::StepSucceeds, To::Idle, kNothing, kNothing},
    // No sequence asked for a confirmation.
    {From::Idle, Event::Confirmation, To::Idle, kNothing, kNothing},
    {From::Idle, Event::StepFails, To::Idle, kNothing, kNothing},
    {From::Idle, Event::TimerExpires, To::Idle, kNothing, kNothing},
    {From::Idle, Event::DisconnectDevice, To::Idle, {"disconnectDevice"}, kDown, 0,
     "Accessor::disconnectDevice [Don't inform Accessor clients]"},
    {From::Idle, Event::ConnectionError, To::Disconnecting, {"startDisconnectSequence"}, kNothing, 0,
     "Accessor::connectionError"},
    {From::Idle, Event::DisconnectSequenceComplete, To::Idle, {"disconnectDevice"}, kDown},
    {From::Idle, Event::LateFailure, To::Idle, kNothing, kNothing},
    {From::Idle, Event::DisconnectIpc, To::Detached, kDetach, kNothing},

    // A second request goes on with the sequence under way.
    {From::Connecting, Event::ConnectDevice, To::Connecting, kNothing, kNothing, 0,
     "Accessor::connectDevice ignored [connect sequence in progress]"},
    {From::Connecting, Event::StepSucceeds, To::Connecting,
     {"openPort PrintData", "openPort Print", "send port=Print cmd=0x1001"}, kNothing},
    {From::Connecting, Event::Confirmation, To::Connecting, kNothing, kNothing},
    {From::Connecting, Event::StepFails, To::Waiting, kCloseAdmin, kNothing},
    {From::Connecting, Event::TimerExpires, To::Connecting, kNothing, kNothing},
    {From::Connecting, Event::DisconnectDevice, To::Idle, kCloseAdmin, kDown, 0,
     "Accessor::disconnectDevice [Don't inform Accessor clients]"},
    {From::Connecting, Event::ConnectionError, To::Disconnecting, {"startDisconnectSequence"}, kNothing},
    {From::Connecting, Event::DisconnectSequenceComplete, To::Idle, kCloseAdmin, kDown},
    {From::Connecting, Event::LateFailure, To::Connecting, kNothing, kNothing},
    {From::Connecting, Event::DisconnectIpc, To::Detached, kDetach, kNothing},

    {From::ConnectingLastAttempt, Event::ConnectDevice, To::Connecting, kNothing, kNothing, 0,
     "Accessor::connectDevice ignored [connect sequence in progress]"},
    {From::ConnectingLastAttempt, Event::StepSucceeds, To::Connecting,
     {"openPort PrintData", "openPort Print", "send port=Print cmd=0x1001"}, kNothing},
    {From::ConnectingLastAttempt, Event::Confirmation, To::Connecting, kNothing, kNothing},
    // The ports of the failed attempt stay open.
    {From::ConnectingLastAttempt, Event::StepFails, To::Failed, kNothing, kNothing, 1, "Accessor::retry FAIL"},
    {From::ConnectingLastAttempt, Event::TimerExpires, To::Connecting, kNothing, kNothing},
    {From::ConnectingLastAttempt, Event::DisconnectDevice, To::Idle, kCloseAdmin, kDown},
    {From::ConnectingLastAttempt, Event::ConnectionError, To::Disconnecting, {"startDisconnectSequence"},
     kNothing},
    {From::ConnectingLastAttempt, Event::DisconnectSequenceComplete, To::Idle, kCloseAdmin, kDown},
    {From::ConnectingLastAttempt, Event::LateFailure, To::Connecting, kNothing, kNothing},
    {From::ConnectingLastAttempt, Event::DisconnectIpc, To::Detached, kDetach, kNothing},

    // The service has been asked to confirm the sequence.
    {From::Confirming, Event::ConnectDevice, To::Connecting, kNothing, kNothing, 0,
     "Accessor::connectDevice ignored [connect sequence in progress]"},
    {From::Confirming, Event::StepSucceeds, To::Connecting, kNothing, kNothing},
    {From::Confirming, Event::Confirmation, To::Connected, kNothing, {"onAccessorConnected"}},
    {From::Confirming, Event::StepFails, To::Connecting, kNothing, kNothing},
    {From::Confirming, Event::TimerExpires, To::Connecting, kNothing, kNothing},
    {From::Confirming, Event::DisconnectDevice, To::Idle, kCloseAll, kDown, 0,
     "Accessor::disconnectDevice [Don't inform Accessor clients]"},
    // The sequence is over: its confirmation, should it come, acts on nothing.
    {From::Confirming, Event::ConnectionError, To::Disconnecting, {"startDisconnectSequence"}, kNothing, 0,
     "Accessor::connectionError"},
    {From::Confirming, Event::DisconnectSequenceComplete, To::Idle, kCloseAll, kDown},
    {From::Confirming, Event::LateFailure, To::Connecting, kNothing, kNothing},
    {From::Confirming, Event::DisconnectIpc, To::Detached, kDetach, kNothing},

    // A new request gives the pause up and starts at once.
    {From::Waiting, Event::ConnectDevice, To::Connecting, kStart, kNothing},
    {From::Waiting, Event::StepSucceeds, To::Waiting, kNothing, kNothing},
    {From::Waiting, Event::Confirmation, To::Waiting, kNothing, kNothing},
    {From::Waiting, Event::StepFails, To::Waiting, kNothing, kNothing},
    {From::Waiting, Event::TimerExpires, To::Connecting, kStart, kNothing},
    {From::Waiting, Event::DisconnectDevice, To::Idle, {"disconnectDevice"}, kDown},
    {From::Waiting, Event::ConnectionError, To::Disconnecting, {"startDisconnectSequence"}, kNothing},
    // The request stands: the pause goes on.
    {From::Waiting, Event::DisconnectSequenceComplete, To::Waiting, {"disconnectDevice"}, kDown},
    {From::Waiting, Event::LateFailure, To::Waiting, kNothing, kNothing},
    {From::Waiting, Event::DisconnectIpc, To::Detached, kDetach, kNothing},

    // A new request closes the failed attempt's ports before it opens its own.
    {From::Failed, Event::ConnectDevice, To::Connecting, concat(kCloseAdmin, kStart), kNothing},
    {From::Failed, Event::StepSucceeds, To::Failed, kNothing, kNothing},
    {From::Failed, Event::Confirmation, To::Failed, kNothing, kNothing},
    {From::Failed, Event::StepFails, To::Failed, kNothing, kNothing},
    {From::Failed, Event::TimerExpires, To::Failed, kNothing, kNothing},
    {From::Failed, Event::DisconnectDevice, To::Idle, kCloseAdmin, kDown},
    {From::Failed, Event::ConnectionError, To::Disconnecting, {"startDisconnectSequence"}, kNothing},
    {From::Failed, Event::DisconnectSequenceComplete, To::Idle, kCloseAdmin, kDown},
    {From::Failed, Event::LateFailure, To::Failed, kNothing, kNothing},
    {From::Failed, Event::DisconnectIpc, To::Detached, kDetach, kNothing},

    // A link that is up and stays up: no second login, no teardown.
    {From::Connected, Event::ConnectDevice, To::Connected, kNothing, kNothing, 0,
     "Accessor::connectDevice ignored [already connected]"},
    {From::Connected, Event::StepSucceeds, To::Connected, kNothing, kNothing},
    // A second confirmation tells the controller nothing it knows already.
    {From::Connected, Event::Confirmation, To::Connected, kNothing, kNothing},
    {From::Connected, Event::StepFails, To::Connected, kNothing, kNothing},
    {From::Connected, Event::TimerExpires, To::Connected, kNothing, kNothing},
    {From::Connected, Event::DisconnectDevice, To::Disconnecting, {"startDisconnectSequence"}, kNothing, 0,
     "Accessor::disconnectDevice [Inform Accessor clients]"},
    {From::Connected, Event::ConnectionError, To::Disconnecting, {"startDisconnectSequence"}, kNothing, 0,
     "Accessor::connectionError"},
    {From::Connected, Event::DisconnectSequenceComplete, To::Idle, kCloseAll, kDown},
    {From::Connected, Event::LateFailure, To::Connected, kNothing, kNothing},
    {From::Connected, Event::DisconnectIpc, To::Detached, kDetach, kNothing},

    // The request waits until the disconnect has closed the ports.
    {From::DisconnectingAfterLoss, Event::ConnectDevice, To::Disconnecting, kNothing, kNothing, 0,
     "Accessor::connectDevice [after the disconnect in progress]"},
    {From::DisconnectingAfterLoss, Event::StepSucceeds, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAfterLoss, Event::Confirmation, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAfterLoss, Event::StepFails, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAfterLoss, Event::TimerExpires, To::Disconnecting, kNothing, kNothing},
    // mConnected is still set: the controller's disconnect runs the service's sequence again.
    {From::DisconnectingAfterLoss, Event::DisconnectDevice, To::Disconnecting, {"startDisconnectSequence"},
     kNothing, 0, "Accessor::disconnectDevice [Inform Accessor clients]"},
    {From::DisconnectingAfterLoss, Event::ConnectionError, To::Disconnecting, {"startDisconnectSequence"},
     kNothing},
    {From::DisconnectingAfterLoss, Event::DisconnectSequenceComplete, To::Idle, kCloseAll, kDown},
    {From::DisconnectingAfterLoss, Event::LateFailure, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAfterLoss, Event::DisconnectIpc, To::Detached, kDetach, kNothing},

    // The loss ended the sequence: its owed step's success and a
    // confirmation act on nothing; a failure of the step still goes to the
    // retry logic, as the request stands.
    {From::DisconnectingAfterLossInSequence, Event::ConnectDevice, To::Disconnecting, kNothing, kNothing, 0,
     "Accessor::connectDevice [after the disconnect in progress]"},
    {From::DisconnectingAfterLossInSequence, Event::StepSucceeds, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAfterLossInSequence, Event::Confirmation, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAfterLossInSequence, Event::StepFails, To::Disconnecting, kCloseAdmin, kNothing},
    {From::DisconnectingAfterLossInSequence, Event::TimerExpires, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAfterLossInSequence, Event::DisconnectDevice, To::Disconnecting, kCloseAdmin, kDown, 0,
     "Accessor::disconnectDevice [Don't inform Accessor clients]"},
    {From::DisconnectingAfterLossInSequence, Event::ConnectionError, To::Disconnecting,
     {"startDisconnectSequence"}, kNothing},
    {From::DisconnectingAfterLossInSequence, Event::DisconnectSequenceComplete, To::Idle, kCloseAdmin, kDown},
    {From::DisconnectingAfterLossInSequence, Event::LateFailure, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAfterLossInSequence, Event::DisconnectIpc, To::Detached, kDetach, kNothing},

    {From::DisconnectingAsked, Event::ConnectDevice, To::Disconnecting, kNothing, kNothing, 0,
     "Accessor::connectDevice [after the disconnect in progress]"},
    {From::DisconnectingAsked, Event::StepSucceeds, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAsked, Event::Confirmation, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAsked, Event::StepFails, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAsked, Event::TimerExpires, To::Disconnecting, kNothing, kNothing},
    // Not connected any more: this disconnect closes the ports at once; the
    // service's own sequence is still to complete.
    {From::DisconnectingAsked, Event::DisconnectDevice, To::Disconnecting, kCloseAll, kDown, 0,
     "Accessor::disconnectDevice [Don't inform Accessor clients]"},
    {From::DisconnectingAsked, Event::ConnectionError, To::Disconnecting, {"startDisconnectSequence"},
     kNothing},
    {From::DisconnectingAsked, Event::DisconnectSequenceComplete, To::Idle, kCloseAll, kDown},
    {From::DisconnectingAsked, Event::LateFailure, To::Disconnecting, kNothing, kNothing},
    {From::DisconnectingAsked, Event::DisconnectIpc, To::Detached, kDetach, kNothing},
};
// clang-format on

class AccessorStateTableTest : public AccessorTest, public ::testing::WithParamInterface<Case> {
  protected:
    // How the service answers the messages sent to it. Hold leaves a message pending, so that a
    // test can answer it later by its number or let it fail.
    enum class Mode { Succeed, Fail, Hold };

    AccessorStateTableTest() {
        // The callback reads mMode at each call, so a test switches the answers by setting the
        // field and need not install another callback.
        answerWith([this](const SentMessage&) {
            switch (mMode) {
                case Mode::Succeed:
                    return Outcome::Success;
                case Mode::Fail:
                    // A reply whose result is 0 counts as a failed step; it is what drives the
                    // link into its retries.
                    return Outcome::Result0;
                case Mode::Hold:
                    break;
            }
            return Outcome::Hold;
        });
    }

    // Requests only queue work on the link. Its state and the journals are worth reading only
    // after the queue has been drained.
    void run() { mPlatform.runUntilIdle(); }

    // The mode is set before the request because the answers are already needed while the queue
    // runs.
    void connect(Mode mode) {
        mMode = mode;
        mAccessor->connectDevice();
        run();
    }

    // Takes the link through all steps and the service's confirmation; without the latter it would
    // still be Connecting. Hold is restored at the end so that a message sent later stays
    // unanswered.
    void confirmed() {
        connect(Mode::Succeed);
        ASSERT_TRUE(mService.connectSequenceComplete());
        run();
        mMode = Mode::Hold;
    }

    // Every state keeps a step of a sequence that a disconnectDevice gave
    // up, for the late failure.
    void enter(From from) {
        start();
        connect(Mode::Hold);
        ASSERT_EQ(mService.pendingCount(), 1u);
        mStale = mService.pending().back().number;
        mAccessor->disconnectDevice();
        run();
        switch (from) {
            case From::Detached:
                mAccessor->disconnectIPC();
                run();
                break;
            case From::Idle:
                break;
            case From::Connecting:
                connect(Mode::Hold);
                break;
            case From::ConnectingLastAttempt:
                connect(Mode::Fail);
                for (int restart = 1; restart <= 11; ++restart) mPlatform.advance(Accessor::kRetryDelayMs);
                mMode = Mode::Hold;
                mPlatform.advance(Accessor::kRetryDelayMs);
                ASSERT_EQ(state().retryCount, 0);
                break;
            case From::Confirming:
                connect(Mode::Succeed);
                mMode = Mode::Hold;
                break;
            case From::Waiting:
                connect(Mode::Fail);
                mMode = Mode::Hold;
                break;
            case From::Failed:
                connect(Mode::Fail);
                for (int restart = 1; restart <= 12; ++restart) mPlatform.advance(Accessor::kRetryDelayMs);
                ASSERT_THAT(mConnector.errorReports(), ElementsAre(Accessor::kRetriesUsedUpCode));
                mMode = Mode::Hold;
                break;
            case From::Connected:
                confirmed();
                break;
            case From::DisconnectingAfterLoss:
                confirmed();
                ASSERT_TRUE(mService.connectionError());
                run();
                break;
            case From::DisconnectingAfterLossInSequence:
                connect(Mode::Hold);
                ASSERT_TRUE(mService.connectionError());
                run();
                break;
            case From::DisconnectingAsked:
                confirmed();
                mAccessor->disconnectDevice();
                run();
                break;
        }
        mService.clearJournal();
        mClient.clear();
        mPlatform.capture().clear();
        mErrorsBefore = mConnector.errorReports().size();
    }

    // The newest message still unanswered, unless it is the given-up one.
    int currentStep() const {
        const auto pending = mService.pending();
        // 0 means that there is no current step, so apply() can use the result as a condition. The
        // empty list is tested first, which keeps back() from being called on it. In Idle only the
        // given-up message is pending and the result is 0.
        return pending.empty() || pending.back().number == mStale ? 0 : pending.back().number;
    }

    void apply(Event event) {
        switch (event) {
            case Event::ConnectDevice:
                mAccessor->connectDevice();
                break;
            case Event::StepSucceeds:
                if (const int step = currentStep()) {
                    // The admin step needs the prepared admin reply, the other steps get a short
                    // one. back() is the message that currentStep() has just chosen, as nothing
                    // ran in between.
                    const bool admin = mService.pending().back().command == kAdmin;
                    mService.reply(step, admin ? mAdminReply : ReplyFields{{0, 1}});
                }
                break;
            case Event::Confirmation:
                // The result is not asserted here, unlike in enter(): the event is applied in
                // states where a confirmation is not expected, and the row judges what comes of
                // it.
                mService.connectSequenceComplete();
                break;
            case Event::StepFails:
                if (const int step = currentStep()) mService.fail(step);
                break;
            case Event::TimerExpires:
                // The clock has not moved since enter() armed a timer, so one full delay is
                // exactly enough to expire it. Where no timer is pending, only time passes.
                mPlatform.advance(Accessor::kRetryDelayMs);
                break;
            case Event::DisconnectDevice:
                mAccessor->disconnectDevice();
                break;
            case Event::ConnectionError:
                mService.connectionError();
                break;
            case Event::DisconnectSequenceComplete:
                mService.disconnectSequenceComplete();
                break;
            case Event::LateFailure:
                // Fails the message of the sequence given up in enter(), whatever newer message is
                // pending. The table expects no effect from it in each state.
                mService.fail(mStale);
                break;
            case Event::DisconnectIpc:
                mAccessor->disconnectIPC();
                break;
        }
        run();
    }

    // Must start as Hold: enter() needs its first message to stay unanswered.
    Mode mMode = Mode::Hold;
    int mStale = 0;
    size_t mErrorsBefore = 0;
};

// Runs once for each row, with 9 states times 10 events making 90. A new state or event needs its
// rows added to kCases by hand.
TEST_P(AccessorStateTableTest, EachEventInEachStateHasTheOutcomeOfTheTable) {
    const Case& c = GetParam();
    enter(c.from);
    apply(c.event);
    EXPECT_EQ(shortJournal(mService.journal()), c.service);
    EXPECT_EQ(mClient.lines(), c.client);
    EXPECT_EQ(mConnector.errorReports().size() - mErrorsBefore, static_cast<size_t>(c.errors));
    EXPECT_EQ(classify(state()), c.to);
    // A row without a trace text makes no statement about traces.
    if (!c.trace.empty()) {
        EXPECT_TRUE(mPlatform.capture().hasTrace(1, c.trace)) << c.trace;
    }
    // A link that goes down, or is down, never says it is still connected.
    EXPECT_FALSE(mPlatform.capture().hasTrace(1, "Accessor::connectDevice ignored [already connected]") &&
                 c.from != From::Connected);
}

// Names each test after its row, for example Idle_ConnectDevice. googletest requires unique names,
// so a pair of state and event may appear only once in the table.
INSTANTIATE_TEST_SUITE_P(Table, AccessorStateTableTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    return std::string(name(info.param.from)) + "_" + name(info.param.event);
});

// --- a connect request while a lost link is torn down -------------------

class AccessorLinkLostTest : public AccessorTest {
  protected:
    // Brings the link up and then empties the three records, so that each test sees only what
    // happens from the loss on.
    void connected() {
        startAndClear();
        answerAllWithSuccess();
        mAccessor->connectDevice();
        mPlatform.runUntilIdle();
        ASSERT_TRUE(mService.connectSequenceComplete());
        mPlatform.runUntilIdle();
        ASSERT_THAT(mClient.lines(), ElementsAre("onAccessorConnected"));
        mClient.clear();
        mService.clearJournal();
        mPlatform.capture().clear();
    }
    // The number of attempts since the journal was last cleared, as each attempt begins with one
    // connectDevice line.
    size_t starts() const { return journalStartingWith("connectDevice").size(); }
};

// The controller asks for the link again after it was lost: once the service
// has completed the disconnect, one fresh sequence runs with twelve restarts.
TEST_F(AccessorLinkLostTest, AConnectDuringTheTeardownOfALostLinkRunsAFreshSequenceAfterTheClose) {
    connected();
    ASSERT_TRUE(mService.connectionError());
    mPlatform.runUntilIdle();
    // From here on each message fails, so the sequence that follows the close has to spend its
    // whole budget.
    answerWith([](const SentMessage&) { return Outcome::Result0; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    EXPECT_THAT(mService.journal(), ElementsAre("startDisconnectSequence")) << "nothing starts yet";
    EXPECT_FALSE(mPlatform.capture().hasTrace(1, "Accessor::connectDevice ignored [already connected]"));

    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    const Lines journal = mService.journal();
    // Guards the range taken below, which would run past the end of a shorter journal. The 8 lines
    // are the start of the disconnect, five closed ports, the release of the device and the first
    // line of the new sequence; more may follow.
    ASSERT_GE(journal.size(), 8u);
    EXPECT_EQ(Lines(journal.begin(), journal.begin() + 8),
              Lines({"startDisconnectSequence", "closePort Admin", "closePort PrintData", "closePort Print",
                     "closePort Trans", "closePort Scan", "disconnectDevice",
                     "connectDevice id=60 address=127.0.0.9"}));
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    EXPECT_EQ(starts(), 1u);

    for (int restart = 1; restart <= 12; ++restart) {
        mPlatform.advance(Accessor::kRetryDelayMs);
        // The first attempt counts as well, so restart 1 makes 2 starts and restart 12 makes 13.
        EXPECT_EQ(starts(), static_cast<size_t>(restart + 1));
    }
    EXPECT_THAT(mConnector.errorReports(), ElementsAre(Accessor::kRetriesUsedUpCode));
    // Six times the retry delay: a timer left over after the report would show up as a fourteenth
    // start.
    mPlatform.advance(60000);
    EXPECT_EQ(starts(), 13u);
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
}

// The same with the service confirming the new sequence: the controller hears
// the link go down, then come up again.
TEST_F(AccessorLinkLostTest, TheLinkComesUpAgainAfterTheLossItsRequestFollowed) {
    connected();
    ASSERT_TRUE(mService.connectionError());
    // Here the queue is not run between the loss and the request, so the request must find its
    // place behind the teardown without a pause in between.
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected", "onAccessorConnected"));
    const auto snapshot = state();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_EQ(snapshot.openPorts.size(), 5u);
    // The waiting request got a full budget and no step has failed, so nothing has been taken from
    // it.
    EXPECT_EQ(snapshot.retryCount, 12);
}

// A loss while the sequence runs: the step it cut short acts on nothing once
// a new request waits, so its late failure starts no pause beside the new
// sequence.
TEST_F(AccessorLinkLostTest, TheStepALossCutShortActsOnNothingOnceANewRequestWaits) {
    startAndClear();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mService.pendingCount(), 1u);
    ASSERT_TRUE(mService.connectionError());
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    // Fails the admin message of the sequence that the loss interrupted. Without the waiting
    // request this failure would arm a retry pause, so the empty timer list is the proof that it
    // was dropped.
    ASSERT_TRUE(mService.failOldest());
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.virtualTime().pendingTimers().empty());

    // Success is set up only now: the earlier message had to stay unanswered until it was failed
    // by hand.
    answerAllWithSuccess();
    mService.clearJournal();
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    // Only the admin port had been opened before the loss, so it is the only one closed ahead of
    // the new sequence.
    EXPECT_EQ(mService.journal(), concat({"closePort Admin", "disconnectDevice"}, sequenceLines(true)));
    mPlatform.advance(60000);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(state().openPorts.size(), 5u);
}

// The retry pause ends while a lost link is torn down: the restart waits for
// the close, so that the close takes nothing of it.
TEST_F(AccessorLinkLostTest, ARestartDueDuringTheTeardownOfALostLinkWaitsForTheClose) {
    startAndClear();
    int adminMessages = 0;
    answerWith([&](const SentMessage& message) {
        // Only the first admin message fails. The restart's admin message is the second one and
        // succeeds, as do the messages of the other steps.
        if (message.command != kAdmin) return Outcome::Success;
        return ++adminMessages == 1 ? Outcome::Result0 : Outcome::Success;
    });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mPlatform.virtualTime().pendingTimers().size(), 1u);
    // The loss arrives during the pause and does not cancel the timer, which is why it can still
    // expire in the middle of the teardown.
    ASSERT_TRUE(mService.connectionError());
    mPlatform.runUntilIdle();
    mService.clearJournal();

    mPlatform.advance(Accessor::kRetryDelayMs);
    EXPECT_THAT(mService.journal(), IsEmpty()) << "the restart waits for the close";
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    // No port is closed here, because the failed attempt closed its admin port before the pause
    // began. The restart that was held back follows the release of the device.
    EXPECT_EQ(mService.journal(), concat({"disconnectDevice"}, sequenceLines(true)));
    // The one failure took 1 of 12. A restart goes on with the budget it has, whereas a new
    // connectDevice would have set it back to 12.
    EXPECT_EQ(state().retryCount, 11);
}

// --- a loss during the last steps of the sequence -----------------------

// Where the connection error meets the sequence's last steps, and when the
// service hands back what was still owed.
struct LossCase {
    const char* name;
    // The event-notification reply was given before the loss (the sequence
    // has asked for its confirmation), or is given after it.
    bool eventsAnsweredBeforeLoss;
    // The owed reply, or the confirmation, comes before the service completes
    // the disconnect; otherwise after it.
    bool lateBeforeClose;
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

const LossCase kLossCases[] = {
    {"EventsReplyBeforeClose", false, true},
    {"EventsReplyAfterClose", false, false},
    {"ConfirmationBeforeClose", true, true},
    {"ConfirmationAfterClose", true, false},
};

class AccessorLossInLastStepTest : public AccessorTest, public ::testing::WithParamInterface<LossCase> {};

// The attempt the loss cut short is over: its late steps, replies and
// confirmation act on nothing, and the controller never hears the link up.
TEST_P(AccessorLossInLastStepTest, TheAttemptEndsAndTheControllerNeverHearsItUp) {
    const LossCase& c = GetParam();
    startAndClear();
    answerWith([&c](const SentMessage& message) {
        return message.command == kEvents && !c.eventsAnsweredBeforeLoss ? Outcome::Hold : Outcome::Success;
    });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(journalStartingWith("completeConnectSequence").size(), c.eventsAnsweredBeforeLoss ? 1u : 0u);
    const int events = c.eventsAnsweredBeforeLoss ? 0 : mService.pending().back().number;
    mService.clearJournal();

    ASSERT_TRUE(mService.connectionError());
    mPlatform.runUntilIdle();
    auto late = [&] {
        if (c.eventsAnsweredBeforeLoss) {
            ASSERT_TRUE(mService.connectSequenceComplete());
        } else {
            ASSERT_TRUE(mService.reply(events, {{0, 1}}));
        }
        mPlatform.runUntilIdle();
        if (!c.eventsAnsweredBeforeLoss) {
            // Should the attempt have asked for it after all.
            mService.connectSequenceComplete();
            mPlatform.runUntilIdle();
        }
    };
    if (c.lateBeforeClose) late();
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    if (!c.lateBeforeClose) late();

    EXPECT_EQ(mService.journal(),
              Lines({"startDisconnectSequence", "closePort Admin", "closePort PrintData", "closePort Print",
                     "closePort Trans", "closePort Scan", "disconnectDevice"}));
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    mPlatform.advance(60000);
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    EXPECT_EQ(journalStartingWith("connectDevice").size(), 0u);
    const auto snapshot = state();
    EXPECT_FALSE(snapshot.sequenceActive);
    EXPECT_THAT(snapshot.openPorts, IsEmpty());

    // A new request brings the link up with a sequence of its own, reported
    // after that sequence's confirmation.
    answerAllWithSuccess();
    mService.clearJournal();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    EXPECT_EQ(mService.journal(), sequenceLines(true));
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected", "onAccessorConnected"));
}

INSTANTIATE_TEST_SUITE_P(Loss, AccessorLossInLastStepTest, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The step the loss cut short fails once the device connection is gone: the
// request still stands, so the retry logic restarts the sequence after its
// pause, and only that sequence's confirmation brings the link up.
TEST_F(AccessorTest, ALossInTheLastStepIsRestartedForTheStandingRequestAfterTheStepFails) {
    startAndClear();
    answerWith([](const SentMessage& message) {
        return message.command == kEvents ? Outcome::Hold : Outcome::Success;
    });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    const int events = mService.pending().back().number;
    ASSERT_TRUE(mService.connectionError());
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.fail(events));
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    EXPECT_EQ(state().retryCount, 11);

    answerAllWithSuccess();
    mService.clearJournal();
    mPlatform.advance(Accessor::kRetryDelayMs);
    EXPECT_EQ(mService.journal(), sequenceLines(true));
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected", "onAccessorConnected"));
}

// --- a connect request that meets a sequence already under way ----------

// Where the request meets the link; each is served without a second login,
// and the restarts are counted from it.
enum class Meets { Restart, RestartAfterLoss };

struct MeetsCase {
    const char* name;
    Meets meets;
};

void PrintTo(const MeetsCase& c, std::ostream* out) {
    *out << c.name;
}

const MeetsCase kMeetsCases[] = {
    {"ARestartUnderWay", Meets::Restart},
    {"ARestartDueDuringTheTeardownOfALoss", Meets::RestartAfterLoss},
};

class AccessorRequestMeetsSequenceTest : public AccessorTest,
                                         public ::testing::WithParamInterface<MeetsCase> {
  protected:
    size_t starts() const { return journalStartingWith("connectDevice").size(); }
};

TEST_P(AccessorRequestMeetsSequenceTest, ARequestRestoresTheTwelveRestartsWithoutASecondSequence) {
    const MeetsCase& c = GetParam();
    startAndClear();
    bool hold = false;
    answerWith([&hold](const SentMessage&) { return hold ? Outcome::Hold : Outcome::Result0; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    mPlatform.advance(Accessor::kRetryDelayMs);
    switch (c.meets) {
        case Meets::Restart:
            hold = true;
            mPlatform.advance(Accessor::kRetryDelayMs);
            ASSERT_EQ(mService.pendingCount(), 1u);
            break;
        case Meets::RestartAfterLoss:
            ASSERT_TRUE(mService.connectionError());
            mPlatform.runUntilIdle();
            mPlatform.advance(Accessor::kRetryDelayMs);
            break;
    }
    ASSERT_EQ(state().retryCount, 10);
    mService.clearJournal();

    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    EXPECT_EQ(starts(), 0u) << "no second sequence";
    EXPECT_EQ(state().retryCount, 12);

    // From the request on, a link that fails every time restarts twelve
    // times before error 11520.
    hold = false;
    answerWith([](const SentMessage&) { return Outcome::Result0; });
    switch (c.meets) {
        case Meets::Restart:
            ASSERT_TRUE(mService.failOldest());
            break;
        case Meets::RestartAfterLoss:
            ASSERT_TRUE(mService.disconnectSequenceComplete());
            break;
    }
    mPlatform.runUntilIdle();
    // The restart that waited for the teardown starts once the ports are closed.
    const size_t first = c.meets == Meets::RestartAfterLoss ? 1u : 0u;
    EXPECT_EQ(starts(), first);
    for (int restart = 1; restart <= 12; ++restart) {
        SCOPED_TRACE(::testing::Message() << "restart " << restart);
        EXPECT_THAT(mConnector.errorReports(), IsEmpty());
        mPlatform.advance(Accessor::kRetryDelayMs);
        EXPECT_EQ(starts(), first + static_cast<size_t>(restart));
    }
    EXPECT_THAT(mConnector.errorReports(), ElementsAre(Accessor::kRetriesUsedUpCode));
    mPlatform.advance(60000);
    EXPECT_EQ(starts(), first + 12u);
}

INSTANTIATE_TEST_SUITE_P(Meets, AccessorRequestMeetsSequenceTest, ::testing::ValuesIn(kMeetsCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace accessortest
