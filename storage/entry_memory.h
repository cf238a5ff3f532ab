#ifndef ZALMIR_STORAGE_ENTRY_MEMORY_H
#define ZALMIR_STORAGE_ENTRY_MEMORY_H

// Table entries of the stores; not part of the interface.

#include <cstddef>
#include <cstdint>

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
}

#endif
