/*
 * Carves word blocks from a chain of fixed-size pools and recycles freed ones through a table of
 * singly linked free lists indexed by block size. allocate tries the list for the rounded-up size,
 * then the bump pointer top of the newest pool, then files that pool's remainder and opens a fresh
 * pool. deallocate either rolls top back or pushes the block on its list, growing the table when
 * the size lies beyond it. reset, isAllocated and the statistics walk the same chain and lists.
 * The free functions at the end adapt this allocator, or the plain heap, to the words_alloc_t and
 * words_free_t callbacks.
 */
#include "base/data_allocator.h"

#include "base/debug.h"
#include "base/file_stream_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace base
{
    // A pool is one heap allocation: this link to the previous pool, then
    // POOL_WORDS words of block space.
    struct DataAllocator::Pool
    {
        Pool* previous;
    };

    namespace
    {
        // The table starts with lists for block sizes 0 to 144; growTable adds TABLE_GROWTH spare
        // entries past the size that forced it.
        constexpr size_t INITIAL_TABLE_SIZE = 145;
        constexpr size_t TABLE_GROWTH = 8;
        constexpr size_t WORD_BYTES = sizeof(int32_t);
        constexpr size_t POOL_BYTES = DataAllocator::POOL_WORDS * WORD_BYTES;

        // A free block keeps the pointer to the next free block of its size in
        // its first words, so no block may be shorter than a pointer. Blocks
        // are only word aligned: links are read and written with memcpy.
        constexpr size_t LINK_WORDS = sizeof(int32_t*) / WORD_BYTES;

        size_t blockWords(size_t n)
        {
            // With 8-byte pointers LINK_WORDS is 2, so a 1-word request takes a 2-word block;
            // allocate and deallocate round the same way, so a caller's n leads back to the same
            // list.
            return std::max(n, LINK_WORDS);
        }

        int32_t* nextFree(const int32_t* block)
        {
            int32_t* next;
            std::memcpy(&next, block, sizeof next);
            return next;
        }

        void setNextFree(int32_t* block, int32_t* next)
        {
            std::memcpy(block, &next, sizeof next);
        }

        uintptr_t address(const void* p)
        {
            return reinterpret_cast<uintptr_t>(p);
        }
    }

    DataAllocator::DataAllocator()
        : freeLists(new int32_t*[INITIAL_TABLE_SIZE]()), tableSize(INITIAL_TABLE_SIZE), pools(nullptr),
          top(nullptr), end(nullptr)
    {
        try {
            // The table already exists when openPool can throw, and a constructor that throws runs
            // no destructor, so it is freed here.
            openPool();
        } catch (...) {
            delete[] freeLists;
            throw;
        }
    }

    DataAllocator::~DataAllocator()
    {
        while (pools != nullptr) {
            Pool* previous = pools->previous;
            ::operator delete(pools);
            pools = previous;
        }
        delete[] freeLists;
    }

    void DataAllocator::openPool()
    {
        void* memory = ::operator new(sizeof(Pool) + POOL_BYTES);
        Pool* pool = new (memory) Pool{pools};
        pools = pool;
        top = blocksOf(pool);
        end = top + POOL_WORDS;
    }

    void DataAllocator::growTable(size_t entries)
    {
        int32_t** table = new int32_t*[entries];
        // Only the heads are copied, so blocks already filed keep their links; the new entries
        // start empty.
        std::copy(freeLists, freeLists + tableSize, table);
        std::fill(table + tableSize, table + entries, nullptr);
        delete[] freeLists;
        freeLists = table;
        tableSize = entries;
    }

    int32_t* DataAllocator::allocate(size_t n)
    {
        if (n == 0) {
            return nullptr;
        }
        size_t size = blockWords(n);
        // Sizes at or past tableSize have no list yet and go straight to the pool.
        if (size < tableSize && freeLists[size] != nullptr) {
            int32_t* block = freeLists[size];
            freeLists[size] = nextFree(block);
            return block;
        }
        if (size <= static_cast<size_t>(end - top)) {
            int32_t* block = top;
            top += size;
            return block;
        }
        // Checked before anything changes: a pool never holds more than this.
        if (size > POOL_WORDS) {
            throw std::bad_alloc();
        }
        // File the rest of the current pool as one free block, then open a new
        // pool. The new pool is opened first so that a failure leaves the
        // allocator as it was; a rest too short for a link is dropped.
        int32_t* rest = top;
        size_t restWords = static_cast<size_t>(end - top);
        // The table must have an entry for restWords before the rest is filed: for a 300-word rest
        // and 145 entries it grows to 308.
        if (restWords >= LINK_WORDS && restWords >= tableSize) {
            growTable(restWords + TABLE_GROWTH);
        }
        openPool();
        if (restWords >= LINK_WORDS) {
            setNextFree(rest, freeLists[restWords]);
            freeLists[restWords] = rest;
        }
        int32_t* block = top;
        top += size;
        return block;
    }

    void DataAllocator::deallocate(int32_t* block, size_t n)
    {
        if (n == 0) {
            return;
        }
        size_t size = blockWords(n);
        // A block ending exactly at top was the last one cut from the newest pool, so it goes back
        // to the bump space instead of a list; blocks freed in reverse order of allocation never
        // touch the lists.
        if (block + size == top) {
            top = block;
            return;
        }
        // For a 200-word block and 145 entries the table grows to 208, so sizes up to 207 then
        // have a list.
        if (size >= tableSize) {
            growTable(size + TABLE_GROWTH);
        }
        setNextFree(block, freeLists[size]);
        freeLists[size] = block;
    }

    void DataAllocator::reset()
    {
        // Older pools go back to the heap and the newest is kept for reuse, so a pool exists after
        // reset as after construction.
        Pool* older = pools->previous;
        while (older != nullptr) {
            Pool* previous = older->previous;
            ::operator delete(older);
            older = previous;
        }
        pools->previous = nullptr;
        top = blocksOf(pools);
        end = top + POOL_WORDS;
        // Any list may point into a freed pool or into space now above top, so every head is
        // cleared.
        std::fill(freeLists, freeLists + tableSize, nullptr);
    }

    bool DataAllocator::isAllocated(const int32_t* block, size_t n) const
    {
        uintptr_t p = address(block);
        // In the newest pool only words below top have been handed out; older pools count over
        // their whole length, since their remainders were filed as free blocks.
        bool belongs = p >= address(blocksOf(pools)) && p < address(top);
        for (Pool* pool = pools->previous; !belongs && pool != nullptr; pool = pool->previous) {
            int32_t* first = blocksOf(pool);
            belongs = p >= address(first) && p < address(first + POOL_WORDS);
        }
        if (!belongs) {
            return false;
        }
        size_t size = blockWords(n);
        // Only the list for this block's own size is searched, so the answer is right only when n
        // matches the size the block was allocated with.
        if (size < tableSize) {
            for (const int32_t* free = freeLists[size]; free != nullptr; free = nextFree(free)) {
                if (free == block) {
                    return false;
                }
            }
        }
        return true;
    }

    size_t DataAllocator::freeBlocks(size_t size) const
    {
        size_t count = 0;
        for (const int32_t* free = freeLists[size]; free != nullptr; free = nextFree(free)) {
            ++count;
        }
        return count;
    }

    size_t DataAllocator::freeWords() const
    {
        size_t words = 0;
        for (size_t size = 0; size < tableSize; ++size) {
            words += size * freeBlocks(size);
        }
        return words;
    }

    size_t DataAllocator::poolCount() const
    {
        size_t count = 0;
        for (Pool* pool = pools; pool != nullptr; pool = pool->previous) {
            ++count;
        }
        return count;
    }

    void DataAllocator::printStats(std::ostream& os) const
    {
        auto line = [&os](const char* label, uint64_t bytes) {
            os << label << ": " << bytes << "B";
            if (bytes > 1024) {
                os << "\t= ";
                print_size(os, bytes);
            }
            os << "\n";
        };
        uint64_t poolsInUse = poolCount();
        uint64_t available = static_cast<uint64_t>(end - top) * WORD_BYTES;
        uint64_t deallocated = static_cast<uint64_t>(freeWords()) * WORD_BYTES;
        os << "DataAllocator stats: " << poolsInUse << " pools allocated\n";
        line("Total memory             ", poolsInUse * POOL_BYTES);
        // Allocated memory is what is left after the current pool's unused tail and all listed
        // free blocks are subtracted, so a remainder too short to file counts as allocated.
        line("Memory allocated         ", poolsInUse * POOL_BYTES - available - deallocated);
        line("Available in current pool", available);
        line("Deallocated available    ", deallocated);
        os << "Details of deallocated memory:";
        for (size_t size = 0; size < tableSize; ++size) {
            size_t count = freeBlocks(size);
            if (count > 0) {
                os << " [" << size << "]=";
                print_size(os, static_cast<uint64_t>(WORD_BYTES) * size * count);
            }
        }
        os << "\n";
    }

    void DataAllocator::printStats(FILE* file) const
    {
        io::writeToFile(file, [this](std::ostream& os) { printStats(os); });
    }

    int32_t* DataAllocator::blocksOf(Pool* pool)
    {
        return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(pool) + sizeof(Pool));
    }
}

int32_t* data_allocator_alloc(size_t n, void* allocator)
{
    // allocator must point to a base::DataAllocator; it is cast back without any check.
    return static_cast<base::DataAllocator*>(allocator)->allocate(n);
}

void data_allocator_free(int32_t* block, size_t n, void* allocator)
{
    static_cast<base::DataAllocator*>(allocator)->deallocate(block, n);
}

int32_t* new_words(size_t n, void*)
{
    return new int32_t[n];
}

void delete_words(int32_t* block, size_t, void*)
{
    delete[] block;
}

words_alloc_t default_words_alloc = new_words;
words_free_t default_words_free = delete_words;
void* default_words_context = nullptr;
