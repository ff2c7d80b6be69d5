#include "zarn/proglibs/timeservice/testing/VirtualTimeService.h"

#include <algorithm>

#include "zarn/platform/Trail.h"

namespace zarn::proglibs::timeservice::testing {

namespace {

void trailed(const std::string& line) {
    zarn::platform::trail::add("timeservice", line);
}

// How far a cancel report may lag behind under a seeded schedule.
constexpr std::chrono::milliseconds kMaxReportLag{50};

}  // namespace

std::shared_ptr<VirtualTimeService> VirtualTimeService::create(std::shared_ptr<Clock> clock) {
    return std::make_shared<VirtualTimeService>(std::move(clock));
}

VirtualTimeService::VirtualTimeService(std::shared_ptr<Clock> clock) : mClock(std::move(clock)) {}

VirtualTimeService::~VirtualTimeService() {
    // The clock's callbacks hold only a weak reference, so one that still runs later finds no
    // service and does nothing.
    for (auto& [handle, timer] : mTimers) mClock->cancelScheduled(timer.callback);
}

int32_t VirtualTimeService::startTimer(const std::string& name, uint32_t delayMs,
                                       std::shared_ptr<ITimeNotify> notify, int32_t flags) {
    std::string line = "startTimer name=" + name + " delay=" + std::to_string(delayMs);
    if (flags != 0) line += " flags=" + std::to_string(flags);
    auto due = mClock->now() + std::chrono::milliseconds(delayMs);

    std::lock_guard lock(mMutex);
    mJournal.push_back(line);
    int32_t handle = mNextHandle++;
    trailed("startTimer name=" + name + " delay=" + std::to_string(delayMs) +
            " arg=" + std::to_string(flags) + " -> " + std::to_string(handle));
    if (notify) {
        std::weak_ptr<VirtualTimeService> weak = weak_from_this();
        auto callback = mClock->scheduleAt(due, [weak, handle] {
            if (auto self = weak.lock()) self->fire(handle);
        });
        mTimers.emplace(handle, Timer{name, delayMs, due, std::move(notify), callback});
    }
    return handle;
}

void VirtualTimeService::cancelTimer(int32_t handle) {
    std::shared_ptr<ITimeNotify> notify;
    Clock::CallbackId callback = 0;
    {
        std::lock_guard lock(mMutex);
        mJournal.push_back("cancelTimer " + std::to_string(handle));
        trailed("cancelTimer " + std::to_string(handle));
        auto it = mTimers.find(handle);
        if (it == mTimers.end()) return;
        notify = std::move(it->second.notify);
        callback = it->second.callback;
        mTimers.erase(it);
        if (mHoldCancelReports) {
            mHeldCancelReports.emplace_back(handle, notify);
            notify.reset();
        }
    }
    mClock->cancelScheduled(callback);
    if (!notify) {
        return;
    }
    // The report comes from the service's own thread: under a seeded
    // schedule it may lag behind the work that follows the cancel.
    auto report = [notify, handle] {
        trailed("cancelled " + std::to_string(handle));
        notify->cancelled();
    };
    auto lag = mClock->drawLag(kMaxReportLag);
    if (lag.count() > 0) {
        mClock->scheduleAt(mClock->now() + lag, std::move(report));
    } else {
        mClock->postServiceItem(Clock::kTimerQueue, std::move(report));
    }
}

void VirtualTimeService::holdCancelReports() {
    std::lock_guard lock(mMutex);
    mHoldCancelReports = true;
}

void VirtualTimeService::releaseCancelReports() {
    std::vector<std::pair<int32_t, std::shared_ptr<ITimeNotify>>> held;
    {
        std::lock_guard lock(mMutex);
        mHoldCancelReports = false;
        held.swap(mHeldCancelReports);
    }
    for (auto& [handle, notify] : held) {
        mClock->postServiceItem(Clock::kTimerQueue, [handle = handle, notify = notify] {
            trailed("cancelled " + std::to_string(handle));
            notify->cancelled();
        });
    }
}

void VirtualTimeService::fire(int32_t handle) {
    std::shared_ptr<ITimeNotify> notify;
    {
        std::lock_guard lock(mMutex);
        auto it = mTimers.find(handle);
        if (it == mTimers.end()) return;
        notify = std::move(it->second.notify);
        mTimers.erase(it);
    }
    trailed("notify " + std::to_string(handle));
    notify->notify();
}

std::vector<VirtualTimeService::PendingTimer> VirtualTimeService::pendingTimers() const {
    std::vector<PendingTimer> result;
    {
        std::lock_guard lock(mMutex);
        for (auto& [handle, timer] : mTimers)
            result.push_back(PendingTimer{handle, timer.name, timer.delayMs, timer.due});
    }
    // Timers started at the same clock time with delays of 100 and 50 come back as 50, 100; equal
    // due times keep the order of mTimers.
    std::stable_sort(result.begin(), result.end(),
                     [](const PendingTimer& a, const PendingTimer& b) { return a.due < b.due; });
    return result;
}

std::vector<std::string> VirtualTimeService::journal() const {
    std::lock_guard lock(mMutex);
    return mJournal;
}

void VirtualTimeService::clearJournal() {
    std::lock_guard lock(mMutex);
    mJournal.clear();
}

}  // namespace zarn::proglibs::timeservice::testing
