#pragma once

// The explorer's progress, on the standard error while it runs. On a terminal
// one line redrawn in place, at most ten times a second:
//   [########------------]  412/1000 runs  83.1 runs/s  0 violations  57 states  7s left
// elsewhere (a CI log, or a terminal that TERM names "dumb", which takes no
// escape sequences) the same figures as a plain line of their own every ten
// seconds or so. The time left is the smaller of what the budget leaves and
// what the runs still to do take at the rate so far.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>

namespace sim::host {

class Progress {
  public:
    using Clock = std::chrono::steady_clock;

    // terminal: whether out goes to a terminal; term: its TERM (null when
    // unset); now: the wall clock (tests give their own); budget: the
    // exploration's.
    Progress(std::ostream& out, bool terminal, std::uint64_t planned, std::optional<Clock::duration> budget,
             std::function<Clock::time_point()> now = Clock::now, const char* term = std::getenv("TERM"));

    // After each run.
    void update(std::uint64_t done, std::uint64_t violations, std::size_t states);
    // Before another line goes to the terminal: the bar is erased, and drawn
    // again at the next update.
    void clear();
    // The end: a terminal's bar is drawn once more and ended with a new line.
    void finish(std::uint64_t done, std::uint64_t violations, std::size_t states);

  private:
    void draw(std::uint64_t done, std::uint64_t violations, std::size_t states, Clock::time_point at);

    std::ostream& mOut;
    const bool mTerminal;  // the bar is redrawn in place
    const std::uint64_t mPlanned;
    const std::optional<Clock::duration> mBudget;
    std::function<Clock::time_point()> mNow;
    const Clock::time_point mStart;
    std::optional<Clock::time_point> mLastDrawn;
};

}  // namespace sim::host
