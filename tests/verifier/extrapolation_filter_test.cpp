// Active clocks, the extrapolation stages' tables and their effect on
// hand-computed zones of hand-built networks.

#include "verifier/stages/extrapolation_filter.h"

#include "dbm/extrapolation.h"
#include "dbm/print.h"
#include "model/clock_expression.h"
#include "model/exceptions.h"
#include "model/network_fixture.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using model::Bug;
using model::ClockConstraint;
using model::ClockExpr;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::Edge;
using model::ExpressionHandle;
using model::Process;
using model::SymbolicState;
using verifier::ActiveClockReductionFilter;
using verifier::ClockBound;
using verifier::ExtrapolationFilter;
using verifier::ExtrapolationInfo;
using verifier::FilterConfiguration;
using verifier::LocalExtrapolationFilter;
using verifier::LULocalExtrapolationFilter;
using verifier::successor_t;

namespace
{
    // Bound entry for a clock that no invariant, guard or query compares, as z shows in
    // getMaxBounds.
    constexpr int32_t NONE = BOUND_ARRAY_MINUS_INF;
    // Given to the hidden clock as its query upper bound; the LU records then show this value as
    // that clock's upper bound.
    constexpr int32_t INF = 1073741823;
    // Clock indices in every zone and bound vector; index 0 is the reference clock, so DIM counts
    // the five clocks plus it.
    constexpr int32_t X = 1, Y = 2, Z = 3, W = 4, V = 5;
    constexpr uint32_t DIM = 6;

    // Builds the constraint left - right < or <= bound, with bound as both ends of its range; only
    // the first clock of each set becomes an operand constant, and an empty set stands for the
    // reference side 0.
    ExpressionHandle clockExpr(std::set<int32_t> left, std::set<int32_t> right, bool strict, int32_t bound)
    {
        ExpressionHandle x = model_test::constant(left.empty() ? 0 : *left.begin());
        ExpressionHandle y = model_test::constant(right.empty() ? 0 : *right.begin());
        return ExpressionHandle(new ClockExpr(
            ClockConstraint(x, y, model_test::constant(bound), strict, left, right, bound, bound)));
    }

    /// clock == value.
    std::vector<dbm::difference_constraint_t> equals(int32_t clock, int32_t value)
    {
        // Two bounds pin the clock, for example equals(X, 1) gives x - 0 <= 1 and 0 - x <= -1.
        return {{clock, 0, dbm_bound_le(value)}, {0, clock, dbm_bound_le(-value)}};
    }

    // Takes the left list by value so chains such as equals(X, 1) + equals(Y, 2) build one list
    // without touching the operands.
    std::vector<dbm::difference_constraint_t> operator+(std::vector<dbm::difference_constraint_t> a,
                                                        const std::vector<dbm::difference_constraint_t>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    /// The single DBM of the constraints (every clock >= 0 besides).
    dbm::fed_t zone(const std::vector<dbm::difference_constraint_t>& constraints)
    {
        // dbm_init_unbounded leaves every clock >= 0 with no upper limit; the EXPECT fails the
        // test if the constraints are contradictory, that is, if the zone would be empty.
        std::vector<raw_t> m(DIM * DIM);
        dbm_init_unbounded(m.data(), DIM);
        EXPECT_TRUE(dbm_constrain_many(m.data(), DIM, constraints.data(), constraints.size()));
        return dbm::fed_t(m.data(), DIM);
    }

    std::string zoneText(const dbm::fed_t& fed)
    {
        // Zones are compared as text, so a failing check prints named bounds; the names must
        // follow the clock indices, t0 being the reference.
        return dbm::to_string(fed, dbm::ClockNameList({"t0", "x", "y", "z", "w", "v"}));
    }

    std::string zoneText(const dbm::dbm_ref_t& dbm)
    {
        // Same text for a single DBM, used to compare one DBM taken from a federation's list.
        return dbm::to_string(dbm, dbm::ClockNameList({"t0", "x", "y", "z", "w", "v"}));
    }

    using Stage = pipeline::Filter<successor_t, successor_t>;

    /// Five clocks x, y, z, w, v; a sink that records each item and returns
    /// its state to the pool, and throws at the put numbered throwAt.
    struct Filters : model_test::Network
    {
        // The zone text is captured at put time, because after release the state can be taken
        // again from the pool and overwritten.
        struct Seen
        {
            SymbolicState* state;
            std::string zone;
        };
        std::vector<Seen> seen;
        // Compared with seen.size() after the item is recorded and released, so 2 throws on the
        // second item; SIZE_MAX never throws.
        size_t throwAt = SIZE_MAX;
        bool keep = false;  ///< the sink keeps the states instead of releasing them
        std::unique_ptr<pipeline::Sink<successor_t>> sink;
        // The query's clock comparisons, given to each stage as EXPRESSION_INFO; tests add to it
        // before making a stage.
        ExtrapolationInfo query;

        void SetUp() override
        {
            Network::SetUp();
            // Declaration order gives x index 1 through v index 5, matching X..V and zoneText's
            // names.
            for (const char* name : {"x", "y", "z", "w", "v"}) {
                ClockInfo::add(name);
            }
            query = ExtrapolationInfo();  // sized by the clocks just declared
            // Records first, then releases, then throws, so a state handed downstream is back in
            // the pool even when the sink raises the error.
            sink.reset(pipeline::makeSinkAdapter<successor_t>([this](successor_t* item) {
                seen.push_back({item->state, zoneText(item->state->zone)});
                if (!keep) {
                    item->state->release();
                }
                if (seen.size() == throwAt) {
                    throw std::runtime_error("downstream");
                }
                return true;
            }));
        }

        /// Configures, connects and prepares a stage with the query's bounds.
        template <class S>
        std::unique_ptr<S> make(const char* name, bool lu = true)
        {
            // Every property and the connection are set before prepare, which computes the stage's
            // tables from the system and the query.
            std::unique_ptr<S> stage(FilterConfiguration().createAs<S>(name));
            stage->setProperty(verifier::SYSTEM, system.get());
            stage->setProperty(verifier::EXPRESSION_INFO, &query);
            stage->setProperty(verifier::EXTRAPOLATE_LU, &lu);
            stage->connect(sink.get());
            stage->prepare();
            return stage;
        }

        /// Puts a state at the given local locations with the zone through stage.
        bool put(Stage& stage, std::vector<uint32_t> locals, const dbm::fed_t& zone)
        {
            // locals[p] picks a location of process p, so the list must not be longer than the
            // number of processes.
            SymbolicState* state = takeState();
            for (uint32_t p = 0; p < locals.size(); ++p) {
                state->locations[p] = system->processes[p]->locations[locals[p]];
            }
            state->zone = zone;
            // The item carries no edges, only the state.
            successor_t item{state, ConstEdgeArray::empty()};
            return stage.put(&item);
        }

        /// P: 0 (x <= 5) -[y >= 2; x := 0]-> 1 -[y := 0]-> 2 -> 0.
        /// Q: 0 -[v, x := 0]-> 1 -[v - x < 3]-> 0.  The query compares w.
        void activeClockNetwork()
        {
            Process* p = addProcess("P", 3);
            p->locations[0]->setInvariant(clockExpr({X}, {}, false, 5), "x <= 5");
            Edge* e0 = addEdge(*p, 0, 1);
            e0->setGuard(model_test::constant(1), clockExpr({}, {Y}, false, -2), "y >= 2");
            e0->setResetClocks({}, {X});
            addEdge(*p, 1, 2)->setResetClocks({}, {Y});
            addEdge(*p, 2, 0);
            Process* q = addProcess("Q", 2);
            // Q resets v and x together, then compares their difference on the way back.
            addEdge(*q, 0, 1)->setResetClocks({}, {V, X});
            Edge* e4 = addEdge(*q, 1, 0);
            e4->setGuard(model_test::constant(1), clockExpr({V}, {X}, true, 3), "v - x < 3");
            system->finalise();
            // Visiting the query's w <= 7 gives w the bound 7 and, as the checks show, keeps w
            // active at every location.
            clockExpr({W}, {}, false, 7)->accept(query);
        }
    };
}

// The stage is built directly rather than through make, so only the system and the query are set
// and no EXTRAPOLATE_LU value is given.
TEST_F(Filters, ActiveClocksFollowGuardsResetsAndDifferenceConstraints)
{
    activeClockNetwork();
    ActiveClockReductionFilter stage;
    stage.setProperty(verifier::SYSTEM, system.get());
    stage.setProperty(verifier::EXPRESSION_INFO, &query);
    stage.connect(sink.get());
    // prepare runs twice; the second run must not add to or change the first run's sets.
    for (int round = 0; round < 2; ++round) {  // preparing again gives the same sets
        stage.prepare();
        // Location ids: P.0 .. P.2 are 0 .. 2, Q.0 and Q.1 are 3 and 4.
        EXPECT_EQ((std::set<int32_t>{0, X, Y, W}), stage.getActiveClocks(0));
        EXPECT_EQ((std::set<int32_t>{0, X, W}), stage.getActiveClocks(1))
            << "y is reset before it is read again";
        // y is read by P.0's guard after the edge 2 -> 0, which resets nothing, so y is active at
        // P.2; x and w are in every set.
        EXPECT_EQ((std::set<int32_t>{0, X, Y, W}), stage.getActiveClocks(2));
        EXPECT_EQ((std::set<int32_t>{0, X, W, V}), stage.getActiveClocks(3))
            << "a difference constraint's clocks are active throughout the process";
        EXPECT_EQ((std::set<int32_t>{0, X, W, V}), stage.getActiveClocks(4));
    }
    std::ostringstream listing;
    // Each location is printed as process.location followed by its active clocks, tab-separated,
    // with the reference shown as t(0).
    stage.printActiveClocks(listing);
    EXPECT_EQ("P.0:\tt(0)\tx\ty\tw\nP.1:\tt(0)\tx\tw\nP.2:\tt(0)\tx\ty\tw\nQ.0:\tt(0)\tx\tw\tv\nQ.1:\tt(0)"
              "\tx\tw\tv\n",
              listing.str());

    // Every clock has its own value, so the output shows which clocks the stage kept.
    const dbm::fed_t point = zone(equals(X, 1) + equals(Y, 2) + equals(Z, 3) + equals(W, 4) + equals(V, 5));
    // At P.1 and Q.0 the union of active sets is {x, w, v}; y and z are freed, leaving x == 1, w
    // == 4, v == 5.
    EXPECT_TRUE(put(stage, {1, 0}, point));
    EXPECT_EQ(zoneText(zone(equals(X, 1) + equals(W, 4) + equals(V, 5))), seen.back().zone);

    // The hidden clock is never freed, though nothing compares it.
    ClockInfo::setHiddenClock(Z);
    // prepare is needed again so the stage sees the hidden clock set just above.
    stage.prepare();
    EXPECT_TRUE(put(stage, {1, 0}, point));
    EXPECT_EQ(zoneText(zone(equals(X, 1) + equals(Z, 3) + equals(W, 4) + equals(V, 5))), seen.back().zone);
    // The sink released both states; the second put took the state the first released, so one
    // state is pooled.
    EXPECT_EQ(1u, system->getPoolSize());
}

TEST_F(Filters, GlobalExtrapolationUsesTheModelsAndTheQuerysBounds)
{
    activeClockNetwork();
    auto stage = make<ExtrapolationFilter>(verifier::DIFFERENCE_EXTRAPOLATION_FILTER);
    // x 5 from the invariant, y 2 from the guard y >= 2, w 7 from the query, v 3 from v - x < 3;
    // nothing compares z.
    EXPECT_EQ((std::vector<int32_t>{0, 5, 2, NONE, 7, 3}), stage->getMaxBounds());
    // The only difference constraint is Q's guard, v - x < 3.
    ASSERT_EQ(1u, stage->getConstraints().size());
    EXPECT_EQ(V, stage->getConstraints()[0].i);
    EXPECT_EQ(X, stage->getConstraints()[0].j);
    EXPECT_EQ(dbm_bound_lt(3), stage->getConstraints()[0].value);
    // make has already prepared once; preparing again keeps the bounds and does not duplicate the
    // constraint.
    stage->prepare();
    EXPECT_EQ((std::vector<int32_t>{0, 5, 2, NONE, 7, 3}), stage->getMaxBounds());
    EXPECT_EQ(1u, stage->getConstraints().size());
}

namespace
{
    /// R: one location, x <= 10; only x is ever compared.
    struct Split : Filters
    {
        void SetUp() override
        {
            Filters::SetUp();
            Process* r = addProcess("R", 1);
            // x's bound is 10 and no other clock is compared, so y has no bound.
            r->locations[0]->setInvariant(clockExpr({X}, {}, false, 10), "x <= 10");
            system->finalise();
        }

        /// x in [0, 1], [3, 4] or [6, 7], y == 2 in each.
        dbm::fed_t threePieces()
        {
            // One piece is x in [low, high] with y pinned at 2.
            auto piece = [](int32_t low, int32_t high) {
                return std::vector<dbm::difference_constraint_t>{{X, 0, dbm_bound_le(high)},
                                                                 {0, X, dbm_bound_le(-low)}}
                       + equals(Y, 2);
            };
            dbm::fed_t fed = zone(piece(0, 1));
            // Each one-DBM zone gives its single DBM; the three disjoint pieces stay three DBMs,
            // as the check below requires.
            fed.add_dbm(zone(piece(3, 4)).getList()->dbm);
            fed.add_dbm(zone(piece(6, 7)).getList()->dbm);
            EXPECT_EQ(3u, fed.size());
            return fed;
        }
    };
}

TEST_F(Split, OneStatePerDbmClonesFirst)
{
    auto stage = make<ExtrapolationFilter>(verifier::EXTRAPOLATION_FILTER);

    // One DBM: x == 12 lies beyond x's bound 10; y is released.
    EXPECT_TRUE(put(*stage, {0}, zone(equals(X, 12) + equals(Y, 2))));
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(zoneText(zone({{0, X, dbm_bound_lt(-10)}})), seen[0].zone);
    seen.clear();

    dbm::fed_t pieces = threePieces();
    dbm::fed_t order = pieces;  // the same operation on a copy tells which DBM leads
    // The max-bound extrapolation and the release of y, applied here, give the federation whose
    // first DBM the stage's incoming state must carry.
    order.extrapolate_max_with_constraints(nullptr, nullptr, stage->getMaxBounds().data());
    order.release_clock(Y);
    ASSERT_EQ(3u, order.size());

    // Keeping the states lets the test check that three distinct states came out and that the pool
    // stayed empty.
    keep = true;
    EXPECT_TRUE(put(*stage, {0}, pieces));
    ASSERT_EQ(3u, seen.size());
    // Two clones, then the incoming state with the federation's first DBM.
    std::set<SymbolicState*> states{seen[0].state, seen[1].state, seen[2].state};
    EXPECT_EQ(3u, states.size());
    EXPECT_EQ(0u, system->getPoolSize());
    // The incoming state arrives last and holds the first DBM of the extrapolated federation.
    EXPECT_EQ(zoneText(order.getList()->dbm), seen[2].zone);
    std::multiset<std::string> zones;
    for (const auto& s : seen) {
        zones.insert(s.zone);
    }
    // Expected text of one piece after y is released: only x's interval remains.
    auto x = [](int32_t low, int32_t high) {
        return zoneText(zone({{X, 0, dbm_bound_le(high)}, {0, X, dbm_bound_le(-low)}}));
    };
    EXPECT_EQ((std::multiset<std::string>{x(0, 1), x(3, 4), x(6, 7)}), zones);
    // Releasing the three kept states puts them all into the pool.
    for (SymbolicState* state : states) {
        state->release();
    }
    EXPECT_EQ(3u, system->getPoolSize());
}

TEST_F(Split, AnErrorDownstreamReturnsTheHeldStateToThePool)
{
    auto stage = make<ExtrapolationFilter>(verifier::EXTRAPOLATION_FILTER);
    throwAt = 2;  // the second clone
    // The throw ends the stage's put during the second clone, so the incoming state never reaches
    // the sink.
    EXPECT_THROW(put(*stage, {0}, threePieces()), std::runtime_error);
    EXPECT_EQ(2u, seen.size());
    // The second clone reused the first from the pool; the sink released
    // both, the stage the incoming state.
    EXPECT_EQ(seen[0].state, seen[1].state);
    // The pool holds the one clone state, released twice by the sink, and the incoming state,
    // released by the stage.
    EXPECT_EQ(2u, system->getPoolSize());
}

namespace
{
    /// S: 0 (x <= 3) -> 1 -[y >= 7; x := 0]-> 0.
    struct Local : Filters
    {
        void SetUp() override
        {
            Filters::SetUp();
            Process* s = addProcess("S", 2);
            // S.0's invariant reads x; S.1 -> S.0 compares y and resets x.
            s->locations[0]->setInvariant(clockExpr({X}, {}, false, 3), "x <= 3");
            addEdge(*s, 0, 1);
            Edge* back = addEdge(*s, 1, 0);
            back->setGuard(model_test::constant(1), clockExpr({}, {Y}, false, -7), "y >= 7");
            back->setResetClocks({}, {X});
            system->finalise();
        }
    };
}

TEST_F(Local, MaxBoundsDependOnTheLocation)
{
    // Bounds are kept per location, and make has already prepared the stage.
    auto stage = make<LocalExtrapolationFilter>(verifier::LOCAL_EXTRAPOLATION_FILTER);
    for (int round = 0; round < 2; ++round) {
        // At S.0 x is bounded by 3 and y by 7, since the guard on y is reachable from S.0.
        EXPECT_EQ((std::vector<int32_t>{0, 3, 7, NONE, NONE, NONE}), stage->getBounds(0, 0));
        EXPECT_EQ((std::vector<int32_t>{0, NONE, 7, NONE, NONE, NONE}), stage->getBounds(0, 1))
            << "x is reset on the only way back to its comparison";
        stage->prepare();
    }

    const dbm::fed_t point = zone(equals(X, 5) + equals(Y, 5));
    // At S.1 x has no bound and is released; y == 5 stays within 7 and is kept.
    EXPECT_TRUE(put(*stage, {1}, point));
    EXPECT_EQ(zoneText(zone(equals(Y, 5))), seen.back().zone);
    // At S.0 x == 5 exceeds the bound 3 and becomes x > 3, while y keeps its value.
    EXPECT_TRUE(put(*stage, {0}, point));
    EXPECT_EQ(
        zoneText(zone(equals(Y, 5) + std::vector<dbm::difference_constraint_t>{{0, X, dbm_bound_lt(-3)}})),
        seen.back().zone);

    // A query clock keeps its query bound at every location.
    clockExpr({X}, {}, false, 10)->accept(query);
    // A new stage is made so prepare reads the query, which now also compares x.
    stage = make<LocalExtrapolationFilter>(verifier::LOCAL_EXTRAPOLATION_FILTER);
    EXPECT_EQ((std::vector<int32_t>{0, 10, 7, NONE, NONE, NONE}), stage->getBounds(0, 1));
    EXPECT_TRUE(put(*stage, {1}, point));
    // With x's bound 10 at S.1, x == 5 and y == 5 both stay within their bounds and the zone
    // passes unchanged.
    EXPECT_EQ(zoneText(point), seen.back().zone);
}

namespace
{
    /// U: 0 (x <= 10) -[x > 2]-> 1.
    struct LowerUpper : Filters
    {
        void SetUp() override
        {
            Filters::SetUp();
            Process* u = addProcess("U", 2);
            u->locations[0]->setInvariant(clockExpr({X}, {}, false, 10), "x <= 10");
            Edge* e = addEdge(*u, 0, 1);
            // x > 2, written 0 - x < -2, gives x the lower bound 2; the invariant gives x the
            // upper bound 10.
            e->setGuard(model_test::constant(1), clockExpr({}, {X}, true, -2), "x > 2");
            system->finalise();
        }

        static std::string records(const std::vector<ClockBound>& list)
        {
            // One record per entry as {clock,lower,upper}, in the list's order.
            std::string text;
            for (const ClockBound& b : list) {
                text += "{" + std::to_string(b.clock) + "," + std::to_string(b.lower) + ","
                        + std::to_string(b.upper) + "}";
            }
            return text;
        }
    };
}

TEST_F(LowerUpper, RecordsPerLocationAndTheHiddenClock)
{
    // The fastest-trace set-up: y is the hidden clock, never extrapolated.
    ClockInfo::setHiddenClock(Y);
    // Set before make, so the stages prepare with this bound for y.
    query.upperBounds[Y] = INF;

    auto lu = make<LULocalExtrapolationFilter>(verifier::LU_LOCAL_EXTRAPOLATION_FILTER, true);
    // At U.0 the hidden clock's record comes first, then x with lower 2 and upper 10; from U.1
    // nothing compares x, so only y's record remains.
    EXPECT_EQ("{2,-1073741823,1073741823}{1,2,10}", records(lu->getBounds(0)));
    EXPECT_EQ("{2,-1073741823,1073741823}", records(lu->getBounds(1)));

    // With LU off, x's record has 10 for both lower and upper.
    auto max = make<LULocalExtrapolationFilter>(verifier::LU_LOCAL_EXTRAPOLATION_FILTER, false);
    EXPECT_EQ("{2,-1073741823,1073741823}{1,10,10}", records(max->getBounds(0)))
        << "the hidden clock keeps separate bounds";
    ClockInfo::setHiddenClock(-1);
    max->prepare();
    // With no hidden clock, y's lower value becomes the same as its upper.
    EXPECT_EQ("{2,1073741823,1073741823}{1,10,10}", records(max->getBounds(0)));

    // x == 5, y == 5 at U.0: lower bound 2 lets x's upper bound go; with
    // lower = upper = 10 x keeps its value. y is never compared from below.
    const dbm::fed_t point = zone(equals(X, 5) + equals(Y, 5));
    // lu was prepared while y was hidden and is not prepared again, so it still uses the records
    // checked above.
    EXPECT_TRUE(put(*lu, {0}, point));
    EXPECT_EQ(zoneText(zone({{0, X, dbm_bound_le(-5)}, {0, Y, dbm_bound_le(-5)}})), seen.back().zone);
    ClockInfo::setHiddenClock(Y);
    // y is hidden again and max is prepared again before its put.
    max->prepare();
    EXPECT_TRUE(put(*max, {0}, point));
    EXPECT_EQ(
        zoneText(zone(equals(X, 5) + std::vector<dbm::difference_constraint_t>{{0, Y, dbm_bound_le(-5)}})),
        seen.back().zone);
}

TEST_F(Filters, TheRegistryMakesEachStage)
{
    FilterConfiguration registry;
    struct Case
    {
        const char* name;
        std::function<bool(pipeline::Connectable*)> is;
    };
    const Case cases[] = {
        {verifier::EXTRAPOLATION_FILTER,
         [](pipeline::Connectable* s) { return dynamic_cast<ExtrapolationFilter*>(s) != nullptr; }},
        {verifier::DIFFERENCE_EXTRAPOLATION_FILTER,
         [](pipeline::Connectable* s) { return dynamic_cast<ExtrapolationFilter*>(s) != nullptr; }},
        {verifier::LOCAL_EXTRAPOLATION_FILTER,
         [](pipeline::Connectable* s) { return dynamic_cast<LocalExtrapolationFilter*>(s) != nullptr; }},
        {verifier::LU_LOCAL_EXTRAPOLATION_FILTER,
         [](pipeline::Connectable* s) { return dynamic_cast<LULocalExtrapolationFilter*>(s) != nullptr; }},
    };
    for (const Case& c : cases) {
        // The DIFFERENCE name also yields an ExtrapolationFilter, as the cases table states.
        std::unique_ptr<pipeline::Connectable> stage(registry.create(c.name));
        EXPECT_TRUE(c.is(stage.get())) << c.name;
    }
    // Preparing without a system is refused, not a crash.
    std::unique_ptr<pipeline::Connectable> stage(registry.create(verifier::LOCAL_EXTRAPOLATION_FILTER));
    // The stage is created without SYSTEM or any other property, and prepare throws Bug.
    EXPECT_THROW(stage->prepare(), Bug);
}
