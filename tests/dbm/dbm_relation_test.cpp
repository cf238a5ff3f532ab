// Relations, intersections, relaxations and changes of dimension of DBMs,
// checked against the oracle's exact inclusion and closure.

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

    // GRID_MAX is one past the largest constant handed to randomZone, so the grids scanned by
    // forEachPoint and firstDifference reach beyond any finite bound such a zone can carry.
    constexpr int32_t MAX_CONSTANT = 3;
    constexpr int32_t GRID_MAX = MAX_CONSTANT + 1;

    /// A second zone related to the first in one of several ways, so that
    /// every relation code turns up often.
    Matrix relatedZone(std::mt19937& rng, uint32_t dim, const Matrix& zone)
    {
        // The branches are picked with these odds: one quarter of the time the copy is returned
        // (EQUAL), one quarter a tightened subset, and half the time an unrelated zone through the
        // default branch.
        switch (rng() % 4) {
        case 0:
            return zone;
        case 1: {
            // a subset: the zone cut by one more random bound, when not empty
            Matrix cut = zone;
            uint32_t i = rng() % dim;
            // Offsetting i by 1 to dim-1 and wrapping makes j always differ from i. For example,
            // dim=3, i=2 and an offset of 2 give j=(2+2)%3=1. The rng() % (dim - 1) needs dim of
            // at least 2, which forRandomPairs guarantees.
            uint32_t j = (i + 1 + rng() % (dim - 1)) % dim;
            // The raw value lies in -4..4, and taking the minimum can only tighten the entry, so
            // the cut is never larger than the zone.
            cut[i * dim + j] = std::min(cut[i * dim + j], static_cast<int32_t>(rng() % 9) - 4);
            // close works in place and returns false for an empty zone. In that case the branch
            // falls back to the zone itself, which yields an equal pair.
            return oracle::close(cut, dim) ? cut : zone;
        }
        default:
            return oracle::randomZone(rng, dim, MAX_CONSTANT);
        }
    }

    // The fixed seed makes every run draw the same pairs. The loop stops at the first failure so
    // one fault doesn't flood the log. dim counts the reference clock, so it ranges over 2..4.
    template <class Check>
    void forRandomPairs(uint32_t seed, int count, Check check)
    {
        std::mt19937 rng(seed);
        for (int n = 0; n < count && !::testing::Test::HasFailure(); ++n) {
            uint32_t dim = 2 + static_cast<uint32_t>(rng() % 3);
            Matrix a = oracle::randomZone(rng, dim, MAX_CONSTANT);
            Matrix b = relatedZone(rng, dim, a);
            // Swapping half the pairs makes the subset built by relatedZone appear on either side,
            // so both SUBSET and SUPERSET codes occur.
            if (rng() % 2 == 0) {
                std::swap(a, b);
            }
            check(rng, dim, a, b);
        }
    }

    // Both matrices must have the same size. The minimum gives the intersection's bounds before
    // closure. The maximum of two closed zones gives their hull.
    Matrix entrywise(const Matrix& a, const Matrix& b, bool maximum)
    {
        Matrix m(a.size());
        for (size_t n = 0; n < a.size(); ++n) {
            m[n] = maximum ? std::max(a[n], b[n]) : std::min(a[n], b[n]);
        }
        return m;
    }

    // Infinity and odd raw values pass through unchanged, and even values are raised by one. The
    // relaxed-intersection test below shows this turns lt(3) into le(3).
    int32_t oracleRelaxed(int32_t raw)
    {
        return (raw == oracle::INF || raw % 2 != 0) ? raw : raw + 1;
    }

    std::string pairText(const Matrix& a, const Matrix& b, uint32_t dim)
    {
        return "A\n" + oracle::toText(a, dim) + "B\n" + oracle::toText(b, dim);
    }

    // ---------------------------------------------------------------------
    // Comparison

    TEST(DbmRelation, CompareAndSubsetAgreeWithExactInclusion)
    {
        // Holds one counter per relation code. It is indexed by the code itself, because the two
        // inclusion bits below combine into 0..3.
        int seen[4] = {0, 0, 0, 0};
        forRandomPairs(51, 4000, [&](std::mt19937&, uint32_t dim, const Matrix& a, const Matrix& b) {
            bool aContainsB = oracle::subsetOf(b, a, dim);
            bool aInB = oracle::subsetOf(a, b, dim);
            // If each contains the other, both bits are set and the code is 3, which RelationNames
            // shows is "Equal".
            dbm::relation_t expected = (aContainsB ? dbm::SUPERSET : 0) | (aInB ? dbm::SUBSET : 0);
            ++seen[expected];
            ASSERT_EQ(dbm_compare(a.data(), b.data(), dim), expected) << pairText(a, b, dim);
            ASSERT_EQ(dbm_is_subset_of(a.data(), b.data(), dim), aInB) << pairText(a, b, dim);
        });
        // With 4000 pairs, each code must turn up more than 100 times, or the generator isn't
        // exercising that branch of dbm_compare.
        for (int code = 0; code < 4; ++code) {
            EXPECT_GT(seen[code], 100) << "relation " << code << " too rare to be tested";
        }
    }

    TEST(DbmRelation, CompareEdgeCases)
    {
        Matrix a = oracle::unbounded(3);
        // Entry [1][0] bounds x1 from above, giving x1 <= 4.
        a[1 * 3] = oracle::le(4);
        Matrix b = a;
        // [0][0] and the last diagonal entry are never read
        b[0] = 99;
        b[8] = -99;
        EXPECT_EQ(dbm_compare(a.data(), b.data(), 3), dbm::EQUAL);
        EXPECT_TRUE(dbm_is_subset_of(b.data(), a.data(), 3));
        // the same array is equal unread, even when it is garbage
        Matrix garbage = {5, -7, 3, 0};
        // Garbage compared with itself still reports EQUAL, so identical pointers must be answered
        // without reading any entry.
        EXPECT_EQ(dbm_compare(garbage.data(), garbage.data(), 2), dbm::EQUAL);
        // smaller first, greater later: neither contains the other
        Matrix c = a;
        c[1] = oracle::le(-1);   // smaller in [0][1]
        c[1 * 3] = oracle::INF;  // and greater in [1][0]
        EXPECT_EQ(dbm_compare(c.data(), a.data(), 3), dbm::DIFFERENT);
        // With dim 1 the only entry is [0][0], which is never read, so any 1x1 comparison is
        // EQUAL.
        EXPECT_EQ(dbm_compare(a.data(), a.data(), 1), dbm::EQUAL);
    }

    TEST(DbmRelation, RelationNames)
    {
        struct Case
        {
            dbm::relation_t code;
            const char* name;
        };
        // Codes 0..3 have names. Any other value, including the largest uint32, maps to "Error".
        for (Case c : {Case{0, "Different"}, Case{1, "Superset"}, Case{2, "Subset"}, Case{3, "Equal"},
                       Case{4, "Error"}, Case{0xffffffffu, "Error"}}) {
            EXPECT_STREQ(dbm_relation_name(c.code), c.name);
        }
    }

    // ---------------------------------------------------------------------
    // Intersection and hull

    TEST(DbmRelation, IntersectionsAgreeWithTheOracleClosure)
    {
        forRandomPairs(52, 4000, [](std::mt19937&, uint32_t dim, const Matrix& a, const Matrix& b) {
            // The expected intersection is the entrywise minimum, closed in place. Its emptiness
            // is given by close's result.
            Matrix expected = entrywise(a, b, false);
            bool nonEmpty = oracle::close(expected, dim);
            // The quick test never calls intersecting zones disjoint, and is
            // exact up to two clocks; the exact test always agrees.
            if (dim <= 3 || !dbm_intersects(a.data(), b.data(), dim)) {
                ASSERT_EQ(dbm_intersects(a.data(), b.data(), dim), nonEmpty) << pairText(a, b, dim);
            }
            ASSERT_EQ(dbm_have_common_point(a.data(), b.data(), dim), nonEmpty) << pairText(a, b, dim);
            Matrix m = a;
            // dbm_intersect overwrites m with the closed intersection and returns whether it is
            // non-empty.
            ASSERT_EQ(dbm_intersect(m.data(), b.data(), dim), nonEmpty) << pairText(a, b, dim);
            if (nonEmpty) {
                EXPECT_EQ(m, expected) << pairText(a, b, dim);
            } else {
                // For an empty result the test accepts either an empty mark in [0][0] or a matrix
                // that dbm_check_empty recognises as empty.
                EXPECT_TRUE(m[0] == -1 || dbm_check_empty(m.data(), dim));
            }

            Matrix relaxedA = a;
            Matrix relaxedB = b;
            std::transform(a.begin(), a.end(), relaxedA.begin(), oracleRelaxed);
            std::transform(b.begin(), b.end(), relaxedB.begin(), oracleRelaxed);
            // The expected result relaxes each operand first, then takes the minimum and closes.
            Matrix expectedRelaxed = entrywise(relaxedA, relaxedB, false);
            bool relaxedNonEmpty = oracle::close(expectedRelaxed, dim);
            // out starts filled with 777 so any entry the relaxed intersection fails to write
            // shows up in the comparison.
            Matrix out(a.size(), 777);
            ASSERT_EQ(dbm_intersect_relaxed(out.data(), a.data(), b.data(), dim), relaxedNonEmpty)
                << pairText(a, b, dim);
            if (relaxedNonEmpty) {
                EXPECT_EQ(out, expectedRelaxed) << pairText(a, b, dim);
            } else {
                EXPECT_TRUE(out[0] == -1 || dbm_check_empty(out.data(), dim));
            }
        });
    }

    // Three clocks: a chain of four bounds through both zones rules out every
    // point while no pair of opposite bounds does.
    TEST(DbmRelation, ExactCommonPointSeesCyclesLongerThanTwo)
    {
        // dim counts the reference clock, so there are three real clocks. The chain b[0][1],
        // a[1][2], b[2][3], a[3][0] adds up as x1>=3, then x2>=4, then x3>=3, against x3<=1: a
        // cycle of weight -3-1+1+1 = -2.
        const uint32_t dim = 4;
        Matrix a = oracle::unbounded(dim);
        a[0 * dim + 2] = oracle::le(-1);  // x2 >= 1
        a[1 * dim + 2] = oracle::le(-1);  // x1 - x2 <= -1
        a[3 * dim + 0] = oracle::le(1);   // x3 <= 1
        a[3 * dim + 2] = oracle::le(0);   // x3 <= x2
        a[3 * dim + 1] = oracle::le(1);   // x3 - x1 <= 1
        Matrix b = oracle::unbounded(dim);
        b[0 * dim + 1] = oracle::le(-3);  // x1 >= 3
        b[2 * dim + 3] = oracle::le(1);   // x2 - x3 <= 1
        ASSERT_TRUE(oracle::close(a, dim));
        ASSERT_TRUE(oracle::close(b, dim));
        // Every pair of opposite entries, one from each zone, is consistent, so a pairwise test
        // sees no conflict.
        EXPECT_TRUE(dbm_intersects(a.data(), b.data(), dim));  // the quick test cannot tell
        EXPECT_FALSE(dbm_have_common_point(a.data(), b.data(), dim));
        // A non-empty zone always shares points with itself.
        EXPECT_TRUE(dbm_have_common_point(a.data(), a.data(), dim));
    }

    TEST(DbmRelation, IntersectsAtTouchingBounds)
    {
        // upTo3 holds x1 <= 3 in [1][0], and from3 holds x1 >= 3 in [0][1]. They touch only at x1
        // = 3.
        Matrix upTo3 = oracle::unbounded(2);
        upTo3[2] = oracle::le(3);
        Matrix below3 = oracle::unbounded(2);
        below3[2] = oracle::lt(3);
        Matrix from3 = oracle::unbounded(2);
        from3[1] = oracle::le(-3);
        EXPECT_TRUE(dbm_intersects(upTo3.data(), from3.data(), 2));
        // A strict upper bound at 3 against x1 >= 3 leaves nothing. Both argument orders are
        // checked so the result doesn't depend on which side is strict.
        EXPECT_FALSE(dbm_intersects(below3.data(), from3.data(), 2));
        EXPECT_FALSE(dbm_intersects(from3.data(), below3.data(), 2));
        // The relaxed intersection closes the gap.
        Matrix out(4);
        EXPECT_TRUE(dbm_intersect_relaxed(out.data(), below3.data(), from3.data(), 2));
        // Relaxing lt(3) to le(3) makes the point x1 = 3 common, so the result is exactly 3 <= x1
        // <= 3.
        EXPECT_EQ(out, (Matrix{BOUND_LE_0, oracle::le(-3), oracle::le(3), BOUND_LE_0}));
    }

    TEST(DbmRelation, ConvexHullIsTheSmallestZoneHoldingBoth)
    {
        forRandomPairs(53, 3000, [](std::mt19937&, uint32_t dim, const Matrix& a, const Matrix& b) {
            Matrix hull = a;
            dbm_convex_hull(hull.data(), b.data(), dim);
            // The hull is the entrywise maximum. Because both inputs are closed, this maximum is
            // already closed, which the next line checks.
            EXPECT_EQ(hull, entrywise(a, b, true));
            ASSERT_TRUE(oracle::isClosedNonEmpty(hull, dim)) << pairText(a, b, dim);
            EXPECT_TRUE(oracle::subsetOf(a, hull, dim));
            EXPECT_TRUE(oracle::subsetOf(b, hull, dim));
            // Every bound of the hull is attained by a or b: lowering any
            // finite one by the smallest step would lose a point of a or b.
            for (uint32_t n = 0; n < hull.size(); ++n) {
                // Entries with n a multiple of dim+1 are diagonal and are skipped. So are
                // unbounded entries, since they cannot be tightened.
                if (n % (dim + 1) == 0 || hull[n] == oracle::INF) {
                    continue;
                }
                Matrix tighter = hull;
                tighter[n] -= 1;
                // Only tightenings that leave a non-empty closed zone are tested, since an empty
                // tighter zone holds neither input anyway.
                if (oracle::close(tighter, dim)) {
                    EXPECT_FALSE(oracle::subsetOf(a, tighter, dim) && oracle::subsetOf(b, tighter, dim))
                        << pairText(a, b, dim) << "entry " << n;
                }
            }
        });
    }

    // ---------------------------------------------------------------------
    // Points

    TEST(DbmPoints, IntegerAndRealPointsAgreeWithTheOracle)
    {
        std::mt19937 rng(54);
        for (int n = 0; n < 400 && !HasFailure(); ++n) {
            // A dim of 1 is included, so a zone with only the reference clock is checked too.
            uint32_t dim = 1 + static_cast<uint32_t>(rng() % 4);
            Matrix zone = oracle::randomZone(rng, dim, MAX_CONSTANT);
            std::vector<int32_t> whole(dim);
            std::vector<double> real(dim);
            // The grid points are integers in oracle ticks. Dividing by TICKS gives the real point
            // passed to dbm_contains_real_point.
            oracle::forEachPoint(dim, GRID_MAX, [&](const int32_t* v) {
                bool inside = oracle::contains(zone, dim, v);
                for (uint32_t k = 0; k < dim; ++k) {
                    real[k] = static_cast<double>(v[k]) / oracle::TICKS;
                }
                ASSERT_EQ(dbm_contains_real_point(real.data(), zone.data(), dim), inside)
                    << oracle::toText(zone, dim) << oracle::toText(v, dim);
                // Only grid points whose every coordinate is a whole number of ticks are also
                // integer points. For those the integer test must agree with the oracle.
                bool integral = std::all_of(v, v + dim, [](int32_t x) { return x % oracle::TICKS == 0; });
                if (integral) {
                    for (uint32_t k = 0; k < dim; ++k) {
                        whole[k] = v[k] / oracle::TICKS;
                    }
                    ASSERT_EQ(dbm_contains_int_point(whole.data(), zone.data(), dim), inside)
                        << oracle::toText(zone, dim) << oracle::toText(v, dim);
                }
            });
        }
    }

    TEST(DbmPoints, RealPointToleranceAtABound)
    {
        Matrix upTo3 = oracle::unbounded(2);
        upTo3[2] = oracle::le(3);
        Matrix below3 = oracle::unbounded(2);
        below3[2] = oracle::lt(3);
        struct Case
        {
            double x;
            const Matrix* zone;
            bool inside;
        };
        // The cases pin the margin: 1e-15 past a non-strict bound is still inside and 1e-13 past
        // it is outside. A value exactly on a strict bound is outside, and one 1e-13 below it is
        // inside.
        for (Case c : {Case{3.0, &upTo3, true}, Case{3.0, &below3, false}, Case{3.0 + 1e-15, &upTo3, true},
                       Case{3.0 + 1e-13, &upTo3, false}, Case{3.0 - 1e-13, &below3, true}}) {
            double v[2] = {0.0, c.x};
            EXPECT_EQ(dbm_contains_real_point(v, c.zone->data(), 2), c.inside) << c.x;
        }
    }

    // ---------------------------------------------------------------------
    // Relaxation

    TEST(DbmRelax, RelaxationsEqualTheClosureOfTheRelaxedBounds)
    {
        std::mt19937 rng(55);
        for (int n = 0; n < 3000 && !HasFailure(); ++n) {
            // Here dim ranges over 2..5, and k may be 0, the reference clock.
            uint32_t dim = 2 + static_cast<uint32_t>(rng() % 4);
            Matrix zone = oracle::randomZone(rng, dim, MAX_CONSTANT);
            uint32_t k = static_cast<uint32_t>(rng() % dim);

            Matrix all = zone;
            // Relaxing every bound of a closed zone needs no re-closing. The expected matrix is
            // the raw entrywise relaxation, and it must still be closed.
            dbm_relax_all(all.data(), dim);
            Matrix expectedAll = zone;
            std::transform(zone.begin(), zone.end(), expectedAll.begin(), oracleRelaxed);
            EXPECT_EQ(all, expectedAll) << oracle::toText(zone, dim);
            EXPECT_TRUE(oracle::isClosedNonEmpty(all, dim));

            Matrix lower = zone;
            // Column k holds the bounds x_i - x_k, which for i = 0 is the lower bound of clock k.
            // Relaxing only that column can break closure, so the expectation is closed again.
            dbm_relax_lower_clock(lower.data(), dim, k);
            Matrix expectedLower = zone;
            for (uint32_t i = 0; i < dim; ++i) {
                expectedLower[i * dim + k] = oracleRelaxed(zone[i * dim + k]);
            }
            // Relaxing a non-empty zone only loosens it, so close cannot report empty here and its
            // result is ignored.
            oracle::close(expectedLower, dim);
            EXPECT_EQ(lower, expectedLower) << oracle::toText(zone, dim) << "column " << k;

            Matrix upper = zone;
            // Row k holds the bounds x_k - x_j, with the upper bound of clock k at j = 0.
            dbm_relax_upper_clock(upper.data(), dim, k);
            Matrix expectedUpper = zone;
            for (uint32_t j = 0; j < dim; ++j) {
                expectedUpper[k * dim + j] = oracleRelaxed(zone[k * dim + j]);
            }
            oracle::close(expectedUpper, dim);
            EXPECT_EQ(upper, expectedUpper) << oracle::toText(zone, dim) << "row " << k;
        }
    }

    TEST(DbmRelax, InfinityStaysInfinity)
    {
        // Setting the low bit of BOUND_INF would turn "no bound" into a
        // finite, odd value.
        Matrix m = oracle::unbounded(3);
        // Entry [0][1] here gives x1 > 1.
        m[1] = oracle::lt(-1);  // x1 > 1
        dbm_relax_all(m.data(), 3);
        dbm_relax_lower_clock(m.data(), 3, 2);
        dbm_relax_upper_clock(m.data(), 3, 1);
        // These are the off-diagonal entries [1][0], [1][2], [2][0] and [2][1], which are all
        // infinite in unbounded(3).
        for (uint32_t n : {3u, 5u, 6u, 7u}) {
            EXPECT_EQ(m[n], BOUND_INF) << n;
        }
        Matrix out(9);
        Matrix other = oracle::unbounded(3);
        ASSERT_TRUE(dbm_intersect_relaxed(out.data(), m.data(), other.data(), 3));
        for (uint32_t n : {3u, 5u, 6u, 7u}) {
            EXPECT_EQ(out[n], BOUND_INF) << n;
        }
        // The strict lower bound x1 > 1 comes back as x1 >= 1, because dbm_relax_all already
        // relaxed it and it wins the minimum against the unbounded zone.
        EXPECT_EQ(out[1], oracle::le(-1));
    }

    // ---------------------------------------------------------------------
    // Rearranging and resizing

    TEST(DbmRemap, SwapClocksExchangesTwoCoordinates)
    {
        std::mt19937 rng(56);
        for (int n = 0; n < 500 && !HasFailure(); ++n) {
            uint32_t dim = 2 + static_cast<uint32_t>(rng() % 3);
            Matrix zone = oracle::randomZone(rng, dim, MAX_CONSTANT);
            // a and b never pick the reference clock, and they may be equal, in which case the
            // swap must leave the zone unchanged.
            uint32_t a = 1 + static_cast<uint32_t>(rng() % (dim - 1));
            uint32_t b = 1 + static_cast<uint32_t>(rng() % (dim - 1));
            Matrix m = zone;
            dbm_swap_clocks(m.data(), dim, a, b);
            ASSERT_TRUE(oracle::isClosedNonEmpty(m, dim));
            std::vector<int32_t> w(dim);
            // firstDifference returns an empty string when the two predicates agree on the whole
            // grid. A point is in the swapped zone exactly when the point with coordinates a and b
            // exchanged is in the original.
            std::string difference = oracle::firstDifference(
                dim, GRID_MAX, [&](const int32_t* v) { return oracle::contains(m, dim, v); },
                [&](const int32_t* v) {
                    std::copy(v, v + dim, w.begin());
                    std::swap(w[a], w[b]);
                    return oracle::contains(zone, dim, w.data());
                });
            ASSERT_EQ(difference, "") << oracle::toText(zone, dim);
        }
    }

    /// Bit sets over clock positions 0..5, position 0 always set.
    uint32_t randomClockSet(std::mt19937& rng)
    {
        // The mask keeps bits 1..5 and bit 0 is forced on, so each set has 1 to 6 clocks.
        return 1u | (static_cast<uint32_t>(rng()) & 0x3eu);
    }

    TEST(DbmRemap, ChangeDimensionKeepsSharedClocksAndFreesNewOnes)
    {
        std::mt19937 rng(57);
        for (int n = 0; n < 800 && !HasFailure(); ++n) {
            uint32_t oldBits = randomClockSet(rng);
            uint32_t newBits = randomClockSet(rng);
            uint32_t oldDim = static_cast<uint32_t>(__builtin_popcount(oldBits));
            uint32_t newDim = static_cast<uint32_t>(__builtin_popcount(newBits));
            Matrix zone = oracle::randomZone(rng, oldDim, MAX_CONSTANT);
            // The table and matrix are pre-filled with 999 and 12345 so entries left unwritten are
            // caught.
            std::vector<uint32_t> table(32, 999);
            Matrix m(newDim * newDim, 12345);
            ASSERT_EQ(
                dbm_change_dimension(zone.data(), m.data(), oldDim, &oldBits, &newBits, 1, table.data()),
                newDim);
            EXPECT_TRUE(dbm_check_index_table(&newBits, 1, table.data(), newDim));
            ASSERT_TRUE(oracle::isClosedNonEmpty(m, newDim));

            // For every new index, the old index of the same clock or -1.
            std::vector<int32_t> oldIndexOf;
            int32_t oldIndex = 0;
            // oldIndex counts the old clocks below position p, which is exactly the old index of
            // p. For example, old 0b1011 and new 0b0111 give oldIndexOf = [0, 1, -1].
            for (uint32_t p = 0; p < 6; ++p) {
                if ((newBits >> p) & 1u) {
                    oldIndexOf.push_back((oldBits >> p) & 1u ? oldIndex : -1);
                }
                oldIndex += (oldBits >> p) & 1u;
            }
            // The result is the old zone with the dropped clocks projected
            // away and the added ones free: compare exactly through the
            // kept clocks' sub-matrix of the old zone.
            Matrix expected = oracle::unbounded(newDim);
            // The diagonal and the rows and columns of added clocks keep the unbounded values.
            // Closing then only tightens through the kept sub-matrix, which is already closed.
            for (uint32_t i = 0; i < newDim; ++i) {
                for (uint32_t j = 0; j < newDim; ++j) {
                    if (i != j && oldIndexOf[i] >= 0 && oldIndexOf[j] >= 0) {
                        expected[i * newDim + j] = zone[oldIndexOf[i] * oldDim + oldIndexOf[j]];
                    }
                }
            }
            ASSERT_TRUE(oracle::close(expected, newDim));
            ASSERT_EQ(m, expected) << "old " << oldBits << " new " << newBits << "\n"
                                   << oracle::toText(zone, oldDim);

            // When only one clock is dropped, check the projection point by point.
            uint32_t dropped = oldBits & ~newBits;
            if (__builtin_popcount(dropped) == 1 && newDim <= 4) {
                // Counting the old bits below the dropped bit gives the dropped clock's index in
                // the old matrix.
                uint32_t droppedOld = static_cast<uint32_t>(__builtin_popcount(oldBits & (dropped - 1)));
                std::vector<int32_t> w(oldDim);
                std::string difference = oracle::firstDifference(
                    newDim, GRID_MAX, [&](const int32_t* v) { return oracle::contains(m, newDim, v); },
                    [&](const int32_t* v) {
                        for (uint32_t i = 0; i < newDim; ++i) {
                            if (oldIndexOf[i] >= 0) {
                                w[oldIndexOf[i]] = v[i];
                            }
                        }
                        // The test takes the projection to hold v when some value of the dropped
                        // clock in 0..4·MAX_CONSTANT·TICKS ticks puts the extended point in the
                        // old zone.
                        for (int32_t t = 0; t <= 4 * MAX_CONSTANT * oracle::TICKS; ++t) {
                            w[droppedOld] = t;
                            if (oracle::contains(zone, oldDim, w.data())) {
                                return true;
                            }
                        }
                        return false;
                    });
                ASSERT_EQ(difference, "") << oracle::toText(zone, oldDim);
            }
        }
    }

    TEST(DbmRemap, ChangeDimensionFromClocks012To023)
    {
        Matrix zone = oracle::unbounded(3);
        zone[2 * 3] = oracle::le(7);      // x2 <= 7
        zone[2] = oracle::lt(-2);         // x2 > 2
        zone[1 * 3] = oracle::le(4);      // x1 <= 4
        zone[1 * 3 + 2] = oracle::lt(1);  // x1 - x2 < 1
        ASSERT_TRUE(oracle::close(zone, 3));
        // The table is indexed by clock position. Positions absent from newBits, here clock 1,
        // stay at 999.
        uint32_t oldBits = 0x7;  // clocks 0, 1, 2
        uint32_t newBits = 0xd;  // clocks 0, 2, 3
        std::vector<uint32_t> table(32, 999);
        Matrix m(9);
        ASSERT_EQ(dbm_change_dimension(zone.data(), m.data(), 3, &oldBits, &newBits, 1, table.data()), 3u);
        EXPECT_EQ(table[0], 0u);
        EXPECT_EQ(table[2], 1u);
        EXPECT_EQ(table[3], 2u);
        EXPECT_EQ(table[1], 999u);
        // Clock 2 moves from old index 2 to new index 1, carrying its bounds with it.
        EXPECT_EQ(m[1 * 3], zone[2 * 3]);  // x2's upper bound
        EXPECT_EQ(m[1], zone[2]);          // and lower bound
        // Clock 3 is new, so it has no upper bound, and its lower bound is the default x >= 0.
        EXPECT_EQ(m[2 * 3], BOUND_INF);    // clock 3: 0 <= x <= inf
        EXPECT_EQ(m[2], BOUND_LE_0);
    }

    TEST(DbmRemap, IndexTablesAcrossWords)
    {
        // The words cover positions 32·word + bit, here 0, 31, 64 and 66. The empty middle word
        // adds no clocks.
        const uint32_t bits[3] = {0x80000001u, 0u, 0x5u};
        std::vector<uint32_t> table(96, 999);
        EXPECT_EQ(dbm_index_table_from_bits(bits, 3, table.data()), 4u);
        EXPECT_EQ(table[0], 0u);
        EXPECT_EQ(table[31], 1u);
        EXPECT_EQ(table[64], 2u);
        EXPECT_EQ(table[66], 3u);
        EXPECT_TRUE(dbm_check_index_table(bits, 3, table.data(), 4));
        // The check must reject a wrong dimension as well as a corrupted entry.
        EXPECT_FALSE(dbm_check_index_table(bits, 3, table.data(), 5));
        table[64] = 7;
        EXPECT_FALSE(dbm_check_index_table(bits, 3, table.data(), 4));

        // A clock map across words: old {0, 31, 33}, new {0, 33, 40}.
        const uint32_t oldBits[2] = {0x80000001u, 0x2u};
        // The second word's 0x102 sets bits 1 and 8, which are clocks 33 and 40.
        const uint32_t newBits[2] = {0x1u, 0x102u};
        std::vector<uint32_t> index(64, 999);
        int32_t map[64];
        ASSERT_EQ(dbm_build_clock_map(oldBits, newBits, 2, index.data(), map), 3u);
        EXPECT_EQ(index[0], 0u);
        EXPECT_EQ(index[33], 1u);
        EXPECT_EQ(index[40], 2u);
        // map gives, for each new index, the old index of the same clock, or -1 for a new clock.
        // Clock 33 was old index 2.
        EXPECT_EQ(map[0], 0);
        EXPECT_EQ(map[1], 2);
        EXPECT_EQ(map[2], -1);
    }

    // ---------------------------------------------------------------------
    // Tests on one matrix

    TEST(DbmShape, ShapeTests)
    {
        Matrix init = oracle::unbounded(3);
        Matrix released = init;
        released[1] = oracle::le(-2);  // a lower bound is allowed in the released shape
        Matrix bounded = init;
        bounded[1 * 3] = oracle::le(5);
        bounded[1 * 3 + 2] = oracle::le(5);
        Matrix unclosed = bounded;
        // Closure would lower [1][2] to at most 5 + 0 through [1][0] and [0][2], so 9 makes the
        // matrix unclosed and thus not valid.
        unclosed[1 * 3 + 2] = oracle::le(9);  // x1 - x2 <= 9 although x1 <= 5
        Matrix positive = init;
        positive[2] = oracle::le(1);  // x2 >= -1: a negative clock
        Matrix emptyDiagonal = init;
        // A raw 0 on the diagonal still passes dbm_check_diagonal but fails both the
        // released-shape and validity checks. A raw 3 on the diagonal, as in tooLoose, fails
        // dbm_check_diagonal.
        emptyDiagonal[4] = 0;
        struct Case
        {
            const Matrix* m;
            bool allUnbounded, upperReleased, unboundedInit, diagonal, valid;
        };
        const Case cases[] = {
            {&init, true, true, true, true, true},       {&released, true, true, false, true, true},
            {&bounded, false, false, false, true, true}, {&unclosed, false, false, false, true, false},
            {&positive, true, true, false, true, false}, {&emptyDiagonal, true, false, false, true, false},
        };
        for (size_t n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
            const Case& c = cases[n];
            EXPECT_EQ(dbm_all_unbounded(c.m->data(), 3), c.allUnbounded) << n;
            EXPECT_EQ(dbm_is_upper_released(c.m->data(), 3), c.upperReleased) << n;
            EXPECT_EQ(dbm_is_unbounded_init(c.m->data(), 3), c.unboundedInit) << n;
            EXPECT_EQ(dbm_check_diagonal(c.m->data(), 3), c.diagonal) << n;
            EXPECT_EQ(dbm_check_valid(c.m->data(), 3), c.valid) << n;
        }
        Matrix tooLoose = init;
        tooLoose[4] = 3;
        EXPECT_FALSE(dbm_check_diagonal(tooLoose.data(), 3));
    }

    TEST(DbmShape, BoundMagnitude)
    {
        Matrix m = oracle::unbounded(2);
        m[1] = 16384;
        m[2] = 16383;
        // The result is the bitwise OR of the examined entries that are not infinite: 16384 |
        // 16383 = 32767.
        EXPECT_EQ(dbm_bound_magnitude(m.data(), 2), 32767u);  // each fits, but not both
        // Negative values count as -r - 1; the last entry of an odd d*d is skipped.
        Matrix odd = oracle::unbounded(3);
        odd[1] = -32767;
        odd[8] = 40000;
        // -32767 counts as 32766. odd[8] is the ninth entry of a 3x3 matrix and is skipped. The 1
        // comes from the other finite entries.
        EXPECT_EQ(dbm_bound_magnitude(odd.data(), 3), 32766u | 1u);

        std::mt19937 rng(58);
        for (int n = 0; n < 2000; ++n) {
            uint32_t dim = 1 + static_cast<uint32_t>(rng() % 5);
            Matrix r(dim * dim);
            for (int32_t& e : r) {
                // One entry in five is infinite. The others lie in -40000..39999, well outside the
                // int16 range.
                e = rng() % 5 == 0 ? oracle::INF : static_cast<int32_t>(rng() % 80000) - 40000;
            }
            // An OR below 32766 bounds each part: a non-negative r is at most 32765, and a
            // negative r has -r-1 <= 32765, so r >= -32766.
            if (dbm_bound_magnitude(r.data(), dim) < 32766) {
                // The loop bound skips the last entry when dim·dim is odd, matching the entries
                // the function examines.
                for (size_t e = 0; e + (dim * dim % 2) < r.size(); ++e) {
                    if (r[e] != oracle::INF) {
                        ASSERT_GE(r[e], -32766);
                        ASSERT_LE(r[e], 32765);
                    }
                }
            }
        }
    }
}
