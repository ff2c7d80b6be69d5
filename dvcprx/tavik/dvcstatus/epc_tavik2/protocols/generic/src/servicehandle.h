#pragma once

// The hand-over of a platform service's handle that a component's start or
// stop operation sets on "EPC Protocols" while the component's work on its
// own active object reads it: each read gives a shared owner of the whole
// handle as it was last set, or an empty one.
//
// A tiny mutex-guarded holder rather than std::atomic<std::shared_ptr>: the
// standard library's atomic shared pointer of g++ 12 ends its load with a
// relaxed unlock, which ThreadSanitizer reports as a race with the next
// store. No handle is ever released inside the lock.

#include <memory>
#include <mutex>
#include <utility>

namespace zarn::dvcprx::epc_tavik {

template <class T>
class ServiceHandle {
  public:
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mMutex);
        return mValue;
    }
    // The earlier handle is let go once the lock is released.
    void set(std::shared_ptr<T> value) {
        {
            std::lock_guard lock(mMutex);
            mValue.swap(value);
        }
    }
    // Takes the handle out, leaving the holder empty.
    std::shared_ptr<T> take() {
        std::lock_guard lock(mMutex);
        return std::exchange(mValue, nullptr);
    }

  private:
    mutable std::mutex mMutex;
    std::shared_ptr<T> mValue;
};

}  // namespace zarn::dvcprx::epc_tavik
