#pragma once

// One fuzz input through the settings file reader of the system
// configuration's test controls (the host and the simulator read their
// settings with it), shared by the libFuzzer target and the corpus replay
// test of every build. The input is the whole file; it is read from an
// anonymous in-memory file, so that no input touches the disk.
//
// What is checked: a file is read or refused, never more; the settings read
// are those of the file's "name = value" lines, the last one of a name
// winning; a refusal names the file and the first bad line as "FILE:LINE: "
// and says nothing of the file's contents: its text stays the same when every
// value and the bad line itself are replaced.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::iface::systemconfig::fuzz {

// False when a check fails; why, when given, then says which.
bool runSettingsInput(const uint8_t* data, std::size_t size, std::string* why = nullptr);

}  // namespace zarn::iface::systemconfig::fuzz
