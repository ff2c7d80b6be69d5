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
#include "Report.h"

namespace sim::scenario {

class Timeline {
  public:
    // now: the platform time since the run began (the scenario's clock).
    Timeline(std::ostream& out, std::function<Duration()> now);

    Duration now() const { return mNow(); }
    static double seconds(Duration at);
    double scenarioSeconds(Duration at) const { return seconds(at); }
    // The scenario time now, in seconds.
    double nowSeconds() const { return seconds(now()); }

    // "  0.512s  controller  -> connectAccessorDevice"
    void command(std::string_view side, std::string_view text);
    // "  0.530s  controller  <- onAccessorConnected"
    void event(const Event& event);
    // "  0.530s  engine      <- accessor admin: result=1": a line of a side;
    // control bytes of the text are escaped.
    void line(Duration at, std::string_view side, std::string_view arrow, std::string_view text);
    // The same at the clock's present time.
    void line(std::string_view side, std::string_view arrow, std::string_view text) {
        line(now(), side, arrow, text);
    }
    // A line as it is (the summary, the shell's notes).
    void plain(std::string_view text);

    // Every side's line is also handed to the observer (the run's record);
    // nullptr removes it. Set it before lines come from other threads.
    void setObserver(TimelineObserver* observer);
    // Expectations' lines in colour (a terminal that wants it); off by default.
    void setColour(bool colour);

    // "onPowerStateChanged 3 (sleep)": the event with its arguments, a power
    // value also by name.
    static std::string describe(const Event& event);
    std::string formatLine(Duration at, std::string_view side, std::string_view arrow,
                           std::string_view text) const;
    // The same line at the clock's present time.
    std::string formatLine(std::string_view side, std::string_view arrow, std::string_view text) const;
    // "  0.512s": the time as a line shows it, appended.
    static void appendSeconds(std::string& out, Duration at);

  private:
    // The line as formatLine gives it, appended.
    static void appendLine(std::string& line, Duration at, std::string_view side, std::string_view arrow,
                           std::string_view text);
    void write(const std::string& line);
    // Under mMutex: the line, coloured by its arrow where asked for.
    void writeLocked(const std::string& line, std::string_view arrow);

    std::mutex mMutex;
    // Under mMutex: the line being written, its room kept for the next.
    std::string mLine;
    std::ostream& mOut;
    std::function<Duration()> mNow;
    TimelineObserver* mObserver = nullptr;
    bool mColour = false;
};

}  // namespace sim::scenario
