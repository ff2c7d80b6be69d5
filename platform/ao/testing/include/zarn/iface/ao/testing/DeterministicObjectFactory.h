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
//
// An object whose items must block (the probe's echo) can be given a stack
// of its own (runOnOwnThread): its items run on a fiber, on the thread that
// drains the queues, so that a run stays one OS thread and no step waits for
// another thread to wake. Its items still run only when the scheduler picks
// them. Inside such an item blockFor switches back to the scheduler and leaves
// the item suspended until virtual time has passed or the wait is woken;
// meanwhile the other queues and the clock go on, and the object's later items
// wait behind the blocked one. The same can be had with a real thread per such
// object and a baton hand-off between the threads (Blocking::Threads), kept
// to compare the two.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zarn/iface/ao/IObjectFactory.h"
#include "zarn/iface/ao/testing/ScheduleChooser.h"

namespace zarn::iface::ao::testing {

class DeterministicObjectFactory : public IObjectFactory,
                                   public std::enable_shared_from_this<DeterministicObjectFactory> {
  public:
    using Duration = std::chrono::milliseconds;
    using CallbackId = std::uint64_t;

    // Ends a wait of blockFor early. Owned by the waiting code; it must outlive
    // the wait.
    class Blocker {
      public:
        Blocker() = default;
        Blocker(const Blocker&) = delete;
        Blocker& operator=(const Blocker&) = delete;

        // Ends the wait under way on this blocker (blockFor returns false).
        // Called from inside an item, the woken item goes on at once, up to
        // its end or its next wait, as its own thread would while the waker
        // waits for it; called from outside, it becomes runnable and goes on
        // when the scheduler picks it. Without a wait under way it does
        // nothing.
        void wake();

      private:
        friend class DeterministicObjectFactory;
        std::mutex mMutex;
        DeterministicObjectFactory* mFactory = nullptr;  // while a wait is under way
        std::uint64_t mWait = 0;
    };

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
    // The choices made by this chooser instead (a replayed or enumerated
    // schedule); null keeps the posting order. setSeed replaces it.
    void setChooser(std::shared_ptr<IScheduleChooser> chooser);
    // Whether a chooser (a seed's or a given one) makes the choices.
    bool chooses() const;
    // Tells the chooser that the caller acts outside the queues (the
    // scenario's next command, the host's phases): no step before it
    // commutes with one after it.
    void outsideStep();

    DeterministicObjectFactory();
    ~DeterministicObjectFactory() override;

    // How the items of objects on their own thread run: on a fiber of the
    // draining thread (the default), or on a real thread with a baton.
    enum class Blocking { Fibers, Threads };
    // The way of factories made from now on (install included).
    static void setDefaultBlocking(Blocking blocking);
    static Blocking defaultBlocking();
    Blocking blocking() const { return mBlocking; }

    // The items of the objects of these names, made before or after, run on a
    // stack of their own, one per object, so that they can block with
    // blockFor: a fiber, or with Blocking::Threads a real thread, joined when
    // its object is released. With threads, one thread per name is made at
    // once and waits for the first such object: made before a host loads its
    // module, it is not taken for a thread of the module (nor is a sanitizer's
    // helper thread that the first thread of the process brings along).
    void runOnOwnThread(std::set<std::string> objectNames);

    // Blocks the running item for d of virtual time, or until the blocker is
    // woken: true when the time passed, false when woken first (or when the
    // object is released or the queues are dropped meanwhile). Only an item of
    // an object on its own thread can block; anywhere else (the draining
    // thread, an ordinary object's item, a callback) it returns true at once,
    // as if the time had passed, since nothing else could run meanwhile. A d
    // of zero or less returns true at once too.
    static bool blockFor(Duration d, Blocker& blocker);

    // Wakes every blocked item (blockFor returns false, and at once for the
    // rest of the item) and runs each to its end now, outside the scheduler's
    // choice: for teardown, where the caller must not go on while an item is
    // half done. Gives how many were blocked.
    std::size_t finishBlocked();

    // Runs queued items, including those posted meanwhile, until none is left;
    // gives how many ran. Scheduled callbacks wait for advance. Called from
    // inside an item or a callback it does nothing (as does advance).
    std::size_t runUntilIdle();
    // Runs one item, or the rest of a blocked item that is runnable again, if
    // any; false when none was. Called from an item on its own thread it does
    // nothing.
    bool runOne();
    // Items queued and not yet run (service items and those waiting behind a
    // blocked item included, scheduled callbacks not), and the blocked items
    // that are runnable again.
    std::size_t pendingCount() const;
    // The names of the queues that hold items not yet run, in order of
    // creation.
    std::vector<std::string> busyQueues() const;
    // Items run since the factory was made.
    std::uint64_t itemsRun() const;

    Duration now() const;
    // Moves the clock forward by d: drains the queues, then notifies each
    // callback falling due inside the window at its due time in the timer
    // queue (draining after each), so chains of timers behave as on a real
    // clock; the clock ends at now + d.
    void advance(Duration d);
    // The due time of the earliest scheduled callback (the end of a blockFor
    // included).
    std::optional<Duration> nextDue() const;

    // What one step of a wait that ends at `end` did.
    enum class Step {
        Ran,     // an item (or the rest of a blocked one) ran
        Fired,   // the earliest callback due by `end` fell due: the clock moved to its due time and its
                 // notification waits in the timer queue
        Passed,  // nothing was due before `end`: the clock moved to `end`
        Ended,   // the clock is at `end` and the wait ends now, queued work or not
    };
    // How far the clock may run ahead of the oldest queued item in a seeded
    // step: as far as a busy thread may fall behind its work.
    static constexpr Duration kLateness{10};

    // One step of a wait until `end`, for a host whose scenario goes on while
    // work is pending. With a seed the step is a seeded choice among the
    // runnable queues and the clock: the earliest callback due by `end`, or
    // else the rest of the wait; an expiry may come before, between or after
    // queued work, as long as the clock stays within kLateness of the oldest
    // queued item. With `open` (a wait that only lets time pass, whose
    // scenario goes on after it) the wait's end joins the choice once the
    // clock is at `end`, so that the next command may come while work is
    // queued; otherwise a wait ends only once no work is queued. Without a seed
    // the queued work runs first in posting order, then the callbacks in due
    // order, then the clock moves to `end`, as advance does. Called from
    // inside an item it ends at once.
    Step stepUntil(Duration end, bool open);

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

    // Finishes the blocked items (finishBlocked), then drops all queued items
    // and scheduled callbacks; the clock stays.
    void dropPending();
    // dropPending, and sets the clock to 0.
    void reset();

    // For a host that keeps a plug-in loaded from one run to the next (the
    // plug-in's objects made at its load stay): true when nothing is left of
    // the run (no queued item, no scheduled callback, no item under way).
    bool leftNothing() const;
    // The names of the objects alive, in order of creation.
    std::vector<std::string> objectNames() const;
    // The factory as a new one, for the next run: the clock, the counters,
    // the seed, the observer and the marks of runOnOwnThread back to their
    // first values; the service queues go. The objects that stay are marked
    // as made before the run.
    void renew();
    // Where a run that loads the plug-in would load it: the objects made
    // before the run take their places after those made since, as if made
    // now, so that the order of the queues is that of a run with its own load.
    void placeKeptObjectsNow();

    // IObjectFactory
    std::shared_ptr<IActiveObject> createObject(const std::string& name) override;

  private:
    class Object;
    struct Entry {
        std::uint64_t seq = 0;
        Duration posted{0};  // the clock when it was queued
        WorkItem item;
    };
    struct Worker;
    struct Queue {
        std::string name;
        const Object* owner = nullptr;  // null for a service queue
        std::deque<Entry> items;
        bool ownThread = false;    // its items run on a worker
        bool kept = false;         // made before the run (renew), not yet placed
        Worker* worker = nullptr;  // once its first item has run
    };
    struct FiberContext;
    // The fiber or the real thread of an object marked by runOnOwnThread. Its
    // fields are under mMutex.
    struct Worker {
        enum class State { Idle, Running, Blocked };
        DeterministicObjectFactory* factory = nullptr;
        const Object* owner = nullptr;
        std::string name;
        std::thread thread;
        std::condition_variable baton;  // the baton came to this worker, or quit
        WorkItem task;
        State state = State::Idle;
        Worker* returnTo = nullptr;  // who gets the baton back; null: the draining thread
        bool spare = false;          // made by runOnOwnThread, waiting for its first object
        bool quit = false;           // idle and told to end
        bool retired = false;        // its object went while it ran: it ends after the item
        bool exited = false;         // ended; to be joined
        bool abandoned = false;      // teardown: blockFor returns false at once until the item ends
        // The wait under way while blocked.
        std::uint64_t wait = 0;
        std::optional<std::pair<Duration, CallbackId>> timer;  // the wake-up callback
        bool runnable = false;                                 // woken or timed out, not yet picked
        bool timedOut = false;
        std::uint64_t resumeSeq = 0;
        Duration resumedAt{0};
        // With fibers: the stack, and the suspended item while one is under way.
        std::unique_ptr<FiberContext> fiber;
        ~Worker();
    };
    using ScheduledKey = std::pair<Duration, CallbackId>;

    Queue& serviceQueue(const std::string& name);
    void enqueue(Queue& queue, WorkItem item);
    Queue* addObjectQueue(const Object* owner, const std::string& name);
    void removeObjectQueue(const Object* owner);
    // The queue whose front runs next; null when all are empty. Under mMutex.
    Queue* pickQueue();
    static bool runnable(const Queue& queue);
    static std::uint64_t frontSeq(const Queue& queue);
    static Duration frontPosted(const Queue& queue);
    ScheduledKey scheduleLocked(Duration due, WorkItem cb);

    // The baton, all under mMutex: hands it to the worker and waits until it
    // comes back (the worker ended its item or blocked).
    void handTo(std::unique_lock<std::mutex>& lock, Worker& worker);
    void handBack(Worker& worker);
    // Runs the rest of the blocked worker's item now; blockFor returns false.
    void finishLocked(std::unique_lock<std::mutex>& lock, Worker& worker);
    // Joins the workers that ended; takes the lock off while joining.
    void reapLocked(std::unique_lock<std::mutex>& lock);
    // A new worker thread; under mMutex.
    Worker& startWorker(const std::string& name);
    void workerMain(Worker& worker);
    // With fibers: the item of the worker, on its own stack; switching into
    // the worker from the running context, and back out of it.
    void fiberMain(Worker& worker);
    void enterFiber(Worker& worker);
    static void leaveFiber(Worker& worker);
    bool block(Worker& worker, Duration d, Blocker& blocker);
    void endWait(std::uint64_t wait, bool timedOut);
    // Runs the woken item of that wait now, up to its end or its next wait.
    void resumeNow(std::uint64_t wait);

    const Blocking mBlocking;
    mutable std::mutex mMutex;
    // In order of creation, so that a seeded choice does not depend on addresses.
    std::vector<std::unique_ptr<Queue>> mQueues;
    std::map<ScheduledKey, WorkItem> mScheduled;
    Duration mNow{0};
    CallbackId mNextCallbackId = 1;
    std::uint64_t mNextSeq = 1;
    std::uint64_t mItemsRun = 0;
    std::optional<std::uint64_t> mSeed;
    std::shared_ptr<IScheduleChooser> mChooser;
    // The runnable queues of a choice, kept for their storage.
    std::vector<std::string_view> mCandidates;
    // What the item under way touched, for a chooser that wants to know.
    bool mTracking = false;
    Footprint mFootprint;
    std::function<void(const std::string&)> mObserver;
    std::set<std::string> mOwnThreadNames;
    // In order of creation, so that teardown finishes them in a fixed order.
    std::vector<std::unique_ptr<Worker>> mWorkers;
    Worker* mBaton = nullptr;  // the worker that may run; null: the draining thread
    std::condition_variable mBatonBack;
    std::uint64_t mNextWait = 1;
    // The worker whose item runs on this thread.
    static thread_local Worker* tWorker;
};

// Makes any factory the process's factory; an empty owner brings back the
// default factory of real threads.
void installObjectFactory(std::shared_ptr<IObjectFactory> factory);

}  // namespace zarn::iface::ao::testing
