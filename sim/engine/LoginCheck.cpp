#include "LoginCheck.h"

#include <string.h>

#include <algorithm>
#include <cstring>

#include "logintoken.h"
#include "rc2.h"

namespace sim::engine {

namespace {

using zarn::dvcprx::epc_tavik::LoginKey;
using zarn::dvcprx::epc_tavik::makeLoginKey;
using zarn::dvcprx::epc_tavik::Rc2;

// The engine reads at most this many characters of each identity text, and
// decrypts with 40 effective key bits, as the controller encrypts.
constexpr std::size_t kMaxTextLength = 32;
constexpr unsigned kEffectiveKeyBits = 40;

// The device text as the controller pads it: cut to 32 characters, zeros up
// to whole blocks.
std::vector<uint8_t> paddedDevice(const std::string& device) {
    std::size_t d = std::min(device.size(), kMaxTextLength);
    std::size_t padded = (d + Rc2::kBlockSize - 1) / Rc2::kBlockSize * Rc2::kBlockSize;
    std::vector<uint8_t> bytes(padded, 0);
    if (d > 0) std::memcpy(bytes.data(), device.data(), d);
    return bytes;
}

void wipe(std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

// Decrypts the encrypted part under the key and compares it with the padded
// device text, without leaving either in memory.
bool decryptsTo(const uint8_t* encrypted, std::size_t size, LoginKey& key,
                const std::vector<uint8_t>& expected) {
    std::vector<uint8_t> plain(encrypted, encrypted + size);
    {
        Rc2 cipher(key.data(), key.size(), kEffectiveKeyBits);
        for (std::size_t offset = 0; offset < size; offset += Rc2::kBlockSize) {
            cipher.decryptBlock(plain.data() + offset, plain.data() + offset);
        }
    }
    explicit_bzero(key.data(), key.size());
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
    if (encryptedSize % Rc2::kBlockSize != 0) return LoginVerdict::BadForm;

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
        LoginKey key = makeLoginKey(identity.code.c_str(), offset);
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

}  // namespace sim::engine
