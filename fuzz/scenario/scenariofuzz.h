#pragma once

// One fuzz input through the scenario language's parser, shared by the
// libFuzzer target and the corpus replay test of every build. The input is
// the whole text of a scenario file.
//
// What is checked: the parser gives a scenario or throws its own error type,
// nothing else; an error's text is "FILE:LINE: what is wrong" with the file
// name given and a line of the text; an error or a display text never repeats
// a login code (a word with a digit after "engine login-code"); every parsed
// command keeps its line, in order; a wait's duration survives being written
// out and read back.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::scenario::fuzz {

// False when a check fails; why, when given, then says which.
bool runScenarioInput(const uint8_t* data, std::size_t size, std::string* why = nullptr);

}  // namespace sim::scenario::fuzz
