/*
 * Implements the copy-on-write zone handle dbm_ref_t on top of the raw-matrix operations of
 * dbm/dbm.h. A handle's word holds either a reference-counted matrix_t or an empty word that still
 * carries a dimension. Each mutator first returns on an empty zone. When soleOwnerEntries grants
 * the matrix, it works in place through the dbm_* core. Otherwise it tests on the shared entries
 * whether the operation would change anything, calls copyShared only then, and often resumes
 * writing at the first entry that differs. Operations that find the zone empty switch the handle
 * to its empty form through setEmpty or emptyAfterFailure, and the queries read entries directly
 * or defer to the core comparisons.
 */
#include "dbm/dbm_ref.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/check.h"
#include "base/hash.h"
#include "base/word_array.h"
#include "dbm/fed.h"
#include "dbm/scratch.h"

namespace dbm
{
    namespace
    {
        /// The tolerance of real points (the single-precision 2.220446e-15).
        constexpr double POINT_EPSILON = static_cast<double>(2.220446e-15f);

        // Square row-major storage: entry [i][j] sits at i * dim + j.
        uint32_t entryCount(uint32_t dim)
        {
            return dim * dim;
        }

        // Only BOUND_INF counts as infinite; every other raw value is a finite bound, strict when
        // its low bit is 0.
        bool isFinite(raw_t r)
        {
            return r != BOUND_INF;
        }

        /// Constant of a raw bound as a double (infinity gives 1073741823).
        double boundValue(raw_t r)
        {
            // Drops the strictness bit with an arithmetic shift: raw -5 (x_0 - x_i <= -3) gives
            // -3, and raw 4 (< 2) gives 2.
            return static_cast<double>(r >> 1);
        }

        raw_t addToFinite(raw_t r, int32_t twice)
        {
            // Adding twice the offset moves the constant by the offset and keeps the low
            // strictness bit: raw 7 (<= 3) plus 2 * 2 gives 11 (<= 5). BOUND_INF is returned
            // unshifted so it stays the infinity marker.
            return isFinite(r) ? r + twice : BOUND_INF;
        }
    }

    // -------------------------------------------------------------------------
    // Handle basics

    dbm_ref_t::dbm_ref_t(const raw_t* entries, uint32_t dim)
        : word(reinterpret_cast<uintptr_t>(newMatrixCopy(entries, dim)))
    {
    }

    raw_t* dbm_ref_t::copyShared()
    {
        // The copy is made before the old count is touched, so the handle is unchanged if the
        // allocation throws; the caller receives the copy's writable entries.
        matrix_t* old = getMatrix();
        matrix_t* copy = newMatrixCopy(old->getEntries(), old->getDimension());
        --old->refCount;  // shared: never reaches 0 here
        word = reinterpret_cast<uintptr_t>(copy);
        return copy->getEntries();
    }

    raw_t* dbm_ref_t::getWritable()
    {
        // Every in-place write ends here: the handle's own entries when it holds the matrix alone,
        // otherwise a private copy. Either way the result may be written freely.
        raw_t* own = soleOwnerEntries();
        return own != nullptr ? own : copyShared();
    }

    void dbm_ref_t::shareMatrix(matrix_t* m)
    {
        // The count is raised before the old word is dropped, so sharing the matrix the handle
        // already holds cannot free it in between.
        ++m->refCount;
        uintptr_t old = word;
        word = reinterpret_cast<uintptr_t>(m);
        dropWord(old);
    }

    void dbm_ref_t::emptyAfterFailure()
    {
        // The matrix (sole owned, so no longer interned, or a private copy)
        // holds an empty DBM: it goes back to its free list.
        setEmpty();
    }

    // -------------------------------------------------------------------------
    // Delay, past, releases

    void dbm_ref_t::delay()
    {
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_delay(own, d);
            return;
        }
        const raw_t* e = getEntries();
        // On the shared path the first finite upper bound marks where writing starts, because
        // earlier rows already hold BOUND_INF. A zone with no upper bound at all is never copied.
        uint32_t i = 1;
        while (i < d && e[i * d] == BOUND_INF) {
            ++i;
        }
        if (i == d) {
            return;
        }
        raw_t* w = copyShared();
        for (; i < d; ++i) {
            w[i * d] = BOUND_INF;
        }
    }

    void dbm_ref_t::past()
    {
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_past(own, d, 1);
            return;
        }
        const raw_t* e = getEntries();
        for (uint32_t i = 1; i < d; ++i) {
            // [0][i] at BOUND_LE_0 is the largest value a valid row-0 entry can have, so clock i
            // has no lower bound to remove.
            if (e[i] >= BOUND_LE_0) {
                continue;
            }
            // Computes what the shared path writes into [0][i]: the smallest entry of column i
            // over rows 1 and up, capped at BOUND_LE_0. The diagonal read on the way is
            // BOUND_LE_0.
            raw_t lowest = BOUND_LE_0;
            for (uint32_t j = 1; j < d; ++j) {
                if (e[j * d + i] < lowest) {
                    lowest = e[j * d + i];
                }
            }
            if (lowest != e[i]) {
                raw_t* w = copyShared();
                w[i] = lowest;
                // Clocks before i were shown unchanged and [0][i] is now set, so the core resumes
                // at clock i + 1 on the copy.
                dbm_past(w, d, i + 1);
                return;
            }
        }
    }

    void dbm_ref_t::release_clock(uint32_t k)
    {
        ZALMIR_CHECK(k < getDimension());
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_release_clock(own, d, k);
            return;
        }
        const raw_t* e = getEntries();
        uint32_t i = 0;
        // A pair is already released when x_k - x_i is unbounded and [i][k] equals [i][0]. The
        // scan stops at the first pair that is not, and writing starts there.
        while (i < d && (i == k || (e[k * d + i] == BOUND_INF && e[i * d + k] == e[i * d]))) {
            ++i;
        }
        if (i == d) {
            return;
        }
        raw_t* w = copyShared();
        for (; i < d; ++i) {
            if (i != k) {
                w[k * d + i] = BOUND_INF;
                w[i * d + k] = w[i * d];
            }
        }
    }

    void dbm_ref_t::release_upper(uint32_t k)
    {
        ZALMIR_CHECK(k < getDimension());
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_release_upper(own, d, k);
            return;
        }
        const raw_t* e = getEntries();
        uint32_t i = 0;
        // Row k is already released where every off-diagonal entry is BOUND_INF; writing starts at
        // the first finite one.
        while (i < d && (i == k || e[k * d + i] == BOUND_INF)) {
            ++i;
        }
        if (i == d) {
            return;
        }
        raw_t* w = copyShared();
        for (; i < d; ++i) {
            if (i != k) {
                w[k * d + i] = BOUND_INF;
            }
        }
    }

    void dbm_ref_t::release_lower(uint32_t k)
    {
        ZALMIR_CHECK(k < getDimension());
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_release_lower(own, d, k);
            return;
        }
        const raw_t* e = getEntries();
        uint32_t i = 0;
        // Column k is already released where each [i][k] equals [i][0]; the first mismatch is
        // where writing starts.
        while (i < d && (i == k || e[i * d + k] == e[i * d])) {
            ++i;
        }
        if (i == d) {
            return;
        }
        raw_t* w = copyShared();
        for (; i < d; ++i) {
            if (i != k) {
                w[i * d + k] = w[i * d];
            }
        }
    }

    void dbm_ref_t::release_all_upper()
    {
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_release_all_upper(own, d);
            return;
        }
        // dbm_is_upper_released reads rows 1 and up, the rows the release writes, so an already
        // released zone keeps sharing its matrix.
        if (dbm_is_upper_released(getEntries(), d)) {
            return;
        }
        dbm_release_all_upper(copyShared(), d);
    }

    void dbm_ref_t::release_all_lower()
    {
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_release_all_lower(own, d);
            return;
        }
        uint32_t first = dbm_has_lower_bounds(getEntries(), d);
        if (first == 0) {
            return;
        }
        // Entries before the first reported one already hold their final value.
        raw_t* w = copyShared();
        // Decodes i + 65536 * j from dbm_has_lower_bounds: for example, 131075 gives row 3 and
        // column 2.
        uint32_t row = first & 0xffff;
        uint32_t column = first >> 16;
        for (uint32_t i = row; i < d; ++i) {
            // The reported row starts at the reported column, and later rows start again at column
            // 1. Column 0 is the source of each copy and is never written.
            for (uint32_t j = (i == row ? column : 1); j < d; ++j) {
                if (j != i) {
                    w[i * d + j] = w[i * d];
                }
            }
        }
    }

    // -------------------------------------------------------------------------
    // Clock updates

    void dbm_ref_t::set_clock_value(uint32_t k, int32_t value)
    {
        ZALMIR_CHECK(k != 0 && k < getDimension());
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_set_clock_value(own, d, k, value);
            return;
        }
        // Row k becomes row 0 shifted by +2v, column k column 0 shifted by -2v.
        const raw_t* e = getEntries();
        // Example: value 5 and [0][i] = -3 (x_i >= 2) require [k][i] = 7 (x_k - x_i <= 3).
        // addToFinite keeps BOUND_INF entries infinite in the comparison.
        int32_t twice = 2 * value;
        uint32_t i = 0;
        while (i < d
               && (i == k
                   || (e[k * d + i] == addToFinite(e[i], twice)
                       && e[i * d + k] == addToFinite(e[i * d], -twice)))) {
            ++i;
        }
        if (i == d) {
            return;
        }
        // Once any entry differs, the core rewrites the whole row and column, so the scan position
        // is not reused.
        dbm_set_clock_value(copyShared(), d, k, value);
    }

    void dbm_ref_t::copy_clock(uint32_t a, uint32_t b)
    {
        ZALMIR_CHECK(a < getDimension() && b < getDimension());
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_copy_clock(own, d, a, b);
            return;
        }
        const raw_t* e = getEntries();
        for (uint32_t i = 0; i < d; ++i) {
            // At i == b, [a][b] is compared with the diagonal [b][b], matching x_a - x_b == 0
            // after the copy. The scan returns at the first difference, copying only then.
            if (i != a && (e[a * d + i] != e[b * d + i] || e[i * d + a] != e[i * d + b])) {
                dbm_copy_clock(copyShared(), d, a, b);
                return;
            }
        }
    }

    void dbm_ref_t::assign_clock_sum(uint32_t a, uint32_t b, int32_t value)
    {
        ZALMIR_CHECK(a < getDimension() && b < getDimension());
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_assign_clock_sum(own, d, a, b, value);
            return;
        }
        const raw_t* e = getEntries();
        int32_t twice = 2 * value;
        // The same test as copy_clock, with row a expected to equal row b shifted by +2 * value
        // and column a expected to equal column b shifted by -2 * value.
        for (uint32_t i = 0; i < d; ++i) {
            if (i != a
                && (e[a * d + i] != addToFinite(e[b * d + i], twice)
                    || e[i * d + a] != addToFinite(e[i * d + b], -twice))) {
                dbm_assign_clock_sum(copyShared(), d, a, b, value);
                return;
            }
        }
    }

    void dbm_ref_t::update_clock(uint32_t a, uint32_t b, int32_t value)
    {
        ZALMIR_CHECK(a < getDimension() && b < getDimension());
        if (isEmpty()) {
            return;
        }
        // Dispatches on the form of x_a := x_b + value: a sum, a plain copy, an in-place shift, or
        // nothing for x_a := x_a + 0.
        if (a != b) {
            if (value != 0) {
                assign_clock_sum(a, b, value);
            } else {
                copy_clock(a, b);
            }
        } else if (value != 0) {
            // For a >= 1, a nonzero shift always alters [0][a], which is finite (at most
            // BOUND_LE_0), so no unchanged test comes before the write.
            dbm_shift_clock(getWritable(), getDimension(), a, value);
        }
    }

    void dbm_ref_t::swap_clocks(uint32_t a, uint32_t b)
    {
        ZALMIR_CHECK(a < getDimension() && b < getDimension());
        if (isEmpty()) {
            return;
        }
        const raw_t* e = getEntries();
        uint32_t d = getDimension();
        // [a][b] and [b][a] both at BOUND_LE_0 force x_a == x_b in every valuation, so the swap
        // would change nothing. The diagonal also makes a == b return here.
        if (e[a * d + b] == BOUND_LE_0 && e[b * d + a] == BOUND_LE_0) {
            return;
        }
        dbm_swap_clocks(getWritable(), d, a, b);
    }

    // -------------------------------------------------------------------------
    // Relaxation

    void dbm_ref_t::relax_all()
    {
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_relax_all(own, d);
            return;
        }
        const raw_t* e = getEntries();
        // The scan covers entries 1 .. d*d - 2, skipping [0][0] and the last diagonal entry.
        // Dimension 1 (last = 0) therefore returns at once.
        uint32_t last = entryCount(d) - 1;
        uint32_t p = 1;
        // Stops at the first finite strict entry (low bit 0); the entries before it need no
        // change.
        while (p < last && !(isFinite(e[p]) && (e[p] & 1) == 0)) {
            ++p;
        }
        if (p >= last) {
            return;
        }
        raw_t* w = copyShared();
        for (; p < last; ++p) {
            if (isFinite(w[p])) {
                // Setting the low bit turns < c into <= c with the same constant.
                w[p] |= 1;
            }
        }
    }

    namespace
    {
        /// Whether dbm_relax_upper_clock would change row k. Until its first
        /// change the core reads only unchanged entries, so the test can run
        /// on the shared matrix.
        bool relaxUpperChanges(const raw_t* e, uint32_t d, uint32_t k)
        {
            // For each strict finite bound in row k, the relaxed value is replaced by the first
            // path k -> i -> j that stays below it. Any result other than the stored bound counts
            // as a change.
            for (uint32_t j = 0; j < d; ++j) {
                raw_t bound = e[k * d + j];
                if (!isFinite(bound) || (bound & 1) != 0) {
                    continue;
                }
                raw_t relaxed = bound | 1;
                raw_t result = relaxed;
                for (uint32_t i = 0; i < d; ++i) {
                    if (i == j || i == k) {
                        continue;  // paths through the entry itself never tighten it
                    }
                    raw_t through = e[i * d + j];
                    raw_t step = e[k * d + i];
                    if (isFinite(through) && isFinite(step)) {
                        // Raw addition of [i][j] with a non-strict form of [k][i]. Example: bound
                        // 4 (< 2), step 3 (<= 1) and through 2 (< 1) give t = 4, so the entry
                        // stays strict and unchanged.
                        raw_t t = through + (step | 1) - 1;
                        if (t < relaxed) {
                            result = t;
                            break;
                        }
                    }
                }
                if (result != bound) {
                    return true;
                }
            }
            return false;
        }

        /// Whether dbm_relax_lower_clock would change column k.
        bool relaxLowerChanges(const raw_t* e, uint32_t d, uint32_t k)
        {
            // Mirror of the row test on column k: paths i -> j -> k use [i][j] as the step and a
            // non-strict [j][k] as the last leg.
            for (uint32_t i = 0; i < d; ++i) {
                raw_t bound = e[i * d + k];
                if (!isFinite(bound) || (bound & 1) != 0) {
                    continue;
                }
                raw_t relaxed = bound | 1;
                raw_t result = relaxed;
                for (uint32_t j = 0; j < d; ++j) {
                    if (j == i || j == k) {
                        continue;
                    }
                    raw_t step = e[i * d + j];
                    raw_t through = e[j * d + k];
                    if (isFinite(step) && isFinite(through)) {
                        raw_t t = step + (through | 1) - 1;
                        if (t < relaxed) {
                            result = t;
                            break;
                        }
                    }
                }
                if (result != bound) {
                    return true;
                }
            }
            return false;
        }
    }

    void dbm_ref_t::relax_upper_clock(uint32_t k)
    {
        ZALMIR_CHECK(k < getDimension());
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_relax_upper_clock(own, d, k);
        } else if (relaxUpperChanges(getEntries(), d, k)) {
            dbm_relax_upper_clock(copyShared(), d, k);
        }
    }

    void dbm_ref_t::relax_lower_clock(uint32_t k)
    {
        ZALMIR_CHECK(k < getDimension());
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        if (raw_t* own = soleOwnerEntries()) {
            dbm_relax_lower_clock(own, d, k);
        } else if (relaxLowerChanges(getEntries(), d, k)) {
            dbm_relax_lower_clock(copyShared(), d, k);
        }
    }

    // -------------------------------------------------------------------------
    // Constraints

    bool dbm_ref_t::add_constraint(uint32_t i, uint32_t j, raw_t bound)
    {
        ZALMIR_CHECK(i < getDimension() && j < getDimension() && i != j);
        if (isEmpty()) {
            return false;
        }
        const raw_t* e = getEntries();
        uint32_t d = getDimension();
        // A bound no tighter than the current entry leaves the zone as it is, and nothing is
        // copied.
        if (bound >= e[i * d + j]) {
            return true;
        }
        // The new bound and the opposite entry must not form a negative cycle. Example: bound 0
        // (x_i - x_j < 0) with [j][i] = 1 (<= 0) gives 1 < 1, which is false, so the zone is
        // empty. Bound 1 with the same [j][i] passes.
        if (1 - bound < e[j * d + i]) {
            raw_t* w = getWritable();
            w[i * d + j] = bound;
            // Only [i][j] changed and emptiness is already excluded, which is what dbm_close_pair
            // requires.
            dbm_close_pair(w, d, i, j);
            return true;
        }
        // Emptiness is decided before any write, so a shared matrix is never copied only to be
        // discarded.
        setEmpty();
        return false;
    }

    namespace
    {
        /// The shared path of add_constraints: the constraints are tested
        /// against the unchanged matrix first, so that nothing is copied when
        /// none tightens it or one contradicts it. Returns -1 for "empty",
        /// else the number of tightenings and the first one in *first.
        template <class Map>
        int64_t scanConstraints(const raw_t* e, uint32_t d, const difference_constraint_t* constraints,
                                size_t n, Map map, size_t* first)
        {
            int64_t tightenings = 0;
            for (size_t c = 0; c < n; ++c) {
                // map turns a constraint's clock numbers into matrix indexes, either unchanged or
                // through an index table.
                uint32_t i = map(constraints[c].i);
                uint32_t j = map(constraints[c].j);
                ZALMIR_CHECK(i < d && j < d);
                raw_t bound = constraints[c].value;
                if (bound < e[i * d + j]) {
                    // Each constraint is checked alone against the original opposite entry.
                    // Contradictions that need several constraints together are left to the
                    // closure in applyConstraints.
                    if (e[j * d + i] <= 1 - bound) {
                        return -1;
                    }
                    // Earlier constraints changed nothing, so applyConstraints can start at the
                    // first tightening.
                    if (tightenings++ == 0) {
                        *first = c;
                    }
                }
            }
            return tightenings;
        }

        /// Applies the constraints to a private copy (known to tighten it).
        template <class Map>
        bool applyConstraints(raw_t* w, uint32_t d, const difference_constraint_t* constraints, size_t n,
                              Map map, int64_t tightenings, size_t first)
        {
            // A single tightening is one changed entry that already passed its contradiction test
            // in scanConstraints, so dbm_close_pair can close it.
            if (tightenings == 1) {
                uint32_t i = map(constraints[first].i);
                uint32_t j = map(constraints[first].j);
                w[i * d + j] = constraints[first].value;
                dbm_close_pair(w, d, i, j);
                return true;
            }
            // Taking the minimum against the copy marks exactly the clocks of
            // the constraints that tightened the original matrix.
            uint32_t words = dbm_bits_words(d);
            Scratch<uint32_t, 32> touched(words);
            // The bit set is zeroed because the loop below only sets bits, and dbm_close_touched
            // reads all ceil(d / 32) words.
            std::memset(touched.get(), 0, words * sizeof(uint32_t));
            for (size_t c = first; c < n; ++c) {
                uint32_t i = map(constraints[c].i);
                uint32_t j = map(constraints[c].j);
                raw_t bound = constraints[c].value;
                if (bound < w[i * d + j]) {
                    w[i * d + j] = bound;
                    // Clock i is bit i % 32 of word i / 32, the layout dbm/dbm.h gives for clock
                    // bit sets.
                    touched[i / 32] |= 1u << (i % 32);
                    touched[j / 32] |= 1u << (j % 32);
                }
            }
            // On emptiness, dbm_close_touched leaves a negative diagonal entry without marking
            // [0][0]; the caller then discards the matrix.
            return dbm_close_touched(w, d, touched.get());
        }
    }

    // Shared body of the constraint adders. inPlace runs the core on a sole owner's matrix, and
    // map translates clock numbers for the shared-path scan. A false result always leaves the
    // handle empty.
    template <class Map, class InPlace>
    bool dbm_ref_t::constrainMapped(const difference_constraint_t* constraints, size_t n, Map map,
                                    InPlace inPlace)
    {
        if (isEmpty()) {
            return false;
        }
        uint32_t d = getDimension();
        // A sole owner runs the core in place. On failure the matrix holds an empty DBM and goes
        // to emptyAfterFailure.
        if (raw_t* own = soleOwnerEntries()) {
            if (inPlace(own, d)) {
                return true;
            }
            emptyAfterFailure();
            return false;
        }
        size_t first = 0;
        // The scan of the shared entries decides the two cheap outcomes, contradiction and no
        // change, without a copy.
        int64_t tightenings = scanConstraints(getEntries(), d, constraints, n, map, &first);
        if (tightenings < 0) {
            setEmpty();
            return false;
        }
        if (tightenings == 0) {
            return true;
        }
        // Only here is the matrix copied; the closure can still find the result empty.
        if (applyConstraints(copyShared(), d, constraints, n, map, tightenings, first)) {
            return true;
        }
        emptyAfterFailure();
        return false;
    }

    bool dbm_ref_t::add_constraints(const difference_constraint_t* constraints, size_t n)
    {
        // Constraint clock numbers are used directly as matrix indexes.
        return constrainMapped(
            constraints, n, [](int32_t c) { return static_cast<uint32_t>(c); },
            [constraints, n](raw_t* own, uint32_t d) { return dbm_constrain_many(own, d, constraints, n); });
    }

    bool dbm_ref_t::add_constraints_indexed(const uint32_t* indexTable,
                                            const difference_constraint_t* constraints, size_t n)
    {
        return constrainMapped(
            constraints, n, [indexTable](int32_t c) { return indexTable[c]; },
            [indexTable, constraints, n](raw_t* own, uint32_t d) {
                // Both paths look each clock number c up as indexTable[c].
                return dbm_constrain_indexed(own, d, indexTable, constraints, n);
            });
    }

    bool dbm_ref_t::constrain_clock_value(uint32_t k, int32_t value)
    {
        ZALMIR_CHECK(k < getDimension());
        if (isEmpty()) {
            return false;
        }
        const raw_t* e = getEntries();
        uint32_t d = getDimension();
        raw_t upper = 2 * value + 1;   // x_k <= v
        raw_t lower = -2 * value + 1;  // x_0 - x_k <= -v
        // A side is tightened only when strictly below its current bound; the other side keeps its
        // present value.
        bool tightenUpper = upper < e[k * d];
        bool tightenLower = lower < e[k];
        if (!tightenUpper && !tightenLower) {
            return true;
        }
        raw_t newUpper = tightenUpper ? upper : e[k * d];
        raw_t newLower = tightenLower ? lower : e[k];
        // The same negative-cycle test as add_constraint, applied to the new [k][0] and [0][k].
        // Example: v = 3 with x_k <= 2 (raw 5) gives newLower = -5 <= 1 - 5, so the zone is empty.
        if (newLower <= 1 - newUpper) {
            // Decided before any copy: a shared matrix only loses this reference.
            setEmpty();
            return false;
        }
        raw_t* w = getWritable();
        w[k * d] = newUpper;
        w[k] = newLower;
        // The changed entries lie on pivots 0 and k, so the closure runs through those two, and
        // either pass can find the zone empty.
        if (dbm_close_pivot(w, d, 0) && dbm_close_pivot(w, d, k)) {
            return true;
        }
        emptyAfterFailure();
        return false;
    }

    // -------------------------------------------------------------------------
    // Intersection and hull

    bool dbm_ref_t::intersect_step(const raw_t* m, uint32_t dim)
    {
        // Returns true only when the caller should make m this handle's matrix: a shared zone that
        // strictly contains m intersects to m itself. Every other outcome, including an in-place
        // intersection, is handled here and returns false.
        ZALMIR_CHECK(dim == getDimension());
        if (isEmpty()) {
            return false;
        }
        if (raw_t* own = soleOwnerEntries()) {
            if (!dbm_intersect(own, m, dim)) {
                emptyAfterFailure();
            }
            return false;
        }
        relation_t r = dbm_compare(getEntries(), m, dim);
        if (r == SUPERSET) {
            return true;
        }
        // EQUAL or SUBSET means the zone already lies inside m, so nothing changes.
        if (r != DIFFERENT) {
            return false;
        }
        // The quick test returning false proves the zones disjoint without a copy. A true answer
        // may still end empty in dbm_intersect.
        if (!dbm_intersects(getEntries(), m, dim)) {
            setEmpty();
            return false;
        }
        if (!dbm_intersect(copyShared(), m, dim)) {
            emptyAfterFailure();
        }
        return false;
    }

    void dbm_ref_t::intersect_matrix(const raw_t* m)
    {
        if (isEmpty()) {
            return;
        }
        uint32_t d = getDimension();
        // m is copied into a new matrix because the handle cannot share a caller's array.
        if (intersect_step(m, d)) {
            matrix_t* copy = newMatrixCopy(m, d);
            uintptr_t old = word;
            word = reinterpret_cast<uintptr_t>(copy);
            dropWord(old);
        }
    }

    void dbm_ref_t::intersect(const dbm_ref_t& other)
    {
        ZALMIR_CHECK(getDimension() == other.getDimension());
        if (isEmpty()) {
            return;
        }
        if (other.isEmpty()) {
            setEmpty();
            return;
        }
        if (intersect_step(other.getEntries(), getDimension())) {
            // other's matrix is shared by reference instead of being copied.
            shareMatrix(other.getMatrix());
        }
    }

    void dbm_ref_t::hull_step(const raw_t* m, uint32_t dim)
    {
        ZALMIR_CHECK(dim == getDimension());
        if (isEmpty()) {
            return;
        }
        if (raw_t* own = soleOwnerEntries()) {
            dbm_convex_hull(own, m, dim);
            return;
        }
        // A matrix of dimension 1 has only its diagonal entry, which the hull never changes.
        if (dim <= 1) {
            return;
        }
        const raw_t* e = getEntries();
        uint32_t last = entryCount(dim) - 1;
        uint32_t p = 1;
        // Entrywise maximum: the first entry where m is looser is where writing starts. [0][0] and
        // the last diagonal entry are skipped, since both are BOUND_LE_0 in a closed non-empty
        // zone.
        while (p < last && m[p] <= e[p]) {
            ++p;
        }
        if (p >= last) {
            return;
        }
        raw_t* w = copyShared();
        for (; p < last; ++p) {
            if (m[p] > w[p]) {
                w[p] = m[p];
            }
        }
    }

    void dbm_ref_t::hull_matrix(const raw_t* m)
    {
        if (isEmpty()) {
            // The hull of the empty zone and m is m.
            assign_matrix(m, getDimension());
        } else {
            hull_step(m, getDimension());
        }
    }

    void dbm_ref_t::hull(const dbm_ref_t& other)
    {
        ZALMIR_CHECK(getDimension() == other.getDimension());
        if (other.isEmpty()) {
            return;
        }
        if (isEmpty()) {
            // Empty joined with other is other, shared by reference.
            shareMatrix(other.getMatrix());
        } else {
            hull_step(other.getEntries(), getDimension());
        }
    }

    void dbm_ref_t::hull_federation(const fed_t& fed)
    {
        ZALMIR_CHECK(getDimension() == fed.getDimension());
        // Folds each zone of the federation in turn. hull skips empty nodes, and an empty handle
        // takes on the first non-empty one.
        for (const dbm_node_t* node = fed.getList(); node != nullptr; node = node->next) {
            hull(node->dbm);
        }
    }

    // -------------------------------------------------------------------------
    // Whole-matrix assignments

    template <class Fill, class Filled>
    void dbm_ref_t::assignFilled(Fill fill, Filled filled)
    {
        // Sets the whole matrix to a fixed pattern: fill writes it, and filled reports whether the
        // entries already hold it, so a shared matrix already in that shape stays shared.
        uint32_t d = getDimension();
        if (isEmpty()) {
            // Dimension 1 takes the shared one-entry matrix instead of a fresh allocation.
            if (d == 1) {
                *this = sharedDimensionOne();
            } else {
                matrix_t* m = newMatrix(d);
                fill(m->getEntries(), d);
                word = reinterpret_cast<uintptr_t>(m);
            }
            return;
        }
        if (raw_t* own = soleOwnerEntries()) {
            fill(own, d);
            return;
        }
        if (filled(getEntries(), d)) {
            return;
        }
        matrix_t* fresh = newMatrix(d);
        fill(fresh->getEntries(), d);
        // As in copyShared, the old count only drops by one, because the handle was not its sole
        // owner.
        --getMatrix()->refCount;
        word = reinterpret_cast<uintptr_t>(fresh);
    }

    void dbm_ref_t::make_unbounded()
    {
        assignFilled([](raw_t* e, uint32_t d) { dbm_init_unbounded(e, d); },
                     [](const raw_t* e, uint32_t d) { return dbm_is_unbounded_init(e, d); });
    }

    void dbm_ref_t::make_zero()
    {
        uint32_t count = entryCount(getDimension());
        // Every entry at BOUND_LE_0 makes each difference exactly 0, so the zone holds only the
        // origin. ints_differ returning 0 is taken to mean every entry already matches.
        assignFilled([count](raw_t* e, uint32_t) { fill_ints(e, count, BOUND_LE_0); },
                     [count](const raw_t* e, uint32_t) { return ints_differ(e, count, BOUND_LE_0) == 0; });
    }

    void dbm_ref_t::assign_matrix(const raw_t* m, uint32_t dim)
    {
        // An equal matrix of the same dimension is kept whether or not it is shared; a sole owner
        // copies m over its own entries.
        if (!isEmpty() && getDimension() == dim) {
            if (equal_ints(getEntries(), m, entryCount(dim))) {
                return;
            }
            if (raw_t* own = soleOwnerEntries()) {
                copy_ints_block(own, m, entryCount(dim));
                return;
            }
        }
        // Allocate first: when that throws the handle keeps its matrix.
        matrix_t* fresh = newMatrixCopy(m, dim);
        uintptr_t old = word;
        word = reinterpret_cast<uintptr_t>(fresh);
        dropWord(old);
    }

    void dbm_ref_t::copy_to(raw_t* out, uint32_t dim) const
    {
        ZALMIR_CHECK(dim == getDimension());
        if (isEmpty()) {
            // An empty zone is written only as -1 in out[0], the empty mark dbm/dbm.h uses for
            // [0][0]; the rest of out is not written.
            out[0] = -1;
        } else {
            copy_ints_block(out, getEntries(), entryCount(dim));
        }
    }

    void dbm_ref_t::change_dimension(const uint32_t* oldBits, const uint32_t* newBits, uint32_t words,
                                     uint32_t* indexTable)
    {
        // Equal bit sets name the same clocks, so neither the zone nor indexTable is touched.
        if (words == 0 || equal_ints(oldBits, newBits, words)) {
            return;
        }
        uint32_t c = 0;
        for (uint32_t w = 0; w < words; ++w) {
            // The new dimension is the number of set bits in newBits, counted with the GCC/Clang
            // intrinsic __builtin_popcount.
            c += static_cast<uint32_t>(__builtin_popcount(newBits[w]));
        }
        if (isEmpty()) {
            // An empty zone only needs the index table and an empty word of the new dimension.
            dbm_index_table_from_bits(newBits, words, indexTable);
            word = emptyWord(c);
            return;
        }
        if (c < 2) {
            *this = sharedDimensionOne();
            // A count below 2 gets the shared dimension-one matrix, and position 0 is numbered 0.
            indexTable[0] = 0;
            return;
        }
        matrix_t* fresh = newMatrix(c);
        // The new matrix is filled from the old entries before the old word is dropped, since
        // dbm_change_dimension reads them.
        dbm_change_dimension(getEntries(), fresh->getEntries(), getDimension(), oldBits, newBits, words,
                             indexTable);
        uintptr_t old = word;
        word = reinterpret_cast<uintptr_t>(fresh);
        dropWord(old);
    }

    void dbm_ref_t::remap(const int32_t* clockMap, uint32_t newDim)
    {
        ZALMIR_CHECK(newDim >= 1);
        if (isEmpty()) {
            word = emptyWord(newDim);
            return;
        }
        if (newDim <= 1) {
            *this = sharedDimensionOne();
            return;
        }
        matrix_t* fresh = newMatrix(newDim);
        // The old entries are read here, so the old word is dropped only afterwards.
        dbm_remap(fresh->getEntries(), getEntries(), newDim, getDimension(), clockMap);
        uintptr_t old = word;
        word = reinterpret_cast<uintptr_t>(fresh);
        dropWord(old);
    }

    // -------------------------------------------------------------------------
    // Points

    std::vector<double>& dbm_ref_t::clock_valuation(std::vector<double>& valuation, bool* freeClocks) const
    {
        // Picks a point of the zone by fixing free clocks in ascending order, each between bounds
        // from row 0, column 0 and the clocks fixed before it. Clocks marked false keep their
        // values in valuation, and every entry of freeClocks is false on return.
        if (isEmpty()) {
            throw std::out_of_range("No clock valuation for empty DBMs");
        }
        uint32_t d = getDimension();
        const raw_t* e = getEntries();
        // The vector grows to dim with zeros but is never shrunk; only the first dim values are
        // read.
        if (valuation.size() < d) {
            valuation.resize(d, 0.0);
        }
        std::unique_ptr<bool[]> allFree;
        if (freeClocks == nullptr) {
            // Without a freeClocks array, every clock except the reference clock is chosen here.
            allFree.reset(new bool[d]);
            std::fill(allFree.get(), allFree.get() + d, true);
            freeClocks = allFree.get();
        }
        double* v = valuation.data();
        v[0] = 0.0;
        for (uint32_t i = 1; i < d; ++i) {
            if (freeClocks[i]) {
                v[i] = 0.0;
            }
        }
        freeClocks[0] = false;
        for (uint32_t i = 1; i < d; ++i) {
            if (!freeClocks[i]) {
                continue;
            }
            // Starts from x_i >= -[0][i] and x_i <= [i][0]. An infinite bound reads as 1073741823,
            // a large finite number, so the comparisons below need no special case.
            double lower = -boundValue(e[i]);
            bool lowerStrict = (e[i] & 1) == 0;
            double upper = boundValue(e[i * d]);
            bool upperStrict = (e[i * d] & 1) == 0;
            for (uint32_t j = 1; j < d; ++j) {
                if (freeClocks[j]) {
                    continue;
                }
                raw_t above = e[i * d + j];
                double candidateUpper = boundValue(above) + v[j];
                // A tighter candidate wins. At an equal value, a strict candidate replaces a
                // non-strict bound, so strict wins ties.
                if (candidateUpper < upper || (candidateUpper == upper && !upperStrict)) {
                    upper = candidateUpper;
                    upperStrict = (above & 1) == 0;
                }
                raw_t below = e[j * d + i];
                double candidateLower = v[j] - boundValue(below);
                if (candidateLower > lower || (candidateLower == lower && !lowerStrict)) {
                    lower = candidateLower;
                    lowerStrict = (below & 1) == 0;
                }
            }
            double value;
            // Prefers an integer: a non-strict integral lower bound itself, else the next integer
            // above lower if it fits, else the midpoint under a strict upper bound, else upper.
            // Example: 2 < x < 3 gives whole = 3, which the strict bound rejects, so the value is
            // 2.5.
            if (!lowerStrict && lower == std::floor(lower)) {
                value = lower;
            } else {
                double whole = std::floor(lower + 1.0);
                if (whole < upper || (whole == upper && !upperStrict)) {
                    value = whole;
                } else if (upperStrict) {
                    value = (lower + upper) * 0.5;
                } else {
                    value = upper;
                }
            }
            v[i] = value;
            freeClocks[i] = false;
        }
        // The finished point is checked against the whole matrix, and a failing point raises
        // out_of_range instead of being returned.
        if (!dbm_contains_real_point(v, e, d)) {
            throw std::out_of_range("Clock valuation");
        }
        return valuation;
    }

    bool dbm_ref_t::contains_point(const double* valuation) const
    {
        return !isEmpty() && dbm_contains_real_point(valuation, getEntries(), getDimension());
    }

    bool dbm_ref_t::contains_point(const double* valuation, uint32_t dim) const
    {
        return !isEmpty() && dim == getDimension() && dbm_contains_real_point(valuation, getEntries(), dim);
    }

    bool dbm_ref_t::contains_int_point(const int32_t* valuation) const
    {
        return !isEmpty() && dbm_contains_int_point(valuation, getEntries(), getDimension());
    }

    bool dbm_ref_t::contains_int_point(const int32_t* valuation, uint32_t dim) const
    {
        return !isEmpty() && dim == getDimension() && dbm_contains_int_point(valuation, getEntries(), dim);
    }

    bool dbm_ref_t::delay_to_enter(const double* valuation, uint32_t dim, double& delay) const
    {
        // No delay enters an empty zone or one of another dimension, so delay is DBL_MAX and the
        // result false.
        if (isEmpty() || dim != getDimension()) {
            delay = DBL_MAX;
            return false;
        }
        const raw_t* e = getEntries();
        if (dbm_contains_real_point(valuation, e, dim)) {
            delay = 0.0;
            return true;
        }
        // Delaying every clock by t is modelled by lowering point[0] by t, since every entry
        // bounds a difference with x_0.
        std::vector<double> point(valuation, valuation + dim);
        double best = DBL_MAX;
        for (uint32_t i = 1; i < dim; ++i) {
            // How far the point misses the lower bound of x_i.
            double missing = (point[0] - point[i]) - boundValue(e[i]);
            // Example: x_0 = 0, x_i = 1 and [0][i] = -5 (x_i >= 3) give missing = -1 - (-3) = 2. A
            // negative value means x_i already meets this lower bound.
            if (missing < 0.0) {
                continue;
            }
            if ((e[i] & 1) == 0) {
                // A strict lower bound is passed by POINT_EPSILON so the delayed point lies
                // inside.
                missing += POINT_EPSILON;
            }
            // Only candidates that would improve best are tested, and one counts only if the whole
            // delayed point lies in the zone. point[0] is restored after each test.
            if (missing < best) {
                point[0] = valuation[0] - missing;  // the point delayed by missing
                if (dbm_contains_real_point(point.data(), e, dim)) {
                    best = missing;
                }
                point[0] = valuation[0];
            }
        }
        delay = best;
        return best < DBL_MAX;
    }

    // -------------------------------------------------------------------------
    // Relations and queries

    bool dbm_ref_t::intersects(const raw_t* m, uint32_t dim) const
    {
        // Uses the exact dbm_have_common_point, not the quick dbm_intersects.
        return !isEmpty() && dim == getDimension() && dbm_have_common_point(getEntries(), m, dim);
    }

    bool dbm_ref_t::intersects(const dbm_ref_t& other) const
    {
        return !other.isEmpty() && intersects(other.getEntries(), other.getDimension());
    }

    bool dbm_ref_t::intersects_federation(const fed_t& fed) const
    {
        if (isEmpty() || fed.getDimension() != getDimension()) {
            return false;
        }
        for (const dbm_node_t* node = fed.getList(); node != nullptr; node = node->next) {
            // True at the first zone of the federation that shares a point; an empty list gives
            // false.
            if (dbm_have_common_point(getEntries(), node->dbm.getEntries(), getDimension())) {
                return true;
            }
        }
        return false;
    }

    relation_t dbm_ref_t::relation(const raw_t* m, uint32_t dim) const
    {
        if (dim != getDimension()) {
            return DIFFERENT;
        }
        if (isEmpty()) {
            // The empty zone lies inside any zone of the same dimension.
            return SUBSET;
        }
        return dbm_compare(getEntries(), m, dim);
    }

    relation_t dbm_ref_t::relation(const dbm_ref_t& other) const
    {
        // Identical words mean the same matrix or the same empty word, EQUAL without reading any
        // entries; this is checked before the dimensions.
        if (word == other.word) {
            return EQUAL;
        }
        if (getDimension() != other.getDimension()) {
            return DIFFERENT;
        }
        if (isEmpty()) {
            return SUBSET;
        }
        if (other.isEmpty()) {
            return SUPERSET;
        }
        return dbm_compare(getEntries(), other.getEntries(), getDimension());
    }

    bool dbm_ref_t::is_strict_superset_of(const raw_t* m) const
    {
        // SUPERSET from dbm_compare excludes EQUAL, so the containment is strict.
        return !isEmpty() && relation(m, getDimension()) == SUPERSET;
    }

    bool dbm_ref_t::is_strict_subset_of(const raw_t* m) const
    {
        // An empty zone counts as a strict subset without reading m.
        return isEmpty() || relation(m, getDimension()) == SUBSET;
    }

    bool dbm_ref_t::is_subset_of(const dbm_ref_t& other) const
    {
        if (word == other.word) {
            return true;
        }
        if (getDimension() != other.getDimension()) {
            return false;
        }
        if (isEmpty()) {
            return true;
        }
        if (other.isEmpty()) {
            return false;
        }
        return dbm_is_subset_of(getEntries(), other.getEntries(), getDimension());
    }

    bool dbm_ref_t::equals(const raw_t* m) const
    {
        // Compares stored entries one by one; an empty zone equals no matrix.
        return !isEmpty() && equal_ints(getEntries(), m, entryCount(getDimension()));
    }

    bool dbm_ref_t::equals(const dbm_ref_t& other) const
    {
        if (word == other.word) {
            return true;
        }
        if (isEmpty() || other.isEmpty() || getDimension() != other.getDimension()) {
            return false;
        }
        return equal_ints(getEntries(), other.getEntries(), entryCount(getDimension()));
    }

    bool dbm_ref_t::contains_zero() const
    {
        if (isEmpty()) {
            return false;
        }
        uint32_t d = getDimension();
        const raw_t* e = getEntries();
        // Only row 0 is read: some [0][j] below BOUND_LE_0 is a positive lower bound on x_j, which
        // excludes the origin.
        for (uint32_t j = 1; j < d; ++j) {
            if (e[j] < BOUND_LE_0) {
                return false;
            }
        }
        return true;
    }

    int32_t dbm_ref_t::max_upper_offset(uint32_t k) const
    {
        ZALMIR_CHECK(k < getDimension());
        if (isEmpty()) {
            // An empty zone gives OFFSET_MINUS_INFINITY; a zone without clocks gives
            // OFFSET_INFINITY.
            return OFFSET_MINUS_INFINITY;
        }
        uint32_t d = getDimension();
        if (d <= 1) {
            return OFFSET_INFINITY;
        }
        const raw_t* e = getEntries();
        bool found = false;
        int32_t best = 0;
        for (uint32_t i = 1; i < d; ++i) {
            if (!isFinite(e[i * d])) {
                continue;
            }
            // Constant of the upper bound on x_i minus the constant of [i][k], with strictness
            // dropped. Example: [i][0] = 11 (x_i <= 5) and [i][k] = 5 (x_i - x_k <= 2) give 3. The
            // largest value over clocks with a finite upper bound is returned, or OFFSET_INFINITY
            // when no clock has one.
            int32_t offset = (e[i * d] >> 1) - (e[i * d + k] >> 1);
            if (!found || offset > best) {
                best = offset;
                found = true;
            }
        }
        return found ? best : OFFSET_INFINITY;
    }
}
