#pragma once

// Chaos mode of the real threads: seeded short delays at the points where
// real threads meet (a post, the start of a work item, a call into the time
// service and its callbacks), so that orders that a quiet machine hardly ever
// shows come up within a few runs. Off unless a host turns it on; while off a
// point costs one relaxed load.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zarn::iface::ao::chaos {

enum class Point {
    Post,         // before an item is queued
    ItemStart,    // before a queued item runs on its object's thread
    ServiceCall,  // around a call into a platform service, and its callbacks
};

// Delays at about one point in `oneIn`, each of up to maxDelay, drawn per
// thread from the seed.
void enable(std::uint64_t seed, std::chrono::microseconds maxDelay, unsigned oneIn = 4);
void disable();

namespace detail {
extern std::atomic<bool> gEnabled;
void delay(Point point);
}  // namespace detail

inline void point(Point where) {
    if (detail::gEnabled.load(std::memory_order_relaxed)) detail::delay(where);
}

}  // namespace zarn::iface::ao::chaos
