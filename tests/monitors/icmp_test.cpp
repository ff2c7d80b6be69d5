// The ICMP echo helper on Linux sockets, called as the probe calls it, and the
// platform's last-error texts. Echoes go to the loopback only.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "icmpapi.h"
#include "zarn/lang/System.h"

namespace {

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
    std::array<uint8_t, 256> bytes;
    Buffer() { bytes.fill(kGuard); }
    bool untouchedFrom(std::size_t offset) const {
        for (std::size_t i = offset; i < bytes.size(); ++i) {
            if (bytes[i] != kGuard) {
                return false;
            }
        }
        return true;
    }
    ICMP_ECHO_REPLY record() const {
        ICMP_ECHO_REPLY r;
        std::memcpy(&r, bytes.data(), sizeof r);
        return r;
    }
};

char gRequest[] = "Data Buffer";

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
        if (mHandle != INVALID_HANDLE_VALUE && !mClosed) {
            EXPECT_NE(IcmpCloseHandle(mHandle), 0);
        }
    }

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
    const std::size_t echoed = std::min(sizeof gRequest, room);
    ASSERT_EQ(reply.DataSize, echoed);
    EXPECT_EQ(reply.Data, buffer.bytes.data() + sizeof(ICMP_ECHO_REPLY));
    EXPECT_EQ(std::memcmp(buffer.bytes.data() + sizeof(ICMP_ECHO_REPLY), gRequest, echoed), 0);
    EXPECT_TRUE(buffer.untouchedFrom(68));
}

TEST_F(IcmpTest, ABufferOfOneRecordGetsTheRecordAndNothingPastIt) {
    Buffer buffer;
    ASSERT_EQ(send("127.0.0.1", "127.0.0.1", buffer, sizeof(ICMP_ECHO_REPLY)), 1u) << std::strerror(errno);
    EXPECT_EQ(buffer.record().Status, IP_SUCCESS);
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
    int event = 0;
    errno = 0;
    const DWORD replies = IcmpSendEcho2Ex(mHandle, c.withEvent ? &event : nullptr, nullptr, nullptr,
                                          address("127.0.0.1"), address("127.0.0.1"), gRequest,
                                          sizeof gRequest, nullptr, buffer.bytes.data(), c.replySize, 100);
    EXPECT_EQ(replies, 0u);
    EXPECT_EQ(zarn::lang::System::getLastErrorCode(), c.error);
    EXPECT_TRUE(buffer.untouchedFrom(0));
}

INSTANTIATE_TEST_SUITE_P(Calls, IcmpRefusalTest,
                         ::testing::Values(Refusal{"BufferSmallerThanARecord", sizeof(ICMP_ECHO_REPLY) - 1,
                                                   false, ENOBUFS},
                                           Refusal{"EventGiven", 68, true, ENOTSUP}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IcmpTest, AClosedHandleIsRefused) {
    ASSERT_NE(IcmpCloseHandle(mHandle), 0);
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

// Needs no socket: a handle the helper never gave out is looked up, never
// dereferenced.
TEST(IcmpHandle, AForeignHandleIsRefused) {
    int foreign = 0;
    Buffer buffer;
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
    }
    EXPECT_TRUE(buffer.untouchedFrom(0));
    EXPECT_EQ(foreign, 0);
}

TEST(LastError, GivesTheNumberAndTheSystemsTextOfTheSameError) {
    errno = EHOSTUNREACH;
    EXPECT_EQ(zarn::lang::System::getLastErrorCode(), EHOSTUNREACH);
    EXPECT_EQ(zarn::lang::System::getLastErrorString(), std::strerror(EHOSTUNREACH));
    EXPECT_EQ(zarn::lang::System::getLastErrorCode(), EHOSTUNREACH) << "reading the text keeps the error";
}

}  // namespace
