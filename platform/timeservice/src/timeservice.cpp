// The time service: one thread waiting on a condition variable for the
// earliest deadline of a min-heap, so an idle service wakes no thread.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "zarn/iface/ao/Chaos.h"
#include "zarn/proglibs/timeservice/TimeService.h"

#include "zarn/platform/Trail.h"

namespace zarn::proglibs::timeservice {
namespace {

using Clock = std::chrono::steady_clock;

class Core : public std::enable_shared_from_this<Core> {
  public:
    explicit Core(double timeScale) : mTimeScale(timeScale > 0 ? timeScale : 1.0) {}

    void start() {
        std::lock_guard lock(mMutex);
        mThread = std::thread([self = shared_from_this()] { self->run(); });
    }

    int32_t startTimer(uint32_t delayMs, std::shared_ptr<ITimeNotify> notify) {
        zarn::iface::ao::chaos::point(zarn::iface::ao::chaos::Point::ServiceCall);
        auto delay = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(static_cast<double>(delayMs) / mTimeScale));
        auto deadline = Clock::now() + delay;
        std::lock_guard lock(mMutex);
        int32_t handle = nextHandle();
        mPending.emplace(handle, std::move(notify));
        mDeadlines.emplace(deadline, handle);
        mWake.notify_one();
        return handle;
    }

    // A handle for a timer without a receiver: nothing will ever be called.
    int32_t reserveHandle() {
        std::lock_guard lock(mMutex);
        return nextHandle();
    }

    // Once cancelTimer has returned, the service holds nothing of the timer
    // and calls nothing of it: the receiver's code may belong to a plug-in
    // that its owner unloads next. The receiver still hears of it from the
    // service's thread, never inside the caller's cancelTimer; the caller
    // waits for that call (receivers only post), and for an expiry of the
    // same timer that the service's thread is delivering at that moment.
    void cancelTimer(int32_t handle) {
        zarn::iface::ao::chaos::point(zarn::iface::ao::chaos::Point::ServiceCall);
        std::unique_lock lock(mMutex);
        const bool serviceThread = std::this_thread::get_id() == mThread.get_id();
        auto it = mPending.find(handle);
        if (it == mPending.end()) {
            if (!serviceThread) mDone.wait(lock, [&] { return mDelivering != handle || mStopping; });
            return;
        }
        const std::uint64_t ticket = ++mCancelsQueued;
        mCancelled.push_back(std::move(it->second));
        mPending.erase(it);
        mWake.notify_one();
        if (!serviceThread) mDone.wait(lock, [&] { return mCancelsDelivered >= ticket || mStopping; });
    }

    void stop() {
        std::map<int32_t, std::shared_ptr<ITimeNotify>> pending;
        std::deque<std::shared_ptr<ITimeNotify>> cancelled;
        std::thread thread;
        {
            std::lock_guard lock(mMutex);
            mStopping = true;
            pending.swap(mPending);
            cancelled.swap(mCancelled);
            thread = std::move(mThread);
            mWake.notify_all();
            mDone.notify_all();
        }
        // Released outside the lock: a receiver's owner may go with it.
        pending.clear();
        cancelled.clear();
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id()) {
                thread.detach();
            } else {
                thread.join();
            }
        }
    }

  private:
    // Handles count up from 1, so -1 never comes; they would wrap only after
    // 2^31 - 1 timers, far beyond the life of a controller process.
    int32_t nextHandle() {
        int32_t handle = mNextHandle;
        mNextHandle = mNextHandle == INT32_MAX ? 1 : mNextHandle + 1;
        return handle;
    }

    void run() {
        pthread_setname_np(pthread_self(), "TimeService");
        std::unique_lock lock(mMutex);
        while (!mStopping) {
            // Deadlines of cancelled timers are dropped here, so that they
            // never wake the thread.
            while (!mDeadlines.empty() && !mPending.contains(mDeadlines.top().second)) mDeadlines.pop();

            if (!mCancelled.empty()) {
                auto notify = std::move(mCancelled.front());
                mCancelled.pop_front();
                lock.unlock();
                zarn::iface::ao::chaos::point(zarn::iface::ao::chaos::Point::ServiceCall);
                notify->cancelled();
                notify.reset();
                lock.lock();
                ++mCancelsDelivered;
                mDone.notify_all();
                continue;
            }
            if (mDeadlines.empty()) {
                mWake.wait(lock);
                continue;
            }
            auto [deadline, handle] = mDeadlines.top();
            if (Clock::now() < deadline) {
                mWake.wait_until(lock, deadline);
                continue;
            }
            mDeadlines.pop();
            auto it = mPending.find(handle);
            auto notify = std::move(it->second);
            mPending.erase(it);
            mDelivering = handle;
            lock.unlock();
            zarn::iface::ao::chaos::point(zarn::iface::ao::chaos::Point::ServiceCall);
            notify->notify();
            notify.reset();
            lock.lock();
            mDelivering = 0;
            mDone.notify_all();
        }
    }

    using Deadline = std::pair<Clock::time_point, int32_t>;

    const double mTimeScale;
    std::mutex mMutex;
    std::condition_variable mWake;
    // Told when a cancellation or an expiry has been delivered.
    std::condition_variable mDone;
    std::uint64_t mCancelsQueued = 0;
    std::uint64_t mCancelsDelivered = 0;
    // The timer whose expiry the service's thread is delivering, 0 for none.
    int32_t mDelivering = 0;
    std::map<int32_t, std::shared_ptr<ITimeNotify>> mPending;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> mDeadlines;
    std::deque<std::shared_ptr<ITimeNotify>> mCancelled;
    int32_t mNextHandle = 1;
    bool mStopping = false;
    std::thread mThread;
};

class TimeService : public ITimeService {
  public:
    explicit TimeService(double timeScale) : mCore(std::make_shared<Core>(timeScale)) { mCore->start(); }
    ~TimeService() override { mCore->stop(); }

    // ITimeService
    int32_t startTimer(const std::string& name, uint32_t delayMs, std::shared_ptr<ITimeNotify> notify,
                       int32_t flags) override {
        const int32_t handle =
            notify ? mCore->startTimer(delayMs, std::move(notify)) : mCore->reserveHandle();
        zarn::platform::trail::add("timeservice",
                                   "startTimer name=" + name + " delay=" + std::to_string(delayMs) +
                                       " arg=" + std::to_string(flags) + " -> " + std::to_string(handle));
        return handle;
    }
    void cancelTimer(int32_t handle) override {
        zarn::platform::trail::add("timeservice", "cancelTimer " + std::to_string(handle));
        mCore->cancelTimer(handle);
    }

  private:
    std::shared_ptr<Core> mCore;
};

}  // namespace

std::shared_ptr<ITimeService> createTimeService(double timeScale) {
    return std::make_shared<TimeService>(timeScale);
}

}  // namespace zarn::proglibs::timeservice
