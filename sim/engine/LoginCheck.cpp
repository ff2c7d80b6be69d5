#include "LoginCheck.h"

// RC2 and MD5 are reached through OpenSSL's low-level calls, which OpenSSL 3
// marks deprecated; they need no provider, and this unit is the only user.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <openssl/rc2.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace sim::engine {

namespace {

// The engine reads at most this many characters of each identity text, and
// decrypts with 40 effective key bits, as the controller encrypts.
constexpr std::size_t kMaxTextLength = 32;
constexpr int kEffectiveKeyBits = 40;
constexpr std::size_t kBlockSize = 8;

using Key = std::array<uint8_t, MD5_DIGEST_LENGTH>;

std::time_t systemClock() {
    return std::time(nullptr);
}

std::atomic<EngineClock> gClock{&systemClock};

// The device text as the controller pads it: cut to 32 characters, zeros up
// to whole blocks.
std::vector<uint8_t> paddedDevice(const std::string& device) {
    std::size_t d = std::min(device.size(), kMaxTextLength);
    std::size_t padded = (d + kBlockSize - 1) / kBlockSize * kBlockSize;
    std::vector<uint8_t> bytes(padded, 0);
    if (d > 0) std::memcpy(bytes.data(), device.data(), d);
    return bytes;
}

void wipe(std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

// MD5 of the code's first 32 characters followed by the engine's local minute
// minuteOffset minutes from now, as YYYYMMDDhhmm.
Key keyFor(const std::string& code, int minuteOffset) {
    std::time_t when = gClock.load()() + static_cast<std::time_t>(minuteOffset) * 60;
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    int stampLength = std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d", local.tm_year + 1900,
                                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    std::vector<uint8_t> text(code.begin(), code.begin() + std::min(code.size(), kMaxTextLength));
    if (stampLength > 0) {
        text.insert(text.end(), stamp, stamp + std::min<std::size_t>(stampLength, sizeof stamp - 1));
    }
    Key key{};
    MD5(text.data(), text.size(), key.data());
    wipe(text);
    return key;
}

// Decrypts the encrypted part under the key, block by block (ECB), and compares
// it with the padded device text, without leaving either in memory.
bool decryptsTo(const uint8_t* encrypted, std::size_t size, Key& key, const std::vector<uint8_t>& expected) {
    std::vector<uint8_t> plain(size);
    RC2_KEY schedule;
    RC2_set_key(&schedule, static_cast<int>(key.size()), key.data(), kEffectiveKeyBits);
    explicit_bzero(key.data(), key.size());
    for (std::size_t offset = 0; offset < size; offset += kBlockSize) {
        RC2_ecb_encrypt(encrypted + offset, plain.data() + offset, &schedule, RC2_DECRYPT);
    }
    explicit_bzero(&schedule, sizeof schedule);
    bool equal = plain == expected;
    wipe(plain);
    return equal;
}

}  // namespace

LoginVerdict checkLoginToken(const std::vector<uint8_t>& token, const LoginIdentity& identity,
                             int clockSkewMinutes) {
    auto plus = std::find(token.begin(), token.end(), static_cast<uint8_t>('+'));
    if (plus == token.end()) return LoginVerdict::BadForm;
    std::size_t nameLength = static_cast<std::size_t>(plus - token.begin());
    std::size_t encryptedSize = token.size() - nameLength - 1;
    if (encryptedSize % kBlockSize != 0) return LoginVerdict::BadForm;

    std::string expectedName = identity.name.substr(0, kMaxTextLength);
    if (!std::equal(token.begin(), plus, expectedName.begin(), expectedName.end())) {
        return LoginVerdict::WrongName;
    }

    std::vector<uint8_t> expected = paddedDevice(identity.device);
    if (expected.size() != encryptedSize) {
        wipe(expected);
        return LoginVerdict::WrongKey;
    }
    const uint8_t* encrypted = token.data() + nameLength + 1;
    bool accepted = false;
    // The engine's own minute, and the one before it: a token built just
    // before the minute turned still gets in.
    for (int offset : {clockSkewMinutes, clockSkewMinutes - 1}) {
        Key key = keyFor(identity.code, offset);
        if (decryptsTo(encrypted, encryptedSize, key, expected)) {
            accepted = true;
            break;
        }
    }
    wipe(expected);
    return accepted ? LoginVerdict::Accepted : LoginVerdict::WrongKey;
}

const char* toString(LoginVerdict verdict) {
    switch (verdict) {
        case LoginVerdict::Accepted:
            return "accepted";
        case LoginVerdict::BadForm:
            return "refused: malformed token";
        case LoginVerdict::WrongName:
            return "refused: unknown login name";
        case LoginVerdict::WrongKey:
            return "refused: wrong code or device";
    }
    return "?";
}

void setEngineClock(EngineClock clock) {
    gClock.store(clock != nullptr ? clock : &systemClock);
}

}  // namespace sim::engine
