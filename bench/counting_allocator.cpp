// Global allocation functions that count every heap allocation, linked into
// the benchmarks that report allocations per state.

#include "bench/counting_allocator.h"

#include <cstdlib>
#include <new>

// The replacements below pair malloc with free, which GCC's inliner takes
// for a mismatched pair once both sides of a new/delete are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace bench
{
    uint64_t allocationCount = 0;
}

void* operator new(std::size_t size)
{
    ++bench::allocationCount;
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
