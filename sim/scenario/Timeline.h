#pragma once

// The host's readable timeline: one line per command and per client event,
// with the scenario time in platform seconds, the side, the direction and the
// operation with its arguments, e.g.
//   "  0.512s  controller  -> connectAccessorDevice"
//   "  1.020s  printer     <- onPowerStateChanged 3 (sleep)"
// Lines come from several threads; each is written whole.

#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "EventBook.h"
#include "Report.h"

namespace sim::scenario {

class Timeline {
  public:
    // Scenario time starts at `start` and runs `timeScale` times faster than
    // the wall clock.
    Timeline(std::ostream& out, Clock::time_point start, double timeScale);

    double scenarioSeconds(Clock::time_point at) const;
    // The scenario time now.
    double nowSeconds() const { return scenarioSeconds(Clock::now()); }
    // Platform time to the wall-clock time it takes with the scale.
    Clock::duration realDuration(Duration platform) const;

    // "  0.512s  controller  -> connectAccessorDevice"
    void command(std::string_view side, std::string_view text);
    // "  0.530s  controller  <- onAccessorConnected"
    void event(const Event& event);
    // "  0.530s  engine      <- accessor admin: result=1": a line of a side;
    // control bytes of the text are escaped.
    void line(Clock::time_point at, std::string_view side, std::string_view arrow, std::string_view text);
    // A line as it is (the summary, the shell's notes).
    void plain(std::string_view text);

    // Every side's line is also handed to the observer (the run's record);
    // nullptr removes it. Set it before lines come from other threads.
    void setObserver(TimelineObserver* observer);

    // "onPowerStateChanged 3 (sleep)": the event with its arguments, a power
    // value also by name.
    static std::string describe(const Event& event);
    std::string formatLine(Clock::time_point at, std::string_view side, std::string_view arrow,
                           std::string_view text) const;

  private:
    void write(const std::string& line);
    void write(const std::string& line, const TimelineEntry& entry);

    std::mutex mMutex;
    std::ostream& mOut;
    Clock::time_point mStart;
    double mScale;
    TimelineObserver* mObserver = nullptr;
};

}  // namespace sim::scenario
