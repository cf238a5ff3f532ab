/*
 * Removes one DBM's point set from a federation. The subtract entry points unshare the body and
 * call subtract_one once per subtrahend DBM, stopping early when nothing is left. subtract_one
 * analyses the subtrahend's minimal constraint graph once, lazily, and feeds each minuend DBM that
 * meets it to subtract_dbm. subtract_dbm takes ownership of the minuend node and returns its
 * disjoint pieces, which cancel_inclusions then prunes against the DBMs already kept. The
 * inclusion tests try cheap DBM-wise proofs first and fall back on subtracting and checking for
 * emptiness; the relation_exact family combines two such tests into SUBSET and SUPERSET bits.
 */
#include "dbm/fed.h"
#include "dbm/fed_internal.h"
#include "base/check.h"

#include <cstdint>

#include "dbm/mingraph.h"
#include "dbm/scratch.h"

// Subtraction and exact inclusion of federations. The difference of two
// convex zones is a union: the minuend is split along the non-redundant
// constraints of the subtrahend that cut it, one disjoint piece per cut.

namespace dbm
{
    namespace
    {
        /// Cost of a split whose minuend side is unbounded: one unbounded
        /// piece is the cheapest cut, so it is taken at once.
        constexpr int32_t COST_UNBOUNDED = static_cast<int32_t>(0x80000002u);
        /// Cost of a constraint implied through a third clock: tried last.
        constexpr int32_t COST_IMPLIED = 0x7ffffffe;
        // Starting value of best in subtract_dbm, so the first candidate scored below it is
        // selected.
        constexpr int32_t COST_NONE = 0x7fffffff;

        /// The split cost of candidate (i, j): lower is better.
        int32_t splitCost(const raw_t* x, const raw_t* m, uint32_t dim, uint32_t i, uint32_t j)
        {
            raw_t minuend = x[i * dim + j];
            if (minuend == BOUND_INF) {
                return COST_UNBOUNDED;
            }
            // 64-bit arithmetic: the raw bounds are only guaranteed to add
            // pairwise within 32 bits, and three terms are combined here.
            int64_t weak = m[i * dim + j] | 1;
            // A constraint counts as implied when m's relaxed (i, j) raw bound is at least the sum
            // of two relaxed raw bounds through a third clock l, one from the minuend and one from
            // m, in either order.
            for (uint32_t l = 0; l < dim; ++l) {
                if (l == i || l == j) {
                    continue;
                }
                raw_t xil = x[i * dim + l];
                raw_t mlj = m[l * dim + j];
                if (xil != BOUND_INF && mlj != BOUND_INF && weak - (mlj | 1) - (xil | 1) >= 0) {
                    return COST_IMPLIED;
                }
                raw_t mil = m[i * dim + l];
                raw_t xlj = x[l * dim + j];
                if (mil != BOUND_INF && xlj != BOUND_INF && weak - (xlj | 1) - (mil | 1) >= 0) {
                    return COST_IMPLIED;
                }
            }
            // Otherwise the cost is m's relaxed bound minus the minuend's bound. For example, weak
            // 7 against a minuend bound of 11 gives -4, and a weak 3 would give -8 and win, so
            // deeper cuts are preferred.
            return static_cast<int32_t>(weak - minuend);
        }

        // Used only to restore the count after an exception.
        uint32_t listLength(const dbm_node_t* node)
        {
            uint32_t n = 0;
            for (; node != nullptr; node = node->next) {
                ++n;
            }
            return n;
        }
    }

    // Returns the pieces of minuend minus m and their number. minuend is consumed on every path:
    // it is freed, reused as the last piece, or returned whole, and it is also freed when an
    // exception is rethrown. graph and constraints must come from mingraph analysis of m.
    std::pair<uint32_t, dbm_node_t*> subtract_dbm(dbm_node_t* minuend, const raw_t* m, uint32_t dim,
                                                  const uint32_t* graph, uint32_t words, uint32_t constraints)
    {
        ZALMIR_CHECK(dim >= 2 && minuend->dbm.getDimension() == dim);
        // Candidates are packed as i | (j << 16); dimensions stay below 2^15.
        Scratch<uint32_t, 64> candidates(constraints);
        const raw_t* x = minuend->dbm.getEntries();
        uint32_t remaining = 0;
        uint32_t seen = 0;
        // Walks the set bits of the minimal graph. Each bit position is a flat matrix index row *
        // dim + column, and the scan stops after constraints bits.
        for (uint32_t w = 0; w < words && seen < constraints; ++w) {
            uint32_t bits = graph[w];
            while (bits != 0 && seen < constraints) {
                uint32_t position = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
                bits &= bits - 1;
                ++seen;
                // Only constraints of m tighter than the minuend's can cut it; each is stored with
                // its row in the low half and its column in the high half.
                if (m[position] < x[position]) {
                    candidates[remaining++] = (position % dim) << 16 | (position / dim);
                }
            }
        }

        uint32_t count = 0;
        dbm_node_t* pieces = nullptr;
        // No constraint of m is tighter, so every minuend point satisfies all of them.
        if (remaining == 0) {
            freeNode(minuend);  // the minuend lies inside m
            return {0, nullptr};
        }
        try {
            while (true) {
                // Each round rescans the remaining candidates, because the rest of the minuend has
                // been tightened by the previous cut.
                int32_t best = COST_NONE;
                uint32_t chosen = 0;
                uint32_t k = 0;
                while (k < remaining) {
                    uint32_t i = candidates[k] & 0xffff;
                    uint32_t j = candidates[k] >> 16;
                    raw_t cut = m[i * dim + j];
                    if (x[j * dim + i] <= 1 - cut) {
                        // The minuend lies wholly beyond this constraint: no
                        // common point with m, so it is a piece unchanged.
                        minuend->next = pieces;
                        return {count + 1, minuend};
                    }
                    if (cut >= x[i * dim + j]) {
                        // Earlier cuts made this constraint redundant. The
                        // last candidate moves here; chosen < k is unaffected.
                        candidates[k] = candidates[--remaining];
                        if (remaining == 0) {
                            freeNode(minuend);
                            return {count, pieces};
                        }
                        continue;
                    }
                    // Once an unbounded candidate has been found, no other cost is computed and
                    // that candidate stays chosen.
                    if (best != COST_UNBOUNDED) {
                        int32_t cost = splitCost(x, m, dim, i, j);
                        if (cost < best) {
                            best = cost;
                            chosen = k;
                        }
                    }
                    ++k;
                }

                // The chosen candidate is removed by moving the last one into its slot.
                uint32_t i = candidates[chosen] & 0xffff;
                uint32_t j = candidates[chosen] >> 16;
                candidates[chosen] = candidates[--remaining];
                raw_t cut = m[i * dim + j];
                if (cut >= x[i * dim + j]) {
                    if (remaining == 0) {
                        freeNode(minuend);
                        return {count, pieces};
                    }
                    continue;
                }
                // The complement of the constraint, written into the transposed entry, gives the
                // part of the minuend that violates m's (i, j) bound.
                raw_t complement = 1 - cut;
                if (remaining == 0) {
                    // The last piece reuses the minuend's node and matrix.
                    raw_t* last = minuend->dbm.getWritable();
                    last[j * dim + i] = complement;
                    dbm_close_pair(last, dim, j, i);
                    minuend->next = pieces;
                    return {count + 1, minuend};
                }
                // A piece is the current rest with the complement added. The rest keeps the cut
                // itself, so pieces taken in successive rounds are disjoint.
                dbm_ref_t piece(x, dim);
                raw_t* split = piece.getWritable();
                split[j * dim + i] = complement;
                dbm_close_pair(split, dim, j, i);
                pieces = allocNode(piece, pieces);
                ++count;

                // The rest is tightened in place, and x now points at it for the next round.
                raw_t* rest = minuend->dbm.getWritable();
                rest[i * dim + j] = cut;
                dbm_close_pair(rest, dim, i, j);
                x = rest;
            }
        } catch (...) {
            // Pieces built so far and the minuend are released before rethrowing, so the caller
            // owns nothing from a failed call.
            release_dbm_list(pieces);
            freeNode(minuend);
            throw;
        }
    }

    // Removes DBMs of second whose relation to a DBM of first is SUPERSET, and drops a DBM of
    // first as soon as its relation to one in second has the SUBSET bit. Both counts are kept in
    // step, and the scan ends when second runs out.
    void fed_data_t::cancel_inclusions(fed_data_t* first, fed_data_t* second)
    {
        dbm_node_t** firstLink = &first->list;
        while (*firstLink != nullptr && second->list != nullptr) {
            dbm_node_t* a = *firstLink;
            bool dropA = false;
            dbm_node_t** secondLink = &second->list;
            while (*secondLink != nullptr) {
                relation_t r = a->dbm.relation((*secondLink)->dbm);
                // a strictly contains b, so b is redundant.
                if (r == SUPERSET) {
                    dbm_node_t* b = *secondLink;
                    *secondLink = b->next;
                    freeNode(b);
                    --second->count;
                } else if ((r & SUBSET) != 0) {
                    dropA = true;
                    break;
                } else {
                    secondLink = &(*secondLink)->next;
                }
            }
            if (dropA) {
                *firstLink = a->next;
                freeNode(a);
                --first->count;
            } else {
                firstLink = &a->next;
            }
        }
    }

    // Subtracts the matrix m, of the body's dimension, from an unshared body. The list is rebuilt
    // through a local result body.
    void fed_t::subtract_one(const raw_t* m, uint32_t dim)
    {
        fed_data_t* own = body;
        // With dimension one or less, the federation is emptied whatever m holds.
        if (dim <= 1) {
            release_dbm_list(own->list);
            own->list = nullptr;
            own->count = 0;
            return;
        }
        uint32_t words = mingraph_bit_words(dim);
        Scratch<uint32_t, 32> graph(words);
        uint32_t constraints = 0;
        bool analysed = false;

        // The list is taken apart; own stays valid (and empty) meanwhile.
        fed_data_t result{0, nullptr, 1, dim};
        dbm_node_t* rest = own->list;
        own->list = nullptr;
        own->count = 0;
        try {
            while (rest != nullptr) {
                dbm_node_t* x = rest;
                rest = rest->next;
                x->next = nullptr;
                // DBMs that do not meet m pass into result unchanged, without any graph analysis.
                if (!dbm_intersects(x->dbm.getEntries(), m, dim)) {
                    x->next = result.list;
                    result.list = x;
                    ++result.count;
                    continue;
                }
                if (!analysed) {
                    // Computed once, for the first DBM that meets m.
                    constraints = mingraph_analyse(m, dim, graph.get());
                    constraints = mingraph_drop_lower_bounds(m, dim, graph.get(), constraints);
                    analysed = true;
                    if (constraints == 0) {
                        // m holds every valuation with clocks >= 0.
                        freeNode(x);
                        release_dbm_list(rest);
                        rest = nullptr;
                        release_dbm_list(result.list);
                        result.list = nullptr;
                        result.count = 0;
                        break;
                    }
                }
                std::pair<uint32_t, dbm_node_t*> pieces =
                    subtract_dbm(x, m, dim, graph.get(), words, constraints);
                fed_data_t split{pieces.first, pieces.second, 1, dim};
                // Pieces already covered by kept DBMs are dropped, and kept DBMs covered by a new
                // piece are removed.
                fed_data_t::cancel_inclusions(&result, &split);
                // The shorter of the two lists is placed in front.
                if (split.count <= result.count) {
                    result.list = concat_dbm_lists(split.list, result.list);
                } else {
                    result.list = concat_dbm_lists(result.list, split.list);
                }
                result.count += split.count;
            }
        } catch (...) {
            // Out of memory: keep a valid body with what is left.
            own->list = concat_dbm_lists(result.list, rest);
            // x itself is absent: subtract_dbm released it and its pieces before rethrowing.
            own->count = result.count + listLength(rest);
            throw;
        }
        own->list = result.list;
        own->count = result.count;
    }

    // Same body means equal sets, so the difference is empty.
    void fed_t::subtract(const fed_t& other)
    {
        ZALMIR_CHECK(body->dim == other.body->dim);
        if (body == other.body) {
            make_empty();
            return;
        }
        if (body->count == 0 || other.body->count == 0) {
            return;
        }
        unshare();
        uint32_t dim = body->dim;
        // The loop stops once the federation is empty, since later subtrahends cannot change it.
        for (const dbm_node_t* node = other.body->list; node != nullptr && body->count != 0;
             node = node->next) {
            subtract_one(node->dbm.getEntries(), dim);
        }
    }

    void fed_t::subtract_ref(const dbm_ref_t& ref)
    {
        ZALMIR_CHECK(body->dim == ref.getDimension());
        if (body->count == 0 || ref.isEmpty()) {
            return;
        }
        if (body->dim == 1) {
            make_empty();
            return;
        }
        // ref keeps its matrix alive even when this federation shared it.
        unshare();
        subtract_one(ref.getEntries(), body->dim);
    }

    // m is assumed to have the body's dimension, which is not checked here.
    void fed_t::subtract_matrix(const raw_t* m)
    {
        if (body->count == 0) {
            return;
        }
        if (body->dim == 1) {
            make_empty();
            return;
        }
        unshare();
        subtract_one(m, body->dim);
    }

    // Builds ref minus m as a new federation and leaves ref unchanged. The fresh node allocated
    // below is handed to subtract_dbm, which owns it from then on.
    fed_t minus_matrix(const dbm_ref_t& ref, const raw_t* m, uint32_t dim)
    {
        ZALMIR_CHECK(dim == ref.getDimension());
        if (ref.isEmpty() || dim < 2) {
            return fed_t(dim);
        }
        // A DBM that misses m is returned whole, skipping the graph analysis.
        if (!dbm_intersects(ref.getEntries(), m, dim)) {
            return fed_t(ref);
        }
        uint32_t words = mingraph_bit_words(dim);
        Scratch<uint32_t, 32> graph(words);
        uint32_t constraints = mingraph_analyse(m, dim, graph.get());
        constraints = mingraph_drop_lower_bounds(m, dim, graph.get(), constraints);
        fed_t result(dim);
        if (constraints == 0) {
            return result;
        }
        dbm_node_t* minuend = allocNode(ref, nullptr);
        std::pair<uint32_t, dbm_node_t*> pieces =
            subtract_dbm(minuend, m, dim, graph.get(), words, constraints);
        fed_data_t* own = result.getMutableBody();
        own->list = pieces.second;
        own->count = pieces.first;
        return result;
    }

    // Same as minus_matrix, but the non-meeting case copies x directly, so no dbm_ref_t is built
    // for it.
    fed_t matrix_minus(const raw_t* x, const raw_t* m, uint32_t dim)
    {
        if (dim < 2) {
            return fed_t(dim);
        }
        if (!dbm_intersects(x, m, dim)) {
            return fed_t(x, dim);
        }
        return minus_matrix(dbm_ref_t(x, dim), m, dim);
    }

    // -------------------------------------------------------------------------
    // Exact inclusion and relations: cheap DBM-wise proofs first, then the
    // subtraction.

    bool fed_t::is_included_in(const fed_t& other) const
    {
        // Same body, or an empty left side, is trivially included.
        ZALMIR_CHECK(body->dim == other.body->dim);
        if (body->count == 0 || body == other.body) {
            return true;
        }
        if (other.body->count == 0) {
            return false;
        }
        if (body->count == 1) {
            return dbm::is_included_in(body->list->dbm, other);
        }
        // Every DBM of this lies within other's first DBM.
        if ((compare_dbm(other.body->list->dbm.getEntries(), body->dim) & SUBSET) != 0) {
            return true;
        }
        // A federation is included in a single convex DBM exactly when the DBM-wise test holds, so
        // its failure is final here.
        if (other.body->count == 1) {
            return false;
        }
        // Exact test: whatever survives subtraction lies outside other.
        fed_t outside(*this);
        outside.subtract(other);
        return outside.isEmpty();
    }

    // Exact inclusion of one DBM in a federation, with the same cheap-then-exact order as the
    // method above.
    bool is_included_in(const dbm_ref_t& ref, const fed_t& fed)
    {
        ZALMIR_CHECK(ref.getDimension() == fed.getDimension());
        if (ref.isEmpty()) {
            return true;
        }
        if (fed.isEmpty()) {
            return false;
        }
        // Only the first DBM of fed is tried as a quick proof.
        if (dbm_is_subset_of(ref.getEntries(), fed.getList()->dbm.getEntries(), ref.getDimension())) {
            return true;
        }
        if (fed.size() == 1) {
            return false;
        }
        fed_t outside(ref);
        outside.subtract(fed);
        return outside.isEmpty();
    }

    // An empty fed gives false before m is looked at, even if m itself is empty.
    bool matrix_is_included_in(const raw_t* m, uint32_t dim, const fed_t& fed)
    {
        ZALMIR_CHECK(dim == fed.getDimension());
        if (fed.isEmpty()) {
            return false;
        }
        if (dim < 2) {
            return true;
        }
        if (dbm_is_subset_of(m, fed.getList()->dbm.getEntries(), dim)) {
            return true;
        }
        if (fed.size() == 1) {
            return false;
        }
        fed_t outside(m, dim);
        outside.subtract(fed);
        return outside.isEmpty();
    }

    // Dimensions must match before the inclusion tests, which check them.
    relation_t fed_t::relation_exact(const fed_t& other) const
    {
        if (body == other.body) {
            return EQUAL;
        }
        if (body->dim != other.body->dim) {
            return DIFFERENT;
        }
        // Both bits set means mutual inclusion, so the two sets are equal.
        return (is_included_in(other) ? SUBSET : 0) | (other.is_included_in(*this) ? SUPERSET : 0);
    }

    relation_t fed_t::relation_exact_dbm(const dbm_ref_t& ref) const
    {
        if (body->dim != ref.getDimension()) {
            return DIFFERENT;
        }
        return (is_inside_dbm(ref) ? SUBSET : 0) | (dbm::is_included_in(ref, *this) ? SUPERSET : 0);
    }

    relation_t fed_t::relation_exact_matrix(const raw_t* m, uint32_t dim) const
    {
        if (body->dim != dim) {
            return DIFFERENT;
        }
        return (is_inside_matrix(m, dim) ? SUBSET : 0)
               | (matrix_is_included_in(m, dim, *this) ? SUPERSET : 0);
    }

    // Deletes each DBM of this for which other's compare_ref reports SUPERSET. The per-DBM test is
    // compare_ref's, not the subtraction-based inclusion above.
    void fed_t::remove_included_in(const fed_t& other)
    {
        ZALMIR_CHECK(body->dim == other.body->dim);
        if (body == other.body) {
            make_empty();
            return;
        }
        if (other.body->count == 0) {
            return;
        }
        unshare();
        dbm_node_t** link = &body->list;
        while (*link != nullptr) {
            dbm_node_t* node = *link;
            // The node is unlinked through the link pointer before it is freed, so the scan
            // continues at the same link.
            if ((other.compare_ref(node->dbm) & SUPERSET) != 0) {
                *link = node->next;
                freeNode(node);
                --body->count;
            } else {
                link = &node->next;
            }
        }
    }
}

namespace dbm
{
    bool dbm_ref_t::is_included_in(const fed_t& fed) const
    {
        return dbm::is_included_in(*this, fed);
    }

    fed_t dbm_ref_t::minus_matrix(const raw_t* m, uint32_t dim) const
    {
        return dbm::minus_matrix(*this, m, dim);
    }
}
