#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zarn/proglibs/timeservice/ITimeNotify.h"

namespace zarn::proglibs::timeservice {

// One-shot named timers.
//
// startTimer gives a handle (never -1, never reused) and calls notify once the
// delay has passed. cancelTimer on a pending handle stops it and then calls
// cancelled once, from the service's own thread; on an expired, cancelled or
// unknown handle it does nothing. The last argument of startTimer is reserved
// and passed as 0. Releasing the last owner drops the pending timers without
// calling them.
class ITimeService {
  public:
    virtual ~ITimeService() = default;

    virtual int32_t startTimer(const std::string& name, uint32_t delayMs, std::shared_ptr<ITimeNotify> notify,
                               int32_t flags) = 0;
    virtual void cancelTimer(int32_t handle) = 0;
};

}  // namespace zarn::proglibs::timeservice
