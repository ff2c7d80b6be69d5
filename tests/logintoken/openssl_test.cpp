// Checks the module's own MD5 and RC2, and the whole token, against OpenSSL:
// an independent implementation of the same settings (RC2 with a 128-bit key
// and 40 effective key bits, ECB, no padding). RC2 lives in OpenSSL's legacy
// provider; where that cannot be loaded the cases are skipped.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "logintoken.h"
#include "md5.h"
#include "rc2.h"
#include "testutil.h"

#ifdef EPC_HAVE_OPENSSL
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#endif

namespace zarn::dvcprx::epc_tavik {
namespace {

#ifdef EPC_HAVE_OPENSSL

// A library context of its own with the legacy and default providers, so that
// the process's default context stays as it was.
class OpenSslTest : public ::testing::Test {
  protected:
    // GoogleTest runs TearDown even when this method skips or fails half way, so it may stop at
    // any step and leave the later members null.
    void SetUp() override {
        mContext = OSSL_LIB_CTX_new();
        ASSERT_NE(mContext, nullptr);
        mLegacy = OSSL_PROVIDER_load(mContext, "legacy");
        // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one,
        // so that one has to be loaded here as well.
        mDefault = OSSL_PROVIDER_load(mContext, "default");
        if (!mLegacy || !mDefault) {
            GTEST_SKIP() << "OpenSSL's legacy or default provider cannot be loaded";
        }
        mRc2 = EVP_CIPHER_fetch(mContext, "RC2-ECB", nullptr);
        mMd5 = EVP_MD_fetch(mContext, "MD5", nullptr);
        if (!mRc2 || !mMd5) {
            GTEST_SKIP() << "OpenSSL offers no RC2-ECB or MD5";
        }
    }

    void TearDown() override {
        // Released in the reverse order of SetUp: the fetched algorithms first, then the providers
        // they came from, and the context last.
        EVP_MD_free(mMd5);
        EVP_CIPHER_free(mRc2);
        if (mDefault) OSSL_PROVIDER_unload(mDefault);
        if (mLegacy) OSSL_PROVIDER_unload(mLegacy);
        OSSL_LIB_CTX_free(mContext);
    }

    // Encrypts with padding off, so the plain text must be a multiple of 8 bytes long; otherwise
    // the final step fails.
    std::vector<uint8_t> rc2Encrypt(const std::vector<uint8_t>& key, std::size_t effectiveBits,
                                    const std::vector<uint8_t>& plain) {
        std::vector<uint8_t> out(plain.size() + 8);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        size_t keyLength = key.size();
        // The effective bits must be set before the key is given.
        OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_KEYLEN, &keyLength),
                               OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_RC2_KEYBITS, &effectiveBits),
                               OSSL_PARAM_construct_end()};
        int written = 0, final = 0;
        // The first call chooses the cipher without a key, so that the parameters can be set
        // before the third call expands the key. The chain stops at the first step that fails.
        bool ok =
            EVP_EncryptInit_ex2(ctx, mRc2, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_params(ctx, params) == 1 &&
            EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &written, plain.data(), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, out.data() + written, &final) == 1;
        EVP_CIPHER_CTX_free(ctx);
        EXPECT_TRUE(ok) << "OpenSSL RC2 failed";
        // The buffer had one spare block; the result is cut to what OpenSSL reports as written.
        out.resize(written + final);
        return out;
    }

    std::vector<uint8_t> md5(const std::string& text) {
        std::vector<uint8_t> out(16);
        unsigned int size = 0;
        EXPECT_EQ(EVP_Digest(text.data(), text.size(), out.data(), &size, mMd5, nullptr), 1);
        return out;
    }

    // The null defaults matter: TearDown reads these members also after a SetUp that stopped
    // early.
    OSSL_LIB_CTX* mContext = nullptr;
    OSSL_PROVIDER* mLegacy = nullptr;
    OSSL_PROVIDER* mDefault = nullptr;
    EVP_CIPHER* mRc2 = nullptr;
    EVP_MD* mMd5 = nullptr;
};

// Deterministic filler, so that failures repeat.
std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    // The 1 added here keeps seed 0 from starting at zero. The arithmetic is unsigned and wraps
    // modulo 2^32.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bits 16 to 23. Seed 0 goes from 1 to 1103527590 in its first step, which gives 0xC6.
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

TEST_F(OpenSslTest, Rc2With128BitKeyAnd40EffectiveBitsMatches) {
    for (uint8_t seed = 0; seed < 16; ++seed) {
        std::vector<uint8_t> key = pattern(16, seed);
        // The plain text runs from one to four blocks as the seed grows, and its own seed keeps it
        // different from the key.
        std::vector<uint8_t> plain = pattern(8 * (1 + seed % 4), static_cast<uint8_t>(seed + 100));
        Rc2 cipher(key.data(), key.size(), 40);
        std::vector<uint8_t> mine(plain.size());
        for (std::size_t offset = 0; offset < plain.size(); offset += 8) {
            cipher.encryptBlock(plain.data() + offset, mine.data() + offset);
        }
        EXPECT_EQ(mine, rc2Encrypt(key, 40, plain)) << "seed " << int(seed);
    }
}

TEST_F(OpenSslTest, Md5MatchesForEveryLengthAroundTheBlockBoundaries) {
    // The range passes the padding boundary at 55 and 56 bytes and the block boundary at 64, and
    // meets both again in later blocks.
    for (std::size_t size = 0; size <= 200; ++size) {
        std::vector<uint8_t> bytes = pattern(size, static_cast<uint8_t>(size));
        std::string text(bytes.begin(), bytes.end());
        Md5::Digest mine = Md5::digest(text.data(), text.size());
        EXPECT_EQ(std::vector<uint8_t>(mine.begin(), mine.end()), md5(text)) << "length " << size;
    }
}

TEST_F(OpenSslTest, TokenMatchesOpenSslFromTheSameStamp) {
    const char* code = "made-up-code";
    const char* device = "MADE-UP-DEVICE-0019";
    uint8_t token[36];
    uint32_t length = sizeof(token);
    {
        // 2024-01-02 23:30:15 UTC.
        testing::FixedClockAndZone clock(1704238215, "UTC0");
        // The guard lives just for this call. The stamp below is written out as text, so the
        // comparison needs no clock.
        ASSERT_TRUE(buildLoginToken("abcd", code, device, token, length));
    }

    // The device has 19 characters, and the last five zeros are the padding that the token is
    // expected to use.
    std::vector<uint8_t> plain(24, 0);
    std::copy_n(device, 19, plain.begin());
    std::vector<uint8_t> expected = {'a', 'b', 'c', 'd', '+'};
    std::vector<uint8_t> encrypted = rc2Encrypt(md5(std::string(code) + "202401022330"), 40, plain);
    expected.insert(expected.end(), encrypted.begin(), encrypted.end());
    EXPECT_EQ(std::vector<uint8_t>(token, token + length), expected);
}

#else

// Keeps the suite visible in the test report as skipped, instead of missing without a word.
TEST(OpenSslTest, Skipped) {
    GTEST_SKIP() << "built without OpenSSL 3 (Debian: libssl-dev)";
}

#endif

}  // namespace
}  // namespace zarn::dvcprx::epc_tavik
