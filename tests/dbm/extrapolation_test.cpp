// Extrapolations only widen a zone, leave it closed, and keep every point
// whose clocks stay within the bounds they are compared with.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/extrapolation.h"
#include "tests/dbm/oracle.h"

namespace
{
    using oracle::Matrix;

    // Largest constant for the random zones and the random bound arrays, so every drawn constant
    // lies in [0, 3].
    constexpr int32_t MAX_CONSTANT = 3;
    // Grid extent passed to the membership comparison, one past the largest constant.
    constexpr int32_t GRID_MAX = MAX_CONSTANT + 1;
    // Marks a clock that has no bound; randomBounds draws it and boundsText prints it as "-inf",
    // matched by exact equality.
    constexpr int32_t MINUS_INF = -1073741823;

    // Selects one of the four library extrapolations; the two max forms read only the lower array,
    // the two lu forms read both.
    enum class Kind
    {
        max,
        maxDiagonal,
        lu,
        luDiagonal
    };

    // Library function name used in failure messages; the default branch is reached only by
    // luDiagonal.
    const char* kindName(Kind kind)
    {
        switch (kind) {
        case Kind::max:
            return "dbm_extrapolate_max";
        case Kind::maxDiagonal:
            return "dbm_extrapolate_max_diagonal";
        case Kind::lu:
            return "dbm_extrapolate_lu";
        default:
            return "dbm_extrapolate_lu_diagonal";
        }
    }

    // Applies the chosen extrapolation to m in place. Both arrays need dim entries; the max forms
    // ignore upper, so passing lower for it changes nothing.
    void extrapolate(Kind kind, Matrix& m, uint32_t dim, const std::vector<int32_t>& lower,
                     const std::vector<int32_t>& upper)
    {
        switch (kind) {
        case Kind::max:
            dbm_extrapolate_max(m.data(), dim, lower.data());
            break;
        case Kind::maxDiagonal:
            dbm_extrapolate_max_diagonal(m.data(), dim, lower.data());
            break;
        case Kind::lu:
            dbm_extrapolate_lu(m.data(), dim, lower.data(), upper.data());
            break;
        case Kind::luDiagonal:
            dbm_extrapolate_lu_diagonal(m.data(), dim, lower.data(), upper.data());
            break;
        }
    }

    /// Bounds in [0, MAX_CONSTANT] (the reference clock 0), now and then
    /// minus infinity.
    std::vector<int32_t> randomBounds(std::mt19937& rng, uint32_t dim)
    {
        // Entry 0 stays 0 for the reference clock.
        std::vector<int32_t> bounds(dim, 0);
        for (uint32_t k = 1; k < dim; ++k) {
            // When the 1-in-10 draw misses, a second draw picks the constant, so each clock
            // consumes one or two numbers and every later draw of the seed depends on this order.
            // Example: draws 23 then 7 give 7 % 4 = 3.
            bounds[k] = rng() % 10 == 0 ? MINUS_INF : static_cast<int32_t>(rng() % (MAX_CONSTANT + 1));
        }
        return bounds;
    }

    // Entries are separated by spaces, with a trailing one; {0, 2, MINUS_INF} prints "0 2 -inf ".
    std::string boundsText(const std::vector<int32_t>& bounds)
    {
        std::string text;
        for (int32_t b : bounds) {
            text += (b == MINUS_INF ? std::string("-inf") : std::to_string(b)) + " ";
        }
        return text;
    }

    // Each of the four kinds gets 1500 random cases, using the same generator across kinds.
    TEST(Extrapolation, WidensKeepsClosureAndKeepsThePointsWithinTheBounds)
    {
        // A fixed seed makes every run check the same cases, so a failure reproduces.
        std::mt19937 rng(61);
        for (Kind kind : {Kind::max, Kind::maxDiagonal, Kind::lu, Kind::luDiagonal}) {
            // HasFailure ends the loop once anything has failed, so one bad kind does not flood
            // the log.
            for (int n = 0; n < 1500 && !HasFailure(); ++n) {
                // dim ranges over 1..4; dim 1 leaves only the reference clock, so the matrix has
                // no real clock at all.
                uint32_t dim = 1 + static_cast<uint32_t>(rng() % 4);
                Matrix zone = oracle::randomZone(rng, dim, MAX_CONSTANT);
                std::vector<int32_t> lower = randomBounds(rng, dim);
                // The max forms see a single array, so upper is made equal to lower and the
                // printed context shows what was really used.
                std::vector<int32_t> upper =
                    (kind == Kind::max || kind == Kind::maxDiagonal) ? lower : randomBounds(rng, dim);
                // The extrapolation runs on a copy, so zone stays the input for the subset and
                // membership checks.
                Matrix m = zone;
                extrapolate(kind, m, dim, lower, upper);
                std::string context = std::string(kindName(kind)) + "\nL " + boundsText(lower) + "\nU "
                                      + boundsText(upper) + "\ninput\n" + oracle::toText(zone, dim)
                                      + "result\n" + oracle::toText(m, dim);
                // The result must be in closed form and still hold at least one point.
                ASSERT_TRUE(oracle::isClosedNonEmpty(m, dim)) << context;
                // Widening only: every point of the input zone must remain in the result.
                ASSERT_TRUE(oracle::subsetOf(zone, m, dim)) << context;

                // A clock no further than min(L, U) meets no bound that was
                // widened, so membership there is unchanged.
                std::vector<int32_t> box(dim, 0);
                // Once any clock has a negative bound (minus infinity), comparable stays false for
                // the rest of the loop and the membership check is skipped for this case.
                bool comparable = true;
                for (uint32_t k = 1; k < dim; ++k) {
                    int32_t bound = std::min(lower[k], upper[k]);
                    comparable = comparable && bound >= 0;
                    // box[k] is the largest grid coordinate compared for clock k; L = 2 and U = 3
                    // give 2 * TICKS, so only points with x_k <= 2 count.
                    box[k] = comparable ? bound * oracle::TICKS : 0;
                }
                if (!comparable) {
                    continue;
                }
                // Both predicates reject points outside the box before asking the zones, so only
                // points where no bound was widened are compared. An empty string means no such
                // grid point is in one zone and not the other.
                std::string difference = oracle::firstDifference(
                    dim, GRID_MAX,
                    [&](const int32_t* v) {
                        for (uint32_t k = 1; k < dim; ++k) {
                            if (v[k] > box[k]) {
                                return false;
                            }
                        }
                        return oracle::contains(m, dim, v);
                    },
                    [&](const int32_t* v) {
                        for (uint32_t k = 1; k < dim; ++k) {
                            if (v[k] > box[k]) {
                                return false;
                            }
                        }
                        return oracle::contains(zone, dim, v);
                    });
                ASSERT_EQ(difference, "") << context;
            }
        }
    }

    /// The diagonal lower/upper extrapolation gives exactly the full closure
    /// of the widened matrix, for small dimensions and past 32 clocks.
    TEST(Extrapolation, LuDiagonalEqualsTheFullClosureOfTheWidenedMatrix)
    {
        // Fixed seed, 640 rounds.
        std::mt19937 rng(1214);
        for (int n = 0; n < 640 && !HasFailure(); ++n) {
            // The first 630 rounds cycle dim through 2..10; the last ten take 33 + n % 7, that is
            // 33..39, so matrices with more than 32 clocks are covered.
            const uint32_t dim =
                n < 630 ? 2 + static_cast<uint32_t>(n % 9) : 33 + static_cast<uint32_t>(n % 7);
            // Zone constants up to 6 and bounds in 0..6 put clocks on both sides of their bounds.
            const Matrix zone = oracle::randomZone(rng, dim, 6);
            std::vector<int32_t> lower(dim, 0);
            std::vector<int32_t> upper(dim, 0);
            for (uint32_t k = 1; k < dim; ++k) {
                // Each entry is minus infinity with chance 1 in 8, drawn independently for L and
                // U.
                lower[k] = rng() % 8 == 0 ? MINUS_INF : static_cast<int32_t>(rng() % 7);
                upper[k] = rng() % 8 == 0 ? MINUS_INF : static_cast<int32_t>(rng() % 7);
            }
            // The widening alone, as the extrapolation defines it, closed by the oracle.
            Matrix expected = zone;
            // Row i of a real clock loses every off-diagonal entry, including its upper bound in
            // column 0, when x_i's lower bound already exceeds L[i], when the entry's own constant
            // exceeds L[i], or when x_j's lower bound exceeds U[j]. For j = 0 the last test reads
            // 0 < 0 and never fires. Row 0 is handled by the next loop.
            for (uint32_t i = 1; i < dim; ++i) {
                const bool beyondLower = dbm_raw_constant(zone[i]) < -lower[i];
                for (uint32_t j = 0; j < dim; ++j) {
                    if (j != i
                        && (beyondLower || dbm_raw_constant(zone[i * dim + j]) > lower[i]
                            || dbm_raw_constant(zone[j]) < -upper[j])) {
                        expected[i * dim + j] = BOUND_INF;
                    }
                }
            }
            // A lower bound of x_j beyond U[j] becomes the strict x_j > U[j], or x_j >= 0 when
            // U[j] is negative (minus infinity). Example: x_j >= 7 with U[j] = 5 gives lt(-5).
            for (uint32_t j = 1; j < dim; ++j) {
                if (dbm_raw_constant(zone[j]) < -upper[j]) {
                    expected[j] = upper[j] < 0 ? BOUND_LE_0 : oracle::lt(-upper[j]);
                }
            }
            // The widened matrix must close without becoming empty; close leaves the canonical
            // form in expected.
            ASSERT_TRUE(oracle::close(expected, dim));

            Matrix m = zone;
            // The comparison is entry by entry, not by point sets, so the library must reach
            // exactly this closed form.
            dbm_extrapolate_lu_diagonal(m.data(), dim, lower.data(), upper.data());
            ASSERT_EQ(expected, m) << "L " << boundsText(lower) << "\nU " << boundsText(upper) << "\ninput\n"
                                   << oracle::toText(zone, dim) << "result\n"
                                   << oracle::toText(m, dim) << "expected\n"
                                   << oracle::toText(expected, dim);
        }
    }

    TEST(Extrapolation, MaxIsLowerUpperWithBothArraysEqual)
    {
        // Dims 2..4, with one random array used as M and as both L and U; the two results must
        // match entry by entry.
        std::mt19937 rng(62);
        for (int n = 0; n < 1000; ++n) {
            uint32_t dim = 2 + static_cast<uint32_t>(rng() % 3);
            Matrix zone = oracle::randomZone(rng, dim, MAX_CONSTANT);
            std::vector<int32_t> bounds = randomBounds(rng, dim);
            Matrix byMax = zone;
            Matrix byLu = zone;
            dbm_extrapolate_max(byMax.data(), dim, bounds.data());
            dbm_extrapolate_lu(byLu.data(), dim, bounds.data(), bounds.data());
            ASSERT_EQ(byMax, byLu);
        }
    }

    /// The one-clock zone lo <= x1 <= hi.
    Matrix oneClock(int32_t lo, int32_t hi)
    {
        // Row-major 2x2: [0][1] is 0 - x1 <= -lo and [1][0] is x1 - 0 <= hi.
        return Matrix{BOUND_LE_0, oracle::le(-lo), oracle::le(hi), BOUND_LE_0};
    }

    TEST(Extrapolation, OneClockCases)
    {
        // One array serves as M for the max forms and as both L and U for the lu forms, so all
        // four kinds must agree on one clock.
        const std::vector<int32_t> max = {0, 5};
        struct Case
        {
            Matrix zone;
            Matrix expected;
        };
        const Case cases[] = {
            // beyond the constant: x1 > 5 with no upper bound
            {oneClock(7, 9), Matrix{BOUND_LE_0, oracle::lt(-5), BOUND_INF, BOUND_LE_0}},
            // within it: unchanged
            {oneClock(2, 4), oneClock(2, 4)},
            // only the upper bound is beyond
            {oneClock(2, 8), Matrix{BOUND_LE_0, oracle::le(-2), BOUND_INF, BOUND_LE_0}},
        };
        // Every case runs all four kinds, and EXPECT reports each mismatching kind instead of
        // stopping at the first.
        for (const Case& c : cases) {
            for (Kind kind : {Kind::max, Kind::maxDiagonal, Kind::lu, Kind::luDiagonal}) {
                Matrix m = c.zone;
                extrapolate(kind, m, 2, max, max);
                EXPECT_EQ(m, c.expected) << kindName(kind) << "\n" << oracle::toText(c.zone, 2);
            }
        }
    }

    TEST(Extrapolation, HandComputedZone)
    {
        // 0 <= x1 <= 1, x2 - x1 >= 6, x2 <= 20, with L = {0, 5, 10} and
        // U = {0, 5, 2} (M = U for the maximal-bounds forms).
        const Matrix zone = {BOUND_LE_0,     BOUND_LE_0,     oracle::le(-6), oracle::le(1), BOUND_LE_0,
                             oracle::le(-6), oracle::le(20), oracle::le(20), BOUND_LE_0};
        // The hand-written matrix must already be closed and nonempty: row 0 holds x1 >= 0 and x2
        // >= 6, row 1 holds x1 <= 1 and x1 - x2 <= -6, row 2 holds x2 <= 20 and x2 - x1 <= 20.
        ASSERT_TRUE(oracle::isClosedNonEmpty(zone, 3));
        const std::vector<int32_t> lower = {0, 5, 10};
        const std::vector<int32_t> upper = {0, 5, 2};
        // Short alias that keeps the expected matrices within the case table.
        const raw_t inf = BOUND_INF;
        struct Case
        {
            Kind kind;
            Matrix expected;
        };
        const Case cases[] = {
            // x2 > 2 and x2 - x1 > 2: both widened to U[2]; x2's upper bound
            // is beyond L[2]
            {Kind::lu, {1, 1, oracle::lt(-2), oracle::le(1), 1, oracle::lt(-2), inf, inf, 1}},
            // x1 - x2 dropped (x2 is beyond U[2]), then restored by closure as
            // x1 - x2 < 1 - 2
            {Kind::luDiagonal, {1, 1, oracle::lt(-2), oracle::le(1), 1, oracle::lt(-1), inf, inf, 1}},
            {Kind::maxDiagonal, {1, 1, oracle::lt(-2), oracle::le(1), 1, oracle::lt(-1), inf, inf, 1}},
        };
        for (const Case& c : cases) {
            Matrix m = zone;
            // The maxDiagonal case receives U as its M, so M = {0, 5, 2}, and with these numbers
            // it gives the same matrix as luDiagonal; the lu kinds get L and U as declared.
            extrapolate(c.kind, m, 3, c.kind == Kind::maxDiagonal ? upper : lower, upper);
            EXPECT_EQ(m, c.expected) << kindName(c.kind) << "\n" << oracle::toText(m, 3);
        }
    }

    TEST(Extrapolation, AClockNeverComparedFromAboveLosesItsLowerBounds)
    {
        // 1 <= x1 <= 3, 2 <= x2 <= 3, x2 - x1 <= 1; clock 2 has U = -inf.
        Matrix zone = oracle::unbounded(3);
        // Indices are row * 3 + column: [1][0] and [2][0] are upper bounds, [0][1] and [0][2]
        // negated lower bounds, and [2][1] bounds x2 - x1.
        zone[1 * 3] = oracle::le(3);
        zone[1] = oracle::le(-1);
        zone[2 * 3] = oracle::le(3);
        zone[2] = oracle::le(-2);
        zone[2 * 3 + 1] = oracle::le(1);
        // Closing derives the remaining entries, such as x1 - x2, before the extrapolation runs.
        ASSERT_TRUE(oracle::close(zone, 3));
        const std::vector<int32_t> lower = {0, 5, 5};
        const std::vector<int32_t> upper = {0, 5, MINUS_INF};
        Matrix m = zone;
        dbm_extrapolate_lu(m.data(), 3, lower.data(), upper.data());
        // With U[2] at minus infinity, x2's lower bound drops to x2 >= 0.
        EXPECT_EQ(m[2], BOUND_LE_0);
        // Only i = 1 passes the filter: x1 - x2 must end up exactly as loose as x1's own upper
        // bound.
        for (uint32_t i = 1; i < 3; ++i) {
            if (i != 2) {
                EXPECT_EQ(m[i * 3 + 2], m[i * 3]) << i;
            }
        }
    }

    TEST(Extrapolation, DiagonalMaxDropsEveryDiagonalBoundOfAClockBeyondItsConstant)
    {
        // x1 >= 6 (beyond M = 4), x1 - x2 >= 4
        Matrix zone = oracle::unbounded(3);
        // [0][1] is x1 >= 6 and [2][1] is x2 - x1 <= -4.
        zone[1] = oracle::le(-6);
        zone[2 * 3 + 1] = oracle::le(-4);
        ASSERT_TRUE(oracle::close(zone, 3));
        const std::vector<int32_t> max = {0, 4, 10};
        Matrix m = zone;
        dbm_extrapolate_max_diagonal(m.data(), 3, max.data());
        // x1's lower bound becomes x1 > 4, its upper bound and both diagonals with x2 are dropped,
        // and x2 keeps only x2 >= 0.
        EXPECT_EQ(m[1], oracle::lt(-4));
        EXPECT_EQ(m[1 * 3], BOUND_INF);
        EXPECT_EQ(m[1 * 3 + 2], BOUND_INF);
        EXPECT_EQ(m[2 * 3 + 1], BOUND_INF);
        EXPECT_EQ(m[2], BOUND_LE_0);
    }

    TEST(Extrapolation, CloseBoundedUsesOnlyComparedPivots)
    {
        // Unclosed on purpose: pivot 0 tightens [2][1] to [2][0] + [0][1]; only
        // pivot 2 would tighten [1][0] to [1][2] + [2][0].
        Matrix m = {BOUND_LE_0,    BOUND_LE_0,    oracle::le(-1), oracle::le(9), BOUND_LE_0,
                    oracle::le(1), oracle::le(2), BOUND_INF,      BOUND_LE_0};
        // With every real clock at minus infinity only the reference clock acts as pivot: [2][1]
        // becomes [2][0] + [0][1] = 2 + 0, while [1][0] keeps 9 even though [1][2] + [2][0] = 1 +
        // 2 is tighter.
        const std::vector<int32_t> none = {0, MINUS_INF, MINUS_INF};
        dbm_close_bounded(m.data(), 3, none.data(), none.data());
        EXPECT_EQ(m, (Matrix{BOUND_LE_0, BOUND_LE_0, oracle::le(-1), oracle::le(9), BOUND_LE_0, oracle::le(1),
                             oracle::le(2), oracle::le(2), BOUND_LE_0}));
        // Bounds of 1 on both clocks let clock 2 act as pivot, so [1][0] tightens to 1 + 2 = 3 and
        // the matrix ends fully closed.
        const std::vector<int32_t> all = {0, 1, 1};
        dbm_close_bounded(m.data(), 3, all.data(), all.data());
        EXPECT_EQ(m[1 * 3], oracle::le(3));
        EXPECT_TRUE(oracle::isClosedNonEmpty(m, 3));
    }
}
