// Timed predecessors: the valuations from which a good federation can be
// reached by delay without passing through a bad one.
//
// For one bad DBM b, predt(G, b) = (G past - b past) + ((G & b past) - b) past:
// a point that can never reach b only needs to reach G; one that can reach b
// must reach G strictly before b, and along one delay line the part of G
// before the convex b is exactly (G & b past) - b. For several bad DBMs the
// delay line meets the first of them first, so the result is the
// intersection of the single-DBM results.

#include "dbm/fed.h"
#include "dbm/fed_internal.h"
#include "base/check.h"

namespace dbm
{
    namespace
    {
        /// (good & bad past) - bad, then past; empty when good misses bad past.
        fed_t reachedBeforeBad(const fed_t& good, const dbm_ref_t& bad, const dbm_ref_t& badPast)
        {
            fed_t before(good);
            before.intersect_dbm(badPast);
            if (!before.isEmpty()) {
                before.subtract_ref(bad);
                before.past();
            }
            return before;
        }

        /// predt(good, bad) for one non-empty bad DBM, built on copies.
        fed_t predtOf(const fed_t& good, const dbm_ref_t& bad)
        {
            fed_t result(good);
            result.predt_dbm(bad);
            return result;
        }
    }

    void fed_t::predt_dbm(const dbm_ref_t& bad)
    {
        ZALMIR_CHECK(body->dim == bad.getDimension());
        if (bad.isEmpty()) {
            past();
            return;
        }
        if (isEmpty()) {
            return;
        }
        dbm_ref_t badPast(bad);
        badPast.past();
        fed_t before = reachedBeforeBad(*this, bad, badPast);
        past();
        subtract_ref(badPast);
        if (!before.isEmpty()) {
            absorb(before);
        }
    }

    void fed_t::predt_matrix(const raw_t* bad, uint32_t dim)
    {
        ZALMIR_CHECK(dim == body->dim);
        predt_dbm(dbm_ref_t(bad, dim));
    }

    void fed_t::predt(const fed_t& bad)
    {
        ZALMIR_CHECK(body->dim == bad.body->dim);
        if (body == bad.body) {
            make_empty();
            return;
        }
        if (bad.size() == 1) {
            predt_dbm(bad.getList()->dbm);
            return;
        }
        if (bad.isEmpty()) {
            past();
            return;
        }
        if (isEmpty()) {
            return;
        }
        const fed_t good(*this);  // keeps the entry value while this changes
        past();
        const fed_t goodPast(*this);
        const uint32_t dim = body->dim;

        const dbm_node_t* node = bad.getList();
        dbm_ref_t badPast(node->dbm);
        badPast.past();
        fed_t before = reachedBeforeBad(good, node->dbm, badPast);
        subtract_ref(badPast);
        if (!before.isEmpty()) {
            absorb(before);
        }
        fed_data_t::merge(getMutableBody(), dim, 0);

        for (node = node->next; node != nullptr && !isEmpty(); node = node->next) {
            badPast = node->dbm;
            badPast.past();
            fed_t allowed(goodPast);
            allowed.subtract_ref(badPast);
            fed_t beforeThis = reachedBeforeBad(good, node->dbm, badPast);
            if (!beforeThis.isEmpty()) {
                allowed.absorb(beforeThis);
            }
            intersect_with(allowed);
        }
    }

    bool fed_t::is_in_predt(const fed_t& good, const fed_t& bad) const
    {
        ZALMIR_CHECK(body->dim == good.body->dim && body->dim == bad.body->dim);
        if (isEmpty()) {
            return true;
        }
        if (good.isEmpty() || good.body == bad.body) {
            return false;
        }
        // The DBM-wise comparison is only a quick proof of inclusion; when it
        // finds none the exact test decides, so that no point set that lies
        // in the predecessors is rejected.
        auto inside = [this](const fed_t& other) {
            return (compare(other) & SUBSET) != 0 || is_included_in(other);
        };

        fed_t goodPast(good);
        goodPast.past();
        if (!inside(goodPast)) {
            return false;
        }
        if (bad.isEmpty()) {
            return true;
        }
        const dbm_node_t* node = bad.getList();
        fed_t result = predtOf(good, node->dbm);
        if (node->next == nullptr) {
            return is_included_in(result);
        }
        if (!inside(result)) {
            return false;
        }
        for (node = node->next; node != nullptr; node = node->next) {
            fed_t single = predtOf(good, node->dbm);
            if (!inside(single)) {
                return false;
            }
            result.intersect_with(single);
        }
        return is_included_in(result);
    }
}
