// The accessor link's retries on virtual time, the disconnect branches, the
// end of the session and the events that come too late, on the
// deterministic platform; and that no trace carries a secret.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accessorfixture.h"
#include "zarn/proglibs/timeservice/ITimeService.h"

namespace accessortest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zarn::iface::accessori::PortType_Admin;
using zarn::proglibs::timeservice::ITimeNotify;
using zarn::proglibs::timeservice::ITimeService;

std::string retryTrace(int count) {
    return "Accessor: scheduleRetry() Retrying in 10000ms (mInner->mConnectionRetryCount " +
           std::to_string(count) + ").";
}

// --- retries on virtual time -------------------------------------------

TEST_F(AccessorTest, ARequestThatAlwaysFailsRestartsTwelveTimesThenReportsOnce) {
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Result0; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(journalStartingWith("connectDevice").size(), 1u);

    for (int restart = 1; restart <= 12; ++restart) {
        SCOPED_TRACE(::testing::Message() << "restart " << restart);
        ASSERT_EQ(mPlatform.virtualTime().pendingTimers().size(), 1u);
        mPlatform.advance(9999);
        EXPECT_EQ(journalStartingWith("connectDevice").size(), static_cast<size_t>(restart))
            << "nothing before the pause is over";
        mPlatform.advance(1);
        EXPECT_EQ(journalStartingWith("connectDevice").size(), static_cast<size_t>(restart + 1));
        EXPECT_TRUE(mPlatform.capture().hasTrace(2, "Accessor: startRetry()"));
    }
    // The 13th failure uses the budget up.
    EXPECT_TRUE(mPlatform.virtualTime().pendingTimers().empty());
    Lines counts;
    for (const auto& message : mPlatform.capture().traceMessages(2)) {
        if (message.rfind("Accessor: scheduleRetry() Retrying", 0) == 0) {
            counts.push_back(message);
        }
    }
    Lines expected;
    for (int count = 12; count >= 1; --count) {
        expected.push_back(retryTrace(count));
    }
    EXPECT_EQ(counts, expected);
    EXPECT_THAT(mConnector.errorReports(), ElementsAre(11520));
    size_t failTraces = 0;
    for (const auto& message : mPlatform.capture().traceMessages(1)) {
        failTraces += message == "Accessor::retry FAIL" ? 1 : 0;
    }
    EXPECT_EQ(failTraces, 1u);

    // Failed: the ports of the last attempt stay open, nothing more happens.
    const size_t lines = mService.journal().size();
    mPlatform.advance(60000);
    EXPECT_EQ(mService.journal().size(), lines);
    EXPECT_THAT(mConnector.errorReports(), ElementsAre(11520));
    const auto snapshot = state();
    EXPECT_TRUE(snapshot.connectRequested);
    EXPECT_EQ(snapshot.retryCount, 0);
    EXPECT_THAT(snapshot.openPorts, ElementsAre(PortType_Admin));
    EXPECT_THAT(mClient.lines(), IsEmpty());

    // A new request gets a new budget and closes the old ports on its first failure.
    mService.clearJournal();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, retryTrace(12)));
}

// Without the accessor service (false) or without a session (true), a
// connect request fails at its first step each time: twelve restarts 10 s
// apart, then the report, so that the controller is not left without an
// answer. A disconnect is answered as well.
class AccessorWithoutServiceTest : public AccessorTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AccessorWithoutServiceTest, ARequestRestartsTwelveTimesThenReportsAndADisconnectIsAnswered) {
    GetParam() ? mService.failOpenSession(true) : mService.failConnect(true);
    startAndClear();
    ASSERT_FALSE(state().session);
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Accessor::connectDevice FAIL [no session]"));

    for (int restart = 1; restart <= 12; ++restart) {
        SCOPED_TRACE(::testing::Message() << "restart " << restart);
        ASSERT_EQ(mPlatform.virtualTime().pendingTimers().size(), 1u);
        mPlatform.advance(9999);
        EXPECT_THAT(mConnector.errorReports(), IsEmpty()) << "nothing before the pause is over";
        mPlatform.advance(1);
    }
    EXPECT_TRUE(mPlatform.virtualTime().pendingTimers().empty());
    EXPECT_THAT(mConnector.errorReports(), ElementsAre(11520));
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Accessor::retry FAIL"));
    mPlatform.advance(60000);
    EXPECT_THAT(mConnector.errorReports(), ElementsAre(11520));
    EXPECT_THAT(mClient.lines(), IsEmpty());

    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    EXPECT_THAT(mService.journal(), IsEmpty()) << "no session, no session call";
}

INSTANTIATE_TEST_SUITE_P(ServiceOrSession, AccessorWithoutServiceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NoSession" : "NoService"; });

TEST_F(AccessorTest, SuccessOnTheFifthRestartLeavesSevenRetries) {
    startAndClear();
    int adminMessages = 0;
    answerWith([&](const SentMessage& message) {
        if (message.command != kAdmin) {
            return Outcome::Success;
        }
        return ++adminMessages <= 5 ? Outcome::Error : Outcome::Success;
    });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    for (int restart = 1; restart <= 5; ++restart) {
        mPlatform.advance(10000);
    }
    EXPECT_EQ(journalStartingWith("connectDevice").size(), 6u);
    EXPECT_EQ(mService.journal().back(), "completeConnectSequence");
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorConnected"));
    EXPECT_FALSE(mPlatform.capture().hasTrace(2, retryTrace(7)));
    EXPECT_EQ(state().retryCount, 7);
    mPlatform.advance(60000);
    EXPECT_EQ(state().retryCount, 7) << "a connection does not restore the budget";
}

// A step still pending when an engine connection error has run the link
// down fails afterwards: the request stands, so the sequence restarts.
TEST_F(AccessorTest, LateFailureAfterAConnectionErrorRestartsWhileTheRequestStands) {
    startAndClear();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mService.pendingCount(), 1u);
    ASSERT_TRUE(mService.connectionError());
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Accessor::connectionError"));
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));

    ASSERT_TRUE(mService.failOldest());
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, retryTrace(12)));
    mPlatform.advance(10000);
    EXPECT_EQ(journalStartingWith("connectDevice").size(), 2u);
}

// The late failure of a step that the loss cut short is handled just before
// a new request starts a sequence: the teardown that failure asked for finds
// the new sequence under way and must leave its device connection alone.
TEST_F(AccessorTest, ATeardownForAnAttemptGivenUpLeavesTheNewSequenceAlone) {
    startAndClear();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.connectionError());
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    mService.clearJournal();

    ASSERT_TRUE(mService.failOldest());
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    const auto journal = mService.journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.front().rfind("connectDevice", 0), 0u) << journal.front();
    EXPECT_TRUE(std::none_of(journal.begin(), journal.end(), [](const std::string& line) {
        return line == "disconnectDevice";
    })) << "the new sequence's device connection was torn down";
}

// --- disconnect branches ------------------------------------------------

class AccessorConnectedTest : public AccessorTest {
  protected:
    void connect() {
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
};

TEST_F(AccessorConnectedTest, DisconnectWhileConnectedTellsTheClientAfterTheServiceCompletes) {
    connect();
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Accessor::disconnectDevice [Inform Accessor clients]"));
    EXPECT_THAT(mService.journal(), ElementsAre("startDisconnectSequence"));
    EXPECT_THAT(mClient.lines(), IsEmpty());

    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mService.journal(),
                ElementsAre("startDisconnectSequence", "closePort Admin", "closePort PrintData",
                            "closePort Print", "closePort Trans", "closePort Scan", "disconnectDevice"));
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    const auto snapshot = state();
    EXPECT_FALSE(snapshot.connected);
    EXPECT_FALSE(snapshot.connectRequested);
    EXPECT_THAT(snapshot.openPorts, IsEmpty());
}

TEST_F(AccessorConnectedTest, ConnectionErrorKeepsTheLinkConnectedForTheNextDisconnect) {
    connect();
    ASSERT_TRUE(mService.connectionError());
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Accessor::connectionError"));
    EXPECT_THAT(mService.journal(), ElementsAre("startDisconnectSequence"));
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    EXPECT_TRUE(state().connected);

    mService.clearJournal();
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Accessor::disconnectDevice [Inform Accessor clients]"));
    EXPECT_THAT(mService.journal(), ElementsAre("startDisconnectSequence"));
}

TEST_F(AccessorTest, DisconnectBeforeCompletionClosesAtOnceAndIgnoresTheLateFailure) {
    startAndClear();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mService.pendingCount(), 1u);

    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    EXPECT_TRUE(
        mPlatform.capture().hasTrace(1, "Accessor::disconnectDevice [Don't inform Accessor clients]"));
    EXPECT_THAT(mService.journal(), ElementsAre("connectDevice id=60 address=127.0.0.9", "openPort Admin",
                                                "send port=Admin cmd=0x1 data0/29 value3/4=0x0",
                                                "closePort Admin", "disconnectDevice"));
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));

    mService.clearJournal();
    ASSERT_TRUE(mService.failOldest());
    mPlatform.runUntilIdle();
    mPlatform.advance(60000);
    EXPECT_THAT(mService.journal(), IsEmpty());
    EXPECT_TRUE(mPlatform.virtualTime().pendingTimers().empty());
    EXPECT_FALSE(mPlatform.capture().contains("scheduleRetry"));
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
}

// The steps that connectDevice queued run after the disconnect has closed the
// (still empty) set of ports: they must leave the link down.
TEST_F(AccessorTest, DisconnectRightAfterConnectLeavesNoPortOpen) {
    startAndClear();
    answerAllWithSuccess();
    mAccessor->connectDevice();
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    mPlatform.advance(60000);
    EXPECT_THAT(mService.journal(), ElementsAre("connectDevice id=60 address=127.0.0.9", "disconnectDevice"))
        << "no port opened, nothing sent";
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    EXPECT_THAT(state().openPorts, IsEmpty());
    EXPECT_FALSE(mPlatform.capture().contains("Accessor::openPort"));
}

TEST_F(AccessorTest, DisconnectBeforeCompletionIsNotUndoneByALateSuccess) {
    startAndClear();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    mService.clearJournal();

    ASSERT_TRUE(mService.reply(1, mAdminReply));
    mPlatform.runUntilIdle();
    EXPECT_THAT(mService.journal(), IsEmpty()) << "the next step is not posted";
    EXPECT_THAT(state().openPorts, IsEmpty());
}

TEST_F(AccessorTest, ConfirmationAfterDisconnectDoesNotBringTheLinkUp) {
    startAndClear();
    answerAllWithSuccess();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mService.journal().back(), "completeConnectSequence");
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    ASSERT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));

    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    EXPECT_FALSE(state().connected);
}

// The engine lost the link while the confirmation was on its way: the
// controller has heard that the link is down, and the confirmation of a
// connection that is gone must not tell it otherwise.
TEST_F(AccessorTest, ConfirmationAfterALossDoesNotBringTheLinkUp) {
    startAndClear();
    answerAllWithSuccess();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mService.journal().back(), "completeConnectSequence");
    ASSERT_TRUE(mService.connectionError());
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    ASSERT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));

    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    EXPECT_FALSE(state().connected);
}

TEST_F(AccessorTest, DisconnectDuringTheRetryPauseCancelsTheTimer) {
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Result0; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    const auto timers = mPlatform.virtualTime().pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].name, "EPC Tavik Retry Accessor Connection");
    EXPECT_EQ(timers[0].delayMs, 10000u);
    mService.clearJournal();
    mPlatform.virtualTime().clearJournal();

    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, "Canceling retry timer."));
    EXPECT_TRUE(
        mPlatform.capture().hasTrace(1, "Accessor::disconnectDevice [Don't inform Accessor clients]"));
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, "Accessor: cancelRetry()"));
    EXPECT_EQ(mPlatform.virtualTime().journal().front(), "cancelTimer " + std::to_string(timers[0].handle));
    // No port is left to close; the engine is let go once more and the client told.
    EXPECT_THAT(mService.journal(), ElementsAre("disconnectDevice"));
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
    EXPECT_EQ(state().retryTimer, -1);

    mPlatform.advance(60000);
    EXPECT_THAT(mService.journal(), ElementsAre("disconnectDevice"));
}

// A time service whose timers fire only when the test says so, so that an
// expiry can be queued behind a disconnect or a new connect.
class ManualTimeService : public ITimeService {
  public:
    int32_t startTimer(const std::string&, uint32_t, std::shared_ptr<ITimeNotify> notify, int32_t) override {
        mNotify = notify;
        mByHandle[++mHandle] = std::move(notify);
        return mHandle;
    }
    void cancelTimer(int32_t) override {}
    // The latest timer.
    void fire() {
        auto notify = std::move(mNotify);
        if (notify) {
            notify->notify();
        }
    }
    // The timer of that handle, even when the link has given it up.
    void fire(int32_t handle) {
        if (auto notify = mByHandle[handle]) {
            notify->notify();
        }
    }

  private:
    std::shared_ptr<ITimeNotify> mNotify;
    std::map<int32_t, std::shared_ptr<ITimeNotify>> mByHandle;
    int32_t mHandle = 0;
};

TEST_F(AccessorTest, TimerExpiryQueuedBehindADisconnectDoesNotRestart) {
    auto timeService = std::make_shared<ManualTimeService>();
    mConnector.setTimeService(timeService);
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Error; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    mService.clearJournal();

    mAccessor->disconnectDevice();
    timeService->fire();
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, "Accessor: startRetry()"));
    EXPECT_THAT(mService.journal(), ElementsAre("disconnectDevice")) << "no connectDevice, no port opened";
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected"));
}

// --- a second connect request ------------------------------------------

// A sequence that fails once: the first admin reply has result 0, every
// later message succeeds.
class AccessorSecondConnectTest : public AccessorTest {
  protected:
    void failFirstAdminReply() {
        answerWith([this](const SentMessage& message) {
            if (message.command == kAdmin && mAdminMessages++ == 0) {
                return Outcome::Result0;
            }
            return Outcome::Success;
        });
    }
    size_t traces(int level, const std::string& text) {
        size_t count = 0;
        for (const auto& message : mPlatform.capture().traceMessages(level)) {
            count += message == text ? 1 : 0;
        }
        return count;
    }
    int mAdminMessages = 0;
};

TEST_F(AccessorSecondConnectTest, ConnectDuringTheRetryPauseRunsOneSequenceAtOnceWithAFreshBudget) {
    startAndClear();
    failFirstAdminReply();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    const auto timers = mPlatform.virtualTime().pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    ASSERT_EQ(state().retryCount, 11);
    mService.clearJournal();
    mPlatform.virtualTime().clearJournal();

    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_FALSE(mPlatform.virtualTime().journal().empty());
    EXPECT_EQ(mPlatform.virtualTime().journal().front(), "cancelTimer " + std::to_string(timers[0].handle));
    EXPECT_TRUE(mPlatform.virtualTime().pendingTimers().empty());
    EXPECT_EQ(mService.journal(), sequenceLines(true)) << "one sequence, one login, five ports";
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorConnected"));

    // The old pause's end changes nothing.
    mPlatform.advance(60000);
    EXPECT_EQ(mService.journal(), sequenceLines(true));
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorConnected"));
    const auto snapshot = state();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_EQ(snapshot.openPorts.size(), 5u);
    EXPECT_EQ(snapshot.retryCount, 12);
    EXPECT_EQ(snapshot.retryTimer, -1);
    EXPECT_THAT(mConnector.errorReports(), IsEmpty());
}

// With a time service that reports an expiry that was already on its way when
// the new request cancelled the timer.
TEST_F(AccessorSecondConnectTest, AnExpiryOfThePauseGivenUpByANewConnectActsOnNothing) {
    auto timeService = std::make_shared<ManualTimeService>();
    mConnector.setTimeService(timeService);
    startAndClear();
    failFirstAdminReply();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    const int32_t oldTimer = state().retryTimer;
    ASSERT_NE(oldTimer, -1);
    mService.clearJournal();

    mAccessor->connectDevice();
    timeService->fire(oldTimer);
    mPlatform.runUntilIdle();
    EXPECT_EQ(mService.journal(), sequenceLines(true));
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    timeService->fire(oldTimer);
    mPlatform.runUntilIdle();
    EXPECT_EQ(mService.journal(), sequenceLines(true));
    EXPECT_EQ(state().openPorts.size(), 5u);
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorConnected"));
}

TEST_F(AccessorSecondConnectTest, ConnectWhileConnectedIsIgnoredWithATrace) {
    startAndClear();
    answerAllWithSuccess();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    ASSERT_THAT(mClient.lines(), ElementsAre("onAccessorConnected"));
    mService.clearJournal();

    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    mPlatform.advance(60000);
    EXPECT_THAT(mService.journal(), IsEmpty()) << "no second login, no teardown";
    EXPECT_EQ(traces(1, "Accessor::connectDevice ignored [already connected]"), 1u);
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorConnected"));
    const auto snapshot = state();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_EQ(snapshot.openPorts.size(), 5u);

    // Once the link is down again, a request brings it up again.
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    mService.clearJournal();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    EXPECT_EQ(mService.journal(), sequenceLines(true));
}

TEST_F(AccessorSecondConnectTest, ConnectWhileASequenceIsInFlightIsIgnoredWithATrace) {
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Hold; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mService.pendingCount(), 1u);

    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    EXPECT_EQ(traces(1, "Accessor::connectDevice ignored [connect sequence in progress]"), 1u);
    EXPECT_EQ(mService.pendingCount(), 1u) << "no second login";
    answerAllWithSuccess();
    ASSERT_TRUE(mService.replyOldest(mAdminReply));
    mPlatform.runUntilIdle();
    EXPECT_EQ(mService.journal(), sequenceLines(true));
    EXPECT_EQ(state().openPorts.size(), 5u);
}

// After the retries are used up the ports of the last attempt are still open;
// a new request closes them before it opens its own.
TEST_F(AccessorSecondConnectTest, ConnectAfterTheRetriesAreUsedUpClosesTheOldPortsFirst) {
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Result0; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    for (int restart = 1; restart <= 12; ++restart) {
        mPlatform.advance(10000);
    }
    ASSERT_THAT(mConnector.errorReports(), ElementsAre(11520));
    ASSERT_THAT(state().openPorts, ElementsAre(PortType_Admin));
    mService.clearJournal();

    answerAllWithSuccess();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    Lines expected{"closePort Admin", "disconnectDevice"};
    for (const auto& line : sequenceLines(true)) {
        expected.push_back(line);
    }
    EXPECT_EQ(mService.journal(), expected);
    EXPECT_EQ(state().openPorts.size(), 5u);
}

// --- requests that overlap a disconnect ---------------------------------

// Requests queued one behind the other on an idle link: the disconnect
// closes nothing of the sequence that the connect starts, and the second
// connect finds that sequence under way.
TEST_F(AccessorSecondConnectTest, DisconnectThenTwoConnectsRunOneSequenceAfterTheClose) {
    startAndClear();
    answerAllWithSuccess();
    mAccessor->disconnectDevice();
    mAccessor->connectDevice();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    Lines expected{"disconnectDevice"};
    for (const auto& line : sequenceLines(true)) {
        expected.push_back(line);
    }
    EXPECT_EQ(mService.journal(), expected);
    EXPECT_EQ(traces(1, "Accessor::connectDevice ignored [connect sequence in progress]"), 1u);
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected", "onAccessorConnected"));
    EXPECT_EQ(state().openPorts.size(), 5u);
}

// A connect while the service runs the disconnect down waits for its end:
// the late "disconnect complete" closes the old ports, not the new ones.
TEST_F(AccessorConnectedTest, ConnectWhileTheServiceDisconnectsStartsAfterTheClose) {
    connect();
    mAccessor->disconnectDevice();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    EXPECT_THAT(mService.journal(), ElementsAre("startDisconnectSequence")) << "nothing starts yet";
    EXPECT_TRUE(
        mPlatform.capture().hasTrace(1, "Accessor::connectDevice [after the disconnect in progress]"));
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    EXPECT_THAT(mService.journal(), ElementsAre("startDisconnectSequence"));

    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    Lines expected{"startDisconnectSequence", "closePort Admin", "closePort PrintData", "closePort Print",
                   "closePort Trans",         "closePort Scan",  "disconnectDevice"};
    for (const auto& line : sequenceLines(true)) {
        expected.push_back(line);
    }
    EXPECT_EQ(mService.journal(), expected);
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected", "onAccessorConnected"));
    const auto snapshot = state();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_EQ(snapshot.openPorts.size(), 5u);
    EXPECT_EQ(snapshot.retryCount, 12);
}

// A withdrawn connect that waited for a disconnect starts nothing.
TEST_F(AccessorConnectedTest, ConnectWithdrawnDuringTheDisconnectStartsNothing) {
    connect();
    mAccessor->disconnectDevice();
    mAccessor->connectDevice();
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    mPlatform.advance(60000);
    EXPECT_TRUE(journalStartingWith("connectDevice").empty());
    EXPECT_THAT(state().openPorts, IsEmpty());
    EXPECT_FALSE(state().connectRequested);
}

// The replies of a sequence that a disconnect gave up, arriving while a new
// request's sequence runs, act on nothing; nor does a second confirmation.
TEST_F(AccessorSecondConnectTest, RepliesOfAnAttemptGivenUpLeaveTheNewSequenceAlone) {
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Hold; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mService.pendingCount(), 2u);
    const int oldAdmin = mService.pending()[0].number;
    const int newAdmin = mService.pending()[1].number;
    mService.clearJournal();

    ASSERT_TRUE(mService.reply(oldAdmin, mAdminReply));
    mPlatform.runUntilIdle();
    EXPECT_THAT(mService.journal(), IsEmpty()) << "the old login opens no port";

    answerAllWithSuccess();
    ASSERT_TRUE(mService.reply(newAdmin, mAdminReply));
    mPlatform.runUntilIdle();
    // The new sequence from its admin reply on.
    const Lines whole = sequenceLines(true);
    const Lines expected(whole.begin() + 3, whole.end());
    EXPECT_EQ(mService.journal(), expected);
    ASSERT_TRUE(mService.connectSequenceComplete());
    ASSERT_TRUE(mService.connectSequenceComplete());
    mPlatform.runUntilIdle();
    EXPECT_THAT(mClient.lines(), ElementsAre("onAccessorDisconnected", "onAccessorConnected"));
    EXPECT_EQ(state().openPorts.size(), 5u);
}

TEST_F(AccessorSecondConnectTest, AFailureOfAnAttemptGivenUpClosesNothingOfTheNewOne) {
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Hold; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    mAccessor->disconnectDevice();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mService.pendingCount(), 2u);
    mService.clearJournal();

    ASSERT_TRUE(mService.failOldest());
    mPlatform.runUntilIdle();
    mPlatform.advance(60000);
    EXPECT_THAT(mService.journal(), IsEmpty());
    EXPECT_TRUE(mPlatform.virtualTime().pendingTimers().empty());
    EXPECT_THAT(state().openPorts, ElementsAre(PortType_Admin));
}

// --- end of the session and late work -----------------------------------

TEST_F(AccessorTest, DisconnectIpcReleasesThePlatformObjectsInOrder) {
    startAndClear();
    mAccessor->disconnectIPC();
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Accessor::disconnectIPC"));
    EXPECT_THAT(mService.journal(), ElementsAre("detach", "close"));
    EXPECT_THAT(configCalls(), ElementsAre("release"));
    EXPECT_EQ(mService.openSessions(), 0u);
    mPlatform.runUntilIdle();
    std::weak_ptr<zarn::dvcprx::epc_tavik::Accessor> weak = mAccessor;
    mAccessor.reset();
    EXPECT_TRUE(weak.expired()) << "nothing of the platform keeps the link";
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, ""));
}

TEST_F(AccessorTest, LateWorkAfterDisconnectIpcDoesNothing) {
    startAndClear();
    // A retry pause pending, then a new attempt with its admin message out.
    answerWith([](const SentMessage&) { return Outcome::Hold; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.failOldest());
    mPlatform.runUntilIdle();
    ASSERT_EQ(mPlatform.virtualTime().pendingTimers().size(), 1u);
    mPlatform.advance(10000);
    ASSERT_EQ(mService.pendingCount(), 1u);

    // Work queued behind the end of the session.
    mAccessor->connectDevice();
    mAccessor->disconnectDevice();
    mAccessor->disconnectIPC();
    mService.clearJournal();
    mConfig.clearJournal();
    const auto connectorLines = mConnector.journal();
    ASSERT_TRUE(mService.replyOldest(mAdminReply));
    mAccessor->connectSequenceComplete();
    mAccessor->connectionError();
    mAccessor->disconnectSequenceComplete();
    mPlatform.runUntilIdle();
    mPlatform.advance(60000);

    EXPECT_THAT(mService.journal(), IsEmpty());
    EXPECT_THAT(mConfig.journal(), IsEmpty()) << "not even a settings read";
    EXPECT_EQ(mConnector.journal(), connectorLines);
    EXPECT_THAT(mConnector.errorReports(), IsEmpty());
    EXPECT_THAT(mClient.lines(), IsEmpty());
    std::weak_ptr<zarn::dvcprx::epc_tavik::Accessor> weak = mAccessor;
    mAccessor.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(AccessorTest, LateTimerAfterDisconnectIpcDoesNothing) {
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Error; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mPlatform.virtualTime().pendingTimers().size(), 1u);
    mAccessor->disconnectIPC();
    mService.clearJournal();

    mPlatform.advance(10000);
    EXPECT_THAT(mService.journal(), IsEmpty());
    std::weak_ptr<zarn::dvcprx::epc_tavik::Accessor> weak = mAccessor;
    mAccessor.reset();
    EXPECT_TRUE(weak.expired()) << "the expired timer let the link go";
}

// Neither queued work, nor a reply the service still owes, nor the notify
// object of a cancel that the time service has yet to report holds the link:
// the module's release after disconnectIPC is its last one, so "EPC Accessor"
// ends there and none of its work runs afterwards.
TEST_F(AccessorTest, TheReleaseAfterDisconnectIpcIsTheLastOwner) {
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Hold; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.failOldest());
    mPlatform.runUntilIdle();
    ASSERT_EQ(mPlatform.virtualTime().pendingTimers().size(), 1u);
    mPlatform.advance(10000);
    ASSERT_EQ(mService.pendingCount(), 1u);
    ASSERT_TRUE(mService.failOldest());
    mPlatform.runUntilIdle();
    ASSERT_EQ(mPlatform.virtualTime().pendingTimers().size(), 1u);
    // A reply owed, a cancel report held back, work queued.
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mService.pendingCount(), 1u);
    mPlatform.virtualTime().holdCancelReports();
    mAccessor->disconnectDevice();
    mAccessor->connectDevice();
    mAccessor->disconnectIPC();
    mService.clearJournal();

    std::weak_ptr<zarn::dvcprx::epc_tavik::Accessor> weak = mAccessor;
    mAccessor.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(mPlatform.pendingCount(), 0u) << "its queue went with it";
    mPlatform.capture().clear();
    mPlatform.virtualTime().releaseCancelReports();
    ASSERT_TRUE(mService.replyOldest(mAdminReply));
    mPlatform.runUntilIdle();
    mPlatform.advance(60000);
    EXPECT_THAT(mService.journal(), IsEmpty());
    EXPECT_THAT(mPlatform.capture().records(), IsEmpty()) << "no code of the link ran";
}

// The module stops during the retry pause: the time service must not keep a
// timer of the module that fires after it has gone.
TEST_F(AccessorTest, DisconnectIpcDuringTheRetryPauseCancelsTheTimer) {
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Result2; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    const auto timers = mPlatform.virtualTime().pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    mPlatform.virtualTime().clearJournal();
    mService.clearJournal();

    mAccessor->disconnectIPC();
    EXPECT_TRUE(mPlatform.virtualTime().pendingTimers().empty());
    EXPECT_THAT(mPlatform.virtualTime().journal(),
                ElementsAre("cancelTimer " + std::to_string(timers[0].handle)));
    mPlatform.runUntilIdle();
    mPlatform.advance(60000);
    EXPECT_THAT(mService.journal(), ElementsAre("detach", "close"));
    EXPECT_FALSE(mPlatform.capture().contains("startRetry"));
}

// The time service reports a cancel later, from its own thread. Before the
// report of a cancelled pause arrives, a new request fails at once and arms a
// new timer: the old report must leave that timer alone.
TEST_F(AccessorTest, ALateCancelReportLeavesANewerRetryTimerAlone) {
    startAndClear();
    answerWith([](const SentMessage&) { return Outcome::Result0; });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    const int32_t oldTimer = state().retryTimer;
    ASSERT_NE(oldTimer, -1);

    mPlatform.virtualTime().holdCancelReports();
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    const auto timers = mPlatform.virtualTime().pendingTimers();
    ASSERT_EQ(timers.size(), 1u);
    const int32_t newTimer = timers[0].handle;
    ASSERT_NE(newTimer, oldTimer);
    ASSERT_EQ(state().retryTimer, newTimer);
    mService.clearJournal();
    mPlatform.virtualTime().clearJournal();

    mPlatform.virtualTime().releaseCancelReports();
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, "Accessor: cancelRetry()"));
    EXPECT_THAT(mPlatform.virtualTime().journal(), IsEmpty()) << "no timer cancelled";
    EXPECT_EQ(state().retryTimer, newTimer);
    ASSERT_EQ(mPlatform.virtualTime().pendingTimers().size(), 1u);

    // The retries go on to their end.
    for (int restart = 1; restart <= 12; ++restart) {
        mPlatform.advance(10000);
    }
    EXPECT_EQ(journalStartingWith("connectDevice").size(), 12u);
    EXPECT_THAT(mConnector.errorReports(), ElementsAre(11520));
}

// --- secrets -------------------------------------------------------------

TEST_F(AccessorTest, NoTraceOrReportCarriesTheCodeOrTheDeviceText) {
    ASSERT_EQ(dml::testing::control::traceLevel(), 2);
    startAndClear();
    // Failures at every step, retries, a connection, a connection error and
    // a disconnect, all with details traced.
    std::map<int32_t, int> failures;
    answerWith([&](const SentMessage& message) {
        return failures[message.command]++ == 0 ? Outcome::Result2 : Outcome::Success;
    });
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    for (int i = 0; i < 6; ++i) {
        mPlatform.advance(10000);
    }
    ASSERT_TRUE(mService.connectSequenceComplete());
    ASSERT_TRUE(mService.connectionError());
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    mAccessor->disconnectDevice();
    mPlatform.runUntilIdle();
    ASSERT_TRUE(mService.disconnectSequenceComplete());
    mPlatform.runUntilIdle();
    // And a token that cannot be built, with its fatal report.
    mConfig.setSetting("login.name", std::string(40, 'n'));
    mAccessor->connectDevice();
    mPlatform.runUntilIdle();
    ASSERT_EQ(mPlatform.capture().fatals().size(), 1u);
    ASSERT_TRUE(mPlatform.capture().hasTrace(1, "CONNECTED"));

    const auto records = mPlatform.capture().records();
    ASSERT_GT(records.size(), 50u);
    for (const auto& record : records) {
        for (const std::string secret : {kCode, kDevice}) {
            EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
            EXPECT_EQ(record.function.find(secret), std::string::npos);
        }
    }
    for (const auto& line : mService.journal()) {
        EXPECT_EQ(line.find(kCode), std::string::npos) << line;
        EXPECT_EQ(line.find(kDevice), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace accessortest
