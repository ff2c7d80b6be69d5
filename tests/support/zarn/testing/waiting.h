#pragma once

// Bounded waits for tests that run real threads: a test waits on a condition
// with a deadline instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zarn::testing {

// A counter that threads raise and a test waits on.
class Signal {
  public:
    void raise() {
        std::lock_guard lock(mMutex);
        ++mCount;
        mChanged.notify_all();
    }

    // True once the count has reached n; false when the bound passed first.
    bool waitFor(int n = 1, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, bound, [&] { return mCount >= n; });
    }

    int count() const {
        std::lock_guard lock(mMutex);
        return mCount;
    }

  private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    int mCount = 0;
};

}  // namespace zarn::testing
