#pragma once

// The choices of the deterministic scheduler, made by a chooser: which of the
// runnable queues runs next, and whether the clock (the next expiry, or the
// end of a wait whose scenario goes on) comes before the queued work. A seeded
// chooser draws them at random, one reproducible interleaving per seed; a
// schedule explorer replays or enumerates them. The factory asks under its
// lock: a chooser never calls back into it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::iface::ao::testing {

// What one step of the scheduler touched besides its own queue: the queues it
// posted to, and whether it armed or cancelled a timer or made or released an
// object. Two items of different queues whose footprints keep clear of each
// other's queues commute.
struct Footprint {
    std::set<std::string> posted;
    bool global = false;  // a timer or an object: ordered against everything
};

class IScheduleChooser {
  public:
    virtual ~IScheduleChooser() = default;

    // The runnable queues, by name in order of creation; `first` is the one
    // whose front was posted first (the posting order's pick). Gives an index
    // into queues.
    virtual std::size_t pickQueue(const std::vector<std::string_view>& queues, std::size_t first) = 0;
    // With these queues runnable (as for pickQueue), whether the clock moves
    // first.
    virtual bool clockFirst(const std::vector<std::string_view>& queues) = 0;
    // How long a report of a service's own thread lags, 0 .. max.
    virtual std::chrono::milliseconds lag(std::chrono::milliseconds max) = 0;

    // Whether the factory tells ran() what each item touched.
    virtual bool wantsFootprints() const { return false; }
    // What the step chosen last did: an item of that queue ran.
    virtual void ran(const std::string& /*queue*/, const Footprint& /*footprint*/) {}
    // The clock moved, the wait ended and the scenario goes on, or the
    // scenario or the host acted outside the queues.
    virtual void clockMoved() {}
};

// The seeded scheduler's choices: splitmix64 draws, the same on every
// platform and standard library. The same seed gives the same run.
class SeededChooser : public IScheduleChooser {
  public:
    explicit SeededChooser(std::uint64_t seed) : mState(seed) {}

    std::uint64_t next();

    // IScheduleChooser
    std::size_t pickQueue(const std::vector<std::string_view>& queues, std::size_t first) override;
    bool clockFirst(const std::vector<std::string_view>& queues) override;
    std::chrono::milliseconds lag(std::chrono::milliseconds max) override;

  private:
    std::uint64_t mState;
};

}  // namespace zarn::iface::ao::testing
