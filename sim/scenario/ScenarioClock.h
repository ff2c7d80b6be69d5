#pragma once

// The platform time a scenario runs on, as the runner sees it: the host's one
// clock, real (the platform's time service on the wall clock, with the time
// scale) or virtual (the deterministic platform, moved only by the runner).

#include <functional>

#include "Scenario.h"

namespace sim::scenario {

class ScenarioClock {
  public:
    virtual ~ScenarioClock() = default;

    // Platform time since the run began.
    virtual Duration now() const = 0;

    // Lets platform time pass until done() holds or the platform time reaches
    // the deadline; done() is asked again whenever something may have changed
    // (changed). True when done() held; false at the deadline or when
    // interrupted.
    virtual bool waitUntil(Duration deadline, const std::function<bool()>& done) = 0;

    // Lets platform time pass until the deadline, for a scenario's wait: the
    // scenario's next command comes after it, and on a seeded virtual clock
    // it may come while work is still queued.
    virtual void pass(Duration deadline) {
        waitUntil(deadline, [] { return false; });
    }

    // Something a waiting done() looks at may have changed (any thread).
    virtual void changed() = 0;

    // Ends every wait at once, now and later (the host is stopping).
    virtual void interrupt() = 0;
    virtual bool interrupted() const = 0;

    // Ends the wait under way, or the next one, at once (the shell's Ctrl-C,
    // any thread); it stays cancelled until clearCancel. A clock a person
    // cannot wait on does nothing.
    virtual void cancelWait() {}
    virtual bool waitCancelled() const { return false; }
    virtual void clearCancel() {}
};

}  // namespace sim::scenario
