/*
 * Provides the memory under the stores' entries. entry_memory::allocate takes blocks from
 * base::DataAllocator aligned to pointer alignment, retrying with one extra word and recording in
 * a placement value how to give the block back. EntryArena cuts such blocks into slabs and hands
 * out 32-bit references: slab number shifted by SLAB_BITS plus an offset in two-word units. It
 * bumps a top position through the current slab, opens slabs as needed, and recycles freed entries
 * through per-size free lists threaded through the entries' first words.
 */
#include "storage/entry_memory.h"

namespace storage
{
    namespace entry_memory
    {
        namespace
        {
            constexpr placement_t EXTRA_WORD = 1;    // the block has one word more than the entry
            constexpr placement_t LEADING_WORD = 2;  // the entry starts one word into the block

            bool aligned(const int32_t* block)
            {
                return reinterpret_cast<uintptr_t>(block) % alignof(void*) == 0;
            }

            size_t evenWords(size_t words)
            {
                // Rounds up to whole pairs of words, e.g. 5 to 6.
                return words + (words & 1);
            }
        }

        int32_t* allocate(base::DataAllocator& allocator, size_t words, placement_t* placement)
        {
            size_t even = evenWords(words);
            int32_t* block = allocator.allocate(even);
            if (aligned(block)) {
                *placement = 0;
                return block;
            }
            // The misaligned block goes back before the one-word-larger request.
            allocator.deallocate(block, even);
            block = allocator.allocate(even + 1);
            if (aligned(block)) {
                *placement = EXTRA_WORD;
                return block;
            }
            *placement = EXTRA_WORD | LEADING_WORD;
            // With 8-byte pointer alignment, a 4-byte-aligned block that is not 8-aligned becomes
            // aligned one word in.
            return block + 1;
        }

        void deallocate(base::DataAllocator& allocator, int32_t* entry, size_t words, placement_t placement)
        {
            size_t lead = (placement & LEADING_WORD) ? 1 : 0;
            size_t extra = (placement & EXTRA_WORD) ? 1 : 0;
            // placement restores the block's real start and size, e.g. 5 words with both flags
            // free 7 words from entry - 1.
            allocator.deallocate(entry - lead, evenWords(words) + extra);
        }
    }
}

namespace storage
{
    const char* HandleSpaceExhausted::what() const noexcept
    {
        return "A state store ran out of 32-bit handles";
    }

    namespace
    {
        // Entries up to a slab are recycled; larger ones stay with their slabs.
        constexpr size_t MAX_FREE_UNITS = EntryArena::SLAB_UNITS;
    }

    // Slab 0 is a null placeholder, so no reference is 0 and 0 can end free lists and bucket
    // chains; maxSlabs caps slab numbers so references fit referenceBits bits.
    EntryArena::EntryArena(base::DataAllocator& allocator, uint32_t referenceBits)
        : allocator(allocator), slabs(1, nullptr),
          maxSlabs(referenceBits >= 32 ? 1u << (32 - SLAB_BITS) : 1u << (referenceBits - SLAB_BITS)), top(0),
          limit(0)
    {
    }

    uint32_t EntryArena::openSlabs(size_t span)
    {
        size_t first = slabs.size();
        if (first + span > maxSlabs) {
            throw HandleSpaceExhausted();
        }
        // Room first, so that a failure leaves the arena as it was.
        slabs.reserve(first + span);
        entry_memory::placement_t placement;
        int32_t* block = entry_memory::allocate(allocator, span * SLAB_WORDS, &placement);
        // The span slabs are consecutive in one block, so an entry longer than a slab runs from
        // its first slab into the next.
        for (size_t k = 0; k < span; ++k) {
            slabs.push_back(block + k * SLAB_WORDS);
        }
        return static_cast<uint32_t>(first);
    }

    void EntryArena::keepFree(uint32_t reference, uint32_t units)
    {
        if (units >= freeLists.size()) {
            return;  // larger than any entry recycled: left unused
        }
        int32_t* entry = at(reference);
        // The freed entry's first word links to the previous head; 0 ends the list.
        entry[0] = static_cast<int32_t>(freeLists[units]);
        freeLists[units] = reference;
    }

    uint32_t EntryArena::allocate(size_t words)
    {
        // Sizes are in two-word units rounded up: 5 words take 3 units, and 0 words still take 1.
        size_t units = (words + 1) / 2;
        if (units == 0) {
            units = 1;
        }
        if (units <= MAX_FREE_UNITS && units >= freeLists.size()) {
            // Sized here so that freeing never allocates.
            freeLists.resize(units + 1, 0);
        }
        // A recycled entry of exactly this unit count is reused before top moves.
        if (units < freeLists.size() && freeLists[units] != 0) {
            uint32_t reference = freeLists[units];
            freeLists[units] = static_cast<uint32_t>(at(reference)[0]);
            return reference;
        }
        if (units > SLAB_UNITS) {
            // Slabs of its own in a row; the last one's rest stays unused.
            size_t span = (units + SLAB_UNITS - 1) / SLAB_UNITS;
            // The reference is offset 0 of the first new slab.
            return openSlabs(span) << SLAB_BITS;
        }
        // True on the first call, since top and limit start at 0, which also makes rest 0.
        if (top + units > limit) {
            uint64_t rest = limit - top;
            uint32_t oldTop = static_cast<uint32_t>(top);
            uint32_t slab = openSlabs(1);
            // The old slab's tail is recycled only after the new slab opened, so a throw leaves
            // top and limit unchanged; e.g. 3 units left when 5 are asked become a free 3-unit
            // entry if that size's list exists.
            if (rest != 0) {
                keepFree(oldTop, static_cast<uint32_t>(rest));
            }
            top = uint64_t(slab) << SLAB_BITS;
            limit = top + SLAB_UNITS;
        }
        uint32_t reference = static_cast<uint32_t>(top);
        top += units;
        return reference;
    }

    void EntryArena::deallocate(uint32_t reference, size_t words)
    {
        size_t units = (words + 1) / 2;
        // Rounds as allocate does, so the entry joins the list that a request of the same word
        // count pops from.
        keepFree(reference, static_cast<uint32_t>(units == 0 ? 1 : units));
    }
}
