/*
 * Pending work sits in a map keyed by due time and sequence number, which after() fills, run()
 * takes from on the simulator's thread and stop() empties. The queue and the stopping flag are
 * shared under mMutex, but work is run and released without it.
 */
#include "Simulator.h"

#include <pthread.h>

#include <vector>

namespace sim::engine {

// Zero, a negative number and NaN all become 1.0, so realDuration() never divides by zero.
Simulator::Simulator(double timeScale) : mScale(timeScale > 0 ? timeScale : 1.0) {
    mThread = std::thread([this] {
        pthread_setname_np(pthread_self(), "SIM Engine");
        run();
    });
}

Simulator::~Simulator() {
    stop();
}

// At a scale of 10, a platform delay of 500 ms becomes 50 ms of real time.
Simulator::Clock::duration Simulator::realDuration(std::chrono::milliseconds platformDelay) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(static_cast<double>(platformDelay.count()) / mScale));
}

void Simulator::after(std::chrono::milliseconds platformDelay, Work work) {
    auto due = Clock::now() + realDuration(platformDelay);
    {
        std::lock_guard lock(mMutex);
        if (!mStopping) {
            // Without the sequence number, emplace would discard a second item due at the same
            // instant.
            mQueue.emplace(std::make_pair(due, mNextSeq++), std::move(work));
            mWake.notify_one();
            return;
        }
    }
    // Dropped outside the lock: the work may hold owners whose release runs code.
    work = nullptr;
}

bool Simulator::sleepFor(std::chrono::milliseconds platformDelay) {
    auto until = Clock::now() + realDuration(platformDelay);
    std::unique_lock lock(mMutex);
    return !mWake.wait_until(lock, until, [&] { return mStopping; });
}

void Simulator::stop() {
    std::map<std::pair<Clock::time_point, uint64_t>, Work> dropped;
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
        dropped.swap(mQueue);
        mWake.notify_all();
    }
    // A work item may call stop() itself; a thread cannot join itself, so the join is then left to
    // a later call.
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
    dropped.clear();
    // Work that a running item scheduled while the thread ended.
    std::lock_guard lock(mMutex);
    dropped.swap(mQueue);
}

bool Simulator::isOwnThread() const {
    return std::this_thread::get_id() == mThread.get_id();
}

void Simulator::run() {
    std::unique_lock lock(mMutex);
    while (!mStopping) {
        if (mQueue.empty()) {
            mWake.wait(lock);
            continue;
        }
        auto first = mQueue.begin();
        if (Clock::now() < first->first.first) {
            mWake.wait_until(lock, first->first.first);
            continue;
        }
        Work work = std::move(first->second);
        mQueue.erase(first);
        lock.unlock();
        work();
        // Released before the lock is taken again: a captured object's destructor may call
        // after(), which would deadlock on mMutex.
        work = nullptr;
        lock.lock();
    }
}

}  // namespace sim::engine
