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
            allocator.deallocate(block, even);
            block = allocator.allocate(even + 1);
            if (aligned(block)) {
                *placement = EXTRA_WORD;
                return block;
            }
            *placement = EXTRA_WORD | LEADING_WORD;
            return block + 1;
        }

        void deallocate(base::DataAllocator& allocator, int32_t* entry, size_t words, placement_t placement)
        {
            size_t lead = (placement & LEADING_WORD) ? 1 : 0;
            size_t extra = (placement & EXTRA_WORD) ? 1 : 0;
            allocator.deallocate(entry - lead, evenWords(words) + extra);
        }
    }
}
