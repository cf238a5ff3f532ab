#ifndef ZALMIR_STORAGE_DISCRETE_STORAGE_H
#define ZALMIR_STORAGE_DISCRETE_STORAGE_H

#include <cstddef>
#include <cstdint>

#include "base/data_allocator.h"
#include "base/hash.h"
#include "base/object.h"
#include "storage/entry_memory.h"
#include "storage/handle.h"

/// Discrete stores: the integer vectors of visited states (locations,
/// integer values, meta values) kept hash-consed, one handle per vector.
/// Storing a vector equal to a stored one, with an equal hash, gives the same
/// handle, so handles compare vectors. Entries lie in slabs cut from a shared
/// base::DataAllocator and are never freed one by one: the slabs go back
/// with the store. Handles mean something only to the
/// store that made them, and only while it lives.

namespace storage
{
    /// The longest vector that every store of a state's values keeps,
    /// whatever its values. An entry is one block of the shared allocator,
    /// at most base::DataAllocator::POOL_WORDS words (an entry longer than a
    /// slab takes slabs in a row, cut as one block); beside its values a
    /// plain copy, or a packed record of 32-bit fields, needs three words and
    /// a state set's shared vector six, plus one when its block comes back
    /// misaligned.
    constexpr uint32_t MAX_VECTOR_LENGTH = static_cast<uint32_t>(base::DataAllocator::POOL_WORDS) - 8;

    class DiscreteStorage : public base::Object
    {
    public:
        /// Takes a reference on allocator (not null).
        explicit DiscreteStorage(base::DataAllocator* allocator);
        ~DiscreteStorage() override;

        /// Writes the stored vector into out, which must hold its length,
        /// and returns the length (0 for the null handle).
        virtual uint32_t load(int32_t* out, handle_t handle) const = 0;

        /// The handle of the vector of n values; the null handle for n = 0.
        /// Equal vectors must come with equal hashes (the engine passes
        /// hash_words of the vector, seed 0); the hash only picks the bucket.
        /// Throws what the allocator or the heap throws; the store stays
        /// consistent (the vector may then be stored without its handle).
        virtual handle_t store(const int32_t* values, uint32_t n, uint32_t hash) = 0;

        /// The n values equal the stored vector (same length, same values);
        /// against the null handle exactly when n = 0.
        virtual bool equal(const int32_t* values, uint32_t n, handle_t handle) const = 0;

        /// Nothing: entries live as long as the allocator.
        virtual void release(handle_t handle) = 0;

    protected:
        base::DataAllocator& getAllocator() const { return *allocator; }

    private:
        base::Ref<base::DataAllocator> allocator;
    };

    /// Plain copies. Entry, in the store's own slabs:
    ///   word 0     reference of the next entry of the bucket (0 ends it)
    ///   word 1     header: (hash & 0xffff0000) | (n < 0x8000 ? n : 0x8000)
    ///   word 2     n, only when n >= 0x8000
    ///   then       the n values
    /// The handle is the entry's reference shifted left by two (the low two
    /// bits stay clear), so a store holds up to 2^30 8-byte units of entries.
    class CopyIntStorage : public DiscreteStorage
    {
    public:
        /// A table of 65536 buckets; it doubles when its entry count exceeds
        /// (bucket count - 1) >> growthShift, up to 2^26 buckets.
        CopyIntStorage(base::DataAllocator* allocator, uint8_t growthShift);
        ~CopyIntStorage() override;
        CopyIntStorage(const CopyIntStorage&) = delete;
        CopyIntStorage& operator=(const CopyIntStorage&) = delete;

        uint32_t load(int32_t* out, handle_t handle) const override;
        handle_t store(const int32_t* values, uint32_t n, uint32_t hash) override;
        bool equal(const int32_t* values, uint32_t n, handle_t handle) const override;
        void release(handle_t handle) override;

        /// Entries in the table.
        uint32_t size() const { return count; }
        /// Buckets of the table (a power of two).
        uint32_t bucketCount() const { return mask + 1; }
        /// Slabs the entries take.
        uint32_t slabCount() const { return arena.slabCount(); }
        /// The header word of the entry of a record handle (the words after
        /// it follow the layout above).
        const uint32_t* headerOf(handle_t handle) const
        {
            return reinterpret_cast<const uint32_t*>(arena.at(handle >> 2) + 1);
        }

    protected:
        /// A new entry of 2 + dataWords words whose link and header are set;
        /// the rest is the caller's to write. Returns its handle.
        handle_t newEntry(size_t dataWords, uint32_t header);

        /// Puts a finished entry at the head of the bucket of hash and grows
        /// the table when the growth rule asks for it.
        void link(handle_t handle, uint32_t hash);

        /// First entry of the bucket of hash (a handle; 0 ends the chain),
        /// and the entry after one.
        handle_t chainOf(uint32_t hash) const { return buckets[hash & mask]; }
        handle_t nextOf(handle_t handle) const { return static_cast<handle_t>(arena.at(handle >> 2)[0]); }
        uint32_t* writableHeader(handle_t handle)
        {
            return reinterpret_cast<uint32_t*>(arena.at(handle >> 2) + 1);
        }

    private:
        void grow();

        EntryArena arena;
        uint32_t count;
        uint32_t mask;
        int32_t growthShift;
        bool growthAllowed;
        handle_t* buckets;
    };

    /// Each vector in the smallest of several encodings; many need no
    /// memory beyond the handle. Handle forms, told by the low two bits:
    ///   0           the empty vector
    ///   ..01        a run: bits 2-30 n, bit 31 set for -1, clear for 0
    ///   ..10        inline: bits 2-3 log2 of the field width w (1, 2, 4, 8),
    ///               bits 4.. the count in 5 - log2 w bits, then the fields;
    ///               count 0 (w = 8) is one value in bits 6-31 (signed)
    ///   ..00        a packed record, named as the plain copies' entries
    /// Packed record:
    ///   word 0     next record of the bucket
    ///   word 1     header: bits 0-2 log2 w (1 .. 5), bit 3 long count, bits
    ///              5-15 n when n <= 2047, bits 16-31 hash & 0xffff0000
    ///   word 2     n, only with the long-count bit
    ///   then       the values in w-bit fields (width 32: a plain copy)
    /// The encoding depends on the vector alone (and the hash's high half for
    /// records), so equal vectors with equal hashes give equal handles.
    class CompressIntStorage : public CopyIntStorage
    {
    public:
        CompressIntStorage(base::DataAllocator* allocator, uint8_t growthShift);

        uint32_t load(int32_t* out, handle_t handle) const override;
        handle_t store(const int32_t* values, uint32_t n, uint32_t hash) override;
        bool equal(const int32_t* values, uint32_t n, handle_t handle) const override;
    };

    /// Kind 1 "Compress integers" makes a CompressIntStorage; kind 0 "Copy
    /// integers", and any other kind, a CopyIntStorage. The new store has no
    /// holder yet (reference count 0).
    DiscreteStorage* createDiscreteStorage(base::DataAllocator* allocator, uint8_t growthShift, int32_t kind);

    /// "Copy integers" or "Compress integers", as createDiscreteStorage reads kind.
    const char* discreteStorageName(int32_t kind);
}

#endif
