/*
 * Checks the word-array primitives (copy, block copy, comparison, fill, difference test and
 * unsigned sort) against plain loops on random data. It also covers their behaviour with null
 * pointers, zero counts and single elements.
 */
#include "base/word_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
    std::vector<int32_t> randomWords(std::mt19937& random, size_t n)
    {
        std::vector<int32_t> words(n);
        for (auto& word : words) {
            word = static_cast<int32_t>(random());
        }
        return words;
    }
}

// Counts from 0 through a few blocks of eight cover the leading part alone,
// the block part alone and both; a plain loop is the reference.
TEST(WordArray, PrimitivesAgreeWithPlainLoops)
{
    std::mt19937 random(7);
    for (size_t n = 0; n <= 27; ++n) {
        std::vector<int32_t> source = randomWords(random, n);
        source.reserve(n + 1);  // a real array even for n = 0: null pointers compare unequal
        // The extra element 42 past n is a sentinel that catches any write beyond the count.
        std::vector<int32_t> copy(n + 1, 42);
        copy_ints(copy.data(), source.data(), n);
        EXPECT_TRUE(std::equal(source.begin(), source.end(), copy.begin())) << n;
        EXPECT_EQ(copy[n], 42) << "wrote past the count " << n;

        std::vector<int32_t> block(n);
        // The block copy returns its destination pointer.
        EXPECT_EQ(copy_ints_block(block.data(), source.data(), n), block.data());
        EXPECT_EQ(block, source);

        EXPECT_TRUE(equal_ints(source.data(), copy.data(), n));
        if (n > 0) {
            // Flipping the low bit of one middle word must make the arrays compare unequal.
            copy[n / 2] ^= 1;
            EXPECT_FALSE(equal_ints(source.data(), copy.data(), n)) << n;
        }

        std::vector<int32_t> filled(n + 1, 5);
        fill_ints(filled.data(), n, -3);
        EXPECT_EQ(std::count(filled.begin(), filled.end(), -3), static_cast<long>(n));
        // ints_differ returns zero when all n words equal the value and nonzero otherwise; the
        // sentinel 5 at index n lies outside the count.
        EXPECT_EQ(ints_differ(filled.data(), n, -3), 0u);
        if (n > 0) {
            filled[n - 1] = 9;
            EXPECT_NE(ints_differ(filled.data(), n, -3), 0u) << n;
        }
    }
}

TEST(WordArray, EqualityShortcutsAndEmptyCounts)
{
    int32_t words[2] = {1, 2};
    // Equal pointers compare equal. One null pointer compares unequal, two nulls compare equal
    // even with count 2, and a zero count is equal whatever the contents.
    EXPECT_TRUE(equal_ints(words, words, 2));
    EXPECT_FALSE(equal_ints(words, static_cast<const int32_t*>(nullptr), 2));
    EXPECT_FALSE(equal_ints(static_cast<const int32_t*>(nullptr), words, 2));
    EXPECT_TRUE(equal_ints(static_cast<const int32_t*>(nullptr), nullptr, 2));
    EXPECT_EQ(ints_differ(words, 0, 99), 0u);
    int32_t other[2] = {3, 4};
    EXPECT_TRUE(equal_ints(words, other, 0));
}

TEST(WordArray, SortIsUnsigned)
{
    std::vector<uint32_t> values = {5, 0x80000000u, 1, 0xffffffffu, 0, 5, 77};
    sort_uints(values.data(), values.size());
    // 0x80000000 sorts after 77, so the values are compared as unsigned.
    EXPECT_EQ(values, (std::vector<uint32_t>{0, 1, 5, 5, 77, 0x80000000u, 0xffffffffu}));

    uint32_t single = 3;
    sort_uints(&single, 1);
    EXPECT_EQ(single, 3u);
    sort_uints(nullptr, 0);
}
