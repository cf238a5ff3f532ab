#ifndef ZALMIR_VERIFIER_LISTS_STATE_SET_INTERNAL_H
#define ZALMIR_VERIFIER_LISTS_STATE_SET_INTERNAL_H

// Node memory, stored-field helpers and the zone loader shared by the state
// set sources; not part of the interface. Users of state sets include
// verifier/lists/state_set.h.

#include <cstdint>
#include <cstring>

#include "base/data_allocator.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "storage/entry_memory.h"
#include "verifier/lists/state_set.h"

namespace verifier
{
    namespace state_set_internal
    {
        inline uint32_t placementOf(uint32_t flags)
        {
            return (flags >> AbstractStateSet::PLACEMENT_SHIFT) & 3;
        }

        /// Node memory from the set's allocator, aligned for the link pointer.
        template <class N>
        N* allocateNode(base::DataAllocator& allocator)
        {
            static_assert(sizeof(N) % sizeof(int32_t) == 0, "nodes are whole words");
            storage::entry_memory::placement_t placement;
            int32_t* block =
                storage::entry_memory::allocate(allocator, sizeof(N) / sizeof(int32_t), &placement);
            std::memset(block, 0, sizeof(N));
            N* node = reinterpret_cast<N*>(block);
            node->flags = placement << AbstractStateSet::PLACEMENT_SHIFT;
            return node;
        }

        template <class N>
        void freeNode(base::DataAllocator& allocator, N* node)
        {
            storage::entry_memory::deallocate(allocator, reinterpret_cast<int32_t*>(node),
                                              sizeof(N) / sizeof(int32_t), placementOf(node->flags));
        }

        /// Stored trace indices are -1 or not negative: any other negative index
        /// stands for no trace.
        inline int32_t normalTraceIndex(int32_t index)
        {
            return index < 0 ? -1 : index;
        }
    }

    template <class Load>
    void AbstractStateSet::loadZone(model::SymbolicState& state, uint32_t dim, Load load)
    {
        // The matrix comes from the library's free list of its dimension.
        dbm::matrix_t* matrix = dbm::newMatrix(dim);
        load(matrix->getEntries());
        state.zone.assign(dbm::dbm_ref_t::adopt(matrix));
    }
}

#endif
