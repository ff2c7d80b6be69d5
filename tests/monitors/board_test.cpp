// The R742MNP board and its printer-ready client against the scripted
// transfer service.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "boardr742mnp.h"
#include "dml/dus_testing.h"
#include "zarn/iface/transferi/testing/FakeTransfer.h"
#include "zarn/testing/deterministicplatform.h"

namespace {

using zarn::dvcprx::epc_tavik::Board;
using zarn::dvcprx::epc_tavik::BoardR742MNP;
using zarn::iface::transferi::IStatusClient;
using zarn::iface::transferi::testing::FakeTransfer;

using Lines = std::vector<std::string>;

// Drives a board through connect, request and disconnect, and checks what reaches the scripted
// transfer service by comparing its journal of calls. The platform captures traces and fatals,
// while a register hook notes each client the service is handed. Members are destroyed in reverse
// order, so the board, declared last, goes while the service and the platform still exist.
class BoardTest : public ::testing::Test {
  protected:
    BoardTest() {
        // The hook keeps weak references, so the fixture does not prolong a client's life and a
        // test can see the board release it.
        mService.setRegisterHook([this](const std::string&, std::shared_ptr<IStatusClient> client) {
            mRegistered.push_back(client);
        });
    }

    // Counts over everything captured so far in the test, so callers compare running totals: 1
    // after the first notification, 2 after the second.
    int ignoredTraces() {
        int count = 0;
        for (const auto& record : mPlatform.capture().traces(2)) {
            if (record.message == "(ignored)") {
                EXPECT_EQ(record.component, "EPC_TAVIK2");
                ++count;
            }
        }
        return count;
    }

    zarn::testing::DeterministicPlatform mPlatform;
    FakeTransfer mService;
    std::vector<std::weak_ptr<IStatusClient>> mRegistered;
    std::shared_ptr<Board> mBoard = std::make_shared<BoardR742MNP>();
};

TEST_F(BoardTest, ConnectThenDisconnectRegistersAndUnregistersOneClientAndLeavesBothReferencesEmpty) {
    mBoard->connect();
    EXPECT_EQ(mService.registeredNames(), Lines{"DDIPrinterReadyClient"});
    EXPECT_EQ(mService.serviceReferences(), 1) << "the board holds the service while connected";
    // Must stop the test on failure, since mRegistered[0] is read below.
    ASSERT_EQ(mRegistered.size(), 1u);

    mBoard->disconnect();
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(mService.journal(), (Lines{"Connect", "registerStatusClient DDIPrinterReadyClient client 1",
                                         "unregisterStatusClient client 1"}));
    EXPECT_EQ(mService.registeredCount(), 0u);
    EXPECT_EQ(mService.serviceReferences(), 0);
    EXPECT_TRUE(mRegistered[0].expired()) << "the board let its printer-ready client go";
    EXPECT_TRUE(mPlatform.capture().fatals().empty());
}

TEST_F(BoardTest, EachConnectionRegistersANewClient) {
    mBoard->connect();
    mBoard->disconnect();
    mBoard->connect();
    // The second registration names client 2, which shows that reconnecting makes a fresh client
    // instead of registering the first one again.
    EXPECT_EQ(mService.journal(), (Lines{"Connect", "registerStatusClient DDIPrinterReadyClient client 1",
                                         "unregisterStatusClient client 1", "Connect",
                                         "registerStatusClient DDIPrinterReadyClient client 2"}));
    mBoard->disconnect();
    EXPECT_EQ(mService.registeredCount(), 0u);
}

TEST_F(BoardTest, APrinterReadyRequestIsPassedOnWhileConnected) {
    mBoard->connect();
    // Drops the connection entries, so the journal compared next holds just the request.
    mService.clearJournal();
    mBoard->requestPrinterReady();
    EXPECT_EQ(mService.journal(), Lines{"requestPrinterReady"});
    mBoard->disconnect();
}

TEST_F(BoardTest, APrinterReadyRequestWithoutAConnectionIsReportedAndGoesNowhere) {
    mBoard->requestPrinterReady();
    mBoard->connect();
    mBoard->disconnect();
    mBoard->requestPrinterReady();
    EXPECT_EQ(mService.journal(), (Lines{"Connect", "registerStatusClient DDIPrinterReadyClient client 1",
                                         "unregisterStatusClient client 1"}));
    // One fatal for the request before any connection and one for the request after disconnecting.
    ASSERT_EQ(mPlatform.capture().fatals().size(), 2u);
}

struct Notification {
    const char* name;
    void (FakeTransfer::*deliver)();
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Notification; without it a failing case would be printed as raw bytes.
void PrintTo(const Notification& c, std::ostream* out) {
    *out << c.name;
}

class BoardNotificationTest : public BoardTest, public ::testing::WithParamInterface<Notification> {};

TEST_P(BoardNotificationTest, WritesOneIgnoredTraceAndChangesNothing) {
    mBoard->connect();
    mService.clearJournal();
    (mService.*GetParam().deliver)();
    EXPECT_EQ(ignoredTraces(), 1);
    EXPECT_TRUE(mService.journal().empty());
    // Neither notification, not even the disconnected one, makes the board drop its registration.
    EXPECT_EQ(mService.registeredCount(), 1u);

    // The service calls on a thread of its own.
    std::thread service([this] { (mService.*GetParam().deliver)(); });
    // Joining first makes the trace written on the other thread visible to the count below.
    service.join();
    EXPECT_EQ(ignoredTraces(), 2);

    // Only level 2 writes it.
    dml::testing::control::setTraceLevel(1);
    (mService.*GetParam().deliver)();
    // The total stays at 2 because the third notification arrives with the trace level lowered to
    // 1.
    EXPECT_EQ(ignoredTraces(), 2);
    mBoard->disconnect();
}

INSTANTIATE_TEST_SUITE_P(Notifications, BoardNotificationTest,
                         ::testing::Values(Notification{"Connected", &FakeTransfer::notifyConnected},
                                           Notification{"Disconnected", &FakeTransfer::notifyDisconnected}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
