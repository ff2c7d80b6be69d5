#pragma once

// RC2 block cipher (RFC 2268), which encrypts the device text of the admin
// login token. The expanded key is a secret; it is wiped when the object goes
// away.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarn::dvcprx::epc_tavik {

class Rc2 {
  public:
    static constexpr std::size_t kBlockSize = 8;
    static constexpr std::size_t kMaxKeySize = 128;
    static constexpr unsigned kMaxEffectiveBits = 1024;

    // Expands a key of 1 to 128 bytes for the given effective key bits (1 to
    // 1024). A longer key is cut to 128 bytes and the effective bits are
    // brought into their range; an empty key counts as one zero byte.
    Rc2(const uint8_t* key, std::size_t keySize, unsigned effectiveBits);
    ~Rc2();
    Rc2(const Rc2&) = delete;
    Rc2& operator=(const Rc2&) = delete;

    // Encrypts one 8-byte block; in and out may be the same. The block's four
    // 16-bit words are little-endian.
    void encryptBlock(const uint8_t* in, uint8_t* out) const;
    // Decrypts one 8-byte block, the inverse of encryptBlock; in and out may
    // be the same. The module itself never decrypts; the simulated engine
    // checks login tokens with it.
    void decryptBlock(const uint8_t* in, uint8_t* out) const;

  private:
    std::array<uint16_t, 64> mKey{};
};

}  // namespace zarn::dvcprx::epc_tavik
