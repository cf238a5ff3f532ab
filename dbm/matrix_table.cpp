/*
 * Manages the storage of DBM matrices. Allocation first reuses a block from a per-dimension free
 * list, else takes raw memory for the header and dim * dim entries, and freed matrices go back on
 * those lists until free_all_matrices destroys them. Interning hashes a matrix's entries into a
 * chained table of shared matrices: it either swaps the handle over to an equal interned matrix or
 * links the new one in, growing the table as it fills. Release unlinks an interned matrix before
 * freeing it, because both the table and the free lists chain through the same next field. All of
 * this state lives in one lazily built MatrixTables that is never deleted.
 */
#include "dbm/dbm_ref.h"

#include <cstring>
#include <new>

#include "base/check.h"
#include "base/hash.h"
#include "base/word_array.h"

// The matrix layer under the handles: free lists per dimension, the
// shared-matrix table and the shared dimension-1 matrix.

namespace dbm
{
    namespace
    {
        // Gives 32768 slots at start, so the mask begins at 32767.
        constexpr uint32_t INITIAL_SLOTS = 0x8000;
        // Growth stops once the mask is no longer below this value.
        constexpr uint32_t MAX_MASK = 0x3ffffff;
        constexpr uint32_t INITIAL_FREE_LISTS = 16;

        /// The global tables of the matrix layer. Built on first use and never
        /// deleted: static objects (and their federations) may still release
        /// matrices while the program exits.
        struct MatrixTables
        {
            // Shared-matrix table: mask-indexed chains of interned matrices.
            DoubleLinkNode** buckets;
            // h & mask picks a slot.
            uint32_t mask = INITIAL_SLOTS - 1;
            uint32_t count = 0;
            // The table grows when count exceeds mask >> shift. With shift 0 it doubles when the
            // 32768th matrix is interned into 32768 slots.
            uint32_t shift = 0;
            bool growthAllowed = true;

            // Free lists per dimension, chained through matrix_t::next.
            matrix_t** freeLists;
            // Dimensions at or above this count have no list until matrix_free widens the table.
            uint32_t freeListCount = INITIAL_FREE_LISTS;

            MatrixTables()
            {
                // The trailing () zeroes every pointer, so every chain and every list starts
                // empty.
                buckets = new DoubleLinkNode*[INITIAL_SLOTS]();
                freeLists = new matrix_t*[INITIAL_FREE_LISTS]();
            }
        };

        MatrixTables& tables()
        {
            // Built on the first call. Since it is a heap object that is never deleted, it
            // outlives the destruction of static objects.
            static MatrixTables* instance = new MatrixTables();
            return *instance;
        }

        uint32_t entryCount(uint32_t dim)
        {
            return dim * dim;
        }
    }

    // -------------------------------------------------------------------------
    // Matrices

    matrix_t* matrix_alloc(uint32_t dim)
    {
        MatrixTables& t = tables();
        // A reused block still holds its old info and entries, and newMatrix overwrites the info
        // and the reference count.
        if (dim < t.freeListCount && t.freeLists[dim] != nullptr) {
            matrix_t* m = t.freeLists[dim];
            t.freeLists[dim] = static_cast<matrix_t*>(m->next);
            return m;
        }
        // One block holds the matrix_t followed by room for dim * dim raw_t values, for example 9
        // entries for dim 3.
        void* memory = ::operator new(sizeof(matrix_t) + sizeof(raw_t) * entryCount(dim));
        // Placement new constructs only the header; the entries are left uninitialised.
        return new (memory) matrix_t;
    }

    void matrix_free(matrix_t* m)
    {
        MatrixTables& t = tables();
        uint32_t dim = m->getDimension();
        if (dim >= t.freeListCount) {
            // Widens to dim + 8 lists, for example 28 for dim 20. Old heads are copied and new
            // slots are zeroed.
            uint32_t grown = dim + 8;
            matrix_t** lists = new matrix_t*[grown]();
            std::memcpy(lists, t.freeLists, t.freeListCount * sizeof(matrix_t*));
            delete[] t.freeLists;
            t.freeLists = lists;
            t.freeListCount = grown;
        }
        // Pushes onto the list head, reusing next as the link. For that reason an interned matrix
        // must be unlinked first, as matrix_release does.
        m->next = t.freeLists[dim];
        t.freeLists[dim] = m;
    }

    void uninternMatrix(matrix_t* m)
    {
        if (m->isInterned()) {
            MatrixTables& t = tables();
            *m->back = m->next;
            if (m->next != nullptr) {
                m->next->back = m->back;
            }
            --t.count;
            // Only the interned flag is cleared; the hash bits stay in info.
            m->setInfo(m->getInfo() & ~matrix_t::INTERNED);
        }
    }

    void matrix_release(matrix_t* m)
    {
        // The unlink must come before the free, since freeing overwrites next.
        uninternMatrix(m);
        matrix_free(m);
    }

    void matrix_intern(dbm_ref_t& ref)
    {
        matrix_t* m = ref.getMatrix();
        if (m == nullptr || m->isInterned()) {
            return;
        }
        MatrixTables& t = tables();
        uint32_t dim = m->getDimension();
        uint32_t h = hash_words(m->getEntries(), entryCount(dim), 0);
        // Dimension, hash bits and the flag are packed into one word, so a single info comparison
        // rejects most non-matching candidates before the entries are compared.
        uint32_t info =
            (m->getInfo() & matrix_t::DIMENSION_MASK) | (h & matrix_t::HASH_BITS) | matrix_t::INTERNED;
        DoubleLinkNode** slot = &t.buckets[h & t.mask];
        for (DoubleLinkNode* node = *slot; node != nullptr; node = node->next) {
            matrix_t* candidate = static_cast<matrix_t*>(node);
            if (candidate->getInfo() == info
                && equal_ints(candidate->getEntries(), m->getEntries(), entryCount(dim))) {
                ref = dbm_ref_t::adopt(candidate);  // drops ref's reference on m
                ++candidate->refCount;
                return;
            }
        }
        m->setInfo(info);
        // Inserts at the chain head, and the old head's back is moved to point at m->next.
        m->next = *slot;
        m->back = slot;
        if (*slot != nullptr) {
            (*slot)->back = &m->next;
        }
        *slot = m;
        ++t.count;
        if (t.count > (t.mask >> t.shift) && t.growthAllowed) {
            rehash_double(&t.buckets, &t.mask);
            // Once the mask reaches MAX_MASK the table keeps its size and its chains simply
            // lengthen.
            t.growthAllowed = t.mask < MAX_MASK;
        }
    }

    void free_all_matrices()
    {
        MatrixTables& t = tables();
        // Only matrices sitting on free lists are destroyed; live or interned matrices are left
        // alone.
        for (uint32_t d = 0; d < t.freeListCount; ++d) {
            matrix_t* m = t.freeLists[d];
            while (m != nullptr) {
                matrix_t* next = static_cast<matrix_t*>(m->next);
                // Mirrors matrix_alloc: an explicit destructor call for the placement new, then
                // raw delete.
                m->~matrix_t();
                ::operator delete(m);
                m = next;
            }
            t.freeLists[d] = nullptr;
        }
    }

    matrix_t* newMatrix(uint32_t dim)
    {
        ZALMIR_CHECK(dim >= 1 && dim <= matrix_t::MAX_DIMENSION);
        matrix_t* m = matrix_alloc(dim);
        // Info becomes the dimension alone, which clears any hash bits and interned flag left in a
        // reused block.
        m->setInfo(dim);
        // The caller holds the only reference.
        m->refCount = 1;
        return m;
    }

    matrix_t* newMatrixCopy(const raw_t* entries, uint32_t dim)
    {
        matrix_t* m = newMatrix(dim);
        // One block move: a matrix is copied on every write to a shared zone,
        // and the word loop costs five instructions a word.
        copy_ints_block(m->getEntries(), entries, entryCount(dim));
        return m;
    }

    uint32_t internedMatrixCount()
    {
        return tables().count;
    }
    uint32_t sharedTableSlots()
    {
        return tables().mask + 1;
    }
    uint32_t matrixFreeListTableSize()
    {
        return tables().freeListCount;
    }

    uint32_t freeMatrixCount(uint32_t dim)
    {
        MatrixTables& t = tables();
        uint32_t n = 0;
        if (dim < t.freeListCount) {
            for (DoubleLinkNode* m = t.freeLists[dim]; m != nullptr; m = m->next) {
                ++n;
            }
        }
        return n;
    }

    const dbm_ref_t& sharedDimensionOne()
    {
        // Made after the tables (tables() runs first inside newMatrix), so it
        // is the table's first entry.
        static dbm_ref_t* instance = [] {
            // The handle takes over newMatrix's single reference.
            dbm_ref_t* ref = new dbm_ref_t(dbm_ref_t::adopt(newMatrix(1)));
            // The single entry [0][0] holds BOUND_LE_0.
            ref->getMatrix()->getEntries()[0] = BOUND_LE_0;
            matrix_intern(*ref);
            return ref;
        }();
        return *instance;
    }
}
