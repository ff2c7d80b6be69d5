#include "zarn/platform/Trail.h"

#include <mutex>

namespace zarn::platform::trail {

namespace {

struct Trail {
    std::mutex mutex;
    uint64_t last = 0;
    Listener listener;
};

Trail& theTrail() {
    // Never destroyed: a stand-in may still be called while statics go away.
    static Trail* trail = new Trail;
    return *trail;
}

}  // namespace

void add(const std::string& service, const std::string& line) {
    Trail& trail = theTrail();
    // Held while the listener runs, so that it sees the lines in the order
    // they were numbered.
    std::lock_guard lock(trail.mutex);
    const uint64_t sequence = ++trail.last;
    if (trail.listener) trail.listener(sequence, service, line);
}

void setListener(Listener listener) {
    Trail& trail = theTrail();
    std::lock_guard lock(trail.mutex);
    trail.listener = std::move(listener);
}

}  // namespace zarn::platform::trail
