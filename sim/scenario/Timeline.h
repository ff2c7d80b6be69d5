#pragma once

// The host's readable timeline: one line per command and per client event,
// with the scenario time in platform seconds, the side, the direction and the
// operation with its arguments, e.g.
//   "  0.512s  controller  -> connectAccessorDevice"
//   "  1.020s  printer     <- onPowerStateChanged 3 (sleep)"
// Lines come from several threads; each is written whole.

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "EventBook.h"

namespace sim::scenario {

class Timeline {
  public:
    // now: the platform time since the run began (the scenario's clock).
    Timeline(std::ostream& out, std::function<Duration()> now);

    Duration now() const { return mNow(); }
    static double seconds(Duration at);

    // "  0.512s  controller  -> connectAccessorDevice"
    void command(std::string_view side, std::string_view text);
    // "  0.530s  controller  <- onAccessorConnected"
    void event(const Event& event);
    // A line as it is (the summary, the shell's notes).
    void plain(std::string_view text);

    // "onPowerStateChanged 3 (sleep)": the event with its arguments, a power
    // value also by name.
    static std::string describe(const Event& event);
    std::string formatLine(Duration at, std::string_view side, std::string_view arrow,
                           std::string_view text) const;
    // The same line at the clock's present time.
    std::string formatLine(std::string_view side, std::string_view arrow, std::string_view text) const;

  private:
    void write(const std::string& line);

    std::mutex mMutex;
    std::ostream& mOut;
    std::function<Duration()> mNow;
};

}  // namespace sim::scenario
