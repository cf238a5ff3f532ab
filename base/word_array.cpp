#include "base/word_array.h"

#include <algorithm>

// Plain loops: the compiler unrolls and vectorises them at -O2, which gives
// what hand unrolling by eight would, with the same results.

void copy_ints(int32_t* destination, const int32_t* source, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        destination[k] = source[k];
    }
}

void fill_ints(int32_t* words, size_t n, int32_t value)
{
    for (size_t k = 0; k < n; ++k) {
        words[k] = value;
    }
}

uint32_t ints_differ(const int32_t* words, size_t n, int32_t value)
{
    uint32_t accumulated = 0;
    for (size_t k = 0; k < n; ++k) {
        accumulated |= static_cast<uint32_t>(words[k] ^ value);
    }
    return accumulated;
}

bool equal_ints(const int32_t* a, const int32_t* b, size_t n)
{
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr) {
        return false;
    }
    for (size_t k = 0; k < n; ++k) {
        if (a[k] != b[k]) {
            return false;
        }
    }
    return true;
}

void sort_uints(uint32_t* values, size_t n)
{
    if (n >= 2) {
        std::sort(values, values + n);
    }
}
