#pragma once

// The time scale: platform time passes this many times faster than the wall
// clock. Below kMinTimeScale a run makes no visible progress, above
// kMaxTimeScale the engine's delays are shorter than the threads can keep;
// within the range every conversion of a scenario duration stays finite and
// far inside the clock's range, and realDurationOf checks it all the same.

#include <chrono>
#include <cmath>

#include "Scenario.h"

namespace sim::scenario {

inline constexpr double kMinTimeScale = 0.01;
inline constexpr double kMaxTimeScale = 1000.0;

inline bool validTimeScale(double scale) {
    return std::isfinite(scale) && scale >= kMinTimeScale && scale <= kMaxTimeScale;
}

// The wall-clock time that a platform duration takes at the scale, never
// negative and never beyond a century (a deadline of now plus it cannot
// overflow the steady clock).
inline std::chrono::steady_clock::duration realDurationOf(Duration platform, double scale) {
    using Real = std::chrono::steady_clock::duration;
    constexpr double kLimitSeconds = 100.0 * 365 * 24 * 3600;
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    double seconds = static_cast<double>(platform.count()) / 1e6 / scale;
    if (!std::isfinite(seconds) || seconds > kLimitSeconds) seconds = kLimitSeconds;
    if (!(seconds > 0)) return Real::zero();
    return std::chrono::duration_cast<Real>(std::chrono::duration<double>(seconds));
}

}  // namespace sim::scenario
