// The reachability probe: one real echo on the loopback, and every failure
// path through the ICMP test double, on the deterministic platform; and the
// end of the probe while an echo waits, on real threads.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dml/dus_testing.h"
#include "icmpapi.h"
#include "icmpapi/testing/FakeIcmp.h"
#include "icmpapi/testing/SilentLoopback.h"
#include "ping.h"
#include "zarn/dvcprx/epc_tavik/testing/FakeConnector.h"
#include "zarn/dvcprx/epc_tavik/testing/RecordingPingClient.h"
#include "zarn/iface/systemconfig/testing/FakeSystemConfig.h"
#include "zarn/testing/deterministicplatform.h"

namespace {

using icmpapi::testing::EchoAnswer;
using icmpapi::testing::FakeIcmp;
using zarn::dvcprx::epc_tavik::Ping;
using zarn::dvcprx::epc_tavik::testing::FakeConnector;
using zarn::dvcprx::epc_tavik::testing::RecordingPingClient;
using zarn::iface::systemconfig::testing::FakeSystemConfig;

using Lines = std::vector<std::string>;

// statusTraces() compares whole messages with these texts, so they must match the probe's wording
// exactly. If the probe's wording changes but this table does not, the tests that expect an empty
// list still pass without checking anything.
const char* const kStatusTraces[] = {"Destination network unreachable", "Destination host unreachable",
                                     "Request timed out"};

// The connector and the configuration come first so that the probe, made by
// each test, chooses its addresses from them.
class PingTest : public ::testing::Test {
  protected:
    // Tests call this after they have set up the fakes. The probe reports to the fixture's
    // mClient, which outlives the test body's local pointer. Shared ownership lets the lifetime
    // tests watch the probe through a weak_ptr.
    std::shared_ptr<Ping> makePing() { return std::make_shared<Ping>(mClient); }

    // The probe's traces of the reply's status, in order.
    Lines statusTraces() {
        // The outer loop walks the captured messages, so the result keeps trace order and not
        // table order. A message traced twice appears twice, which lets the callers compare the
        // exact list.
        Lines found;
        for (const auto& message : mPlatform.capture().traceMessages(2)) {
            for (const char* text : kStatusTraces) {
                if (message == text) {
                    found.push_back(message);
                }
            }
        }
        return found;
    }

    // Declared first, so it is in place before the fakes are built and is destroyed after them.
    // Work posted by a probe waits here until the test drains it.
    zarn::testing::DeterministicPlatform mPlatform;
    FakeConnector mConnector;
    FakeSystemConfig mConfig;
    RecordingPingClient mClient;
};

// Adds the ICMP double to the probe's surroundings. Tests on the plain PingTest fixture go to the
// real ICMP layer instead, so a test that must not touch the network belongs on this one.
class PingDoubleTest : public PingTest {
  protected:
    FakeIcmp mIcmp;
};

// --- a real echo ---------------------------------------------------------

TEST_F(PingTest, RealEchoToTheLoopbackSucceedsAndTracesTheReply) {
    // Opening a handle first tells a machine that forbids ICMP sockets from a probe that is
    // broken: the former skips the test, the latter fails it further down.
    HANDLE probe = IcmpCreateFile();
    if (probe == INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "this user may open neither an ICMP datagram nor a raw socket ("
                     << std::strerror(errno) << "); the echo runs where either is allowed, as root in CI";
    }
    ASSERT_NE(IcmpCloseHandle(probe), 0);

    auto ping = makePing();
    ping->requestPing(2000);
    EXPECT_TRUE(mClient.lines().empty()) << "the request only posts";
    // The real echo and the client call both happen inside this drain, so the expectations below
    // need no waiting.
    mPlatform.runUntilIdle();

    EXPECT_EQ(mClient.lines(), Lines{"onPingSucceeded"});
    // The text stops before the roundtrip time, which differs from run to run with a real echo.
    // The loop below checks the closing characters separately and leaves the number itself open.
    const std::string prefix =
        "Sent Icmp message to [127.0.0.1]. Got [1] responses from [127.0.0.1]. Status [0]. Roundtrip time [";
    const auto traces = mPlatform.capture().traces(2);
    int replyTraces = 0;
    for (const auto& record : traces) {
        // With a start position of 0, rfind can match only at the beginning of the message, which
        // makes this a starts-with test.
        if (record.message.rfind(prefix, 0) == 0) {
            ++replyTraces;
            EXPECT_EQ(record.component, "EPC_TAVIK2");
            EXPECT_EQ(record.message.substr(record.message.size() - 2), "].");
        }
    }
    EXPECT_EQ(replyTraces, 1) << "level-2 traces: "
                              << ::testing::PrintToString(mPlatform.capture().traceMessages(2));
    EXPECT_TRUE(statusTraces().empty());
    EXPECT_TRUE(mPlatform.capture().fatals().empty());
}

// --- the reply's status --------------------------------------------------

struct StatusCase {
    uint32_t status;
    const char* trace;  // null: none of the status traces
    // The one line that the recording client must hold after the drain. A second call, or none,
    // fails the comparison.
    const char* outcome;
};

// Short, stable names in test listings.
void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << "status " << c.status;
}

class PingStatusTest : public PingDoubleTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PingStatusTest, MapsTheFirstRecordsStatusToOneClientCall) {
    const StatusCase& c = GetParam();
    mIcmp.queueAnswer(EchoAnswer::reply(c.status, icmpapi::testing::addressOf("127.0.0.9"), 7));
    auto ping = makePing();
    ping->requestPing(750);
    mPlatform.runUntilIdle();

    EXPECT_EQ(mClient.lines(), Lines{c.outcome});
    // A null trace turns into an empty list, so those cases also prove that none of the known
    // status texts was written.
    EXPECT_EQ(statusTraces(), c.trace != nullptr ? Lines{c.trace} : Lines{});
    EXPECT_TRUE(mPlatform.capture().hasTrace(2,
                                             "Sent Icmp message to [127.0.0.1]. Got [1] responses from "
                                             "[127.0.0.9]. Status [" +
                                                 std::to_string(c.status) + "]. Roundtrip time [7]."));
    // The whole journal is compared, which fixes the order of create, send and close on the same
    // handle number, and shows the 750 given to requestPing arriving as the send's timeout.
    EXPECT_EQ(mIcmp.journal(), (Lines{"IcmpCreateFile -> 1",
                                      "IcmpSendEcho2Ex 1 127.0.0.1 -> 127.0.0.1 size=12 reply=68 timeout=750",
                                      "IcmpCloseHandle 1"}));
    EXPECT_EQ(mIcmp.openHandles(), 0u);
    EXPECT_TRUE(mPlatform.capture().fatals().empty());
}

// The generator builds each test name from the status, for example "Status11004". Test names must
// be unique within a suite, so the same status cannot be listed twice.
INSTANTIATE_TEST_SUITE_P(
    Statuses, PingStatusTest,
    ::testing::Values(StatusCase{IP_SUCCESS, nullptr, "onPingSucceeded"},
                      StatusCase{IP_DEST_NET_UNREACHABLE, "Destination network unreachable", "onPingFailed"},
                      StatusCase{IP_DEST_HOST_UNREACHABLE, "Destination host unreachable", "onPingFailed"},
                      StatusCase{IP_REQ_TIMED_OUT, "Request timed out", "onPingFailed"},
                      // Outside the table: the engine answered something, which counts as an answer.
                      StatusCase{IP_TTL_EXPIRED_TRANSIT, nullptr, "onPingSucceeded"},
                      StatusCase{IP_GENERAL_FAILURE, nullptr, "onPingSucceeded"},
                      StatusCase{11004, nullptr, "onPingSucceeded"}),
    [](const auto& info) { return "Status" + std::to_string(info.param.status); });

// --- the request ---------------------------------------------------------

TEST_F(PingDoubleTest, SendsTheRequestDataWithoutOptionsAndPassesTheTimeoutUnchanged) {
    auto ping = makePing();
    // The largest value of an unsigned 32-bit number, 2^32 - 1. A clamp, a signed conversion or
    // added slack on the way to the send would change it.
    ping->requestPing(4294967295u);
    mPlatform.runUntilIdle();

    const auto requests = mIcmp.requests();
    ASSERT_EQ(requests.size(), 1u);
    const char expected[] = "Data Buffer";
    // The terminating null is part of the payload: 11 characters plus the null make the 12 bytes
    // that the journals of the other tests show as size=12.
    EXPECT_EQ(requests[0].data, std::vector<uint8_t>(expected, expected + sizeof expected));
    EXPECT_FALSE(requests[0].withOptions);
    EXPECT_EQ(requests[0].replySize, 68u);
    EXPECT_EQ(requests[0].timeout, 4294967295u);
    EXPECT_EQ(mClient.lines(), Lines{"onPingSucceeded"});
}

TEST_F(PingDoubleTest, ALocalEngineIsProbedOnTheLoopbackWithOneQueryPerAddress) {
    mConnector.setEngineLocal(true);
    mConfig.setSetting("controller.address", "127.0.0.3");
    mConfig.setSetting("engine.address", "127.0.0.4");
    // Leaves just the queries made while the probe is being built for the comparison that follows.
    mConnector.clearJournal();
    auto ping = makePing();
    // Checked before any request is made: the probe asks for the engine's place in its
    // constructor. That is why a test must finish its settings before it calls makePing().
    EXPECT_EQ(mConnector.journal(), (Lines{"isEngineLocal -> true", "isEngineLocal -> true"}));
    ping->requestPing(100);
    mPlatform.runUntilIdle();
    ASSERT_EQ(mIcmp.requests().size(), 1u);
    EXPECT_EQ(icmpapi::testing::addressText(mIcmp.requests()[0].source), "127.0.0.1");
    EXPECT_EQ(icmpapi::testing::addressText(mIcmp.requests()[0].destination), "127.0.0.1");
}

TEST_F(PingDoubleTest, ARemoteEngineIsProbedBetweenTheEngineLinkAddressesOfTheSettings) {
    mConnector.setEngineLocal(false);
    mConfig.setSetting("controller.address", "127.0.0.3");
    mConfig.setSetting("engine.address", "127.0.0.4");
    auto ping = makePing();
    ping->requestPing(100);
    mPlatform.runUntilIdle();
    // The controller's address becomes the source and the engine's the destination. Two different
    // values make a swap visible.
    EXPECT_EQ(mIcmp.journal(), (Lines{"IcmpCreateFile -> 1",
                                      "IcmpSendEcho2Ex 1 127.0.0.3 -> 127.0.0.4 size=12 reply=68 timeout=100",
                                      "IcmpCloseHandle 1"}));
    // No answer was queued. The double then replies from the destination itself, with status 0 and
    // roundtrip time 0, and tests that care only about the request can rely on that.
    EXPECT_TRUE(mPlatform.capture().hasTrace(2,
                                             "Sent Icmp message to [127.0.0.4]. Got [1] responses from "
                                             "[127.0.0.4]. Status [0]. Roundtrip time [0]."));
    EXPECT_EQ(mClient.lines(), Lines{"onPingSucceeded"});
}

// --- failures before and after the send ----------------------------------

struct AddressCase {
    const char* name;
    const char* controller;  // null: no such setting
    const char* engine;
    // The expected messages in the order they are reported: the destination's conversion comes
    // before the source's.
    Lines fatals;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.name;
}

class PingAddressTest : public PingDoubleTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(PingAddressTest, AnAddressThatDoesNotConvertIsReportedAndNothingIsSent) {
    const AddressCase& c = GetParam();
    mConnector.setEngineLocal(false);
    // A null pointer skips the call altogether, so the setting stays absent. In the BothUnset case
    // the probe then reports an empty address, "()".
    if (c.controller != nullptr) {
        mConfig.setSetting("controller.address", c.controller);
    }
    if (c.engine != nullptr) {
        mConfig.setSetting("engine.address", c.engine);
    }
    auto ping = makePing();
    ping->requestPing(100);
    mPlatform.runUntilIdle();

    Lines fatals;
    for (const auto& record : mPlatform.capture().fatals()) {
        // Messages are collected and compared as a list after the loop. The checks inside the loop
        // alone would pass if no fatal had been reported at all.
        fatals.push_back(record.message);
        EXPECT_EQ(record.severity, 1);
        EXPECT_EQ(record.code, 11504);
    }
    EXPECT_EQ(fatals, c.fatals);
    EXPECT_TRUE(mIcmp.journal().empty()) << "no handle is opened for an undefined address";
    EXPECT_EQ(mClient.lines(), Lines{"onPingFailed"});
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, PingAddressTest,
    ::testing::Values(
        AddressCase{
            "Destination", "127.0.0.3", "engine.local", {"Conversion of ip adress (engine.local) failed!"}},
        AddressCase{
            "Source", "127.0.0.300", "127.0.0.4", {"Conversion of source ip adress (127.0.0.300) failed!"}},
        AddressCase{"BothUnset",
                    nullptr,
                    nullptr,
                    {"Conversion of ip adress () failed!", "Conversion of source ip adress () failed!"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PingDoubleTest, AFailedHandleCreationTracesTheErrorAndClosesNothing) {
    mIcmp.failCreate(EMFILE);
    auto ping = makePing();
    ping->requestPing(100);
    mPlatform.runUntilIdle();

    // This trace carries the error number and its text, whereas a failed send or close traces the
    // number alone.
    EXPECT_TRUE(mPlatform.capture().hasTrace(
        1, "Could not create Icmp file: [" + std::to_string(EMFILE) + "," + std::strerror(EMFILE) + "]"));
    // One entry in the journal means that neither a send nor a close was tried with the handle
    // that was never obtained.
    EXPECT_EQ(mIcmp.journal(), Lines{"IcmpCreateFile -> failed " + std::to_string(EMFILE)});
    EXPECT_EQ(mClient.lines(), Lines{"onPingFailed"});
}

TEST_F(PingDoubleTest, ASendWithoutRepliesTracesTheErrorAndStillClosesTheHandle) {
    mIcmp.queueAnswer(EchoAnswer::none(ENETDOWN));
    auto ping = makePing();
    ping->requestPing(100);
    mPlatform.runUntilIdle();

    EXPECT_TRUE(
        mPlatform.capture().hasTrace(1, "IcmpSendEcho2Ex failed: [" + std::to_string(ENETDOWN) + "]"));
    // The "Sent Icmp message" trace describes a reply, so it must not appear when the send brings
    // none.
    EXPECT_FALSE(mPlatform.capture().contains("Sent Icmp message"));
    EXPECT_EQ(mIcmp.journal(), (Lines{"IcmpCreateFile -> 1",
                                      "IcmpSendEcho2Ex 1 127.0.0.1 -> 127.0.0.1 size=12 reply=68 timeout=100",
                                      "IcmpCloseHandle 1"}));
    EXPECT_EQ(mClient.lines(), Lines{"onPingFailed"});
}

struct CloseCase {
    uint32_t status;
    const char* outcome;
};

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << "status " << c.status;
}

class PingCloseTest : public PingDoubleTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(PingCloseTest, AFailedCloseIsTracedAndLeavesTheOutcomeOfTheReply) {
    // The close fails after the reply has been read. Running this with a good and a bad status
    // shows that the failure neither spoils a success nor hides a timeout.
    mIcmp.failClose(EIO);
    mIcmp.queueAnswer(EchoAnswer::reply(GetParam().status));
    auto ping = makePing();
    ping->requestPing(100);
    mPlatform.runUntilIdle();

    EXPECT_TRUE(mPlatform.capture().hasTrace(1, "IcmpCloseHandle failed: [" + std::to_string(EIO) + "]"));
    EXPECT_EQ(mClient.lines(), Lines{GetParam().outcome});
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PingCloseTest,
                         ::testing::Values(CloseCase{IP_SUCCESS, "onPingSucceeded"},
                                           CloseCase{IP_REQ_TIMED_OUT, "onPingFailed"}),
                         [](const auto& info) { return "Status" + std::to_string(info.param.status); });

// --- order and lifetime --------------------------------------------------

TEST_F(PingDoubleTest, TwoRequestsGiveTwoProbesInOrderAndTwoClientCalls) {
    // The double hands out queued answers first in, first out: the request with timeout 100 times
    // out and the one with 200 succeeds. The order of the client calls therefore reveals the order
    // of the probes.
    mIcmp.queueAnswer(EchoAnswer::reply(IP_REQ_TIMED_OUT));
    mIcmp.queueAnswer(EchoAnswer::reply(IP_SUCCESS));
    auto ping = makePing();
    ping->requestPing(100);
    ping->requestPing(200);
    EXPECT_TRUE(mIcmp.journal().empty()) << "requests return before any echo";
    EXPECT_TRUE(mClient.lines().empty());

    mPlatform.runUntilIdle();
    // Handle 2 is created only after handle 1 is closed, so the probes do not overlap, and each
    // send keeps the timeout of its own request.
    EXPECT_EQ(mIcmp.journal(), (Lines{"IcmpCreateFile -> 1",
                                      "IcmpSendEcho2Ex 1 127.0.0.1 -> 127.0.0.1 size=12 reply=68 timeout=100",
                                      "IcmpCloseHandle 1", "IcmpCreateFile -> 2",
                                      "IcmpSendEcho2Ex 2 127.0.0.1 -> 127.0.0.1 size=12 reply=68 timeout=200",
                                      "IcmpCloseHandle 2"}));
    EXPECT_EQ(mClient.lines(), (Lines{"onPingFailed", "onPingSucceeded"}));
    EXPECT_TRUE(mPlatform.capture().fatals().empty()) << "every access to the addresses ran on \"EPC Ping\"";
}

// A queued probe does not keep the probe alive: the owner's release is the
// last one, so that "EPC Ping" ends on the owner's thread and not on its own.
TEST_F(PingDoubleTest, AProbeQueuedBeforeItsOwnerLetsGoSendsNothingAndCallsNoClient) {
    auto ping = makePing();
    ping->requestPing(100);
    std::weak_ptr<Ping> weak = ping;
    ping.reset();
    // Checked while the request is still undrained: a queued item holding a strong reference would
    // keep the probe alive here.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(mPlatform.capture().hasTrace(2, ""));

    mPlatform.runUntilIdle();
    EXPECT_TRUE(mClient.lines().empty());
    EXPECT_TRUE(mIcmp.journal().empty());
}

TEST_F(PingDoubleTest, AfterStopNoProbeSendsOrCallsTheClient) {
    auto ping = makePing();
    ping->requestPing(100);
    ping->stop();
    // The request made before stop() is already queued when the probe is stopped, and this one
    // comes after it. Both must end without an echo, a client call or a fatal.
    ping->requestPing(100);
    mPlatform.runUntilIdle();
    EXPECT_TRUE(mClient.lines().empty());
    EXPECT_TRUE(mIcmp.journal().empty());
    EXPECT_TRUE(mPlatform.capture().fatals().empty());
}

// --- the end of the probe, on real threads ------------------------------

// The thread of the process with that name, once it waits in poll; at most
// five seconds.
std::optional<pid_t> threadWaitingInPoll(const std::string& name) {
    // The steady clock keeps the limit at five seconds even if the system time is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<pid_t> found;
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (dirent* entry = readdir(tasks)) {
                const std::string task = std::string("/proc/self/task/") + entry->d_name;
                std::ifstream comm(task + "/comm");
                std::string threadName;
                std::ifstream syscall(task + "/syscall");
                long number = -1;
                // The kernel puts the system call number first in the syscall file, but writes the
                // word "running" for a thread that is not blocked. Reading a number then fails and
                // the thread is passed over until a later scan.
                if (std::getline(comm, threadName) && threadName == name && (syscall >> number)) {
                    // The C library may enter the wait through either call. Some architectures,
                    // such as 64-bit ARM, have no poll system call, hence the #ifdef around the
                    // second comparison.
                    bool polling = number == SYS_ppoll;
#ifdef SYS_poll
                    polling = polling || number == SYS_poll;
#endif
                    if (polling) {
                        found = static_cast<pid_t>(std::stol(entry->d_name));
                    }
                }
            }
            closedir(tasks);
        }
        if (found) {
            return found;
        }
        sched_yield();
    }
    // The thread never appeared or never reached the wait. The caller must check for this, or it
    // would go on to stop a probe that is not waiting.
    return std::nullopt;
}

// The probe on its own thread; the connector and configuration fakes give the
// loopback pair.
class PingThreadTest : public ::testing::Test {
  protected:
    // The trace level outlives a single test, so the old value is saved here and put back by the
    // destructor. At level 2 the probe's more detailed traces reach mCapture as well.
    PingThreadTest() : mTraceLevel(dml::testing::control::traceLevel()) {
        dml::testing::control::setTraceLevel(2);
    }
    ~PingThreadTest() override { dml::testing::control::setTraceLevel(mTraceLevel); }

    int mTraceLevel;
    // There is no deterministic platform in this fixture: the probe gets a real thread, and traces
    // are captured by this sink instead.
    dml::testing::CaptureSink mCapture;
    FakeConnector mConnector;
    FakeSystemConfig mConfig;
    RecordingPingClient mClient;
};

TEST_F(PingThreadTest, StopCutsTheEchoInFlightShortAndNoClientHearsOfIt) {
    FakeIcmp icmp;
    icmp.blockSends();
    auto ping = std::make_shared<Ping>(mClient);
    // A minute is far beyond what the test should take, so an echo that ends promptly was ended by
    // stop() and not by its own timeout.
    ping->requestPing(60000);
    // Without this wait, stop() could run before the worker has entered the send, and there would
    // be no echo in flight to cut short.
    ASSERT_TRUE(icmp.waitForBlockedSend());

    ping->stop();
    EXPECT_EQ(icmp.blockedSends(), 0u) << "stop returns once the echo has ended";
    // The handle is closed only after the cancelled send has returned. The cancel uses the handle
    // while the worker is still inside the send, so closing any earlier would pull it from under
    // both.
    EXPECT_EQ(icmp.journal(),
              (Lines{"IcmpCreateFile -> 1",
                     "IcmpSendEcho2Ex 1 127.0.0.1 -> 127.0.0.1 size=12 reply=68 timeout=60000",
                     "IcmpCancelEcho 1", "IcmpSendEcho2Ex 1 -> cut short", "IcmpCloseHandle 1"}));
    ping->requestPing(100);
    std::weak_ptr<Ping> weak = ping;
    ping.reset();
    EXPECT_TRUE(weak.expired()) << "no probe holds it after stop";
    EXPECT_TRUE(mClient.lines().empty());
    EXPECT_EQ(icmp.requests().size(), 1u);
    // A cancelled echo takes the same path as a failed send and is traced with ECANCELED, but
    // after stop() the usual onPingFailed is left out.
    EXPECT_TRUE(mCapture.hasTrace(1, "IcmpSendEcho2Ex failed: [" + std::to_string(ECANCELED) + "]"));
}

// Where the echo cannot be cut short, stop waits for it up to its timeout.
TEST_F(PingThreadTest, StopWaitsForAnEchoThatCannotBeCutShortUntilItsTimeout) {
    FakeIcmp icmp;
    // With false the double's send ignores a cancel and ends at its timeout. The request below
    // uses only 200 ms because stop() really waits that long.
    icmp.blockSends(false);
    auto ping = std::make_shared<Ping>(mClient);
    ping->requestPing(200);
    ASSERT_TRUE(icmp.waitForBlockedSend());

    ping->stop();
    EXPECT_EQ(icmp.blockedSends(), 0u);
    const Lines journal = icmp.journal();
    EXPECT_NE(std::find(journal.begin(), journal.end(), "IcmpSendEcho2Ex 1 -> timed out"), journal.end());
    EXPECT_EQ(journal.back(), "IcmpCloseHandle 1");
    EXPECT_TRUE(mClient.lines().empty()) << "the late outcome goes to no client";
    // stop() has a trace of its own for a probe that is still busy after the echo's timeout. Here
    // the echo ends in time, so it must not appear.
    EXPECT_FALSE(mCapture.hasTrace(1, "Ping::stop: the probe outlasts its echo's timeout"));
}

// The real ICMP layer, to a loopback that answers no echo.
TEST_F(PingThreadTest, StopCutsShortARealEchoThatGetsNoAnswer) {
    HANDLE probe = IcmpCreateFile();
    if (probe == INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "this user may open neither an ICMP datagram nor a raw socket";
    }
    ASSERT_NE(IcmpCloseHandle(probe), 0);
    // Must come before the probe is made: a Linux thread starts in the network namespace of the
    // thread that creates it, and an existing worker would stay in the old one.
    icmpapi::testing::SilentLoopback silent;
    if (!silent.active()) {
        GTEST_SKIP() << "no network namespace of the test's own (" << silent.why() << ")";
    }
    // "EPC Ping" starts here, in the silent namespace.
    auto ping = std::make_shared<Ping>(mClient);
    ping->requestPing(60000);
    // The real layer offers no hook to report a send in progress, so the test looks at the worker
    // from outside, through the process's thread list.
    ASSERT_TRUE(threadWaitingInPoll("EPC Ping").has_value());

    ping->stop();
    EXPECT_TRUE(mCapture.hasTrace(1, "IcmpSendEcho2Ex failed: [" + std::to_string(ECANCELED) + "]"));
    ping.reset();
    EXPECT_TRUE(mClient.lines().empty());
}

}  // namespace
