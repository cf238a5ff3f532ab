#include "storage/zone_storage.h"

#include <cassert>
#include <new>

#include "base/property_keys.h"
#include "base/word_array.h"
#include "dbm/dbm.h"
#include "dbm/mingraph.h"

namespace storage
{
    namespace
    {
        constexpr uint32_t INITIAL_MASK = 0xffff;
        constexpr uint32_t LAST_GROWTH_MASK = 0x3ffffff;  // 2^26 buckets: chains lengthen from here
        constexpr uint32_t HASH_HIGH = 0xffff0000;
        constexpr uint32_t USE_COUNT = 0xffff;
        constexpr uint32_t PLACEMENT_WORD = 5;
        constexpr uint32_t INITIAL_SCRATCH = 13;

        static_assert(sizeof(DoubleLinkNode) <= PLACEMENT_WORD * sizeof(int32_t) + sizeof(int32_t),
                      "the placement word lies in the padding of the link node");
        static_assert(offsetof(DoubleLinkNode, hash) + sizeof(uint32_t) <= PLACEMENT_WORD * sizeof(int32_t),
                      "the placement word follows the hash word");

        bool sameHashHigh(const DoubleLinkNode* entry, uint32_t hash)
        {
            return ((entry->hash ^ hash) & HASH_HIGH) == 0;
        }

        /// The exact-relation flag from a property value: its first byte.
        void readFlag(const char* key, const void* value, bool* flag)
        {
            if (key == base::EXACT_RELATION && value != nullptr) {
                *flag = *static_cast<const unsigned char*>(value) != 0;
            }
        }
    }

    // ------------------------------------------------------------------------
    // ZoneStorage

    void ZoneStorage::setProperty(const char*, const void*) {}

    // ------------------------------------------------------------------------
    // AbstractZoneStorage

    AbstractZoneStorage::AbstractZoneStorage(base::DataAllocator* allocator, uint8_t growthShift)
        : allocator(allocator), count(0), mask(INITIAL_MASK), growthShift(growthShift), growthAllowed(true),
          buckets(new DoubleLinkNode*[INITIAL_MASK + 1]())
    {
        assert(allocator != nullptr);
    }

    AbstractZoneStorage::~AbstractZoneStorage()
    {
        // Entries left go with the allocator.
        delete[] buckets;
    }

    int32_t* AbstractZoneStorage::allocateEntry(size_t words, void* request)
    {
        EntryRequest* entry = static_cast<EntryRequest*>(request);
        return entry_memory::allocate(*entry->allocator, words, &entry->placement);
    }

    void AbstractZoneStorage::deallocateEntry(int32_t* entry, size_t words, void* request)
    {
        EntryRequest* owner = static_cast<EntryRequest*>(request);
        entry_memory::deallocate(*owner->allocator, entry, words, owner->placement);
    }

    uint32_t AbstractZoneStorage::useCount(handle_t handle)
    {
        return handle == 0 ? 0 : entryOf(handle)->hash & USE_COUNT;
    }

    handle_t AbstractZoneStorage::reuse(DoubleLinkNode* entry)
    {
        if ((entry->hash & USE_COUNT) != USE_COUNT) {
            ++entry->hash;
        }
        return reinterpret_cast<handle_t>(storedOf(entry));
    }

    handle_t AbstractZoneStorage::link(int32_t* words, entry_memory::placement_t placement, uint32_t hash)
    {
        // The node is built before its placement word is written: its
        // construction may write the padding that holds that word.
        DoubleLinkNode* entry = new (words) DoubleLinkNode{nullptr, nullptr, (hash & HASH_HIGH) | 1};
        words[PLACEMENT_WORD] = static_cast<int32_t>(placement);
        DoubleLinkNode** slot = &buckets[hash & mask];
        entry->next = *slot;
        entry->back = slot;
        if (*slot != nullptr) {
            (*slot)->back = &entry->next;
        }
        *slot = entry;
        ++count;
        uint32_t limit = growthShift < 32 ? mask >> growthShift : 0;
        if (count > limit && growthAllowed) {
            rehash_double(&buckets, &mask);
            growthAllowed = mask < LAST_GROWTH_MASK;
        }
        return reinterpret_cast<handle_t>(storedOf(entry));
    }

    void AbstractZoneStorage::release(handle_t handle)
    {
        if (handle == 0) {
            return;
        }
        DoubleLinkNode* entry = entryOf(handle);
        uint32_t uses = entry->hash & USE_COUNT;
        if (uses == USE_COUNT) {
            return;  // saturated: the entry stays until the allocator goes
        }
        --entry->hash;
        if (uses > 1) {
            return;
        }
        *entry->back = entry->next;
        if (entry->next != nullptr) {
            entry->next->back = entry->back;
        }
        --count;
        int32_t* words = reinterpret_cast<int32_t*>(entry);
        entry_memory::placement_t placement = static_cast<entry_memory::placement_t>(words[PLACEMENT_WORD]);
        size_t size = ENTRY_WORDS + storedWords(storedOf(entry));
        entry_memory::deallocate(getAllocator(), words, size, placement);
    }

    // ------------------------------------------------------------------------
    // DBMStorage

    DBMStorage::DBMStorage(base::DataAllocator* allocator, uint8_t growthShift, bool int16Allowed)
        : AbstractZoneStorage(allocator, growthShift), int16Allowed(int16Allowed), exactRelation(true),
          scratchCapacity(INITIAL_SCRATCH), scratch(new raw_t[INITIAL_SCRATCH * INITIAL_SCRATCH])
    {
    }

    DBMStorage::~DBMStorage()
    {
        delete[] scratch;
    }

    void DBMStorage::setProperty(const char* key, const void* value)
    {
        readFlag(key, value, &exactRelation);
    }

    raw_t* DBMStorage::scratchFor(uint32_t d)
    {
        if (scratchCapacity < d) {
            size_t capacity = size_t(d) + 2;
            raw_t* larger = new raw_t[capacity * capacity];
            delete[] scratch;
            scratch = larger;
            scratchCapacity = static_cast<uint32_t>(capacity);
        }
        return scratch;
    }

    size_t DBMStorage::storedWords(const raw_t* stored) const
    {
        return mingraph_size_words(stored);
    }

    uint32_t DBMStorage::load(raw_t* out, handle_t handle) const
    {
        if (handle == 0) {
            out[0] = BOUND_LE_0;
            return 1;
        }
        return mingraph_decode(out, storedOf(handle));
    }

    handle_t DBMStorage::store(const raw_t* dbm, uint32_t d, uint32_t hash)
    {
        if (d <= 1) {
            return 0;
        }
        for (DoubleLinkNode* entry = chainOf(hash); entry != nullptr; entry = entry->next) {
            if (sameHashHigh(entry, hash) && mingraph_equals(dbm, d, storedOf(entry))) {
                return reuse(entry);
            }
        }
        EntryRequest request{&getAllocator(), 0};
        int32_t* entry = mingraph_encode(dbm, d, false, int16Allowed, &request, allocateEntry,
                                         deallocateEntry, ENTRY_WORDS);
        return link(entry, request.placement, hash);
    }

    int32_t DBMStorage::relation(const raw_t* dbm, uint32_t d, handle_t handle)
    {
        if (handle == 0) {
            return exactRelation ? dbm::EQUAL : dbm::SUBSET;
        }
        // With the scratch matrix the encoded form is decoded when its own
        // constraints cannot decide; without it only inclusion is told.
        raw_t* buffer = exactRelation ? scratchFor(d) : nullptr;
        return static_cast<int32_t>(mingraph_compare(dbm, d, storedOf(handle), buffer));
    }

    void DBMStorage::maxInto(raw_t* dbm, uint32_t d, handle_t handle)
    {
        if (handle == 0) {
            return;
        }
        raw_t* buffer = scratchFor(d);
        mingraph_convex_hull(dbm, d, storedOf(handle), buffer);
    }

    // ------------------------------------------------------------------------
    // MinDBMStorage

    MinDBMStorage::MinDBMStorage(base::DataAllocator* allocator, uint8_t growthShift, bool int16Allowed)
        : DBMStorage(allocator, growthShift, int16Allowed)
    {
    }

    handle_t MinDBMStorage::store(const raw_t* dbm, uint32_t d, uint32_t hash)
    {
        if (d <= 1) {
            return 0;
        }
        if (analysis.size() < mingraph_bit_words(d)) {
            analysis.resize(mingraph_bit_words(d));
        }
        uint32_t* bits = analysis.data();
        uint32_t kept = mingraph_analyse(dbm, d, bits);
        for (DoubleLinkNode* entry = chainOf(hash); entry != nullptr; entry = entry->next) {
            if (sameHashHigh(entry, hash) && mingraph_equals_analysed(dbm, d, bits, &kept, storedOf(entry))) {
                return reuse(entry);
            }
        }
        EntryRequest request{&getAllocator(), 0};
        int32_t* entry = mingraph_encode_analysed(dbm, d, bits, kept, int16Allowed, &request, allocateEntry,
                                                  deallocateEntry, ENTRY_WORDS);
        return link(entry, request.placement, hash);
    }

    // ------------------------------------------------------------------------
    // SimpleDBMStorage

    SimpleDBMStorage::SimpleDBMStorage(base::DataAllocator* allocator, uint8_t growthShift)
        : AbstractZoneStorage(allocator, growthShift), exactRelation(true)
    {
    }

    void SimpleDBMStorage::setProperty(const char* key, const void* value)
    {
        readFlag(key, value, &exactRelation);
    }

    size_t SimpleDBMStorage::storedWords(const raw_t* stored) const
    {
        size_t d = static_cast<uint32_t>(stored[0]);
        return d * d;
    }

    uint32_t SimpleDBMStorage::load(raw_t* out, handle_t handle) const
    {
        if (handle == 0) {
            out[0] = BOUND_LE_0;
            return 1;
        }
        const raw_t* stored = storedOf(handle);
        uint32_t d = static_cast<uint32_t>(stored[0]);
        copy_words(out, stored, size_t(d) * d);
        out[0] = BOUND_LE_0;
        return d;
    }

    handle_t SimpleDBMStorage::store(const raw_t* dbm, uint32_t d, uint32_t hash)
    {
        if (d <= 1) {
            return 0;
        }
        size_t n = size_t(d) * d;
        // [0][0] holds the dimension and the last diagonal entry is always
        // BOUND_LE_0: neither is compared.
        for (DoubleLinkNode* entry = chainOf(hash); entry != nullptr; entry = entry->next) {
            const raw_t* stored = storedOf(entry);
            if (sameHashHigh(entry, hash) && static_cast<uint32_t>(stored[0]) == d
                && equal_ints(stored + 1, dbm + 1, n - 2)) {
                return reuse(entry);
            }
        }
        EntryRequest request{&getAllocator(), 0};
        int32_t* entry = allocateEntry(ENTRY_WORDS + n, &request);
        raw_t* stored = entry + ENTRY_WORDS;
        copy_words(stored, dbm, n);
        stored[0] = static_cast<raw_t>(d);
        return link(entry, request.placement, hash);
    }

    int32_t SimpleDBMStorage::relation(const raw_t* dbm, uint32_t d, handle_t handle)
    {
        if (handle == 0) {
            return exactRelation ? dbm::EQUAL : dbm::SUBSET;
        }
        raw_t* stored = const_cast<raw_t*>(storedOf(handle));
        if (exactRelation) {
            stored[0] = BOUND_LE_0;
            int32_t result = static_cast<int32_t>(dbm_compare(dbm, stored, d));
            stored[0] = static_cast<raw_t>(d);
            return result;
        }
        size_t last = size_t(d) * d - 1;
        for (size_t k = 1; k < last; ++k) {
            if (dbm[k] > stored[k]) {
                return dbm::DIFFERENT;
            }
        }
        return dbm::SUBSET;
    }

    void SimpleDBMStorage::maxInto(raw_t* dbm, uint32_t d, handle_t handle)
    {
        if (handle == 0) {
            return;
        }
        raw_t* stored = const_cast<raw_t*>(storedOf(handle));
        stored[0] = BOUND_LE_0;
        dbm_convex_hull(dbm, stored, d);
        stored[0] = static_cast<raw_t>(d);
    }

    // ------------------------------------------------------------------------
    // Kinds

    ZoneStorage* createZoneStorage(base::DataAllocator* allocator, uint8_t growthShift, int32_t kind)
    {
        switch (kind) {
        case 0:
            return new SimpleDBMStorage(allocator, growthShift);
        case 2:
            return new DBMStorage(allocator, growthShift, true);
        case 3:
            return new MinDBMStorage(allocator, growthShift, false);
        case 4:
            return new MinDBMStorage(allocator, growthShift, true);
        default:
            return new DBMStorage(allocator, growthShift, false);
        }
    }

    const char* zoneStorageName(int32_t kind)
    {
        switch (kind) {
        case 0:
            return "Simple DBM copy";
        case 2:
            return "DBM copy on int16 without diagonal";
        case 3:
            return "DBM minimal graph reduction";
        case 4:
            return "DBM minimal graph reduction on int16";
        default:
            return "DBM copy without diagonal";
        }
    }
}
