#ifndef ZALMIR_STORAGE_DISCRETE_STORAGE_H
#define ZALMIR_STORAGE_DISCRETE_STORAGE_H

#include <cstddef>
#include <cstdint>

#include "base/data_allocator.h"
#include "base/hash.h"
#include "base/object.h"
#include "storage/handle.h"

/// Discrete stores: the integer vectors of visited states (locations,
/// integer values, meta values) kept hash-consed, one handle per vector.
/// Storing a vector equal to a stored one, with an equal hash, gives the same
/// handle, so handles compare vectors. Entries come from a shared
/// base::DataAllocator and are never freed one by one: memory goes back when
/// the allocator itself is destroyed. Handles mean something only to the
/// store that made them, and only while its allocator lives.

namespace storage
{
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

    /// Plain copies. Entry (64-bit form of the one-word links):
    ///   words 0-1  next entry of the bucket (SingleLinkNode::next)
    ///   word 2     header: (hash & 0xffff0000) | (n < 0x8000 ? n : 0x8000)
    ///   word 3     n, only when n >= 0x8000
    ///   then       the n values
    /// The handle is the address of the header word.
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

    protected:
        /// Words of an entry before its header word: the link.
        static constexpr size_t LINK_WORDS = sizeof(SingleLinkNode*) / sizeof(int32_t);

        /// First entry of the bucket of hash.
        SingleLinkNode* chainOf(uint32_t hash) const { return buckets[hash & mask]; }

        /// A new entry of words words (link and header included) whose link
        /// and header are set; the rest is the caller's to write.
        SingleLinkNode* newEntry(size_t words, uint32_t header);

        /// Puts a finished entry at the head of the bucket of hash and grows
        /// the table when the growth rule asks for it.
        void link(SingleLinkNode* entry, uint32_t hash);

        static handle_t handleOf(const SingleLinkNode* entry)
        {
            return reinterpret_cast<handle_t>(&entry->hash);
        }
        static uint32_t* headerOf(SingleLinkNode* entry) { return &entry->hash; }
        static const uint32_t* headerOf(handle_t handle) { return reinterpret_cast<const uint32_t*>(handle); }

    private:
        uint32_t count;
        uint32_t mask;
        int32_t growthShift;
        bool growthAllowed;
        SingleLinkNode** buckets;
    };

    /// Each vector in the smallest of several encodings; many need no
    /// memory beyond the handle. Handle forms, told by the low two bits:
    ///   0           the empty vector
    ///   ..01        a run: bits 2-30 n, bit 31 set for -1, clear for 0
    ///   ..10        inline: bits 2-3 log2 of the field width w (1, 2, 4, 8),
    ///               bits 4.. the count in 5 - log2 w bits, then the fields;
    ///               count 0 (w = 8) is one value in bits 6-31 (signed)
    ///   ..00        the address of a packed record's header word
    /// Packed record:
    ///   words 0-1  next record of the bucket
    ///   word 2     header: bits 0-2 log2 w (1 .. 5), bit 3 long count, bits
    ///              5-15 n when n <= 2047, bits 16-31 hash & 0xffff0000
    ///   word 3     n, only with the long-count bit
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
