#include "realactiveobject.h"

#include "zarn/platform/Trail.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "zarn/iface/ao/Chaos.h"

namespace zarn::iface::ao::detail {
namespace {

// How long a worker that has just run work keeps watching for more before it
// parks. Work that follows within this window is taken without a wake-up from
// the kernel; an object that receives nothing parks for good after it, so an
// idle module never wakes. The sanitizers slow every step many times over, so
// their builds watch only briefly and do not starve the threads they check.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kSpinWindow = std::chrono::microseconds(2);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr auto kSpinWindow = std::chrono::microseconds(2);
#else
constexpr auto kSpinWindow = std::chrono::microseconds(50);
#endif
#else
constexpr auto kSpinWindow = std::chrono::microseconds(50);
#endif

// Items wait in a ring of this many slots. A poster that finds the ring full
// queues its item, and every item after it, in the overflow list until the
// worker has emptied the ring, so that the order of posting is kept.
constexpr std::size_t kRingSlots = 256;
// Items the worker takes out of the ring at a time.
constexpr std::size_t kBatchItems = 64;

// A poster that claims a slot asks for the line of the slot this many places
// ahead, for writing: the worker freed it long ago and is not looking at it,
// so the line moves over while the poster goes on, and the item written there
// later does not wait for it.
constexpr std::size_t kWriteAhead = 4;

inline void prefetchForWrite(const void* address) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1);
#endif
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void futexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

class Worker;

// The worker whose thread this is; lets isOwnThread answer without touching
// another thread's data.
thread_local const Worker* tCurrentWorker = nullptr;
// Set when this thread woke a parked worker. The kernel often runs the woken
// thread on the waker's processor; a worker that woke another one therefore
// parks at once instead of watching, so that the other one runs without
// waiting for the watch to end.
thread_local bool tWokeAWorker = false;

// The processors a thread may run on, read and set by thread id. False when
// the system refuses, for example with more processors than the set holds.
bool affinityOf(pid_t tid, cpu_set_t& set) {
    return sched_getaffinity(tid, sizeof set, &set) == 0;
}
bool setAffinity(pid_t tid, const cpu_set_t& set) {
    return sched_setaffinity(tid, sizeof set, &set) == 0;
}

// The queue and its thread. The thread holds a shared owner of the worker, so
// the worker outlives its thread even when the object's last owner goes away
// inside one of its own items.
//
// Posters claim a slot of the ring with one compare-and-swap and publish the
// item in it; no lock is taken while the ring has room. A poster looks at the
// worker's parked flag after publishing and wakes the worker only when it
// sleeps. The worker takes up to kBatchItems items at a time out of the ring
// and runs them without any lock; after work it watches the ring for a while
// before it parks.
//
// A worker that wakes a parked one and has nothing more to run lends it its
// processor: the woken thread may, for that one wake-up, run only where the
// waker runs, and takes back its own processors once it has run the items it
// took then. The kernel would otherwise wake it where it last ran, on a
// processor that has been idle, and that processor's way out of its sleep
// state (in a virtual machine, the host's wake-up of a halted processor) takes
// tens of microseconds, far longer than the hop itself. The waker parks at
// once after the wake-up, so the woken one runs in its place on a processor
// that is already running. An event that crosses two objects thus waits for
// one idle processor, not two.
class Worker : public std::enable_shared_from_this<Worker> {
  public:
    explicit Worker(std::string name) : mName(std::move(name)) {
        for (std::size_t i = 0; i < kRingSlots; ++i) mRing[i].sequence.store(i, std::memory_order_relaxed);
    }
    ~Worker() { dropQueued(); }

    void start() {
        std::lock_guard lock(mTakeMutex);
        mThread = std::thread([self = shared_from_this()] { self->run(); });
    }

    bool post(WorkItem&& item) {
        chaos::point(chaos::Point::Post);
        if (mStopping.load(std::memory_order_acquire)) {
            // Refused work is destroyed at once, outside any lock: its
            // captures may release objects that post in turn.
            item.reset();
            return false;
        }
        if (mOverflowing.load(std::memory_order_acquire) || !tryRing(item)) {
            if (!postOverflow(item)) {
                item.reset();
                return false;
            }
        }
        // One read-modify-write of the parked flag after publishing, as the
        // worker makes one before it looks at the queue a last time: whichever
        // comes second sees the other's side.
        if (mParked.exchange(false, std::memory_order_acq_rel)) {
            lendProcessorIfIdle();
            wakeWorker();
        }
        return true;
    }

    // Queued work is dropped, never run. The thread finishes the item it is
    // running (if any) and ends; it is joined unless this is that thread.
    void stop() {
        std::thread thread;
        {
            std::lock_guard lock(mTakeMutex);
            mStopping.store(true, std::memory_order_seq_cst);
            thread = std::move(mThread);
        }
        dropQueued();
        if (mParked.exchange(false, std::memory_order_acq_rel)) wakeWorker();
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

    bool isCurrent() const { return tCurrentWorker == this; }

  private:
    // A slot fills one cache line, so that handing over an item moves one line.
    struct alignas(64) Slot {
        std::atomic<std::size_t> sequence;
        WorkItem item;
    };

    // The ring's slot for the next position: free for a poster when its
    // sequence equals the position, filled for the worker when it is one more.
    bool tryRing(WorkItem& item) {
        std::size_t position = mTail.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = mRing[position % kRingSlots];
            std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
            if (difference == 0) {
                if (mTail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    prefetchForWrite(&mRing[(position + kWriteAhead) % kRingSlots]);
                    slot.item = std::move(item);
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false;  // full
            } else {
                position = mTail.load(std::memory_order_relaxed);
            }
        }
    }

    bool postOverflow(WorkItem& item) {
        std::lock_guard lock(mOverflowMutex);
        if (mStopping.load(std::memory_order_relaxed)) return false;
        mOverflowing.store(true, std::memory_order_release);
        mOverflow.push_back(std::move(item));
        return true;
    }

    void wakeWorker() {
        mWakeWord.fetch_add(1, std::memory_order_release);
        futexWakeOne(mWakeWord);
        tWokeAWorker = true;
    }

    // Called by the poster that found this worker parked, before it wakes
    // it. Only a worker that is about to park lends: one with more to run
    // would have the woken thread wait for its processor. A thread kept to
    // one processor, or to processors without the waker's, is left alone.
    void lendProcessorIfIdle() {
        const Worker* waker = tCurrentWorker;
        if (waker == nullptr || waker == this || waker->mMoreTaken || !waker->queueEmpty()) return;
        const pid_t tid = mTid.load(std::memory_order_acquire);
        const int cpu = sched_getcpu();
        if (tid == 0 || cpu < 0 || cpu >= CPU_SETSIZE) return;
        int expected = kSettled;
        // The worker reading its processors, or another lending under way:
        // this wake-up goes without one.
        if (!mLending.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) return;
        cpu_set_t here;
        CPU_ZERO(&here);
        CPU_SET(cpu, &here);
        const bool lent = mOwnProcessorsKnown && CPU_ISSET(cpu, &mOwnProcessors) &&
                          CPU_COUNT(&mOwnProcessors) > 1 && setAffinity(tid, here);
        mLending.store(lent ? kLent : kSettled, std::memory_order_release);
    }

    // On the worker's thread, after work: its own processors back if they
    // were lent.
    void takeBackProcessors() {
        if (mLending.load(std::memory_order_acquire) != kLent) return;
        if (!setAffinity(0, mOwnProcessors)) {
            // The system no longer allows any of them (its processors or the
            // process's set changed meanwhile): every processor it allows,
            // rather than staying on the lent one.
            cpu_set_t every;
            CPU_ZERO(&every);
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &every);
            setAffinity(0, every);
        }
        mLending.store(kSettled, std::memory_order_release);
    }

    // On the worker's thread, before it parks: its own processors back, and,
    // with reread, read anew, since the user may have changed them. False
    // while a waker is lending; the worker then looks at its queue again.
    bool settleProcessors(bool reread) {
        takeBackProcessors();
        if (!reread && mOwnProcessorsKnown) return mLending.load(std::memory_order_acquire) == kSettled;
        int expected = kSettled;
        if (!mLending.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) return false;
        mOwnProcessorsKnown = affinityOf(0, mOwnProcessors);
        mLending.store(kSettled, std::memory_order_release);
        return true;
    }

    // Moves up to max items, in posting order, into out; gives how many.
    // Called with mTakeMutex held: the worker and stop are the ring's only
    // takers.
    std::size_t take(WorkItem* out, std::size_t max, std::vector<WorkItem>& overflow) {
        std::size_t head = mHead.load(std::memory_order_relaxed);
        auto fromRing = [&](std::size_t& count) {
            while (count < max) {
                Slot& slot = mRing[head % kRingSlots];
                if (slot.sequence.load(std::memory_order_acquire) != head + 1) break;
                out[count++] = std::move(slot.item);
                slot.sequence.store(head + kRingSlots, std::memory_order_release);
                ++head;
            }
        };
        std::size_t count = 0;
        fromRing(count);
        // The overflow comes after everything in the ring, so it is taken only
        // once the ring is empty; items that reached the ring before the flag
        // was set come first.
        if (count < max && mOverflowing.load(std::memory_order_acquire)) {
            std::lock_guard lock(mOverflowMutex);
            fromRing(count);
            if (count < max) {
                overflow.swap(mOverflow);
                mOverflowing.store(false, std::memory_order_release);
            }
        }
        mHead.store(head, std::memory_order_relaxed);
        return count;
    }

    bool queueEmpty() const {
        std::size_t head = mHead.load(std::memory_order_relaxed);
        return mRing[head % kRingSlots].sequence.load(std::memory_order_acquire) != head + 1 &&
               !mOverflowing.load(std::memory_order_acquire);
    }

    // Everything queued, destroyed unrun outside the locks.
    void dropQueued() {
        std::vector<WorkItem> dropped;
        std::vector<WorkItem> overflow;
        {
            std::lock_guard lock(mTakeMutex);
            WorkItem batch[kBatchItems];
            for (;;) {
                std::size_t count = take(batch, kBatchItems, overflow);
                for (std::size_t i = 0; i < count; ++i) dropped.push_back(std::move(batch[i]));
                for (WorkItem& item : overflow) dropped.push_back(std::move(item));
                overflow.clear();
                if (count == 0 && queueEmpty()) break;
            }
        }
        dropped.clear();
    }

    void run() {
        tCurrentWorker = this;
        mTid.store(gettid(), std::memory_order_release);
        // The kernel keeps at most 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
        WorkItem batch[kBatchItems];
        std::vector<WorkItem> overflow;
        // Set once the overflow was used; its storage is kept for the rest of
        // the burst and given back when the worker parks.
        bool overflowed = false;
        while (!mStopping.load(std::memory_order_acquire)) {
            std::size_t count = 0;
            {
                std::lock_guard lock(mTakeMutex);
                if (mStopping.load(std::memory_order_relaxed)) break;
                count = take(batch, kBatchItems, overflow);
            }
            if (count > 0 || !overflow.empty()) {
                tWokeAWorker = false;
                runItems(batch, count, !overflow.empty());
                overflowed = overflowed || !overflow.empty();
                runItems(overflow.data(), overflow.size(), false);
                // Woken on a lent processor: the items ran there first, and
                // the thread's own processors come back now.
                takeBackProcessors();
                // The storage goes back to the posters at the next swap, so
                // that a long burst neither grows a list anew nor frees one
                // every time the ring fills.
                overflow.clear();
                continue;
            }
            // A worker that just woke another parks at once, and leaves
            // reading its processors to a later park, so that the woken one
            // gets this processor soonest.
            const bool parkAtOnce = std::exchange(tWokeAWorker, false);
            if (!parkAtOnce && watch()) continue;
            if (std::exchange(overflowed, false)) releaseOverflowStorage(overflow);
            uint32_t seen = mWakeWord.load(std::memory_order_acquire);
            if (!settleProcessors(!parkAtOnce)) {
                cpuRelax();
                continue;
            }
            mParked.exchange(true, std::memory_order_acq_rel);
            if (!queueEmpty() || mStopping.load(std::memory_order_acquire)) {
                mParked.exchange(false, std::memory_order_acq_rel);
                continue;
            }
            // Returns at once if a poster woke the worker since it looked.
            futexWait(mWakeWord, seen);
            mParked.exchange(false, std::memory_order_acq_rel);
        }
        // Items taken but not started are dropped with the batch.
        for (WorkItem& item : batch) item.reset();
        overflow.clear();
        tCurrentWorker = nullptr;
    }

    // After a burst, before parking: the overflow lists' large storage is
    // freed, here and on the posters' side if it is empty there.
    void releaseOverflowStorage(std::vector<WorkItem>& overflow) {
        if (overflow.capacity() > kRingSlots) std::vector<WorkItem>().swap(overflow);
        std::vector<WorkItem> spare;
        std::lock_guard lock(mOverflowMutex);
        if (mOverflow.empty() && mOverflow.capacity() > kRingSlots) spare.swap(mOverflow);
    }

    // Runs the items in order; each one's captures go right after it ran, while
    // it still counts as running on this object. Once the object is stopping,
    // the rest is dropped unrun. moreAfter: taken items follow these.
    void runItems(WorkItem* items, std::size_t count, bool moreAfter) {
        for (std::size_t i = 0; i < count; ++i) {
            mMoreTaken = moreAfter || i + 1 < count;
            if (!mStopping.load(std::memory_order_acquire)) {
                // Chaos mode: the item is taken and about to run, the moment
                // another thread's teardown may overtake it.
                chaos::point(chaos::Point::ItemStart);
                items[i]();
            }
            items[i].reset();
        }
    }

    // Watches the ring for the spin window; true when work came or the object
    // is stopping.
    bool watch() {
        const auto until = std::chrono::steady_clock::now() + kSpinWindow;
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (!queueEmpty() || mStopping.load(std::memory_order_acquire)) return true;
                cpuRelax();
            }
            if (std::chrono::steady_clock::now() >= until) return false;
        }
    }

    const std::string mName;
    Slot mRing[kRingSlots];
    // Posters' side of the ring, on a line of its own.
    alignas(64) std::atomic<std::size_t> mTail{0};
    // The takers' side: written with mTakeMutex held; the worker also reads it
    // without the lock while it watches.
    alignas(64) std::atomic<std::size_t> mHead{0};
    std::mutex mTakeMutex;
    std::thread mThread;
    // The overflow, taken by posters and the worker while the ring is full.
    alignas(64) std::mutex mOverflowMutex;
    std::vector<WorkItem> mOverflow;  // guarded by mOverflowMutex
    std::atomic<bool> mOverflowing{false};
    // Read by every post; written once. On a line of its own, so that posts do
    // not wait for the overflow's line while posters and the worker lock it.
    alignas(64) std::atomic<bool> mStopping{false};
    alignas(64) std::atomic<bool> mParked{false};
    std::atomic<uint32_t> mWakeWord{0};
    // A lending, and the processors the thread has of its own. kBusy: a
    // waker sets up a lending, or the worker reads its processors; whoever
    // moved the state from kSettled to kBusy alone touches mOwnProcessors
    // until it moves it on. kLent: the worker's thread runs on the waker's
    // processor only, until it takes its own back. On a line of its own: the
    // worker reads the state after every batch, and posters change the
    // parked flag at every post.
    static constexpr int kSettled = 0;
    static constexpr int kBusy = 1;
    static constexpr int kLent = 2;
    alignas(64) std::atomic<int> mLending{kSettled};
    bool mOwnProcessorsKnown = false;
    cpu_set_t mOwnProcessors{};
    // The thread's id, for a waker that lends it its processor.
    std::atomic<pid_t> mTid{0};
    // Touched only by the worker's thread: true while the item it runs is
    // not the last one it has taken.
    bool mMoreTaken = false;
};

class RealActiveObject : public IActiveObject {
  public:
    explicit RealActiveObject(const std::string& name)
        : mName(name), mWorker(std::make_shared<Worker>(name)) {
        mWorker->start();
    }
    ~RealActiveObject() override { mWorker->stop(); }

    // IActiveObject
    bool post(WorkItem item) override {
        if (!item) return false;
        return mWorker->post(std::move(item));
    }
    bool isOwnThread() const override { return mWorker->isCurrent(); }
    const std::string& getName() const override { return mName; }

  private:
    const std::string mName;
    std::shared_ptr<Worker> mWorker;
};

}  // namespace

std::shared_ptr<IActiveObject> RealObjectFactory::createObject(const std::string& name) {
    zarn::platform::trail::add("ao", "createObject " + name);
    return std::make_shared<RealActiveObject>(name);
}

}  // namespace zarn::iface::ao::detail
