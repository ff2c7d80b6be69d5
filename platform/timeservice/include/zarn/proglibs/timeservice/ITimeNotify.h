#pragma once

namespace zarn::proglibs::timeservice {

// Receiver of one timer's outcome: notify when its delay has passed, cancelled
// when it was cancelled before that. Either may be called on any thread.
class ITimeNotify {
  public:
    virtual ~ITimeNotify() = default;
    virtual void notify() = 0;
    virtual void cancelled() = 0;
};

}  // namespace zarn::proglibs::timeservice
