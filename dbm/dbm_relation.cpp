/*
 * Compares, intersects, hulls, tests and reshapes difference-bound matrices stored row-major as
 * dim*dim raw bounds, where entry i*dim+j bounds clock i minus clock j and clock 0 is the
 * reference. The comparisons and the hull walk entries 1 to dim*dim-2 and take the first and last
 * diagonal entries as fixed. Intersections tighten entries, record the affected clocks in a
 * TouchedClocks set over a stack bit array, and re-close through those clocks alone, reporting an
 * empty result by returning false. A dimension change builds a clock map with dbm_build_clock_map
 * and feeds it to dbm_remap, while index tables number the set bits of a clock set as matrix
 * indices.
 */
#include "dbm/dbm.h"
#include "base/check.h"
#include "dbm/scratch.h"
#include "dbm/touched_clocks.h"
#include "base/word_array.h"

#include <cstring>

namespace
{
    // Relaxation that leaves BOUND_INF alone: setting the low bit of
    // BOUND_INF would make it a finite, non-strict bound.
    inline raw_t relaxed(raw_t raw)
    {
        return dbm_raw_relax(raw);
    }
}

// ---------------------------------------------------------------------------
// Comparison

dbm::relation_t dbm_compare(const raw_t* a, const raw_t* b, uint32_t dim)
{
    // A matrix of only the reference clock, or a matrix compared with itself, needs no scan.
    if (dim <= 1 || a == b) {
        return dbm::EQUAL;
    }
    // The first and last entries are diagonal and equal on non-empty inputs.
    // Every entry is looked at, four at a time: cheaper on small matrices
    // than stopping at the first entry that settles DIFFERENT.
    const uint32_t last = dim * dim - 1;
    uint32_t index = 1;
    raw_t tighter = 0;  // some entry of a below b's
    raw_t looser = 0;   // some entry of a above b's
#if defined(__GNUC__) || defined(__clang__)
    // Four 32-bit lanes. A lane comparison yields -1 where it holds and 0 elsewhere, so OR-ing the
    // results records per lane whether any entry was below or above.
    typedef int32_t lanes_t __attribute__((vector_size(16)));
    lanes_t below = {0, 0, 0, 0};
    lanes_t above = {0, 0, 0, 0};
    for (; index + 4 <= last; index += 4) {
        lanes_t x;
        lanes_t y;
        // The vectors are loaded with memcpy because a + index need not meet the vector type's
        // alignment.
        __builtin_memcpy(&x, a + index, sizeof x);
        __builtin_memcpy(&y, b + index, sizeof y);
        below |= x < y;
        above |= x > y;
    }
    tighter = below[0] | below[1] | below[2] | below[3];
    looser = above[0] | above[1] | above[2] | above[3];
#endif
    // This scalar tail covers the up to three entries the vector loop leaves, and the whole range
    // when there is no vector support.
    for (; index < last; ++index) {
        tighter |= a[index] < b[index];
        looser |= a[index] > b[index];
    }
    // Example: a is below b somewhere and never above, so the result is SUBSET. Below in one place
    // and above in another gives DIFFERENT, and neither gives EQUAL.
    if (tighter != 0) {
        return looser != 0 ? dbm::DIFFERENT : dbm::SUBSET;
    }
    return looser != 0 ? dbm::SUPERSET : dbm::EQUAL;
}

// Stops at the first entry where a is looser than b. Like dbm_compare, it skips the first and last
// diagonal entries.
bool dbm_is_subset_of(const raw_t* a, const raw_t* b, uint32_t dim)
{
    if (dim <= 1 || a == b) {
        return true;
    }
    const uint32_t last = dim * dim - 1;
    for (uint32_t index = 1; index < last; ++index) {
        if (a[index] > b[index]) {
            return false;
        }
    }
    return true;
}

// Any value outside the four relations maps to "Error".
const char* dbm_relation_name(dbm::relation_t relation)
{
    switch (relation) {
    case dbm::DIFFERENT:
        return "Different";
    case dbm::SUPERSET:
        return "Superset";
    case dbm::SUBSET:
        return "Subset";
    case dbm::EQUAL:
        return "Equal";
    default:
        return "Error";
    }
}

// ---------------------------------------------------------------------------
// Intersection and hull

bool dbm_intersects(const raw_t* a, const raw_t* b, uint32_t dim)
{
    // Two closed zones intersect unless a bound of one and the opposite bound
    // of the other form a negative cycle of length two.
    for (uint32_t i = 1; i < dim; ++i) {
        // Each pair with i > j is tested in both directions, so half the index pairs cover the
        // whole matrix.
        for (uint32_t j = 0; j < i; ++j) {
            raw_t aij = a[i * dim + j];
            raw_t bij = b[i * dim + j];
            // a[i][j] plus b[j][i] is a cycle through clocks i and j, and it is negative exactly
            // when b[j][i] is at most the negated a[i][j]. An infinite bound closes no cycle, so
            // it is skipped.
            if (aij != BOUND_INF && b[j * dim + i] <= dbm_raw_negate(aij)) {
                return false;
            }
            if (bij != BOUND_INF && a[j * dim + i] <= dbm_raw_negate(bij)) {
                return false;
            }
        }
    }
    return true;
}

// An exact test. The pairwise check rejects cheaply first, and beyond two clocks a full
// intersection on a scratch copy of a decides, so a itself is never changed.
bool dbm_have_common_point(const raw_t* a, const raw_t* b, uint32_t dim)
{
    if (!dbm_intersects(a, b, dim)) {
        return false;
    }
    if (dim <= 3) {
        return true;  // the pairwise test is exact up to two clocks
    }
    dbm::Scratch<raw_t> copy(size_t(dim) * dim);
    copy_words(copy.get(), a, size_t(dim) * dim);
    return dbm_intersect(copy.get(), b, dim);
}

// Tightens a in place to its intersection with b. It returns false when the result is empty, and
// then a no longer holds a usable zone.
bool dbm_intersect(raw_t* a, const raw_t* b, uint32_t dim)
{
    if (dim < 2) {
        return true;
    }
    DBM_STACK_BITS(bits, dim);
    dbm::TouchedClocks touched(bits);
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            raw_t bound = b[i * dim + j];
            if (bound < a[i * dim + j]) {
                a[i * dim + j] = bound;
                // The new bound and a's opposite entry form a cycle of two clocks. If that cycle
                // is negative, the intersection is empty without any closure, and a negative first
                // diagonal entry is left as the mark.
                if (a[j * dim + i] <= dbm_raw_negate(bound)) {
                    a[0] = -1;
                    return false;
                }
                // Only clocks i and j are recorded, so the closure below re-tightens through the
                // changed clocks only.
                touched.record(i, j);
            }
        }
    }
    // close reports false when the re-closure finds the matrix empty.
    if (!touched.close(a, dim)) {
        return false;
    }
    ZALMIR_EXPENSIVE_CHECK(dbm_check_closed(a, dim));
    return true;
}

// Writes into out the intersection of the relaxed forms of a and b, with every strict bound of
// either read as non-strict. a and b are only read, which is why out must differ from both.
bool dbm_intersect_relaxed(raw_t* out, const raw_t* a, const raw_t* b, uint32_t dim)
{
    ZALMIR_CHECK(out != a && out != b);
    DBM_STACK_BITS(bits, dim);
    dbm::TouchedClocks touched(bits);
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            raw_t own = relaxed(a[i * dim + j]);
            raw_t other = relaxed(b[i * dim + j]);
            // out starts with a's relaxed entry and takes b's relaxed entry only when it is
            // tighter.
            out[i * dim + j] = own;
            if (other < own) {
                out[i * dim + j] = other;
                if (relaxed(a[j * dim + i]) <= dbm_raw_negate(other)) {
                    out[0] = -1;
                    return false;
                }
                touched.record(i, j);
            }
        }
    }
    if (!touched.close(out, dim)) {
        return false;
    }
    ZALMIR_EXPENSIVE_CHECK(dbm_check_closed(out, dim));
    return true;
}

void dbm_convex_hull(raw_t* a, const raw_t* b, uint32_t dim)
{
    if (dim <= 1) {
        return;
    }
    const uint32_t last = dim * dim - 1;
    for (uint32_t index = 1; index < last; ++index) {
        if (b[index] > a[index]) {
            a[index] = b[index];
        }
    }
}

// ---------------------------------------------------------------------------
// Points

bool dbm_contains_int_point(const int32_t* valuation, const raw_t* dbm, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            // A point meets bound raw exactly when raw is at least 2*(v[i]-v[j]) + 1, and the
            // 64-bit arithmetic keeps the doubled difference from overflowing. Example: a
            // difference of 3 needs raw >= 7, so with the low bit marking a non-strict bound, a
            // non-strict 3 (7) passes and a strict 3 (6) fails.
            int64_t needed = 2 * (static_cast<int64_t>(valuation[i]) - valuation[j]) + 1;
            if (dbm[i * dim + j] < needed) {
                return false;
            }
        }
    }
    return true;
}

bool dbm_contains_real_point(const double* valuation, const raw_t* dbm, uint32_t dim)
{
    // A tolerance for rounding in the double-precision difference.
    const double epsilon = 0x1.4p-49;  // 1.25 * 2^-49, about 2.220446e-15
    for (uint32_t i = 0; i < dim; ++i) {
        for (uint32_t j = 0; j < dim; ++j) {
            raw_t raw = dbm[i * dim + j];
            double excess = (valuation[i] - valuation[j]) - static_cast<double>(dbm_raw_constant(raw));
            // A non-strict bound admits an excess up to epsilon. A strict bound needs the
            // difference to stay at least epsilon below its constant.
            if (dbm_raw_is_weak(raw) ? excess > epsilon : excess > -epsilon) {
                return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Relaxation

void dbm_relax_all(raw_t* dbm, uint32_t dim)
{
    const uint32_t size = dim * dim;
    // Starting at 1 leaves the first diagonal entry as it is.
    for (uint32_t index = 1; index < size; ++index) {
        dbm[index] = relaxed(dbm[index]);
    }
}

// Makes the strict entries of column k non-strict wherever no path through another clock still
// forces them strict.
void dbm_relax_lower_clock(raw_t* dbm, uint32_t dim, uint32_t k)
{
    ZALMIR_CHECK(k < dim);
    for (uint32_t i = 0; i < dim; ++i) {
        raw_t* row = dbm + i * dim;
        raw_t entry = row[k];
        // Infinite and already non-strict entries have nothing to relax.
        if (entry == BOUND_INF || dbm_raw_is_weak(entry)) {
            continue;
        }
        raw_t loose = entry | 1;
        row[k] = loose;
        // Another path i -> j -> k may still force the strict bound.
        for (uint32_t j = 0; j < dim; ++j) {
            raw_t toJ = row[j];
            raw_t jToK = dbm[j * dim + k];
            if (toJ == BOUND_INF || jToK == BOUND_INF) {
                continue;
            }
            // This is the path i -> j -> k with the j -> k bound read as non-strict. A sum below
            // the loosened entry means a strict bound is still implied, so the entry takes that
            // sum and the scan over j stops.
            raw_t through = toJ + (jToK | 1) - 1;
            if (through < loose) {
                row[k] = through;
                break;
            }
        }
    }
}

// The same as dbm_relax_lower_clock, but for row k, tested against paths k -> i -> j.
void dbm_relax_upper_clock(raw_t* dbm, uint32_t dim, uint32_t k)
{
    ZALMIR_CHECK(k < dim);
    raw_t* rowK = dbm + k * dim;
    for (uint32_t j = 0; j < dim; ++j) {
        raw_t entry = rowK[j];
        if (entry == BOUND_INF || dbm_raw_is_weak(entry)) {
            continue;
        }
        raw_t loose = entry | 1;
        rowK[j] = loose;
        // Another path k -> i -> j may still force the strict bound.
        for (uint32_t i = 0; i < dim; ++i) {
            raw_t iToJ = dbm[i * dim + j];
            raw_t kToI = rowK[i];
            if (iToJ == BOUND_INF || kToI == BOUND_INF) {
                continue;
            }
            raw_t through = iToJ + (kToI | 1) - 1;
            if (through < loose) {
                rowK[j] = through;
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Rearranging and changing the dimension

void dbm_swap_clocks(raw_t* dbm, uint32_t dim, uint32_t a, uint32_t b)
{
    // Swapping columns a and b and then rows a and b relabels the two clocks. When a == b the
    // matrix is left unchanged.
    ZALMIR_CHECK(a < dim && b < dim);
    for (uint32_t i = 0; i < dim; ++i) {
        raw_t* row = dbm + i * dim;
        raw_t keep = row[a];
        row[a] = row[b];
        row[b] = keep;
    }
    raw_t* rowA = dbm + a * dim;
    raw_t* rowB = dbm + b * dim;
    for (uint32_t j = 0; j < dim; ++j) {
        raw_t keep = rowA[j];
        rowA[j] = rowB[j];
        rowB[j] = keep;
    }
}

// Example: old bits 0b1011 and new bits 0b0111. Bits 0 and 1 are in both sets, so clockMap[0]=0
// and clockMap[1]=1. Bit 2 is new only, so clockMap[2]=-1. Bit 3 is old only and just advances
// oldIndex. The result is 3, and indexTable gets entries 0, 1 and 2.
uint32_t dbm_build_clock_map(const uint32_t* oldBits, const uint32_t* newBits, uint32_t words,
                             uint32_t* indexTable, int32_t* clockMap)
{
    uint32_t newIndex = 0;
    int32_t oldIndex = 0;
    for (uint32_t w = 0; w < words; ++w) {
        uint32_t oldWord = oldBits[w];
        uint32_t newWord = newBits[w];
        // p counts bit positions across words. The loop ends once both remaining words are zero,
        // so high clear bits cost nothing.
        for (uint32_t p = w * 32; (oldWord | newWord) != 0; ++p, oldWord >>= 1, newWord >>= 1) {
            if ((newWord & 1u) != 0) {
                indexTable[p] = newIndex;
                clockMap[newIndex] = (oldWord & 1u) != 0 ? oldIndex : -1;
                ++newIndex;
            }
            if ((oldWord & 1u) != 0) {
                ++oldIndex;
            }
        }
    }
    return newIndex;
}

void dbm_remap(raw_t* newDbm, const raw_t* oldDbm, uint32_t newDim, uint32_t oldDim, const int32_t* clockMap)
{
    ZALMIR_CHECK(newDim >= 1 && newDbm != oldDbm);
    // Row 0 holds lower bounds. A new clock gets 0 - x <= 0, and a kept clock keeps its old bound.
    newDbm[0] = BOUND_LE_0;
    for (uint32_t j = 1; j < newDim; ++j) {
        ZALMIR_CHECK(clockMap[j] < static_cast<int32_t>(oldDim));
        newDbm[j] = clockMap[j] < 0 ? BOUND_LE_0 : oldDbm[clockMap[j]];
    }
    for (uint32_t i = 1; i < newDim; ++i) {
        raw_t* row = newDbm + i * newDim;
        // A new clock starts with no upper bound and no difference bound, only its zero diagonal.
        if (clockMap[i] < 0) {
            for (uint32_t j = 0; j < newDim; ++j) {
                row[j] = BOUND_INF;
            }
        } else {
            const raw_t* oldRow = oldDbm + static_cast<uint32_t>(clockMap[i]) * oldDim;
            row[0] = oldRow[0];
            for (uint32_t j = 1; j < newDim; ++j) {
                // Against a new clock j, row i reuses its own upper bound x_i - 0, which also
                // bounds x_i - x_j because x_j is at least 0.
                row[j] = clockMap[j] < 0 ? oldRow[0] : oldRow[clockMap[j]];
            }
        }
        row[i] = BOUND_LE_0;
    }
}

uint32_t dbm_change_dimension(const raw_t* oldDbm, raw_t* newDbm, uint32_t oldDim, const uint32_t* oldBits,
                              const uint32_t* newBits, uint32_t words, uint32_t* indexTable)
{
    // One slot per bit position (words*32) covers every entry dbm_build_clock_map can write. The
    // space lasts until this function returns.
    int32_t* clockMap = static_cast<int32_t*>(__builtin_alloca(words * 32 * sizeof(int32_t)));
    uint32_t newDim = dbm_build_clock_map(oldBits, newBits, words, indexTable, clockMap);
    dbm_remap(newDbm, oldDbm, newDim, oldDim, clockMap);
    return newDim;
}

// Numbers set bits consecutively by ascending position. word & (word - 1) clears the lowest set
// bit, whose position ctz gives. Example: bits 0b1010 give table[1]=0 and table[3]=1 and return 2.
// Positions of clear bits are not written.
uint32_t dbm_index_table_from_bits(const uint32_t* bits, uint32_t words, uint32_t* table)
{
    uint32_t count = 0;
    for (uint32_t w = 0; w < words; ++w) {
        for (uint32_t word = bits[w]; word != 0; word &= word - 1) {
            table[w * 32 + static_cast<uint32_t>(__builtin_ctz(word))] = count++;
        }
    }
    return count;
}

// Recomputes the numbering and stops at the first mismatch, then also requires the number of set
// bits to equal expected.
bool dbm_check_index_table(const uint32_t* bits, uint32_t words, const uint32_t* table, uint32_t expected)
{
    uint32_t count = 0;
    for (uint32_t w = 0; w < words; ++w) {
        for (uint32_t word = bits[w]; word != 0; word &= word - 1) {
            if (table[w * 32 + static_cast<uint32_t>(__builtin_ctz(word))] != count) {
                return false;
            }
            ++count;
        }
    }
    return count == expected;
}

// ---------------------------------------------------------------------------
// Tests on one matrix

bool dbm_all_unbounded(const raw_t* dbm, uint32_t dim)
{
    // Column 0 of rows 1 and up holds each clock's upper bound, and the result is true only when
    // all of them are infinite. With dim 1 it is true.
    for (uint32_t i = 1; i < dim; ++i) {
        if (dbm[i * dim] != BOUND_INF) {
            return false;
        }
    }
    return true;
}

// Of row 0 only the first entry is checked. Every other row must be infinite everywhere except its
// zero diagonal.
bool dbm_is_upper_released(const raw_t* dbm, uint32_t dim)
{
    if (dbm[0] != BOUND_LE_0) {
        return false;
    }
    for (uint32_t i = 1; i < dim; ++i) {
        const raw_t* row = dbm + i * dim;
        for (uint32_t j = 0; j < dim; ++j) {
            if (row[j] != (i == j ? BOUND_LE_0 : BOUND_INF)) {
                return false;
            }
        }
    }
    return true;
}

bool dbm_is_unbounded_init(const raw_t* dbm, uint32_t dim)
{
    // Row 0 all at BOUND_LE_0 means each clock is at least 0 with no tighter lower bound.
    for (uint32_t j = 0; j < dim; ++j) {
        if (dbm[j] != BOUND_LE_0) {
            return false;
        }
    }
    return dbm_is_upper_released(dbm, dim);
}

bool dbm_check_diagonal(const raw_t* dbm, uint32_t dim)
{
    for (uint32_t i = 0; i < dim; ++i) {
        if (dbm[i * dim + i] > BOUND_LE_0) {
            return false;
        }
    }
    return true;
}

bool dbm_check_valid(const raw_t* dbm, uint32_t dim)
{
    // Valid means closed, non-empty, and with no row 0 entry above BOUND_LE_0, so that no clock is
    // allowed below 0.
    if (!dbm_check_closed(dbm, dim) || dbm_check_empty(dbm, dim)) {
        return false;
    }
    for (uint32_t j = 0; j < dim; ++j) {
        if (dbm[j] > BOUND_LE_0) {
            return false;
        }
    }
    return true;
}

uint32_t dbm_bound_magnitude(const raw_t* dbm, uint32_t dim)
{
    // Entries are taken in pairs, so an odd d*d leaves out the last (diagonal)
    // entry.
    const uint32_t paired = (dim * dim) & ~1u;
    uint32_t magnitude = 0;
    for (uint32_t index = 0; index < paired; ++index) {
        raw_t raw = dbm[index];
        if (raw != BOUND_INF) {
            // With an arithmetic shift, raw ^ (raw >> 31) is raw when raw is non-negative and -raw
            // - 1 when it is negative. OR-ing these gives a word whose highest set bit covers
            // every finite entry. Example: raw -5 contributes 4.
            magnitude |= static_cast<uint32_t>(raw ^ (raw >> 31));
        }
    }
    return magnitude;
}
