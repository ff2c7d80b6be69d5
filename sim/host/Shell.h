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
    std::string summary;
};

// Reads commands until "quit" or the end of the input. A bad line is shown as
// "<stdin>:LINE: what is wrong" and skipped; a failed expectation is shown
// and the shell goes on.
ShellOutcome runShell(Host& host, std::istream& in, bool prompt);

// The same with the lines from a reader (the line editor); nothing ends it.
ShellOutcome runShell(Host& host, const std::function<std::optional<std::string>()>& nextLine);

// What "help" prints in the shell; "help NAME" explains one operation or event.
std::string shellHelp(const std::string& topic);

}  // namespace sim::host
