// Counts heap allocations in a benchmark program: malloc, calloc and realloc are replaced for
// the whole process (operator new and core::Array both end in malloc), so a benchmark can report
// the allocations of its timed loop.
#pragma once

#include <cstdint>

namespace bench {

// Allocations made by the process so far.
uint64_t allocationCount();

} // namespace bench
