#include "realactiveobject.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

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

// A burst can grow the queues far beyond their usual size; past this many
// items a drained queue gives its memory back.
constexpr std::size_t kKeptCapacity = 1024;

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

// The queue and its thread. The thread holds a shared owner of the worker, so
// the worker outlives its thread even when the object's last owner goes away
// inside one of its own items.
//
// Posters append under a short lock and wake the worker only when it is
// parked, after the lock is released. The worker takes everything queued in
// one swap and runs it without the lock.
class Worker : public std::enable_shared_from_this<Worker> {
  public:
    explicit Worker(std::string name) : mName(std::move(name)) {}

    void start() {
        std::lock_guard lock(mMutex);
        mThread = std::thread([self = shared_from_this()] { self->run(); });
    }

    bool post(WorkItem&& item) {
        bool queued = false;
        {
            std::lock_guard lock(mMutex);
            if (!mStopping.load(std::memory_order_relaxed)) {
                mQueue.push_back(std::move(item));
                queued = true;
            }
        }
        if (!queued) {
            // Refused work is destroyed outside the lock: its captures may
            // release objects that post in turn.
            item.reset();
            return false;
        }
        signal();
        return true;
    }

    // Queued work is dropped, never run. The thread finishes the item it is
    // running (if any) and ends; it is joined unless this is that thread.
    void stop() {
        std::vector<WorkItem> dropped;
        std::thread thread;
        {
            std::lock_guard lock(mMutex);
            mStopping.store(true, std::memory_order_relaxed);
            dropped.swap(mQueue);
            thread = std::move(mThread);
        }
        signal();
        dropped.clear();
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
    // mSignal: the worker is running or watching (kIdle), something was queued
    // or the object is stopping since the worker last looked (kPending), or
    // the worker sleeps on the word (kParked).
    static constexpr uint32_t kIdle = 0;
    static constexpr uint32_t kPending = 1;
    static constexpr uint32_t kParked = 2;

    void signal() {
        if (mSignal.exchange(kPending, std::memory_order_acq_rel) == kParked) futexWakeOne(mSignal);
    }

    void run() {
        tCurrentWorker = this;
        // The kernel keeps at most 15 characters of a thread's name.
        pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
        std::vector<WorkItem> batch;
        for (;;) {
            // Cleared before the queue is taken: whatever is queued after this
            // point raises it again, so nothing is left behind unseen.
            mSignal.store(kIdle, std::memory_order_seq_cst);
            {
                std::lock_guard lock(mMutex);
                if (mStopping.load(std::memory_order_relaxed)) break;
                batch.swap(mQueue);
                if (mQueue.capacity() > kKeptCapacity) std::vector<WorkItem>().swap(mQueue);
            }
            if (!batch.empty()) {
                runBatch(batch);
                continue;
            }
            if (watch()) continue;
            uint32_t expected = kIdle;
            if (mSignal.compare_exchange_strong(expected, kParked, std::memory_order_acq_rel)) {
                // Returns at once if a poster already changed the word.
                futexWait(mSignal, kParked);
            }
        }
        // Items taken but not started are dropped with the batch.
        batch.clear();
        tCurrentWorker = nullptr;
    }

    // Runs the items in order; each one's captures go right after it ran, while
    // it still counts as running on this object. Once the object is stopping,
    // the rest is dropped unrun.
    void runBatch(std::vector<WorkItem>& batch) {
        for (WorkItem& item : batch) {
            if (mStopping.load(std::memory_order_acquire)) break;
            item();
            item.reset();
        }
        batch.clear();
        if (batch.capacity() > kKeptCapacity) std::vector<WorkItem>().swap(batch);
    }

    // Watches the signal for the spin window; true when something came.
    bool watch() {
        const auto until = std::chrono::steady_clock::now() + kSpinWindow;
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (mSignal.load(std::memory_order_acquire) != kIdle) return true;
                cpuRelax();
            }
            if (std::chrono::steady_clock::now() >= until) return false;
        }
    }

    const std::string mName;
    std::mutex mMutex;
    std::vector<WorkItem> mQueue;
    std::atomic<bool> mStopping{false};
    std::atomic<uint32_t> mSignal{kIdle};
    std::thread mThread;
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
