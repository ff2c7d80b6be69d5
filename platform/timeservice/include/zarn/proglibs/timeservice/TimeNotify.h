/*
 * Adapts two callbacks to the timer receiver interface, so a caller can pass lambdas to a timer
 * without writing a receiver class.
 */
#pragma once

#include <functional>
#include <utility>

#include "zarn/proglibs/timeservice/ITimeNotify.h"

namespace zarn::proglibs::timeservice {

// An ITimeNotify made of two callbacks; the second is optional.
class TimeNotify : public ITimeNotify {
  public:
    TimeNotify(std::function<void()> onNotify, std::function<void()> onCancelled = {})
        : mOnNotify(std::move(onNotify)), mOnCancelled(std::move(onCancelled)) {}

    // ITimeNotify
    void notify() override {
        // Calling an empty std::function throws std::bad_function_call, so an unset callback is
        // skipped.
        if (mOnNotify) mOnNotify();
    }
    void cancelled() override {
        if (mOnCancelled) mOnCancelled();
    }

  private:
    std::function<void()> mOnNotify;
    std::function<void()> mOnCancelled;
};

}  // namespace zarn::proglibs::timeservice
