#include "base/data_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

using base::DataAllocator;

namespace
{
    constexpr size_t POOL = DataAllocator::POOL_WORDS;

    std::string stats(const DataAllocator& allocator)
    {
        std::ostringstream os;
        allocator.printStats(os);
        return os.str();
    }

    // Owns one allocator through its reference count, as the stores do.
    class DataAllocatorTest : public ::testing::Test
    {
    protected:
        base::Ref<DataAllocator> holder{new DataAllocator()};
        DataAllocator& allocator = *holder;
    };
}

TEST_F(DataAllocatorTest, LastBlockGoesBackToThePool)
{
    EXPECT_EQ(allocator.allocate(0), nullptr);
    int32_t* first = allocator.allocate(6);
    int32_t* block = allocator.allocate(9);
    EXPECT_EQ(block, first + 6);
    allocator.deallocate(block, 9);
    EXPECT_FALSE(allocator.isAllocated(block, 9));
    EXPECT_EQ(allocator.allocate(4), block);  // the top moved back
    allocator.deallocate(nullptr, 0);
    EXPECT_NE(stats(allocator).find("Deallocated available    : 0B\n"), std::string::npos);
}

TEST_F(DataAllocatorTest, FreedBlocksAreRecycledPerSize)
{
    int32_t* a5 = allocator.allocate(5);
    int32_t* b5 = allocator.allocate(5);
    int32_t* c7 = allocator.allocate(7);
    int32_t* guard = allocator.allocate(3);
    allocator.deallocate(a5, 5);
    allocator.deallocate(c7, 7);
    allocator.deallocate(b5, 5);
    EXPECT_FALSE(allocator.isAllocated(a5, 5));
    EXPECT_TRUE(allocator.isAllocated(guard, 3));

    // Last freed, first served; sizes never mix.
    EXPECT_EQ(allocator.allocate(7), c7);
    EXPECT_EQ(allocator.allocate(5), b5);
    EXPECT_EQ(allocator.allocate(5), a5);
    EXPECT_TRUE(allocator.isAllocated(a5, 5));
    EXPECT_EQ(allocator.allocate(5), guard + 3);
}

TEST_F(DataAllocatorTest, OneWordBlocksHoldAFreeListLink)
{
    // Regression: a free block keeps a 64-bit link, so one-word blocks must not
    // be packed one word apart or the link overwrites the neighbour.
    int32_t* blocks[5];
    for (int32_t*& block : blocks) {
        block = allocator.allocate(1);
        *block = 1000 + static_cast<int32_t>(&block - blocks);
    }
    allocator.deallocate(blocks[0], 1);
    allocator.deallocate(blocks[2], 1);
    for (int k : {1, 3, 4}) {
        EXPECT_EQ(*blocks[k], 1000 + k);
    }
    EXPECT_EQ(allocator.allocate(1), blocks[2]);
    EXPECT_EQ(allocator.allocate(1), blocks[0]);
}

TEST_F(DataAllocatorTest, LinksInWordAlignedBlocks)
{
    // Odd sizes leave blocks on 4-byte boundaries; links there must still be
    // read and written safely (the sanitizer flags misaligned loads).
    int32_t* head = allocator.allocate(3);
    int32_t* blocks[6];
    for (int32_t*& block : blocks) {
        block = allocator.allocate(3);
    }
    ASSERT_NE(reinterpret_cast<uintptr_t>(blocks[0]) % alignof(int32_t*), 0u);
    for (int k = 0; k < 5; ++k) {
        allocator.deallocate(blocks[k], 3);
    }
    for (int k = 4; k >= 0; --k) {
        EXPECT_EQ(allocator.allocate(3), blocks[k]);
    }
    EXPECT_TRUE(allocator.isAllocated(head, 3));
}

TEST_F(DataAllocatorTest, LargeBlockSizesGrowTheTable)
{
    int32_t* small = allocator.allocate(5);
    int32_t* large = allocator.allocate(200);
    int32_t* huge = allocator.allocate(1000);
    allocator.allocate(1);
    allocator.deallocate(small, 5);
    allocator.deallocate(large, 200);  // table grows from 145 to 208 entries
    allocator.deallocate(huge, 1000);
    EXPECT_FALSE(allocator.isAllocated(large, 200));
    EXPECT_EQ(allocator.allocate(200), large);
    EXPECT_EQ(allocator.allocate(5), small);  // older lists survive the growth
    EXPECT_EQ(allocator.allocate(1000), huge);
}

TEST_F(DataAllocatorTest, MembershipOutsideThePools)
{
    int32_t local = 0;
    int32_t* heap = new int32_t[4];
    int32_t* block = allocator.allocate(4);
    EXPECT_TRUE(allocator.isAllocated(block, 4));
    EXPECT_FALSE(allocator.isAllocated(&local, 1));
    EXPECT_FALSE(allocator.isAllocated(heap, 4));
    EXPECT_FALSE(allocator.isAllocated(block + 4, 4));  // past the top
    delete[] heap;
}

TEST_F(DataAllocatorTest, ShortPoolSpillsIntoANewOne)
{
    int32_t* bulk = allocator.allocate(POOL - 10);
    std::memset(bulk, 0xab, (POOL - 10) * sizeof(int32_t));
    int32_t* spilled = allocator.allocate(100);
    std::memset(spilled, 0xcd, 100 * sizeof(int32_t));
    EXPECT_TRUE(allocator.isAllocated(bulk + POOL - 11, 1));  // older pool: whole range counts
    EXPECT_TRUE(allocator.isAllocated(spilled, 100));

    const std::string report = stats(allocator);
    EXPECT_NE(report.find("DataAllocator stats: 2 pools allocated\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Details of deallocated memory: [10]=40B\n"), std::string::npos) << report;

    // The rest of the old pool is a free block of exactly its size.
    int32_t* rest = allocator.allocate(10);
    EXPECT_EQ(rest, bulk + POOL - 10);
    std::memset(rest, 0, 10 * sizeof(int32_t));
    EXPECT_EQ(allocator.allocate(10), spilled + 100);
}

TEST_F(DataAllocatorTest, WholePoolRequestsAndTooShortRests)
{
    // A block of exactly one pool fills a pool to the last word.
    int32_t* whole = allocator.allocate(POOL);
    std::memset(whole, 0x5a, POOL * sizeof(int32_t));
    allocator.allocate(POOL - 1);  // second pool
    // A rest of one word cannot hold a link: it is dropped (and counted as in
    // use), not filed.
    int32_t* next = allocator.allocate(2);  // third pool
    std::memset(next, 0, 2 * sizeof(int32_t));
    EXPECT_EQ(stats(allocator), "DataAllocator stats: 3 pools allocated\n"
                                "Total memory             : 50331648B\t= 48.0MB\n"
                                "Memory allocated         : 33554440B\t= 32.0MB\n"
                                "Available in current pool: 16777208B\t= 16.0MB\n"
                                "Deallocated available    : 0B\n"
                                "Details of deallocated memory:\n");
}

TEST_F(DataAllocatorTest, OversizeRequestThrowsAndChangesNothing)
{
    // Regression: a block larger than a pool was cut from a new pool and ran past its end.
    int32_t* before = allocator.allocate(7);
    const std::string report = stats(allocator);
    EXPECT_THROW(allocator.allocate(POOL + 1), std::bad_alloc);
    EXPECT_THROW(allocator.allocate(SIZE_MAX / 8), std::bad_alloc);
    EXPECT_EQ(stats(allocator), report);
    EXPECT_EQ(allocator.allocate(7), before + 7);
}

TEST_F(DataAllocatorTest, ResetKeepsOnlyTheNewestPoolEmpty)
{
    allocator.allocate(POOL - 10);
    int32_t* newest = allocator.allocate(50);
    int32_t* freed = allocator.allocate(8);
    allocator.allocate(1);
    allocator.deallocate(freed, 8);

    allocator.reset();
    EXPECT_FALSE(allocator.isAllocated(newest, 50));
    EXPECT_EQ(stats(allocator), "DataAllocator stats: 1 pools allocated\n"
                                "Total memory             : 16777216B\t= 16.0MB\n"
                                "Memory allocated         : 0B\n"
                                "Available in current pool: 16777216B\t= 16.0MB\n"
                                "Deallocated available    : 0B\n"
                                "Details of deallocated memory:\n");
    EXPECT_EQ(allocator.allocate(8), newest);  // the newest pool starts again, no free list left
}

TEST_F(DataAllocatorTest, StatisticsReport)
{
    EXPECT_EQ(stats(allocator), "DataAllocator stats: 1 pools allocated\n"
                                "Total memory             : 16777216B\t= 16.0MB\n"
                                "Memory allocated         : 0B\n"
                                "Available in current pool: 16777216B\t= 16.0MB\n"
                                "Deallocated available    : 0B\n"
                                "Details of deallocated memory:\n");

    // 25 words (100 bytes) in use, of which 3 + 10 words sit on free lists.
    int32_t* a = allocator.allocate(10);
    allocator.allocate(10);
    int32_t* c = allocator.allocate(3);
    allocator.allocate(2);
    allocator.deallocate(a, 10);
    allocator.deallocate(c, 3);
    allocator.allocate(300);  // 1200 bytes more
    int32_t* big = allocator.allocate(300);
    allocator.allocate(1);
    allocator.deallocate(big, 300);
    // In use: 25 + 600 + 2 words = 2508 bytes; free: 13 + 300 words = 1252 bytes.
    const std::string expected = "DataAllocator stats: 1 pools allocated\n"
                                 "Total memory             : 16777216B\t= 16.0MB\n"
                                 "Memory allocated         : 1256B\t= 1.2kB\n"
                                 "Available in current pool: 16774708B\t= 16.0MB\n"
                                 "Deallocated available    : 1252B\t= 1.2kB\n"
                                 "Details of deallocated memory: [3]=12B [10]=40B [300]=1.2kB\n";
    EXPECT_EQ(stats(allocator), expected);

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    allocator.printStats(file);
    std::rewind(file);
    std::string written;
    for (int ch = std::fgetc(file); ch != EOF; ch = std::fgetc(file)) {
        written.push_back(static_cast<char>(ch));
    }
    EXPECT_EQ(written, expected);
    std::fclose(file);
}

TEST(WordCallbacks, AllocatorAndHeapHooks)
{
    base::Ref<DataAllocator> allocator(new DataAllocator());
    int32_t* block = data_allocator_alloc(12, allocator.get());
    EXPECT_TRUE(allocator->isAllocated(block, 12));
    int32_t* later = data_allocator_alloc(12, allocator.get());
    data_allocator_free(block, 12, allocator.get());
    EXPECT_FALSE(allocator->isAllocated(block, 12));
    EXPECT_EQ(data_allocator_alloc(12, allocator.get()), block);
    EXPECT_TRUE(allocator->isAllocated(later, 12));

    EXPECT_EQ(default_words_context, nullptr);
    int32_t* words = default_words_alloc(16, default_words_context);
    std::memset(words, 0x11, 16 * sizeof(int32_t));  // all 16 words are ours
    default_words_free(words, 16, default_words_context);
    default_words_free(nullptr, 0, default_words_context);
    EXPECT_EQ(default_words_alloc, &new_words);
    EXPECT_EQ(default_words_free, &delete_words);
}
