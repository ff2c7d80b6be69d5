// What the model owes and by when, across the links: the latest due time of
// every observation it is still waiting for. The host runs the world on
// until then before the closing phases, so that a promise made near the end
// of a run is judged like any other.

#include <algorithm>

#include "ReferenceModel.h"

namespace sim::model {

std::optional<Duration> ReferenceModel::owedUntil() const {
    if (mFinding) return std::nullopt;
    std::optional<Duration> until;
    auto later = [&until](Duration due) { until = until ? std::max(*until, due) : due; };
    for (const auto& [name, lane] : mLanes) {
        for (const auto& owed : lane)
            if (!owed.optional) later(owed.due);
    }
    for (const auto& [name, lane] : mCalls) {
        if (name == "tuif ipc" && mTuifFaulted) continue;
        for (const auto& owed : lane) later(owed.due);
    }
    for (const auto& [key, due] : mRecordsDue) later(due);
    if (!mDisconnected) {
        for (const auto& due : mCommitsDue)
            if (due) later(*due);
        for (const auto& probe : mProbes) later(probe.due);
        if (const auto accessor = accessorOwedUntil()) later(*accessor);
    }
    return until;
}

}  // namespace sim::model
