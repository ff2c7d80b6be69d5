#pragma once

// Ctrl-C in the shell: while an InterruptWatch exists, SIGINT no longer ends
// the process. The signal handler only writes a byte to a pipe; a thread of
// the watch reads it and calls the handler given, outside the signal's
// context, so that it may lock and notify (cancel a wait, wake the prompt).
// The shell then leaves through the module's closing phases.

#include <functional>
#include <string>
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

// The private records folder of a run, removed when a signal ends the
// process (SIGINT, SIGTERM, SIGHUP, SIGPIPE: Ctrl-C, a kill, a closed
// terminal, a reader that went away). The handler removes the file and the
// folder, then lets the signal end the process as it would have (exit status
// 128 + the signal). One folder at a time; an empty path forgets it.
void removeOnEndingSignals(const std::string& file, const std::string& folder);

}  // namespace sim::host
