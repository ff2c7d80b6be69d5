/*
 * Helpers for the login token tests: conversion between bytes and hex text, and a guard that fixes
 * the clock and the time zone. The instant, the hook and TZ belong to the whole process, so guards
 * must not overlap, nor may tests using them run in parallel threads.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "logintoken.h"

namespace zarn::dvcprx::epc_tavik::testing {

// Reads two digits per byte and drops an odd last digit: "abc" gives the one byte ab. A pair that
// does not start with a hex digit makes std::stoul throw.
inline std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

template <class Bytes>
std::string toHex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Puts the key's clock on a fixed instant in a given time zone for the
// guard's lifetime, then gives the process its own zone and clock back.
class FixedClockAndZone {
  public:
    FixedClockAndZone(std::time_t now, const char* tz) {
        // Copied into a string because the setenv below may invalidate the pointer. No value means
        // that TZ was unset, which differs from empty.
        if (const char* saved = std::getenv("TZ")) {
            mSavedTz = saved;
        }
        setTimeZone(tz);
        set(now);
        setLoginTimeSource(&clock);
    }
    ~FixedClockAndZone() {
        setLoginTimeSource(nullptr);
        if (mSavedTz) {
            setenv("TZ", mSavedTz->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    FixedClockAndZone(const FixedClockAndZone&) = delete;
    FixedClockAndZone& operator=(const FixedClockAndZone&) = delete;

    static void set(std::time_t now) { current() = now; }
    static void setTimeZone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

  private:
    static std::time_t& current() {
        static std::time_t now = 0;
        return now;
    }
    static std::time_t clock() { return current(); }

    std::optional<std::string> mSavedTz;
};

}  // namespace zarn::dvcprx::epc_tavik::testing
