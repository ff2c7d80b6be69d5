/*
 * Checks the login key and the login token against values built by hand from MD5, RC2 and a minute
 * stamp in local time. The fixture pins the login clock and the time zone, so that makeLoginKey
 * and buildLoginToken give repeatable results; a test moves the clock or the zone and compares
 * again. The expected key comes from a written-out stamp, and the expected token from that key and
 * the block cipher. Further cases cover the capacity, missing input and the cuts at 32 characters.
 */
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "logintoken.h"
#include "md5.h"
#include "rc2.h"
#include "testutil.h"

namespace zarn::dvcprx::epc_tavik {
namespace {

// Made-up identities: the model's real ones never enter the tree.
constexpr const char* kName = "tstu";
// These 20 characters stay below the 32 that count, so the whole code enters the key.
constexpr const char* kCode = "not-a-real-code-1234";
constexpr const char* kDevice = "FAKE-DEVICE-0000019";  // 19 characters: 24 encrypted bytes

// 2024-01-02 23:30:15 UTC.
constexpr std::time_t kInstant = 1704238215;
// 2023-12-31 23:59:40 UTC.
constexpr std::time_t kLastMinuteOfYear = 1704067180;

// Runs each case on a fixed clock in a known time zone.
class LoginTokenTest : public ::testing::Test {
  protected:
    // Inside this namespace, testing is the project's own namespace and hides GoogleTest's, which
    // is why the base class is written ::testing::Test.
    static void setNow(std::time_t now) { testing::FixedClockAndZone::set(now); }
    static void setTimeZone(const char* tz) { testing::FixedClockAndZone::setTimeZone(tz); }

    // The key written out from its definition: MD5 of code and stamp.
    static LoginKey expectedKey(const std::string& codeAndStamp) {
        Md5::Digest digest = Md5::digest(codeAndStamp.data(), codeAndStamp.size());
        LoginKey key;
        std::copy(digest.begin(), digest.end(), key.begin());
        return key;
    }

    // The length goes in as the capacity and comes back as the token's size, to which the buffer
    // is then cut. The default of 36 holds the usual token of 29 bytes.
    static std::vector<uint8_t> build(const char* name, const char* device, uint32_t capacity = 36) {
        std::vector<uint8_t> buffer(capacity, 0xAA);
        uint32_t length = capacity;
        EXPECT_TRUE(buildLoginToken(name, kCode, device, buffer.data(), length));
        buffer.resize(length);
        return buffer;
    }

    // GoogleTest makes a new fixture for each test, so the instant and the zone start afresh
    // whatever the test before has set.
    testing::FixedClockAndZone mClock{kInstant, "UTC0"};
};

TEST_F(LoginTokenTest, KeyIsMd5OfCodeAndLocalMinute) {
    EXPECT_EQ(makeLoginKey(kCode, 0), expectedKey(std::string(kCode) + "202401022330"));
    // Seconds do not count: the whole minute gives one key.
    setNow(kInstant + 44);
    // The instant lies 15 seconds into its minute: 44 more give 23:30:59, and 45 give 23:31:00.
    EXPECT_EQ(makeLoginKey(kCode, 0), expectedKey(std::string(kCode) + "202401022330"));
    setNow(kInstant + 45);
    EXPECT_EQ(makeLoginKey(kCode, 0), expectedKey(std::string(kCode) + "202401022331"));
}

TEST_F(LoginTokenTest, MinuteOffsetMovesTheStampAcrossDayAndYear) {
    setNow(kLastMinuteOfYear);
    EXPECT_EQ(makeLoginKey(kCode, 0), expectedKey(std::string(kCode) + "202312312359"));
    // The offset counts minutes and is applied before the stamp is formed, so 23:59 plus 1 rolls
    // over the day, the month and the year together.
    EXPECT_EQ(makeLoginKey(kCode, 1), expectedKey(std::string(kCode) + "202401010000"));
    EXPECT_EQ(makeLoginKey(kCode, -60), expectedKey(std::string(kCode) + "202312312259"));
}

TEST_F(LoginTokenTest, StampFollowsTheLocalTimeZone) {
    struct Zone {
        const char* tz;
        const char* stamp;
    };
    // POSIX zone strings count westwards: JST-9 is nine hours ahead of UTC, so 23:30 becomes 08:30
    // on the next day, and EST5 is five hours behind, 18:30.
    for (const Zone& zone :
         {Zone{"UTC0", "202401022330"}, Zone{"JST-9", "202401030830"}, Zone{"EST5", "202401021830"}}) {
        setTimeZone(zone.tz);
        EXPECT_EQ(makeLoginKey(kCode, 0), expectedKey(std::string(kCode) + zone.stamp)) << zone.tz;
    }
}

TEST_F(LoginTokenTest, CodeCountsUpToItsFirst32Characters) {
    const std::string code32 = "0123456789abcdef0123456789ABCDEF";
    const std::string longer = code32 + "-ignored-tail";
    EXPECT_EQ(makeLoginKey(longer.c_str(), 0), expectedKey(code32 + "202401022330"));
    EXPECT_EQ(makeLoginKey("", 0), expectedKey("202401022330"));
}

// The token written out from its definition, with the primitives that their
// own vectors check.
TEST_F(LoginTokenTest, TokenIsNamePlusEncryptedPaddedDevice) {
    std::vector<uint8_t> token = build(kName, kDevice);
    // Four name characters, the plus sign and three encrypted blocks: 4 + 1 + 24.
    ASSERT_EQ(token.size(), 29u);

    std::vector<uint8_t> expected = {'t', 's', 't', 'u', '+'};
    // The zeros are the padding: the device fills bytes 0 to 18, and bytes 19 to 23 stay zero.
    std::array<uint8_t, 24> plain{};
    std::copy_n(kDevice, 19, plain.begin());
    LoginKey key = expectedKey(std::string(kCode) + "202401022330");
    // The key has 16 bytes but is reduced to 40 effective bits. The blocks are encrypted one by
    // one, without chaining.
    Rc2 cipher(key.data(), key.size(), 40);
    for (std::size_t offset = 0; offset < plain.size(); offset += 8) {
        std::array<uint8_t, 8> block;
        cipher.encryptBlock(plain.data() + offset, block.data());
        expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_EQ(token, expected);
}

TEST_F(LoginTokenTest, CapacityDecidesWithoutTouchingBufferOnFailure) {
    struct Case {
        uint32_t capacity;
        bool built;
    };
    // 28 is one byte short of the token, 29 fits exactly.
    for (const Case& c : {Case{0, false}, Case{28, false}, Case{29, true}, Case{36, true}}) {
        // The buffer is larger than the largest capacity given, so a write past the capacity shows
        // as changed filler.
        std::vector<uint8_t> buffer(40, 0xAA);
        uint32_t length = c.capacity;
        EXPECT_EQ(buildLoginToken(kName, kCode, kDevice, buffer.data(), length), c.built) << c.capacity;
        EXPECT_EQ(length, c.built ? 29u : c.capacity) << c.capacity;
        // Nothing is written beyond the token, and nothing at all on failure.
        std::size_t untouchedFrom = c.built ? 29 : 0;
        for (std::size_t i = untouchedFrom; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xAA) << "capacity " << c.capacity << ", byte " << i;
        }
    }
}

TEST_F(LoginTokenTest, MissingTextOrBufferFails) {
    uint8_t buffer[36] = {};
    uint32_t length = sizeof(buffer);
    EXPECT_FALSE(buildLoginToken(nullptr, kCode, kDevice, buffer, length));
    EXPECT_FALSE(buildLoginToken(kName, nullptr, kDevice, buffer, length));
    EXPECT_FALSE(buildLoginToken(kName, kCode, nullptr, buffer, length));
    EXPECT_FALSE(buildLoginToken(kName, kCode, kDevice, nullptr, length));
    EXPECT_EQ(length, sizeof(buffer));
}

TEST_F(LoginTokenTest, SameMinuteSameTokenNextMinuteOnlyEncryptedPartDiffers) {
    std::vector<uint8_t> first = build(kName, kDevice);
    setNow(kInstant + 30);
    EXPECT_EQ(build(kName, kDevice), first);

    setNow(kInstant + 60);
    std::vector<uint8_t> later = build(kName, kDevice);
    ASSERT_EQ(later.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 5, later.begin()));
    // The blocks start at bytes 5, 13 and 21. The new minute changes the key, and so each of them.
    for (std::size_t block = 5; block < first.size(); block += 8) {
        EXPECT_FALSE(std::equal(first.begin() + block, first.begin() + block + 8, later.begin() + block))
            << "block at " << block;
    }
}

TEST_F(LoginTokenTest, EqualPlainBlocksGiveEqualEncryptedBlocks) {
    // 16 characters: a multiple of 8, so no padding block follows.
    std::vector<uint8_t> token = build(kName, "SAMEBLK!SAMEBLK!");
    ASSERT_EQ(token.size(), 5u + 16u);
    EXPECT_TRUE(std::equal(token.begin() + 5, token.begin() + 13, token.begin() + 13));
    EXPECT_FALSE(std::equal(token.begin() + 5, token.begin() + 13, "SAMEBLK!"));
}

TEST_F(LoginTokenTest, EmptyDeviceGivesNamePlusOnly) {
    // With no device text there is no block to encrypt, so a capacity of 5 is exactly enough.
    std::vector<uint8_t> token = build(kName, "", 5);
    EXPECT_EQ(token, (std::vector<uint8_t>{'t', 's', 't', 'u', '+'}));
}

TEST_F(LoginTokenTest, NameAndDeviceAreCutTo32Characters) {
    const std::string name40(40, 'n');
    const std::string device40(40, 'd');
    std::vector<uint8_t> token = build(name40.c_str(), device40.c_str(), 80);
    // 32 is a multiple of 8, so the cut device fills four blocks without padding.
    ASSERT_EQ(token.size(), 32u + 1u + 32u);
    EXPECT_EQ(std::string(token.begin(), token.begin() + 33), std::string(32, 'n') + "+");
    // The encrypted part is that of the device text's first 32 characters.
    std::vector<uint8_t> cut = build("x", std::string(32, 'd').c_str(), 80);
    // Name and plus sign take 33 bytes here and 2 in the second token; the same key and device
    // text must give the same rest.
    EXPECT_TRUE(std::equal(token.begin() + 33, token.end(), cut.begin() + 2, cut.end()));
}

}  // namespace
}  // namespace zarn::dvcprx::epc_tavik
