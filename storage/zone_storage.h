#ifndef ZALMIR_STORAGE_ZONE_STORAGE_H
#define ZALMIR_STORAGE_ZONE_STORAGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/data_allocator.h"
#include "base/hash.h"
#include "base/object.h"
#include "dbm/bound.h"
#include "dbm/dbm.h"
#include "storage/entry_memory.h"
#include "storage/handle.h"

/// Zone stores: the DBMs of visited states kept hash-consed and compact,
/// each with a use count, freed when its last use is released.
///
/// A handle names the stored form in the store's own slabs, or is null for
/// the DBM of dimension 1 (the reference clock alone, its one entry raw 1), which is
/// never stored. Relations (dbm::relation_t) are of the given DBM to the
/// stored one: dbm::SUPERSET when the given DBM contains the stored one,
/// dbm::SUBSET when it is included in it. All DBMs of one store have one dimension; the
/// given DBMs are closed and non-empty. Handles mean something only to the
/// store that made them.

namespace storage
{
    class ZoneStorage : public base::Object
    {
    public:
        /// Keyed setting; this base ignores every key.
        virtual void setProperty(const char* key, const void* value);

        /// Writes the stored DBM, closed, into out (d x d words) and returns d.
        virtual uint32_t load(raw_t* out, handle_t handle) const = 0;

        /// The handle of dbm (d x d, closed), counting one more use of it.
        /// Equal DBMs must come with equal hashes. Throws what the allocator
        /// or the heap throws; the store stays consistent.
        virtual handle_t store(const raw_t* dbm, uint32_t d, uint32_t hash) = 0;

        /// Drops one use; the entry is freed with its last use. A use count
        /// that once reached 0xFFFF stays there and the entry is never freed.
        virtual void release(handle_t handle) = 0;

        /// Relation of dbm to the stored DBM.
        virtual dbm::relation_t relation(const raw_t* dbm, uint32_t d, handle_t handle) = 0;

        /// dbm::SUBSET when dbm is included in the stored DBM (equal ones
        /// too), else dbm::DIFFERENT. This base asks relation.
        virtual dbm::relation_t inclusion(const raw_t* dbm, uint32_t d, handle_t handle);

        /// The relation, except that dbm::EQUAL may come out as dbm::SUBSET,
        /// for callers to whom both mean the same: telling them apart may
        /// cost decoding the stored form. This base asks relation.
        virtual dbm::relation_t relationUpToEqual(const raw_t* dbm, uint32_t d, handle_t handle);

        /// Raises every bound of dbm to the stored one where that is looser
        /// (entrywise maximum of raw bounds); the result is not closed again.
        virtual void maxInto(raw_t* dbm, uint32_t d, handle_t handle) = 0;
    };

    /// The table shared by the zone stores. Entry, in the store's own slabs:
    ///   word 0     reference of the next entry of the bucket (0 ends it)
    ///   word 1     hash
    ///   word 2     use count (16 bits)
    ///   from 3     the stored DBM
    /// The handle is the entry's reference (see EntryArena).
    class AbstractZoneStorage : public ZoneStorage
    {
    public:
        /// A table of 65536 buckets; it doubles when its live entry count
        /// exceeds (bucket count - 1) >> growthShift, up to 2^26 buckets,
        /// and never shrinks. Takes a reference on allocator (not null).
        AbstractZoneStorage(base::DataAllocator* allocator, uint8_t growthShift);
        ~AbstractZoneStorage() override;
        AbstractZoneStorage(const AbstractZoneStorage&) = delete;
        AbstractZoneStorage& operator=(const AbstractZoneStorage&) = delete;

        void release(handle_t handle) override;

        /// Live entries.
        uint32_t size() const { return count; }
        /// Buckets of the table (a power of two).
        uint32_t bucketCount() const { return mask + 1; }
        /// Use count of a stored DBM (0 for the null handle).
        uint32_t useCount(handle_t handle) const;
        /// Slabs the entries take.
        uint32_t slabCount() const { return arena.slabCount(); }
        /// The stored form of a handle (not null).
        const raw_t* storedOf(handle_t handle) const { return arena.at(handle) + ENTRY_WORDS; }

    protected:
        /// Words of an entry before the stored DBM.
        static constexpr uint32_t ENTRY_WORDS = 3;

        /// Allocation context of the encoded-DBM writer: the entry's
        /// reference comes back through it.
        struct EntryRequest
        {
            EntryArena* arena;
            uint32_t reference;
        };
        static int32_t* allocateEntry(size_t words, void* request);
        static void deallocateEntry(int32_t* entry, size_t words, void* request);
        EntryRequest newRequest() { return EntryRequest{&arena, 0}; }

        /// First entry of the bucket of hash (0 ends the chain), the entry
        /// after one, and the hash an entry was stored with.
        handle_t chainOf(uint32_t hash) const { return buckets[hash & mask]; }
        handle_t nextOf(handle_t handle) const { return static_cast<handle_t>(arena.at(handle)[0]); }
        uint32_t hashOf(handle_t handle) const { return static_cast<uint32_t>(arena.at(handle)[1]); }

        /// The handle after one more use (saturating at 0xFFFF).
        handle_t reuse(handle_t handle);

        /// Completes the entry of the request, written from word ENTRY_WORDS
        /// on by the caller (use count 1), puts it at the head of its bucket,
        /// grows the table when the growth rule asks for it and returns its
        /// handle.
        handle_t link(const EntryRequest& request, uint32_t hash);

        raw_t* writableStored(handle_t handle) { return arena.at(handle) + ENTRY_WORDS; }

        /// Words of the stored DBM of an entry.
        virtual size_t storedWords(const raw_t* stored) const = 0;

    private:
        void grow();

        base::Ref<base::DataAllocator> allocator;
        EntryArena arena;
        uint32_t count;
        uint32_t mask;
        int32_t growthShift;
        bool growthAllowed;
        handle_t* buckets;
    };

    /// Keeps the encoded DBM as a full copy without the diagonal, in 16-bit
    /// entries when allowed and every finite bound fits, else 32-bit.
    class DBMStorage : public AbstractZoneStorage
    {
    public:
        DBMStorage(base::DataAllocator* allocator, uint8_t growthShift, bool int16Allowed);
        ~DBMStorage() override;

        /// base::EXACT_RELATION (by identity) with a non-null value pointer to
        /// a bool sets the exact-relation flag (true at construction); without
        /// it relation only tells inclusion (dbm::SUBSET) from the rest
        /// (dbm::DIFFERENT).
        void setProperty(const char* key, const void* value) override;
        uint32_t load(raw_t* out, handle_t handle) const override;
        handle_t store(const raw_t* dbm, uint32_t d, uint32_t hash) override;
        dbm::relation_t relation(const raw_t* dbm, uint32_t d, handle_t handle) override;
        /// On the stored constraints alone, never decoding.
        dbm::relation_t inclusion(const raw_t* dbm, uint32_t d, handle_t handle) override;
        /// Decodes a stored minimal graph only when its constraints cannot
        /// tell a superset from a different zone.
        dbm::relation_t relationUpToEqual(const raw_t* dbm, uint32_t d, handle_t handle) override;
        void maxInto(raw_t* dbm, uint32_t d, handle_t handle) override;

        bool isExactRelation() const { return exactRelation; }

    protected:
        size_t storedWords(const raw_t* stored) const override;
        /// The scratch matrix, grown to (d + 2)^2 words when it holds fewer
        /// than d x d (it starts at 13 x 13 and never shrinks).
        raw_t* scratchFor(uint32_t d);

        /// The minimal-graph analysis of dbm with its [0][j] == BOUND_LE_0
        /// entries dropped (as stored), *count its marked entries. Kept for
        /// the last matrix analysed: one add relates a matrix to several
        /// stored zones and then stores it. Valid until the next call.
        uint32_t* droppedAnalysis(const raw_t* dbm, uint32_t d, uint32_t* count);

        bool int16Allowed;

    private:
        /// Whether the stored minimal graph (a valid one of dimension d)
        /// meets every constraint marked in bits that it does not store
        /// itself, that is whether its zone lies in dbm's.
        bool storedMeetsAnalysed(const raw_t* dbm, uint32_t d, const uint32_t* bits, const raw_t* stored,
                                 uint32_t header);
        /// The stored constraints by source clock, with room for one
        /// shortest-path search; all of it lives in paths.
        struct PathGraph
        {
            uint32_t* held;  // bit matrix of the stored constraints
            int32_t* first;  // d + 1 offsets into target and bound
            int32_t* target;
            raw_t* bound;
            raw_t* distance;  // d
            int32_t* queue;   // d
            int32_t* queued;  // d flags
        };
        /// Shortest paths from source over the stored constraints and the
        /// lower bounds x >= 0, into graph.distance.
        static void shortestFrom(uint32_t source, uint32_t d, const PathGraph& graph);

        bool exactRelation;
        uint32_t scratchCapacity;
        raw_t* scratch;
        std::vector<uint32_t> analysis;   // bit matrix of kept constraints; only grows
        std::vector<raw_t> analysedZone;  // the matrix it belongs to; empty when none
        uint32_t analysedDimension;
        uint32_t analysedCount;
        std::vector<int32_t> paths;  // the PathGraph arrays; only grows
    };

    /// Keeps the minimal constraint graph of each DBM.
    class MinDBMStorage : public DBMStorage
    {
    public:
        MinDBMStorage(base::DataAllocator* allocator, uint8_t growthShift, bool int16Allowed);

        /// Analyses dbm once for the whole chain walk and the encoding.
        handle_t store(const raw_t* dbm, uint32_t d, uint32_t hash) override;
    };

    /// Keeps the whole d x d matrix with d written over entry [0][0].
    class SimpleDBMStorage : public AbstractZoneStorage
    {
    public:
        SimpleDBMStorage(base::DataAllocator* allocator, uint8_t growthShift);

        void setProperty(const char* key, const void* value) override;
        uint32_t load(raw_t* out, handle_t handle) const override;
        handle_t store(const raw_t* dbm, uint32_t d, uint32_t hash) override;
        dbm::relation_t relation(const raw_t* dbm, uint32_t d, handle_t handle) override;
        void maxInto(raw_t* dbm, uint32_t d, handle_t handle) override;

        bool isExactRelation() const { return exactRelation; }

    protected:
        size_t storedWords(const raw_t* stored) const override;

    private:
        bool exactRelation;
    };

    /// Kinds: 0 "Simple DBM copy" (SimpleDBMStorage), 1 "DBM copy without
    /// diagonal" (DBMStorage, 32-bit), 2 "DBM copy on int16 without diagonal"
    /// (DBMStorage, 16-bit allowed), 3 "DBM minimal graph reduction"
    /// (MinDBMStorage, 32-bit), 4 "DBM minimal graph reduction on int16"
    /// (MinDBMStorage, 16-bit allowed); any other kind is kind 1. The new
    /// store has no holder yet (reference count 0).
    ZoneStorage* createZoneStorage(base::DataAllocator* allocator, uint8_t growthShift, int32_t kind);

    /// The name of a kind, as createZoneStorage reads it.
    const char* zoneStorageName(int32_t kind);
}

#endif
