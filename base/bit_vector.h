#ifndef ZALMIR_BASE_BIT_VECTOR_H
#define ZALMIR_BASE_BIT_VECTOR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>

/// Bit vectors are arrays of 32-bit words; bit p is bit p mod 32 of word p div 32.

/// Fills the n words with exactly min(m, 32n) set bits: each word takes rand()
/// OR mask, trimmed from bit 31 down once m would be exceeded; bits still
/// missing at the end are set from bit 0 of the first word upward.
void random_bits(uint32_t* words, size_t n, size_t m, uint32_t mask);

/// Each of the n words becomes rand().
void random_words(uint32_t* words, size_t n);

/// Clears every set bit at a position >= k and sets as many clear bits below
/// k, nearest to k first; bits that find no room are dropped. Does nothing
/// when k lies beyond the n words.
void move_bits_below(uint32_t* words, size_t n, size_t k);

/// The 32 bits of word as "0"/"1", bit 0 first.
std::ostream& print_bits(std::ostream& os, uint32_t word);
FILE* print_bits(FILE* file, uint32_t word);

/// The 32 bits of a, bit 0 first, each followed by "*" when b's bit differs.
std::ostream& print_bits_diff(std::ostream& os, uint32_t a, uint32_t b);
FILE* print_bits_diff(FILE* file, uint32_t a, uint32_t b);

/// The n words with print_bits, separated by one blank.
std::ostream& print_words_bits(std::ostream& os, const uint32_t* words, size_t n);
FILE* print_words_bits(FILE* file, const uint32_t* words, size_t n);

/// A's words marked against B's, a newline, B's words marked against A's, a
/// newline; nothing for n = 0.
std::ostream& print_words_bits_diff(std::ostream& os, const uint32_t* a, const uint32_t* b, size_t n);
FILE* print_words_bits_diff(FILE* file, const uint32_t* a, const uint32_t* b, size_t n);

/// n rows of n bits (bit r*n + c), each bit followed by a blank, each row by std::endl.
std::ostream& print_bit_matrix(std::ostream& os, const uint32_t* bits, size_t n);
FILE* print_bit_matrix(FILE* file, const uint32_t* bits, size_t n);

/// "(n){ p1 p2 ... }" with the positions of the set bits in ascending order.
std::ostream& print_bit_set(std::ostream& os, const uint32_t* words, size_t n);
FILE* print_bit_set(FILE* file, const uint32_t* words, size_t n);

#endif
