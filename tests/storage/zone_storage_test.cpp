/*
 * Checks the zone stores made by createZoneStorage for kinds 0 to 4. Each kind keeps square bound
 * matrices of dimension d and answers questions about a given matrix against a stored handle. The
 * Fixture pairs an allocator with a store: put derives d from the matrix size and hashes the raw
 * words, get loads with a guard word past the end, and setExact sets the EXACT_RELATION property.
 * Expected answers come from the oracle's exact inclusion, combined in expectedRelation. The
 * parameterised tests cover the dimension-1 null handle, sharing, use counts, the relation
 * queries, maxInto, table growth, slab reuse and a cut allocator. Single-kind tests pin each
 * kind's stored header and name.
 */
#include "storage/zone_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/property_keys.h"
#include "dbm/dbm.h"
#include "dbm/mingraph.h"
#include "tests/dbm/fed_fixtures.h"
#include "tests/dbm/oracle.h"

using oracle::le;
using oracle::lt;
using oracle::Matrix;
using storage::AbstractZoneStorage;
using storage::handle_t;
using storage::ZoneStorage;

namespace
{
    // Indexed by a relation value, 0 to 3, for failure messages; the seen counters in
    // RelationMatchesTheOracle use the same order.
    const char* const RELATION_NAMES[] = {"different", "superset", "subset", "equal"};

    uint32_t hashOf(const Matrix& m)
    {
        return hash_words(m.data(), m.size(), 0);
    }

    // Smallest d with d * d at least the size; a 16-entry matrix gives 4.
    uint32_t dimOf(const Matrix& m)
    {
        uint32_t d = 0;
        while (d * d < m.size()) {
            ++d;
        }
        return d;
    }

    /// The relation of given to stored from the oracle's exact inclusion.
    dbm::relation_t expectedRelation(const Matrix& given, const Matrix& stored, uint32_t d)
    {
        // Given inside stored sets SUBSET, and stored inside given sets SUPERSET; equal zones set
        // both, which the names order calls equal.
        return (oracle::subsetOf(given, stored, d) ? dbm::SUBSET : dbm::DIFFERENT)
               | (oracle::subsetOf(stored, given, d) ? dbm::SUPERSET : dbm::DIFFERENT);
    }

    struct Fixture
    {
        explicit Fixture(int32_t kind, uint8_t growthShift = 0)
            : allocator(new base::DataAllocator()),
              store(storage::createZoneStorage(allocator.get(), growthShift, kind))
        {
        }

        handle_t put(const Matrix& m) { return store->store(m.data(), dimOf(m), hashOf(m)); }

        // One guard word past d * d; load must report d and leave the guard untouched.
        Matrix get(handle_t handle, uint32_t d) const
        {
            Matrix out(size_t(d) * d + 1, 0x5a5a5a5a);
            EXPECT_EQ(store->load(out.data(), handle), d);
            EXPECT_EQ(out.back(), 0x5a5a5a5a) << "load wrote past the matrix";
            out.pop_back();
            return out;
        }

        // The store is handed the address of a local bool for the EXACT_RELATION key.
        void setExact(bool exact) { store->setProperty(base::EXACT_RELATION, &exact); }

        // Used for size, useCount, bucketCount, slabCount and storedOf, none of which the
        // ZoneStorage interface used here offers.
        AbstractZoneStorage& table() const { return *static_cast<AbstractZoneStorage*>(store.get()); }

        base::Ref<base::DataAllocator> allocator;
        // Declared after allocator, so it is built on a live allocator and released before it.
        base::Ref<ZoneStorage> store;
    };

    class ZoneStorageTest : public ::testing::TestWithParam<int32_t>
    {
    };

    std::string kindName(const ::testing::TestParamInfo<int32_t>& info)
    {
        const char* names[] = {"Simple", "Copy", "CopyInt16", "MinGraph", "MinGraphInt16"};
        // Indexed by kind, so only kinds 0 to 4 may be instantiated.
        return names[info.param];
    }

    /// The zone of dimension 3 in which x1 = k and x2 >= 0: one per k.
    Matrix lineZone(int32_t k)
    {
        // Constraints x1 <= k and x1 >= k pin x1 to k, so each k gives a distinct zone of
        // dimension 3.
        return fixtures::zoneOf(3, {{1, 0, le(k)}, {0, 1, le(-k)}});
    }
}

// At dimension 1 the matrix is only [0][0]: it stores as handle 0 with no entry, loads back as
// BOUND_LE_0, and release and maxInto leave it unchanged.
TEST_P(ZoneStorageTest, DimensionOneIsTheNullHandle)
{
    Fixture f(GetParam());
    raw_t one = BOUND_LE_0;
    EXPECT_EQ(f.store->store(&one, 1, 99), handle_t(0));
    EXPECT_EQ(f.table().size(), 0u);
    raw_t out = 0;
    EXPECT_EQ(f.store->load(&out, 0), 1u);
    EXPECT_EQ(out, BOUND_LE_0);
    EXPECT_EQ(f.store->relation(&one, 1, 0), dbm::EQUAL);
    f.setExact(false);
    // With the exact relation off, an equal zone is reported only as SUBSET.
    EXPECT_EQ(f.store->relation(&one, 1, 0), dbm::SUBSET);
    f.store->release(0);
    f.store->maxInto(&one, 1, 0);
    EXPECT_EQ(one, BOUND_LE_0);
}

// Round trips across dimensions, bounds inside and beyond 16 bits, and
// zones that differ only in their hash chain neighbours.
TEST_P(ZoneStorageTest, RoundTripAndSharing)
{
    Fixture f(GetParam());
    std::mt19937 rng(5);
    for (uint32_t d : {2u, 3u, 4u, 7u, 14u, 20u}) {
        // Three magnitudes of constants: small ones, and ones near and beyond the int16 limit that
        // the int16 kinds must still store correctly.
        for (int32_t maxConstant : {5, 20000, 40000}) {
            std::vector<Matrix> zones;
            std::vector<handle_t> handles;
            std::vector<uint32_t> hashes;
            for (int k = 0; k < 12; ++k) {
                zones.push_back(oracle::randomZone(rng, d, maxConstant));
                // Every second zone into one chain: the stored forms must tell them apart.
                uint32_t hash = k % 2 ? 0x77770000u : hashOf(zones.back());
                hashes.push_back(hash);
                handles.push_back(f.store->store(zones.back().data(), d, hash));
            }
            for (size_t k = 0; k < zones.size(); ++k) {
                SCOPED_TRACE(oracle::toText(zones[k], d));
                EXPECT_EQ(f.get(handles[k], d), zones[k]);
                for (size_t other = 0; other < k; ++other) {
                    // Different matrices need different handles, and equal ones with equal hashes
                    // must share a handle; equal matrices under different hashes are not compared.
                    if (zones[k] != zones[other]) {
                        EXPECT_NE(handles[k], handles[other]);
                    } else if (hashes[k] == hashes[other]) {
                        EXPECT_EQ(handles[k], handles[other]);
                    }
                }
            }
        }
    }
}

// Each put of an existing zone raises its use count, and the entry survives until the release that
// brings the count to zero.
TEST_P(ZoneStorageTest, UseCountFreesWithTheLastRelease)
{
    Fixture f(GetParam());
    Matrix zone = fixtures::zoneOf(3, {{1, 0, le(4)}, {2, 1, lt(2)}});
    handle_t handle = f.put(zone);
    EXPECT_EQ(f.table().useCount(handle), 1u);
    EXPECT_EQ(f.put(zone), handle);
    EXPECT_EQ(f.table().useCount(handle), 2u);
    EXPECT_EQ(f.table().size(), 1u);
    f.store->release(handle);
    EXPECT_EQ(f.table().size(), 1u);
    // One use is left, so the entry must still load.
    EXPECT_EQ(f.get(handle, 3), zone);
    f.store->release(handle);
    EXPECT_EQ(f.table().size(), 0u);
    handle = f.put(zone);
    // The old entry was freed, so storing the zone again starts a fresh count of 1.
    EXPECT_EQ(f.table().useCount(handle), 1u) << "a new entry after the last release";
    EXPECT_EQ(f.get(handle, 3), zone);
}

TEST_P(ZoneStorageTest, UseCountSaturates)
{
    Fixture f(GetParam());
    Matrix zone = fixtures::zoneOf(2, {{1, 0, le(9)}});
    handle_t handle = 0;
    for (int k = 0; k < 65535; ++k) {
        handle = f.put(zone);
    }
    // The count stops at 0xFFFF: storing again does not change it, and 70000 releases neither
    // lower it nor free the entry.
    EXPECT_EQ(f.table().useCount(handle), 0xFFFFu);
    EXPECT_EQ(f.put(zone), handle);
    EXPECT_EQ(f.table().useCount(handle), 0xFFFFu);
    for (int k = 0; k < 70000; ++k) {
        f.store->release(handle);
    }
    EXPECT_EQ(f.table().useCount(handle), 0xFFFFu);
    EXPECT_EQ(f.table().size(), 1u);
    EXPECT_EQ(f.get(handle, 2), zone);
}

// The exact relation against the oracle's inclusion, for zones derived from
// each other (subsets, supersets, equal, overlapping, disjoint) and at
// dimensions beyond the initial scratch matrix of 13 x 13.
TEST_P(ZoneStorageTest, RelationMatchesTheOracle)
{
    std::mt19937 rng(11);
    // Counts each expected relation, so 887 can require every one to have occurred at least once.
    int seen[4] = {0, 0, 0, 0};
    for (uint32_t d : {2u, 3u, 5u, 14u, 17u}) {
        Fixture exact(GetParam());
        Fixture inclusion(GetParam());
        // The second store answers with the exact relation off, for comparison with the first.
        inclusion.setExact(false);
        // Larger dimensions get fewer rounds.
        for (int round = 0; round < (d > 5 ? 6 : 25); ++round) {
            Matrix a = oracle::randomZone(rng, d, 6);
            // a itself supplies the equal case; an independent random zone mostly supplies
            // different ones.
            std::vector<Matrix> others{a, oracle::randomZone(rng, d, 6)};
            // Tightened and widened variants of a.
            for (int k = 0; k < 3; ++k) {
                Matrix tighter = a;
                uint32_t i = rng() % d;
                uint32_t j = rng() % d;
                // The diagonal is skipped; a tightened entry takes a bound from -2 to 4 and is
                // kept only when oracle::close succeeds on the result.
                if (i != j) {
                    tighter[i * d + j] =
                        std::min(tighter[i * d + j], le(static_cast<int32_t>(rng() % 7) - 2));
                    if (oracle::close(tighter, d)) {
                        others.push_back(tighter);
                    }
                }
                Matrix looser = a;
                // Delaying a drops the clocks' upper bounds, which gives a superset of a.
                dbm_delay(looser.data(), d);
                others.push_back(looser);
                // Supersets whose own constraints may or may not all be
                // stored ones: some entries of a forgotten, the rest closed.
                Matrix relaxed = oracle::unbounded(d);
                // Each entry of a is kept with probability 2/3, the rest stay unbounded; closing
                // then gives a zone that contains a.
                for (uint32_t p = 0; p < d * d; ++p) {
                    if (rng() % 3 != 0) {
                        relaxed[p] = std::min(relaxed[p], a[p]);
                    }
                }
                if (oracle::close(relaxed, d)) {
                    others.push_back(relaxed);
                }
            }
            handle_t stored = exact.put(a);
            handle_t storedInclusion = inclusion.put(a);
            for (const Matrix& b : others) {
                const dbm::relation_t expected = expectedRelation(b, a, d);
                ++seen[expected];
                const dbm::relation_t got = exact.store->relation(b.data(), d, stored);
                ASSERT_EQ(got, expected)
                    << RELATION_NAMES[got] << " instead of " << RELATION_NAMES[expected] << "\ngiven\n"
                    << oracle::toText(b, d) << "stored\n"
                    << oracle::toText(a, d);
                // Keeping only the SUBSET bit turns EQUAL into SUBSET and SUPERSET into DIFFERENT,
                // which is the answer without the exact relation.
                const dbm::relation_t inclusionOnly = expected & dbm::SUBSET;
                ASSERT_EQ(inclusion.store->relation(b.data(), d, storedInclusion), inclusionOnly)
                    << "without exact relation\ngiven\n"
                    << oracle::toText(b, d) << "stored\n"
                    << oracle::toText(a, d);
                // The cheaper questions: inclusion alone, and the relation
                // where equal may come out as subset.
                ASSERT_EQ(exact.store->inclusion(b.data(), d, stored), inclusionOnly);
                // inclusion ignores the property, so both stores must give the same answer.
                ASSERT_EQ(inclusion.store->inclusion(b.data(), d, storedInclusion), inclusionOnly);
                const dbm::relation_t upToEqual = exact.store->relationUpToEqual(b.data(), d, stored);
                // relationUpToEqual may report an equal zone as SUBSET, but it must get every
                // other case exactly.
                ASSERT_TRUE(upToEqual == expected || (expected == dbm::EQUAL && upToEqual == dbm::SUBSET))
                    << RELATION_NAMES[upToEqual] << " instead of " << RELATION_NAMES[expected] << "\ngiven\n"
                    << oracle::toText(b, d) << "stored\n"
                    << oracle::toText(a, d);
            }
        }
    }
    for (int code = 0; code < 4; ++code) {
        EXPECT_GT(seen[code], 0) << "no case of " << RELATION_NAMES[code];
    }
}

// A store keeps what the matrix holds now, whatever was asked about the
// same buffer before: a superset question, then a different zone stored
// from that buffer, and the first zone again.
TEST_P(ZoneStorageTest, StoresTheBufferAsItIsNow)
{
    Fixture f(GetParam());
    const uint32_t d = 4;
    Matrix stored = fixtures::zoneOf(d, {{1, 0, le(3)}, {2, 0, le(3)}, {3, 1, le(1)}});
    Matrix wider = fixtures::zoneOf(d, {{1, 0, le(3)}, {2, 0, le(3)}});
    Matrix other = fixtures::zoneOf(d, {{1, 0, le(5)}, {0, 2, le(-1)}});
    handle_t handle = f.put(stored);
    // The same buffer is asked about, then overwritten and stored, then asked about again and
    // stored again; each store must keep the buffer's current contents, not anything left from the
    // earlier question.
    Matrix buffer = wider;
    EXPECT_EQ(f.store->relationUpToEqual(buffer.data(), d, handle), expectedRelation(wider, stored, d));
    buffer = other;
    handle_t second = f.store->store(buffer.data(), d, hashOf(buffer));
    EXPECT_EQ(f.get(second, d), other);
    buffer = wider;
    EXPECT_EQ(f.store->relationUpToEqual(buffer.data(), d, second), expectedRelation(wider, other, d));
    handle_t third = f.store->store(buffer.data(), d, hashOf(buffer));
    EXPECT_EQ(f.get(third, d), wider);
    // The first zone's entry is untouched by the later stores.
    EXPECT_EQ(f.get(handle, d), stored);
}

// A new zone at least as loose as a stored one on every stored constraint,
// with constraints of its own that the stored zone does not hold: the
// stored zone's bound on them is a path over several of its constraints, or
// through a clock's lower bound x >= 0, which is never stored.
TEST_P(ZoneStorageTest, SupersetNeedsPathsOverStoredConstraints)
{
    // The stored zone keeps only three constraints, so bounds such as x1 <= 4 exist only as paths
    // over them.
    const uint32_t d = 4;
    // x1 - x2 <= 1, x2 <= 3 (so x1 <= 4); x3 < 2 (so x3 - x1 < 2 via x1 >= 0).
    Matrix stored = fixtures::zoneOf(d, {{1, 2, le(1)}, {2, 0, le(3)}, {3, 0, lt(2)}});
    struct Case
    {
        Matrix given;
        dbm::relation_t relation;
    };
    const Case cases[] = {
        {fixtures::zoneOf(d, {{1, 0, le(4)}, {2, 0, le(5)}, {3, 0, le(2)}}),
         dbm::SUPERSET},  // path 1-2-0 meets x1 <= 4
        {fixtures::zoneOf(d, {{1, 0, le(3)}, {2, 0, le(5)}, {3, 0, le(2)}}),
         dbm::DIFFERENT},  // but not x1 <= 3
        {fixtures::zoneOf(d, {{1, 0, lt(4)}, {2, 0, le(5)}, {3, 0, le(2)}}), dbm::DIFFERENT},  // nor x1 < 4
        {fixtures::zoneOf(d, {{1, 2, le(1)}, {2, 0, le(3)}, {3, 1, lt(2)}}),
         dbm::SUPERSET},  // path 3-0-1 meets x3 - x1 < 2
        {fixtures::zoneOf(d, {{1, 2, le(1)}, {2, 0, le(3)}, {3, 1, le(1)}}),
         dbm::DIFFERENT},  // but not x3 - x1 <= 1
        {fixtures::zoneOf(d, {{1, 2, le(2)}, {2, 0, le(4)}, {3, 2, lt(2)}}),
         dbm::SUPERSET},  // path 3-0-2 meets x3 - x2 < 2
    };
    // Each case runs with the exact relation on and off; off, SUPERSET is expected as DIFFERENT.
    for (bool exact : {true, false}) {
        Fixture f(GetParam());
        f.setExact(exact);
        handle_t handle = f.put(stored);
        for (const Case& c : cases) {
            // Checks the case table against the oracle first, so a wrong expectation fails here
            // and not in the store.
            ASSERT_EQ(expectedRelation(c.given, stored, d), c.relation) << oracle::toText(c.given, d);
            const dbm::relation_t expected = exact ? c.relation : c.relation & dbm::SUBSET;
            EXPECT_EQ(f.store->relationUpToEqual(c.given.data(), d, handle), expected)
                << "given\n"
                << oracle::toText(c.given, d);
            EXPECT_EQ(f.store->relation(c.given.data(), d, handle), expected);
        }
    }
}

// maxInto is the entrywise maximum of the raw bounds, not closed again.
TEST_P(ZoneStorageTest, MaxIntoIsTheEntrywiseMaximum)
{
    Fixture f(GetParam());
    std::mt19937 rng(23);
    std::vector<std::pair<Matrix, Matrix>> pairs{
        // Disjoint: x1 <= 1 and x1 >= 3, x2 pinned differently.
        {fixtures::zoneOf(3, {{1, 0, le(1)}, {2, 0, le(0)}}),
         fixtures::zoneOf(3, {{0, 1, le(-3)}, {2, 1, le(-3)}})},
    };
    for (uint32_t d : {2u, 4u, 15u}) {
        for (int k = 0; k < 8; ++k) {
            // Stored bounds up to 30000 against given bounds up to 30, at three dimensions.
            pairs.emplace_back(oracle::randomZone(rng, d, 30000), oracle::randomZone(rng, d, 30));
        }
    }
    for (const auto& pair : pairs) {
        const Matrix& stored = pair.first;
        uint32_t d = dimOf(stored);
        Matrix given = pair.second;
        Matrix expected(given.size());
        // The expected maximum is computed before maxInto overwrites given.
        std::transform(given.begin(), given.end(), stored.begin(), expected.begin(),
                       [](raw_t a, raw_t b) { return std::max(a, b); });
        // Both matrices of a pair share a dimension, so d is taken from the stored one.
        f.store->maxInto(given.data(), d, f.put(stored));
        EXPECT_EQ(given, expected) << "given\n"
                                   << oracle::toText(pair.second, d) << "stored\n"
                                   << oracle::toText(stored, d) << "result\n"
                                   << oracle::toText(given, d);
    }
}

// The 65536th live entry doubles the 65536 buckets; releases never shrink
// the table and leave every other handle valid.
TEST_P(ZoneStorageTest, GrowsAtThe65536thLiveEntry)
{
    Fixture f(GetParam());
    std::vector<handle_t> handles;
    for (int32_t k = 0; k < 65535; ++k) {
        handles.push_back(f.put(lineZone(k)));
    }
    // Releasing and storing the same zone again keeps the live count at 65535, so buckets must
    // stay at 65536.
    f.store->release(handles[7]);
    handles[7] = f.put(lineZone(7));
    EXPECT_EQ(f.table().size(), 65535u);
    EXPECT_EQ(f.table().bucketCount(), 65536u);
    // The 65536th live entry doubles the buckets.
    handles.push_back(f.put(lineZone(65535)));
    EXPECT_EQ(f.table().bucketCount(), 131072u);
    for (int32_t k = 0; k < 65536; k += 2) {
        f.store->release(handles[k]);
    }
    // Half the entries are released, but the table keeps its 131072 buckets.
    EXPECT_EQ(f.table().size(), 32768u);
    EXPECT_EQ(f.table().bucketCount(), 131072u);
    for (int32_t k = 1; k < 65536; k += 2) {
        ASSERT_EQ(f.get(handles[k], 3), lineZone(k)) << k;
        // The same handle comes back, found in the table after growth and releases.
        ASSERT_EQ(f.put(lineZone(k)), handles[k]) << k;
    }
}

// Handles name entries in several slabs; entries freed there are reused, and
// every live handle still loads its zone and is found again by value.
TEST_P(ZoneStorageTest, HandlesAcrossManySlabs)
{
    Fixture f(GetParam());
    const uint32_t d = 8;
    auto boxOf = [](int32_t k) {
        std::vector<oracle::Constraint> constraints;
        for (int32_t i = 1; i < int32_t(d); ++i) {
            // Box zones of dimension 8 with each clock in [k, k + i]; starting k at 40000 keeps
            // the bounds beyond 16 bits.
            constraints.push_back({i, 0, le(k + i)});
            constraints.push_back({0, i, le(-k)});
        }
        return fixtures::zoneOf(d, constraints);
    };
    std::vector<handle_t> handles;
    while (f.table().slabCount() < 3) {
        // Ends the test if 300000 puts never reach three slabs.
        ASSERT_LT(handles.size(), 300000u);
        handles.push_back(f.put(boxOf(40000 + int32_t(handles.size()))));
    }
    const size_t count = handles.size();
    for (size_t k = 0; k < count; k += 2) {
        f.store->release(handles[k]);
    }
    // Recorded after the releases, so refilling can be shown to take no new slab.
    uint32_t slabs = f.table().slabCount();
    for (size_t k = 0; k < count; k += 2) {
        handles[k] = f.put(boxOf(40000 + int32_t(k)));
    }
    EXPECT_EQ(f.table().slabCount(), slabs) << "freed entries are reused before new slabs";
    EXPECT_EQ(f.table().size(), count);
    for (size_t k = 0; k < count; ++k) {
        Matrix zone = boxOf(40000 + int32_t(k));
        ASSERT_EQ(f.get(handles[k], d), zone) << k;
        ASSERT_EQ(f.put(zone), handles[k]) << k;
        // The put at 1045 added a second use.
        ASSERT_EQ(f.table().useCount(handles[k]), 2u) << k;
    }
}

// Entries stay intact when another user of the shared allocator leaves it at
// an odd word; freed entries go back whole.
TEST_P(ZoneStorageTest, SharedAllocatorCutAtAnOddWord)
{
    Fixture f(GetParam());
    std::mt19937 rng(3);
    std::vector<Matrix> zones;
    std::vector<handle_t> handles;
    for (int k = 0; k < 300; ++k) {
        // Takes 1 to 3 words straight from the shared allocator before each put, so entries start
        // after odd amounts.
        f.allocator->allocate(static_cast<size_t>(k % 3) + 1);
        zones.push_back(oracle::randomZone(rng, 2 + k % 6, 50));
        handles.push_back(f.put(zones.back()));
        // Every fourth zone releases the one stored two puts earlier and zeroes its handle, so
        // later entries can land in freed space.
        if (k % 4 == 3) {
            f.store->release(handles[k - 2]);
            handles[k - 2] = 0;
        }
    }
    for (size_t k = 0; k < zones.size(); ++k) {
        // Zeroed handles were released, and dimension-1 zones have no entry to load.
        if (handles[k] != 0 && dimOf(zones[k]) > 1) {
            EXPECT_EQ(f.get(handles[k], dimOf(zones[k])), zones[k]);
        }
    }
}

TEST_P(ZoneStorageTest, ExactRelationProperty)
{
    // Only a non-null value under the EXACT_RELATION pointer itself changes the answer.
    Fixture f(GetParam());
    Matrix zone = fixtures::zoneOf(2, {{1, 0, le(3)}});
    handle_t handle = f.put(zone);
    EXPECT_EQ(f.store->relation(zone.data(), 2, handle), dbm::EQUAL);
    // Keys are compared by identity: an equal text at another address is another key.
    char copy[32];
    std::strcpy(copy, base::EXACT_RELATION);
    bool no = false;
    // A key with the same text at another address is ignored, as are the FLAG key and a null
    // value.
    f.store->setProperty(copy, &no);
    f.store->setProperty(base::FLAG, &no);
    f.store->setProperty(base::EXACT_RELATION, nullptr);
    EXPECT_EQ(f.store->relation(zone.data(), 2, handle), dbm::EQUAL);
    f.store->setProperty(base::EXACT_RELATION, &no);
    EXPECT_EQ(f.store->relation(zone.data(), 2, handle), dbm::SUBSET);
    f.setExact(true);
    EXPECT_EQ(f.store->relation(zone.data(), 2, handle), dbm::EQUAL);
}

// All five kinds, named by kindName.
INSTANTIATE_TEST_SUITE_P(AllKinds, ZoneStorageTest, ::testing::Values(0, 1, 2, 3, 4), kindName);

// ---------------------------------------------------------------------------
// Stored forms

TEST(ZoneStorageKindsTest, StoredFormsAndNames)
{
    struct Case
    {
        int32_t kind;
        const char* name;
        bool simple;
        bool int16;
        bool minimalGraph;
    };
    // An unknown kind, 9, gets the name of kind 1.
    const Case cases[] = {
        {0, "Simple DBM copy", true, false, false},
        {1, "DBM copy without diagonal", false, false, false},
        {2, "DBM copy on int16 without diagonal", false, true, false},
        {3, "DBM minimal graph reduction", false, false, true},
        {4, "DBM minimal graph reduction on int16", false, true, true},
        {9, "DBM copy without diagonal", false, false, false},
    };
    // small has bounds that fit 16 bits; large holds 40000, which forces the wide form.
    Matrix small = fixtures::zoneOf(4, {{1, 0, le(3)}, {2, 1, lt(1)}, {3, 0, le(10)}});
    Matrix large = fixtures::zoneOf(4, {{1, 0, le(40000)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.kind);
        EXPECT_STREQ(storage::zoneStorageName(c.kind), c.name);
        const int32_t* stored = f.table().storedOf(f.put(small));
        if (c.simple) {
            // The simple kind keeps the whole matrix, with the dimension written over [0][0] and
            // every other entry unchanged.
            EXPECT_EQ(stored[0], 4) << "the dimension over [0][0]";
            EXPECT_TRUE(std::equal(small.begin() + 1, small.end(), stored + 1));
            continue;
        }
        uint32_t header = static_cast<uint32_t>(stored[0]);
        // The other kinds put the dimension in the header's low half and mark the 16-bit and
        // minimal-graph forms with flags.
        EXPECT_EQ(header & 0xffff, 4u);
        EXPECT_EQ((header & MINGRAPH_16BIT) != 0, c.int16);
        EXPECT_EQ((header & MINGRAPH_MINIMAL) != 0, c.minimalGraph);
        uint32_t largeHeader = static_cast<uint32_t>(*f.table().storedOf(f.put(large)));
        EXPECT_EQ(largeHeader & MINGRAPH_16BIT, 0u) << "a bound beyond 16 bits";
    }
}

TEST(ZoneStorageKindsTest, MaxIntoAStoredUnboundedMinimalGraph)
{
    Fixture f(4);
    Matrix unbounded = oracle::unbounded(5);
    handle_t handle = f.put(unbounded);
    // The exact stored header word of an unbounded zone of dimension 5 in kind 4.
    EXPECT_EQ(static_cast<uint32_t>(*f.table().storedOf(handle)), 5u | 0x60000u);
    Matrix zone = fixtures::zoneOf(5, {{1, 0, le(2)}, {0, 2, lt(-1)}, {3, 4, le(0)}});
    f.store->maxInto(zone.data(), 5, handle);
    // Each entry of the given zone is at most the unbounded zone's entry, so the maximum is the
    // unbounded zone itself.
    EXPECT_EQ(zone, unbounded);
}
