#ifndef ZALMIR_TESTS_DBM_FAILING_NEW_H
#define ZALMIR_TESTS_DBM_FAILING_NEW_H

// Allocation failure on demand, to check that handles and federations survive
// std::bad_alloc: while failAllocations is set, every operator new throws.
// It replaces the global operator new and delete, so include it in exactly
// one file of a test executable.

#include <cstdlib>
#include <new>

namespace
{
    bool failAllocations = false;
}

void* operator new(std::size_t size)
{
    if (failAllocations) {
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

// Kept out of line: inlined, the compiler would pair free() with the
// operator new of the call site and warn about a mismatch.
__attribute__((noinline)) void operator delete(void* p) noexcept
{
    std::free(p);
}

__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

#endif
