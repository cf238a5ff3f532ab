// Heavier federation reductions: through the convex hull, by hulls that
// groups of DBMs cover exactly, and per group of touching DBMs. Each one
// re-expresses the same set of points with fewer DBMs where it can.
//
// They rewrite the list of the body in place, so each unshares the body
// first: another holder of a shared body must keep its own list.

#include <utility>
#include <vector>

#include "dbm/fed.h"
#include "dbm/fed_internal.h"

namespace dbm
{
    namespace
    {
        /// Unlinks the node at *link from an unshared body's list and returns it.
        dbm_node_t* unlinkNode(fed_data_t* data, dbm_node_t** link)
        {
            dbm_node_t* node = *link;
            *link = node->next;
            node->next = nullptr;
            --data->count;
            return node;
        }

        /// Drops the node's matrix reference and returns the node to its pool.
        void discardNode(dbm_node_t* node)
        {
            node->dbm.setEmpty(1);
            freeNode(node);
        }

        /// Moves every DBM of from (unshared) to the end of an unshared body's list.
        void appendAll(fed_data_t* data, fed_t& from)
        {
            fed_data_t* source = from.getMutableBody();
            if (source->count == 0) {
                return;
            }
            data->list = concat_dbm_lists(data->list, source->list);
            data->count += source->count;
            source->list = nullptr;
            source->count = 0;
        }

        /// Exchanges the lists of two unshared bodies.
        void swapLists(fed_data_t* a, fed_data_t* b)
        {
            std::swap(a->list, b->list);
            std::swap(a->count, b->count);
        }

        /// The constant of a raw bound, strictness ignored.
        int32_t boundOf(raw_t raw)
        {
            return dbm_raw_constant(raw);
        }

        /// Pre-tests of expensive_merge on a pair of DBMs.
        struct PairTest
        {
            bool gap = false;        ///< relaxed forms of a and l do not meet
            bool aInside = true;     ///< every entry of a at most l's
            bool lInside = true;     ///< every entry of l at most a's
            bool bothEqual = false;  ///< some (i, j) with both entries equal
            bool oneEqual = false;   ///< some single entry equal
        };

        PairTest testPair(const raw_t* a, const raw_t* l, uint32_t dim)
        {
            PairTest test;
            if (dim <= 2) {
                test.bothEqual = true;
                test.oneEqual = true;
            }
            for (uint32_t i = 1; i < dim; ++i) {
                for (uint32_t j = 0; j < i; ++j) {
                    const raw_t aij = a[i * dim + j];
                    const raw_t aji = a[j * dim + i];
                    const raw_t lij = l[i * dim + j];
                    const raw_t lji = l[j * dim + i];
                    if ((aij != BOUND_INF && lji != BOUND_INF && boundOf(aij) + boundOf(lji) < 0)
                        || (aji != BOUND_INF && lij != BOUND_INF && boundOf(aji) + boundOf(lij) < 0)) {
                        test.gap = true;
                        return test;
                    }
                    test.aInside = test.aInside && aij <= lij && aji <= lji;
                    test.lInside = test.lInside && lij <= aij && lji <= aji;
                    const bool equalIJ = aij == lij;
                    const bool equalJI = aji == lji;
                    test.bothEqual = test.bothEqual || (equalIJ && equalJI);
                    test.oneEqual = test.oneEqual || equalIJ || equalJI;
                }
            }
            return test;
        }
    }

    void fed_t::convex_reduce()
    {
        if (body->count < 2) {
            return;
        }
        unshare();
        const uint32_t dim = body->dim;
        dbm_ref_t hull(body->list->dbm);
        for (const dbm_node_t* node = body->list->next; node != nullptr; node = node->next) {
            hull.hull(node->dbm);
        }
        fed_t holes(hull);
        holes.subtract(*this);
        fed_data_t::merge(holes.getMutableBody(), dim, 0);
        fed_t covered(hull);
        covered.subtract(holes);
        fed_data_t::merge(covered.getMutableBody(), dim, 0);
        if (covered.size() < body->count) {
            swapLists(body, covered.getMutableBody());
        }
    }

    void fed_t::expensive_merge()
    {
        if (body->count < 2) {
            return;
        }
        unshare();
        fed_data_t* data = body;
        const uint32_t dim = data->dim;
        fed_t collected(dim);  // T: DBMs taken out of the list for the current A

        dbm_node_t** outer = &data->list;
        while (*outer != nullptr) {
            dbm_node_t* a = *outer;
            dbm_ref_t hull(a->dbm);  // C: grows with every DBM moved into T
            bool removedA = false;

            dbm_node_t** inner = &a->next;
            while (*inner != nullptr) {
                dbm_node_t* l = *inner;
                PairTest test = testPair(a->dbm.getEntries(), l->dbm.getEntries(), dim);
                if (test.gap) {
                    inner = &l->next;
                    continue;
                }
                if (test.aInside) {
                    discardNode(unlinkNode(data, outer));
                    appendAll(data, collected);
                    removedA = true;
                    break;
                }
                if (test.lInside) {
                    discardNode(unlinkNode(data, inner));
                    continue;
                }
                if (test.bothEqual) {
                    dbm_ref_t joined(a->dbm);
                    joined.hull(l->dbm);
                    fed_t rest(joined);
                    rest.subtract_ref(a->dbm);
                    rest.subtract_ref(l->dbm);
                    if (rest.isEmpty()) {
                        // A and L form a convex zone: A grows and meets every later DBM again.
                        a->dbm = joined;
                        discardNode(unlinkNode(data, inner));
                        appendAll(data, collected);
                        hull = a->dbm;
                        inner = &a->next;
                        continue;
                    }
                }
                if (test.bothEqual || test.oneEqual) {
                    hull.hull(l->dbm);
                    collected.push_node(unlinkNode(data, inner));
                    continue;
                }
                inner = &l->next;
            }
            if (removedA) {
                continue;  // the next outer DBM now stands at *outer
            }
            if (collected.isEmpty()) {
                outer = &a->next;
                continue;
            }

            // Everything after A that the hull covers joins the group.
            for (dbm_node_t** link = &a->next; *link != nullptr;) {
                if (dbm_is_subset_of((*link)->dbm.getEntries(), hull.getEntries(), dim)) {
                    collected.push_node(unlinkNode(data, link));
                } else {
                    link = &(*link)->next;
                }
            }
            fed_data_t::merge(collected.getMutableBody(), dim, 0);

            fed_t holes(hull);  // F = C - A - T
            holes.subtract_ref(a->dbm);
            holes.subtract(collected);
            if (holes.isEmpty()) {
                // The hull is covered exactly: A becomes it and T is redundant.
                a->dbm = hull;
                collected.make_empty();
                if (data->count == 1) {
                    return;
                }
                continue;  // examine the grown A again
            }
            fed_data_t::merge(holes.getMutableBody(), dim, 0);
            fed_t covered(hull);  // G = C - F, exactly A and T
            covered.subtract(holes);
            fed_data_t::merge(covered.getMutableBody(), dim, 0);
            if (covered.size() <= collected.size()) {
                discardNode(unlinkNode(data, outer));
                appendAll(data, covered);
                collected.make_empty();
                continue;
            }
            const uintptr_t aWord = a->dbm.getWord();
            collected.push_node(allocNode(a->dbm, nullptr));
            collected.expensive_reduce();
            fed_data_t* group = collected.getMutableBody();
            if (group->list != nullptr && group->list->dbm.getWord() == aWord) {
                discardNode(unlinkNode(group, &group->list));
                outer = &a->next;
            } else {
                discardNode(unlinkNode(data, outer));
            }
            appendAll(data, collected);
        }
    }

    void fed_t::partition_reduce()
    {
        if (body->count == 2) {
            expensive_merge();
            return;
        }
        if (body->count < 2) {
            return;
        }
        unshare();
        fed_data_t* data = body;
        const uint32_t dim = data->dim;
        fed_t result(dim);
        std::vector<raw_t> scratch(static_cast<size_t>(dim) * dim);
        while (data->count != 0) {
            // Grow a group from the first DBM by every DBM whose non-strict
            // form meets a DBM of the group, the new members included. The
            // group's body exists first, so no detached node can leak.
            fed_t group(dim);
            fed_data_t* groupData = group.getMutableBody();
            dbm_node_t* head = unlinkNode(data, &data->list);
            dbm_node_t* tail = head;
            uint32_t size = 1;
            for (dbm_node_t* member = head; member != nullptr; member = member->next) {
                for (dbm_node_t** link = &data->list; *link != nullptr;) {
                    if (dbm_intersect_relaxed(scratch.data(), member->dbm.getEntries(),
                                              (*link)->dbm.getEntries(), dim)) {
                        tail->next = unlinkNode(data, link);
                        tail = tail->next;
                        ++size;
                    } else {
                        link = &(*link)->next;
                    }
                }
            }
            groupData->list = head;
            groupData->count = size;
            group.expensive_merge();
            group.convex_reduce();
            result.steal_dbms(group);
        }
        swapLists(data, result.getMutableBody());
    }
}
