#pragma once

// MD5 message digest (RFC 1321), the key derivation of the admin login token.
// The context may hold secret input; it is wiped when the digest is taken and
// when the object goes away.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zarn::dvcprx::epc_tavik {

class Md5 {
  public:
    static constexpr std::size_t kDigestSize = 16;
    using Digest = std::array<uint8_t, kDigestSize>;

    // The digest of one buffer.
    static Digest digest(const void* data, std::size_t size);

    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    // Appends data to the message.
    void update(const void* data, std::size_t size);
    // The digest of everything appended; the context is then wiped and starts
    // a new, empty message.
    Digest finish();

  private:
    void reset();
    void transform(const uint8_t* block);

    std::array<uint32_t, 4> mState{};
    uint64_t mBitCount = 0;
    std::array<uint8_t, 64> mBuffer{};
};

}  // namespace zarn::dvcprx::epc_tavik
