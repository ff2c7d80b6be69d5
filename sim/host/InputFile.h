#pragma once

// Reading a file the host is given (a scenario, the settings) whole: only a
// regular file of at most a given size is read; a named pipe is refused at
// once rather than waited on, and a device is never read.

#include <sys/types.h>

#include <optional>
#include <string>

namespace sim::host {

// The file's text, or none with the reason ("not a regular file", "larger
// than 1 MiB", the system's text) in `why`. `limit` names the size in the
// reason ("1 MiB").
std::optional<std::string> readInputFile(const std::string& path, off_t maxBytes, const std::string& limit,
                                         std::string& why);

}  // namespace sim::host
