#include "dbm/extrapolation.h"

#include "dbm/dbm.h"
#include "dbm/touched_clocks.h"

namespace
{
    /// The lower bound of a clock widened to "greater than w", or to
    /// "at least 0" when w is negative (also for minus infinity).
    inline raw_t widenedLowerBound(int32_t w)
    {
        return w < 0 ? BOUND_LE_0 : dbm_bound_lt(-w);
    }
}

void dbm_extrapolate_max(raw_t* dbm, uint32_t dim, const int32_t* max)
{
    dbm_extrapolate_lu(dbm, dim, max, max);
}

void dbm_extrapolate_lu(raw_t* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    if (dim < 2) {
        return;
    }
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        if (dbm_raw_constant(dbm[i]) < -upper[i]) {
            dbm[i] = widenedLowerBound(upper[i]);
            changed |= upper[i] != BOUND_ARRAY_MINUS_INF;
        }
    }
    for (uint32_t i = 1; i < dim; ++i) {
        raw_t* row = dbm + i * dim;
        // Column 0 comes first, so a clock never compared from above copies
        // the upper bound this row ends with.
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i) {
                continue;
            }
            if (upper[j] == BOUND_ARRAY_MINUS_INF) {
                row[j] = row[0];
            } else if (row[j] != BOUND_INF && dbm_raw_constant(row[j]) > lower[i]) {
                row[j] = BOUND_INF;
                changed |= lower[i] != BOUND_ARRAY_MINUS_INF;
            } else if (dbm_raw_constant(row[j]) < -upper[j]) {
                row[j] = dbm_bound_lt(-upper[j]);
                changed = true;
            }
        }
    }
    if (changed) {
        dbm_close_bounded(dbm, dim, lower, upper);
    }
}

void dbm_extrapolate_max_diagonal(raw_t* dbm, uint32_t dim, const int32_t* max)
{
    if (dim < 2) {
        return;
    }
    bool changed = false;
    for (uint32_t i = 1; i < dim; ++i) {
        raw_t* row = dbm + i * dim;
        if (dbm_raw_constant(dbm[i]) < -max[i]) {
            // Beyond its maximal constant the clock keeps only its lower bound.
            row[0] = BOUND_INF;
            dbm[i] = widenedLowerBound(max[i]);
            for (uint32_t j = 1; j < dim; ++j) {
                if (j == i) {
                    continue;
                }
                row[j] = BOUND_INF;
                if (dbm[j * dim + i] != BOUND_INF) {
                    dbm[j * dim + i] = BOUND_INF;
                    changed = true;
                }
            }
        } else {
            for (uint32_t j = 0; j < dim; ++j) {
                if (j != i && row[j] != BOUND_INF && dbm_raw_constant(row[j]) > max[i]) {
                    row[j] = BOUND_INF;
                    changed = true;
                }
            }
        }
    }
    if (changed) {
        dbm_close_bounded(dbm, dim, max, max);
    }
}

void dbm_extrapolate_lu_diagonal(raw_t* dbm, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    if (dim < 2) {
        return;
    }
    bool changed = false;
    // Clocks beyond their lower bound lose every bound out of them; as
    // pivots of the closure below they would tighten nothing.
    DBM_STACK_BITS(noPivot, dim);
    // Row 0 is left for last: every test below reads the lower bounds as
    // they were before the extrapolation.
    for (uint32_t i = 1; i < dim; ++i) {
        raw_t* row = dbm + i * dim;
        bool beyondLower = dbm_raw_constant(dbm[i]) < -lower[i];
        if (beyondLower) {
            dbm::markClock(noPivot, i);
        }
        for (uint32_t j = 0; j < dim; ++j) {
            if (j == i) {
                continue;
            }
            if (beyondLower) {
                row[j] = BOUND_INF;
            } else if (dbm_raw_constant(row[j]) > lower[i] || dbm_raw_constant(dbm[j]) < -upper[j]) {
                if (row[j] != BOUND_INF) {
                    row[j] = BOUND_INF;
                    changed = true;
                }
            }
        }
    }
    for (uint32_t j = 1; j < dim; ++j) {
        if (dbm_raw_constant(dbm[j]) < -upper[j]) {
            dbm[j] = widenedLowerBound(upper[j]);
        }
    }
    if (changed) {
        // dbm_close_bounded without the pivots that cannot tighten anything.
        for (uint32_t k = 0; k < dim; ++k) {
            if ((noPivot[k >> 5] >> (k & 31)) & 1) {
                continue;
            }
            if (lower[k] == BOUND_ARRAY_MINUS_INF && upper[k] == BOUND_ARRAY_MINUS_INF) {
                continue;
            }
            const raw_t* pivotRow = dbm + k * dim;
            for (uint32_t i = 0; i < dim; ++i) {
                raw_t* row = dbm + i * dim;
                if (i != k && row[k] != BOUND_INF) {
                    dbm_tighten_row(row, pivotRow, row[k], dim);
                }
            }
        }
    }
}

void dbm_close_bounded(raw_t* dbm, uint32_t dim, const int32_t* first, const int32_t* second)
{
    for (uint32_t k = 0; k < dim; ++k) {
        if (first[k] == BOUND_ARRAY_MINUS_INF && second[k] == BOUND_ARRAY_MINUS_INF) {
            continue;
        }
        const raw_t* pivotRow = dbm + k * dim;
        for (uint32_t i = 0; i < dim; ++i) {
            raw_t* row = dbm + i * dim;
            if (i != k && row[k] != BOUND_INF) {
                dbm_tighten_row(row, pivotRow, row[k], dim);
            }
        }
    }
}
