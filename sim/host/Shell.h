#pragma once

// The host's interactive shell: scenario commands typed one a line, events
// printed as they arrive.

#include <functional>
#include <istream>
#include <optional>
#include <string>

#include "Host.h"

namespace sim::host {

struct ShellOutcome {
    int status = 0;  // 0 every expectation held, 1 one did not
    int badLines = 0;
    std::string summary;
};

// Reads commands until "quit" or the end of the input. A bad line is shown as
// "<stdin>:LINE: what is wrong" and skipped; a failed expectation is shown
// and the shell goes on. A wait that the clock's cancelWait (Ctrl-C) ends is
// shown as cancelled, and is no failure.
ShellOutcome runShell(Host& host, std::istream& in, bool prompt);

// The same with the lines from a reader (the line editor); nothing ends it.
ShellOutcome runShell(Host& host, const std::function<std::optional<std::string>()>& nextLine);

// Lines of input that is not a terminal (a pipe, a file), read so that
// stop() ends the reading at once from any thread (a second Ctrl-C), even
// while it waits for more input.
class PipedLines {
  public:
    explicit PipedLines(int fd);
    ~PipedLines();
    PipedLines(const PipedLines&) = delete;
    PipedLines& operator=(const PipedLines&) = delete;

    // The next line, without its end; nothing at the end of the input or
    // once stopped.
    std::optional<std::string> next();
    void stop();

  private:
    const int mFd;
    int mWake[2] = {-1, -1};
    std::string mBuffer;
    bool mEnd = false;
};

// What "help" prints in the shell; "help NAME" explains one operation or event.
std::string shellHelp(const std::string& topic);

}  // namespace sim::host
