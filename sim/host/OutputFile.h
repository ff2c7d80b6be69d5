#pragma once

// The files the host writes for a person or a CI system: the reports, the
// picture and the explorer's shrunk scenarios. None is written through a
// symbolic link, and a named pipe, a device or a folder in the file's place is
// refused before anything runs, so that a planted link cannot make the host
// overwrite another file and a pipe cannot make it block. A file is replaced
// whole: the text goes to a fresh file in the same folder, which is then
// renamed over the old one. "-" is the standard output.

#include <optional>
#include <string>

namespace sim::host {

// Why the path cannot take an output (what: "the report", "the picture"),
// checked before the run; none when it can.
std::optional<std::string> outputRefusal(const std::string& path, const std::string& what);

// Writes the text, replacing the file; false with the reason when it cannot.
bool writeOutputFile(const std::string& path, const std::string& text, const std::string& what,
                     std::string& error);

}  // namespace sim::host
