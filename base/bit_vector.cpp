/*
 * Fills, rearranges and prints bit vectors held as arrays of 32-bit words. random_bits and
 * random_words draw from std::rand, so their output follows whatever seed srand was given.
 * move_bits_below packs set bits under a bound. Each printer writes to a std::ostream, and its
 * FILE overload runs that same printer through io::writeToFile, which flushes the file afterwards.
 */
#include "base/bit_vector.h"

#include "base/file_stream_buffer.h"

#include <cstdlib>

namespace
{
    int bitCount(uint32_t word)
    {
        return __builtin_popcount(word);
    }
}

void random_bits(uint32_t* words, size_t n, size_t m, uint32_t mask)
{
    for (size_t w = 0; w < n; ++w) {
        // Once the budget m is spent, every later word is zeroed so that its old contents add no
        // bits.
        if (m == 0) {
            words[w] = 0;
            continue;
        }
        // std::rand yields at most RAND_MAX, so high bits of a word can stay clear unless mask
        // sets them; the second loop below makes up any shortfall.
        uint32_t value = static_cast<uint32_t>(std::rand()) | mask;
        size_t count = bitCount(value);
        if (m < count) {
            // Clears set bits from bit 31 downward until count equals m, keeping the lowest ones:
            // for m = 3 and value 0b10110110 (five bits), bits 7 and 5 go and 0b00010110 remains.
            // The loop reaches count == m before bit runs out, because value holds count set bits.
            for (int bit = 31; count > m; --bit) {
                if (value & (1u << bit)) {
                    value &= ~(1u << bit);
                    --count;
                }
            }
            m = 0;
        } else {
            m -= count;
        }
        words[w] = value;
    }
    // rand() gave too few bits: set the missing ones from the bottom.
    for (size_t w = 0; m > 0 && w < n; ++w) {
        for (int bit = 0; bit < 32 && m > 0; ++bit) {
            if ((words[w] & (1u << bit)) == 0) {
                words[w] |= 1u << bit;
                --m;
            }
        }
    }
}

void random_words(uint32_t* words, size_t n)
{
    for (size_t w = 0; w < n; ++w) {
        words[w] = static_cast<uint32_t>(std::rand());
    }
}

void move_bits_below(uint32_t* words, size_t n, size_t k)
{
    // first is the word holding position k: for k = 40, first = 1 and high covers bits 8..31 of
    // word 1, positions 40..63. When k is a multiple of 32, high is all ones and the whole word
    // moves.
    size_t first = k / 32;
    if (first >= n) {
        return;
    }
    uint32_t high = ~0u << (k % 32);
    size_t moved = bitCount(words[first] & high);
    words[first] &= ~high;
    // Every later word lies wholly at or above k, so all of its bits move.
    for (size_t w = first + 1; w < n; ++w) {
        moved += bitCount(words[w]);
        words[w] = 0;
    }
    for (size_t position = k; moved > 0 && position > 0;) {
        // Decrementing before the test keeps the unsigned position from wrapping: the loop stops
        // after position 0.
        --position;
        uint32_t bit = 1u << (position % 32);
        if ((words[position / 32] & bit) == 0) {
            words[position / 32] |= bit;
            --moved;
        }
    }
}

std::ostream& print_bits(std::ostream& os, uint32_t word)
{
    for (int bit = 0; bit < 32; ++bit) {
        os << ((word >> bit) & 1 ? '1' : '0');
    }
    return os;
}

std::ostream& print_bits_diff(std::ostream& os, uint32_t a, uint32_t b)
{
    for (int bit = 0; bit < 32; ++bit) {
        os << ((a >> bit) & 1 ? '1' : '0');
        if (((a ^ b) >> bit) & 1) {
            os << '*';
        }
    }
    return os;
}

std::ostream& print_words_bits(std::ostream& os, const uint32_t* words, size_t n)
{
    for (size_t w = 0; w < n; ++w) {
        if (w > 0) {
            os << ' ';
        }
        print_bits(os, words[w]);
    }
    return os;
}

std::ostream& print_words_bits_diff(std::ostream& os, const uint32_t* a, const uint32_t* b, size_t n)
{
    if (n == 0) {
        return os;
    }
    // The second pass swaps roles, so each line marks its own bits wherever the other vector
    // differs.
    for (int side = 0; side < 2; ++side) {
        const uint32_t* shown = side == 0 ? a : b;
        const uint32_t* other = side == 0 ? b : a;
        for (size_t w = 0; w < n; ++w) {
            if (w > 0) {
                os << ' ';
            }
            print_bits_diff(os, shown[w], other[w]);
        }
        os << '\n';
    }
    return os;
}

std::ostream& print_bit_matrix(std::ostream& os, const uint32_t* bits, size_t n)
{
    for (size_t row = 0; row < n; ++row) {
        for (size_t column = 0; column < n; ++column) {
            // n is the side length, not a word count: bits must hold n*n bits read row by row, so
            // for n = 5, row 1 column 2 is bit 7 of word 0.
            size_t p = row * n + column;
            os << ((bits[p / 32] >> (p % 32)) & 1) << ' ';
        }
        os << std::endl;
    }
    return os;
}

std::ostream& print_bit_set(std::ostream& os, const uint32_t* words, size_t n)
{
    os << '(' << n << "){";
    for (size_t w = 0; w < n; ++w) {
        // word &= word - 1 clears the lowest set bit and ctz gives its index, so positions come
        // out ascending: word 1 holding 0b1010 prints 33 and 35.
        for (uint32_t word = words[w]; word != 0; word &= word - 1) {
            os << ' ' << w * 32 + __builtin_ctz(word);
        }
    }
    return os << " }";
}

FILE* print_bits(FILE* file, uint32_t word)
{
    return io::writeToFile(file, [&](std::ostream& os) { print_bits(os, word); });
}

FILE* print_bits_diff(FILE* file, uint32_t a, uint32_t b)
{
    return io::writeToFile(file, [&](std::ostream& os) { print_bits_diff(os, a, b); });
}

FILE* print_words_bits(FILE* file, const uint32_t* words, size_t n)
{
    return io::writeToFile(file, [&](std::ostream& os) { print_words_bits(os, words, n); });
}

FILE* print_words_bits_diff(FILE* file, const uint32_t* a, const uint32_t* b, size_t n)
{
    return io::writeToFile(file, [&](std::ostream& os) { print_words_bits_diff(os, a, b, n); });
}

FILE* print_bit_matrix(FILE* file, const uint32_t* bits, size_t n)
{
    return io::writeToFile(file, [&](std::ostream& os) { print_bit_matrix(os, bits, n); });
}

FILE* print_bit_set(FILE* file, const uint32_t* words, size_t n)
{
    return io::writeToFile(file, [&](std::ostream& os) { print_bit_set(os, words, n); });
}
