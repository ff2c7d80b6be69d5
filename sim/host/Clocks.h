#pragma once

// The host's two clocks. Both take platform time from one source: the real
// one from the platform's time service on the wall clock (its waits are
// timers of that service, so the time scale has one meaning everywhere), the
// virtual one from the deterministic platform, which only the runner moves.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ScenarioClock.h"

namespace zarn::iface::ao::testing {
class DeterministicObjectFactory;
}
namespace zarn::proglibs::timeservice {
class ITimeService;
}

namespace sim::host {

class RealClock : public sim::scenario::ScenarioClock {
  public:
    // Platform time passes timeScale times faster than the wall clock, as the
    // time service's delays do.
    RealClock(std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService, double timeScale);

    // ScenarioClock
    sim::scenario::Duration now() const override;
    bool waitUntil(sim::scenario::Duration deadline, const std::function<bool()>& done) override;
    void changed() override;
    void interrupt() override;
    bool interrupted() const override;
    void cancelWait() override;
    bool waitCancelled() const override;
    void clearCancel() override;

  private:
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> mTimeService;
    const std::chrono::steady_clock::time_point mStart;
    const double mScale;
    // Shared with the timers' notifications, which come on the time
    // service's thread and may come late.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t generation = 0;  // raised by changed() and by a wait's timer
        bool interrupted = false;
        bool cancelled = false;
    };
    std::shared_ptr<State> mState = std::make_shared<State>();
};

// Moves the deterministic platform: it runs posted work until idle and, where
// the scenario waits, advances virtual time to the next due timer or to the
// deadline, whichever comes first. Under a seed a wait is a run of seeded
// steps instead (DeterministicObjectFactory::stepUntil): timers may fall due
// before queued work, and the wait may end while work is still queued.
class VirtualClock : public sim::scenario::ScenarioClock {
  public:
    explicit VirtualClock(std::shared_ptr<zarn::iface::ao::testing::DeterministicObjectFactory> factory);

    // Runs every item queued now and what it posts; no time passes.
    void settle();

    // ScenarioClock
    sim::scenario::Duration now() const override;
    bool waitUntil(sim::scenario::Duration deadline, const std::function<bool()>& done) override;
    void pass(sim::scenario::Duration deadline) override;
    void changed() override {}
    void interrupt() override { mInterrupted = true; }
    bool interrupted() const override { return mInterrupted; }

  private:
    std::shared_ptr<zarn::iface::ao::testing::DeterministicObjectFactory> mFactory;
    bool mInterrupted = false;
};

}  // namespace sim::host
