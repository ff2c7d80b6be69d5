/*
 * Prints a running status of a long series of runs, as a bar redrawn in place on a capable
 * terminal or as plain lines elsewhere. The caller reports its totals through update, which drops
 * calls that come too soon after the last drawing and passes the rest to draw. The time of the
 * last drawing is the shared state: it sets the pace and tells clear whether a bar is there to
 * erase.
 */
#include "Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace sim::host {

namespace {

using namespace std::chrono_literals;

constexpr auto kTerminalEvery = 100ms;
constexpr auto kLogEvery = 10s;
constexpr int kBarWidth = 20;

// A terminal that says it is dumb gets plain lines: "\r" and "erase to the
// end of the line" would show there as they are.
bool redrawsInPlace(bool terminal, const char* term) {
    return terminal && !(term && std::string_view(term) == "dumb");
}

// The floor matters because "%.0f" rounds: 100 seconds gives "1m40s", where 1.67 minutes unfloored
// would print as "2m". From an hour on the seconds are dropped, so 3725 gives "1h02m".
std::string duration(double seconds) {
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.0fs", seconds);
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%.0fm%02.0fs", std::floor(seconds / 60), std::fmod(seconds, 60));
    } else {
        std::snprintf(text, sizeof text, "%.0fh%02.0fm", std::floor(seconds / 3600),
                      std::floor(std::fmod(seconds, 3600) / 60));
    }
    return text;
}

}  // namespace

// The start is read through mNow, since now has been moved from; mNow must therefore be declared
// before mStart.
Progress::Progress(std::ostream& out, bool terminal, std::uint64_t planned,
                   std::optional<Clock::duration> budget, std::function<Clock::time_point()> now,
                   const char* term)
    : mOut(out),
      mTerminal(redrawsInPlace(terminal, term)),
      mPlanned(planned),
      mBudget(budget),
      mNow(std::move(now)),
      mStart(mNow()) {}

void Progress::update(std::uint64_t done, std::uint64_t violations, std::size_t states) {
    const auto at = mNow();
    // The terminal's bar shows at once; a log's first line after its interval.
    const bool due = mTerminal ? !mLastDrawn || at - *mLastDrawn >= kTerminalEvery
                               : at - mLastDrawn.value_or(mStart) >= kLogEvery;
    if (due) draw(done, violations, states, at);
}

void Progress::draw(std::uint64_t done, std::uint64_t violations, std::size_t states, Clock::time_point at) {
    mLastDrawn = at;
    const double elapsed = std::chrono::duration<double>(at - mStart).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    std::optional<double> left;
    // The min keeps the unsigned subtraction from wrapping when more runs are done than planned.
    if (rate > 0) left = static_cast<double>(mPlanned - std::min(done, mPlanned)) / rate;
    // Whichever ends first counts: 25 of 100 runs in 10 seconds leave 30 seconds, but a 20-second
    // budget cuts that to 10.
    if (mBudget) {
        double budgetLeft = std::max(0.0, std::chrono::duration<double>(*mBudget).count() - elapsed);
        left = left ? std::min(*left, budgetLeft) : budgetLeft;
    }
    char figures[160];
    std::snprintf(figures, sizeof figures, "%llu/%llu runs  %.1f runs/s  %llu violation%s  %zu states",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(mPlanned), rate,
                  static_cast<unsigned long long>(violations), violations == 1 ? "" : "s", states);
    std::string line = figures;
    if (left) line += "  " + duration(*left) + " left";
    if (mTerminal) {
        const double share =
            mPlanned ? static_cast<double>(std::min(done, mPlanned)) / static_cast<double>(mPlanned) : 1;
        // Truncation keeps the bar short of full until the last run: 99 of 100 fills 19 cells.
        const int filled = static_cast<int>(share * kBarWidth);
        // "\r" and "erase to the end of the line": the bar is redrawn in place.
        mOut << "\r\x1b[K[" << std::string(static_cast<size_t>(filled), '#')
             << std::string(static_cast<size_t>(kBarWidth - filled), '-') << "]  " << line << std::flush;
    } else {
        mOut << "explore: " << line << std::endl;
    }
}

void Progress::clear() {
    if (mTerminal && mLastDrawn) {
        mOut << "\r\x1b[K" << std::flush;
        // With no last drawing, the next update redraws the bar at once.
        mLastDrawn.reset();
    }
}

void Progress::finish(std::uint64_t done, std::uint64_t violations, std::size_t states) {
    // The terminal keeps the last bar, complete, above the summary.
    if (!mTerminal) return;
    // Calls draw directly, so the interval cannot suppress the final figures.
    draw(done, violations, states, mNow());
    mOut << '\n' << std::flush;
}

}  // namespace sim::host
