// Federations: copy-on-write of shared bodies, list order, and the basic
// operations checked point by point against the grid oracle (a federation
// holds a valuation when one of its DBMs does).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/word_array.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "dbm/fed_internal.h"
#include "tests/dbm/failing_new.h"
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
    using fixtures::zoneOf;
    using fixtures::zonesContain;
    using fixtures::zonesOf;
    using oracle::le;
    using oracle::lt;
    using oracle::Matrix;

    // Three matrix indices: the reference clock and two clocks, x1 and x2.
    constexpr uint32_t DIM = 3;
    constexpr int32_t MAX_CONSTANT = 3;
    // The grid reaches one unit past the largest constant, so valuations just outside every bound
    // are also tested.
    constexpr int32_t GRID_MAX = MAX_CONSTANT + 1;
    // With MAX_CONSTANT 3 this is 11 * oracle::TICKS ticks. It bounds the searches over one
    // clock's value in the past and in someValueFor.
    constexpr int32_t SEARCH_TICKS = (3 * MAX_CONSTANT + 2) * oracle::TICKS;

    // Walks the node list directly, not through zonesOf, and returns true for the first DBM that
    // holds v. An empty list gives false.
    bool fedContains(const fed_t& fed, const int32_t* v)
    {
        for (const dbm_node_t* node = fed.getList(); node != nullptr; node = node->next) {
            if (oracle::contains(node->dbm.getEntries(), fed.getDimension(), v)) {
                return true;
            }
        }
        return false;
    }

    /// v with clock k replaced by some eighth-step value makes in(v) true.
    template <class In>
    bool someValueFor(const int32_t* v, uint32_t k, In in)
    {
        // Copies v so that only clock k varies. Valuations are counted in ticks, and clock k tries
        // each tick from 0 to SEARCH_TICKS; larger values are never tried.
        std::vector<int32_t> w(v, v + DIM);
        for (int32_t t = 0; t <= SEARCH_TICKS; ++t) {
            w[k] = t;
            if (in(w.data())) {
                return true;
            }
        }
        return false;
    }

    // apply changes the federation. expected gives membership after the operation, from the
    // original zones and a valuation.
    struct OperationCase
    {
        const char* name;
        std::function<bool(fed_t&)> apply;  // returns the operation's non-emptiness answer (or true)
        std::function<bool(const std::vector<Matrix>&, const int32_t*)> expected;
        // reportsEmptiness is set only for the constraint cases, where apply returns the
        // operation's own answer, to be checked against isEmpty.
        bool reportsEmptiness;
    };

    std::vector<OperationCase> operationCases()
    {
        using Zones = std::vector<Matrix>;
        // Membership in the original zones, shared by every expected predicate below.
        auto in = [](const Zones& zones, const int32_t* v) { return zonesContain(zones, DIM, v); };
        return {
            {"delay",
             [](fed_t& f) {
                 f.delay();
                 return true;
             },
             [in](const Zones& z, const int32_t* v) {
                 // A valuation is in the delayed set when some earlier point v - t was in the
                 // zones. t stops at the smaller clock so that both clocks stay non-negative.
                 int32_t smallest = std::min(v[1], v[2]);
                 for (int32_t t = 0; t <= smallest; ++t) {
                     int32_t u[DIM] = {0, v[1] - t, v[2] - t};
                     if (in(z, u)) {
                         return true;
                     }
                 }
                 return false;
             },
             false},
            {"past",
             [](fed_t& f) {
                 f.past();
                 return true;
             },
             [in](const Zones& z, const int32_t* v) {
                 // The past holds v when some later point v + t was in the zones. That search is
                 // cut off at SEARCH_TICKS.
                 for (int32_t t = 0; t <= SEARCH_TICKS; ++t) {
                     int32_t u[DIM] = {0, v[1] + t, v[2] + t};
                     if (in(z, u)) {
                         return true;
                     }
                 }
                 return false;
             },
             false},
            {"reset x1 := x2 + 1",
             [](fed_t& f) {
                 f.update_clock(1, 2, 1);
                 return true;
             },
             [in](const Zones& z, const int32_t* v) {
                 // After the reset, x1 is exactly x2 plus one unit (oracle::TICKS ticks), and the
                 // old x1 may have had any value that kept the point in the zones.
                 return v[1] == v[2] + oracle::TICKS
                        && someValueFor(v, 1, [&](const int32_t* w) { return in(z, w); });
             },
             false},
            {"reset x2 := x1",
             [](fed_t& f) {
                 f.copy_clock(2, 1);
                 return true;
             },
             [in](const Zones& z, const int32_t* v) {
                 // After the copy, x2 equals x1, and the old x2 is searched over like a released
                 // clock.
                 return v[2] == v[1] && someValueFor(v, 2, [&](const int32_t* w) { return in(z, w); });
             },
             false},
            {"shift x1 += 1",
             [](fed_t& f) {
                 f.shift_clock(1, 1);
                 return true;
             },
             [in](const Zones& z, const int32_t* v) {
                 // v came from a point with x1 one unit smaller. That point must have x1 >= 0,
                 // since clocks are never negative.
                 int32_t u[DIM] = {0, v[1] - oracle::TICKS, v[2]};
                 return u[1] >= 0 && in(z, u);
             },
             false},
            {"release x2",
             [](fed_t& f) {
                 f.release_clock(2);
                 return true;
             },
             [in](const Zones& z, const int32_t* v) {
                 // Releasing x2 keeps a point when any value of x2 puts it back in the zones.
                 return someValueFor(v, 2, [&](const int32_t* w) { return in(z, w); });
             },
             false},
            {"swap",
             [](fed_t& f) {
                 f.swap_clocks(1, 2);
                 return true;
             },
             [in](const Zones& z, const int32_t* v) {
                 // A swap maps v back to the point with x1 and x2 exchanged.
                 int32_t u[DIM] = {0, v[2], v[1]};
                 return in(z, u);
             },
             false},
            {"constrain x1 - x2 <= 1", [](fed_t& f) { return f.add_constraint(1, 2, le(1)); },
             [in](const Zones& z, const int32_t* v) { return in(z, v) && v[1] - v[2] <= oracle::TICKS; },
             true},
            {"constrain x1 == 2", [](fed_t& f) { return f.constrain_clock_value(1, 2); },
             [in](const Zones& z, const int32_t* v) { return in(z, v) && v[1] == 2 * oracle::TICKS; }, true},
            {"constrain x2 < 2 and x1 >= 1",
             [](fed_t& f) {
                 // Each triple bounds x_i - x_j. {2, 0, lt(2)} is x2 < 2 and {0, 1, le(-1)} is 0 -
                 // x1 <= -1, which is x1 >= 1.
                 const dbm::difference_constraint_t c[] = {{2, 0, lt(2)}, {0, 1, le(-1)}};
                 return f.add_constraints(c, 2);
             },
             [in](const Zones& z, const int32_t* v) {
                 return in(z, v) && v[2] < 2 * oracle::TICKS && v[1] >= oracle::TICKS;
             },
             true},
        };
    }

    TEST(FedOperations, MatchTheOracleAndLeaveTheOtherHolderIntact)
    {
        std::mt19937 rng(2024);
        for (const OperationCase& c : operationCases()) {
            // Each operation stops at its first failure, so a broken case does not flood the
            // output with forty traces.
            for (int n = 0; n < 40 && !HasFailure(); ++n) {
                std::vector<Matrix> zones = randomZones(rng, DIM, MAX_CONSTANT, 3);
                SCOPED_TRACE(std::string(c.name) + "\n" + describe(zones, DIM));
                fed_t original = fedOf(DIM, zones);
                // Words are captured before copying so that the test can check that changing the
                // copy left every DBM of original in place.
                std::vector<uintptr_t> words = wordsOf(original);
                fed_t changed = original;
                // changed shares original's body, so each operation has to unshare first.
                bool answer = c.apply(changed);

                ASSERT_NO_FATAL_FAILURE(expectWellFormed(changed));
                EXPECT_EQ(wordsOf(original), words);
                EXPECT_EQ(zonesOf(original), zones);
                // Only the constraint cases return a non-emptiness answer, and it must match the
                // resulting federation.
                if (c.reportsEmptiness) {
                    EXPECT_EQ(answer, !changed.isEmpty());
                }
                std::string difference = oracle::firstDifference(
                    DIM, GRID_MAX, [&](const int32_t* v) { return fedContains(changed, v); },
                    [&](const int32_t* v) { return c.expected(zones, v); });
                EXPECT_EQ(difference, "");
            }
        }
    }

    TEST(FedCopyOnWrite, ChangingASharedBodyReversesTheCopyAndKeepsTheOriginal)
    {
        // a is x1 <= 1 and b is 2 <= x1 <= 3; x2 is free in both.
        Matrix a = zoneOf(DIM, {{1, 0, le(1)}});
        Matrix b = zoneOf(DIM, {{0, 1, le(-2)}, {1, 0, le(3)}});
        fed_t first = fedOf(DIM, {a, b});
        std::vector<uintptr_t> words = wordsOf(first);
        fed_t second = first;
        EXPECT_EQ(first.getBody(), second.getBody());

        // Delay on the shared copy must give second its own body while first keeps the old one.
        second.delay();
        EXPECT_NE(first.getBody(), second.getBody());
        EXPECT_EQ(wordsOf(first), words);
        EXPECT_EQ(zonesOf(first), (std::vector<Matrix>{a, b}));

        Matrix delayedA = a;
        Matrix delayedB = b;
        // Index 1 * DIM is row 1, column 0, the upper bound of x1, which delay removes. x2 already
        // has no upper bound, and closing again restores the closed form.
        delayedA[1 * DIM] = oracle::INF;
        delayedB[1 * DIM] = oracle::INF;
        oracle::close(delayedA, DIM);
        oracle::close(delayedB, DIM);
        EXPECT_EQ(zonesOf(second), (std::vector<Matrix>{delayedB, delayedA})) << "the copy lists B then A";

        // Unsharing alone reverses the order even when no DBM changes, and the
        // matrices stay shared.
        fed_t third = first;
        third.release_upper(2);  // x2 already has no upper bound
        // The matrices are still the same objects, only listed in reverse, so the raw words must
        // match in reverse order.
        std::vector<uintptr_t> reversed(words.rbegin(), words.rend());
        EXPECT_EQ(wordsOf(third), reversed);
    }

    TEST(FedCopyOnWrite, NoOpClockUpdatesDoNotUnshare)
    {
        // Copying x1 onto itself, x2 := x2 + 0 and a shift by 0 change no point. Each must leave
        // the body shared, with a reference count of 2.
        fed_t first = fedOf(DIM, {zoneOf(DIM, {{1, 0, le(2)}})});
        fed_t second = first;
        second.copy_clock(1, 1);
        second.update_clock(2, 2, 0);
        second.shift_clock(1, 0);
        EXPECT_EQ(first.getBody(), second.getBody());
        EXPECT_EQ(first.getBody()->refCount, 2u);
    }

    TEST(FedCopyOnWrite, UnsharingSurvivesExhaustedPools)
    {
        Matrix a = zoneOf(DIM, {{1, 0, le(1)}});
        Matrix b = zoneOf(DIM, {{0, 1, le(-2)}, {1, 0, le(3)}});
        fed_t first = fedOf(DIM, {a, b});
        std::vector<uintptr_t> words = wordsOf(first);
        uint32_t holders = first.getList()->dbm.getRefCount();

        // Empty one pool's free list so that its next refill must allocate.
        auto drain = [](std::vector<void*>& taken, std::function<void*()> take) {
            // The reserve runs before the failing flag is set, so push_back never needs its own
            // allocation while allocations fail. The 65536 cap also ends the loop if the pool
            // never throws.
            taken.reserve(1 << 16);
            failAllocations = true;
            try {
                while (taken.size() < taken.capacity()) {
                    taken.push_back(take());
                }
            } catch (const std::bad_alloc&) {
            }
            failAllocations = false;
        };
        // Reports whether delay threw while allocations fail. The flag is cleared on both paths so
        // that later code allocates normally.
        auto tryDelay = [&](fed_t& fed) {
            bool threw = false;
            failAllocations = true;
            try {
                fed.delay();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            failAllocations = false;
            return threw;
        };

        std::vector<void*> nodes;
        // With the node pool drained, delay cannot copy the list. second must then still share
        // first's body, and each DBM's reference count must return to what it was before the
        // attempt.
        drain(nodes, [] { return static_cast<void*>(dbm::allocNode()); });
        fed_t second = first;
        EXPECT_TRUE(tryDelay(second)) << "copying the list needs new nodes";
        EXPECT_EQ(second.getBody(), first.getBody());
        EXPECT_EQ(first.getBody()->refCount, 2u);
        EXPECT_EQ(first.getList()->dbm.getRefCount(), holders);
        // The nodes go back to the pool, so the next attempt can copy the list but cannot get a
        // new body.
        for (void* node : nodes) {
            dbm::freeNode(static_cast<dbm_node_t*>(node));
        }

        std::vector<void*> bodies;
        drain(bodies, [] { return static_cast<void*>(dbm::fed_data_t::create(DIM, 0, nullptr)); });
        // This time the list is copied but the body cannot be created. The copied list's holds
        // must be released, which the unchanged DBM reference count shows.
        EXPECT_TRUE(tryDelay(second)) << "the new body cannot be allocated";
        EXPECT_EQ(second.getBody(), first.getBody());
        EXPECT_EQ(first.getList()->dbm.getRefCount(), holders) << "the copied list was released";
        for (void* body : bodies) {
            dbm::fed_data_t::destroy(static_cast<dbm::fed_data_t*>(body));
        }

        // After both failed attempts, first is unchanged and second delays normally once
        // allocations work again.
        EXPECT_EQ(wordsOf(first), words);
        second.delay();
        ASSERT_NO_FATAL_FAILURE(expectWellFormed(second));
        EXPECT_EQ(zonesOf(first), (std::vector<Matrix>{a, b}));
    }

    TEST(FedUnion, UniteHoldsThePointsOfBoth)
    {
        std::mt19937 rng(5);
        for (int n = 0; n < 150 && !HasFailure(); ++n) {
            std::vector<Matrix> left = randomZones(rng, DIM, MAX_CONSTANT, 3);
            std::vector<Matrix> right = randomZones(rng, DIM, MAX_CONSTANT, 3);
            fed_t fed = fedOf(DIM, left);
            // keep shares fed's body before unite, so it must keep the left zones while fed grows.
            fed_t keep = fed;
            fed_t other = fedOf(DIM, right);
            fed.unite(other);
            ASSERT_NO_FATAL_FAILURE(expectWellFormed(fed));
            EXPECT_EQ(zonesOf(keep), left);
            EXPECT_EQ(zonesOf(other), right);
            // The united federation must hold exactly the grid points of either operand.
            std::string difference = oracle::firstDifference(
                DIM, GRID_MAX, [&](const int32_t* v) { return fedContains(fed, v); },
                [&](const int32_t* v) { return zonesContain(left, DIM, v) || zonesContain(right, DIM, v); });
            EXPECT_EQ(difference, "") << describe(left, DIM) << "united with\n" << describe(right, DIM);
        }
    }

    TEST(FedUnion, UniteSpecialCases)
    {
        // a is x1 <= 1, inside adds x2 <= 1 to a, and apart is x1 >= 3.
        Matrix a = zoneOf(DIM, {{1, 0, le(1)}});
        Matrix inside = zoneOf(DIM, {{1, 0, le(1)}, {2, 0, le(1)}});
        Matrix apart = zoneOf(DIM, {{0, 1, le(-3)}});

        fed_t fed = fedOf(DIM, {a});
        std::vector<uintptr_t> words = wordsOf(fed);
        // Uniting with itself and with an empty federation must leave the list's words unchanged.
        fed.unite(fed);
        fed.unite(fed_t(DIM));
        EXPECT_EQ(wordsOf(fed), words) << "with itself or the empty federation nothing changes";

        fed_t empty(DIM);
        // The receiver has no DBMs, so it takes the other's body instead of copying its DBMs.
        empty.unite(fed);
        EXPECT_EQ(empty.getBody(), fed.getBody()) << "an empty federation shares the other's body";
        fed_t bothEmpty(DIM);
        fed_t otherEmpty(DIM);
        bothEmpty.unite(otherEmpty);
        EXPECT_EQ(bothEmpty.getBody(), otherEmpty.getBody()) << "even when the other is empty too";

        fed_t withInside = fedOf(DIM, {a});
        withInside.unite(fedOf(DIM, {inside}));
        EXPECT_EQ(zonesOf(withInside), (std::vector<Matrix>{a})) << "a DBM inside a present one adds nothing";

        // An equal DBM replaces the present one and goes to the head.
        fed_t withEqual = fedOf(DIM, {apart, a});
        fed_t equal = fedOf(DIM, {a});
        withEqual.unite(equal);
        EXPECT_EQ(withEqual.size(), 2u);
        // The head must hold the incoming DBM's own word, so the equal DBM from the argument
        // replaces the one already present.
        EXPECT_EQ(withEqual.getList()->dbm.getWord(), equal.getList()->dbm.getWord());
        EXPECT_EQ(zonesOf(withEqual), (std::vector<Matrix>{a, apart}));

        // A larger DBM replaces every DBM it includes.
        fed_t covered = fedOf(DIM, {inside, apart});
        // a includes inside, so inside is dropped and a takes its place at the head, ahead of
        // apart.
        covered.unite(fedOf(DIM, {a}));
        EXPECT_EQ(zonesOf(covered), (std::vector<Matrix>{a, apart}));
    }

    TEST(FedIntersection, IntersectWithOneDbmMatchesTheOracle)
    {
        std::mt19937 rng(11);
        for (int n = 0; n < 150 && !HasFailure(); ++n) {
            std::vector<Matrix> zones = randomZones(rng, DIM, MAX_CONSTANT, 3);
            Matrix p = oracle::randomZone(rng, DIM, MAX_CONSTANT);
            // Even rounds test the raw-matrix form and odd rounds the handle form, against the
            // same oracle.
            bool viaMatrix = n % 2 == 0;
            fed_t fed = fedOf(DIM, zones);
            fed_t keep = fed;
            if (viaMatrix) {
                fed.intersect_matrix(p.data());
            } else {
                fed.intersect_dbm(dbm_ref_t(p.data(), DIM));
            }
            ASSERT_NO_FATAL_FAILURE(expectWellFormed(fed));
            EXPECT_EQ(zonesOf(keep), zones);
            std::string difference = oracle::firstDifference(
                DIM, GRID_MAX, [&](const int32_t* v) { return fedContains(fed, v); },
                [&](const int32_t* v) { return zonesContain(zones, DIM, v) && oracle::contains(p, DIM, v); });
            EXPECT_EQ(difference, "") << describe(zones, DIM) << "intersected with\n"
                                      << oracle::toText(p, DIM);
        }
    }

    TEST(FedIntersection, ADbmContainedInSeveralOccursOnce)
    {
        // a is x1 <= 3, b is x2 <= 3, and p is x1, x2 <= 1, which lies inside both. The
        // intersection must hold p once, not once for each DBM.
        Matrix a = zoneOf(DIM, {{1, 0, le(3)}});
        Matrix b = zoneOf(DIM, {{2, 0, le(3)}});
        Matrix p = zoneOf(DIM, {{1, 0, le(1)}, {2, 0, le(1)}});
        fed_t fed = fedOf(DIM, {a, b});
        fed_t copy = fed;  // shared matrices: the intersection may take p itself
        dbm_ref_t ref(p.data(), DIM);
        copy.intersect_dbm(ref);
        EXPECT_EQ(copy.size(), 1u);
        // The single DBM left must be the handle's own word, so p is taken as is, not copied.
        EXPECT_EQ(copy.getList()->dbm.getWord(), ref.getWord());
        EXPECT_EQ(zonesOf(fed), (std::vector<Matrix>{a, b}));

        fed_t viaMatrix = fed;
        viaMatrix.intersect_matrix(p.data());
        EXPECT_EQ(zonesOf(viaMatrix), (std::vector<Matrix>{p}));

        fed_t withEmpty = fed;
        // Intersecting with an empty handle must empty the federation but keep its dimension.
        withEmpty.intersect_dbm(dbm_ref_t(DIM));
        EXPECT_TRUE(withEmpty.isEmpty());
        EXPECT_EQ(withEmpty.getDimension(), DIM);
    }

    TEST(FedHull, ConvexHullCoversEveryDbm)
    {
        // a is x1, x2 <= 1 and b is 2 <= x1, x2 <= 3.
        Matrix a = zoneOf(DIM, {{1, 0, le(1)}, {2, 0, le(1)}});
        Matrix b = zoneOf(DIM, {{0, 1, le(-2)}, {1, 0, le(3)}, {0, 2, le(-2)}, {2, 0, le(3)}});
        fed_t fed = fedOf(DIM, {a, b});
        fed_t keep = fed;
        fed.convex_hull();
        ASSERT_EQ(fed.size(), 1u);
        Matrix expected = a;
        // The hull is expected to be the entrywise looser bound of a and b. With both closed, this
        // gives the smallest DBM holding both.
        for (size_t k = 0; k < expected.size(); ++k) {
            expected[k] = std::max(a[k], b[k]);
        }
        EXPECT_EQ(zonesOf(fed), (std::vector<Matrix>{expected}));
        EXPECT_EQ(keep.size(), 2u);

        fed_t fromEmpty(DIM);
        // hull_federation into an empty receiver and hull_matrix with b must both give that same
        // DBM.
        fromEmpty.hull_federation(keep);
        EXPECT_EQ(zonesOf(fromEmpty), (std::vector<Matrix>{expected}));
        fed_t withMatrix = fedOf(DIM, {a});
        withMatrix.hull_matrix(b.data());
        EXPECT_EQ(zonesOf(withMatrix), (std::vector<Matrix>{expected}));
    }

    TEST(FedCompare, SpecialCasesAndDbmWiseProofs)
    {
        // a is x1 <= 1, b is x1 >= 3, inA is a with x2 <= 1, left is x1 <= 2 and right is x1 >= 2.
        Matrix a = zoneOf(DIM, {{1, 0, le(1)}});
        Matrix b = zoneOf(DIM, {{0, 1, le(-3)}});
        Matrix inA = zoneOf(DIM, {{1, 0, le(1)}, {2, 0, le(1)}});
        Matrix left = zoneOf(DIM, {{1, 0, le(2)}});
        Matrix right = zoneOf(DIM, {{0, 1, le(-2)}});
        Matrix whole = oracle::unbounded(DIM);
        fed_t shared = fedOf(DIM, {a, b});
        struct Case
        {
            const char* name;
            fed_t first;
            fed_t second;
            dbm::relation_t expected;
        };
        // compare works DBM by DBM. In the last two cases the point sets are equal, but each of
        // left and right fits inside whole while whole fits inside neither, so only one direction
        // is reported.
        const Case cases[] = {
            {"same body", shared, shared, dbm::EQUAL},
            {"two empty", fed_t(DIM), fed_t(DIM), dbm::EQUAL},
            {"empty and non-empty", fed_t(DIM), shared, dbm::SUBSET},
            {"non-empty and empty", shared, fed_t(DIM), dbm::SUPERSET},
            {"different dimensions", fed_t(DIM), fed_t(DIM + 1), dbm::DIFFERENT},
            {"equal lists in other orders", fedOf(DIM, {a, b}), fedOf(DIM, {b, a}), dbm::EQUAL},
            {"part of the other", fedOf(DIM, {inA}), fedOf(DIM, {a, b}), dbm::SUBSET},
            {"contains the other", fedOf(DIM, {a, b}), fedOf(DIM, {inA, b}), dbm::SUPERSET},
            {"one DBM against one", fedOf(DIM, {a}), fedOf(DIM, {b}), dbm::DIFFERENT},
            // Equal point sets, but no single DBM proves it.
            {"covered only by a union", fedOf(DIM, {whole}), fedOf(DIM, {left, right}), dbm::SUPERSET},
            {"covering only as a union", fedOf(DIM, {left, right}), fedOf(DIM, {whole}), dbm::SUBSET},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.first.compare(c.second), c.expected) << c.name;
        }
    }

    TEST(FedCompare, ProvenBitsAreSound)
    {
        std::mt19937 rng(17);
        for (int n = 0; n < 150 && !HasFailure(); ++n) {
            std::vector<Matrix> left = randomZones(rng, DIM, MAX_CONSTANT, 3);
            std::vector<Matrix> right = randomZones(rng, DIM, MAX_CONSTANT, 3);
            if (n % 3 == 0) {
                right.push_back(left[0]);  // make inclusions likely
            }
            fed_t first = fedOf(DIM, left);
            fed_t second = fedOf(DIM, right);
            dbm::relation_t r = first.compare(second);
            // A SUBSET claim must hold pointwise: every grid point of first must also be in
            // second.
            if ((r & dbm::SUBSET) != 0) {
                EXPECT_EQ(
                    oracle::firstDifference(
                        DIM, GRID_MAX, [&](const int32_t* v) { return fedContains(first, v); },
                        [&](const int32_t* v) { return fedContains(first, v) && fedContains(second, v); }),
                    "")
                    << "claimed subset";
            }
            if ((r & dbm::SUPERSET) != 0) {
                EXPECT_EQ(
                    oracle::firstDifference(
                        DIM, GRID_MAX, [&](const int32_t* v) { return fedContains(second, v); },
                        [&](const int32_t* v) { return fedContains(first, v) && fedContains(second, v); }),
                    "")
                    << "claimed superset";
            }
            // Every DBM of the first inside some DBM of the second is exactly bit 2.
            bool everyInside = true;
            for (const Matrix& x : left) {
                bool found = false;
                for (const Matrix& y : right) {
                    // Both matrices are closed, so x lies inside y exactly when each of x's bounds
                    // is at most y's.
                    found = found || std::equal(x.begin(), x.end(), y.begin(), [](int32_t p, int32_t q) {
                                return p <= q;
                            });
                }
                everyInside = everyInside && found;
            }
            // compare's SUBSET bit must match this DBM-wise inclusion exactly, no more and no
            // less.
            EXPECT_EQ((r & dbm::SUBSET) != 0, everyInside);
        }
    }

    TEST(FedHash, IndependentOfOrderAndOfTheOperation)
    {
        Matrix a = zoneOf(DIM, {{1, 0, le(1)}});
        Matrix b = zoneOf(DIM, {{0, 1, le(-3)}});
        fed_t ab = fedOf(DIM, {a, b});
        fed_t ba = fedOf(DIM, {b, a});
        std::vector<uintptr_t> words = wordsOf(ab);
        // Hashing is expected to ignore list order: a, b and b, a give the same value.
        EXPECT_EQ(ab.hash(7), ba.hash(7));
        EXPECT_EQ(wordsOf(ab), words) << "hashing changes nothing";
        EXPECT_NE(ab.hash(7), fedOf(DIM, {a}).hash(7));

        // The documented value: the per-DBM hashes (seed d*d) sorted and hashed.
        uint32_t hashes[2] = {hash_words(a.data(), a.size(), DIM * DIM),
                              hash_words(b.data(), b.size(), DIM * DIM)};
        // The per-DBM hashes are sorted before they are combined, which is what makes the result
        // independent of order.
        std::sort(hashes, hashes + 2);
        EXPECT_EQ(ab.hash(7), hash_words(hashes, 2, 7));
        EXPECT_EQ(fed_t(DIM).hash(7), 7u) << "the empty federation hashes to the seed";
    }

    TEST(FedConstraints, OneTripleIsAddConstraintAndEmptyingKeepsTheDimension)
    {
        Matrix a = zoneOf(DIM, {{1, 0, le(1)}});
        Matrix b = zoneOf(DIM, {{0, 1, le(-3)}});
        fed_t viaArray = fedOf(DIM, {a, b});
        fed_t viaOne = fedOf(DIM, {a, b});
        const dbm::difference_constraint_t single[] = {{1, 2, lt(0)}};
        // An array of one triple must give the same answer and the same zones as add_constraint.
        EXPECT_EQ(viaArray.add_constraints(single, 1), viaOne.add_constraint(1, 2, lt(0)));
        EXPECT_EQ(zonesOf(viaArray), zonesOf(viaOne));

        fed_t shared = viaArray;
        // x1 < 0 allows no point, because clocks are never negative. The federation must drop
        // every DBM but keep its dimension, while shared keeps its two.
        const dbm::difference_constraint_t impossible[] = {{1, 0, lt(0)}, {2, 0, le(1)}};
        EXPECT_FALSE(viaArray.add_constraints(impossible, 2));
        EXPECT_TRUE(viaArray.isEmpty());
        EXPECT_EQ(viaArray.getDimension(), DIM);
        EXPECT_EQ(viaArray.getList(), nullptr);
        EXPECT_EQ(shared.size(), 2u);

        // The table is read by clock index: clock 1 maps to 2. So the constraint on x1 lands at
        // row 2, column 0.
        uint32_t table[] = {0, 2, 1};
        fed_t indexed = fedOf(DIM, {a});
        std::vector<dbm::difference_constraint_t> constraints = {{1, 0, le(2)}};  // clock 1 maps to 2
        EXPECT_TRUE(indexed.add_constraints_indexed(table, constraints));
        EXPECT_EQ(indexed.getList()->dbm.at(2, 0), le(2));
    }

    TEST(FedDimension, ChangeToOneClockSharesTheDimensionOneDbm)
    {
        fed_t fed = fedOf(DIM, {zoneOf(DIM, {{1, 0, le(1)}}), zoneOf(DIM, {{0, 1, le(-3)}})});
        // Bit sets of clocks: 0x7 is clocks 0, 1 and 2, and 0x1 is clock 0 alone. That leaves
        // dimension 1, where every DBM becomes the one shared dimension-one DBM.
        uint32_t oldBits[] = {0x7};
        uint32_t newBits[] = {0x1};
        uint32_t table[32] = {};
        // table[0] is preset to a value it should not keep, so the assertion shows that
        // change_dimension wrote the new index.
        table[0] = 9;
        fed.change_dimension(oldBits, newBits, 1, table);
        EXPECT_EQ(fed.size(), 1u);
        EXPECT_EQ(fed.getDimension(), 1u);
        EXPECT_EQ(fed.getList()->dbm.getWord(), dbm::sharedDimensionOne().getWord());
        EXPECT_EQ(table[0], 0u);
    }

    TEST(FedDimension, ChangeDimensionKeepsTheKeptClocks)
    {
        // {0, 1, 2} -> {0, 2, 3}: x2 keeps its bounds, the new clock is free.
        Matrix a = zoneOf(DIM, {{1, 0, le(1)}, {2, 0, le(2)}});
        Matrix b = zoneOf(DIM, {{0, 2, le(-3)}});
        fed_t fed = fedOf(DIM, {a, b});
        fed_t keep = fed;
        uint32_t oldBits[] = {0x7};
        // 0xd is clocks 0, 2 and 3. Clock 2 moves to index 1 and the new clock 3 takes index 2, as
        // the table entries show.
        uint32_t newBits[] = {0xd};
        uint32_t table[32] = {};
        fed.change_dimension(oldBits, newBits, 1, table);
        ASSERT_NO_FATAL_FAILURE(expectWellFormed(fed));
        EXPECT_EQ(table[2], 1u);
        EXPECT_EQ(table[3], 2u);
        std::vector<Matrix> zones = zonesOf(fed);
        ASSERT_EQ(zones.size(), 2u);
        // a keeps only its x2 <= 2, now at index 1, and b's x2 >= 3 moves the same way; the list
        // order is reversed.
        EXPECT_EQ(zones[0], zoneOf(DIM, {{0, 1, le(-3)}})) << "order reversed by unsharing";
        EXPECT_EQ(zones[1], zoneOf(DIM, {{1, 0, le(2)}}));
        EXPECT_EQ(zonesOf(keep), (std::vector<Matrix>{a, b}));

        fed_t empty(DIM);
        // An empty federation still takes the new dimension. That dimension follows the count of
        // bits in the new set: 3 for 0xd and 4 for 0xf.
        empty.change_dimension(oldBits, newBits, 1, table);
        EXPECT_EQ(empty.getDimension(), 3u);
        fed_t empty4(DIM);
        uint32_t fourBits[] = {0xf};
        empty4.change_dimension(oldBits, fourBits, 1, table);
        EXPECT_EQ(empty4.getDimension(), 4u);
    }

    TEST(FedQueries, IntersectsAndPointQueries)
    {
        // a is x1 <= 1, b is x1 >= 3 with x2 <= 2, and gap is 1 < x1 < 3, which lies strictly
        // between them.
        Matrix a = zoneOf(DIM, {{1, 0, le(1)}});
        Matrix b = zoneOf(DIM, {{0, 1, le(-3)}, {2, 0, le(2)}});
        Matrix gap = zoneOf(DIM, {{0, 1, lt(-1)}, {1, 0, lt(3)}});
        fed_t fed = fedOf(DIM, {a, b});
        fed_t emptyBody(DIM);
        fed_t sameEmpty = emptyBody;
        // Two handles on one empty body share no point, so the same-body shortcut must not answer
        // true.
        EXPECT_FALSE(emptyBody.intersects(sameEmpty)) << "two handles on one empty body";
        EXPECT_TRUE(fed.intersects(fed));
        EXPECT_FALSE(fed.intersects(fedOf(DIM, {gap})));
        // The added zone is x2 >= 2 and x1 >= 5. It meets b at x2 = 2, so the federations
        // intersect.
        EXPECT_TRUE(fed.intersects(fedOf(DIM, {gap, zoneOf(DIM, {{0, 2, le(-2)}, {0, 1, le(-5)}})})));
        EXPECT_FALSE(fed.intersects_matrix(gap.data(), DIM));

        // satisfies asks whether some point meets the bound. a holds x1 = 0, so x1 <= 0 holds but
        // x1 < 0 does not.
        EXPECT_TRUE(fed.satisfies(1, 0, le(0)));
        EXPECT_FALSE(fed.satisfies(1, 0, lt(0)));
        EXPECT_FALSE(fedOf(DIM, {b}).satisfies(1, 0, lt(3)));
        EXPECT_FALSE(fed_t(DIM).satisfies(1, 0, le(5)));
        EXPECT_TRUE(fed.contains_zero());
        EXPECT_FALSE(fedOf(DIM, {b}).contains_zero());
        EXPECT_FALSE(fed.is_unbounded());
        EXPECT_TRUE(fedOf(DIM, {oracle::unbounded(DIM)}).is_unbounded());
        EXPECT_TRUE(fed.has_equal_matrix(b.data(), DIM));
        // x1 <= 0 is inside a, so some DBM contains it. a does not contain b's points, so fed is
        // not inside a.
        EXPECT_TRUE(fed.has_dbm_containing_matrix(zoneOf(DIM, {{1, 0, le(0)}}).data(), DIM));
        EXPECT_FALSE(fed.is_inside_matrix(a.data(), DIM));
        EXPECT_TRUE(fed.is_inside_matrix(oracle::unbounded(DIM).data(), DIM));
        EXPECT_TRUE(fed_t(DIM).is_inside_dbm(dbm_ref_t(DIM)));
        EXPECT_EQ(fed.max_upper_offset(1), 3) << "b: x2 <= 2 and x2 - x1 <= -1";
        EXPECT_EQ(fed_t(DIM).max_upper_offset(1), static_cast<int32_t>(0xc0000001u));
    }

    TEST(FedLists, AssignRemoveAndSteal)
    {
        Matrix a = zoneOf(DIM, {{1, 0, le(1)}});
        Matrix b = zoneOf(DIM, {{0, 1, le(-3)}});
        fed_t fed = fedOf(DIM, {a, b});
        fed_t keep = fed;
        // The handle is copied out first because assign replaces the list that its argument lives
        // in.
        dbm_ref_t second = fed.getList()->next->dbm;
        fed.assign(fed.getList()->next->dbm);  // an argument living in the list itself
        EXPECT_EQ(wordsOf(fed), (std::vector<uintptr_t>{second.getWord()}));
        EXPECT_EQ(keep.size(), 2u);

        fed_t solo = fedOf(DIM, {a, b});
        uintptr_t soloSecond = solo.getList()->next->dbm.getWord();
        // solo is the only holder, so assign reuses its first node for the second DBM and must
        // still leave a well-formed list.
        solo.assign(solo.getList()->next->dbm);  // unshared: the first node is reused
        EXPECT_EQ(wordsOf(solo), (std::vector<uintptr_t>{soloSecond}));
        ASSERT_NO_FATAL_FAILURE(expectWellFormed(solo));

        fed_t mine = keep;
        // A second removal finds nothing and reports false.
        EXPECT_TRUE(mine.remove_dbm(second));
        EXPECT_FALSE(mine.remove_dbm(second));
        EXPECT_EQ(zonesOf(mine), (std::vector<Matrix>{a}));

        fed_t taker = fedOf(DIM, {a});
        fed_t giver = fedOf(DIM, {b, a});
        // Stealing moves every node, so a appears twice in taker, which then holds three DBMs, and
        // giver is left empty.
        taker.steal_dbms(giver);
        EXPECT_EQ(taker.size(), 3u);
        EXPECT_TRUE(giver.isEmpty());
        ASSERT_NO_FATAL_FAILURE(expectWellFormed(taker));

        dbm_node_t* nodes[3];
        // take_nodes leaves the federation empty, and set_nodes puts the same three nodes back.
        uint32_t n = taker.take_nodes(nodes);
        EXPECT_EQ(n, 3u);
        EXPECT_TRUE(taker.isEmpty());
        taker.set_nodes(nodes, n);
        EXPECT_EQ(taker.size(), 3u);

        fed_t zero(DIM);
        zero.make_zero();
        // The zero DBM's handle is kept so the test can check that shared still holds it after
        // zero changes.
        dbm_ref_t zeroDbm = zero.getList()->dbm;
        fed_t shared = zero;
        shared.make_zero();
        EXPECT_EQ(shared.getBody(), zero.getBody()) << "already the zero point: nothing happens";
        zero.make_unbounded();
        EXPECT_TRUE(zero.is_unbounded());
        zero.make_empty();
        EXPECT_TRUE(zero.isEmpty());
        // zero was changed twice after the copy, yet shared must still hold the original zero DBM.
        EXPECT_EQ(shared.getList()->dbm.getWord(), zeroDbm.getWord());
    }

    // Three clocks: the zones are disjoint through a chain of four bounds that
    // no pair of opposite bounds shows; a cycle check must not see a common point.
    TEST(FedIntersects, DisjointThroughALongerCycleIsNotAnIntersection)
    {
        const uint32_t dim = 4;
        // In a, x2 >= 1, x2 >= x1 + 1, x3 <= 1, x3 <= x2 and x3 <= x1 + 1; in b, x1 >= 3 and x2 <=
        // x3 + 1. The cycle is x1 >= 3, then x2 >= 4, then x3 >= 3, yet x3 <= 1.
        Matrix a = zoneOf(dim, {{0, 2, oracle::le(-1)},
                                {1, 2, oracle::le(-1)},
                                {3, 0, oracle::le(1)},
                                {3, 2, oracle::le(0)},
                                {3, 1, oracle::le(1)}});
        Matrix b = zoneOf(dim, {{0, 1, oracle::le(-3)}, {2, 3, oracle::le(1)}});
        dbm::fed_t first = fedOf(dim, {a});
        dbm::fed_t second = fedOf(dim, {b});
        EXPECT_FALSE(first.intersects(second));
        EXPECT_FALSE(first.intersects_matrix(b.data(), dim));
        dbm::dbm_ref_t ref(a.data(), dim);
        EXPECT_FALSE(ref.intersects(b.data(), dim));
        EXPECT_FALSE(ref.intersects_federation(second));
        // The same zones do meet themselves, so the false answers above come from the longer
        // cycle, not from a test that always says no.
        EXPECT_TRUE(first.intersects(first));
        EXPECT_TRUE(ref.intersects_federation(first));
    }
}
