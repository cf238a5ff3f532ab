#ifndef ZALMIR_DBM_DBM_H
#define ZALMIR_DBM_DBM_H

#include <cstddef>
#include <cstdint>

#include "dbm/bound.h"

/// Difference bound matrices on caller-owned arrays.
///
/// A DBM of dimension d (the number of clocks plus one; clock 0 is the
/// reference clock, always 0) is a d x d row-major array of raw bounds
/// (dbm/bound.h); entry [i][j] = dbm[i * d + j] bounds x_i - x_j. Row 0 holds
/// the negated lower bounds, column 0 the upper bounds.
///
/// Unless stated otherwise every operation takes a closed (canonical),
/// non-empty DBM whose clocks are all non-negative and leaves it closed.
/// A DBM is empty when a diagonal entry is below BOUND_LE_0. An operation that
/// finds the zone empty returns false and, unless stated otherwise, writes -1
/// into [0][0]; the caller must then only overwrite or discard the matrix.
///
/// Clock bit set: ceil(d / 32) words, clock k is bit k % 32 of word k / 32.
///
/// None of these operations allocates on the heap. Indexes must be below
/// the dimension and the dimension must match the array: the entries check
/// the indexes with ZALMIR_CHECK (base/check.h) in Debug builds, and with
/// expensive checks on, the closing operations check that their result is
/// closed. The results of the bool operations must not be ignored.

namespace dbm
{
    /// x_i - x_j bounded by the raw bound value.
    struct difference_constraint_t
    {
        int32_t i;
        int32_t j;
        raw_t value;
    };

    /// Relation of a first zone to a second one: a set of two bits.
    typedef uint32_t relation_t;
    constexpr relation_t DIFFERENT = 0;  ///< neither contains the other
    constexpr relation_t SUPERSET = 1;   ///< the first contains the second
    constexpr relation_t SUBSET = 2;     ///< the first is contained in the second
    constexpr relation_t EQUAL = 3;      ///< SUPERSET | SUBSET
}

/// Words of a clock bit set for dimension dim.
constexpr uint32_t dbm_bits_words(uint32_t dim)
{
    return (dim + 31) / 32;
}

// ---------------------------------------------------------------------------
// Building, delay and release

/// Row 0 and the diagonal BOUND_LE_0, every other entry BOUND_INF: every clock
/// non-negative and nothing else. Needs no valid input.
void dbm_init_unbounded(raw_t* dbm, uint32_t dim);

/// Time elapse: every upper bound [i][0], i >= 1, becomes BOUND_INF.
void dbm_delay(raw_t* dbm, uint32_t dim);

/// Removes the lower bounds of clocks firstClock .. dim-1 (predecessors by
/// delay restricted to those clocks).
void dbm_past(raw_t* dbm, uint32_t dim, uint32_t firstClock);

/// Clock k becomes unconstrained (but non-negative).
void dbm_release_clock(raw_t* dbm, uint32_t dim, uint32_t k);

/// Clock k loses its upper bounds: [k][i] = BOUND_INF for i != k.
void dbm_release_upper(raw_t* dbm, uint32_t dim, uint32_t k);

/// Clock k loses its lower bounds: [i][k] = [i][0] for i != k.
void dbm_release_lower(raw_t* dbm, uint32_t dim, uint32_t k);

/// Every clock loses its lower bounds: [i][j] = [i][0] for j >= 1, j != i.
void dbm_release_all_lower(raw_t* dbm, uint32_t dim);

/// 0 when dbm_release_all_lower would change nothing; otherwise i + 65536 * j
/// for the first entry (rows ascending, columns from 1 ascending) with j != i
/// and [i][j] != [i][0].
uint32_t dbm_has_lower_bounds(const raw_t* dbm, uint32_t dim);

/// Rows 1 .. dim-1 become BOUND_INF with BOUND_LE_0 on the diagonal; row 0
/// is kept.
void dbm_release_all_upper(raw_t* dbm, uint32_t dim);

// ---------------------------------------------------------------------------
// Clock updates

/// x_k := value. Requires: 1 <= k < dim (the reference clock stays 0).
void dbm_set_clock_value(raw_t* dbm, uint32_t dim, uint32_t k, int32_t value);

/// x_a := x_b; nothing when a == b.
void dbm_copy_clock(raw_t* dbm, uint32_t dim, uint32_t a, uint32_t b);

/// x_k := x_k + value; nothing when value == 0.
void dbm_shift_clock(raw_t* dbm, uint32_t dim, uint32_t k, int32_t value);

/// x_a := x_b + value.
void dbm_assign_clock_sum(raw_t* dbm, uint32_t dim, uint32_t a, uint32_t b, int32_t value);

// ---------------------------------------------------------------------------
// Closure

/// The closure step of one row through one pivot: for every j with pivotRow[j]
/// finite, row[j] = min(row[j], through + pivotRow[j]) in raw-bound addition.
/// Requires: through finite, row and pivotRow distinct rows.
/// Written on four lanes at a time so that every compiler vectorises it; the
/// arithmetic is unsigned because an infinite lane is computed and discarded.
inline void dbm_tighten_row(raw_t* __restrict row, const raw_t* __restrict pivotRow, raw_t through,
                            uint32_t dim)
{
    uint32_t j = 0;
#if defined(__GNUC__) || defined(__clang__)
    typedef int32_t lanes_t __attribute__((vector_size(16)));
    typedef uint32_t unsigned_lanes_t __attribute__((vector_size(16)));
    const uint32_t t = static_cast<uint32_t>(through);
    const unsigned_lanes_t throughLanes = {t, t, t, t};
    const unsigned_lanes_t ones = {1, 1, 1, 1};
    const lanes_t infinity = {BOUND_INF, BOUND_INF, BOUND_INF, BOUND_INF};
    for (; j + 4 <= dim; j += 4) {
        unsigned_lanes_t bound;
        lanes_t current;
        __builtin_memcpy(&bound, pivotRow + j, sizeof bound);
        __builtin_memcpy(&current, row + j, sizeof current);
        lanes_t sum = reinterpret_cast<lanes_t>(throughLanes + bound - ((throughLanes | bound) & ones));
        lanes_t take = (reinterpret_cast<lanes_t>(bound) != infinity) & (sum < current);
        lanes_t result = (sum & take) | (current & ~take);
        __builtin_memcpy(row + j, &result, sizeof result);
    }
#endif
    for (; j < dim; ++j) {
        raw_t bound = pivotRow[j];
        if (bound != BOUND_INF) {
            raw_t sum = dbm_raw_add(through, bound);
            if (sum < row[j]) {
                row[j] = sum;
            }
        }
    }
}

/// Full (cubic) closure. Takes any matrix with BOUND_LE_0 diagonal.
/// Returns false and marks [0][0] = -1 when the zone is empty.
[[nodiscard]] bool dbm_close_all(raw_t* dbm, uint32_t dim);

/// One closure pass through pivot k. False (and [0][0] = -1) when a diagonal
/// entry becomes negative.
[[nodiscard]] bool dbm_close_pivot(raw_t* dbm, uint32_t dim, uint32_t k);

/// Restores closure after [i][j] alone was tightened, the caller having
/// established that the zone is not empty. Nothing when dim < 3.
void dbm_close_pair(raw_t* dbm, uint32_t dim, uint32_t i, uint32_t j);

/// Restores closure after changes confined to the clocks marked in touched
/// (ceil(dim / 32) words). Returns false when empty, leaving the negative
/// diagonal entry in place but WITHOUT marking [0][0].
[[nodiscard]] bool dbm_close_touched(raw_t* dbm, uint32_t dim, const uint32_t* touched);

/// The matrix is closed (true also for dim 0).
[[nodiscard]] bool dbm_check_closed(const raw_t* dbm, uint32_t dim);

/// Some diagonal entry is below BOUND_LE_0.
[[nodiscard]] bool dbm_check_empty(const raw_t* dbm, uint32_t dim);

// ---------------------------------------------------------------------------
// Constraining

/// Adds x_i - x_j bounded by raw and re-closes. Requires i != j.
/// False (and [0][0] = -1) when the zone becomes empty.
[[nodiscard]] bool dbm_constrain_one(raw_t* dbm, uint32_t dim, uint32_t i, uint32_t j, raw_t raw);

/// Adds x_k == value and re-closes. False when empty; then both [0][0] and
/// [k][k] are -1.
[[nodiscard]] bool dbm_constrain_clock_value(raw_t* dbm, uint32_t dim, uint32_t k, int32_t value);

/// Adds n constraints and re-closes. False when empty: [0][0] is marked when a
/// single constraint contradicts the zone, but not when only the closure
/// finds the emptiness (a diagonal entry is then negative; see
/// dbm_check_empty).
[[nodiscard]] bool dbm_constrain_many(raw_t* dbm, uint32_t dim,
                                      const dbm::difference_constraint_t* constraints, size_t n);

/// As dbm_constrain_many, each clock number c of a constraint being replaced
/// by indexTable[c] first.
[[nodiscard]] bool dbm_constrain_indexed(raw_t* dbm, uint32_t dim, const uint32_t* indexTable,
                                         const dbm::difference_constraint_t* constraints, size_t n);

/// Tightens [i][j] to raw without closing and marks i and j in touched.
/// False (nothing written beyond [i][j]) when the bound contradicts [j][i].
/// The caller closes later with dbm_close_touched.
[[nodiscard]] bool dbm_tighten_marked(raw_t* dbm, uint32_t dim, uint32_t i, uint32_t j, raw_t raw,
                                      uint32_t* touched);

// ---------------------------------------------------------------------------
// Relations

/// Relation of a to b (both closed, non-empty, dimension dim). Entries [0][0]
/// and [dim-1][dim-1] are not read; the same array twice is EQUAL unread.
dbm::relation_t dbm_compare(const raw_t* a, const raw_t* b, uint32_t dim);

/// a is contained in b.
[[nodiscard]] bool dbm_is_subset_of(const raw_t* a, const raw_t* b, uint32_t dim);

/// "Different", "Superset", "Subset", "Equal", or "Error" for another code.
const char* dbm_relation_name(dbm::relation_t relation);

// ---------------------------------------------------------------------------
// Intersection and hull

/// Quick test whether a and b share a valuation: checks every pair of
/// opposite bounds, one from each zone, for a negative cycle. False means the
/// zones are disjoint. True is exact up to two clocks (dim <= 3); from three
/// clocks on a longer cycle through both zones can make them disjoint
/// although this answers true (dbm_intersect on a copy then finds it empty).
[[nodiscard]] bool dbm_intersects(const raw_t* a, const raw_t* b, uint32_t dim);

/// Exact test whether the closed zones a and b share a valuation: the quick
/// test, confirmed from three clocks on by intersecting a copy. Answers that
/// decide a verdict (such as whether a cycle closes) use this one.
[[nodiscard]] bool dbm_have_common_point(const raw_t* a, const raw_t* b, uint32_t dim);

/// a := a intersected with b, closed. False (and a[0][0] = -1) when empty,
/// except that an emptiness found only by the closure leaves a negative
/// diagonal entry without marking [0][0].
[[nodiscard]] bool dbm_intersect(raw_t* a, const raw_t* b, uint32_t dim);

/// out := intersection of the non-strict forms of a and b, closed; emptiness
/// as for dbm_intersect. out must not alias a or b.
[[nodiscard]] bool dbm_intersect_relaxed(raw_t* out, const raw_t* a, const raw_t* b, uint32_t dim);

/// a := the smallest DBM containing a and b (entrywise maximum, closed when
/// both are).
void dbm_convex_hull(raw_t* a, const raw_t* b, uint32_t dim);

// ---------------------------------------------------------------------------
// Points

/// The integer valuation (dim values, valuation[0] the reference clock)
/// satisfies every entry.
[[nodiscard]] bool dbm_contains_int_point(const int32_t* valuation, const raw_t* dbm, uint32_t dim);

/// The real valuation satisfies every entry within a tolerance of about
/// 2.2e-15.
[[nodiscard]] bool dbm_contains_real_point(const double* valuation, const raw_t* dbm, uint32_t dim);

// ---------------------------------------------------------------------------
// Relaxation (BOUND_INF always stays BOUND_INF)

/// Every finite strict entry except [0][0] becomes non-strict.
void dbm_relax_all(raw_t* dbm, uint32_t dim);

/// Strict bounds of column k become non-strict where no other path keeps
/// them strict.
void dbm_relax_lower_clock(raw_t* dbm, uint32_t dim, uint32_t k);

/// Strict bounds of row k become non-strict where no other path keeps them
/// strict.
void dbm_relax_upper_clock(raw_t* dbm, uint32_t dim, uint32_t k);

// ---------------------------------------------------------------------------
// Rearranging and changing the dimension

/// Exchanges clocks a and b.
void dbm_swap_clocks(raw_t* dbm, uint32_t dim, uint32_t a, uint32_t b);

/// From an old and a new clock bit set (words words each): for every position
/// p of the new set, indexTable[p] = its new index; for every new index n,
/// clockMap[n] = the old index of the same clock or -1 for a new clock.
/// Returns the new dimension (the number of clocks in the new set).
uint32_t dbm_build_clock_map(const uint32_t* oldBits, const uint32_t* newBits, uint32_t words,
                             uint32_t* indexTable, int32_t* clockMap);

/// Writes into newDbm (dimension newDim) the old zone seen through clockMap;
/// new clocks are unconstrained and non-negative. The arrays must not overlap.
void dbm_remap(raw_t* newDbm, const raw_t* oldDbm, uint32_t newDim, uint32_t oldDim, const int32_t* clockMap);

/// dbm_build_clock_map followed by dbm_remap. indexTable needs room for
/// 32 * words entries. Returns the new dimension.
uint32_t dbm_change_dimension(const raw_t* oldDbm, raw_t* newDbm, uint32_t oldDim, const uint32_t* oldBits,
                              const uint32_t* newBits, uint32_t words, uint32_t* indexTable);

/// Numbers the set bits 0, 1, 2, ... in ascending position, writing each
/// number into table at its position. Returns the count.
uint32_t dbm_index_table_from_bits(const uint32_t* bits, uint32_t words, uint32_t* table);

/// table numbers the set bits as dbm_index_table_from_bits would, and their
/// count is expected.
[[nodiscard]] bool dbm_check_index_table(const uint32_t* bits, uint32_t words, const uint32_t* table,
                                         uint32_t expected);

// ---------------------------------------------------------------------------
// Tests on one matrix

/// No clock has an upper bound (true when dim < 2).
[[nodiscard]] bool dbm_all_unbounded(const raw_t* dbm, uint32_t dim);

/// The shape left by dbm_release_all_upper (row 0 beyond [0][0] unread).
[[nodiscard]] bool dbm_is_upper_released(const raw_t* dbm, uint32_t dim);

/// The matrix equals the one written by dbm_init_unbounded.
[[nodiscard]] bool dbm_is_unbounded_init(const raw_t* dbm, uint32_t dim);

/// Every diagonal entry is at most BOUND_LE_0.
[[nodiscard]] bool dbm_check_diagonal(const raw_t* dbm, uint32_t dim);

/// Closed, not empty, and every entry of row 0 at most BOUND_LE_0.
[[nodiscard]] bool dbm_check_valid(const raw_t* dbm, uint32_t dim);

/// OR of |r| (r for r >= 0, -r - 1 below) over the finite entries, without
/// the last entry when dim * dim is odd. Below 32766 every finite bound fits
/// in 16 bits beside the 16-bit infinity.
uint32_t dbm_bound_magnitude(const raw_t* dbm, uint32_t dim);

#endif
