#pragma once

// Input echoed back in an error text or on the timeline: a scenario or
// settings file may hold control bytes, a NUL or binary data, and a line may
// be very long. The echo shows every byte (control bytes and bytes that are
// no UTF-8 as \xNN, a NUL as \0, so nothing after it is lost), by the same
// rule as the module's records, and stops after about kEchoLimit characters
// with "...".

#include <cstddef>
#include <string>
#include <string_view>

namespace sim::scenario {

inline constexpr std::size_t kEchoLimit = 200;

std::string echoed(std::string_view text, std::size_t limit = kEchoLimit);

}  // namespace sim::scenario
