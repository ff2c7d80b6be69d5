#include <pthread.h>

#include <mutex>
#include <thread>

#include "zarn/iface/ao/Chaos.h"

namespace zarn::iface::ao::chaos {

namespace detail {
std::atomic<bool> gEnabled{false};
}

namespace {

struct Settings {
    std::atomic<std::uint64_t> seed{0};
    std::atomic<std::int64_t> maxMicros{0};
    std::atomic<unsigned> oneIn{4};
    // Bumped by every enable, so that each thread draws anew from the new seed.
    std::atomic<std::uint64_t> generation{0};
    // Threads in order of their first point since the last enable.
    std::atomic<std::uint64_t> threads{0};
};

Settings& settings() {
    static Settings* s = new Settings;
    return *s;
}

std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct ThreadDraws {
    std::uint64_t generation = ~0ULL;
    std::uint64_t state = 0;
};
thread_local ThreadDraws tDraws;

}  // namespace

void enable(std::uint64_t seed, std::chrono::microseconds maxDelay, unsigned oneIn) {
    auto& s = settings();
    s.seed.store(seed, std::memory_order_relaxed);
    s.maxMicros.store(maxDelay.count(), std::memory_order_relaxed);
    s.oneIn.store(oneIn == 0 ? 1 : oneIn, std::memory_order_relaxed);
    s.threads.store(0, std::memory_order_relaxed);
    s.generation.fetch_add(1, std::memory_order_release);
    detail::gEnabled.store(maxDelay.count() > 0, std::memory_order_release);
}

void disable() {
    detail::gEnabled.store(false, std::memory_order_release);
}

void detail::delay(Point where) {
    auto& s = settings();
    const std::uint64_t generation = s.generation.load(std::memory_order_acquire);
    if (tDraws.generation != generation) {
        // Each thread its own stream: the seed and the order in which the
        // threads first met a point.
        tDraws.generation = generation;
        tDraws.state = s.seed.load(std::memory_order_relaxed) ^
                       (0x9e3779b97f4a7c15ULL * (s.threads.fetch_add(1, std::memory_order_relaxed) + 1));
    }
    const std::uint64_t draw = splitmix(tDraws.state);
    const unsigned oneIn = s.oneIn.load(std::memory_order_relaxed);
    if (draw % oneIn != 0) return;
    const auto maxMicros = static_cast<std::uint64_t>(s.maxMicros.load(std::memory_order_relaxed));
    if (maxMicros == 0) return;
    // The start of an item waits longest: that is where another thread's
    // teardown overtakes it.
    const std::uint64_t limit = where == Point::ItemStart ? maxMicros : maxMicros / 2 + 1;
    const auto micros = static_cast<std::int64_t>((draw >> 16) % limit);
    if (micros < 20) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

}  // namespace zarn::iface::ao::chaos
