/*
 * Stores what the recording doubles report and lets tests query it or wait for it. A double's
 * callback enters through record, which updates the counts and, if kept, the call list under one
 * mutex, then wakes waiters and tells the observer after unlocking. Counts are held apart from the
 * calls, so count and waitFor also work when no calls are kept.
 */
#include "zarn/dvcprx/epc_tavik/testing/CallJournal.h"

#include <utility>

namespace zarn::dvcprx::epc_tavik::testing {

std::string RecordedCall::line() const {
    std::string result = operation;
    for (const auto& argument : arguments) {
        result += ' ';
        result += argument;
    }
    return result;
}

CallJournal::CallJournal(Observer observer, Keep keep) : mKeep(keep), mObserver(std::move(observer)) {}

std::vector<std::string> CallJournal::lines() const {
    std::lock_guard lock(mMutex);
    std::vector<std::string> result;
    result.reserve(mCalls.size());
    for (const auto& call : mCalls) {
        result.push_back(call.line());
    }
    return result;
}

std::vector<RecordedCall> CallJournal::calls() const {
    std::lock_guard lock(mMutex);
    return mCalls;
}

std::size_t CallJournal::count(std::string_view operation) const {
    std::lock_guard lock(mMutex);
    // The mutex is not recursive, so the shared counting helper expects it to be held already and
    // must not lock it.
    return countLocked({operation});
}

void CallJournal::clear() {
    std::lock_guard lock(mMutex);
    mCalls.clear();
    mCounts.clear();
}

void CallJournal::setObserver(Observer observer) {
    std::lock_guard lock(mMutex);
    mObserver = std::move(observer);
}

bool CallJournal::waitFor(std::initializer_list<std::string_view> operations, std::size_t n,
                          std::chrono::milliseconds bound) const {
    std::unique_lock lock(mMutex);
    // The condition is tested before the first wait, so calls recorded earlier count too, and n of
    // 0 succeeds at once.
    return mRecorded.wait_for(lock, bound, [&] { return countLocked(operations) >= n; });
}

void CallJournal::record(std::string operation, std::vector<std::string> arguments) {
    // The thread id is read here, so record has to run on the thread that made the call.
    RecordedCall call{std::move(operation), std::move(arguments), std::this_thread::get_id()};
    Observer observer;
    {
        std::lock_guard lock(mMutex);
        ++mCounts[call.operation];
        if (mKeep == Keep::Calls) {
            mCalls.push_back(call);
        }
        // Copied so that the observer runs without the lock and may itself query the journal or
        // replace the observer.
        observer = mObserver;
    }
    mRecorded.notify_all();
    if (observer) {
        observer(call);
    }
}

std::size_t CallJournal::countLocked(std::initializer_list<std::string_view> operations) const {
    std::size_t total = 0;
    for (auto operation : operations) {
        // The map's transparent comparator allows a lookup by string_view. An operation listed
        // twice is added twice.
        if (auto found = mCounts.find(operation); found != mCounts.end()) {
            total += found->second;
        }
    }
    return total;
}

std::string text(bool value) {
    return value ? "true" : "false";
}

std::string text(int32_t value) {
    return std::to_string(value);
}

std::string text(uint32_t value) {
    return std::to_string(value);
}

}  // namespace zarn::dvcprx::epc_tavik::testing
