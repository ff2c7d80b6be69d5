#pragma once

// The simulated engine's check of the admin login token: the token must be the
// login name, "+", then the device text zero-padded to whole 8-byte blocks and
// RC2-encrypted under the MD5 key of the code and the engine's local minute,
// the current or the previous one. The engine is a peer of its own: it derives
// the key and decrypts with OpenSSL's libcrypto, never with the controller's
// code, so that a fault in the controller's MD5 or RC2 shows as a refused
// login. Nothing here keeps, traces or returns the code, the device text or the
// key; every buffer that held one is wiped.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace sim::engine {

// What the engine knows of the controller it lets in.
struct LoginIdentity {
    std::string name;
    std::string code;
    std::string device;
};

enum class LoginVerdict {
    Accepted,
    BadForm,    // no "+", or an encrypted part that is no whole number of blocks
    WrongName,  // the text before "+" is not the login name
    WrongKey,   // the encrypted part is not the device text under either minute's key
};

// clockSkewMinutes: how far the engine's clock is ahead of the controller's.
LoginVerdict checkLoginToken(const std::vector<uint8_t>& token, const LoginIdentity& identity,
                             int clockSkewMinutes);

const char* toString(LoginVerdict verdict);

// The engine's clock for the key's minute; nullptr restores the system clock.
// Tests set it beside the controller's, so that both read the same moment.
using EngineClock = std::time_t (*)();
void setEngineClock(EngineClock clock);

}  // namespace sim::engine
