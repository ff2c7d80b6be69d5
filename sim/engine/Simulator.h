#pragma once

// The simulated engine's own thread: work is scheduled with a delay in
// platform time, which passes timeScale times faster than the wall clock, and
// runs on that thread in the order of its due times (equal times in the order
// scheduled). The thread sleeps on a condition until the earliest item is
// due; an idle simulator wakes nothing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace sim::engine {

class Simulator {
  public:
    using Clock = std::chrono::steady_clock;
    using Work = std::function<void()>;

    explicit Simulator(double timeScale);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Runs the work on the simulator thread once the platform delay passed.
    void after(std::chrono::milliseconds platformDelay, Work work);

    // Waits on the calling thread for a platform duration; false when the
    // simulator stops first.
    bool sleepFor(std::chrono::milliseconds platformDelay);

    // Ends the thread. Work not yet run is dropped: released on the calling
    // thread, so that nothing it holds outlives this call. Work scheduled
    // afterwards is dropped at once.
    void stop();

    bool isOwnThread() const;
    double timeScale() const { return mScale; }
    Clock::duration realDuration(std::chrono::milliseconds platformDelay) const;

  private:
    void run();

    const double mScale;
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::map<std::pair<Clock::time_point, uint64_t>, Work> mQueue;
    uint64_t mNextSeq = 0;
    bool mStopping = false;
    std::thread mThread;
};

}  // namespace sim::engine
