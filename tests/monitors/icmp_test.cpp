// The ICMP echo helper on Linux sockets, called as the probe calls it, and the
// platform's last-error texts. Echoes go to the loopback only: the machine's,
// or one of a network namespace of the test's own that answers no echo.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "icmpapi.h"
#include "icmpapi/testing/SilentLoopback.h"
#include "zarn/lang/System.h"

namespace {

// The result is in network byte order, as inet_pton writes it. The check is an EXPECT because a
// fatal ASSERT cannot be used in a function that returns a value.
IPAddr address(const char* text) {
    in_addr value{};
    EXPECT_EQ(inet_pton(AF_INET, text, &value), 1);
    return value.s_addr;
}

std::string text(IPAddr value) {
    char buffer[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = value;
    return inet_ntop(AF_INET, &a, buffer, sizeof buffer) != nullptr ? buffer : "?";
}

constexpr uint8_t kGuard = 0xA5;

// A reply buffer with guard bytes after the room the caller gives.
struct Buffer {
    // Larger than any reply size the tests pass, so a write past the stated size lands on guard
    // bytes inside the array. With a size of 68, bytes 68 to 255 must keep the guard value.
    std::array<uint8_t, 256> bytes;
    Buffer() { bytes.fill(kGuard); }
    // An offset of 0 asks whether the call wrote nothing at all.
    bool untouchedFrom(std::size_t offset) const {
        for (std::size_t i = offset; i < bytes.size(); ++i) {
            if (bytes[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
    // Copies the record out because a byte array need not be aligned for the structure.
    ICMP_ECHO_REPLY record() const {
        ICMP_ECHO_REPLY r;
        std::memcpy(&r, bytes.data(), sizeof r);
        return r;
    }
};

// Sent with sizeof, so the data is 12 bytes: 11 characters and the terminator.
char gRequest[] = "Data Buffer";

// Opens a fresh handle for each test and closes it afterwards, unless the test has closed it and
// set mClosed.
class IcmpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mHandle = IcmpCreateFile();
        if (mHandle == INVALID_HANDLE_VALUE) {
            GTEST_SKIP() << "this user may open neither an ICMP datagram nor a raw socket ("
                         << std::strerror(errno) << ")";
        }
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp, when there is no handle to close.
        if (mHandle != INVALID_HANDLE_VALUE && !mClosed) {
            EXPECT_NE(IcmpCloseHandle(mHandle), 0);
        }
    }

    // The size is what the helper is told, not the real 256 bytes of the buffer. Passing no event
    // makes the call wait for its outcome, for at most the timeout in milliseconds.
    DWORD send(const char* from, const char* to, Buffer& buffer, DWORD size, DWORD timeout = 2000) {
        return IcmpSendEcho2Ex(mHandle, nullptr, nullptr, nullptr, address(from), address(to), gRequest,
                               sizeof gRequest, nullptr, buffer.bytes.data(), size, timeout);
    }

    HANDLE mHandle = INVALID_HANDLE_VALUE;
    bool mClosed = false;
};

TEST_F(IcmpTest, AnEchoGivesOneRecordFromTheReplyingAddressWithTheEchoedData) {
    Buffer buffer;
    ASSERT_EQ(send("127.0.0.1", "127.0.0.2", buffer, 68), 1u) << std::strerror(errno);
    const ICMP_ECHO_REPLY reply = buffer.record();
    EXPECT_EQ(reply.Status, IP_SUCCESS);
    EXPECT_EQ(text(reply.Address), "127.0.0.2");
    EXPECT_LT(reply.RoundTripTime, 2000u);
    const std::size_t room = 68 - sizeof(ICMP_ECHO_REPLY);
    // The echoed data is cut to the room left after the record. If the record took 40 bytes, 28
    // would remain and all 12 would fit; if it took 60, only 8 would come back.
    const std::size_t echoed = std::min(sizeof gRequest, room);
    ASSERT_EQ(reply.DataSize, echoed);
    // The record points into the caller's own buffer, directly behind itself, so the data is valid
    // no longer than that buffer.
    EXPECT_EQ(reply.Data, buffer.bytes.data() + sizeof(ICMP_ECHO_REPLY));
    EXPECT_EQ(std::memcmp(buffer.bytes.data() + sizeof(ICMP_ECHO_REPLY), gRequest, echoed), 0);
    EXPECT_TRUE(buffer.untouchedFrom(68));
}

TEST_F(IcmpTest, ABufferOfOneRecordGetsTheRecordAndNothingPastIt) {
    Buffer buffer;
    ASSERT_EQ(send("127.0.0.1", "127.0.0.1", buffer, sizeof(ICMP_ECHO_REPLY)), 1u) << std::strerror(errno);
    EXPECT_EQ(buffer.record().Status, IP_SUCCESS);
    // With no room after the record the echo still counts as a success, but carries no data and a
    // null pointer.
    EXPECT_EQ(buffer.record().DataSize, 0u);
    EXPECT_EQ(buffer.record().Data, nullptr);
    EXPECT_TRUE(buffer.untouchedFrom(sizeof(ICMP_ECHO_REPLY)));
}

// Calls the helper refuses before anything is sent, each with its error.
struct Refusal {
    const char* name;
    DWORD replySize;
    bool withEvent;
    int error;
};

void PrintTo(const Refusal& c, std::ostream* out) {
    *out << c.name;
}

class IcmpRefusalTest : public IcmpTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(IcmpRefusalTest, RefusesWithTheLastErrorSetAndWritesNothing) {
    const Refusal& c = GetParam();
    Buffer buffer;
    // Its address merely serves as a non-null event; the call is refused before the event matters.
    int event = 0;
    // Cleared first, so the code checked below must come from this call and not from an earlier
    // one.
    errno = 0;
    const DWORD replies = IcmpSendEcho2Ex(mHandle, c.withEvent ? &event : nullptr, nullptr, nullptr,
                                          address("127.0.0.1"), address("127.0.0.1"), gRequest,
                                          sizeof gRequest, nullptr, buffer.bytes.data(), c.replySize, 100);
    EXPECT_EQ(replies, 0u);
    EXPECT_EQ(zarn::lang::System::getLastErrorCode(), c.error);
    EXPECT_TRUE(buffer.untouchedFrom(0));
}

// One byte less than a record is the largest size refused. Together with the test that passes
// exactly one record, this pins the limit from both sides.
INSTANTIATE_TEST_SUITE_P(Calls, IcmpRefusalTest,
                         ::testing::Values(Refusal{"BufferSmallerThanARecord", sizeof(ICMP_ECHO_REPLY) - 1,
                                                   false, ENOBUFS},
                                           Refusal{"EventGiven", 68, true, ENOTSUP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IcmpTest, AClosedHandleIsRefused) {
    ASSERT_NE(IcmpCloseHandle(mHandle), 0);
    // Keeps TearDown from closing the handle again and failing on the refusal.
    mClosed = true;

    errno = 0;
    EXPECT_EQ(IcmpCloseHandle(mHandle), 0);
    EXPECT_EQ(zarn::lang::System::getLastErrorCode(), EBADF);

    Buffer buffer;
    errno = 0;
    EXPECT_EQ(send("127.0.0.1", "127.0.0.1", buffer, 68), 0u);
    EXPECT_EQ(zarn::lang::System::getLastErrorCode(), EBADF);
    EXPECT_TRUE(buffer.untouchedFrom(0));
}

// --- cutting an echo short ----------------------------------------------

TEST_F(IcmpTest, AHandleCutShortSendsNothingAndEverySendOnItGivesCancelled) {
    ASSERT_NE(IcmpCancelEcho(mHandle), 0);
    // The second round shows that reporting the cancellation does not clear it: the handle stays
    // cancelled until it is closed.
    for (int send = 0; send < 2; ++send) {
        Buffer buffer;
        errno = 0;
        // The loop counter hides the member function's name, hence the explicit this.
        EXPECT_EQ(this->send("127.0.0.1", "127.0.0.1", buffer, 68), 0u);
        EXPECT_EQ(zarn::lang::System::getLastErrorCode(), ECANCELED);
        EXPECT_TRUE(buffer.untouchedFrom(0));
    }
}

TEST_F(IcmpTest, CancellingAClosedHandleIsRefused) {
    ASSERT_NE(IcmpCloseHandle(mHandle), 0);
    mClosed = true;
    errno = 0;
    EXPECT_EQ(IcmpCancelEcho(mHandle), 0);
    EXPECT_EQ(zarn::lang::System::getLastErrorCode(), EBADF);
}

// True once the thread waits in poll, at most the bound.
bool waitsInPoll(pid_t thread, std::chrono::seconds bound = std::chrono::seconds(5)) {
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        // Opened anew on each turn to get the current state. For a thread that is running the file
        // holds a word instead of a number, so the extraction fails and the loop tries again.
        std::ifstream file(path);
        long number = -1;
        if (file >> number) {
#ifdef SYS_poll
            // Guarded because some architectures have no poll system call and use ppoll instead.
            if (number == SYS_poll) {
                return true;
            }
#endif
            if (number == SYS_ppoll) {
                return true;
            }
        }
        sched_yield();
    }
    return false;
}

// Echoes to the machine's loopback are always answered; in a namespace of the
// test's own the loopback answers none.
class IcmpSilentTest : public IcmpTest {
  protected:
    void SetUp() override {
        IcmpTest::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be noticed here
        // before going on.
        if (IsSkipped()) {
            return;
        }
        mSilent.emplace();
        if (!mSilent->active()) {
            GTEST_SKIP() << "no network namespace of the test's own (" << mSilent->why() << ")";
        }
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the handle is closed before the silent loopback is taken down.
        IcmpTest::TearDown();
        mSilent.reset();
    }

    std::optional<icmpapi::testing::SilentLoopback> mSilent;
};

TEST_F(IcmpSilentTest, AnEchoWithoutAnswerGivesTimedOutAfterItsTimeout) {
    Buffer buffer;
    // A timeout still returns one record, with the outcome in its status and a zero address. A
    // cancelled echo, by contrast, returns 0 and leaves the buffer alone.
    ASSERT_EQ(send("127.0.0.1", "127.0.0.7", buffer, 68, 100), 1u) << std::strerror(errno);
    EXPECT_EQ(buffer.record().Status, IP_REQ_TIMED_OUT);
    EXPECT_EQ(buffer.record().Address, 0u);
}

// Cancelling and closing the handle, on another thread, each cut short an echo
// that waits for an answer that will not come.
class IcmpCutShortTest : public IcmpSilentTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IcmpCutShortTest, AWaitingEchoIsCutShortFromAnotherThread) {
    const bool byClosing = GetParam();
    // The kernel's thread id, which is what /proc lists, taken here because this is the thread
    // that will send.
    const pid_t sender = static_cast<pid_t>(::syscall(SYS_gettid));
    BOOL cut = 0;
    std::thread cutter([&] {
        // Cutting before the sender waits would merely repeat the case of a handle cancelled in
        // advance.
        if (waitsInPoll(sender)) {
            cut = byClosing ? IcmpCloseHandle(mHandle) : IcmpCancelEcho(mHandle);
        }
    });
    Buffer buffer;
    errno = 0;
    // The 20 seconds outlast the 5 second bound of waitsInPoll, so the echo cannot time out while
    // the cutter is still looking for it.
    const DWORD replies = send("127.0.0.1", "127.0.0.7", buffer, 68, 20000);
    // Read before the join, which might change errno.
    const int error = zarn::lang::System::getLastErrorCode();
    cutter.join();
    // Set only if closing succeeded; after a cancel TearDown still has to close the handle.
    mClosed = byClosing && cut != 0;
    ASSERT_NE(cut, 0) << "the echo never waited";
    EXPECT_EQ(replies, 0u) << "status " << buffer.record().Status;
    EXPECT_EQ(error, ECANCELED);
    EXPECT_TRUE(buffer.untouchedFrom(0));
}

INSTANTIATE_TEST_SUITE_P(Ways, IcmpCutShortTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ByClosing" : "ByCancelling"; });

// Needs no socket: a handle the helper never gave out is looked up, never
// dereferenced.
TEST(IcmpHandle, AForeignHandleIsRefused) {
    int foreign = 0;
    Buffer buffer;
    // A pointer to an unrelated object, the invalid marker and null must all fail the same way in
    // send, close and cancel.
    for (HANDLE handle :
         {static_cast<HANDLE>(&foreign), INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        errno = 0;
        EXPECT_EQ(
            IcmpSendEcho2Ex(handle, nullptr, nullptr, nullptr, address("127.0.0.1"), address("127.0.0.1"),
                            gRequest, sizeof gRequest, nullptr, buffer.bytes.data(), 68, 100),
            0u);
        EXPECT_EQ(zarn::lang::System::getLastErrorCode(), EBADF);
        errno = 0;
        EXPECT_EQ(IcmpCloseHandle(handle), 0);
        EXPECT_EQ(zarn::lang::System::getLastErrorCode(), EBADF);
        errno = 0;
        EXPECT_EQ(IcmpCancelEcho(handle), 0);
        EXPECT_EQ(zarn::lang::System::getLastErrorCode(), EBADF);
    }
    EXPECT_TRUE(buffer.untouchedFrom(0));
    // The object behind the foreign handle has not been written to.
    EXPECT_EQ(foreign, 0);
}

TEST(LastError, GivesTheNumberAndTheSystemsTextOfTheSameError) {
    errno = EHOSTUNREACH;
    EXPECT_EQ(zarn::lang::System::getLastErrorCode(), EHOSTUNREACH);
    EXPECT_EQ(zarn::lang::System::getLastErrorString(), std::strerror(EHOSTUNREACH));
    // Building the text must not disturb errno, so code and text can be read in either order.
    EXPECT_EQ(zarn::lang::System::getLastErrorCode(), EHOSTUNREACH) << "reading the text keeps the error";
}

}  // namespace
