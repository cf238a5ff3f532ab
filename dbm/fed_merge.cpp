#include "dbm/fed.h"
#include "dbm/fed_internal.h"
#include "base/check.h"

#include <cstdint>

// Merging and reductions of federations: passes that shorten the list of
// DBMs without changing the set of points it stands for, and the
// intersection of two federations, which runs the merge pass as it goes.

namespace dbm
{
    namespace
    {
        /// Appends from's list to into's, the shorter list walked and put
        /// first; from is left empty.
        void joinLists(fed_data_t& into, fed_data_t& from)
        {
            if (from.count <= into.count) {
                into.list = concat_dbm_lists(from.list, into.list);
            } else {
                into.list = concat_dbm_lists(into.list, from.list);
            }
            into.count += from.count;
            from.list = nullptr;
            from.count = 0;
        }

        /// Unlinks *link's node, returns it to the pool and lowers the count.
        void removeNode(fed_data_t* body, dbm_node_t** link)
        {
            dbm_node_t* node = *link;
            *link = node->next;
            freeNode(node);
            --body->count;
        }

        /// The DBM-wise facts about a pair that the merge pass decides on.
        struct PairFacts
        {
            bool gap;              ///< two opposite bounds leave a gap: not mergeable
            bool firstInside;      ///< every entry of the first is at most the second's
            bool secondInside;     ///< and the other way round
            uint32_t equalClocks;  ///< clocks i >= 1 sharing both bounds with some j < i
        };

        /// Opposite bounds x_i - x_j (from one DBM) and x_j - x_i (from the
        /// other) that sum below 0, or to 0 when both are strict.
        bool leavesGap(raw_t bound, raw_t opposite)
        {
            if (bound == BOUND_INF || opposite == BOUND_INF) {
                return false;
            }
            return static_cast<int64_t>(bound) + opposite - (bound & opposite & 1) <= 0;
        }

        PairFacts examinePair(const raw_t* a, const raw_t* b, uint32_t dim)
        {
            PairFacts facts{false, true, true, 0};
            for (uint32_t i = 1; i < dim; ++i) {
                bool equalClock = false;
                for (uint32_t j = 0; j < i; ++j) {
                    raw_t aij = a[i * dim + j];
                    raw_t aji = a[j * dim + i];
                    raw_t bij = b[i * dim + j];
                    raw_t bji = b[j * dim + i];
                    if (leavesGap(aij, bji) || leavesGap(aji, bij)) {
                        facts.gap = true;
                        return facts;
                    }
                    if (aij > bij || aji > bji) {
                        facts.firstInside = false;
                    }
                    if (bij > aij || bji > aji) {
                        facts.secondInside = false;
                    }
                    if (aij == bij && aji == bji) {
                        equalClock = true;
                    }
                }
                if (equalClock) {
                    ++facts.equalClocks;
                }
            }
            return facts;
        }
    }

    void fed_data_t::merge(fed_data_t* body, uint32_t dim, uint32_t skip)
    {
        ZALMIR_CHECK(dim == body->dim);
        if (body->count < 2) {
            return;
        }
        // outerLink always addresses the word that points at the outer DBM a;
        // after a successful merge the inner scan restarts from the head, so
        // removing the inner DBM may move that word (see below).
        dbm_node_t** outerLink = &body->list;
        while (*outerLink != nullptr) {
            dbm_node_t* a = *outerLink;
            bool outerRemoved = false;
            dbm_node_t** innerLink = &a->next;
            while (*innerLink != nullptr) {
                dbm_node_t* b = *innerLink;
                if (b == a) {
                    innerLink = &a->next;
                    continue;
                }
                if (skip > 0) {
                    --skip;
                    innerLink = &b->next;
                    continue;
                }
                if (dim <= 1) {
                    removeNode(body, outerLink);
                    outerRemoved = true;
                    break;
                }
                PairFacts facts = examinePair(a->dbm.getEntries(), b->dbm.getEntries(), dim);
                if (facts.gap) {
                    innerLink = &b->next;
                    continue;
                }
                if (facts.firstInside) {
                    // Of two equal DBMs the outer one goes.
                    removeNode(body, outerLink);
                    outerRemoved = true;
                    break;
                }
                bool merged = false;
                if (!facts.secondInside && facts.equalClocks + 2 >= dim) {
                    // The union is convex exactly when the hull holds nothing more.
                    dbm_ref_t hull(a->dbm);
                    hull.hull(b->dbm);
                    fed_t extra(hull);
                    extra.subtract_ref(a->dbm);
                    extra.subtract_ref(b->dbm);
                    if (!extra.isEmpty()) {
                        innerLink = &b->next;
                        continue;
                    }
                    a->dbm = std::move(hull);
                    merged = true;
                } else if (!facts.secondInside) {
                    innerLink = &b->next;
                    continue;
                }
                // b goes: it is inside a, or inside the grown a.
                if (outerLink == &b->next) {
                    outerLink = innerLink;  // b stood right before a
                }
                removeNode(body, innerLink);
                if (merged) {
                    innerLink = &body->list;  // the grown a meets every DBM again
                }
            }
            if (!outerRemoved) {
                outerLink = &a->next;
            }
        }
    }

    void fed_data_t::reduce(fed_data_t* body, uint32_t dim)
    {
        ZALMIR_CHECK(dim == body->dim);
        if (body->count < 2) {
            return;
        }
        dbm_node_t** outerLink = &body->list;
        while (*outerLink != nullptr) {
            dbm_node_t* a = *outerLink;
            bool outerRemoved = false;
            dbm_node_t** innerLink = &a->next;
            while (*innerLink != nullptr) {
                relation_t r = dbm_compare(a->dbm.getEntries(), (*innerLink)->dbm.getEntries(), dim);
                if (r == SUPERSET || r == EQUAL) {
                    removeNode(body, innerLink);
                } else if (r == SUBSET) {
                    removeNode(body, outerLink);
                    outerRemoved = true;
                    break;
                } else {
                    innerLink = &(*innerLink)->next;
                }
            }
            if (!outerRemoved) {
                outerLink = &a->next;
            }
        }
    }

    void fed_t::absorb(fed_t& other)
    {
        ZALMIR_CHECK(body->dim == other.body->dim);
        if (other.body->count == 0 || &other == this) {
            return;
        }
        unshare();
        other.unshare();
        fed_data_t::cancel_inclusions(body, other.body);
        steal_dbms(other);
    }

    void fed_t::intersect_with(const fed_t& other)
    {
        ZALMIR_CHECK(body->dim == other.body->dim);
        if (body == other.body) {
            return;
        }
        if (other.body->count == 0) {
            make_empty();
            return;
        }
        if (body->count == 0) {
            return;
        }
        unshare();
        uint32_t dim = body->dim;
        fed_data_t accumulator{0, nullptr, 1, dim};
        fed_data_t part{0, nullptr, 1, dim};
        try {
            for (const dbm_node_t* o = other.body->list->next; o != nullptr; o = o->next) {
                part.list = copy_dbm_list(body->list, nullptr);
                part.count = body->count;
                fed_data_t::intersect_dbm(&part, o->dbm, dim);
                uint32_t before = accumulator.count;
                joinLists(accumulator, part);
                // Pairs within the old accumulator were merged already.
                fed_data_t::merge(&accumulator, dim, before);
            }
            fed_data_t::intersect_dbm(body, other.body->list->dbm, dim);
        } catch (...) {
            release_dbm_list(part.list);
            release_dbm_list(accumulator.list);
            throw;
        }
        joinLists(*body, accumulator);
        fed_data_t::merge(body, dim, 0);
    }

    void fed_t::expensive_reduce()
    {
        if (body->count < 2) {
            return;
        }
        // Other holders of a shared body must keep their list and hash.
        unshare();
        dbm_node_t** link = &body->list;
        while (*link != nullptr) {
            dbm_node_t* q = *link;
            *link = q->next;
            --body->count;
            bool covered;
            try {
                if (is_inside_dbm(q->dbm)) {
                    release_dbm_list(body->list);
                    q->next = nullptr;
                    body->list = q;
                    body->count = 1;
                    return;
                }
                covered = dbm::is_included_in(q->dbm, *this);
            } catch (...) {
                q->next = *link;
                *link = q;
                ++body->count;
                throw;
            }
            if (covered) {
                freeNode(q);
                if (body->count < 2) {
                    return;
                }
            } else {
                q->next = *link;
                *link = q;
                ++body->count;
                link = &q->next;
            }
        }
    }
}
