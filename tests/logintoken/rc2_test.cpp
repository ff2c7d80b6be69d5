/*
 * Checks the RC2 block cipher against published vectors, in both directions, and with input and
 * output in the same buffer. The vectors are held as hex text and turned into bytes for the
 * cipher; results go back to hex, so that a failure prints readable values.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "rc2.h"
#include "testutil.h"

namespace zarn::dvcprx::epc_tavik {
namespace {

using testing::fromHex;
using testing::toHex;

// The effective bits are separate from the key's length: the one-byte key 88 is used with 64 of
// them, and a 16-byte key with 64 and with 128.
struct Rc2Case {
    std::string key;
    unsigned effectiveBits;
    std::string plain;
    std::string cipher;
};

// The test vectors of RFC 2268, section 5.
const Rc2Case kRfc2268Vectors[] = {
    {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
    {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
    {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
    {"88", 64, "0000000000000000", "61a8a244adacccf0"},
    {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
    {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
    {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
    {"88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", 129, "0000000000000000",
     "5b78d3a43dfff1f1"},
};

TEST(Rc2, Rfc2268Vectors) {
    for (const auto& c : kRfc2268Vectors) {
        auto key = fromHex(c.key);
        auto plain = fromHex(c.plain);
        Rc2 cipher(key.data(), key.size(), c.effectiveBits);
        std::array<uint8_t, 8> out{};
        cipher.encryptBlock(plain.data(), out.data());
        EXPECT_EQ(toHex(out), c.cipher) << "key " << c.key << ", " << c.effectiveBits << " bits";
        auto cipherText = fromHex(c.cipher);
        // Decrypts in place, so this also covers input and output sharing one buffer in that
        // direction.
        cipher.decryptBlock(cipherText.data(), cipherText.data());
        EXPECT_EQ(toHex(cipherText), c.plain)
            << "decrypting, key " << c.key << ", " << c.effectiveBits << " bits";
    }
}

// The token encrypts its blocks in place.
TEST(Rc2, InPlaceEncryptionMatchesSeparateOutput) {
    // This vector's plain text is not all zeros, so the input matters to the result.
    const auto& c = kRfc2268Vectors[2];
    auto key = fromHex(c.key);
    auto block = fromHex(c.plain);
    Rc2 cipher(key.data(), key.size(), c.effectiveBits);
    cipher.encryptBlock(block.data(), block.data());
    EXPECT_EQ(toHex(block), c.cipher);
}

}  // namespace
}  // namespace zarn::dvcprx::epc_tavik
