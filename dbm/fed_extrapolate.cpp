// Federation extrapolations, clock valuations and point tests.

#include <algorithm>
#include <cfloat>
#include <stdexcept>
#include <vector>

#include "base/check.h"
#include "dbm/extrapolation.h"
#include "dbm/fed.h"
#include "dbm/fed_internal.h"

namespace dbm
{
    namespace
    {
        /// Runs op in place on every DBM of an unshared body. Each matrix is
        /// made writable without a no-change test: extrapolation almost
        /// always changes something, and testing first would cost a copy.
        template <class Extrapolate>
        void extrapolateEach(fed_t& fed, Extrapolate op)
        {
            fed_data_t* body = fed.getMutableBody();
            for (dbm_node_t* node = body->list; node != nullptr; node = node->next) {
                op(node->dbm.getWritable(), body->dim);
            }
        }
    }

    void fed_t::extrapolate_max(const int32_t* max)
    {
        extrapolateEach(*this, [max](raw_t* m, uint32_t dim) { dbm_extrapolate_max(m, dim, max); });
    }

    void fed_t::extrapolate_max_diagonal(const int32_t* max)
    {
        extrapolateEach(*this, [max](raw_t* m, uint32_t dim) { dbm_extrapolate_max_diagonal(m, dim, max); });
    }

    void fed_t::extrapolate_lu(const int32_t* lower, const int32_t* upper)
    {
        extrapolateEach(*this,
                        [lower, upper](raw_t* m, uint32_t dim) { dbm_extrapolate_lu(m, dim, lower, upper); });
    }

    void fed_t::extrapolate_lu_diagonal(const int32_t* lower, const int32_t* upper)
    {
        extrapolateEach(*this, [lower, upper](raw_t* m, uint32_t dim) {
            dbm_extrapolate_lu_diagonal(m, dim, lower, upper);
        });
    }

    difference_constraint_t constraint_side(const dbm_node_t* node, const difference_constraint_t& constraint)
    {
        const uint32_t i = static_cast<uint32_t>(constraint.i);
        const uint32_t j = static_cast<uint32_t>(constraint.j);
        const raw_t negated = dbm_raw_negate(constraint.value);
        if (node->dbm.isEmpty() || node->dbm.at(j, i) <= negated) {
            return difference_constraint_t{constraint.j, constraint.i, negated};
        }
        return constraint;
    }

    void apply_constraint(dbm_node_t* node, const difference_constraint_t& constraint)
    {
        if (!node->dbm.isEmpty()) {
            // An emptied DBM leaves the empty handle that the caller removes.
            static_cast<void>(node->dbm.add_constraint(
                static_cast<uint32_t>(constraint.i), static_cast<uint32_t>(constraint.j), constraint.value));
        }
    }

    void fed_t::extrapolate_max_with_constraints(const difference_constraint_t* begin,
                                                 const difference_constraint_t* end, const int32_t* max)
    {
        fed_data_t* data = getMutableBody();
        const uint32_t dim = data->dim;

        // Split every DBM that has points on both sides of a constraint, so
        // that afterwards each DBM lies on one side of every constraint.
        for (const difference_constraint_t* c = begin; c != end; ++c) {
            const uint32_t i = static_cast<uint32_t>(c->i);
            const uint32_t j = static_cast<uint32_t>(c->j);
            ZALMIR_CHECK(i < dim && j < dim && i != j);
            const raw_t negated = dbm_raw_negate(c->value);
            for (dbm_node_t* node = data->list; node != nullptr; node = node->next) {
                if (node->dbm.isEmpty()) {
                    continue;
                }
                if (c->value < node->dbm.at(i, j) && negated < node->dbm.at(j, i)) {
                    dbm_node_t* piece = allocNode(node->dbm, node->next);
                    node->next = piece;
                    ++data->count;
                    // Both sides hold points of the DBM, so neither piece is empty.
                    bool pieceKept = piece->dbm.add_constraint(i, j, c->value);
                    bool nodeKept = node->dbm.add_constraint(j, i, negated);
                    ZALMIR_CHECK(pieceKept && nodeKept);
                    node = piece;
                }
            }
        }

        // Extrapolate each piece, then cut it back to the sides it lay on, so
        // that no zone is widened across a constraint.
        std::vector<difference_constraint_t> sides;
        sides.reserve(static_cast<size_t>(end - begin));
        for (dbm_node_t* node = data->list; node != nullptr; node = node->next) {
            sides.clear();
            for (const difference_constraint_t* c = begin; c != end; ++c) {
                sides.push_back(constraint_side(node, *c));
            }
            if (!node->dbm.isEmpty()) {
                dbm_extrapolate_max(node->dbm.getWritable(), dim, max);
            }
            for (const difference_constraint_t& side : sides) {
                apply_constraint(node, side);
            }
        }

        // Pieces only shrink back to what they held, so none should be empty;
        // a federation never keeps an empty node, whatever happened.
        remove_empty();
        fed_data_t::merge(body, dim, 0);
    }

    std::vector<double>& fed_t::clock_valuation(std::vector<double>& valuation, bool* freeClocks) const
    {
        if (isEmpty()) {
            throw std::out_of_range("No clock valuation for empty federations");
        }
        return body->list->dbm.clock_valuation(valuation, freeClocks);
    }

    bool fed_t::contains_point(const double* valuation, uint32_t dim) const
    {
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (node->dbm.contains_point(valuation, dim)) {
                return true;
            }
        }
        return false;
    }

    bool fed_t::contains_int_point(const int32_t* valuation, uint32_t dim) const
    {
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            if (node->dbm.contains_int_point(valuation, dim)) {
                return true;
            }
        }
        return false;
    }

    bool fed_t::delay_to_enter(const double* valuation, uint32_t dim, double& delay) const
    {
        if (dim == 1 && !isEmpty()) {
            delay = 0.0;
            return true;
        }
        delay = DBL_MAX;
        for (const dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            double candidate;
            // No entry leaves candidate at the largest double.
            static_cast<void>(node->dbm.delay_to_enter(valuation, dim, candidate));
            delay = std::min(delay, candidate);
            if (candidate < 0.001) {
                break;
            }
        }
        return delay < DBL_MAX;
    }

    double fed_t::chained_lower_slack(const double* valuation, uint32_t dim) const
    {
        if (dim <= 1) {
            return 0.0;
        }
        const dbm_node_t* current = body->list;
        while (current != nullptr && !current->dbm.contains_point(valuation, dim)) {
            current = current->next;
        }
        if (current == nullptr) {
            return 0.0;
        }
        // t only grows and stays below half the largest slack, so the chain
        // of DBMs ends.
        double t = 0.0;
        while (true) {
            double m = DBL_MAX;
            for (uint32_t i = 1; i < dim; ++i) {
                raw_t lower = current->dbm.at(0, i);
                double slack =
                    valuation[i] - t + dbm_raw_constant(lower) - (dbm_raw_is_strict(lower) ? 0.5 : 0.0);
                m = std::min(m, slack);
            }
            if (m <= t) {
                return m;
            }
            const dbm_node_t* next = nullptr;
            for (const dbm_node_t* node = body->list; node != nullptr && next == nullptr; node = node->next) {
                if (node == current) {
                    continue;
                }
                bool follows = true;
                for (uint32_t i = 2; i < dim && follows; ++i) {
                    raw_t upper = node->dbm.at(i, 0);
                    follows = upper >= dbm_raw_negate(current->dbm.at(0, i))
                              && valuation[i] <= dbm_raw_constant(upper) + 0.5;
                }
                if (follows) {
                    next = node;
                }
            }
            if (next == nullptr) {
                return m;
            }
            t = m;
            current = next;
        }
    }
}
