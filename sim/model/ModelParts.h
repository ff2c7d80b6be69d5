#pragma once

// What the model's files share: the due time of a relay, the engine's event
// SUIDs and the ways the model writes bytes and client calls in its findings.
// Private to the model.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Scenario.h"

namespace sim::model::parts {

using namespace std::chrono_literals;
using sim::scenario::Duration;

// A relay, a record or a library call follows its cause at the same virtual
// instant, but for the hand-overs between the active objects: each posted
// item runs within the scheduler's 10 ms of its posting, and no cause is more
// than three hand-overs from what it owes (a service's callback, the
// component's object, "EPC Protocols"). A queue's head is missing after that.
constexpr Duration kRelayDue = 30ms;

// Engine event SUIDs.
constexpr uint32_t kSuidStatus = 0x0010;
constexpr uint32_t kSuidStatusComplete = 0x0020;
constexpr uint32_t kSuidPower = 0x0241;
constexpr uint32_t kSuidShutdown = 0x0A12;
constexpr uint32_t kSuidConsole = 0x5700;

inline std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x ", b);
        text += byte;
    }
    if (!text.empty()) text.pop_back();
    return text.empty() ? "(empty)" : text;
}

inline std::string hexValue(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

inline uint16_t field16(const std::vector<uint8_t>& bytes, std::size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

inline std::string describe(sim::scenario::Client client, const std::string& name,
                            const std::vector<std::string>& args) {
    std::string text = std::string(sim::scenario::toString(client)) + " " + name;
    for (const auto& arg : args) text += " " + arg;
    return text;
}

}  // namespace sim::model::parts
