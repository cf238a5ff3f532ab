#ifndef ZALMIR_BASE_WORD_ARRAY_H
#define ZALMIR_BASE_WORD_ARRAY_H

#include <cstddef>
#include <cstdint>
#include <cstring>

/// Primitives on arrays of 32-bit words. None of them allocates.
/// Callers copy fewer than COPY_BLOCK_THRESHOLD words with copy_ints and
/// larger arrays with copy_ints_block.

constexpr size_t COPY_BLOCK_THRESHOLD = 180;

/// Copies n words; the arrays must not overlap.
void copy_ints(int32_t* destination, const int32_t* source, size_t n);

/// Copies n words with one block move. Returns destination.
inline int32_t* copy_ints_block(int32_t* destination, const int32_t* source, size_t n)
{
    if (n != 0) {  // memcpy must not see the null pointers of empty arrays
        std::memcpy(destination, source, n * sizeof(int32_t));
    }
    return destination;
}

/// Writes value into all n words.
void fill_ints(int32_t* words, size_t n, int32_t value);

/// Zero exactly when every one of the n words equals value.
uint32_t ints_differ(const int32_t* words, size_t n, int32_t value);

/// True when both arrays hold the same n words; the same pointer twice is
/// equal without reading, a null against a non-null pointer is unequal.
bool equal_ints(const int32_t* a, const int32_t* b, size_t n);

/// Sorts n values ascending as unsigned numbers.
void sort_uints(uint32_t* values, size_t n);

// Unsigned views of the same primitives.
inline void copy_ints(uint32_t* destination, const uint32_t* source, size_t n)
{
    copy_ints(reinterpret_cast<int32_t*>(destination), reinterpret_cast<const int32_t*>(source), n);
}
inline uint32_t* copy_ints_block(uint32_t* destination, const uint32_t* source, size_t n)
{
    copy_ints_block(reinterpret_cast<int32_t*>(destination), reinterpret_cast<const int32_t*>(source), n);
    return destination;
}
inline void fill_ints(uint32_t* words, size_t n, uint32_t value)
{
    fill_ints(reinterpret_cast<int32_t*>(words), n, static_cast<int32_t>(value));
}
inline bool equal_ints(const uint32_t* a, const uint32_t* b, size_t n)
{
    return equal_ints(reinterpret_cast<const int32_t*>(a), reinterpret_cast<const int32_t*>(b), n);
}

/// Copies n words choosing the primitive by the system-wide threshold.
inline void copy_words(int32_t* destination, const int32_t* source, size_t n)
{
    if (n < COPY_BLOCK_THRESHOLD) {
        copy_ints(destination, source, n);
    } else {
        copy_ints_block(destination, source, n);
    }
}

#endif
