// The deadlock predicate and its helper pipeline on hand-computed zones over
// one clock x: partial cover by edges, urgent and committed locations,
// invariants at both ends, resets, priorities, and failures that leave the
// zone and the state pool as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "clock_guards.h"
#include "model/public_state.h"
#include "stage_network.h"
#include "verifier/search_properties.h"
#include "verifier/stages/deadlock_predicate.h"
#include "verifier/stages/filter_configuration.h"

using model::Bug;
using model::CannotEvaluateExpression;
using model::ChannelInfo;
using model::ClauseList;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::ConstStateDecorator;
using model::Edge;
using model::Expression;
using model::ExpressionHandle;
using model::ExpressionVisitor;
using model::Process;
using model::PublicState;
using model::SymbolicState;

using namespace stage_test;
using verifier::DeadlockExpr;
using verifier::DeadlockHelper;
using verifier::FilterConfiguration;
using verifier::NotDeadlockExpr;

namespace
{
    /// The DBMs of a zone, sorted, so that the list order does not matter.
    std::string sortedZone(const dbm::fed_t& zone)
    {
        // zoneText separates DBMs by single blanks, so the pieces are split, sorted and joined
        // again; "[0,3) (4,10]" and "(4,10] [0,3)" therefore compare equal.
        std::vector<std::string> parts;
        std::string text = zoneText(zone);
        size_t start = 0;
        // The test is <= so that the piece after the last blank is pushed; an empty text yields
        // one empty part and the result stays empty.
        while (start <= text.size()) {
            size_t blank = text.find(' ', start);
            if (blank == std::string::npos) {
                blank = text.size();
            }
            parts.push_back(text.substr(start, blank - start));
            start = blank + 1;
        }
        std::sort(parts.begin(), parts.end());
        std::string joined;
        for (const std::string& part : parts) {
            // The blank goes only between parts, never in front of the first one.
            joined += (joined.empty() ? "" : " ") + part;
        }
        return joined;
    }

    /// A non-trivial clock guard that counts its evaluations and holds everywhere.
    struct CountingGuard : model_test::Constraints
    {
        // The counter belongs to the test, and each evaluate call adds one.
        int32_t* count;
        // x >= 0 never cuts a zone, so the guard changes nothing, and a count above zero only
        // proves the guard was evaluated.
        explicit CountingGuard(int32_t* count) : Constraints({atLeast(0)}), count(count) {}
        int32_t evaluate(PublicState& state) override
        {
            ++*count;
            return Constraints::evaluate(state);
        }
    };

    struct DeadlockNetwork : StageNetwork
    {
        FilterConfiguration registry;

        void SetUp() override
        {
            StageNetwork::SetUp();
            // The single clock, which the cases refer to as X.
            ClockInfo::add("x");
        }

        /// A process P with locations 0 (flags given) and 1.
        Process* automaton(bool committed = false, bool urgent = false)
        {
            // Location 1 is always neither committed nor urgent.
            return addProcess("P", 2, {{committed, urgent}, {false, false}});
        }

        Edge* edge(Process& p, const ExpressionHandle& clockGuard, uint32_t from = 0, uint32_t to = 1)
        {
            Edge* e = addEdge(p, from, to);
            // The discrete guard is constant(1), so only the clock guard decides whether the edge
            // is enabled.
            e->setGuard(constant(1), clockGuard, "");
            return e;
        }

        SymbolicState* stateWith(int32_t lower, int32_t upper)
        {
            SymbolicState* s = takeState();
            // Starting unbounded and adding x >= lower and x <= upper gives exactly [lower,
            // upper]; add_constraints must report a non-empty result.
            s->zone.make_unbounded();
            dbm::difference_constraint_t bounds[2] = {atLeast(lower), atMost(upper)};
            EXPECT_TRUE(s->zone.add_constraints(bounds, 2));
            return s;
        }

        /// (value, zone) of the predicate (or its negation) on a state with x in [lower, upper].
        std::string evaluate(Expression& predicate, int32_t lower, int32_t upper)
        {
            SymbolicState* s = stateWith(lower, upper);
            // Evaluation narrows s->zone to the part where the predicate holds, so the text
            // records both results, for example "1 [0,3)".
            int32_t value = predicate.evaluate(*s);
            std::string text = std::to_string(value) + " " + sortedZone(s->zone);
            // The state goes back to the pool so that expectBalanced can pass.
            s->release();
            return text;
        }
    };

    /// Each case builds one automaton; the predicate and its negation must
    /// split the zone exactly.
    TEST_F(DeadlockNetwork, SplitsTheZoneIntoDeadlockedAndEnabledParts)
    {
        struct Case
        {
            const char* what;
            bool committed;
            bool urgent;
            std::vector<ExpressionHandle> guards;  // one edge 0 -> 1 each
            ExpressionHandle sourceInvariant;
            ExpressionHandle targetInvariant;
            int32_t lower, upper;
            std::string deadlocked;
            std::string enabled;
        };
        ExpressionHandle none;
        // Each row gives the result of the deadlock predicate and of its negation. For example,
        // with x >= 3 in an urgent location time cannot pass, so [0,3) is deadlocked and [3,5]
        // enabled. Without urgency, delay reaches x >= 3, so nothing is deadlocked. A target
        // invariant x <= 2 with no reset leaves [0,2] enabled and (2,5] deadlocked.
        const Case cases[] = {
            {"no edge", false, false, {}, none, none, 0, 5, "1 [0,5]", "0 empty"},
            {"x >= 3 reached by delay", false, false, {xAtLeast(3)}, none, none, 0, 5, "0 empty", "1 [0,5]"},
            {"x >= 3 in an urgent location",
             false,
             true,
             {xAtLeast(3)},
             none,
             none,
             0,
             5,
             "1 [0,3)",
             "1 [3,5]"},
            {"x >= 3 in a committed location",
             true,
             false,
             {xAtLeast(3)},
             none,
             none,
             0,
             5,
             "1 [0,3)",
             "1 [3,5]"},
            {"source invariant x <= 2 against x >= 3",
             false,
             false,
             {xAtLeast(3)},
             xAtMost(2),
             none,
             0,
             2,
             "1 [0,2]",
             "0 empty"},
            {"target invariant violated everywhere",
             false,
             false,
             {xAtLeast(0)},
             none,
             xAtMost(2),
             3,
             5,
             "1 [3,5]",
             "0 empty"},
            {"target invariant cuts the enabled part",
             true,
             false,
             {xAtLeast(0)},
             none,
             xAtMost(2),
             0,
             5,
             "1 (2,5]",
             "1 [0,2]"},
            {"x in [3,4] in an urgent location: two pieces",
             false,
             true,
             {xWithin(3, 4)},
             none,
             none,
             0,
             10,
             "1 (4,10] [0,3)",
             "1 [3,4]"},
            {"two edges cover the zone between them",
             false,
             true,
             {xAtMost(2), xAtLeast(2)},
             none,
             none,
             0,
             10,
             "0 empty",
             "1 [0,10]"},
            {"a guard without clocks enables everything",
             false,
             true,
             {constant(1)},
             none,
             none,
             0,
             10,
             "0 empty",
             "1 [0,10]"},
        };
        for (const Case& c : cases) {
            // Each case gets a fresh system, including the clock that SetUp adds back.
            TearDown();
            SetUp();
            Process* p = automaton(c.committed, c.urgent);
            for (const ExpressionHandle& guard : c.guards) {
                edge(*p, guard);
            }
            if (c.sourceInvariant) {
                p->locations[0]->setInvariant(c.sourceInvariant, "");
            }
            if (c.targetInvariant) {
                p->locations[1]->setInvariant(c.targetInvariant, "");
            }
            finish();
            ExpressionHandle deadlock(new DeadlockExpr(&registry, system.get()));
            ExpressionHandle notDeadlock = deadlock->negate();
            EXPECT_EQ(c.deadlocked, evaluate(*deadlock, c.lower, c.upper)) << c.what;
            EXPECT_EQ(c.enabled, evaluate(*notDeadlock, c.lower, c.upper)) << c.what;
            // Checked per case, so an imbalance is traced to the case that caused it.
            expectBalanced();
        }
    }

    TEST_F(DeadlockNetwork, ResetIsUndoneOnTheWayBack)
    {
        // Urgent source, x in [0,5]; the edge x >= 3 resets x into a target
        // with invariant x <= 1: enabled exactly from x >= 3.
        Process* p = automaton(false, true);
        Edge* e = edge(*p, xAtLeast(3));
        // The update resets x in the public state, and setResetClocks below declares that reset.
        e->setUpdate(action([](PublicState& s) {
                         s.resetClock(X, 0);
                         return 1;
                     }),
                     "x = 0");
        e->setResetClocks({}, {X});
        // After the reset x is 0, which meets x <= 1, so only the guard x >= 3 limits the edge.
        p->locations[1]->setInvariant(xAtMost(1), "");
        finish();
        ExpressionHandle deadlock(new DeadlockExpr(&registry, system.get()));
        EXPECT_EQ("1 [0,3)", evaluate(*deadlock, 0, 5));
        // On [3,5] the edge is enabled everywhere, so nothing is deadlocked and the zone is empty.
        EXPECT_EQ("0 empty", evaluate(*deadlock, 3, 5));
        // Two evaluations in a row do not see each other.
        EXPECT_EQ("1 [0,3)", evaluate(*deadlock, 0, 5));
        deadlock = ExpressionHandle();
        expectBalanced();
    }

    TEST_F(DeadlockNetwork, HigherPriorityWithoutClockGuardBlocksTheLowerEverywhere)
    {
        // Urgent location, x in [0,10]. High (channel b) has no clock guard but
        // a target invariant x <= 3; low (channel a) is enabled everywhere.
        // Without priorities nothing is deadlocked; with b above a, low never
        // fires and (3,10] is deadlocked.
        ChannelInfo::add(false, false, "a");
        ChannelInfo::add(false, false, "b");
        // P has an urgent location 0 and two targets; Q has a single location for the partner
        // edges added next to each P edge.
        Process* p = addProcess("P", 3, {{false, true}, {false, false}, {false, false}});
        Process* q = addProcess("Q", 1);
        Edge* low = addEdgeWith(*p, 0, 1, constant(1), {1});
        low->setGuard(constant(1), xAtLeast(0), "");
        addEdgeWith(*q, 0, 0, constant(-1), {-1});
        Edge* high = addEdgeWith(*p, 0, 2, constant(2), {2});
        high->setGuard(constant(1), ExpressionHandle(), "");
        addEdgeWith(*q, 0, 0, constant(-2), {-2});
        p->locations[2]->setInvariant(xAtMost(3), "");
        system->initPriorities();
        // Places the edge labelled 2 above the one labelled 1, which the comment above calls b
        // over a.
        system->addPriorities({2}, {1});
        system->totalOrder = true;
        system->hasPriorities = true;
        finish();

        ExpressionHandle plain(new DeadlockExpr(&registry, system.get()));
        // Without priorities, the low edge with x >= 0 enables the whole zone.
        EXPECT_EQ("0 empty", evaluate(*plain, 0, 10));

        // With this alias the predicate's pipeline respects priorities, as the changed result
        // below shows.
        registry.alias(verifier::COPY_FILTER, verifier::PRIORITY_FILTER);
        ExpressionHandle weighed(new DeadlockExpr(&registry, system.get()));
        // The high edge has no clock guard and blocks the low edge at every x, but it is itself
        // enabled only where its target invariant x <= 3 holds. That leaves (3,10] deadlocked and
        // [0,3] enabled.
        EXPECT_EQ("1 (3,10]", evaluate(*weighed, 0, 10));
        EXPECT_EQ("1 [0,3]", evaluate(*weighed->negate(), 0, 10));
        system->totalOrder = false;
        ExpressionHandle partial(new DeadlockExpr(&registry, system.get()));
        // Dropping the total order gives the same split here.
        EXPECT_EQ("1 (3,10]", evaluate(*partial, 0, 10));
        expectBalanced();
    }

    TEST_F(DeadlockNetwork, TransitionsWithoutClockGuardsAreTriedFirstAndTheRestSkippedOnceAllIsEnabled)
    {
        // Five locations, with every edge leaving location 0.
        Process* p = addProcess("P", 5);
        int32_t secondCount = 0;
        int32_t thirdCount = 0;
        Edge* clocked = edge(*p, xAtLeast(0), 0, 1);
        Edge* freeFirst = edge(*p, constant(1), 0, 2);
        Edge* counted2 = edge(*p, ExpressionHandle(new CountingGuard(&secondCount)), 0, 3);
        // An empty clock guard counts as clock-free, like constant(1).
        Edge* freeSecond = edge(*p, ExpressionHandle(), 0, 4);
        Edge* counted3 = edge(*p, ExpressionHandle(new CountingGuard(&thirdCount)), 0, 4);
        finish();

        DeadlockHelper helper(&registry);
        std::vector<std::string> zones;
        // The sink refuses every zone, so the helper can stop after the first zone it delivers.
        auto* sink = pipeline::makeSinkAdapter<dbm::fed_t>([&zones](dbm::fed_t* zone) {
            zones.push_back(zoneText(*zone));
            return false;  // refuse: nothing more is needed
        });
        // makeSinkAdapter returns a raw pointer, so the test takes ownership of it.
        std::unique_ptr<pipeline::Sink<dbm::fed_t>> owner(sink);
        helper.setProperty(verifier::SYSTEM, system.get());
        helper.connect(sink);
        helper.prepare();
        SymbolicState* s = stateWith(0, 5);
        // put returns false because the sink refused.
        EXPECT_FALSE(helper.put(s));
        std::vector<std::string> order;
        for (ConstEdgeArray t : helper.getTransitions()) {
            order.push_back(transitionText(t));
        }
        // Clock-free latest found first, then the others in the order found.
        EXPECT_EQ((std::vector<std::string>{edgeName(freeSecond), edgeName(freeFirst), edgeName(clocked),
                                            edgeName(counted2), edgeName(counted3)}),
                  order);
        // The first zone was refused: the copy stage held back the second
        // clock-free transition, which the end marker still flushed; no
        // clocked transition was tried.
        EXPECT_EQ(0, secondCount);
        EXPECT_EQ(0, thirdCount);
        // Two zones arrived: the refused one and the one the end marker flushed.
        EXPECT_EQ(2u, zones.size());
        EXPECT_EQ("[0,5]", zoneText(s->zone)) << "the caller's state is not changed";
        s->release();
        expectBalanced();

        // The negation tries every transition.
        ExpressionHandle enabled(new NotDeadlockExpr(&registry, system.get()));
        // The negation needs every enabled part, so even the counted guards are evaluated.
        EXPECT_EQ("1 [0,5]", evaluate(*enabled, 0, 5));
        EXPECT_GT(secondCount, 0);
        EXPECT_GT(thirdCount, 0);
        enabled = ExpressionHandle();
        expectBalanced();
    }

    TEST_F(DeadlockNetwork, DeadlockExprSkipsTransitionsOnceNothingRemains)
    {
        Process* p = addProcess("P", 4);
        int32_t secondCount = 0;
        int32_t thirdCount = 0;
        // A clock-free edge enables the whole zone at once, so no deadlocked part remains.
        edge(*p, constant(1), 0, 1);
        edge(*p, ExpressionHandle(new CountingGuard(&secondCount)), 0, 2);
        edge(*p, ExpressionHandle(new CountingGuard(&thirdCount)), 0, 3);
        finish();
        ExpressionHandle deadlock(new DeadlockExpr(&registry, system.get()));
        EXPECT_EQ("0 empty", evaluate(*deadlock, 0, 5));
        EXPECT_GT(secondCount, 0) << "flushed by the end marker";
        EXPECT_EQ(0, thirdCount) << "never put into the copy stage";
        deadlock = ExpressionHandle();
        expectBalanced();
    }

    TEST_F(DeadlockNetwork, FailuresLeaveTheZoneAndThePool)
    {
        Process* p = automaton(false, true);
        Edge* e = edge(*p, xAtLeast(3));
        finish();
        ExpressionHandle deadlock(new DeadlockExpr(&registry, system.get()));
        ExpressionHandle notDeadlock = deadlock->negate();
        struct Case
        {
            const char* what;
            ExpressionHandle guard;
            ExpressionHandle clockGuard;
        };
        // failing() throws during evaluation, once in the discrete guard and once in the clock
        // guard.
        const Case cases[] = {
            {"discrete guard in the transition stage", failing(), xAtLeast(3)},
            {"clock guard in the successor stage", constant(1), failing()},
        };
        for (const Case& c : cases) {
            e->setGuard(c.guard, c.clockGuard, "");
            for (Expression* predicate : {deadlock.get(), notDeadlock.get()}) {
                SymbolicState* s = stateWith(0, 5);
                EXPECT_THROW(predicate->evaluate(*s), CannotEvaluateExpression) << c.what;
                // After a throw the caller's zone is still [0,5].
                EXPECT_EQ("[0,5]", zoneText(s->zone)) << c.what;
                s->release();
                expectBalanced();
            }
        }
        // Restores a working guard to show the same predicate objects still evaluate correctly.
        e->setGuard(constant(1), xAtLeast(3), "");
        EXPECT_EQ("1 [0,3)", evaluate(*deadlock, 0, 5)) << "usable after a failure";
        expectBalanced();
    }

    struct Hooks : ExpressionVisitor
    {
        // Records the order of the visit calls.
        std::string seen;
        void visitDeadlockExpr(DeadlockExpr&) override { seen += "deadlock "; }
        void visitNotDeadlockExpr(NotDeadlockExpr&) override { seen += "not "; }
    };

    TEST_F(DeadlockNetwork, NegationVisitorsNormaliseAndContract)
    {
        Process* p = automaton();
        edge(*p, xAtLeast(3));
        finish();
        ExpressionHandle deadlock(new DeadlockExpr(&registry, system.get()));
        EXPECT_FALSE(deadlock->trivial);
        // The deadlocked part can be non-convex, as the two-piece case above shows.
        EXPECT_FALSE(deadlock->convex);
        ExpressionHandle negation = deadlock->negate();
        EXPECT_FALSE(negation->trivial);
        EXPECT_FALSE(negation->convex);
        ExpressionHandle twice = negation->negate();
        // Double negation builds a new DeadlockExpr rather than returning the original object, but
        // it evaluates the same.
        EXPECT_NE(deadlock.get(), twice.get());
        EXPECT_NE(nullptr, dynamic_cast<DeadlockExpr*>(twice.get()));
        EXPECT_EQ(evaluate(*deadlock, 0, 5), evaluate(*twice, 0, 5));

        Hooks hooks;
        deadlock->accept(hooks);
        negation->accept(hooks);
        EXPECT_EQ("deadlock not ", hooks.seen);

        ClauseList clauses;
        struct Case
        {
            Expression* expression;
            std::string message;
        };
        // Each expression's normalise throws a Bug carrying its own message.
        for (const Case& c : {Case{deadlock.get(), "DeadlockExpr::normalise() is not implemented"},
                              Case{negation.get(), "NotDeadlockExpr::normalise() is not implemented"}}) {
            try {
                c.expression->normalise(clauses);
                ADD_FAILURE() << "no Bug for " << c.message;
            } catch (const Bug& bug) {
                EXPECT_EQ(c.message, bug.what());
            }
        }

        // A read-only view has no symbolic state to split.
        SymbolicState* s = stateWith(0, 5);
        struct ReadOnly : ConstStateDecorator
        {
            explicit ReadOnly(PublicState& state) : ConstStateDecorator(state) {}
        } view(*s);
        EXPECT_THROW(deadlock->evaluate(view), Bug);
        s->release();
        expectBalanced();
    }

    TEST_F(DeadlockNetwork, RequiredStagesMissingAreABugTheSuccessorStageIsOptional)
    {
        Process* p = automaton(false, true);
        edge(*p, xAtLeast(3));
        finish();
        // Without the copy stage the deadlock predicate cannot be built.
        registry.remove(verifier::COPY_FILTER);
        EXPECT_THROW(DeadlockExpr(&registry, system.get()), Bug);
        // remove changes the registry, so each case starts again from a fresh configuration.
        registry = FilterConfiguration();
        registry.remove(verifier::TRANSITION_FILTER);
        EXPECT_THROW(NotDeadlockExpr(&registry, system.get()), Bug);
        // Without a successor stage the copy stage feeds the zones directly;
        // the step back still adds the guards.
        registry = FilterConfiguration();
        registry.remove(verifier::SUCCESSOR_FILTER);
        ExpressionHandle deadlock(new DeadlockExpr(&registry, system.get()));
        EXPECT_EQ("1 [0,3)", evaluate(*deadlock, 0, 5));
        deadlock = ExpressionHandle();
        expectBalanced();
    }
}
