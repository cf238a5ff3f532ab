/*
 * Operations on difference-bound matrices, stored row-major as dim*dim raw bounds, where entry
 * [i][j] bounds x_i - x_j and index 0 is the constant zero clock, so column 0 holds upper bounds
 * and row 0 negated lower bounds. Constraining functions tighten single entries and then restore
 * closure through chosen pivots (closeThroughPivot), by re-closing around one tightened edge
 * (dbm_close_pair), or through the clocks recorded in a touched bit set. The release, delay, past
 * and assignment functions rewrite whole rows and columns and run no closure themselves. An empty
 * zone shows as a diagonal entry below BOUND_LE_0, and several failing operations also set entry
 * [0][0] to -1.
 */
#include "dbm/dbm.h"
#include "base/check.h"
#include "dbm/touched_clocks.h"

#include <cstring>

using dbm::markClock;

namespace
{
    /// One closure pass through pivot k; stops at the first row whose
    /// diagonal entry turns negative and returns false.
    inline bool closeThroughPivot(raw_t* dbm, uint32_t dim, uint32_t k)
    {
        const raw_t* pivotRow = dbm + k * dim;
        for (uint32_t i = 0; i < dim; ++i) {
            if (i == k) {
                continue;
            }
            raw_t* row = dbm + i * dim;
            // An infinite [i][k] gives no path through k, so the row is left as it is.
            if (row[k] != BOUND_INF) {
                dbm_tighten_row(row, pivotRow, row[k], dim);
            }
            // A diagonal entry below "<= 0" says that x_i - x_i is negative, which no valuation
            // meets. The entry stays in the matrix, so dbm_check_empty still sees the emptiness
            // where the caller does not set [0][0].
            if (row[i] < BOUND_LE_0) {
                return false;
            }
        }
        return true;
    }

    /// The shared tail of the constraint-array operations.
    template <class MapClock>
    bool constrainAll(raw_t* dbm, uint32_t dim, const dbm::difference_constraint_t* constraints, size_t n,
                      MapClock mapClock)
    {
        // With no constraints the matrix is returned untouched and is not closed again.
        if (n == 0) {
            return true;
        }
        DBM_STACK_BITS(bits, dim);
        dbm::TouchedClocks touched(bits);
        for (size_t c = 0; c < n; ++c) {
            uint32_t i = mapClock(constraints[c].i);
            uint32_t j = mapClock(constraints[c].j);
            ZALMIR_CHECK(i < dim && j < dim);
            raw_t raw = constraints[c].value;
            // Only a tighter bound is written. The test uses the matrix as earlier constraints
            // left it, which is not closed between them.
            if (raw < dbm[i * dim + j]) {
                dbm[i * dim + j] = raw;
                // The new bound and the reverse entry form the cycle i->j->i, which is empty when
                // [j][i] <= 1 - raw. Example: x_i - x_j <= 3 is raw 7 and negates to -6, so a
                // reverse "< -3" (raw -6) empties the zone, while "<= -3" (raw -5) leaves exactly
                // x_i - x_j = 3.
                if (dbm[j * dim + i] <= dbm_raw_negate(raw)) {
                    dbm[0] = -1;
                    return false;
                }
                touched.record(i, j);
            }
        }
        // Closure runs once, at the end, through the clocks recorded for every written entry, and
        // its result is the answer.
        return touched.close(dbm, dim);
    }
}

void dbm_init_unbounded(raw_t* dbm, uint32_t dim)
{
    ZALMIR_CHECK(dim >= 1);
    const uint32_t size = dim * dim;
    uint32_t i = 0;
#if defined(__GNUC__) || defined(__clang__)
    // Four entries per store: every decoded stored zone starts here.
    typedef int32_t lanes_t __attribute__((vector_size(16)));
    const lanes_t infinity = {BOUND_INF, BOUND_INF, BOUND_INF, BOUND_INF};
    for (; i + 4 <= size; i += 4) {
        __builtin_memcpy(dbm + i, &infinity, sizeof infinity);
    }
#endif
    // This loop writes the scalar tail, or the whole fill where the vector type is unavailable:
    // with dim 3 the two vector stores cover 8 entries and this loop writes the ninth.
    for (; i < size; ++i) {
        dbm[i] = BOUND_INF;
    }
    // Row 0 as "<= 0" says 0 - x_k <= 0, so every clock is non-negative, and each diagonal entry
    // is "<= 0". k = 0 writes the same entry twice.
    for (uint32_t k = 0; k < dim; ++k) {
        dbm[k] = BOUND_LE_0;
        dbm[k * dim + k] = BOUND_LE_0;
    }
}

void dbm_delay(raw_t* dbm, uint32_t dim)
{
    // Only column 0 is cleared, which removes every upper bound while all clock differences stay,
    // since all clocks advance together. Entry [0][0] is kept.
    for (uint32_t i = 1; i < dim; ++i) {
        dbm[i * dim] = BOUND_INF;
    }
}

void dbm_past(raw_t* dbm, uint32_t dim, uint32_t firstClock)
{
    ZALMIR_CHECK(firstClock <= dim);
    for (uint32_t j = firstClock; j < dim; ++j) {
        // Only a clock with a positive lower bound changes, and clocks below firstClock keep their
        // lower bounds.
        if (dbm[j] < BOUND_LE_0) {
            // The loosest lower bound consistent with the diagonal constraints
            // that stay: x_j >= x_i - c for every clock i (x_i itself >= 0).
            raw_t bound = BOUND_LE_0;
            for (uint32_t i = 1; i < dim; ++i) {
                if (dbm[i * dim + j] < bound) {
                    bound = dbm[i * dim + j];
                }
            }
            // Example: [1][2] = "<= -2" (raw -3) means x_2 >= x_1 + 2, so [0][2] becomes raw -3,
            // that is x_2 >= 2, rather than 0.
            dbm[j] = bound;
        }
    }
}

void dbm_release_clock(raw_t* dbm, uint32_t dim, uint32_t k)
{
    ZALMIR_CHECK(k < dim);
    for (uint32_t i = 0; i < dim; ++i) {
        if (i != k) {
            // Row k goes infinite, which drops x_k's upper bound and its bounds against other
            // clocks. Column k copies column 0, so each x_i - x_k is bounded only by x_i's upper
            // bound and [0][k] takes [0][0].
            dbm[k * dim + i] = BOUND_INF;
            dbm[i * dim + k] = dbm[i * dim];
        }
    }
}

void dbm_release_upper(raw_t* dbm, uint32_t dim, uint32_t k)
{
    ZALMIR_CHECK(k < dim);
    for (uint32_t i = 0; i < dim; ++i) {
        if (i != k) {
            // Unlike dbm_release_clock, column k is kept, so x_k's lower bound and the bounds on
            // x_i - x_k stay.
            dbm[k * dim + i] = BOUND_INF;
        }
    }
}

void dbm_release_lower(raw_t* dbm, uint32_t dim, uint32_t k)
{
    ZALMIR_CHECK(k < dim);
    for (uint32_t i = 0; i < dim; ++i) {
        if (i != k) {
            // Column k becomes column 0: x_k's lower bound drops to that of [0][0], and each x_i -
            // x_k is bounded by x_i's upper bound.
            dbm[i * dim + k] = dbm[i * dim];
        }
    }
}

void dbm_release_all_lower(raw_t* dbm, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        raw_t* row = dbm + i * dim;
        for (uint32_t j = 1; j < dim; ++j) {
            if (j != i) {
                // In row 0 this gives every lower bound the value of [0][0]; in row i each x_i -
                // x_j takes x_i's upper bound. dbm_has_lower_bounds tests for exactly this shape.
                row[j] = row[0];
            }
        }
    }
}

uint32_t dbm_has_lower_bounds(const raw_t* dbm, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        const raw_t* row = dbm + i * dim;
        for (uint32_t j = 1; j < dim; ++j) {
            if (j != i && row[j] != row[0]) {
                // Packs the first differing pair as i + 65536 * j. Since j is at least 1, a hit is
                // never 0: i = 2, j = 3 gives 196610.
                return i + 65536u * j;
            }
        }
    }
    return 0;
}

void dbm_release_all_upper(raw_t* dbm, uint32_t dim)
{
    for (uint32_t i = 1; i < dim; ++i) {
        raw_t* row = dbm + i * dim;
        for (uint32_t j = 0; j < dim; ++j) {
            row[j] = BOUND_INF;
        }
        // Row 0 is kept, so lower bounds survive; every other row loses all its bounds except its
        // own diagonal.
        row[i] = BOUND_LE_0;
    }
}

void dbm_set_clock_value(raw_t* dbm, uint32_t dim, uint32_t k, int32_t value)
{
    ZALMIR_CHECK(k != 0 && k < dim);
    raw_t* rowK = dbm + k * dim;
    // [k][0] and [0][k] pin x_k to value, and the loop derives row k and column k from row 0 and
    // column 0. Example: value 5 gives raw 11 and -9; with [0][i] = "<= -2" (raw -3), [k][i] = 11
    // - 3 - 1 = 7, "<= 3", as x_k - x_i <= 5 - 2.
    rowK[0] = dbm_bound_le(value);
    dbm[k] = dbm_bound_le(-value);
    // The step i = k also runs: both lines add [0][k] and [k][0] into [k][k], giving "<= 0".
    for (uint32_t i = 1; i < dim; ++i) {
        rowK[i] = dbm[i] == BOUND_INF ? BOUND_INF : dbm_raw_add(dbm[i], rowK[0]);
        raw_t upper = dbm[i * dim];
        dbm[i * dim + k] = upper == BOUND_INF ? BOUND_INF : dbm_raw_add(upper, dbm[k]);
    }
}

void dbm_copy_clock(raw_t* dbm, uint32_t dim, uint32_t a, uint32_t b)
{
    ZALMIR_CHECK(a < dim && b < dim);
    if (a == b) {
        return;
    }
    for (uint32_t i = 0; i < dim; ++i) {
        if (i != a) {
            // Skipping i = a keeps [a][a]. At i = b the copy writes [a][b] and [b][a] from [b][b],
            // "<= 0" both ways, so x_a equals x_b.
            dbm[a * dim + i] = dbm[b * dim + i];
            dbm[i * dim + a] = dbm[i * dim + b];
        }
    }
}

void dbm_shift_clock(raw_t* dbm, uint32_t dim, uint32_t k, int32_t value)
{
    ZALMIR_CHECK(k < dim);
    if (value == 0) {
        return;
    }
    // Twice the constant in raw form is an even step, so strictness bits stay; row k rises and
    // column k falls by value, and infinite entries stay infinite.
    const raw_t shift = 2 * value;
    for (uint32_t i = 0; i < dim; ++i) {
        if (i == k) {
            continue;
        }
        if (dbm[k * dim + i] != BOUND_INF) {
            dbm[k * dim + i] += shift;
        }
        if (dbm[i * dim + k] != BOUND_INF) {
            dbm[i * dim + k] -= shift;
        }
    }
}

void dbm_assign_clock_sum(raw_t* dbm, uint32_t dim, uint32_t a, uint32_t b, int32_t value)
{
    ZALMIR_CHECK(a < dim && b < dim);
    if (a == b) {
        dbm_shift_clock(dbm, dim, a, value);
        return;
    }
    if (value == 0) {
        dbm_copy_clock(dbm, dim, a, b);
        return;
    }
    const raw_t shift = 2 * value;
    for (uint32_t i = 0; i < dim; ++i) {
        raw_t fromB = dbm[b * dim + i];
        dbm[a * dim + i] = fromB < BOUND_INF ? fromB + shift : fromB;
        raw_t toB = dbm[i * dim + b];
        dbm[i * dim + a] = toB < BOUND_INF ? toB - shift : toB;
    }
    // The i = a step reads entries that the i = b step may already have rewritten, so the diagonal
    // is set afterwards. At i = b the loop gives [a][b] = "<= value" and [b][a] = "<= -value", so
    // x_a = x_b + value.
    dbm[a * dim + a] = BOUND_LE_0;
}

bool dbm_close_all(raw_t* dbm, uint32_t dim)
{
    // Every index serves as pivot in turn; the first negative diagonal stops the loop and marks
    // [0][0].
    for (uint32_t k = 0; k < dim; ++k) {
        if (!closeThroughPivot(dbm, dim, k)) {
            dbm[0] = -1;
            return false;
        }
    }
    ZALMIR_EXPENSIVE_CHECK(dbm_check_closed(dbm, dim));
    return true;
}

bool dbm_close_pivot(raw_t* dbm, uint32_t dim, uint32_t k)
{
    ZALMIR_CHECK(k < dim);
    if (!closeThroughPivot(dbm, dim, k)) {
        dbm[0] = -1;
        return false;
    }
    return true;
}

void dbm_close_pair(raw_t* dbm, uint32_t dim, uint32_t i, uint32_t j)
{
    ZALMIR_CHECK(i < dim && j < dim && i != j);
    // With two indices every entry is the edge, its reverse or a diagonal, so no other entry can
    // be derived.
    if (dim < 3) {
        return;
    }
    // The matrix must be closed apart from entry [i][j]. Row i is tightened first, with paths
    // i->j->x.
    const raw_t bound = dbm[i * dim + j];
    const raw_t* rowJ = dbm + j * dim;
    dbm_tighten_row(dbm + i * dim, rowJ, bound, dim);
    // A row r gains from the new edge only when its path to j improves; if
    // [r][i] + b does not beat [r][j], no longer path through i->j can beat
    // the entries of a closed row.
    for (uint32_t r = 0; r < dim; ++r) {
        raw_t* row = dbm + r * dim;
        if (row[i] == BOUND_INF) {
            continue;
        }
        // Here row[i] is finite, and bound is finite because it lies below the old entry, so the
        // plain addition applies.
        raw_t through = dbm_raw_add(row[i], bound);
        if (through < row[j]) {
            row[j] = through;
            dbm_tighten_row(row, rowJ, through, dim);
        }
    }
    ZALMIR_EXPENSIVE_CHECK(dbm_check_closed(dbm, dim));
}

bool dbm_close_touched(raw_t* dbm, uint32_t dim, const uint32_t* touched)
{
    // With one index there is nothing to close.
    if (dim <= 1) {
        return true;
    }
    const uint32_t words = dbm_bits_words(dim);
    for (uint32_t w = 0; w < words; ++w) {
        // bits &= bits - 1 clears the lowest set bit and __builtin_ctz finds it, so touched[0] =
        // 0b1010 closes through pivots 1 and then 3. A failure returns without setting [0][0], and
        // the negative diagonal stays as the mark.
        for (uint32_t bits = touched[w]; bits != 0; bits &= bits - 1) {
            uint32_t k = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
            if (!closeThroughPivot(dbm, dim, k)) {
                return false;
            }
        }
    }
    ZALMIR_EXPENSIVE_CHECK(dbm_check_closed(dbm, dim));
    return true;
}

bool dbm_check_closed(const raw_t* dbm, uint32_t dim)
{
    // Compares each direct entry with every finite path through k, which takes dim^3 steps; the
    // closure functions call it under ZALMIR_EXPENSIVE_CHECK.
    for (uint32_t k = 0; k < dim; ++k) {
        for (uint32_t i = 0; i < dim; ++i) {
            raw_t toK = dbm[i * dim + k];
            if (toK == BOUND_INF) {
                continue;
            }
            for (uint32_t j = 0; j < dim; ++j) {
                raw_t fromK = dbm[k * dim + j];
                if (fromK != BOUND_INF && dbm[i * dim + j] > dbm_raw_add(toK, fromK)) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool dbm_check_empty(const raw_t* dbm, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        // The [0][0] = -1 mark of failing operations also counts, because -1 < BOUND_LE_0.
        if (dbm[i * dim + i] < BOUND_LE_0) {
            return true;
        }
    }
    return false;
}

bool dbm_constrain_one(raw_t* dbm, uint32_t dim, uint32_t i, uint32_t j, raw_t raw)
{
    ZALMIR_CHECK(i < dim && j < dim && i != j);
    // A bound no tighter than the current one changes nothing and is accepted.
    if (raw >= dbm[i * dim + j]) {
        return true;
    }
    dbm[i * dim + j] = raw;
    // This is the same cycle test as in constrainAll. On failure [i][j] already holds raw and
    // [0][0] is set to -1.
    if (dbm[j * dim + i] > dbm_raw_negate(raw)) {
        dbm_close_pair(dbm, dim, i, j);
        return true;
    }
    dbm[0] = -1;
    return false;
}

bool dbm_constrain_clock_value(raw_t* dbm, uint32_t dim, uint32_t k, int32_t value)
{
    ZALMIR_CHECK(k < dim);
    // x_k == value becomes two bounds, "<= value" on [k][0] and "<= -value" on [0][k]. The
    // emptiness tests compare against their negations, -2 * value and 2 * value.
    const raw_t upper = dbm_bound_le(value);
    const raw_t lower = dbm_bound_le(-value);
    raw_t* toZero = dbm + k * dim;  // [k][0]
    raw_t* fromZero = dbm + k;      // [0][k]
    bool changed = false;
    if (upper < *toZero) {
        *toZero = upper;
        changed = true;
        if (*fromZero <= -2 * value) {
            dbm[0] = -1;
            // Both [0][0] and [k][k] are marked.
            dbm[k * dim + k] = -1;
            return false;
        }
    }
    if (lower < *fromZero) {
        *fromZero = lower;
        changed = true;
        if (*toZero <= 2 * value) {
            dbm[0] = -1;
            dbm[k * dim + k] = -1;
            return false;
        }
    }
    if (!changed) {
        return true;
    }
    // Only entries joining 0 and k changed, so closing through those two pivots propagates them.
    if (!dbm_close_pivot(dbm, dim, 0) || !dbm_close_pivot(dbm, dim, k)) {
        return false;
    }
    ZALMIR_EXPENSIVE_CHECK(dbm_check_closed(dbm, dim));
    return true;
}

bool dbm_constrain_many(raw_t* dbm, uint32_t dim, const dbm::difference_constraint_t* constraints, size_t n)
{
    return constrainAll(dbm, dim, constraints, n, [](int32_t clock) { return static_cast<uint32_t>(clock); });
}

bool dbm_constrain_indexed(raw_t* dbm, uint32_t dim, const uint32_t* indexTable,
                           const dbm::difference_constraint_t* constraints, size_t n)
{
    // indexTable maps constraint clock numbers to matrix positions, and constrainAll checks the
    // mapped positions against dim.
    return constrainAll(dbm, dim, constraints, n, [indexTable](int32_t clock) { return indexTable[clock]; });
}

bool dbm_tighten_marked(raw_t* dbm, uint32_t dim, uint32_t i, uint32_t j, raw_t raw, uint32_t* touched)
{
    ZALMIR_CHECK(i < dim && j < dim && i != j);
    if (raw >= dbm[i * dim + j]) {
        return true;
    }
    dbm[i * dim + j] = raw;
    // This is the same cycle test as in dbm_constrain_one, but with no closure and no [0][0] mark
    // on failure. i and j are recorded in touched for a later closure such as dbm_close_touched.
    if (dbm_raw_negate(raw) >= dbm[j * dim + i]) {
        return false;
    }
    markClock(touched, i);
    markClock(touched, j);
    return true;
}
