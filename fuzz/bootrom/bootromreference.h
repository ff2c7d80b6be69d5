#pragma once

// The classifier's plain form, against which its fast path is checked and
// measured: every line is matched against all patterns of the table, each
// compiled once with Boost.Regex, in type order, with a match object per try.

#include <string>
#include <vector>

#include "bootrom.h"

namespace zarn::dvcprx::tuif::reference {

std::vector<Bootrom::Message> parseWithEveryPattern(const std::string& text);

// One matching line of every pattern, as the engine prints them.
const std::vector<std::string>& matchingLines();

}  // namespace zarn::dvcprx::tuif::reference
