#pragma once

// The simulated controller's wall clock, for the host on its virtual clock: a
// run starts at a moment of its own (just before a new minute, hour, day,
// month or year) and its clock goes on with the run's time. While a clock is
// set, localTime(when) gives the local time of that clock's now, moved by
// however far `when` stands from the system's now: a time read from the
// system a moment ago gives the simulated now, and one minute later one
// minute later.

#include <ctime>
#include <functional>

namespace zarn::lang::os::testing {

// An empty function gives the system's clock back.
void setLocalClock(std::function<std::time_t()> now);

}  // namespace zarn::lang::os::testing
