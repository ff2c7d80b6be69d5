/*
 * Checks the zarn::lang::os wrappers over the platform: IPv4 text to and from a 32-bit address,
 * clearing memory, local calendar time, and loading a library and looking up its symbols.
 * Addresses are compared through bytesOf as bytes in memory, because their numeric value depends
 * on the host's byte order. The simulated clock and the TZ variable are state of the whole
 * process, so the test that sets them takes both away again at its end.
 */
#include "zarn/lang/Os.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "zarn/lang/testing/LocalClock.h"

namespace {

namespace os = zarn::lang::os;

// The address's bytes as they lie in memory: network byte order puts the
// first number of the text first, on any host.
std::array<uint8_t, 4> bytesOf(uint32_t address) {
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &address, sizeof address);
    return bytes;
}

TEST(OsTest, Ipv4TextsAreParsedInNetworkByteOrderOrRefused) {
    struct Case {
        const char* text;
        bool valid;
        std::array<uint8_t, 4> bytes;
    };
    const Case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"127.0.0.9", true, {127, 0, 0, 9}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"", false, {}},
        {"127.0.0", false, {}},
        {"127.0.0.256", false, {}},
        {"127.0.0.1 ", false, {}},
        {"::1", false, {}},
        {"localhost", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Set afresh for each case to a value that no valid row has, so neither a write by a
        // refused text nor a missing write by an accepted one goes unseen.
        uint32_t address = 0xdeadbeef;
        EXPECT_EQ(os::parseIpv4(c.text, address), c.valid);
        if (c.valid) {
            EXPECT_EQ(bytesOf(address), c.bytes);
        } else {
            EXPECT_EQ(address, 0xdeadbeefu) << "a refused text leaves the address as it was";
        }
    }
    uint32_t address = 7;
    EXPECT_FALSE(os::parseIpv4(nullptr, address));
    EXPECT_EQ(address, 7u);
}

TEST(OsTest, Ipv4TextIsWrittenOnlyWhereItFits) {
    uint32_t address = 0;
    ASSERT_TRUE(os::parseIpv4("192.168.100.200", address));
    // The longest dotted text has four times three digits and three dots, 15 characters, so 16
    // bytes hold it with its zero.
    char text[16];
    ASSERT_TRUE(os::formatIpv4(address, text, sizeof text));
    EXPECT_STREQ(text, "192.168.100.200");

    char small[15];
    std::memset(small, 'x', sizeof small);
    EXPECT_FALSE(os::formatIpv4(address, small, sizeof small))
        << "15 bytes cannot hold 15 characters and a zero";
}

TEST(OsTest, SecureZeroClearsExactlyTheGivenBytes) {
    char buffer[8] = {'s', 'e', 'c', 'r', 'e', 't', '!', '!'};
    // Indices 1 to 5 are cleared; the 's' before them and the two '!' after them show a write
    // outside the range.
    os::secureZero(buffer + 1, 5);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("s\0\0\0\0\0!!", 8));
}

TEST(OsTest, LocalTimeGivesTheCalendarFieldsOfTheLocalZone) {
    std::tm local{};
    ASSERT_TRUE(os::localTime(1700000000, local));
    // 2023-11-14 22:13:20 UTC: the day is the 14th or 15th in any zone.
    EXPECT_EQ(local.tm_year + 1900, 2023);
    EXPECT_EQ(local.tm_mon + 1, 11);
    EXPECT_TRUE(local.tm_mday == 14 || local.tm_mday == 15) << local.tm_mday;
}

// The simulated controller's clock: a time read from the system now is the
// clock's now, a minute offset stays a minute, and without a clock the
// system's own comes back.
TEST(OsTest, LocalTimeFollowsTheSimulatedClockWhileOneIsSet) {
    // Fixes the zone so that the exact day and hour below hold on any machine; tzset makes the C
    // library read the changed variable.
    setenv("TZ", "UTC0", 1);
    tzset();
    // 2026-12-31 23:59:50 UTC.
    const std::time_t start = 1798761590;
    os::testing::setLocalClock([start] { return start; });
    std::tm now{}, later{};
    ASSERT_TRUE(os::localTime(std::time(nullptr), now));
    // 23:59:50 and 60 seconds is 00:00:50 on 1 January, so year, month, day and hour all roll
    // over.
    ASSERT_TRUE(os::localTime(std::time(nullptr) + 60, later));
    os::testing::setLocalClock(nullptr);
    EXPECT_EQ(now.tm_year + 1900, 2026);
    EXPECT_EQ(now.tm_mon + 1, 12);
    EXPECT_EQ(now.tm_mday, 31);
    EXPECT_EQ(now.tm_hour * 100 + now.tm_min, 2359);
    EXPECT_EQ(later.tm_year + 1900, 2027);
    EXPECT_EQ(later.tm_mon + 1, 1);
    EXPECT_EQ(later.tm_hour * 100 + later.tm_min, 0);

    std::tm system{};
    ASSERT_TRUE(os::localTime(1700000000, system));
    EXPECT_EQ(system.tm_year + 1900, 2023);
    unsetenv("TZ");
    tzset();
}

TEST(OsTest, ALoadedLibraryGivesItsSymbolsAndOneThatIsNotThereGivesNothing) {
    void* c = os::loadLibrary("libc.so.6");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(os::findSymbol(c, "malloc"), nullptr);
    EXPECT_EQ(os::findSymbol(c, "no_such_symbol_of_the_tests"), nullptr);

    EXPECT_EQ(os::loadLibrary("libno-such-library-of-the-tests.so"), nullptr);
    // With glibc, dlsym takes a null handle as a search of the whole process; here the null of a
    // failed load has to yield no symbol.
    EXPECT_EQ(os::findSymbol(nullptr, "dus_sds_log"), nullptr);
}

}  // namespace
