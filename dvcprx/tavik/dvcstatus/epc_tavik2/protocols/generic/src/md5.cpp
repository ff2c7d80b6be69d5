/*
 * Computes MD5 over a message taken in pieces of any length. update gathers bytes in a 64-byte
 * buffer and hands each full block to transform, which folds it into the four state words. finish
 * pads the message through the same update, reads the state out and resets the context. The bit
 * count serves both as the message length and as the position in the buffer.
 */
#include "md5.h"

#include <algorithm>
#include <cstring>

#include "zarn/lang/Os.h"

namespace zarn::dvcprx::epc_tavik {

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined; kShift stays within 4 to 23.
constexpr uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Per-step shift amounts and sine-derived constants of RFC 1321, section 3.4.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

}  // namespace

Md5::Digest Md5::digest(const void* data, std::size_t size) {
    Md5 md5;
    md5.update(data, size);
    return md5.finish();
}

Md5::Md5() {
    reset();
}

Md5::~Md5() {
    zarn::lang::os::secureZero(mState.data(), sizeof(mState));
    zarn::lang::os::secureZero(mBuffer.data(), sizeof(mBuffer));
}

void Md5::reset() {
    mState = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    mBitCount = 0;
    zarn::lang::os::secureZero(mBuffer.data(), sizeof(mBuffer));
}

void Md5::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The fill level comes from the old count, so it is read before the count grows. After 70
    // bytes the count is 560 bits, and 560 / 8 % 64 gives 6 bytes waiting.
    std::size_t used = (mBitCount / 8) % 64;
    mBitCount += static_cast<uint64_t>(size) * 8;
    while (size > 0) {
        std::size_t take = std::min(size, 64 - used);
        std::memcpy(mBuffer.data() + used, bytes, take);
        used += take;
        bytes += take;
        size -= take;
        if (used == 64) {
            transform(mBuffer.data());
            used = 0;
        }
    }
}

Md5::Digest Md5::finish() {
    // The length is saved before the padding, because update would add the padding to mBitCount.
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) {
        length[i] = static_cast<uint8_t>(mBitCount >> (8 * i));
    }
    // Pad with 0x80 and zeros to 56 bytes modulo 64, then the bit length.
    static const uint8_t kPadding[64] = {0x80};
    std::size_t used = (mBitCount / 8) % 64;
    // The length must fill the last 8 bytes of a block. With 28 bytes used, 28 of padding reach
    // 56; with 60 used, 60 reach 120 and so run into one more block.
    update(kPadding, used < 56 ? 56 - used : 120 - used);
    update(length, sizeof(length));

    Digest digest;
    for (int i = 0; i < 4; ++i) {
        for (int b = 0; b < 4; ++b) {
            digest[4 * i + b] = static_cast<uint8_t>(mState[i] >> (8 * b));
        }
    }
    reset();
    return digest;
}

void Md5::transform(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // Words are built lowest byte first, whatever the machine's byte order: bytes 01 02 03 04
        // give 0x04030201.
        x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
    }
    uint32_t a = mState[0], b = mState[1], c = mState[2], d = mState[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            // Each later round reads the 16 words in another order; here steps 16, 17 and 18 take
            // words 1, 6 and 11.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = b + rotl(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state chains the blocks: the result depends on every block before.
    mState[0] += a;
    mState[1] += b;
    mState[2] += c;
    mState[3] += d;
    zarn::lang::os::secureZero(x, sizeof(x));
}

}  // namespace zarn::dvcprx::epc_tavik
