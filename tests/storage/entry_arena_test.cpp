#include "storage/entry_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/data_allocator.h"

using storage::EntryArena;

namespace
{
    /// Fills the entry at reference with words copies of a tag of it.
    void fill(EntryArena& arena, uint32_t reference, size_t words)
    {
        for (size_t k = 0; k < words; ++k) {
            arena.at(reference)[k] = static_cast<int32_t>(reference ^ k);
        }
    }

    bool intact(const EntryArena& arena, uint32_t reference, size_t words)
    {
        for (size_t k = 0; k < words; ++k) {
            if (arena.at(reference)[k] != static_cast<int32_t>(reference ^ k)) {
                return false;
            }
        }
        return true;
    }
}

// References stay below their bound; the entry that would need one more
// slab than the bound allows fails with the store's own error and leaves
// every entry made before intact and the freed ones reusable.
TEST(EntryArenaTest, RunningOutOfReferencesIsAnErrorNotAWrap)
{
    base::Ref<base::DataAllocator> allocator(new base::DataAllocator());
    const uint32_t bits = EntryArena::SLAB_BITS + 2;  // slab numbers 1 .. 3
    EntryArena arena(*allocator, bits);
    const size_t words = 1000;  // 500 units: not a divisor of a slab
    std::vector<uint32_t> references;
    bool exhausted = false;
    while (!exhausted) {
        try {
            uint32_t reference = arena.allocate(words);
            ASSERT_NE(reference, 0u);
            ASSERT_LT(reference, 1u << bits);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(arena.at(reference)) % alignof(void*), 0u);
            fill(arena, reference, words);
            references.push_back(reference);
        } catch (const storage::HandleSpaceExhausted& e) {
            EXPECT_NE(std::string(e.what()).find("handles"), std::string::npos) << e.what();
            exhausted = true;
        }
    }
    EXPECT_EQ(arena.slabCount(), 3u);
    EXPECT_EQ(references.size(), 3 * (EntryArena::SLAB_UNITS / 500));
    EXPECT_EQ(std::set<uint32_t>(references.begin(), references.end()).size(), references.size());
    for (uint32_t reference : references) {
        ASSERT_TRUE(intact(arena, reference, words)) << reference;
    }
    EXPECT_THROW(arena.allocate(2 * EntryArena::SLAB_WORDS), std::bad_alloc) << "a large entry too";

    arena.deallocate(references[7], words);
    EXPECT_EQ(arena.allocate(words), references[7]) << "a freed entry is reused";
    EXPECT_THROW(arena.allocate(words), storage::HandleSpaceExhausted);
}

// An entry larger than a slab spans slabs in a row and is contiguous; small
// entries go on after it.
TEST(EntryArenaTest, EntryLargerThanASlab)
{
    base::Ref<base::DataAllocator> allocator(new base::DataAllocator());
    EntryArena arena(*allocator, 32);
    uint32_t small = arena.allocate(3);
    fill(arena, small, 3);
    const size_t hugeWords = EntryArena::SLAB_WORDS + 7;
    uint32_t huge = arena.allocate(hugeWords);
    fill(arena, huge, hugeWords);
    uint32_t after = arena.allocate(3);
    fill(arena, after, 3);
    EXPECT_EQ(arena.slabCount(), 3u);
    EXPECT_TRUE(intact(arena, small, 3));
    EXPECT_TRUE(intact(arena, huge, hugeWords));
    EXPECT_TRUE(intact(arena, after, 3));
}

// A reference this arena never handed out (0, or one of a store with more
// slabs) would land among the entries of some slab, memory the sanitizers
// call valid: every handle passes at, which stops it.
TEST(EntryArenaDeathTest, ReferenceOutsideTheSlabsStops)
{
#ifdef NDEBUG
    GTEST_SKIP() << "checks are off under NDEBUG";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    base::Ref<base::DataAllocator> allocator(new base::DataAllocator());
    EntryArena arena(*allocator, 32);
    const uint32_t first = arena.allocate(3);
    ASSERT_EQ(arena.slabCount(), 1u);
    EXPECT_NE(arena.at(first), nullptr);
    for (uint32_t wrong : {0u, 5u, 2u << EntryArena::SLAB_BITS}) {
        SCOPED_TRACE(wrong);
        EXPECT_DEATH(static_cast<void>(arena.at(wrong)),
                     "entry_memory\\.h:[0-9]+: check failed: \\(reference >> SLAB_BITS\\) != 0");
    }
#endif
}
