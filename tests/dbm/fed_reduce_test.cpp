// Federation reductions and timed predecessors against the grid oracle: a
// reduction keeps exactly the point set, predt computes exactly the points
// that reach the good federation by delay without touching the bad one.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "tests/dbm/fed_fixtures.h"
#include "tests/dbm/oracle.h"

namespace
{
    using dbm::dbm_node_t;
    using dbm::dbm_ref_t;
    using dbm::fed_t;
    using fixtures::describe;
    using fixtures::expectWellFormed;
    using fixtures::fedOf;
    using fixtures::randomZones;
    using fixtures::wordsOf;
    using fixtures::zonesContain;
    using fixtures::zonesOf;
    using oracle::le;
    using oracle::lt;
    using oracle::Matrix;

    constexpr int32_t MAX_CONSTANT = 3;
    constexpr int32_t GRID_MAX = MAX_CONSTANT + 1;
    /// Beyond this delay every clock has passed every constant.
    constexpr int32_t DELAY_TICKS = (MAX_CONSTANT + 2) * oracle::TICKS;

    /// Zones near each other, so that reductions find pairs to join: random
    /// boxes and diagonal strips on a small range.
    std::vector<Matrix> touchingZones(std::mt19937& rng, uint32_t dim, uint32_t count)
    {
        std::vector<Matrix> zones;
        while (zones.size() < count) {
            Matrix m = oracle::unbounded(dim);
            for (uint32_t k = 1; k < dim; ++k) {
                int32_t low = static_cast<int32_t>(rng() % 3);
                int32_t high = low + 1 + static_cast<int32_t>(rng() % 2);
                m[0 * dim + k] = (rng() % 3 == 0) ? lt(-low) : le(-low);
                m[k * dim + 0] = (rng() % 3 == 0) ? lt(high) : le(high);
            }
            if (dim > 2 && rng() % 3 == 0) {
                m[1 * dim + 2] = le(static_cast<int32_t>(rng() % 3) - 1);
            }
            if (oracle::close(m, dim)) {
                zones.push_back(m);
            }
        }
        return zones;
    }

    /// The point set of a federation equals that of the zones on the grid.
    void expectSamePoints(const fed_t& fed, const std::vector<Matrix>& zones, uint32_t dim)
    {
        std::vector<Matrix> result = zonesOf(fed);
        EXPECT_EQ(oracle::firstDifference(
                      dim, GRID_MAX, [&](const int32_t* v) { return zonesContain(result, dim, v); },
                      [&](const int32_t* v) { return zonesContain(zones, dim, v); }),
                  "")
            << "input:\n"
            << describe(zones, dim) << "result:\n"
            << describe(result, dim);
    }

    struct ReductionCase
    {
        const char* name;
        std::function<void(fed_t&)> apply;
    };

    const ReductionCase REDUCTIONS[] = {
        {"convex_reduce", [](fed_t& f) { f.convex_reduce(); }},
        {"expensive_merge", [](fed_t& f) { f.expensive_merge(); }},
        {"partition_reduce", [](fed_t& f) { f.partition_reduce(); }},
    };

    TEST(FedReduce, KeepsThePointsAndNeverGrows)
    {
        std::mt19937 rng(1501);
        for (int round = 0; round < 120 && !HasFailure(); ++round) {
            uint32_t dim = 2 + rng() % 2;
            std::vector<Matrix> zones = (round % 2 == 0) ? touchingZones(rng, dim, 1 + rng() % 5)
                                                         : randomZones(rng, dim, MAX_CONSTANT, 5);
            for (const ReductionCase& c : REDUCTIONS) {
                SCOPED_TRACE(c.name);
                fed_t fed = fedOf(dim, zones);
                c.apply(fed);
                expectWellFormed(fed);
                EXPECT_LE(fed.size(), zones.size());
                expectSamePoints(fed, zones, dim);
            }
        }
    }

    // Fault: the reductions rewrote the list of a shared body in place, so
    // every other holder of the zone saw its DBMs replaced.
    TEST(FedReduce, LeavesTheOtherHolderOfASharedBodyAlone)
    {
        const uint32_t dim = 2;
        Matrix a = oracle::unbounded(dim);
        a[1 * dim + 0] = le(2);  // x in [0, 2]
        Matrix b = oracle::unbounded(dim);
        b[0 * dim + 1] = le(-1);
        b[1 * dim + 0] = le(3);  // x in [1, 3]
        for (const ReductionCase& c : REDUCTIONS) {
            SCOPED_TRACE(c.name);
            fed_t original = fedOf(dim, {a, b});
            std::vector<uintptr_t> words = wordsOf(original);
            fed_t fed(original);
            c.apply(fed);
            EXPECT_EQ(fed.size(), 1u);
            EXPECT_EQ(wordsOf(original), words);
            EXPECT_EQ(zonesOf(original), (std::vector<Matrix>{a, b}));
        }
    }

    TEST(FedReduce, ConvexReduceJoinsOverlapsButNotGaps)
    {
        const uint32_t dim = 2;
        auto interval = [](int32_t low, int32_t high) {
            Matrix m = oracle::unbounded(2);
            m[0 * 2 + 1] = le(-low);
            m[1 * 2 + 0] = le(high);
            return m;
        };
        fed_t overlapping = fedOf(dim, {interval(0, 2), interval(1, 3)});
        overlapping.convex_reduce();
        ASSERT_EQ(overlapping.size(), 1u);
        EXPECT_EQ(zonesOf(overlapping)[0], interval(0, 3));

        fed_t apart = fedOf(dim, {interval(0, 1), interval(2, 3)});
        apart.convex_reduce();
        EXPECT_EQ(apart.size(), 2u);
        expectSamePoints(apart, {interval(0, 1), interval(2, 3)}, dim);

        // Three boxes forming an L: the hull has one hole, and hull minus hole
        // takes two DBMs, fewer than three.
        Matrix box[3];
        const int32_t corners[3][2] = {{0, 0}, {1, 0}, {0, 1}};
        for (int k = 0; k < 3; ++k) {
            box[k] = oracle::unbounded(3);
            box[k][0 * 3 + 1] = le(-corners[k][0]);
            box[k][1 * 3 + 0] = le(corners[k][0] + 1);
            box[k][0 * 3 + 2] = le(-corners[k][1]);
            box[k][2 * 3 + 0] = le(corners[k][1] + 1);
            ASSERT_TRUE(oracle::close(box[k], 3));
        }
        fed_t l = fedOf(3, {box[0], box[1], box[2]});
        l.convex_reduce();
        EXPECT_EQ(l.size(), 2u);
        expectSamePoints(l, {box[0], box[1], box[2]}, 3);
    }

    // ---------------------------------------------------------------------
    // Timed predecessors

    /// v reaches good by some delay t while no delay up to t meets bad.
    /// Eighth steps see every region the delay line crosses from a
    /// quarter-grid point.
    bool inPredt(const std::vector<Matrix>& good, const std::vector<Matrix>& bad, uint32_t dim,
                 const int32_t* v)
    {
        std::vector<int32_t> w(v, v + dim);
        for (int32_t t = 0; t <= DELAY_TICKS; ++t) {
            for (uint32_t k = 1; k < dim; ++k) {
                w[k] = v[k] + t;
            }
            if (zonesContain(bad, dim, w.data())) {
                return false;
            }
            if (zonesContain(good, dim, w.data())) {
                return true;
            }
        }
        return false;
    }

    void expectPredt(const fed_t& result, const std::vector<Matrix>& good, const std::vector<Matrix>& bad,
                     uint32_t dim)
    {
        std::vector<Matrix> zones = zonesOf(result);
        EXPECT_EQ(oracle::firstDifference(
                      dim, GRID_MAX, [&](const int32_t* v) { return zonesContain(zones, dim, v); },
                      [&](const int32_t* v) { return inPredt(good, bad, dim, v); }),
                  "")
            << "good:\n"
            << describe(good, dim) << "bad:\n"
            << describe(bad, dim) << "result:\n"
            << describe(zones, dim);
    }

    TEST(FedPredt, MatchesTheOracle)
    {
        std::mt19937 rng(1502);
        for (int round = 0; round < 150 && !HasFailure(); ++round) {
            uint32_t dim = 2 + rng() % 2;
            std::vector<Matrix> good = randomZones(rng, dim, MAX_CONSTANT, 3);
            std::vector<Matrix> bad = randomZones(rng, dim, MAX_CONSTANT, 3);
            fed_t badFed = fedOf(dim, bad);

            fed_t original = fedOf(dim, good);
            std::vector<uintptr_t> words = wordsOf(original);
            fed_t result(original);
            result.predt(badFed);
            expectWellFormed(result);
            expectPredt(result, good, bad, dim);
            EXPECT_EQ(wordsOf(original), words) << "the other holder changed";
            EXPECT_EQ(zonesOf(badFed), bad);

            fed_t single = fedOf(dim, good);
            single.predt_dbm(badFed.getList()->dbm);
            expectWellFormed(single);
            expectPredt(single, good, {bad[0]}, dim);

            fed_t fromMatrix = fedOf(dim, good);
            fromMatrix.predt_matrix(bad[0].data(), dim);
            expectPredt(fromMatrix, good, {bad[0]}, dim);

            // is_in_predt: the result itself lies in it, and so does any part
            // of it; a zone with a point outside does not.
            fed_t goodFed = fedOf(dim, good);
            EXPECT_TRUE(result.is_in_predt(goodFed, badFed));
            // Probes stay within the grid, so that the grid decides inclusion.
            std::vector<Matrix> probe;
            for (Matrix& zone : randomZones(rng, dim, MAX_CONSTANT, 2)) {
                for (uint32_t k = 1; k < dim; ++k) {
                    zone[k * dim] = std::min(zone[k * dim], le(GRID_MAX));
                }
                if (oracle::close(zone, dim)) {
                    probe.push_back(zone);
                }
            }
            bool probeInside = oracle::firstDifference(
                                   dim, GRID_MAX,
                                   [&](const int32_t* v) {
                                       return zonesContain(probe, dim, v) && !inPredt(good, bad, dim, v);
                                   },
                                   [](const int32_t*) { return false; })
                                   .empty();
            EXPECT_EQ(fedOf(dim, probe).is_in_predt(goodFed, badFed), probeInside) << "probe:\n"
                                                                                   << describe(probe, dim);
        }
    }

    TEST(FedPredt, EdgeCases)
    {
        const uint32_t dim = 3;
        std::mt19937 rng(1503);
        std::vector<Matrix> good = randomZones(rng, dim, MAX_CONSTANT, 3);
        good.push_back(oracle::randomZone(rng, dim, MAX_CONSTANT));

        // No bad DBM: the past.
        fed_t withEmpty = fedOf(dim, good);
        withEmpty.predt_dbm(dbm_ref_t(dim));
        fed_t past = fedOf(dim, good);
        past.past();
        expectSamePoints(withEmpty, zonesOf(past), dim);
        fed_t withEmptyFed = fedOf(dim, good);
        withEmptyFed.predt(fed_t(dim));
        expectSamePoints(withEmptyFed, zonesOf(past), dim);

        // The federation itself as the bad one: nothing is left.
        fed_t self = fedOf(dim, good);
        self.predt(self);
        EXPECT_TRUE(self.isEmpty());
        fed_t sharing = fedOf(dim, good);
        fed_t other(sharing);
        sharing.predt(other);
        EXPECT_TRUE(sharing.isEmpty());
        EXPECT_EQ(zonesOf(other), good);

        // The empty federation lies in any predecessor set.
        fed_t goodFed = fedOf(dim, good);
        EXPECT_TRUE(fed_t(dim).is_in_predt(goodFed, goodFed));
        EXPECT_TRUE(fed_t(dim).is_in_predt(fed_t(dim), goodFed));
        EXPECT_FALSE(goodFed.is_in_predt(fed_t(dim), fed_t(dim)));
        EXPECT_FALSE(goodFed.is_in_predt(goodFed, goodFed));
    }

    // Fault: is_in_predt answered false for a zone that lies in the
    // predecessors but in no single DBM of them, because DBM-wise comparison
    // stood in for inclusion.
    TEST(FedPredt, IsInPredtIsExactAcrossSeveralDbms)
    {
        const uint32_t dim = 3;
        auto box = [](int32_t xLow, int32_t xHigh, int32_t yLow, int32_t yHigh) {
            Matrix m = oracle::unbounded(3);
            m[0 * 3 + 1] = le(-xLow);
            m[1 * 3 + 0] = le(xHigh);
            m[0 * 3 + 2] = le(-yLow);
            m[2 * 3 + 0] = le(yHigh);
            EXPECT_TRUE(oracle::close(m, 3));
            return m;
        };
        // The past of [2, 4] x [0, 2] is the strip 0 <= x - y <= 4 below it;
        // together with [0, 2] x [0, 2] it covers [0, 3] x [0, 1], which
        // neither covers alone.
        std::vector<Matrix> good = {box(0, 2, 0, 2), box(2, 4, 0, 2)};
        fed_t goodFed = fedOf(dim, good);
        fed_t probe(box(0, 3, 0, 1).data(), dim);
        Matrix farAway = box(10, 11, 10, 11);
        const std::vector<std::vector<Matrix>> bads = {{}, {farAway}, {farAway, box(12, 13, 0, 1)}};
        for (const std::vector<Matrix>& bad : bads) {
            ASSERT_TRUE(oracle::firstDifference(
                            dim, GRID_MAX,
                            [&](const int32_t* v) {
                                return oracle::contains(box(0, 3, 0, 1), dim, v)
                                       && !inPredt(good, bad, dim, v);
                            },
                            [](const int32_t*) { return false; })
                            .empty());
            EXPECT_TRUE(probe.is_in_predt(goodFed, fedOf(dim, bad))) << bad.size() << " bad DBMs";
        }
        fed_t outside(box(0, 3, 0, 3).data(), dim);
        EXPECT_FALSE(outside.is_in_predt(goodFed, fed_t(dim)));
    }
}
