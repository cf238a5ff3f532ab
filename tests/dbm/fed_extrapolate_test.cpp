// Federation extrapolation, valuations and point tests. Extrapolations are
// checked against the grid oracle: the result holds every point of the input,
// and the constraint-respecting form adds no point on a side of a constraint
// that no input point was on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbm/dbm_ref.h"
#include "dbm/extrapolation.h"
#include "dbm/fed.h"
#include "dbm/fed_internal.h"
#include "tests/dbm/fed_fixtures.h"
#include "tests/dbm/oracle.h"

namespace
{
    using dbm::dbm_node_t;
    using dbm::dbm_ref_t;
    using dbm::difference_constraint_t;
    using dbm::fed_t;
    using fixtures::expectWellFormed;
    using fixtures::fedOf;
    using fixtures::randomZones;
    using fixtures::wordsOf;
    using fixtures::zonesContain;
    using fixtures::zonesOf;
    using oracle::le;
    using oracle::lt;
    using oracle::Matrix;

    // Largest constant for zones, bound arrays and constraint values; constraint constants fall in
    // [-3, 3].
    constexpr int32_t MAX_CONSTANT = 3;
    /// Extrapolated zones reach beyond every constant; the grid follows them.
    constexpr int32_t GRID_MAX = 2 * MAX_CONSTANT + 2;

    /// A bound array: 0 for the reference clock, constants in [0, MAX_CONSTANT]
    /// and now and then a clock that is never compared.
    std::vector<int32_t> randomBounds(std::mt19937& rng, uint32_t dim)
    {
        // Entry 0 stays 0 for the reference clock; each other clock is left uncompared with chance
        // 1 in 6, or else gets a constant in [0, 3] from a second draw.
        std::vector<int32_t> bounds(dim, 0);
        for (uint32_t k = 1; k < dim; ++k) {
            bounds[k] = (rng() % 6 == 0) ? dbm::BOUND_ARRAY_MINUS_INF
                                         : static_cast<int32_t>(rng() % (MAX_CONSTANT + 1));
        }
        return bounds;
    }

    // Zero to three random clock or diagonal bounds, each strict or non-strict; the same
    // constraint may be drawn twice.
    std::vector<difference_constraint_t> randomConstraints(std::mt19937& rng, uint32_t dim)
    {
        std::vector<difference_constraint_t> constraints;
        // n is fixed before the loop, so a draw with i == j is only retried; dim is at least 2 in
        // every caller, so a distinct pair always exists.
        uint32_t n = rng() % 4;
        while (constraints.size() < n) {
            int32_t i = static_cast<int32_t>(rng() % dim);
            int32_t j = static_cast<int32_t>(rng() % dim);
            if (i == j) {
                continue;
            }
            // Values range from -3 to 3; a draw of 1 gives 1 % 7 - 3 = -2.
            int32_t c = static_cast<int32_t>(rng() % (2 * MAX_CONSTANT + 1)) - MAX_CONSTANT;
            constraints.push_back({i, j, (rng() % 2 == 0) ? lt(c) : le(c)});
        }
        return constraints;
    }

    // A named extrapolation: name labels the SCOPED_TRACE output and apply runs the method on a
    // federation; the max forms ignore the second array.
    struct ExtrapolationCase
    {
        const char* name;
        std::function<void(fed_t&, const std::vector<int32_t>&, const std::vector<int32_t>&)> apply;
    };

    const ExtrapolationCase EXTRAPOLATIONS[] = {
        {"max", [](fed_t& f, const std::vector<int32_t>& a,
                   const std::vector<int32_t>&) { f.extrapolate_max(a.data()); }},
        {"max diagonal", [](fed_t& f, const std::vector<int32_t>& a,
                            const std::vector<int32_t>&) { f.extrapolate_max_diagonal(a.data()); }},
        {"lu", [](fed_t& f, const std::vector<int32_t>& a,
                  const std::vector<int32_t>& b) { f.extrapolate_lu(a.data(), b.data()); }},
        {"lu diagonal", [](fed_t& f, const std::vector<int32_t>& a,
                           const std::vector<int32_t>& b) { f.extrapolate_lu_diagonal(a.data(), b.data()); }},
    };

    TEST(FedExtrapolate, ResultContainsTheInputAndSparesTheOtherHolder)
    {
        std::mt19937 rng(1301);
        for (int round = 0; round < 40 && !HasFailure(); ++round) {
            uint32_t dim = 2 + rng() % 3;
            std::vector<Matrix> input = randomZones(rng, dim, MAX_CONSTANT, 3);
            std::vector<int32_t> lower = randomBounds(rng, dim);
            std::vector<int32_t> upper = randomBounds(rng, dim);
            for (const ExtrapolationCase& c : EXTRAPOLATIONS) {
                SCOPED_TRACE(c.name);
                fed_t original = fedOf(dim, input);
                // Snapshot of the original's words, taken before the copy changes, for the sharing
                // checks below.
                std::vector<uintptr_t> originalWords = wordsOf(original);
                fed_t fed(original);  // shares the body
                c.apply(fed, lower, upper);
                expectWellFormed(fed);
                // Extrapolation works DBM by DBM, so the number of DBMs must not change.
                EXPECT_EQ(fed.size(), input.size()) << "nothing is removed or merged";
                // The holder that still shares the body must see neither its words nor its zones
                // change.
                EXPECT_EQ(wordsOf(original), originalWords);
                EXPECT_EQ(zonesOf(original), input);
                // No word of the extrapolated federation may appear among the original's words.
                for (uintptr_t word : wordsOf(fed)) {
                    EXPECT_EQ(std::count(originalWords.begin(), originalWords.end(), word), 0)
                        << "a shared matrix was written";
                }
                std::vector<Matrix> result = zonesOf(fed);
                // Widening only: every grid point of some input zone must lie in some result zone.
                oracle::forEachPoint(dim, GRID_MAX, [&](const int32_t* v) {
                    if (zonesContain(input, dim, v) && !zonesContain(result, dim, v)) {
                        ADD_FAILURE() << "lost " << oracle::toText(v, dim);
                    }
                });
            }
        }
    }

    TEST(FedExtrapolate, WithConstraintsContainsTheInputAndKeepsItsSides)
    {
        std::mt19937 rng(1302);
        for (int round = 0; round < 150 && !HasFailure(); ++round) {
            // dim 2..3 keeps the grid scans to at most two real clocks.
            uint32_t dim = 2 + rng() % 2;
            std::vector<Matrix> input = randomZones(rng, dim, MAX_CONSTANT, 3);
            std::vector<int32_t> max = randomBounds(rng, dim);
            std::vector<difference_constraint_t> constraints = randomConstraints(rng, dim);
            // Bit k is set when point v satisfies constraint k; the difference is taken in 64
            // bits, and three constraints need only three bits.
            auto pattern = [&](const int32_t* v) {
                uint32_t bits = 0;
                for (size_t k = 0; k < constraints.size(); ++k) {
                    const difference_constraint_t& c = constraints[k];
                    if (oracle::holds(c.value, static_cast<int64_t>(v[c.i]) - v[c.j])) {
                        bits |= 1u << k;
                    }
                }
                return bits;
            };
            // Every combination of constraint sides reached by at least one input point.
            std::set<uint32_t> inputPatterns;
            oracle::forEachPoint(dim, GRID_MAX, [&](const int32_t* v) {
                if (zonesContain(input, dim, v)) {
                    inputPatterns.insert(pattern(v));
                }
            });

            fed_t original = fedOf(dim, input);
            fed_t fed(original);
            // Only the max form is tested here, with one bound array.
            fed.extrapolate_max_with_constraints(constraints.data(), constraints.data() + constraints.size(),
                                                 max.data());
            expectWellFormed(fed);
            EXPECT_EQ(zonesOf(original), input);
            std::vector<Matrix> result = zonesOf(fed);
            oracle::forEachPoint(dim, GRID_MAX, [&](const int32_t* v) {
                bool inInput = zonesContain(input, dim, v);
                bool inResult = zonesContain(result, dim, v);
                if (inInput && !inResult) {
                    ADD_FAILURE() << "lost " << oracle::toText(v, dim);
                } else if (inResult && inputPatterns.count(pattern(v)) == 0) {
                    ADD_FAILURE() << "widened across a constraint at " << oracle::toText(v, dim);
                }
            });
        }
    }

    TEST(FedExtrapolate, WithoutConstraintsIsMaxThenMerge)
    {
        std::mt19937 rng(1303);
        for (int round = 0; round < 40 && !HasFailure(); ++round) {
            uint32_t dim = 2 + rng() % 3;
            std::vector<Matrix> input = randomZones(rng, dim, MAX_CONSTANT, 4);
            std::vector<int32_t> max = randomBounds(rng, dim);
            // Reference result: plain max extrapolation followed by merge on the body.
            fed_t plain = fedOf(dim, input);
            plain.extrapolate_max(max.data());
            dbm::fed_data_t::merge(plain.getMutableBody(), dim, 0);
            fed_t constrained = fedOf(dim, input);
            // An empty constraint range, given as two null pointers, must give the same zones in
            // the same order.
            constrained.extrapolate_max_with_constraints(nullptr, nullptr, max.data());
            EXPECT_EQ(zonesOf(constrained), zonesOf(plain));
        }
    }

    TEST(FedExtrapolate, SplitsAlongADiagonalConstraint)
    {
        // 0 <= x - y <= 10 with x, y <= 20, and the guard x - y <= 5: after
        // extrapolation by 2 the zone still separates x - y <= 5 from x - y > 5.
        const uint32_t dim = 3;
        // [1][2] and [2][1] give 0 <= x - y <= 10, and [1][0] and [2][0] give the upper bounds of
        // 20.
        Matrix zone = oracle::unbounded(dim);
        zone[1 * dim + 2] = le(10);
        zone[2 * dim + 1] = le(0);
        zone[1 * dim + 0] = le(20);
        zone[2 * dim + 0] = le(20);
        ASSERT_TRUE(oracle::close(zone, dim));
        const difference_constraint_t guard[] = {{1, 2, le(5)}};
        const int32_t max[] = {0, 2, 2};

        fed_t fed(zone.data(), dim);
        // Seen before the merge pass: every DBM lies on one side of the guard.
        fed_t pieces(zone.data(), dim);
        dbm::fed_data_t* body = pieces.getMutableBody();
        dbm_node_t* first = body->list;
        // The matrix is copied into a new node linked after the first, and count is raised to
        // match the list length.
        first->next = dbm::allocNode(first->dbm, nullptr);
        ++body->count;
        // The first copy takes the side opposite the guard, y - x < -5, and the second the guard
        // itself; both must stay nonempty.
        ASSERT_TRUE(first->dbm.add_constraint(2, 1, 1 - le(5)));
        ASSERT_TRUE(first->next->dbm.add_constraint(1, 2, le(5)));
        // For each node the side of the guard is recorded first, then the matrix is extrapolated
        // in place, then that side is imposed again; afterwards every piece still lies wholly on
        // one side.
        for (dbm_node_t* node = body->list; node != nullptr; node = node->next) {
            difference_constraint_t side = dbm::constraint_side(node, guard[0]);
            dbm_extrapolate_max(node->dbm.getWritable(), dim, max);
            dbm::apply_constraint(node, side);
            EXPECT_TRUE(node->dbm.at(1, 2) <= le(5) || node->dbm.at(2, 1) <= lt(-5));
        }

        // The library call must give the same point set as the hand-built pieces on a grid up to
        // 24, past the input bound of 20.
        fed.extrapolate_max_with_constraints(guard, guard + 1, max);
        expectWellFormed(fed);
        std::vector<Matrix> expected = zonesOf(pieces);
        std::vector<Matrix> result = zonesOf(fed);
        EXPECT_EQ(oracle::firstDifference(
                      dim, 24, [&](const int32_t* v) { return zonesContain(result, dim, v); },
                      [&](const int32_t* v) { return zonesContain(expected, dim, v); }),
                  "");
        // x = 30, y = 1 is outside the input (x - y > 10) but above the guard,
        // where extrapolation has dropped the bounds beyond 2.
        const int32_t far[] = {0, 30 * oracle::TICKS, 1 * oracle::TICKS};
        EXPECT_TRUE(zonesContain(result, dim, far));
    }

    TEST(FedExtrapolate, ConstraintSideAndApply)
    {
        Matrix zone = oracle::unbounded(2);
        zone[1 * 2 + 0] = le(3);  // x <= 3
        fed_t fed(zone.data(), 2);
        dbm::fed_data_t* body = fed.getMutableBody();
        dbm_node_t* node = body->list;
        struct Case
        {
            difference_constraint_t constraint;
            difference_constraint_t side;
        };
        // constraint_side returns the constraint itself when the DBM meets it, even at the single
        // point x = 3, and otherwise its negation, with i and j swapped and the bound made strict.
        const Case cases[] = {
            {{1, 0, le(5)}, {1, 0, le(5)}},    // inside x <= 5
            {{0, 1, le(-4)}, {1, 0, lt(4)}},   // wholly below x >= 4: the negation x < 4
            {{0, 1, le(-3)}, {0, 1, le(-3)}},  // x == 3 is a point of x >= 3
        };
        for (const Case& c : cases) {
            difference_constraint_t side = dbm::constraint_side(node, c.constraint);
            EXPECT_EQ(side.i, c.side.i);
            EXPECT_EQ(side.j, c.side.j);
            EXPECT_EQ(side.value, c.side.value);
        }
        // apply_constraint tightens [0][1] to x >= 1.
        dbm::apply_constraint(node, {0, 1, le(-1)});
        EXPECT_EQ(node->dbm.at(0, 1), le(-1));
        // A node allocated without a matrix is empty; it meets no constraint, so constraint_side
        // returns the negation x > 5.
        dbm_node_t* empty = dbm::allocNode();
        difference_constraint_t side = dbm::constraint_side(empty, {1, 0, le(5)});
        EXPECT_EQ(side.i, 0);
        EXPECT_EQ(side.value, lt(-5));
        dbm::apply_constraint(empty, {1, 0, le(5)});  // an empty DBM stays alone
        EXPECT_TRUE(empty->dbm.isEmpty());
        // The node belongs to no federation, so it is freed here.
        dbm::freeNode(empty);
    }

    TEST(FedValuation, ValuationAndPointTests)
    {
        // An empty federation of dimension 3 has no valuation; the call must throw
        // std::out_of_range with this exact message.
        fed_t none(3);
        std::vector<double> valuation;
        try {
            none.clock_valuation(valuation);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "No clock valuation for empty federations");
        }

        Matrix low = oracle::unbounded(3);
        low[1 * 3 + 0] = le(1);  // x <= 1
        Matrix high = oracle::unbounded(3);
        high[0 * 3 + 1] = lt(-2);  // x > 2
        high[2 * 3 + 0] = le(1);   // y <= 1
        ASSERT_TRUE(oracle::close(low, 3) && oracle::close(high, 3));
        // high is the first DBM and low the second.
        fed_t fed = fedOf(3, {high, low});
        fed.clock_valuation(valuation);
        ASSERT_EQ(valuation.size(), 3u);
        // The valuation has one entry per clock, the reference clock included, and lies in the
        // first DBM.
        EXPECT_TRUE(fed.getList()->dbm.contains_point(valuation.data())) << "the first DBM holds the point";

        struct Case
        {
            double x, y;
            bool inside;
            bool entersByDelay;
            double delay;
        };
        // Points inside either DBM enter with zero delay. From (1.5, 0), any delay past 0.5 brings
        // x above 2 while y is still at most 1. From (1.5, 0.75), y passes 1 at delay 0.25, before
        // x reaches 2. (2, 2) already has x above 1 and y above 1. Where no delay works, delay
        // must be DBL_MAX.
        const Case cases[] = {
            {0.5, 4.0, true, true, 0.0},    {3.0, 0.5, true, true, 0.0},
            {1.5, 0.0, false, true, 0.5},    // x passes 2 after 0.5, y still below 1
            {1.5, 0.75, false, false, 0.0},  // y passes 1 before x passes 2
            {2.0, 2.0, false, false, 0.0},
        };
        for (const Case& c : cases) {
            const double v[] = {0.0, c.x, c.y};
            EXPECT_EQ(fed.contains_point(v, 3), c.inside) << c.x << "," << c.y;
            double delay = -1.0;
            EXPECT_EQ(fed.delay_to_enter(v, 3, delay), c.entersByDelay) << c.x << "," << c.y;
            if (c.entersByDelay) {
                EXPECT_NEAR(delay, c.delay, 1e-6) << c.x << "," << c.y;
            } else {
                EXPECT_EQ(delay, DBL_MAX);
            }
        }
        // (3, 1) meets x > 2 and y <= 1; (2, 1) meets neither DBM.
        const int32_t inside[] = {0, 3, 1};
        const int32_t outside[] = {0, 2, 1};
        EXPECT_TRUE(fed.contains_int_point(inside, 3));
        EXPECT_FALSE(fed.contains_int_point(outside, 3));
        // A dimension that differs from the federation's gives false.
        EXPECT_FALSE(fed.contains_int_point(inside, 2)) << "another dimension";

        // Federation of the reference clock alone: entered at once, with delay 0.
        fed_t one(dbm::sharedDimensionOne());
        const double origin[] = {0.0};
        double delay = -1.0;
        EXPECT_TRUE(one.delay_to_enter(origin, 1, delay));
        EXPECT_EQ(delay, 0.0);
    }

    TEST(FedValuation, ChainedLowerSlack)
    {
        // One clock: D1 = [1, 5], D2 = [4, 8]. From 3 the slack above D1's
        // lower bound is 2; the chain continues in D2, where it turns to -3.
        Matrix d1 = oracle::unbounded(2);
        d1[0 * 2 + 1] = le(-1);
        d1[1 * 2 + 0] = le(5);
        Matrix d2 = oracle::unbounded(2);
        d2[0 * 2 + 1] = le(-4);
        d2[1 * 2 + 0] = le(8);
        const double v[] = {0.0, 3.0};
        // With one DBM the slack is 3 - 1 = 2.
        EXPECT_EQ(fedOf(2, {d1}).chained_lower_slack(v, 2), 2.0);
        EXPECT_EQ(fedOf(2, {d1, d2}).chained_lower_slack(v, 2), -3.0);
        const double away[] = {0.0, 9.5};
        EXPECT_EQ(fedOf(2, {d1, d2}).chained_lower_slack(away, 2), 0.0) << "no DBM holds the point";
        Matrix strict = oracle::unbounded(2);
        strict[0 * 2 + 1] = lt(-1);  // x > 1
        // A strict lower bound x > 1 gives a slack of 1.5 from 3, not 2.
        EXPECT_EQ(fedOf(2, {strict}).chained_lower_slack(v, 2), 1.5);
    }
}
