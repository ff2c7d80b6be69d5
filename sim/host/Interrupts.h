#pragma once

// Ctrl-C in the shell: while an InterruptWatch exists, SIGINT no longer ends
// the process. The signal handler only writes a byte to a pipe; a thread of
// the watch reads it and calls the handler given, outside the signal's
// context, so that it may lock and notify (cancel a wait, wake the prompt).
// The shell then leaves through the module's closing phases.

#include <functional>
#include <thread>

namespace sim::host {

class InterruptWatch {
  public:
    explicit InterruptWatch(std::function<void()> onInterrupt);
    // Gives SIGINT its former action back.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    std::function<void()> mOnInterrupt;
    std::thread mThread;
};

}  // namespace sim::host
