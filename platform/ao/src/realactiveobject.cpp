#include "realactiveobject.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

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

// Queued items live in blocks of this many; a worker keeps up to kKeptBlocks
// drained blocks for reuse, so that steady work allocates nothing and a burst
// gives its extra memory back afterwards.
constexpr std::size_t kBlockItems = 128;
constexpr std::size_t kKeptBlocks = 8;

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

struct Block {
    WorkItem items[kBlockItems];
    std::size_t count = 0;
    Block* next = nullptr;
};

// Destroys the items of a chain of blocks, unrun, and gives the chain back.
void dropItems(Block* chain) {
    for (Block* b = chain; b; b = b->next) {
        for (std::size_t i = 0; i < b->count; ++i) b->items[i].reset();
        b->count = 0;
    }
}

void deleteChain(Block* chain) {
    while (chain) delete std::exchange(chain, chain->next);
}

// The queue and its thread. The thread holds a shared owner of the worker, so
// the worker outlives its thread even when the object's last owner goes away
// inside one of its own items.
//
// Posters append under a short lock; the first item after the worker took the
// queue raises a flag that a watching worker sees, and only a worker asleep on
// the futex is woken, after the lock is released. The worker takes everything
// queued at once and runs it without the lock.
class Worker : public std::enable_shared_from_this<Worker> {
  public:
    // Two blocks from the start: one being filled while the worker runs the
    // other, so that even the first items allocate nothing.
    explicit Worker(std::string name) : mName(std::move(name)) {
        for (int i = 0; i < 2; ++i) {
            Block* block = new Block;
            block->next = mFree;
            mFree = block;
            ++mFreeCount;
        }
    }
    ~Worker() {
        deleteChain(mHead);
        deleteChain(mFree);
    }

    void start() {
        std::lock_guard lock(mMutex);
        mThread = std::thread([self = shared_from_this()] { self->run(); });
    }

    bool post(WorkItem&& item) {
        Block* spare = nullptr;  // allocated outside the lock when no block was free
        bool queued = false;
        bool wake = false;
        for (;;) {
            {
                std::lock_guard lock(mMutex);
                if (mStopping) break;
                if (!mTail || mTail->count == kBlockItems) {
                    Block* block = nullptr;
                    if (mFree) {
                        block = std::exchange(mFree, mFree->next);
                        --mFreeCount;
                    } else {
                        block = std::exchange(spare, nullptr);
                    }
                    if (block) {
                        block->next = nullptr;
                        (mTail ? mTail->next : mHead) = block;
                        mTail = block;
                    }
                }
                if (mTail && mTail->count < kBlockItems) {
                    if (!mHasWork.load(std::memory_order_relaxed))
                        mHasWork.store(true, std::memory_order_release);
                    mTail->items[mTail->count++] = std::move(item);
                    wake = std::exchange(mParked, false);
                    queued = true;
                    break;
                }
            }
            spare = new Block;
        }
        delete spare;
        if (!queued) {
            // Refused work is destroyed outside the lock: its captures may
            // release objects that post in turn.
            item.reset();
            return false;
        }
        if (wake) wakeWorker();
        return true;
    }

    // Queued work is dropped, never run. The thread finishes the item it is
    // running (if any) and ends; it is joined unless this is that thread.
    void stop() {
        Block* dropped = nullptr;
        std::thread thread;
        bool wake = false;
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
            mStoppingFlag.store(true, std::memory_order_release);
            dropped = std::exchange(mHead, nullptr);
            mTail = nullptr;
            wake = std::exchange(mParked, false);
            thread = std::move(mThread);
        }
        if (wake) wakeWorker();
        dropItems(dropped);
        deleteChain(dropped);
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
    void wakeWorker() {
        mWakeWord.fetch_add(1, std::memory_order_release);
        futexWakeOne(mWakeWord);
        tWokeAWorker = true;
    }

    void run() {
        tCurrentWorker = this;
        // The kernel keeps at most 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
        for (;;) {
            Block* batch = nullptr;
            {
                std::lock_guard lock(mMutex);
                if (mStopping) break;
                batch = std::exchange(mHead, nullptr);
                mTail = nullptr;
                mHasWork.store(false, std::memory_order_relaxed);
            }
            if (batch) {
                tWokeAWorker = false;
                bool stopped = runBatch(batch);
                recycle(batch);
                if (stopped) break;
                continue;
            }
            if (!std::exchange(tWokeAWorker, false) && watch()) continue;
            uint32_t seen = 0;
            {
                std::lock_guard lock(mMutex);
                if (mStopping) break;
                if (mHead) continue;
                mParked = true;
                seen = mWakeWord.load(std::memory_order_acquire);
            }
            // Returns at once if a poster woke the worker since it parked.
            futexWait(mWakeWord, seen);
            std::lock_guard lock(mMutex);
            mParked = false;
        }
        tCurrentWorker = nullptr;
    }

    // Runs the items in order; each one's captures go right after it ran, while
    // it still counts as running on this object. Once the object is stopping,
    // the rest is dropped unrun; true then.
    bool runBatch(Block* batch) {
        for (Block* b = batch; b; b = b->next) {
            for (std::size_t i = 0; i < b->count; ++i) {
                if (mStoppingFlag.load(std::memory_order_acquire)) {
                    dropItems(b);
                    return true;
                }
                b->items[i]();
                b->items[i].reset();
            }
            b->count = 0;
        }
        return false;
    }

    // Drained blocks go back for reuse, as many as are kept; the rest is freed.
    void recycle(Block* batch) {
        Block* excess = nullptr;
        {
            std::lock_guard lock(mMutex);
            while (batch) {
                Block* next = batch->next;
                if (mFreeCount < kKeptBlocks) {
                    batch->next = mFree;
                    mFree = batch;
                    ++mFreeCount;
                } else {
                    batch->next = excess;
                    excess = batch;
                }
                batch = next;
            }
        }
        deleteChain(excess);
    }

    // Watches for work for the spin window; true when some came or the object
    // is stopping.
    bool watch() {
        const auto until = std::chrono::steady_clock::now() + kSpinWindow;
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (mHasWork.load(std::memory_order_acquire) ||
                    mStoppingFlag.load(std::memory_order_acquire)) {
                    return true;
                }
                cpuRelax();
            }
            if (std::chrono::steady_clock::now() >= until) return false;
        }
    }

    const std::string mName;
    std::mutex mMutex;
    // Guarded by mMutex.
    Block* mHead = nullptr;
    Block* mTail = nullptr;
    Block* mFree = nullptr;
    std::size_t mFreeCount = 0;
    bool mStopping = false;
    bool mParked = false;
    std::thread mThread;
    // Read without the lock: work was queued since the worker last took the
    // queue; the object is stopping; a counter the parked worker sleeps on.
    std::atomic<bool> mHasWork{false};
    std::atomic<bool> mStoppingFlag{false};
    std::atomic<uint32_t> mWakeWord{0};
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
    return std::make_shared<RealActiveObject>(name);
}

}  // namespace zarn::iface::ao::detail
