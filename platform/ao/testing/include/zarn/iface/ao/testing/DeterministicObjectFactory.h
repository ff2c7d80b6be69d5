#pragma once

// Deterministic active objects for tests and the simulator. Every object keeps
// its own FIFO queue; work runs only when the test (or the host on its virtual
// clock) drains the queues, on the caller's thread, each item counted as
// running on its own object. Services that call back "on threads of their
// own" get queues of their own (service queues), so do the timers of the
// virtual clock.
//
// Without a seed the items of all queues run in the order they were posted,
// as one global queue would run them. With a seed the next item is picked by
// a seeded random choice among the non-empty queues: each queue keeps its own
// order, and across queues any order that real threads could produce is
// possible. The same seed gives the same run.
//
// A virtual clock runs scheduled callbacks (the virtual time service's timers)
// when the test advances it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zarn/iface/ao/IObjectFactory.h"

namespace zarn::iface::ao::testing {

class DeterministicObjectFactory : public IObjectFactory,
                                   public std::enable_shared_from_this<DeterministicObjectFactory> {
  public:
    using Duration = std::chrono::milliseconds;
    using CallbackId = std::uint64_t;

    // The service queue of postServiceItem without a name.
    static constexpr const char* kServiceQueue = "service";
    // The service queue in which timers of the virtual clock are notified.
    static constexpr const char* kTimerQueue = "time service";

    // A new factory, made the process's factory (IObjectFactory::GetObjectFactory).
    static std::shared_ptr<DeterministicObjectFactory> install();
    // Gives the process back its default factory of real threads.
    static void uninstall();

    // Picks the next item by a seeded random choice among the non-empty
    // queues; nothing keeps the posting order. Also gives the virtual time
    // service its lag for reports of the service's own thread (drawLag).
    void setSeed(std::optional<std::uint64_t> seed);
    std::optional<std::uint64_t> seed() const;

    // Runs queued items, including those posted meanwhile, until none is left;
    // gives how many ran. Scheduled callbacks wait for advance. Called from
    // inside an item or a callback it does nothing (as does advance).
    std::size_t runUntilIdle();
    // Runs one item, if any is queued; false when none was.
    bool runOne();
    // Items queued and not yet run (service items included, scheduled callbacks not).
    std::size_t pendingCount() const;
    // Items run since the factory was made.
    std::uint64_t itemsRun() const;

    Duration now() const;
    // Moves the clock forward by d: drains the queues, then notifies each
    // callback falling due inside the window at its due time in the timer
    // queue (draining after each), so chains of timers behave as on a real
    // clock; the clock ends at now + d.
    void advance(Duration d);
    // The due time of the earliest scheduled callback.
    std::optional<Duration> nextDue() const;

    // For the virtual time service: runs cb at the virtual time due in the
    // timer queue (on no active object). Gives an id for cancelScheduled.
    CallbackId scheduleAt(Duration due, WorkItem cb);
    // False when the callback has already run or was cancelled.
    bool cancelScheduled(CallbackId id);
    std::size_t scheduledCount() const;
    // Queues an item that runs on no active object (a service's own thread):
    // isOwnThread is false for every object while it runs. Each named queue
    // keeps its order; without a name the item goes to kServiceQueue.
    void postServiceItem(WorkItem item);
    void postServiceItem(const std::string& queue, WorkItem item);

    // How long a report from a service's own thread may lag behind: 0 without
    // a seed, a seeded draw up to max with one.
    Duration drawLag(Duration max);

    // Told the queue's name before each item runs (for checks of who runs
    // after a module has gone); an empty function removes the observer.
    void setRunObserver(std::function<void(const std::string& queue)> observer);

    // Name of the object whose item runs on this thread; empty otherwise.
    static std::string runningObjectName();

    // Drops all queued items and scheduled callbacks; the clock stays.
    void dropPending();
    // Drops all queued items and scheduled callbacks and sets the clock to 0.
    void reset();

    // IObjectFactory
    std::shared_ptr<IActiveObject> createObject(const std::string& name) override;

  private:
    class Object;
    struct Entry {
        std::uint64_t seq = 0;
        WorkItem item;
    };
    struct Queue {
        std::string name;
        const Object* owner = nullptr;  // null for a service queue
        std::deque<Entry> items;
    };

    Queue& serviceQueue(const std::string& name);
    void enqueue(Queue& queue, WorkItem item);
    Queue* addObjectQueue(const Object* owner, const std::string& name);
    void removeObjectQueue(const Object* owner);
    // The queue whose front runs next; null when all are empty. Under mMutex.
    Queue* pickQueue();
    std::uint64_t nextRandom();

    mutable std::mutex mMutex;
    // In order of creation, so that a seeded choice does not depend on addresses.
    std::vector<std::unique_ptr<Queue>> mQueues;
    std::map<std::pair<Duration, CallbackId>, WorkItem> mScheduled;
    Duration mNow{0};
    CallbackId mNextCallbackId = 1;
    std::uint64_t mNextSeq = 1;
    std::uint64_t mItemsRun = 0;
    std::optional<std::uint64_t> mSeed;
    std::uint64_t mRandom = 0;
    std::function<void(const std::string&)> mObserver;
};

// Makes any factory the process's factory; an empty owner brings back the
// default factory of real threads.
void installObjectFactory(std::shared_ptr<IObjectFactory> factory);

}  // namespace zarn::iface::ao::testing
