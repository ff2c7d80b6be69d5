#pragma once

// The platform's time service on a thread of its own. The host creates it and
// hands it out (the module gets it from the EPC connector).

#include <memory>

#include "zarn/proglibs/timeservice/ITimeService.h"

namespace zarn::proglibs::timeservice {

// A time service whose delays pass timeScale times faster than real time
// (1: real time); a value not above 0 counts as 1. Releasing the last owner
// stops its thread; pending timers are then dropped without a call.
std::shared_ptr<ITimeService> createTimeService(double timeScale = 1.0);

}  // namespace zarn::proglibs::timeservice
