#pragma once

// The platform of a deterministic test: active objects on one global queue
// that runs only when the test drains it, timers on a virtual clock, and every
// trace and report kept by a capture sink at trace level 2. Create it before
// the objects under test (first member of a fixture) so that they get its
// factory, and let it go after them: it then drops the work still queued and
// gives the process its real platform back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dml/dus_testing.h"
#include "zarn/iface/ao/testing/DeterministicObjectFactory.h"
#include "zarn/proglibs/timeservice/ITimeService.h"
#include "zarn/proglibs/timeservice/testing/VirtualTimeService.h"

namespace zarn::testing {

class DeterministicPlatform {
  public:
    DeterministicPlatform();
    ~DeterministicPlatform();
    DeterministicPlatform(const DeterministicPlatform&) = delete;
    DeterministicPlatform& operator=(const DeterministicPlatform&) = delete;

    // Runs posted work (and service items such as cancel reports) until none
    // is left; gives how many items ran.
    std::size_t runUntilIdle();
    // Moves the virtual clock forward, running the timers that fall due and
    // the work they cause, in time order.
    void advance(std::chrono::milliseconds d);
    void advance(std::int64_t ms) { advance(std::chrono::milliseconds(ms)); }
    std::size_t pendingCount() const;
    std::chrono::milliseconds now() const;

    // The time service to hand to the code under test (the connector fake).
    std::shared_ptr<zarn::proglibs::timeservice::ITimeService> timeService() const { return mTimeService; }
    // The same service with its journal and pending timers.
    zarn::proglibs::timeservice::testing::VirtualTimeService& virtualTime() const { return *mTimeService; }
    zarn::iface::ao::testing::DeterministicObjectFactory& factory() const { return *mFactory; }
    dml::testing::CaptureSink& capture() { return *mCapture; }

  private:
    int mPreviousTraceLevel;
    std::unique_ptr<dml::testing::CaptureSink> mCapture;
    std::shared_ptr<zarn::iface::ao::testing::DeterministicObjectFactory> mFactory;
    std::shared_ptr<zarn::proglibs::timeservice::testing::VirtualTimeService> mTimeService;
};

}  // namespace zarn::testing
