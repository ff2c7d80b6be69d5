#pragma once

// The classifier's plain form, against which its fast path is checked and
// measured: every line is matched against all patterns of the table, each
// compiled once with Boost.Regex, in type order, with a match object per try.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bootrom.h"

namespace zarn::dvcprx::tuif::reference {

std::vector<Bootrom::Message> parseWithEveryPattern(const std::string& text);

// One matching line of every pattern, as the engine prints them.
const std::vector<std::string>& matchingLines();

// Ordinary console text as the engine fills a long line with it: words,
// decimal and hexadecimal numbers and their separators, about size bytes,
// drawn from rng.
std::string consoleFiller(std::mt19937& rng, std::size_t size);

// A near miss of each pattern: its head as a console line starts with it,
// with one character changed or cut, so that the pattern fails only there.
const std::vector<std::string>& nearMissHeads();
// Fixed texts of the patterns that a line may hold in its middle, whole or
// cut short: what the searches for a capture's end run into.
const std::vector<std::string>& nearMissPieces();

// Lines of about 10 KB the way a console fills them: a source tag, then long
// runs of ordinary text and digits, without and with a near miss of each
// pattern at its head or in its middle, and some that match with a long
// capture or a long trailing text. The same lines for the same seed.
std::vector<std::string> consoleLongLines(uint32_t seed);

}  // namespace zarn::dvcprx::tuif::reference
