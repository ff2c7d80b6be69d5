// The simulated engine's check of the admin login token: it must let in the
// controller's own token of the current or the previous minute, and nothing
// else, so that a fault in the module's token shows as a refused login. The
// engine checks with OpenSSL, so every accepted token is a cross-check of the
// module's MD5 and RC2 against an independent implementation.

#include <gtest/gtest.h>

#include <ctime>

#include "LoginCheck.h"
#include "logintoken.h"

namespace sim::engine {
namespace {

using zarn::dvcprx::epc_tavik::buildLoginToken;
using zarn::dvcprx::epc_tavik::setLoginTimeSource;

// A fixed moment, 30 s into its minute.
constexpr std::time_t kMoment = 1781524830;
std::time_t gNow = kMoment;
std::time_t fixedTime() {
    return gNow;
}

const LoginIdentity kIdentity{"TEST", "424242", "MADE-UP-DEVICE-TEXT"};

class LoginCheck : public ::testing::Test {
  protected:
    LoginCheck() {
        setLoginTimeSource(&fixedTime);
        setEngineClock(&fixedTime);
    }
    ~LoginCheck() override {
        setLoginTimeSource(nullptr);
        setEngineClock(nullptr);
        gNow = kMoment;
    }

    // The token the controller builds at the moment given.
    static std::vector<uint8_t> tokenAt(std::time_t when, const LoginIdentity& identity = kIdentity) {
        gNow = when;
        uint8_t buffer[36];
        uint32_t length = sizeof buffer;
        EXPECT_TRUE(buildLoginToken(identity.name.c_str(), identity.code.c_str(), identity.device.c_str(),
                                    buffer, length));
        return {buffer, buffer + length};
    }
    static LoginVerdict checkAt(std::time_t when, const std::vector<uint8_t>& token,
                                const LoginIdentity& identity = kIdentity, int skew = 0) {
        gNow = when;
        return checkLoginToken(token, identity, skew);
    }
};

TEST_F(LoginCheck, TakesTheTokenOfTheCurrentAndThePreviousMinuteOnly) {
    std::time_t minute = kMoment - kMoment % 60;
    auto token = tokenAt(minute + 59);
    EXPECT_EQ(checkAt(minute + 59, token), LoginVerdict::Accepted);
    EXPECT_EQ(checkAt(minute + 60, token), LoginVerdict::Accepted);
    EXPECT_EQ(checkAt(minute + 119, token), LoginVerdict::Accepted);
    EXPECT_EQ(checkAt(minute + 120, token), LoginVerdict::WrongKey);
    // A token from the engine's future is not taken either.
    EXPECT_EQ(checkAt(minute - 1, token), LoginVerdict::WrongKey);
}

TEST_F(LoginCheck, EngineClockAheadByOneMinuteStillTakesIt) {
    auto token = tokenAt(kMoment);
    EXPECT_EQ(checkAt(kMoment, token, kIdentity, 1), LoginVerdict::Accepted);
    EXPECT_EQ(checkAt(kMoment, token, kIdentity, 2), LoginVerdict::WrongKey);
    EXPECT_EQ(checkAt(kMoment, token, kIdentity, -1), LoginVerdict::WrongKey);
    EXPECT_EQ(checkAt(kMoment, token, kIdentity, 5), LoginVerdict::WrongKey);
}

TEST_F(LoginCheck, RefusesAnotherIdentity) {
    auto token = tokenAt(kMoment);
    struct Case {
        LoginIdentity engineKnows;
        LoginVerdict verdict;
    };
    const Case cases[] = {
        {{"TEST", "424243", "MADE-UP-DEVICE-TEXT"}, LoginVerdict::WrongKey},
        {{"TEST", "424242", "MADE-UP-DEVICE-TEXX"}, LoginVerdict::WrongKey},
        // Another length of device text: another number of blocks.
        {{"TEST", "424242", "MADE-UP-DEVICE-TEXT-LONGER"}, LoginVerdict::WrongKey},
        {{"TSET", "424242", "MADE-UP-DEVICE-TEXT"}, LoginVerdict::WrongName},
        {{"TES", "424242", "MADE-UP-DEVICE-TEXT"}, LoginVerdict::WrongName},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkAt(kMoment, token, c.engineKnows), c.verdict) << c.engineKnows.name;
    }
}

TEST_F(LoginCheck, RefusesMalformedTokens) {
    auto token = tokenAt(kMoment);
    std::vector<uint8_t> noPlus(token.begin(), token.begin() + 4);
    std::vector<uint8_t> partBlock(token.begin(), token.end() - 1);
    std::vector<uint8_t> nameOnly(token.begin(), token.begin() + 5);
    EXPECT_EQ(checkAt(kMoment, noPlus), LoginVerdict::BadForm);
    EXPECT_EQ(checkAt(kMoment, partBlock), LoginVerdict::BadForm);
    EXPECT_EQ(checkAt(kMoment, nameOnly), LoginVerdict::WrongKey);
    EXPECT_EQ(checkAt(kMoment, {}), LoginVerdict::BadForm);
}

TEST_F(LoginCheck, AnEmptyDeviceTextIsTheNameAndThePlusAlone) {
    LoginIdentity empty{"TEST", "424242", ""};
    auto token = tokenAt(kMoment, empty);
    ASSERT_EQ(token.size(), 5u);
    EXPECT_EQ(checkAt(kMoment, token, empty), LoginVerdict::Accepted);
    EXPECT_EQ(checkAt(kMoment, token), LoginVerdict::WrongKey);
}

// The module's token against OpenSSL's MD5 and RC2 for every length class of
// the texts: empty, short, one block exactly, one past a block, and beyond the
// 32 characters that are used (within the 36 bytes the admin step has for the
// token); and moments around a change of day and year.
TEST_F(LoginCheck, TheModulesTokenDecryptsUnderOpenSslForEveryTextLength) {
    const LoginIdentity identities[] = {
        {"TEST", "424242", ""},
        {"TEST", "424242", "ABCDEFG"},
        {"TEST", "424242", "ABCDEFGH"},
        {"TEST", "424242", "ABCDEFGHI"},
        {"TEST", "", "MADE-UP-DEVICE-TEXT"},
        {"T", "0123456789abcdef0123456789abcdefXYZ", "0123456789abcdef0123456789abcdefXYZ"},
        {"LONGNAME", "c0de", "MADE-UP-DEVICE-TEXT"},
    };
    const std::time_t moments[] = {kMoment, 1798761599 /* a last minute of a year */, 86400 * 20000 - 1};
    for (const auto& identity : identities) {
        for (std::time_t moment : moments) {
            auto token = tokenAt(moment, identity);
            EXPECT_EQ(checkAt(moment, token, identity), LoginVerdict::Accepted)
                << "name " << identity.name.size() << " code " << identity.code.size() << " device "
                << identity.device.size() << " at " << moment;
        }
    }
}

}  // namespace
}  // namespace sim::engine
