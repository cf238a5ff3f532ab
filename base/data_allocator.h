#ifndef ZALMIR_BASE_DATA_ALLOCATOR_H
#define ZALMIR_BASE_DATA_ALLOCATOR_H

#include "base/object.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>

// Pools hold 4194304 words (16 MB). The fuzz build makes them smaller: under
// AddressSanitizer every pool costs milliseconds to make and release.
#ifndef ZALMIR_DATA_POOL_WORDS
#define ZALMIR_DATA_POOL_WORDS 4194304
#endif

namespace base
{
    /// Pool allocator of blocks counted in 32-bit words, shared (by reference
    /// count) among the stores of one state set. Blocks are cut from pools of
    /// POOL_WORDS words and recycled through one free list per block size;
    /// memory goes back to the heap only on reset and destruction.
    /// Blocks carry no header: the caller passes a block's size back when it
    /// frees it. Blocks are 4-byte aligned only.
    class DataAllocator : public Object
    {
    public:
        /// Block space of one pool, in words.
        static constexpr size_t POOL_WORDS = ZALMIR_DATA_POOL_WORDS;

        /// Opens the first pool; throws std::bad_alloc when the heap is exhausted.
        DataAllocator();
        DataAllocator(const DataAllocator&) = delete;
        DataAllocator& operator=(const DataAllocator&) = delete;
        ~DataAllocator() override;

        /// A block of n words: null for n = 0. Throws std::bad_alloc when the
        /// heap is exhausted or n exceeds POOL_WORDS (no pool can hold it).
        int32_t* allocate(size_t n);

        /// Takes back a block of n words obtained from allocate(n); nothing for n = 0.
        void deallocate(int32_t* block, size_t n);

        /// Drops every block at once: keeps only the most recent pool, empty,
        /// and clears every free list.
        void reset();

        /// True when block lies in a used part of some pool and is not on the
        /// free list of n-word blocks.
        bool isAllocated(const int32_t* block, size_t n) const;

        /// Writes the pool, usage and free-list statistics.
        void printStats(std::ostream& os) const;
        void printStats(FILE* file) const;

    private:
        struct Pool;

        /// First word of a pool's block space, just after its link.
        static int32_t* blocksOf(Pool* pool);
        void growTable(size_t entries);
        void openPool();
        size_t freeBlocks(size_t size) const;
        size_t freeWords() const;
        size_t poolCount() const;

        int32_t** freeLists;  // entry s: head of the free blocks of s words
        size_t tableSize;
        Pool* pools;   // most recent pool; each links to the previous one
        int32_t* top;  // first free word of the most recent pool
        int32_t* end;  // just past the most recent pool
    };
}

/// Allocation and release callbacks of the encoded-zone writer: a block of n
/// words for a context, and the release of such a block.
using words_alloc_t = int32_t* (*)(size_t n, void* context);
using words_free_t = void (*)(int32_t* block, size_t n, void* context);

/// Callbacks over a base::DataAllocator passed as context.
int32_t* data_allocator_alloc(size_t n, void* allocator);
void data_allocator_free(int32_t* block, size_t n, void* allocator);

/// Heap callbacks: new int32_t[n] and delete[]; the other arguments are
/// ignored and a null block is ignored.
int32_t* new_words(size_t n, void* context);
void delete_words(int32_t* block, size_t n, void* context);

/// The heap callbacks and their (null) context, for encoding without an allocator.
extern words_alloc_t default_words_alloc;
extern words_free_t default_words_free;
extern void* default_words_context;

#endif
