#pragma once

// The admin port's login token: the login name, "+", then the device text
// zero-padded to whole 8-byte blocks and RC2-encrypted under a key that is the
// MD5 of the login code and the current local minute, so the token changes
// every minute. The code and the device text are secrets: nothing here traces
// or keeps them, and every buffer that held them or the key is wiped.

#include <array>
#include <cstdint>
#include <ctime>

namespace zarn::dvcprx::epc_tavik {

using LoginKey = std::array<uint8_t, 16>;

// Builds the token from zero-terminated texts into buffer. length gives the
// buffer's capacity on entry and the token's length on success. A buffer too
// small for the token, or a missing text or buffer, gives false and leaves
// buffer and length untouched.
bool buildLoginToken(const char* name, const char* code, const char* device, uint8_t* buffer,
                     uint32_t& length);

// The 16-byte key for the local minute minuteOffset minutes from now: the MD5
// of the code's first 32 characters followed by the stamp YYYYMMDDhhmm. The
// caller wipes the key once it is used.
LoginKey makeLoginKey(const char* code, int minuteOffset);

// The source of the current time for the key; nullptr restores the system
// clock. Tests set it so that the key does not follow the wall clock.
using LoginTimeSource = std::time_t (*)();
void setLoginTimeSource(LoginTimeSource source);

}  // namespace zarn::dvcprx::epc_tavik
