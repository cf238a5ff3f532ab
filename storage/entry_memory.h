#ifndef ZALMIR_STORAGE_ENTRY_MEMORY_H
#define ZALMIR_STORAGE_ENTRY_MEMORY_H

// Table entries of the stores; not part of the interface.

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "base/check.h"
#include "base/data_allocator.h"

namespace storage
{
    namespace entry_memory
    {
        /// Where an entry lies in the block it was cut from (see allocate).
        typedef uint32_t placement_t;

        /// An entry of words 32-bit words whose first word is aligned for a
        /// pointer, so that its link words can hold one. The allocator's
        /// blocks are only word-aligned: an entry is rounded up to an even
        /// number of words (which keeps the allocator's pools aligned for the
        /// next entry), and when the block still comes back misaligned (some
        /// other user cut an odd block) one more word is taken and the entry
        /// starts where the alignment allows. *placement records that choice
        /// for deallocate. Throws what the allocator throws.
        int32_t* allocate(base::DataAllocator& allocator, size_t words, placement_t* placement);

        /// Returns an entry of words words with its placement to the allocator.
        void deallocate(base::DataAllocator& allocator, int32_t* entry, size_t words, placement_t placement);
    }

    /// A store has used up the references of its handles: more entries would
    /// need more than 32 bits to name them.
    class HandleSpaceExhausted : public std::bad_alloc
    {
    public:
        const char* what() const noexcept override;
    };

    /// The entries of one store, named by 32-bit references instead of
    /// addresses. Entries are cut from slabs of SLAB_WORDS words taken from
    /// the shared allocator; a reference is (slab number << SLAB_BITS) | the
    /// entry's offset in 8-byte units, slab numbers starting at 1 so that no
    /// reference is 0. Every entry is aligned for a pointer and a whole
    /// number of units. Freed entries are kept on one free list per size and
    /// reused first. The slabs are never handed back one by one: they go
    /// with the allocator, as every block of the stores always has (handing
    /// a slab back would make the allocator keep a free list per slab size).
    class EntryArena
    {
    public:
        static constexpr uint32_t SLAB_BITS = 18;
        static constexpr uint32_t SLAB_UNITS = 1u << SLAB_BITS;
        static constexpr size_t SLAB_WORDS = size_t(SLAB_UNITS) * 2;

        /// References below 2^referenceBits (at most 32), so that a store may
        /// keep the other bits of its handles for tags.
        EntryArena(base::DataAllocator& allocator, uint32_t referenceBits);
        EntryArena(const EntryArena&) = delete;
        EntryArena& operator=(const EntryArena&) = delete;

        /// The reference of a new entry of words words (not 0). An entry
        /// larger than a slab takes several slabs in a row. Throws
        /// HandleSpaceExhausted when its reference would not fit, and what
        /// the allocator throws; the arena stays as it was.
        uint32_t allocate(size_t words);

        /// Takes back the entry of words words at reference.
        void deallocate(uint32_t reference, size_t words);

        /// The first word of the entry at reference, which this arena handed
        /// out. Every handle of the stores passes here: a stale or foreign
        /// reference would land inside another slab's entries, where the
        /// sanitizers see valid memory.
        int32_t* at(uint32_t reference) const
        {
            // Slab 0 holds no entry, which refuses reference 0 as well.
            ZALMIR_CHECK((reference >> SLAB_BITS) != 0 && (reference >> SLAB_BITS) < slabs.size());
            return slabs[reference >> SLAB_BITS] + size_t(reference & (SLAB_UNITS - 1)) * 2;
        }

        /// Slabs in use, counting the slabs spanned by large entries.
        uint32_t slabCount() const { return static_cast<uint32_t>(slabs.size() - 1); }

    private:
        uint32_t openSlabs(size_t span);
        void keepFree(uint32_t reference, uint32_t units);

        base::DataAllocator& allocator;
        std::vector<int32_t*> slabs;      // [0] unused: no reference is 0
        std::vector<uint32_t> freeLists;  // by size in units: first free entry, linked through word 0
        uint32_t maxSlabs;                // slab numbers stay below this
        uint64_t top;                     // reference of the first free unit of the last slab
        uint64_t limit;                   // reference just past the last slab
    };
}

#endif
