/*
 * Checks the integer-vector stores built by createDiscreteStorage, the copying kind and the
 * compressing kind, against the promises every caller relies on. Each Fixture builds an allocator
 * first and then a store on it. put hashes a vector with hash_words and stores it. get loads a
 * handle into a buffer that has one guard word past the end. expectRoundTrip ties load, equal and
 * repeated store together, and a suite parameterised on the kind runs it over random and edge-case
 * vectors. Tests for a single kind then pin the exact handle words, header words and entry words,
 * and show how kind numbers map to classes and names.
 */
#include "storage/discrete_storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"

using storage::CompressIntStorage;
using storage::CopyIntStorage;
using storage::DiscreteStorage;
using storage::handle_t;

namespace
{
    // Vectors hold the int32 values handed to the store word by word, with their length passed
    // alongside.
    typedef std::vector<int32_t> Vector;

    // Kind numbers for createDiscreteStorage; KindsAndNames shows that 1 gives the compressing
    // store and that 0, 2 and -1 all give the copying one.
    constexpr int32_t COPY = 0;
    constexpr int32_t COMPRESS = 1;

    // Seed 0 is fixed because RecordHeaders and EntryWords compare the high 16 bits of a stored
    // header with this same hash.
    uint32_t hashOf(const Vector& v)
    {
        return hash_words(v.data(), v.size(), 0);
    }

    // Trace label for failures: at most the first 40 values, then the length; a vector of 2048
    // prints 40 values, ", ...)" and " of 2048".
    std::string text(const Vector& v)
    {
        std::ostringstream out;
        out << "(";
        for (size_t k = 0; k < v.size() && k < 40; ++k) {
            out << (k ? ", " : "") << v[k];
        }
        out << (v.size() > 40 ? ", ...)" : ")") << " of " << v.size();
        return out.str();
    }

    /// A store on its own allocator, both held by reference as the engine holds them.
    struct Fixture
    {
        // growthShift 0 doubles the buckets at the 65536th entry; GrowthShiftDoublesEarlier shows
        // that 1 halves that threshold.
        explicit Fixture(int32_t kind, uint8_t growthShift = 0)
            : allocator(new base::DataAllocator()),
              store(storage::createDiscreteStorage(allocator.get(), growthShift, kind))
        {
        }

        handle_t put(const Vector& v)
        {
            return store->store(v.data(), static_cast<uint32_t>(v.size()), hashOf(v));
        }

        // The buffer is one word longer than the expected length and is filled with a guard
        // pattern; for length 3, out[3] must still hold the pattern after load, and n must equal 3
        // before the buffer is cut back to n.
        Vector get(handle_t handle, size_t length) const
        {
            Vector out(length + 1, 0x5a5a5a5a);
            uint32_t n = store->load(out.data(), handle);
            EXPECT_EQ(n, length);
            EXPECT_EQ(out[length], 0x5a5a5a5a) << "load wrote past the stored length";
            out.resize(n);
            return out;
        }

        // The static_cast is valid for both kinds, because KindsAndNames checks that every store
        // is a CopyIntStorage; entries, buckets and header all read through it.
        const CopyIntStorage& table() const { return *static_cast<CopyIntStorage*>(store.get()); }
        uint32_t entries() const { return table().size(); }
        uint32_t buckets() const { return table().bucketCount(); }
        const uint32_t* header(handle_t handle) const { return table().headerOf(handle); }

        // Declared before store, so it is built first, and createDiscreteStorage receives a live
        // allocator; members are destroyed in reverse, so the store is released before the
        // allocator.
        base::Ref<base::DataAllocator> allocator;
        base::Ref<DiscreteStorage> store;
    };

    /// Stores v and checks every promise about it: it loads back, equals
    /// itself and not a changed or shortened copy, and storing it again
    /// gives the same handle without a new entry.
    void expectRoundTrip(Fixture& f, const Vector& v)
    {
        SCOPED_TRACE(text(v));
        handle_t handle = f.put(v);
        // Taken after the first put, so the second put can be shown to add no entry.
        uint32_t entries = f.entries();
        EXPECT_EQ(f.get(handle, v.size()), v);
        EXPECT_TRUE(f.store->equal(v.data(), static_cast<uint32_t>(v.size()), handle));
        EXPECT_EQ(f.put(v), handle);
        EXPECT_EQ(f.entries(), entries);
        // An empty vector has no back() and no shorter prefix, so the mismatch checks need at
        // least one value.
        if (!v.empty()) {
            Vector changed = v;
            // Flipping the lowest bit of the last value changes a single value by one, the
            // smallest change the store must still see.
            changed.back() ^= 1;
            EXPECT_FALSE(f.store->equal(changed.data(), static_cast<uint32_t>(changed.size()), handle));
            // The same data with the last value dropped: the stored length, not only the values,
            // must decide equality.
            EXPECT_FALSE(f.store->equal(v.data(), static_cast<uint32_t>(v.size() - 1), handle)) << "prefix";
            Vector longer = v;
            // Repeating the last value gives a longer vector whose stored prefix matches exactly.
            longer.push_back(v.back());
            EXPECT_FALSE(f.store->equal(longer.data(), static_cast<uint32_t>(longer.size()), handle));
        }
    }

    class DiscreteStorageTest : public ::testing::TestWithParam<int32_t>
    {
    };

    std::string kindName(const ::testing::TestParamInfo<int32_t>& info)
    {
        // Only COPY and COMPRESS are instantiated, so every other value is named Compress.
        return info.param == COPY ? "Copy" : "Compress";
    }
}

// Whatever the hash, an empty vector maps to handle 0 and takes no entry; handle 0 loads nothing,
// equals only a length of 0, and can be released.
TEST_P(DiscreteStorageTest, EmptyVectorIsTheNullHandle)
{
    Fixture f(GetParam());
    int32_t nothing = 0;
    EXPECT_EQ(f.store->store(&nothing, 0, 1234), handle_t(0));
    EXPECT_EQ(f.entries(), 0u);
    EXPECT_EQ(f.store->load(&nothing, 0), 0u);
    EXPECT_TRUE(f.store->equal(&nothing, 0, 0));
    Vector one{7};
    EXPECT_FALSE(f.store->equal(one.data(), 1, 0));
    // f.put(one) runs first and gives a real handle, which a length of 0 must not equal.
    EXPECT_FALSE(f.store->equal(one.data(), 0, f.put(one)));
    f.store->release(0);
}

// Every value class of every encoding, at lengths around each encoding's
// limits, and a few long vectors (long-count words).
TEST_P(DiscreteStorageTest, RandomRoundTripOverAllWidths)
{
    Fixture f(GetParam());
    // A fixed seed makes each failing vector reproducible from its trace.
    std::mt19937 rng(17);
    struct Range
    {
        int32_t low;
        int32_t high;
    };
    // Inclusive bounds for uniform_int_distribution; {0,0}, {-1,-1} and {1 << 25, 1 << 25} give
    // constant vectors.
    const Range ranges[] = {{0, 0},
                            {-1, -1},
                            {-1, 0},
                            {-2, 1},
                            {-8, 7},
                            {-128, 127},
                            {-32768, 32767},
                            {INT32_MIN, INT32_MAX},
                            {-(1 << 25), (1 << 25) - 1},
                            {1 << 25, 1 << 25}};
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 30; ++n) {
        lengths.push_back(n);
    }
    // RecordHeaders shows that 2047 values still fit the short length while 2048 set the
    // long-count bit; EntryWords shows that 0x8000 values in the copying kind put the count in a
    // second word.
    for (size_t n : {2047u, 2048u, 2049u, 0x7fffu, 0x8000u}) {
        lengths.push_back(n);
    }
    for (const Range& range : ranges) {
        std::uniform_int_distribution<int32_t> value(range.low, range.high);
        for (size_t n : lengths) {
            // Lengths up to 30 get four random vectors each, the long ones one each.
            for (int repeat = 0; repeat < (n <= 30 ? 4 : 1); ++repeat) {
                Vector v(n);
                for (int32_t& x : v) {
                    x = value(rng);
                }
                expectRoundTrip(f, v);
            }
        }
    }
}

// All vectors in one chain: the header and the values, not the hash, tell them apart.
TEST_P(DiscreteStorageTest, OneHashForManyVectors)
{
    Fixture f(GetParam());
    std::vector<Vector> vectors;
    for (int32_t k = 0; k < 50; ++k) {
        // The three-value and two-value vectors share a prefix, so under one hash only the stored
        // length tells them apart.
        vectors.push_back({k * 1000, -k, 70000});
        vectors.push_back({k * 1000, -k});
        // Constant vectors of lengths 24 to 73, of -1 for odd k and 300 for even k.
        vectors.push_back(Vector(size_t(k) + 24, k % 2 ? -1 : 300));
    }
    std::vector<handle_t> handles;
    for (const Vector& v : vectors) {
        // Every vector gets the same hash, so all 150 land in one chain.
        handles.push_back(f.store->store(v.data(), static_cast<uint32_t>(v.size()), 0xabcd0000u));
    }
    for (size_t k = 0; k < vectors.size(); ++k) {
        SCOPED_TRACE(text(vectors[k]));
        EXPECT_EQ(f.get(handles[k], vectors[k].size()), vectors[k]);
        for (size_t other = 0; other < k; ++other) {
            // All 150 vectors differ, so each pair of handles must differ too.
            EXPECT_NE(handles[k], handles[other]) << text(vectors[other]);
        }
    }
}

// Handles name entries in several slabs, more than one pool of the shared
// allocator holds, one vector longer than a slab among them: each loads back
// and is found again by value.
TEST_P(DiscreteStorageTest, HandlesAcrossManySlabs)
{
    Fixture f(GetParam());
    auto vectorOf = [](int32_t k) {
        Vector v(64);
        for (int32_t i = 0; i < 64; ++i) {
            v[size_t(i)] = 100000 + 64 * k + i;  // 32-bit fields in every kind
        }
        return v;
    };
    const int32_t count = 60000;
    const int32_t hugeAt = 12345;
    // One vector longer than a whole slab, so it cannot fit inside any single slab.
    Vector huge(storage::EntryArena::SLAB_WORDS + 1000);
    for (size_t i = 0; i < huge.size(); ++i) {
        // The unsigned product wraps modulo 2^32 before the cast, which spreads the values over
        // the full int32 range.
        huge[i] = static_cast<int32_t>(i * 2654435761u);
    }
    std::vector<handle_t> handles;
    handle_t hugeHandle = 0;
    for (int32_t k = 0; k < count; ++k) {
        handles.push_back(f.put(vectorOf(k)));
        if (k == hugeAt) {
            // Stored among the small entries, so later small entries come after it.
            hugeHandle = f.put(huge);
        }
    }
    size_t slabBytes = storage::EntryArena::SLAB_WORDS * sizeof(int32_t);
    // The slabs together take more bytes than one pool of the shared allocator.
    EXPECT_GT(f.table().slabCount() * slabBytes, base::DataAllocator::POOL_WORDS * sizeof(int32_t));
    // 60000 distinct small vectors plus the huge one.
    EXPECT_EQ(f.entries(), uint32_t(count) + 1);
    EXPECT_EQ(std::set<handle_t>(handles.begin(), handles.end()).size(), handles.size());
    for (int32_t k = 0; k < count; ++k) {
        Vector v = vectorOf(k);
        // ASSERT stops at the first broken handle instead of reporting up to 60000 failures.
        ASSERT_EQ(f.get(handles[size_t(k)], v.size()), v) << k;
        ASSERT_EQ(f.put(v), handles[size_t(k)]) << k;
    }
    EXPECT_EQ(f.get(hugeHandle, huge.size()), huge);
    EXPECT_EQ(f.put(huge), hugeHandle);
}

// The 65536th entry doubles the 65536 buckets (growth shift 0); every handle
// made before still loads its vector.
TEST_P(DiscreteStorageTest, GrowsAtThe65536thEntry)
{
    Fixture f(GetParam());
    // Both kinds must count 65535 entries below, so none of these vectors takes a tagged handle.
    auto vectorOf = [](int32_t k) { return Vector{k + 1000, 1 << 20, -k}; };
    std::vector<handle_t> handles;
    for (int32_t k = 0; k < 65535; ++k) {
        handles.push_back(f.put(vectorOf(k)));
    }
    EXPECT_EQ(f.entries(), 65535u);
    // 65535 entries still fit the initial 65536 buckets; the next put doubles them.
    EXPECT_EQ(f.buckets(), 65536u);
    handles.push_back(f.put(vectorOf(65535)));
    EXPECT_EQ(f.entries(), 65536u);
    EXPECT_EQ(f.buckets(), 131072u);
    for (int32_t k = 0; k <= 65535; ++k) {
        Vector v = vectorOf(k);
        ASSERT_EQ(f.get(handles[k], 3), v);
        // Storing again must find the entry in the doubled table, and 248 checks that it adds
        // none.
        ASSERT_EQ(f.put(v), handles[k]) << text(v);
    }
    EXPECT_EQ(f.entries(), 65536u);
}

TEST_P(DiscreteStorageTest, GrowthShiftDoublesEarlier)
{
    // Growth shift 1: 32767 entries leave 65536 buckets, and the 32768th doubles them.
    Fixture f(GetParam(), 1);
    for (int32_t k = 0; k < 32767; ++k) {
        f.put({k, 1 << 20});
    }
    EXPECT_EQ(f.buckets(), 65536u);
    f.put({32767, 1 << 20});
    EXPECT_EQ(f.buckets(), 131072u);
}

// Entries must stay intact when another user of the shared allocator leaves
// it at an odd word.
TEST_P(DiscreteStorageTest, SharedAllocatorCutAtAnOddWord)
{
    Fixture f(GetParam());
    std::vector<Vector> vectors;
    std::vector<handle_t> handles;
    for (int32_t k = 0; k < 200; ++k) {
        // Takes 1 to 5 words straight from the shared allocator before each put, so entries start
        // after odd amounts.
        f.allocator->allocate(static_cast<size_t>(k % 5) + 1);
        // Values from 1 << 26 upward are beyond the largest single tagged value, (1 << 25) - 1, so
        // even lengths of 1 become records.
        vectors.push_back(Vector(size_t(k % 7) + 1, (1 << 26) + k));
        handles.push_back(f.put(vectors.back()));
        // Records have the two low bits clear; HandleOfNoFormStops shows that setting them gives a
        // word that names no form.
        EXPECT_EQ(handles.back() & 3, 0u) << "a record, not a tagged value";
    }
    for (size_t k = 0; k < vectors.size(); ++k) {
        EXPECT_EQ(f.get(handles[k], vectors[k].size()), vectors[k]);
    }
}

// Runs each TEST_P once for each kind, named by kindName.
INSTANTIATE_TEST_SUITE_P(BothKinds, DiscreteStorageTest, ::testing::Values(COPY, COMPRESS), kindName);

// ---------------------------------------------------------------------------
// Exact handle and entry words

TEST(CompressIntStorageTest, HandleWordsOfTheTaggedForms)
{
    struct Case
    {
        const char* what;
        Vector values;
        uint32_t handle;
    };
    // Each expected handle is exact, so any change to the tagged encodings fails here; the last
    // four build their words from the test's own shifts.
    const Case cases[] = {
        {"run of three zeros", {0, 0, 0}, 13},
        {"run of five -1", {-1, -1, -1, -1, -1}, 0x80000015},
        {"single 0 is a run", {0}, 5},
        {"single -1 is a run", {-1}, 0x80000005},
        {"single value", {5}, 0x14E},
        {"largest single value", {(1 << 25) - 1}, 0x7FFFFFCE},
        {"smallest single value", {-(1 << 25)}, 0x8000000E},
        {"1-bit fields", {0, -1}, 0x422},
        {"2-bit fields", {1, -2}, 0x926},
        {"4-bit fields", {7, -8}, 0x43AA},
        {"8-bit fields", {127, -128}, 0x201FEE},
        {"23 mixed 0 and -1",
         {-1, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
         (23u << 4) | 2 | (1u << 9) | (1u << 11) | (1u << 31)},
        {"12 values of -2..1",
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2},
         (12u << 4) | 6 | (1u << 8) | (2u << 30)},
        {"6 values of -8..7", {-8, 0, 0, 0, 0, 7}, (6u << 4) | 0xA | (8u << 7) | (7u << 27)},
        {"3 values of -128..127", {-128, 0, 127}, (3u << 4) | 0xE | (0x80u << 6) | (127u << 22)},
    };
    Fixture f(COMPRESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handle_t handle = f.put(c.values);
        EXPECT_EQ(handle, handle_t(c.handle)) << std::hex << handle << " instead of " << c.handle;
        EXPECT_EQ(f.get(handle, c.values.size()), c.values);
    }
    // A tagged handle carries its values itself, so none of these puts may add an entry.
    EXPECT_EQ(f.entries(), 0u) << "tagged handles take no entry";
}

// A handle whose low bits name no form is not this store's. Loading it
// stops in every build: the callers read the values without the count, so
// an answer of none would leave them another state's values. Equal reads
// nothing for it, so builds without checks answer unequal.
TEST(CompressIntStorageDeathTest, HandleOfNoFormStops)
{
    // The threadsafe style re-runs the test binary for each death check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Fixture f(COMPRESS);
    const Vector stored = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9,
                           3, 2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7};
    const handle_t record = f.put(stored);
    ASSERT_EQ(record & 3, 0u) << "a record";
    // The same word as a real record except for its low bits, so only those bits decide that the
    // handle is rejected.
    const handle_t foreign = record | 3;
    Vector out(stored.size(), 0);
    EXPECT_DEATH(f.store->load(out.data(), foreign),
                 "discrete_storage\\.cpp:[0-9]+: check failed: false && .not a handle of this store");
#ifdef NDEBUG
    EXPECT_FALSE(f.store->equal(stored.data(), static_cast<uint32_t>(stored.size()), foreign));
#else
    EXPECT_DEATH(
        static_cast<void>(f.store->equal(stored.data(), static_cast<uint32_t>(stored.size()), foreign)),
        "check failed: false && .not a handle of this store");
#endif
}

// Low half of a record's header: log2 of the field width, the long-count bit
// and the short length.
TEST(CompressIntStorageTest, RecordHeaders)
{
    struct Case
    {
        const char* what;
        Vector values;
        uint32_t lowHalf;
    };
    // Each case is one value past the longest tagged vector of its range in
    // HandleWordsOfTheTaggedForms: 24 against 23, 13 against 12, 7 against 6, and 4 against 3.
    const Case cases[] = {
        {"24 mixed 0 and -1",
         [] {
             Vector v(24, 0);
             v[3] = -1;
             return v;
         }(),
         1 | (24u << 5)},
        {"13 values of -2..1",
         [] {
             Vector v(13, 1);
             v[0] = -2;
             return v;
         }(),
         1 | (13u << 5)},
        {"7 values of -8..7", Vector(7, 7), 2 | (7u << 5)},
        {"4 values of -128..127", Vector(4, -100), 3 | (4u << 5)},
        {"one 16-bit value and one small", {32767, 0}, 4 | (2u << 5)},
        {"single 2^25", {1 << 25}, 5 | (1u << 5)},
        {"2047 values", Vector(2047, 3), 2 | (2047u << 5)},
        {"2048 values: long count",
         [] {
             Vector v(2048, 0);
             v[0] = 1;
             return v;
         }(),
         1 | 8},
    };
    Fixture f(COMPRESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handle_t handle = f.put(c.values);
        ASSERT_EQ(handle & 3, 0u);
        uint32_t header = *f.header(handle);
        EXPECT_EQ(header & 0xffff, c.lowHalf) << std::hex << header;
        // The high half of the header holds the high half of the vector's hash.
        EXPECT_EQ(header & 0xffff0000, hashOf(c.values) & 0xffff0000);
        if (header & 8) {
            EXPECT_EQ(f.header(handle)[1], c.values.size());
        }
        EXPECT_EQ(f.get(handle, c.values.size()), c.values);
    }
    // Two records packed in 2-bit fields, sixteen to a word, lowest bits first.
    Vector packed{1, -2, 0, -1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -2, 1, 0, 0, 0, 0, 0};
    // One record of 24 values in 2-bit fields: the first 16 fill words[1] and the last 8 fill
    // words[2]. The low byte 0xC9 splits into 01, 10, 00 and 11, which are 1, -2, 0 and -1. The
    // fields 01 that follow are the run of ones. 0x1B splits into 11, 10, 01 and 00, which are -1,
    // -2, 1 and 0.
    const uint32_t* words = f.header(f.put(packed));
    EXPECT_EQ(words[1], 0x555555C9u);
    EXPECT_EQ(words[2], 0x1Bu);
}

TEST(CopyIntStorageTest, EntryWords)
{
    // The copying kind keeps the hash's high half and the length in word 0, then the values
    // unchanged from word 1.
    Fixture f(COPY);
    Vector shortVector{4, -5, 6};
    const uint32_t* words = f.header(f.put(shortVector));
    EXPECT_EQ(words[0], (hashOf(shortVector) & 0xffff0000) | 3);
    EXPECT_EQ(static_cast<int32_t>(words[1]), 4);
    EXPECT_EQ(static_cast<int32_t>(words[3]), 6);

    // At 0x8000 values, word 0 holds 0x8000 in its low half and word 1 holds the count.
    Vector longVector(0x8000, 9);
    handle_t handle = f.put(longVector);
    words = f.header(handle);
    EXPECT_EQ(words[0], (hashOf(longVector) & 0xffff0000) | 0x8000);
    EXPECT_EQ(words[1], 0x8000u);
    EXPECT_EQ(f.get(handle, longVector.size()), longVector);
}

TEST(DiscreteStorageKindsTest, KindsAndNames)
{
    base::Ref<base::DataAllocator> allocator(new base::DataAllocator());
    struct Case
    {
        int32_t kind;
        bool compress;
        const char* name;
    };
    // Only kind 1 compresses; 0, 2 and -1 all give the copying store and its name.
    const Case cases[] = {{0, false, "Copy integers"},
                          {1, true, "Compress integers"},
                          {2, false, "Copy integers"},
                          {-1, false, "Copy integers"}};
    for (const Case& c : cases) {
        base::Ref<DiscreteStorage> store(storage::createDiscreteStorage(allocator.get(), 0, c.kind));
        EXPECT_EQ(dynamic_cast<CompressIntStorage*>(store.get()) != nullptr, c.compress) << c.kind;
        EXPECT_NE(dynamic_cast<CopyIntStorage*>(store.get()), nullptr);
        EXPECT_STREQ(storage::discreteStorageName(c.kind), c.name);
    }
    // Every store's Ref has gone out of scope, so only the test's own reference to the shared
    // allocator may remain.
    EXPECT_EQ(allocator->getRefCount(), 1) << "every store released its allocator";
}
