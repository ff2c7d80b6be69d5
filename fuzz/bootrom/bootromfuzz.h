#pragma once

// One fuzz input through the boot-ROM console classifier, shared by the
// libFuzzer target and the corpus replay test of every build.
//
// Input: byte 0 holds switches (bit 0: a SUID other than the console's; bit 1:
// a byte count 64 beyond the data), the rest is the event's payload, read
// both as an event and as a raw text for the parser.

#include <cstddef>
#include <cstdint>

namespace zarn::dvcprx::tuif::fuzz {

// False when a result breaks what the classifier promises.
bool runBootromInput(const uint8_t* data, std::size_t size);

}  // namespace zarn::dvcprx::tuif::fuzz
