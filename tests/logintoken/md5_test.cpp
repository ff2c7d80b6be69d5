#include <gtest/gtest.h>

#include <string>

#include "md5.h"
#include "testutil.h"

namespace zarn::dvcprx::epc_tavik {
namespace {

using testing::toHex;

struct Md5Case {
    std::string message;
    std::string digest;
};

// The test suite of RFC 1321, appendix A.5.
const Md5Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Suite) {
    for (const auto& c : kRfc1321Suite) {
        EXPECT_EQ(toHex(Md5::digest(c.message.data(), c.message.size())), c.digest)
            << '"' << c.message << '"';
    }
}

// Feeding the message in pieces that straddle the 64-byte blocks and the
// 56-byte padding boundary gives the same digest as one piece.
TEST(Md5, PiecewiseUpdateMatchesOneShot) {
    const std::string& message = kRfc1321Suite[6].message;
    for (std::size_t split : {1u, 55u, 56u, 63u, 64u, 65u, 79u}) {
        Md5 md5;
        md5.update(message.data(), split);
        md5.update(message.data() + split, message.size() - split);
        EXPECT_EQ(toHex(md5.finish()), kRfc1321Suite[6].digest) << "split at " << split;
    }
}

// After finish the context starts a fresh message.
TEST(Md5, FinishStartsAFreshMessage) {
    Md5 md5;
    md5.update("abc", 3);
    EXPECT_EQ(toHex(md5.finish()), "900150983cd24fb0d6963f7d28e17f72");
    md5.update("a", 1);
    EXPECT_EQ(toHex(md5.finish()), "0cc175b9c0f1b6a831c399e269772661");
}

}  // namespace
}  // namespace zarn::dvcprx::epc_tavik
