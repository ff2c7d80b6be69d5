// The FMVL status link against the scripted FMVL service.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fmvl.h"
#include "zarn/iface/fmvli/testing/FakeFmvl.h"
#include "zarn/testing/deterministicplatform.h"

namespace {

using zarn::dvcprx::epc_tavik::Fmvl;
using zarn::iface::fmvli::Status;
using zarn::iface::fmvli::testing::FakeFmvl;

using Lines = std::vector<std::string>;

// Exercises the link's cycle of connecting, requesting and disconnecting against a scripted
// service that holds each request until the test answers it. A request hands the service a reply
// sink, and the sink traces the status it receives, so results are read from the captured traces
// and not from the link. The link is declared last and therefore destroyed before the service and
// platform it uses.
class FmvlTest : public ::testing::Test {
  protected:
    // The status texts traced at level 2, in order.
    Lines statusTraces() {
        Lines found;
        for (const auto& record : mPlatform.capture().traces(2)) {
            // Filtering on the function name keeps other level 2 traces out of the result.
            if (record.function == "zarn::dvcprx::epc_tavik::StatusReplySink::reportStatus") {
                EXPECT_EQ(record.component, "EPC_TAVIK2");
                found.push_back(record.message);
            }
        }
        return found;
    }

    zarn::testing::DeterministicPlatform mPlatform;
    FakeFmvl mService;
    std::shared_ptr<Fmvl> mFmvl = std::make_shared<Fmvl>();
};

TEST_F(FmvlTest, ConnectKeepsOnlyASessionOpenedAsEpcAndDisconnectLetsItGo) {
    mFmvl->connectIPC();
    EXPECT_EQ(mService.journal(), (Lines{"Connect", "openSession EPC -> session 1"}));
    EXPECT_EQ(mService.openSessions(), 1u);
    // Unlike the board, which holds its service while connected, the link needs just the session
    // from here on.
    EXPECT_EQ(mService.serviceReferences(), 0)
        << "the service reference is dropped after opening the session";
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Fmvl::connectIPC"));

    mFmvl->disconnectIPC();
    EXPECT_EQ(mService.openSessions(), 0u);
    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "Fmvl::disconnectIPC"));
    EXPECT_TRUE(mPlatform.capture().fatals().empty());
}

TEST_F(FmvlTest, ASecondConnectReplacesTheSession) {
    mFmvl->connectIPC();
    mFmvl->connectIPC();
    // Two sessions were opened, yet one remains, so the second connect released the first.
    EXPECT_EQ(mService.openSessions(), 1u);
    mFmvl->request1();
    ASSERT_EQ(mService.pendingCount(), 1u);
    // The request travels on session 2, the newer one.
    EXPECT_EQ(mService.pending()[0].session, 2);
}

TEST_F(FmvlTest, TwoRequestsHandTwoSinksAndEachStatusIsTraced) {
    mFmvl->connectIPC();
    mFmvl->request1();
    mFmvl->request2();
    ASSERT_EQ(mService.pendingCount(), 2u);
    // A copy, so the entries compared below do not change when requests are answered.
    const auto pending = mService.pending();
    EXPECT_EQ(pending[0].kind, 1);
    EXPECT_EQ(pending[1].kind, 2);
    // Each request gets its own sink; sharing one would tie two outstanding answers to the same
    // object.
    EXPECT_NE(pending[0].replyObject, pending[1].replyObject);
    EXPECT_EQ(mService.journal(), (Lines{"Connect", "openSession EPC -> session 1",
                                         "request1 session 1 reply 1", "request2 session 1 reply 2"}));
    EXPECT_TRUE(statusTraces().empty()) << "nothing is traced before the service answers";

    // Answered out of order: each sink traces the status it was given.
    ASSERT_TRUE(mService.answer(1, Status::Busy));
    // The later request was answered first, so index 0 still names the earlier one here. The
    // traces follow the order of the answers, Busy then Ready, not the order of the requests.
    ASSERT_TRUE(mService.answer(0, Status::Ready));
    EXPECT_EQ(statusTraces(), (Lines{"Busy", "Ready"}));
}

TEST_F(FmvlTest, AStatusReportedAfterDisconnectIsStillTraced) {
    mFmvl->connectIPC();
    mFmvl->request1();
    mFmvl->request2();
    mFmvl->disconnectIPC();
    // Drops the fixture's reference while both requests are still unanswered. Their sinks must
    // therefore live on without the link and must not reach back into it.
    mFmvl.reset();
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, "")) << "the link itself has gone";

    ASSERT_TRUE(mService.answer(0, Status::Error));
    // The service answers on a thread of its own.
    std::thread service([this] { mService.answer(0, Status::Idle); });
    // The join orders the answer before the traces are read.
    service.join();
    EXPECT_EQ(statusTraces(), (Lines{"Error", "Idle"}));
    EXPECT_TRUE(mPlatform.capture().fatals().empty());
}

TEST_F(FmvlTest, ARequestWithoutASessionIsReportedAndSendsNothing) {
    // Has to be set before connecting, as it makes the connection attempt fail and leaves the link
    // without a session.
    mService.failConnect(true);
    mFmvl->connectIPC();
    mFmvl->request1();
    mFmvl->request2();
    // The lone entry shows that no session was opened and that neither request reached the
    // service.
    EXPECT_EQ(mService.journal(), Lines{"Connect"});
    EXPECT_TRUE(mPlatform.capture().hasFatal("Fmvl::request1 without a session"));
    EXPECT_TRUE(mPlatform.capture().hasFatal("Fmvl::request2 without a session"));
}

}  // namespace
