#pragma once

// A time service on the deterministic clock: timers fall due only when the
// test advances the clock, and every call is kept in a journal
// ("startTimer name=EPC Tavik Retry Accessor Connection delay=10000",
// "cancelTimer 3"). notify runs as a service item at the due time; cancelled
// runs as a service item queued by cancelTimer, so it comes with the next
// runUntilIdle or advance.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"
#include "zarn/proglibs/timeservice/ITimeService.h"

namespace zarn::proglibs::timeservice::testing {

class VirtualTimeService : public ITimeService, public std::enable_shared_from_this<VirtualTimeService> {
  public:
    using Clock = zarn::iface::ao::testing::DeterministicObjectFactory;

    struct PendingTimer {
        int32_t handle;
        std::string name;
        uint32_t delayMs;
        std::chrono::milliseconds due;  // on the factory's clock
    };

    static std::shared_ptr<VirtualTimeService> create(std::shared_ptr<Clock> clock);
    explicit VirtualTimeService(std::shared_ptr<Clock> clock);
    // Pending timers are dropped without a call.
    ~VirtualTimeService() override;

    // Timers started and neither due nor cancelled, earliest first.
    std::vector<PendingTimer> pendingTimers() const;
    std::vector<std::string> journal() const;
    void clearJournal();

    // While held, cancel reports wait, in order, as from a service thread that
    // is slow to report; releasing queues them as service items and stops
    // holding.
    void holdCancelReports();
    void releaseCancelReports();

    // ITimeService
    int32_t startTimer(const std::string& name, uint32_t delayMs, std::shared_ptr<ITimeNotify> notify,
                       int32_t flags) override;
    void cancelTimer(int32_t handle) override;

  private:
    struct Timer {
        std::string name;
        uint32_t delayMs;
        std::chrono::milliseconds due;
        std::shared_ptr<ITimeNotify> notify;
        Clock::CallbackId callback;
    };

    void fire(int32_t handle);

    std::shared_ptr<Clock> mClock;
    mutable std::mutex mMutex;
    std::map<int32_t, Timer> mTimers;
    std::vector<std::string> mJournal;
    int32_t mNextHandle = 1;
    bool mHoldCancelReports = false;
    std::vector<std::pair<int32_t, std::shared_ptr<ITimeNotify>>> mHeldCancelReports;
};

}  // namespace zarn::proglibs::timeservice::testing
