#pragma once

// The model settings file the host reads ("--settings"): "name = value"
// lines, blank lines and '#' comments. It is read as the scenario reader
// reads a scenario: a named pipe, a device or a folder is refused without
// waiting on it, and so is a file larger than 1 MiB. Every setting is checked
// before the module is loaded: a name the module does not know, a value
// given twice, an address that is not IPv4, a missing setting, and a login
// name and device text whose login token would not fit the admin step's
// buffer. Errors say "FILE:LINE: what is wrong" with the path and the name
// echoed (control bytes escaped, long texts cut); no value is ever part of
// them, some are secrets.

#include <map>
#include <string>

namespace sim::host {

// The admin step builds the login token into a buffer of this many bytes.
inline constexpr std::size_t kLoginTokenBuffer = 36;

// The token's length for these lengths of the login name and the device
// text: the name, "+", the device text zero-padded to whole 8-byte blocks,
// each text cut to its first 32 characters as the token builder cuts them.
std::size_t loginTokenLength(std::size_t nameLength, std::size_t deviceLength);

// The settings, by name; throws HostError (status 2) with the reason.
std::map<std::string, std::string> readSettingsFile(const std::string& path);
// The same for a file read before: read again only when it changed (another
// file, its size, its modification or change time), as the runs of an
// exploration read one file thousands of times (a rewrite that keeps the size
// within one tick of the file system's clock is not seen). What is not a
// regular file is read each time, so that its error is the reader's.
std::map<std::string, std::string> readSettingsFileAgain(const std::string& path);

}  // namespace sim::host
