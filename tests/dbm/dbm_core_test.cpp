// Core DBM operations checked point by point against the oracle: every
// result must be closed and hold exactly the valuations the operation defines.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "tests/dbm/oracle.h"

namespace
{
    using oracle::Matrix;

    // Random zones use constants up to 3.
    constexpr int32_t MAX_CONSTANT = 3;
    // The checked grid reaches one unit past the largest constant, so points just outside any
    // bound are also compared.
    constexpr int32_t GRID_MAX = MAX_CONSTANT + 1;
    // Searches span 11 time units, measured in oracle ticks.
    constexpr int32_t SEARCH_TICKS = (3 * MAX_CONSTANT + 2) * oracle::TICKS;

    /// Runs check(rng, dim, zone) on count random zones of dimension
    /// minDim..4, stopping at the first failure.
    template <class Check>
    void forRandomZones(uint32_t seed, int count, uint32_t minDim, Check check)
    {
        std::mt19937 rng(seed);
        // Stops as soon as any assertion has failed, so one defect does not repeat across
        // thousands of zones.
        for (int n = 0; n < count && !::testing::Test::HasFailure(); ++n) {
            // For example, minDim 2 gives 2 + (0..2), so the dimension falls in 2..4.
            uint32_t dim = minDim + static_cast<uint32_t>(rng() % (5 - minDim));
            Matrix zone = oracle::randomZone(rng, dim, MAX_CONSTANT);
            check(rng, dim, zone);
        }
    }

    // Returns a clock in from..dim-1; the default from = 1 skips the reference clock. Callers keep
    // dim > from, because a modulus of 0 would divide by zero.
    uint32_t randomClock(std::mt19937& rng, uint32_t dim, uint32_t from = 1)
    {
        return from + static_cast<uint32_t>(rng() % (dim - from));
    }

    raw_t randomRaw(std::mt19937& rng)
    {
        // rng() % 15 - 7 gives raws in [-7, 7], that is from <= -4 (raw -7) to <= 3 (raw 7) under
        // raw = 2c + 1 for <= and 2c for <.
        return static_cast<raw_t>(rng() % (4 * MAX_CONSTANT + 3)) - (2 * MAX_CONSTANT + 1);
    }

    /// The result is closed and holds exactly the points accepted by expected.
    template <class Expected>
    void expectZone(const Matrix& result, uint32_t dim, const Matrix& input, Expected expected,
                    const std::string& what)
    {
        // ASSERT only leaves this helper, but the recorded failure then stops forRandomZones.
        ASSERT_TRUE(oracle::isClosedNonEmpty(result, dim))
            << what << " left an unclosed or empty matrix\ninput\n"
            << oracle::toText(input, dim) << "result\n"
            << oracle::toText(result, dim);
        // Compares membership in the result with expected on every grid point up to GRID_MAX; an
        // empty string means the two agree.
        std::string difference = oracle::firstDifference(
            dim, GRID_MAX, [&](const int32_t* v) { return oracle::contains(result, dim, v); }, expected);
        ASSERT_EQ(difference, "") << what << "\ninput\n"
                                  << oracle::toText(input, dim) << "result\n"
                                  << oracle::toText(result, dim);
    }

    /// Is there a value w (eighth steps in [0, SEARCH_TICKS]) for clock k
    /// such that v with x_k = w lies in zone?
    bool someValueFor(const Matrix& zone, uint32_t dim, const int32_t* v, uint32_t k)
    {
        // Copies v and varies only x_k. This expresses "some earlier value of x_k" for resets and
        // releases.
        std::vector<int32_t> w(v, v + dim);
        for (int32_t t = 0; t <= SEARCH_TICKS; ++t) {
            w[k] = t;
            if (oracle::contains(zone, dim, w.data())) {
                return true;
            }
        }
        return false;
    }

    // Takes the zone by value and tightens each entry with min but does not close it, so callers
    // run oracle::close afterwards. Repeated constraints on one entry keep the tightest.
    Matrix withConstraints(Matrix zone, uint32_t dim, const std::vector<oracle::Constraint>& constraints)
    {
        for (const oracle::Constraint& c : constraints) {
            zone[c.i * dim + c.j] = std::min(zone[c.i * dim + c.j], c.raw);
        }
        return zone;
    }

    TEST(RawBound, EncodingNegationAndPathSums)
    {
        // Negative constants are encoded by arithmetic, not by shifting.
        static_assert(dbm_bound(-3, false) == -5 && dbm_bound(-3, true) == -6, "encoding");
        struct Case
        {
            int32_t constant;
            bool strict;
            raw_t raw;
        };
        for (Case c :
             {Case{3, false, 7}, Case{3, true, 6}, Case{0, false, BOUND_LE_0}, Case{0, true, BOUND_LT_0},
              Case{-1, false, -1}, Case{-1, true, -2}, Case{-4, true, -8}}) {
            // A raw bound is 2c + 1 for <= and 2c for <: for example, <= 3 is 7 and < -4 is -8.
            raw_t raw = dbm_bound(c.constant, c.strict);
            EXPECT_EQ(raw, c.raw);
            EXPECT_EQ(raw, c.strict ? oracle::lt(c.constant) : oracle::le(c.constant));
            EXPECT_EQ(dbm_raw_constant(raw), c.constant);
            EXPECT_EQ(dbm_raw_is_strict(raw), c.strict);
        }
        // The constant carried by BOUND_INF is 1073741823.
        EXPECT_EQ(dbm_raw_constant(BOUND_INF), 1073741823);
        EXPECT_EQ(dbm_raw_negate(7), -6);  // not (<= 3) is (< -3) on the reverse difference
        for (raw_t a = -9; a <= 9; ++a) {
            for (raw_t b = -9; b <= 9; ++b) {
                // Every pair of raws in [-9, 9] must add exactly as the oracle's path bound does.
                EXPECT_EQ(dbm_raw_add(a, b), oracle::pathBound(a, b)) << a << " " << b;
            }
            EXPECT_EQ(dbm_raw_add_inf(a, BOUND_INF), BOUND_INF);
            // relax turns a strict (even) raw into a non-strict one, so 6 (< 3) becomes 7 (<= 3),
            // while odd raws stay as they are; -1 % 2 is -1, so negative odd values are also kept.
            EXPECT_EQ(dbm_raw_relax(a), a % 2 == 0 ? a + 1 : a);
        }
        EXPECT_EQ(dbm_raw_relax(BOUND_INF), BOUND_INF);
    }

    TEST(DbmInit, UnboundedZoneHasEveryClockNonNegativeAndNothingElse)
    {
        for (uint32_t dim = 1; dim <= 6; ++dim) {
            // The matrix is prefilled with 12345, so any entry that init fails to write would show
            // up.
            Matrix m(dim * dim, 12345);
            dbm_init_unbounded(m.data(), dim);
            EXPECT_EQ(m, oracle::unbounded(dim));
            EXPECT_TRUE(dbm_is_unbounded_init(m.data(), dim));
            EXPECT_TRUE(dbm_check_valid(m.data(), dim));
        }
    }

    // ---------------------------------------------------------------------
    // Closure

    TEST(DbmClose, CloseAllEqualsFloydWarshallOnArbitraryMatrices)
    {
        std::mt19937 rng(11);
        for (int n = 0; n < 3000; ++n) {
            uint32_t dim = 1 + rng() % 6;
            Matrix m = oracle::unbounded(dim);
            // Up to 2 * dim random off-diagonal entries; the diagonal keeps its initial value.
            int entries = static_cast<int>(rng() % (2 * dim + 1));
            for (int e = 0; e < entries; ++e) {
                uint32_t i = rng() % dim;
                uint32_t j = rng() % dim;
                if (i != j) {
                    m[i * dim + j] = randomRaw(rng);
                }
            }
            Matrix expected = m;
            // The oracle's Floyd-Warshall returns false when the matrix holds a negative cycle.
            bool nonEmpty = oracle::close(expected, dim);
            // A matrix that Floyd-Warshall leaves alone is closed, any other is not.
            EXPECT_EQ(dbm_check_closed(m.data(), dim), m == expected) << oracle::toText(m, dim);
            Matrix closed = m;
            ASSERT_EQ(dbm_close_all(closed.data(), dim), nonEmpty) << oracle::toText(m, dim);
            if (nonEmpty) {
                ASSERT_EQ(closed, expected) << oracle::toText(m, dim);
                EXPECT_TRUE(dbm_check_closed(closed.data(), dim));
                EXPECT_FALSE(dbm_check_empty(closed.data(), dim));
                // One pass per pivot is the same closure.
                Matrix byPivot = m;
                for (uint32_t k = 0; k < dim; ++k) {
                    // Each pivot pass must succeed, because this matrix is known to be non-empty.
                    ASSERT_TRUE(dbm_close_pivot(byPivot.data(), dim, k));
                }
                EXPECT_EQ(byPivot, expected);
            } else {
                // An empty closure is marked by -1 at [0][0].
                EXPECT_EQ(closed[0], -1);
            }
        }
    }

    TEST(DbmClose, CheckClosedFindsAnyLooseEntry)
    {
        forRandomZones(12, 1000, 3, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            ASSERT_TRUE(dbm_check_closed(zone.data(), dim));
            // Loosening one entry that another path bounds leaves it unclosed.
            uint32_t i = rng() % dim;
            uint32_t j = rng() % dim;
            // Diagonal entries and entries already infinite are skipped, because loosening them
            // changes nothing.
            if (i == j || zone[i * dim + j] == oracle::INF) {
                return;
            }
            Matrix loose = zone;
            loose[i * dim + j] = oracle::INF;
            Matrix reclosed = loose;
            oracle::close(reclosed, dim);
            // If reclosing leaves the entry infinite, no other path bounded it and the loose
            // matrix is still closed; otherwise it is unclosed.
            EXPECT_EQ(dbm_check_closed(loose.data(), dim), reclosed == loose);
        });
    }

    TEST(DbmClose, ClosePairRestoresClosureAfterOneTightening)
    {
        forRandomZones(13, 2000, 2, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            uint32_t i = rng() % dim;
            uint32_t j = rng() % dim;
            raw_t raw = randomRaw(rng);
            // Only a strictly tighter bound on an off-diagonal entry is tried.
            if (i == j || raw >= zone[i * dim + j]) {
                return;
            }
            Matrix expected = zone;
            expected[i * dim + j] = raw;
            if (!oracle::close(expected, dim)) {
                return;  // close_pair requires a non-empty result
            }
            Matrix m = zone;
            m[i * dim + j] = raw;
            dbm_close_pair(m.data(), dim, i, j);
            // With dimension 2 there is no third clock for a path through i and j, so close_pair
            // leaves the tightened matrix as written.
            if (dim < 3) {
                Matrix untouched = zone;
                untouched[i * dim + j] = raw;
                EXPECT_EQ(m, untouched);
            } else {
                EXPECT_EQ(m, expected) << oracle::toText(zone, dim) << i << "," << j << " " << raw;
            }
        });
    }

    // ---------------------------------------------------------------------
    // Constraining

    TEST(DbmConstrain, ConstrainOneKeepsExactlyTheSatisfyingPoints)
    {
        forRandomZones(21, 2000, 2, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            uint32_t i = rng() % dim;
            // Adding 1..dim-1 modulo dim makes j differ from i; for example, dim 3, i = 2 and a
            // draw of 0 give j = 0.
            uint32_t j = (i + 1 + rng() % (dim - 1)) % dim;
            // One draw in eight is an infinite bound, which must leave the zone unchanged.
            raw_t raw = rng() % 8 == 0 ? BOUND_INF : randomRaw(rng);
            std::vector<oracle::Constraint> constraint{
                {static_cast<int32_t>(i), static_cast<int32_t>(j), raw}};
            Matrix expected = withConstraints(zone, dim, constraint);
            bool nonEmpty = oracle::close(expected, dim);
            Matrix m = zone;
            ASSERT_EQ(dbm_constrain_one(m.data(), dim, i, j, raw), nonEmpty);
            if (!nonEmpty) {
                // An empty result is marked by -1 at [0][0].
                EXPECT_EQ(m[0], -1);
                return;
            }
            EXPECT_EQ(m, expected);  // the closed form of a non-empty zone is unique
            expectZone(
                m, dim, zone,
                [&](const int32_t* v) {
                    return oracle::contains(zone, dim, v) && oracle::satisfies(constraint, v);
                },
                "dbm_constrain_one");
        });
    }

    TEST(DbmConstrain, ConstrainClockValueKeepsThePointsWithThatValue)
    {
        forRandomZones(22, 2000, 2, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            uint32_t k = randomClock(rng, dim);
            int32_t value = static_cast<int32_t>(rng() % (MAX_CONSTANT + 2));
            Matrix expected = zone;
            // [k][0] bounds x_k from above and [0][k] holds the negated lower bound, so together
            // they pin x_k to value.
            expected[k * dim] = std::min(expected[k * dim], oracle::le(value));
            expected[k] = std::min(expected[k], oracle::le(-value));
            bool nonEmpty = oracle::close(expected, dim);
            Matrix m = zone;
            ASSERT_EQ(dbm_constrain_clock_value(m.data(), dim, k, value), nonEmpty);
            if (!nonEmpty) {
                EXPECT_EQ(m[0], -1);
                // An empty result marks both [0][0] and [k][k].
                EXPECT_EQ(m[k * dim + k], -1);
                return;
            }
            EXPECT_EQ(m, expected);
            expectZone(
                m, dim, zone,
                [&](const int32_t* v) {
                    // Oracle points are in ticks, so the value is scaled by TICKS.
                    return v[k] == value * oracle::TICKS && oracle::contains(zone, dim, v);
                },
                "dbm_constrain_clock_value");
        });
    }

    // Builds 0 to 4 random constraints, none of them on the diagonal.
    std::vector<oracle::Constraint> randomConstraints(std::mt19937& rng, uint32_t dim)
    {
        std::vector<oracle::Constraint> constraints;
        uint32_t n = rng() % 5;
        for (uint32_t c = 0; c < n; ++c) {
            uint32_t i = rng() % dim;
            uint32_t j = (i + 1 + rng() % (dim - 1)) % dim;
            constraints.push_back({static_cast<int32_t>(i), static_cast<int32_t>(j), randomRaw(rng)});
        }
        return constraints;
    }

    /// Empty results of the batch operations: [0][0] is marked when one
    /// constraint contradicts the zone, else the closure leaves a negative
    /// diagonal entry.
    bool reportedEmpty(const Matrix& m, uint32_t dim)
    {
        return m[0] == -1 || dbm_check_empty(m.data(), dim);
    }

    TEST(DbmConstrain, ConstrainManyAndIndexedKeepExactlyTheSatisfyingPoints)
    {
        forRandomZones(23, 2000, 2, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            std::vector<oracle::Constraint> constraints = randomConstraints(rng, dim);
            Matrix expected = withConstraints(zone, dim, constraints);
            bool nonEmpty = oracle::close(expected, dim);

            std::vector<dbm::difference_constraint_t> direct;
            std::vector<dbm::difference_constraint_t> indexed;
            // External clock numbers 2c and 2c + 1 both name clock c.
            std::vector<uint32_t> table(2 * dim);
            for (uint32_t e = 0; e < 2 * dim; ++e) {
                table[e] = e / 2;
            }
            for (const oracle::Constraint& c : constraints) {
                direct.push_back({c.i, c.j, c.raw});
                // Each constraint picks one of the two external names of its clocks at random, so
                // both entries of the table are used.
                indexed.push_back({2 * c.i + static_cast<int32_t>(rng() % 2),
                                   2 * c.j + static_cast<int32_t>(rng() % 2), c.raw});
            }
            Matrix m = zone;
            Matrix mi = zone;
            bool result = dbm_constrain_many(m.data(), dim, direct.data(), direct.size());
            bool resultIndexed =
                dbm_constrain_indexed(mi.data(), dim, table.data(), indexed.data(), indexed.size());
            ASSERT_EQ(result, nonEmpty);
            ASSERT_EQ(resultIndexed, nonEmpty);
            if (!nonEmpty) {
                EXPECT_TRUE(reportedEmpty(m, dim));
                EXPECT_TRUE(reportedEmpty(mi, dim));
                return;
            }
            // The direct and indexed batch forms must reach the same matrix.
            EXPECT_EQ(m, mi);
            EXPECT_EQ(m, expected);
            expectZone(
                m, dim, zone,
                [&](const int32_t* v) {
                    return oracle::contains(zone, dim, v) && oracle::satisfies(constraints, v);
                },
                "dbm_constrain_many");
        });
    }

    TEST(DbmConstrain, TightenMarkedThenCloseTouchedEqualsOracleClosure)
    {
        forRandomZones(24, 2000, 2, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            std::vector<oracle::Constraint> constraints = randomConstraints(rng, dim);
            Matrix expected = withConstraints(zone, dim, constraints);
            bool nonEmpty = oracle::close(expected, dim);
            Matrix m = zone;
            // A single 32-bit word of the touched set covers every clock of the dimensions drawn
            // here (at most 4).
            uint32_t touched[1] = {0};
            bool consistent = true;
            for (const oracle::Constraint& c : constraints) {
                // && stops tightening after the first contradiction.
                consistent = consistent && dbm_tighten_marked(m.data(), dim, c.i, c.j, c.raw, touched);
            }
            if (!consistent) {
                // A contradiction found while tightening must match an empty oracle closure.
                EXPECT_FALSE(nonEmpty);
                return;
            }
            // Closing only through the marked clocks must give the full closure.
            ASSERT_EQ(dbm_close_touched(m.data(), dim, touched), nonEmpty);
            if (nonEmpty) {
                EXPECT_EQ(m, expected);
            } else {
                EXPECT_TRUE(dbm_check_empty(m.data(), dim));
            }
        });
    }

    // ---------------------------------------------------------------------
    // Clock updates

    TEST(DbmUpdate, SetClockValueResetsOneClock)
    {
        forRandomZones(31, 600, 2, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            uint32_t k = randomClock(rng, dim);
            int32_t value = static_cast<int32_t>(rng() % (MAX_CONSTANT + 2));
            Matrix m = zone;
            dbm_set_clock_value(m.data(), dim, k, value);
            expectZone(
                m, dim, zone,
                [&](const int32_t* v) {
                    // A point is in the result when x_k equals the value and some earlier x_k put
                    // it in the zone.
                    return v[k] == value * oracle::TICKS && someValueFor(zone, dim, v, k);
                },
                "dbm_set_clock_value");
        });
    }

    TEST(DbmUpdate, CopyClockAssignsOneClockToAnother)
    {
        forRandomZones(32, 600, 2, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            uint32_t a = randomClock(rng, dim);
            uint32_t b = randomClock(rng, dim);
            Matrix m = zone;
            dbm_copy_clock(m.data(), dim, a, b);
            expectZone(
                m, dim, zone,
                [&](const int32_t* v) {
                    // Copying a clock onto itself leaves the zone as it was; otherwise x_a must
                    // equal x_b, with the old x_a free.
                    return a == b ? oracle::contains(zone, dim, v)
                                  : v[a] == v[b] && someValueFor(zone, dim, v, a);
                },
                "dbm_copy_clock");
        });
    }

    TEST(DbmUpdate, ShiftAndSumAssignmentsMoveTheZone)
    {
        forRandomZones(33, 800, 2, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            uint32_t a = randomClock(rng, dim);
            uint32_t b = rng() % 3 == 0 ? a : randomClock(rng, dim);
            // a := b + value for a value in -2..2.
            int32_t value = static_cast<int32_t>(rng() % 5) - 2;
            int32_t shift = value * oracle::TICKS;
            Matrix m = zone;
            dbm_assign_clock_sum(m.data(), dim, a, b, value);
            std::vector<int32_t> w(dim);
            expectZone(
                m, dim, zone,
                [&](const int32_t* v) {
                    if (a == b) {
                        std::copy(v, v + dim, w.begin());
                        // With a == b this is a shift: v is in the result when moving x_a back by
                        // the shift lands in the zone.
                        w[a] -= shift;
                        return oracle::contains(zone, dim, w.data());
                    }
                    return v[a] == v[b] + shift && someValueFor(zone, dim, v, a);
                },
                "dbm_assign_clock_sum");
            if (a == b) {
                Matrix shifted = zone;
                dbm_shift_clock(shifted.data(), dim, a, value);
                // A shift must produce exactly the same matrix as the self-sum.
                EXPECT_EQ(shifted, m);
            }
        });
    }

    // ---------------------------------------------------------------------
    // Delay, past and releases

    TEST(DbmDelay, DelayAddsEveryTimeSuccessor)
    {
        forRandomZones(41, 600, 1, [](std::mt19937&, uint32_t dim, const Matrix& zone) {
            Matrix m = zone;
            dbm_delay(m.data(), dim);
            // After a delay, no clock keeps an upper bound.
            EXPECT_TRUE(dbm_all_unbounded(m.data(), dim));
            std::vector<int32_t> w(dim);
            expectZone(
                m, dim, zone,
                [&](const int32_t* v) {
                    // Time can be rolled back at most as far as the smallest clock allows; with
                    // only the reference clock, earliest is 0.
                    int32_t earliest = dim == 1 ? 0 : *std::min_element(v + 1, v + dim);
                    for (int32_t t = 0; t <= earliest; ++t) {
                        for (uint32_t k = 1; k < dim; ++k) {
                            w[k] = v[k] - t;
                        }
                        if (oracle::contains(zone, dim, w.data())) {
                            return true;
                        }
                    }
                    return false;
                },
                "dbm_delay");
        });
    }

    TEST(DbmDelay, PastAddsEveryTimePredecessor)
    {
        forRandomZones(42, 300, 1, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            Matrix m = zone;
            dbm_past(m.data(), dim, 1);
            std::vector<int32_t> w(dim, 0);
            expectZone(
                m, dim, zone,
                [&](const int32_t* v) {
                    for (int32_t t = 0; t <= SEARCH_TICKS; ++t) {
                        for (uint32_t k = 1; k < dim; ++k) {
                            // v is in the past when adding the same delay t to every clock lands
                            // in the zone.
                            w[k] = v[k] + t;
                        }
                        if (oracle::contains(zone, dim, w.data())) {
                            return true;
                        }
                    }
                    return false;
                },
                "dbm_past");
            // Starting later changes nothing when the earlier clocks have no
            // positive lower bound left.
            if (dim > 1) {
                uint32_t first = randomClock(rng, dim);
                Matrix later = m;
                dbm_past(later.data(), dim, first);
                EXPECT_EQ(later, m);
            }
        });
    }

    TEST(DbmRelease, ReleasesDropExactlyTheNamedBounds)
    {
        forRandomZones(43, 300, 2, [](std::mt19937& rng, uint32_t dim, const Matrix& zone) {
            uint32_t k = randomClock(rng, dim);
            std::vector<int32_t> w(dim);
            // Tests whether some value of x_k in [from, to], with the other clocks kept, lies in
            // the zone.
            auto moved = [&](const int32_t* v, int32_t from, int32_t to) {
                std::copy(v, v + dim, w.begin());
                for (int32_t t = from; t <= to; ++t) {
                    w[k] = t;
                    if (oracle::contains(zone, dim, w.data())) {
                        return true;
                    }
                }
                return false;
            };

            Matrix released = zone;
            dbm_release_clock(released.data(), dim, k);
            expectZone(
                released, dim, zone, [&](const int32_t* v) { return moved(v, 0, SEARCH_TICKS); },
                "dbm_release_clock");

            Matrix upper = zone;
            dbm_release_upper(upper.data(), dim, k);
            expectZone(
                upper, dim, zone, [&](const int32_t* v) { return moved(v, 0, v[k]); }, "dbm_release_upper");

            Matrix lower = zone;
            dbm_release_lower(lower.data(), dim, k);
            expectZone(
                lower, dim, zone, [&](const int32_t* v) { return moved(v, v[k], SEARCH_TICKS); },
                "dbm_release_lower");

            // Without lower bounds every clock only keeps its own upper bound;
            // without upper bounds only the lower bounds of row 0 remain.
            Matrix allLower = zone;
            dbm_release_all_lower(allLower.data(), dim);
            // A result of 0 means no entry carries a lower bound.
            EXPECT_EQ(dbm_has_lower_bounds(allLower.data(), dim), 0u);
            expectZone(
                allLower, dim, zone,
                [&](const int32_t* v) {
                    for (uint32_t i = 1; i < dim; ++i) {
                        if (!oracle::holds(zone[i * dim], v[i])) {
                            return false;
                        }
                    }
                    return true;
                },
                "dbm_release_all_lower");

            Matrix allUpper = zone;
            dbm_release_all_upper(allUpper.data(), dim);
            // Only the raw bounds of row 0 remain, checked against -v[j].
            EXPECT_TRUE(dbm_is_upper_released(allUpper.data(), dim));
            expectZone(
                allUpper, dim, zone,
                [&](const int32_t* v) {
                    for (uint32_t j = 1; j < dim; ++j) {
                        if (!oracle::holds(zone[j], -v[j])) {
                            return false;
                        }
                    }
                    return true;
                },
                "dbm_release_all_upper");
        });
    }

    TEST(DbmRelease, HasLowerBoundsNamesTheFirstEntryThatDiffersFromColumnZero)
    {
        forRandomZones(44, 1000, 2, [](std::mt19937&, uint32_t dim, const Matrix& zone) {
            uint32_t expected = 0;
            // Scans the entries row by row, skipping column 0 and the diagonal, and stops at the
            // first entry that differs from [i][0].
            for (uint32_t i = 0; i < dim && expected == 0; ++i) {
                for (uint32_t j = 1; j < dim && expected == 0; ++j) {
                    if (j != i && zone[i * dim + j] != zone[i * dim]) {
                        // Encodes that entry as i + 65536 * j; for example, (1, 2) gives 131073,
                        // and 0 means no such entry.
                        expected = i + 65536 * j;
                    }
                }
            }
            EXPECT_EQ(dbm_has_lower_bounds(zone.data(), dim), expected);
        });
    }

    // ---------------------------------------------------------------------
    // Edge cases of the emptiness conventions and the closure kernels

    TEST(DbmEdge, ConstrainOneBelowZeroEmptiesAndMarks)
    {
        Matrix m = oracle::unbounded(3);
        // Raw 0 is x1 < 0, which contradicts x1 >= 0, so the zone is emptied and marked.
        EXPECT_FALSE(dbm_constrain_one(m.data(), 3, 1, 0, 0));
        EXPECT_EQ(m[0], -1);
    }

    TEST(DbmEdge, ConstrainOneWithNoTighterBoundChangesNothing)
    {
        Matrix m = oracle::unbounded(3);
        m[1 * 3 + 0] = oracle::le(4);
        Matrix before = m;
        // An infinite bound, and the same bound already present, are both no tighter, so the call
        // returns true without writing.
        EXPECT_TRUE(dbm_constrain_one(m.data(), 3, 1, 2, BOUND_INF));
        EXPECT_TRUE(dbm_constrain_one(m.data(), 3, 1, 0, oracle::le(4)));
        EXPECT_EQ(m, before);
    }

    TEST(DbmEdge, ConstrainClockValueOutsideTheRangeMarksBothDiagonalEntries)
    {
        struct Case
        {
            int32_t value;
        };
        for (Case c : {Case{1}, Case{6}}) {  // the zone holds 2 <= x1 <= 5
            Matrix m = oracle::unbounded(3);
            m[1 * 3] = oracle::le(5);
            m[1] = oracle::le(-2);
            ASSERT_TRUE(oracle::close(m, 3));
            // The values 1 and 6 lie outside [2, 5], so both diagonal marks are set.
            EXPECT_FALSE(dbm_constrain_clock_value(m.data(), 3, 1, c.value)) << c.value;
            EXPECT_EQ(m[0], -1);
            EXPECT_EQ(m[1 * 3 + 1], -1);
        }
    }

    TEST(DbmEdge, EmptinessFoundOnlyByTheClosureLeavesZeroZeroUnmarked)
    {
        Matrix m(16);
        dbm_init_unbounded(m.data(), 4);
        // Raw -1 is <= -1 and raw 1 is <= 0, so the cycle sums to <= -2. No single constraint
        // contradicts the unbounded zone.
        const dbm::difference_constraint_t cycle[] = {{1, 2, -1}, {2, 3, -1}, {3, 1, 1}};
        EXPECT_FALSE(dbm_constrain_many(m.data(), 4, cycle, 3));
        // Only the closure sees the negative cycle, so [0][0] keeps BOUND_LE_0 and emptiness is
        // read from another diagonal entry.
        EXPECT_EQ(m[0], BOUND_LE_0);
        EXPECT_TRUE(dbm_check_empty(m.data(), 4));
        EXPECT_FALSE(dbm_check_diagonal(m.data(), 4) && !dbm_check_empty(m.data(), 4));
    }

    TEST(DbmEdge, TightenMarkedReportsAContradictionWithoutMarking)
    {
        Matrix m = oracle::unbounded(3);
        m[2] = oracle::le(-3);  // x2 >= 3
        uint32_t touched[1] = {0};
        // x2 < 3 contradicts x2 >= 3. The call returns false, and touched and [0][0] stay
        // unmarked.
        EXPECT_FALSE(dbm_tighten_marked(m.data(), 3, 2, 0, oracle::lt(3), touched));
        EXPECT_EQ(touched[0], 0u);
        EXPECT_EQ(m[0], BOUND_LE_0);
        // The tightened entry has already been written when the contradiction is reported.
        EXPECT_EQ(m[2 * 3], oracle::lt(3));
    }

    TEST(DbmEdge, ClosePairOnDimensionTwoDoesNothing)
    {
        // It demands x1 >= 2 and x1 <= 1 at once, so only a no-op leaves it as it is.
        Matrix m = {BOUND_LE_0, oracle::le(-2), oracle::le(1), BOUND_LE_0};  // deliberately inconsistent
        Matrix before = m;
        dbm_close_pair(m.data(), 2, 1, 0);
        EXPECT_EQ(m, before);
    }

    TEST(DbmEdge, CloseTouchedOnDimensionOneReturnsTrue)
    {
        Matrix m = {-5};
        uint32_t touched[1] = {1};
        // With only the reference clock there is nothing to close, so even -5 at [0][0] is left
        // and true is returned.
        EXPECT_TRUE(dbm_close_touched(m.data(), 1, touched));
        EXPECT_EQ(m[0], -5);
    }

    TEST(DbmEdge, SetClockValueFollowsRowAndColumnZero)
    {
        Matrix m = oracle::unbounded(3);
        m[2 * 3] = oracle::le(4);  // x2 <= 4
        m[2] = oracle::lt(-1);     // x2 > 1
        ASSERT_TRUE(oracle::close(m, 3));
        dbm_set_clock_value(m.data(), 3, 1, 5);
        // x1 = 5 is stored as <= 5, raw 11, and >= 5, raw -9.
        EXPECT_EQ(m[1 * 3], 11);
        EXPECT_EQ(m[1], -9);
        EXPECT_EQ(m[1 * 3 + 2], oracle::lt(4));   // x1 - x2 < 5 - 1
        EXPECT_EQ(m[2 * 3 + 1], oracle::le(-1));  // x2 - x1 <= 4 - 5
        EXPECT_EQ(m[1 * 3 + 1], BOUND_LE_0);
    }

    TEST(DbmEdge, PastRemovesAPositiveLowerBound)
    {
        Matrix m = oracle::unbounded(2);
        // In dimension 2, entry [2] is [1][0] and [1] is [0][1], so this zone is 3 <= x1 <= 5.
        m[2] = oracle::le(5);
        m[1] = oracle::le(-3);
        dbm_past(m.data(), 2, 1);
        // The past keeps x1 <= 5 but lowers the lower bound to 0.
        EXPECT_EQ(m, (Matrix{BOUND_LE_0, BOUND_LE_0, oracle::le(5), BOUND_LE_0}));
    }

    TEST(DbmEdge, AssignClockSumOfAClockToItselfWithZeroChangesNothing)
    {
        std::mt19937 rng(5);
        Matrix zone = oracle::randomZone(rng, 4, MAX_CONSTANT);
        Matrix m = zone;
        // x2 := x2 + 0 must leave every entry alone.
        dbm_assign_clock_sum(m.data(), 4, 2, 2, 0);
        EXPECT_EQ(m, zone);
    }

    TEST(DbmEdge, LargeDimensionsUseMoreThanOneBitSetWord)
    {
        // 40 clocks: the touched set spans two words.
        const uint32_t dim = 41;
        Matrix m(dim * dim);
        dbm_init_unbounded(m.data(), dim);
        std::vector<dbm::difference_constraint_t> chain;
        for (int32_t k = 1; k + 1 < static_cast<int32_t>(dim); ++k) {
            // The chain starts from x1 >= 0 and adds at least 1 per link over 39 links.
            chain.push_back({k, k + 1, oracle::le(-1)});  // x_k + 1 <= x_{k+1}
        }
        ASSERT_TRUE(dbm_constrain_many(m.data(), dim, chain.data(), chain.size()));
        Matrix expected(dim * dim);
        dbm_init_unbounded(expected.data(), dim);
        for (const auto& c : chain) {
            expected[c.i * dim + c.j] = c.value;
        }
        ASSERT_TRUE(oracle::close(expected, dim));
        EXPECT_EQ(m, expected);
        // m[dim - 1] is [0][40], which holds the negated lower bound of x40.
        EXPECT_EQ(m[dim - 1], oracle::le(-39));  // x40 >= 39
    }
}
