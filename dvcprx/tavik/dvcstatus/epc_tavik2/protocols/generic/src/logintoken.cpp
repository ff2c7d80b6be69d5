#include "logintoken.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "md5.h"
#include "rc2.h"
#include "zarn/lang/Os.h"

namespace zarn::dvcprx::epc_tavik {

namespace {

// The engine reads at most this many characters of each identity text.
constexpr std::size_t kMaxTextLength = 32;
// The engine checks the device text with 40 effective key bits.
constexpr unsigned kEffectiveKeyBits = 40;

std::time_t systemTime() {
    return std::time(nullptr);
}

std::atomic<LoginTimeSource> timeSource{&systemTime};

// The length of text up to its terminating zero, reading at most limit characters.
std::size_t boundedLength(const char* text, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && text[length] != '\0') {
        ++length;
    }
    return length;
}

}  // namespace

void setLoginTimeSource(LoginTimeSource source) {
    timeSource.store(source ? source : &systemTime);
}

LoginKey makeLoginKey(const char* code, int minuteOffset) {
    std::time_t when = timeSource.load()() + static_cast<std::time_t>(minuteOffset) * 60;
    std::tm local{};
    zarn::lang::os::localTime(when, local);

    // Code and stamp side by side without a terminating zero; the stamp is 12
    // characters for any four-digit year, the room beyond only guards against
    // absurd clocks.
    char text[kMaxTextLength + 64];
    std::size_t codeLength = code ? boundedLength(code, kMaxTextLength) : 0;
    if (codeLength > 0) {
        std::memcpy(text, code, codeLength);
    }
    int stamp =
        std::snprintf(text + codeLength, sizeof(text) - codeLength, "%04d%02d%02d%02d%02d",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    std::size_t stampLength = stamp < 0 ? 0 : std::min<std::size_t>(stamp, sizeof(text) - codeLength - 1);

    Md5::Digest digest = Md5::digest(text, codeLength + stampLength);
    zarn::lang::os::secureZero(text, sizeof(text));
    LoginKey key;
    std::copy(digest.begin(), digest.end(), key.begin());
    zarn::lang::os::secureZero(digest.data(), digest.size());
    return key;
}

bool buildLoginToken(const char* name, const char* code, const char* device, uint8_t* buffer,
                     uint32_t& length) {
    if (!name || !code || !device || !buffer) {
        return false;
    }
    std::size_t n = boundedLength(name, kMaxTextLength);
    std::size_t d = boundedLength(device, kMaxTextLength);
    std::size_t padded = (d + Rc2::kBlockSize - 1) / Rc2::kBlockSize * Rc2::kBlockSize;
    std::size_t total = n + 1 + padded;
    if (length < total) {
        return false;
    }

    std::memcpy(buffer, name, n);
    buffer[n] = '+';
    uint8_t* secret = buffer + n + 1;
    std::memcpy(secret, device, d);
    std::memset(secret + d, 0, padded - d);

    LoginKey key = makeLoginKey(code, 0);
    {
        // Each block on its own (ECB): the engine decrypts them one by one.
        Rc2 cipher(key.data(), key.size(), kEffectiveKeyBits);
        for (std::size_t offset = 0; offset < padded; offset += Rc2::kBlockSize) {
            cipher.encryptBlock(secret + offset, secret + offset);
        }
    }
    zarn::lang::os::secureZero(key.data(), key.size());

    length = static_cast<uint32_t>(total);
    return true;
}

}  // namespace zarn::dvcprx::epc_tavik
