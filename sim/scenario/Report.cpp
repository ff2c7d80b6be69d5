/*
 * Keeps what a run produced and words the details of a failed expectation. Callbacks and setters
 * fill a RunRecord, and its getters hand back copies; one mutex guards these accesses, so they may
 * come from different threads. failureDetails works from an ExpectationResult alone and shares no
 * state with the record.
 */
#include "Report.h"

#include <cstdio>

#include "Echo.h"

namespace sim::scenario {

namespace {

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3fs", value);
    return text;
}

// An event as the lists show it: the engine's text may carry control bytes
// (ESC, BEL, BS), which reach a terminal only escaped, as on the timeline.
std::string listed(const SeenEvent& seen) {
    return "    " + seconds(seen.at) + "  " + echoed(seen.text);
}

}  // namespace

std::vector<std::string> failureDetails(const ExpectationResult& result) {
    std::vector<std::string> lines;
    if (result.held) return lines;
    const std::string who = toString(result.client);
    std::vector<const SeenEvent*> inWindow, before;
    // Splits the recent events at the opening of the window and keeps their order: with `opened`
    // at 2.0, an event at 2.0 is in the window and one at 1.9 is before it. The lists hold
    // pointers into result.recent, which outlives them.
    for (const auto& seen : result.recent) (seen.at >= result.opened ? inWindow : before).push_back(&seen);
    const std::string window = "the window " + seconds(result.opened) + " to " + seconds(result.at);
    if (inWindow.empty()) {
        lines.push_back("  " + who + " received nothing new in " + window);
    } else {
        lines.push_back("  " + who + " received in " + window + ":");
        for (const auto* seen : inWindow) lines.push_back(listed(*seen));
    }
    if (!before.empty()) {
        lines.push_back("  and had not consumed from before it:");
        for (const auto* seen : before) lines.push_back(listed(*seen));
    }
    return lines;
}

void RunRecord::onLine(const TimelineEntry& entry) {
    std::lock_guard lock(mMutex);
    mEntries.push_back(entry);
}

void RunRecord::onExpectation(const ExpectationResult& result) {
    std::lock_guard lock(mMutex);
    mResults.push_back(result);
}

// Sets the three values under one lock. The getters lock one at a time, so status() and then
// summary() can return values from before and after this call.
void RunRecord::finish(int status, std::string summary, double seconds) {
    std::lock_guard lock(mMutex);
    mStatus = status;
    mSummary = std::move(summary);
    mSeconds = seconds;
}

// Returned by value: the copy is made under the lock, while a reference would be read after its
// release.
std::vector<TimelineEntry> RunRecord::entries() const {
    std::lock_guard lock(mMutex);
    return mEntries;
}

std::vector<ExpectationResult> RunRecord::results() const {
    std::lock_guard lock(mMutex);
    return mResults;
}

int RunRecord::status() const {
    std::lock_guard lock(mMutex);
    return mStatus;
}

std::string RunRecord::summary() const {
    std::lock_guard lock(mMutex);
    return mSummary;
}

double RunRecord::seconds() const {
    std::lock_guard lock(mMutex);
    return mSeconds;
}

void RunRecord::setFacts(RunFacts facts) {
    std::lock_guard lock(mMutex);
    mFacts = std::move(facts);
}

RunFacts RunRecord::facts() const {
    std::lock_guard lock(mMutex);
    return mFacts;
}

// Replaces the earlier list, unlike onExpectation, which appends.
void RunRecord::setPlanned(std::vector<PlannedExpectation> planned) {
    std::lock_guard lock(mMutex);
    mPlanned = std::move(planned);
}

std::vector<PlannedExpectation> RunRecord::planned() const {
    std::lock_guard lock(mMutex);
    return mPlanned;
}

}  // namespace sim::scenario
