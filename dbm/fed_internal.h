#ifndef ZALMIR_DBM_FED_INTERNAL_H
#define ZALMIR_DBM_FED_INTERNAL_H

// The inside of federations, shared by the federation sources of the DBM
// library and by its tests; not part of the interface. Users of federations
// include dbm/fed.h only.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "dbm/dbm.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"

namespace dbm
{
    // --- Node pool and lists

    /// A node from the pool, with next null and the empty handle 3.
    /// Throws std::bad_alloc when the pool cannot be refilled.
    dbm_node_t* allocNode();
    /// A node from the pool sharing ref's matrix, linked before next.
    dbm_node_t* allocNode(const dbm_ref_t& ref, dbm_node_t* next);
    /// Returns a node to its pool; its handle must hold no matrix any more.
    void freeNode(dbm_node_t* node);

    /// Releases every node's matrix reference and returns the nodes to the pool.
    void release_dbm_list(dbm_node_t* first);
    /// Prepends to destination one node per source node, sharing its matrix;
    /// the copies come out in reverse order. Returns the new head. When
    /// std::bad_alloc passes, destination is left as it was.
    dbm_node_t* copy_dbm_list(const dbm_node_t* source, dbm_node_t* destination);
    /// Appends second at the end of first; returns the head.
    dbm_node_t* concat_dbm_lists(dbm_node_t* first, dbm_node_t* second);

    // --- The body

    /// The shared body of a federation. Every operation that takes a body
    /// and a dimension requires dim to be the body's dimension.
    struct fed_data_t
    {
        uint32_t count;     ///< number of nodes in list
        dbm_node_t* list;   ///< first node, null for the empty federation
        uint32_t refCount;  ///< fed_t handles on the body
        uint32_t dim;       ///< dimension of every DBM

        /// A body from the pool with reference count 1.
        static fed_data_t* create(uint32_t dim, uint32_t count, dbm_node_t* list);
        /// Releases the list and returns the body to the pool.
        static void destroy(fed_data_t* body);
        /// Intersects every DBM of an unshared body with the non-empty p in
        /// place; where a DBM strictly contains p, the first such node takes p
        /// and later ones are dropped, so p occurs at most once. Emptied nodes
        /// are removed.
        static void intersect_dbm(fed_data_t* body, const dbm_ref_t& p, uint32_t dim);
        /// The same with a raw matrix (the node taking it gets a fresh copy).
        static void intersect_matrix(fed_data_t* body, const raw_t* m, uint32_t dim);
        /// Hash independent of the list order: the per-DBM hashes (seed d*d)
        /// sorted and hashed with seed.
        static uint32_t hash(const fed_data_t* body, uint32_t seed);

        // --- Subtraction, inclusion and merging (fed_subtract.cpp, fed_merge.cpp)

        /// For each DBM a of first and b of second: b is removed when a
        /// strictly contains it; a is removed when it lies in b or equals it
        /// (the scan then goes on with first's next DBM). Both lists are
        /// changed in place: the bodies must be unshared or private lists.
        static void cancel_inclusions(fed_data_t* first, fed_data_t* second);
        /// The merge pass on an unshared body: drops DBMs included in another
        /// and joins pairs whose union is convex, keeping the point set. The
        /// first skip pairs met are passed over untested.
        static void merge(fed_data_t* body, uint32_t dim, uint32_t skip);
        /// Removes, in an unshared body, every DBM included in (or equal to)
        /// another DBM of the list.
        static void reduce(fed_data_t* body, uint32_t dim);
    };

    // --- Subtraction of one DBM (fed_subtract.cpp)

    /// The pieces of minuend's DBM minus m, split along the constraints of
    /// m's minimal graph (graph: words words, constraints set bits, the
    /// trivial lower bounds cleared). The minuend node is consumed: it
    /// becomes the last piece or goes back to its pool. The pieces are
    /// pairwise disjoint and non-empty, listed from the last made to the
    /// first; returns their number and the list.
    /// Requires: both DBMs closed, non-empty, of dimension dim >= 2.
    std::pair<uint32_t, dbm_node_t*> subtract_dbm(dbm_node_t* minuend, const raw_t* m, uint32_t dim,
                                                  const uint32_t* graph, uint32_t words,
                                                  uint32_t constraints);

    // --- Extrapolation along constraints (fed_extrapolate.cpp)

    /// The side of constraint (i, j, b) on which the node's DBM lies: the
    /// constraint itself, or its negation (j, i, 1 - b) when the DBM is empty
    /// or wholly outside it.
    difference_constraint_t constraint_side(const dbm_node_t* node,
                                            const difference_constraint_t& constraint);
    /// Adds the constraint to the node's DBM unless it is empty (an emptied
    /// DBM leaves the node with an empty handle, for the caller to remove).
    void apply_constraint(dbm_node_t* node, const difference_constraint_t& constraint);
}

#endif
