#pragma once

// Counts the heap allocations of the whole process through a replaced global
// operator new, so that a benchmark can tell how many a stretch of work made.

#include <cstdint>

namespace bench {

std::uint64_t allocationCount();

}  // namespace bench
