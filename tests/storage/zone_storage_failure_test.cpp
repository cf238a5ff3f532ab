// A zone store that meets std::bad_alloc halfway through a question answers
// the same question correctly afterwards. Its own executable: it replaces
// the global operator new.

#include "storage/zone_storage.h"

#include <gtest/gtest.h>

#include <new>

#include "base/hash.h"
#include "tests/dbm/failing_new.h"
#include "tests/dbm/oracle.h"

using oracle::le;
using oracle::Matrix;

// Scratch space comes from new[]: it fails too (the sanitizers replace the
// array forms on their own, so they are spelt out here).
void* operator new[](std::size_t size)
{
    return operator new(size);
}

__attribute__((noinline)) void operator delete[](void* p) noexcept
{
    operator delete(p);
}

__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept
{
    operator delete(p);
}

// The minimal-graph store keeps the analysis of the last matrix it was asked
// about. A failure while analysing a new matrix must not leave that matrix
// paired with what is left of the old analysis: here the constraint count
// of the unbounded zone would make a zone that is neither subset nor
// superset pass for a superset.
TEST(ZoneStorageFailure, AnalysisInterruptedByBadAllocIsNotKept)
{
    // Wide enough that the analysis needs heap scratch space.
    const uint32_t d = 40;
    Matrix stored = oracle::unbounded(d);  // x1 <= 1, x2 <= 1
    stored[1 * d] = le(1);
    stored[2 * d] = le(1);
    ASSERT_TRUE(oracle::close(stored, d));
    Matrix given = oracle::unbounded(d);  // x1 <= 2, x2 <= 2, x1 - x2 <= 0
    given[1 * d] = le(2);
    given[2 * d] = le(2);
    given[1 * d + 2] = le(0);
    ASSERT_TRUE(oracle::close(given, d));
    ASSERT_FALSE(oracle::subsetOf(given, stored, d));
    ASSERT_FALSE(oracle::subsetOf(stored, given, d));

    base::Ref<base::DataAllocator> allocator(new base::DataAllocator());
    base::Ref<storage::ZoneStorage> store(storage::createZoneStorage(allocator.get(), 0, 3));
    const storage::handle_t handle =
        store->store(stored.data(), d, hash_words(stored.data(), stored.size(), 0));

    // The last matrix analysed has no constraint at all.
    const Matrix unbounded = oracle::unbounded(d);
    ASSERT_EQ(store->relationUpToEqual(unbounded.data(), d, handle), 1);

    failAllocations = true;
    bool failed = false;
    try {
        store->relationUpToEqual(given.data(), d, handle);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    failAllocations = false;
    ASSERT_TRUE(failed) << "the question needed no allocation: the case shows nothing";

    EXPECT_EQ(store->relationUpToEqual(given.data(), d, handle), 0);
    EXPECT_EQ(store->relation(given.data(), d, handle), dbm::DIFFERENT);
}
