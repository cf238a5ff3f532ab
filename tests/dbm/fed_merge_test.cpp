// Merging, reductions, absorption and the intersection of federations: every
// pass must keep the set of points (checked on the oracle's grid and with an
// exact cover test), shorten the list where the documented cases say so, and
// leave a shared body untouched for its other holders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dbm/fed.h"
#include "dbm/fed_internal.h"
#include "tests/dbm/fed_fixtures.h"
#include "tests/dbm/oracle.h"

namespace
{
    using dbm::dbm_node_t;
    using dbm::dbm_ref_t;
    using dbm::fed_t;
    using fixtures::covered;
    using fixtures::expectUnchanged;
    using fixtures::fedOf;
    using fixtures::interval;
    using fixtures::randomZones;
    using fixtures::snapshot;
    using fixtures::Snapshot;
    using fixtures::Zones;
    using fixtures::zonesContain;
    using fixtures::zonesOf;
    using oracle::INF;
    using oracle::le;
    using oracle::lt;
    using oracle::Matrix;

    // Takes the list by value and sorts it lexicographically, so two zone lists compare equal as
    // multisets whatever order a pass leaves its list in.
    Zones sorted(Zones zones)
    {
        std::sort(zones.begin(), zones.end());
        return zones;
    }

    /// The federation is well formed and holds exactly the grid points of want.
    template <class Want>
    void expectPoints(const fed_t& fed, uint32_t dim, int32_t gridMax, Want want)
    {
        // The matrices are read back in list order, so a count mismatch means the stored count and
        // the list disagree. An empty string from firstDifference means the federation and want
        // agree on every grid point.
        Zones zones = zonesOf(fed);
        ASSERT_EQ(zones.size(), fed.size());
        for (const Matrix& z : zones) {
            ASSERT_TRUE(oracle::isClosedNonEmpty(z, dim)) << oracle::toText(z, dim);
        }
        EXPECT_EQ("", oracle::firstDifference(dim, gridMax, want,
                                              [&](const int32_t* v) { return zonesContain(zones, dim, v); }));
    }

    /// Zones that tile a random zone z (z minus y, and z meet y) plus a few
    /// others: lists whose pairs often have a convex union.
    Zones mergeableZones(std::mt19937& rng, uint32_t dim, int32_t maxConstant)
    {
        // z minus y, plus z meet y, tiles z exactly. The pieces and the meet therefore have a
        // convex union (z) that a merge pass can rebuild.
        Matrix z = oracle::randomZone(rng, dim, maxConstant);
        Matrix y = oracle::randomZone(rng, dim, maxConstant);
        // A federation built from one matrix; subtracting y leaves z minus y, usually as several
        // DBMs.
        fed_t pieces(z.data(), dim);
        pieces.subtract_matrix(y.data());
        Zones zones = zonesOf(pieces);
        // The entrywise minimum of two closed matrices is their intersection before closure. It
        // joins the list only when close reports it non-empty.
        Matrix meet(z.size());
        for (size_t k = 0; k < z.size(); ++k) {
            meet[k] = std::min(z[k], y[k]);
        }
        if (oracle::close(meet, dim)) {
            zones.push_back(meet);
        }
        // One or two unrelated zones are added, and the list is shuffled so that tiling pieces are
        // not adjacent in the list.
        Zones others = randomZones(rng, dim, maxConstant, 2);
        zones.insert(zones.end(), others.begin(), others.end());
        std::shuffle(zones.begin(), zones.end(), rng);
        return zones;
    }

    // Parameters for one dimension: dim counts the reference clock (dim 2 is one clock).
    // maxConstant bounds the random constants, gridMax bounds the oracle grid, and rounds is the
    // number of random trials.
    struct Size
    {
        uint32_t dim;
        int32_t maxConstant;
        int32_t gridMax;
        int rounds;
    };
    // The largest dimension runs the fewest rounds with the smallest constants.
    const Size SIZES[] = {{2, 4, 6, 120}, {3, 3, 7, 120}, {4, 2, 7, 30}};

    // -------------------------------------------------------------------------

    TEST(FedMerge, IntervalCases)
    {
        // zones is the input list in order; expected is the list the merge must leave, compared as
        // a multiset.
        struct Case
        {
            const char* name;
            Zones zones;
            Zones expected;
        };
        // interval(lower, upper) bounds x0 - x1 by lower, so le(-3) means x >= 3. Example: [0,3]
        // with [3,5] is convex and becomes [0,5], but [0,3) with (3,5] misses 3 and stays two. The
        // chain [0,1],[3,5],[2,3],[1,2] only reaches [0,5] if the pass retries pairs after a DBM
        // grows.
        const Case cases[] = {
            {"touching, both closed",
             {interval(le(0), le(3)), interval(le(-3), le(5))},
             {interval(le(0), le(5))}},
            {"gap at a point, both strict",
             {interval(le(0), lt(3)), interval(lt(-3), le(5))},
             {interval(le(0), lt(3)), interval(lt(-3), le(5))}},
            {"touching, one side strict",
             {interval(le(0), lt(3)), interval(le(-3), le(5))},
             {interval(le(0), le(5))}},
            {"overlapping",
             {interval(le(-1), le(4)), interval(le(0), le(2)), interval(le(-3), lt(6))},
             {interval(le(0), lt(6))}},
            {"apart",
             {interval(le(0), le(1)), interval(le(-2), le(3))},
             {interval(le(0), le(1)), interval(le(-2), le(3))}},
            {"equal twice", {interval(le(-1), le(4)), interval(le(-1), le(4))}, {interval(le(-1), le(4))}},
            {"inside", {interval(le(-1), le(2)), interval(le(0), le(4))}, {interval(le(0), le(4))}},
            {"a chain joined through a restart",
             {interval(le(0), le(1)), interval(le(-3), le(5)), interval(le(-2), le(3)),
              interval(le(-1), le(2))},
             {interval(le(0), le(5))}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            fed_t fed = fedOf(2, c.zones);
            // Copying makes other a second holder of the same body. Its words, matrices and hash
            // are recorded before the merge writes through getMutableBody.
            fed_t other = fed;
            Snapshot before = snapshot(other);
            // A third argument of 0 lets the pass try every pair; the next two tests show that a
            // nonzero value leaves some pairs untried.
            dbm::fed_data_t::merge(fed.getMutableBody(), 2, 0);
            EXPECT_EQ(sorted(c.expected), sorted(zonesOf(fed)));
            EXPECT_EQ(c.expected.size(), fed.size());
            // The merge may only change fed; other must still see the original list and hash.
            expectUnchanged(before, other);
        }
    }

    TEST(FedMerge, SkippedPairsAreNotTested)
    {
        // [0,3] and [3,5] would join as in the first case, but with 1 passed this pair is never
        // tried, so both DBMs stay.
        fed_t fed = fedOf(2, {interval(le(0), le(3)), interval(le(-3), le(5))});
        dbm::fed_data_t::merge(fed.getMutableBody(), 2, 1);
        EXPECT_EQ(2u, fed.size());
    }

    TEST(FedMerge, RemovalBeforeTheOuterDbmAfterARestart)
    {
        // P's pairs are skipped; A grows by C, then meets P (just before it)
        // inside itself, and is finally found inside D.
        Matrix p = interval(le(-1), le(2));
        // Bounds here: P = [1,2], A = [0,1], C = [1,3], D = [0,4]. A joined with C gives [0,3],
        // which contains P. That result lies in D = [0,4], so only D remains.
        Matrix a = interval(le(0), le(1));
        Matrix c = interval(le(-1), le(3));
        Matrix d = interval(le(0), le(4));
        fed_t fed = fedOf(2, {p, a, c, d});
        dbm::fed_data_t::merge(fed.getMutableBody(), 2, 3);
        EXPECT_EQ(Zones{d}, zonesOf(fed));
        EXPECT_EQ(1u, fed.size());
    }

    TEST(FedMerge, RandomMergesKeepThePoints)
    {
        // A fixed seed keeps each run on the same zone lists.
        std::mt19937 rng(1123);
        uint32_t before = 0;
        uint32_t after = 0;
        for (const Size& size : SIZES) {
            uint32_t dim = size.dim;
            for (int round = 0; round < size.rounds; ++round) {
                Zones zones = mergeableZones(rng, dim, size.maxConstant);
                fed_t fed = fedOf(dim, zones);
                // After merging, the test checks four things: the grid points are unchanged, each
                // input zone is exactly covered by the result, no result DBM contains another, and
                // the list length is summed over all rounds.
                dbm::fed_data_t::merge(fed.getMutableBody(), dim, 0);
                SCOPED_TRACE("dim " + std::to_string(dim) + " round " + std::to_string(round));
                expectPoints(fed, dim, size.gridMax,
                             [&](const int32_t* v) { return zonesContain(zones, dim, v); });
                Zones merged = zonesOf(fed);
                for (const Matrix& z : zones) {
                    EXPECT_TRUE(covered(z, merged, dim)) << "a point was lost\n" << oracle::toText(z, dim);
                }
                // No DBM is left inside another.
                for (size_t a = 0; a < merged.size(); ++a) {
                    for (size_t b = 0; b < merged.size(); ++b) {
                        EXPECT_TRUE(a == b || !oracle::subsetOf(merged[a], merged[b], dim));
                    }
                }
                before += static_cast<uint32_t>(zones.size());
                after += fed.size();
            }
        }
        // Over all rounds, the merged count must fall below two thirds of the input count, for
        // example under 200 DBMs left from 300.
        EXPECT_LT(after * 3, before * 2) << "the pass joins many of the tiling pieces";
    }

    // -------------------------------------------------------------------------
    // Intersection

    TEST(FedIntersect, RandomIntersectionsAreExact)
    {
        std::mt19937 rng(1127);
        for (const Size& size : SIZES) {
            uint32_t dim = size.dim;
            for (int round = 0; round < size.rounds; ++round) {
                Zones a = randomZones(rng, dim, size.maxConstant, 3);
                Zones b = randomZones(rng, dim, size.maxConstant, 3);
                fed_t fa = fedOf(dim, a);
                fed_t fb = fedOf(dim, b);
                Snapshot aBefore = snapshot(fa);
                Snapshot bBefore = snapshot(fb);
                // meet starts as a second holder of fa's body. intersect_with must not alter what
                // fa or fb see.
                fed_t meet = fa;
                meet.intersect_with(fb);
                SCOPED_TRACE("dim " + std::to_string(dim) + " round " + std::to_string(round));
                expectPoints(meet, dim, size.gridMax, [&](const int32_t* v) {
                    return zonesContain(a, dim, v) && zonesContain(b, dim, v);
                });
                expectUnchanged(aBefore, fa);
                expectUnchanged(bBefore, fb);
            }
        }
    }

    TEST(FedIntersect, EdgeCases)
    {
        Matrix a = interval(le(0), le(3));
        Matrix b = interval(le(-2), le(6));
        fed_t fed = fedOf(2, {a, b});

        fed_t self = fed;
        self.intersect_with(self);
        // Intersecting a federation with itself leaves the list as it is; the body pointer is
        // unchanged.
        EXPECT_EQ(fed.getBody(), self.getBody());
        fed_t withEmpty = fed;
        // Meeting the empty federation of dimension 2 empties the list but keeps the dimension.
        withEmpty.intersect_with(fed_t(2));
        EXPECT_TRUE(withEmpty.isEmpty());
        EXPECT_EQ(2u, withEmpty.getDimension());
        fed_t empty(2);
        empty.intersect_with(fed);
        EXPECT_TRUE(empty.isEmpty());

        // Two DBMs both containing the other's single DBM give exactly it.
        Matrix p = interval(le(-2), le(3));
        // fed holds [0,3] and [2,6], and p = [2,3] lies in both. Each pairwise meet is p, yet the
        // result holds p once.
        fed_t inner = fed;
        inner.intersect_with(fedOf(2, {p}));
        EXPECT_EQ(Zones{p}, zonesOf(inner));

        // The pieces of a split meet again into one DBM through the merge pass.
        fed_t whole = fedOf(2, {interval(le(0), le(9))});
        // [0,9] meets the pieces [0,4] and [4,7]. Both results touch at 4 and come back as the
        // single DBM [0,7].
        whole.intersect_with(fedOf(2, {interval(le(0), le(4)), interval(le(-4), le(7))}));
        EXPECT_EQ(Zones{interval(le(0), le(7))}, zonesOf(whole));
    }

    // -------------------------------------------------------------------------
    // Absorption and reductions

    TEST(FedAbsorb, UnitesAndEmptiesTheOther)
    {
        std::mt19937 rng(1129);
        for (const Size& size : SIZES) {
            uint32_t dim = size.dim;
            for (int round = 0; round < size.rounds / 2; ++round) {
                Zones a = randomZones(rng, dim, size.maxConstant, 3);
                Zones b = randomZones(rng, dim, size.maxConstant, 3);
                // Even rounds put a[0] on both sides, so absorption meets an exact duplicate.
                if (round % 2 == 0) {
                    b.push_back(a[0]);  // an equal DBM on both sides
                }
                fed_t fa = fedOf(dim, a);
                fed_t fb = fedOf(dim, b);
                // aHolder and bHolder share the bodies of fa and fb. absorb must leave them
                // untouched while it empties fb.
                fed_t aHolder = fa;
                fed_t bHolder = fb;
                Snapshot aBefore = snapshot(aHolder);
                Snapshot bBefore = snapshot(bHolder);
                fa.absorb(fb);
                SCOPED_TRACE("dim " + std::to_string(dim) + " round " + std::to_string(round));
                EXPECT_TRUE(fb.isEmpty());
                EXPECT_EQ(dim, fb.getDimension());
                expectPoints(fa, dim, size.gridMax, [&](const int32_t* v) {
                    return zonesContain(a, dim, v) || zonesContain(b, dim, v);
                });
                // Absorption may drop DBMs but never adds more than the two lists hold together.
                EXPECT_LE(fa.size(), a.size() + b.size());
                expectUnchanged(aBefore, aHolder);
                expectUnchanged(bBefore, bHolder);
            }
        }
    }

    TEST(FedAbsorb, EdgeCases)
    {
        Matrix a = interval(le(0), le(3));
        Matrix b = interval(le(-1), le(2));
        fed_t fed = fedOf(2, {a});
        // Absorbing itself does not duplicate the single DBM.
        fed.absorb(fed);
        EXPECT_EQ(1u, fed.size());

        fed_t inside = fedOf(2, {b});
        // b = [1,2] lies inside a = [0,3], so nothing is added, yet inside is still emptied.
        fed.absorb(inside);
        EXPECT_EQ(Zones{a}, zonesOf(fed));
        EXPECT_TRUE(inside.isEmpty());

        fed_t sameBody = fed;
        // sameBody shares fed's body. After absorbing fed, it keeps [0,3] while fed itself ends
        // empty.
        sameBody.absorb(fed);
        EXPECT_EQ(Zones{a}, zonesOf(sameBody));
        EXPECT_TRUE(fed.isEmpty());
    }

    TEST(FedReduce, ReduceDropsIncludedDbms)
    {
        std::mt19937 rng(1131);
        for (const Size& size : SIZES) {
            uint32_t dim = size.dim;
            for (int round = 0; round < size.rounds / 2; ++round) {
                Zones zones = randomZones(rng, dim, size.maxConstant, 4);
                // An exact duplicate: since subsetOf holds both ways for equal matrices, the final
                // check fails if both copies survive.
                zones.push_back(zones[0]);
                Matrix bigger = zones[0];
                // Entry (1,0) bounds x1 - x0 from above. Setting it to INF drops clock 1's upper
                // bound, giving a zone that contains zones[0].
                bigger[1 * dim] = INF;  // clock 1 without upper bound
                if (oracle::close(bigger, dim)) {
                    zones.push_back(bigger);
                }
                std::shuffle(zones.begin(), zones.end(), rng);
                fed_t fed = fedOf(dim, zones);
                dbm::fed_data_t::reduce(fed.getMutableBody(), dim);
                SCOPED_TRACE("dim " + std::to_string(dim) + " round " + std::to_string(round));
                expectPoints(fed, dim, size.gridMax,
                             [&](const int32_t* v) { return zonesContain(zones, dim, v); });
                Zones left = zonesOf(fed);
                for (size_t x = 0; x < left.size(); ++x) {
                    for (size_t y = 0; y < left.size(); ++y) {
                        EXPECT_TRUE(x == y || !oracle::subsetOf(left[x], left[y], dim));
                    }
                }
            }
        }
    }

    TEST(FedReduce, ExpensiveReduceDropsDbmsCoveredByTheOthers)
    {
        std::mt19937 rng(1133);
        for (const Size& size : SIZES) {
            uint32_t dim = size.dim;
            for (int round = 0; round < size.rounds / 2; ++round) {
                Zones zones = mergeableZones(rng, dim, size.maxConstant);
                // At most five zones are kept; the exact cover check below compares each survivor
                // against all the others.
                zones.resize(std::min<size_t>(zones.size(), 5));
                fed_t fed = fedOf(dim, zones);
                fed.expensive_reduce();
                SCOPED_TRACE("dim " + std::to_string(dim) + " round " + std::to_string(round));
                expectPoints(fed, dim, size.gridMax,
                             [&](const int32_t* v) { return zonesContain(zones, dim, v); });
                Zones left = zonesOf(fed);
                // The loop is skipped when one DBM is left, because a single DBM has no others to
                // be covered by.
                for (size_t k = 0; k < left.size() && left.size() > 1; ++k) {
                    Zones others = left;
                    others.erase(others.begin() + static_cast<ptrdiff_t>(k));
                    EXPECT_FALSE(covered(left[k], others, dim)) << "a covered DBM was kept";
                }
            }
        }
    }

    TEST(FedReduce, ExpensiveReduceCases)
    {
        // a = [1,4], b1 = [0,3], b2 = [2,6]. a lies in neither half alone but in their union
        // [0,6], so only an exact cover test can drop it.
        Matrix a = interval(le(-1), le(4));
        Matrix b1 = interval(le(0), le(3));
        Matrix b2 = interval(le(-2), le(6));
        // A lies in B1 u B2 only: it goes; the two halves stay.
        fed_t fed = fedOf(2, {a, b1, b2});
        fed.expensive_reduce();
        EXPECT_EQ(sorted({b1, b2}), sorted(zonesOf(fed)));

        // One DBM holding all others is left alone.
        Matrix all = interval(le(0), le(6));
        // all = [0,6] holds b1 and b2, so both go and all stays as the only DBM.
        fed_t swallow = fedOf(2, {b1, all, b2});
        swallow.expensive_reduce();
        EXPECT_EQ(Zones{all}, zonesOf(swallow));
    }

    // Regression: the in-place rewrite of a shared body changed the list and
    // the hash that the other holders see.
    TEST(FedReduce, ExpensiveReduceLeavesASharedBodyAlone)
    {
        Matrix a = interval(le(-1), le(4));
        Matrix b1 = interval(le(0), le(3));
        Matrix b2 = interval(le(-2), le(6));
        fed_t fed = fedOf(2, {a, b1, b2});
        fed_t holder = fed;
        Snapshot before = snapshot(holder);
        // The reduction drops a as in the previous test. It must work on a body of its own, so
        // holder still sees three DBMs with the same words and hash, and the two bodies differ
        // afterwards.
        fed.expensive_reduce();
        EXPECT_EQ(2u, fed.size());
        EXPECT_EQ(3u, holder.size());
        EXPECT_EQ((Zones{a, b1, b2}), zonesOf(holder));
        expectUnchanged(before, holder);
        EXPECT_NE(fed.getBody(), holder.getBody());
    }
}
