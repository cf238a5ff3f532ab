// The heap allocations counted by bench/counting_allocator.cpp, which an
// executable links to replace the global allocation functions.

#pragma once

#include <cstdint>

namespace bench
{
    /// Heap allocations since the program started.
    extern uint64_t allocationCount;
}
