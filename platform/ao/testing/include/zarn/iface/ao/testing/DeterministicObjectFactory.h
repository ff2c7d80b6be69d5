#pragma once

// Deterministic active objects for tests and the simulator: every object's
// work goes into one global queue in posting order and runs only when the test
// drains it, on the test's thread, each item counted as running on its own
// object. A virtual clock runs scheduled callbacks (the virtual time service's
// timers) when the test advances it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zarn/iface/ao/IObjectFactory.h"

namespace zarn::iface::ao::testing {

class DeterministicObjectFactory : public IObjectFactory,
                                   public std::enable_shared_from_this<DeterministicObjectFactory> {
  public:
    using Duration = std::chrono::milliseconds;
    using CallbackId = std::uint64_t;

    // A new factory, made the process's factory (IObjectFactory::GetObjectFactory).
    static std::shared_ptr<DeterministicObjectFactory> install();
    // Gives the process back its default factory of real threads.
    static void uninstall();

    // Runs queued items, including those posted meanwhile, until none is left;
    // gives how many ran. Scheduled callbacks wait for advance. Called from
    // inside an item or a callback it does nothing (as does advance).
    std::size_t runUntilIdle();
    // Items queued and not yet run (service items included, scheduled callbacks not).
    std::size_t pendingCount() const;

    Duration now() const;
    // Moves the clock forward by d: drains the queue, then runs each callback
    // falling due inside the window at its due time (draining after each), so
    // chains of timers behave as on a real clock; the clock ends at now + d.
    void advance(Duration d);

    // For the virtual time service: runs cb at the virtual time due (on no
    // active object). Gives an id for cancelScheduled.
    CallbackId scheduleAt(Duration due, WorkItem cb);
    // False when the callback has already run or was cancelled.
    bool cancelScheduled(CallbackId id);
    std::size_t scheduledCount() const;
    // Queues an item that runs on no active object (a service's own thread):
    // isOwnThread is false for every object while it runs.
    void postServiceItem(WorkItem item);

    // Name of the object whose item runs on this thread; empty otherwise.
    static std::string runningObjectName();

    // Drops all queued items and scheduled callbacks and sets the clock to 0.
    void reset();

    // IObjectFactory
    std::shared_ptr<IActiveObject> createObject(const std::string& name) override;

  private:
    class Object;
    struct Entry {
        const Object* owner;  // null for a service item
        std::string ownerName;
        WorkItem item;
    };

    void enqueue(const Object* owner, const std::string& ownerName, WorkItem item);
    void dropItemsOf(const Object* owner);

    mutable std::mutex mMutex;
    std::deque<Entry> mQueue;
    std::map<std::pair<Duration, CallbackId>, WorkItem> mScheduled;
    Duration mNow{0};
    CallbackId mNextCallbackId = 1;
};

// Makes any factory the process's factory; an empty owner brings back the
// default factory of real threads.
void installObjectFactory(std::shared_ptr<IObjectFactory> factory);

}  // namespace zarn::iface::ao::testing
