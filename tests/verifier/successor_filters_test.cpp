/*
 * Tests the stages that turn a state and its enabled transitions into successor states. The
 * transition filter, lazy copy, successor, delay and log stages are chained, and the tests check
 * which state object, locations, zone and persistent flag reach the log. Most tests end with
 * expectBalanced, which checks that every state taken from the pool went back, including when an
 * evaluation throws partway. Further tests cover the query stage, which hands each DBM of a
 * state's federation to its sink on its own, and property keys matched by pointer rather than by
 * text. The last tests cover the stages the registry builds by name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "stage_network.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/stages/successor_filters.h"
#include "verifier/stages/transition_filter.h"

using model::Bug;
using model::CannotEvaluateExpression;
using model::ChannelInfo;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::Edge;
using model::ExpressionHandle;
using model::Process;
using model::PublicState;
using model::RuntimeError;
using model::SymbolicState;

using namespace stage_test;
using verifier::DelayFilter;
using verifier::FilterConfiguration;
using verifier::LazyCopyFilter;
using verifier::newSuccessorToSymbolicStateFilter;
using verifier::QueryFilter;
using verifier::requireCopyFilter;
using verifier::successor_t;
using verifier::SuccessorFilter;
using verifier::SuccessorPairFilter;
using verifier::SuccessorToSymbolicStateFilter;
using verifier::TransitionFilter;

namespace
{
    /// transition -> copy -> successor -> delay -> log, over a network with
    /// one clock x.
    struct SuccessorChain : StageNetwork
    {
        // The fixture owns every stage by value, and wire links them in declaration order. log
        // records the state, transition, locations, zone and persistent flag of whatever reaches
        // the end.
        TransitionFilter transitions;
        LazyCopyFilter copy;
        SuccessorFilter successor;
        DelayFilter delay;
        StateLog log;

        void SetUp() override
        {
            StageNetwork::SetUp();
            // The base fixture is set up first, then the one clock x is added; the zones below
            // print as intervals of x, such as [0,inf).
            ClockInfo::add("x");
        }

        void wire()
        {
            // Tests call wire only after adding their processes and edges. finish completes the
            // network before the system is handed to the transition stage.
            finish();
            transitions.setProperty(verifier::SYSTEM, system.get());
            pipeline::Sink<SymbolicState>* head = pipeline::Chain<SymbolicState>()
                                                      .then(&transitions)
                                                      .then(&copy)
                                                      .then(&successor)
                                                      .then(&delay)
                                                      .end(&log);
            // The chain returns its head sink. The assert pins that head to the transition stage,
            // so a put on transitions drives the whole chain down to log.
            ASSERT_EQ(&transitions, head);
            // prepare is also what clears a transition the copy stage still holds back (see
            // PrepareForgetsThePendingTransition).
            transitions.prepare();
            copy.prepare();
        }

        void setReduction(int32_t reduction)
        {
            int32_t value = reduction;  // a temporary: the stage copies it
            // The key must be the library's own SPACEOPT constant. KeysAreComparedByIdentity shows
            // that a string copy with the same text leaves the reduction unchanged.
            successor.setProperty(verifier::SPACEOPT, &value);
        }

        /// Passes (a fresh state, transition) to stage, the state's process 0 at location from.
        bool step(pipeline::Sink<successor_t>& stage, ConstEdgeArray transition, uint32_t from = 0)
        {
            // Each call takes a new state from the pool and sets only process 0's location. The
            // pair lives on the stack, so the stage gets its address only for this call, and its
            // return value is passed on unchanged.
            SymbolicState* s = takeState();
            s->locations[0] = system->processes[0]->locations[from];
            successor_t pair{s, transition};
            return stage.put(&pair);
        }

        static ConstEdgeArray single(Edge* edge)
        {
            // The edge list ends with a null entry, as the {send, receive, nullptr} arrays below
            // do, and the array is interned rather than used directly.
            Edge* edges[2] = {edge, nullptr};
            return ConstEdgeArray::intern(ConstEdgeArray(edges));
        }
    };

    TEST_F(SuccessorChain, OneTransitionIsComputedOnTheReceivedState)
    {
        Process* p = addProcess("P", 2);
        addEdge(*p, 0, 1);
        wire();
        SymbolicState* s = takeState();
        (void)transitions.put(s);
        ASSERT_EQ(1u, log.entries.size());
        // With a single transition, the received state itself is advanced; delay then opens the
        // zone of x to [0,inf).
        EXPECT_EQ(s, log.entries[0].state);  // no clone
        EXPECT_EQ("P.1", log.entries[0].locations);
        EXPECT_EQ("[0,inf)", log.entries[0].zone);
        expectBalanced();
    }

    TEST_F(SuccessorChain, EveryTransitionButTheLastGetsAClone)
    {
        Process* p = addProcess("P", 3);
        addEdge(*p, 0, 1);
        addEdge(*p, 0, 2);
        Process* q = addProcess("Q", 2);
        addEdge(*q, 0, 1);
        wire();
        SymbolicState* s = takeState();
        (void)transitions.put(s);
        // P's two edges from location 0 and Q's one give three transitions, logged in process then
        // edge order; P:1 is P's edge with index 1.
        ASSERT_EQ(3u, log.entries.size());
        EXPECT_EQ("P:0 P.1 Q.0", log.entries[0].transition + " " + log.entries[0].locations);
        EXPECT_EQ("P:1 P.2 Q.0", log.entries[1].transition + " " + log.entries[1].locations);
        EXPECT_EQ("Q:0 P.0 Q.1", log.entries[2].transition + " " + log.entries[2].locations);
        // The copy stage holds each transition back until the next one arrives. A held transition
        // is computed on a clone, and only the last is computed on s, so s appears only in the
        // third entry.
        EXPECT_NE(s, log.entries[0].state);
        EXPECT_EQ(s, log.entries[2].state);
        expectBalanced();
    }

    TEST_F(SuccessorChain, EndMarkerWithNothingPendingReleasesTheState)
    {
        Process* p = addProcess("P", 2);
        addEdge(*p, 1, 0);
        wire();
        (void)transitions.put(takeState());
        // The only edge starts at location 1, so nothing is enabled from location 0 and nothing is
        // logged. The balanced pool shows that the received state was released.
        EXPECT_TRUE(log.entries.empty());
        expectBalanced();
        // The same for an end marker put into the copy stage by hand.
        EXPECT_TRUE(step(copy, ConstEdgeArray::empty()));
        EXPECT_TRUE(log.entries.empty());
        expectBalanced();
    }

    TEST_F(SuccessorChain, PersistentFlagFollowsTheReduction)
    {
        // 0 -> 1 and 0 -> 2 are transient (1 and 2 are no loop entries); 1 -> 0
        // enters the loop entry 0; location 2 is committed.
        Process* p = addProcess("P", 3, {{false, false}, {false, false}, {true, false}});
        Edge* toPlain = addEdge(*p, 0, 1);
        Edge* back = addEdge(*p, 1, 0);
        Edge* toCommitted = addEdge(*p, 0, 2);
        addEdge(*p, 2, 0);
        wire();
        ASSERT_TRUE(p->locations[0]->loopEntry);
        ASSERT_FALSE(p->locations[1]->loopEntry);
        // Connecting successor straight to log bypasses delay, so the logged flag is exactly what
        // the successor stage set.
        successor.connect(&log);

        struct Case
        {
            int32_t reduction;
            Edge* edge;  // null: the empty transition
            uint32_t from;
            int32_t persistent;
        };
        // From the table: reduction 0 keeps every result persistent. Reduction 1 clears the flag
        // only for the step into committed location 2. Reduction 2 also clears it for the step
        // into location 1, which is not a loop entry. Entering loop entry 0 and the empty
        // transition stay persistent at every level, including the empty transition from committed
        // location 2 under reduction 1.
        const Case cases[] = {
            {0, toPlain, 0, 1}, {0, toCommitted, 0, 1}, {0, back, 1, 1}, {0, nullptr, 0, 1},
            {1, toPlain, 0, 1}, {1, toCommitted, 0, 0}, {1, back, 1, 1}, {1, nullptr, 2, 1},
            {2, toPlain, 0, 0}, {2, toCommitted, 0, 0}, {2, back, 1, 1}, {2, nullptr, 0, 1},
        };
        for (const Case& c : cases) {
            // The same successor stage is reused across cases, so the reduction and the log are
            // reset on each pass.
            setReduction(c.reduction);
            log.entries.clear();
            ConstEdgeArray transition = c.edge != nullptr ? single(c.edge) : ConstEdgeArray::empty();
            EXPECT_TRUE(step(successor, transition, c.from));
            ASSERT_EQ(1u, log.entries.size());
            EXPECT_EQ(c.persistent, log.entries[0].persistent)
                << "reduction " << c.reduction << ", " << transitionText(transition) << " from " << c.from;
        }
        expectBalanced();
    }

    TEST_F(SuccessorChain, FailingSecondClockGuardRefusesAndReleases)
    {
        ChannelInfo::add(false, false, "a");
        int32_t firstGuards = 0;
        Edge* send = addEdge(*addProcess("S", 2), 0, 1, 1);
        // setGuard's second argument is the clock guard, as the failure cases below show. Here it
        // only counts how often it is evaluated and returns a nonzero value.
        send->setGuard(constant(1), action([&firstGuards](PublicState&) { return ++firstGuards; }), "");
        Edge* receive = addEdge(*addProcess("R", 2), 0, 1, -1);
        receive->setGuard(constant(1), constraints({atLeast(5)}), "x >= 5");  // x is 0
        int32_t updates = 0;
        send->setUpdate(action([&updates](PublicState&) { return ++updates; }), "");
        wire();
        successor.connect(&log);
        Edge* edges[3] = {send, receive, nullptr};
        // S's clock guard runs once and R's fails, so the pair is refused: put returns false, the
        // update never runs, nothing is logged, and the state goes back to the pool.
        EXPECT_FALSE(step(successor, ConstEdgeArray(edges)));
        EXPECT_EQ(1, firstGuards);
        EXPECT_EQ(0, updates);
        EXPECT_TRUE(log.entries.empty());
        expectBalanced();
    }

    TEST_F(SuccessorChain, UpdatesRunAroundTheEdgesInArrayOrder)
    {
        std::string order;
        auto note = [&order](const char* what) {
            return action([&order, what](PublicState&) {
                order += what;
                return 0;
            });
        };
        system->addBeforeUpdate(note("<"));
        system->addAfterUpdate(note(">"));
        ChannelInfo::add(false, true, "b");
        Edge* send = addEdge(*addProcess("S", 2), 0, 1, 1);
        send->setUpdate(note("s"), "");
        Edge* receive = addEdge(*addProcess("R", 2), 0, 1, -1);
        receive->setUpdate(note("r"), "");
        wire();
        successor.connect(&log);
        Edge* edges[3] = {send, receive, nullptr};
        EXPECT_TRUE(step(successor, ConstEdgeArray(edges)));
        // The before-update runs first, then each edge's update in array order (send then
        // receive), then the after-update.
        EXPECT_EQ("<sr>", order);
        EXPECT_EQ("S.1 R.1", log.entries[0].locations);
        order.clear();
        EXPECT_TRUE(step(successor, ConstEdgeArray::empty()));
        // The empty transition still runs the before- and after-updates but moves no process; log
        // was not cleared, so this result is entry 1.
        EXPECT_EQ("<>", order);
        EXPECT_EQ("S.0 R.0", log.entries[1].locations);
        expectBalanced();
    }

    TEST_F(SuccessorChain, DelayUnlessUrgentAndInvariantsAlways)
    {
        // Location flags {committed, urgent}; location 3 of U has an urgent
        // send, V's location 0 the matching receive.
        ChannelInfo::add(true, false, "u");
        Process* p = addProcess("P", 4, {{false, false}, {true, false}, {false, true}, {false, false}});
        Process* u = addProcess("U", 2);
        addEdge(*u, 1, 0, 1);
        Process* v = addProcess("V", 1);
        addEdge(*v, 0, 0, -1);
        wire();
        delay.connect(&log);

        struct Case
        {
            const char* name;
            uint32_t location;  // of P
            uint32_t uLocation;
            bool invariant;  // x <= 3 at P's location
            const char* zone;
        };
        // In a plain location the zone grows to [0,inf), or up to the invariant's bound of 3. A
        // committed or urgent location, or an enabled send on the urgent channel u matched by V,
        // keeps x at 0 even where an invariant is set.
        const Case cases[] = {
            {"plain", 0, 0, false, "[0,inf)"},
            {"plain with invariant", 0, 0, true, "[0,3]"},
            {"committed", 1, 0, false, "[0,0]"},
            {"committed with invariant", 1, 0, true, "[0,0]"},
            {"urgent", 2, 0, false, "[0,0]"},
            {"urgent with invariant", 2, 0, true, "[0,0]"},
            {"urgent sync enabled", 0, 1, false, "[0,0]"},
        };
        for (const Case& c : cases) {
            // When invariant is false, the invariant is an empty handle with the same text. It is
            // cleared again at the end of each pass so later cases do not see it.
            p->locations[c.location]->setInvariant(
                c.invariant ? constraints({atMost(3)}) : ExpressionHandle(), "x <= 3");
            log.entries.clear();
            SymbolicState* s = takeState();
            s->locations[0] = p->locations[c.location];
            // U is process 1. At U's location 0 its only edge, 1 -> 0, is not enabled, so there is
            // no urgent synchronisation.
            s->locations[1] = u->locations[c.uLocation];
            successor_t pair{s, ConstEdgeArray::empty()};
            EXPECT_TRUE(delay.put(&pair)) << c.name;
            ASSERT_EQ(1u, log.entries.size()) << c.name;
            EXPECT_EQ(c.zone, log.entries[0].zone) << c.name;
            p->locations[c.location]->setInvariant(ExpressionHandle(), "");
        }
        expectBalanced();

        // An invariant that empties the zone refuses the state.
        p->locations[0]->setInvariant(constraints({atLeast(1), atMost(0)}), "x >= 1 && x <= 0");
        log.entries.clear();
        EXPECT_FALSE(step(delay, ConstEdgeArray::empty()));
        EXPECT_TRUE(log.entries.empty());
        expectBalanced();
    }

    /// Where an evaluation fails in the chain; the pool must balance in each case.
    struct FailureCase
    {
        // name becomes the instance's test name; where selects which expression fails.
        const char* name;
        const char* where;
    };

    // gtest uses this to print a parameter when a case fails.
    void PrintTo(const FailureCase& c, std::ostream* out)
    {
        *out << c.where;
    }

    struct ChainFailure : SuccessorChain, ::testing::WithParamInterface<FailureCase>
    {
    };

    TEST_P(ChainFailure, EveryStateReturnsToThePool)
    {
        // P has two enabled transitions, so the first is computed on a clone
        // and the second on the received state.
        std::string where = GetParam().where;
        Process* p = addProcess("P", 3);
        Edge* first = addEdge(*p, 0, 1);
        Edge* second = addEdge(*p, 0, 2);
        // Each branch places the failing expression on a different path. The discrete guard and
        // update sit on the second edge, computed on the received state; the clock guard sits on
        // the first edge, computed on a clone. The invariant is at location 1, the first edge's
        // target, and the after-update runs for every transition.
        if (where == "discrete guard") {
            second->setGuard(failing(), constant(1), "");
        } else if (where == "clock guard") {
            first->setGuard(constant(1), failing(), "");
        } else if (where == "update") {
            second->setUpdate(failing(), "");
        } else if (where == "invariant") {
            p->locations[1]->setInvariant(failing(), "");
        } else if (where == "after-update") {
            system->addAfterUpdate(failing());
        }
        wire();
        // The exception must leave the chain, and expectBalanced then shows that neither the clone
        // nor the received state leaked.
        EXPECT_THROW((void)transitions.put(takeState()), CannotEvaluateExpression);
        expectBalanced();
    }

    const FailureCase failureCases[] = {
        {"DiscreteGuard", "discrete guard"}, {"ClockGuard", "clock guard"},   {"Update", "update"},
        {"Invariant", "invariant"},          {"AfterUpdate", "after-update"},
    };

    INSTANTIATE_TEST_SUITE_P(Evaluation, ChainFailure, ::testing::ValuesIn(failureCases),
                             [](const ::testing::TestParamInfo<FailureCase>& info) {
                                 return info.param.name;
                             });

    // Regression: a transition held back when an exception left the chain
    // was applied to the next state's first transition.
    TEST_F(SuccessorChain, ExceptionThroughTheCopyStageForgetsThePendingTransition)
    {
        // fail makes the first edge's clock guard throw on the first put only. Cleared, it lets
        // the second state be computed normally.
        bool fail = true;
        Process* p = addProcess("P", 4);
        Edge* first = addEdge(*p, 0, 1);
        first->setGuard(constant(1), action([&fail](PublicState&) -> int32_t {
                            if (fail) {
                                throw CannotEvaluateExpression("Index out of range", 1, 2);
                            }
                            return 1;
                        }),
                        "");
        addEdge(*p, 0, 2);
        // From location 3 only this edge, P:2, is enabled, so a stale transition from the failed
        // put would show up as an extra log entry.
        addEdge(*p, 3, 1);
        wire();
        EXPECT_THROW((void)transitions.put(takeState()), CannotEvaluateExpression);
        // The throw passed through the copy stage, and that stage has already dropped its held
        // transition without a later prepare.
        EXPECT_TRUE(copy.getPending().isEmpty());
        expectBalanced();
        // The next state has one transition; it alone reaches the log.
        fail = false;
        SymbolicState* s = takeState();
        s->locations[0] = p->locations[3];
        (void)transitions.put(s);
        ASSERT_EQ(1u, log.entries.size());
        EXPECT_EQ("P:2", log.entries[0].transition);
        expectBalanced();
    }

    // Regression: a transition held back when the transition filter itself
    // failed stayed pending into the next query of a kept pipeline.
    TEST_F(SuccessorChain, PrepareForgetsThePendingTransition)
    {
        Process* p = addProcess("P", 4);
        addEdge(*p, 0, 1);
        // The discrete guard of P:1 throws inside the transition filter after P:0 has already been
        // handed to the copy stage.
        addEdge(*p, 0, 2)->setGuard(failing(), constant(1), "");
        addEdge(*p, 3, 1);
        wire();
        EXPECT_THROW((void)transitions.put(takeState()), CannotEvaluateExpression);
        // P:0 is still held because the throw began before the copy stage got control back; only
        // the prepare call below clears it.
        EXPECT_EQ("P:0", transitionText(copy.getPending()));
        expectBalanced();
        copy.prepare();
        EXPECT_TRUE(copy.getPending().isEmpty());
        SymbolicState* s = takeState();
        s->locations[0] = p->locations[3];
        (void)transitions.put(s);
        ASSERT_EQ(1u, log.entries.size());
        // The entry is P:2 into P.1 alone, not the stale P:0.
        EXPECT_EQ("P:2 P.1", log.entries[0].transition + " " + log.entries[0].locations);
        expectBalanced();
    }

    /// A sink of states that writes down the zone of each and may change it.
    struct ZoneLog : pipeline::Sink<SymbolicState>
    {
        std::vector<std::string> zones;
        std::vector<SymbolicState*> states;
        // When set, put empties the zone it was given, to show the query stage must not depend on
        // that zone staying intact.
        bool clobber = false;
        bool put(SymbolicState* s) override
        {
            zones.push_back(zoneText(s->zone));
            states.push_back(s);
            if (clobber) {
                s->zone.make_empty();
            }
            // The sink always answers false, yet the query stage's own put still returns true in
            // the tests below.
            return false;
        }
    };

    struct Query : SuccessorChain
    {
        QueryFilter query;
        ZoneLog sink;

        void SetUp() override
        {
            SuccessorChain::SetUp();
            // A one-location process and finish give a complete system without wire; query sends
            // straight to sink.
            addProcess("P", 1);
            finish();
            query.connect(&sink);
        }
        void ask(const ExpressionHandle& expression)
        {
            // The raw pointer is passed. The refcount check in KeysAreComparedByIdentity shows the
            // stage keeps its own reference.
            query.setProperty(verifier::EXPRESSION, expression.get());
        }
        /// A state whose zone holds x in [0,1], [3,4] and [6,7].
        SymbolicState* threeDbms()
        {
            SymbolicState* s = takeState();
            // Starting from an empty federation, each 2x2 matrix over the reference clock and x
            // adds one DBM. Entry (0,1) of -lower means x >= lower and entry (1,0) of lower+1
            // means x <= lower+1, so lower 3 gives [3,4].
            s->zone.make_empty();
            for (int32_t lower : {0, 3, 6}) {
                std::vector<raw_t> m = {BOUND_LE_0, dbm_bound_le(-lower), dbm_bound_le(lower + 1),
                                        BOUND_LE_0};
                s->zone.add_matrix(m.data());
            }
            return s;
        }
        std::string seen() const
        {
            std::string all;
            for (const std::string& zone : sink.zones) {
                all += (all.empty() ? "" : " | ") + zone;
            }
            return all;
        }
    };

    TEST_F(Query, SatisfiedZoneReachesTheSinkOncePerDbm)
    {
        ask(constant(1));
        SymbolicState* s = threeDbms();
        // The whole federation's text, split at spaces, yields one token per DBM in federation
        // order; this is the expected sequence.
        std::string whole = zoneText(s->zone);
        EXPECT_TRUE(query.put(s));
        ASSERT_EQ(3u, sink.zones.size());
        // Each DBM once, alone, in the federation's order, always in s itself.
        std::string expected;
        size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            size_t end = whole.find(' ', start);
            expected += (i == 0 ? "" : " | ") + whole.substr(start, end - start);
            start = end + 1;
            EXPECT_EQ(s, sink.states[i]);
        }
        EXPECT_EQ(expected, seen());
        expectBalanced();
    }

    TEST_F(Query, ClockPartRestrictsTheZoneFirst)
    {
        // x <= 4 removes [6,7] and leaves [0,1] and [3,4].
        ask(constraints({atMost(4)}));
        EXPECT_TRUE(query.put(threeDbms()));
        EXPECT_EQ(2u, sink.zones.size());
        EXPECT_EQ(std::string::npos, seen().find("[6,7]"));
        expectBalanced();
    }

    TEST_F(Query, UnsatisfiedQueryReachesNothing)
    {
        // A false discrete part and a clock part that no DBM meets both pass nothing to sink, yet
        // put still returns true and the states are released.
        ask(constant(0));
        EXPECT_TRUE(query.put(threeDbms()));
        ask(constraints({atLeast(8)}));
        EXPECT_TRUE(query.put(threeDbms()));
        EXPECT_TRUE(sink.zones.empty());
        expectBalanced();
    }

    // Regression: the query stage walked the state's own federation while it
    // reassigned that very zone.
    TEST_F(Query, SinkMayChangeTheZoneItIsGiven)
    {
        ask(constant(1));
        sink.clobber = true;
        // All three DBMs still arrive even though the sink empties s's zone on the first call.
        EXPECT_TRUE(query.put(threeDbms()));
        EXPECT_EQ(3u, sink.zones.size());
        expectBalanced();
    }

    TEST_F(Query, FailuresReleaseTheState)
    {
        // Before any query is set, put throws Bug. Each failure (no query, a failing expression, a
        // throwing sink) must still return the state to the pool.
        EXPECT_THROW((void)query.put(threeDbms()), Bug);  // no query yet
        expectBalanced();
        ask(failing());
        EXPECT_THROW((void)query.put(threeDbms()), CannotEvaluateExpression);
        expectBalanced();
        struct Throwing : pipeline::Sink<SymbolicState>
        {
            bool put(SymbolicState*) override { throw RuntimeError("sink"); }
        } throwing;
        ask(constant(1));
        query.connect(&throwing);
        EXPECT_THROW((void)query.put(threeDbms()), RuntimeError);
        expectBalanced();
    }

    TEST_F(Query, KeysAreComparedByIdentity)
    {
        ExpressionHandle expression = constant(1);
        std::string text = verifier::EXPRESSION;
        // A different pointer with the same text is not the key, so no query is stored.
        query.setProperty(text.c_str(), expression.get());
        EXPECT_FALSE(query.getQuery());
        ask(expression);
        EXPECT_EQ(expression.get(), query.getQuery().get());
        // The refcount of 2 is the local handle plus the reference the stage holds.
        EXPECT_EQ(2, expression->getRefCount());

        int32_t zero = 0;
        std::string spaceopt = verifier::SPACEOPT;
        successor.setProperty(spaceopt.c_str(), &zero);
        // The copied key is ignored, so the fresh stage's reduction of 1 remains; only the real
        // SPACEOPT key sets it to 0.
        EXPECT_EQ(1, successor.getReduction());
        successor.setProperty(verifier::SPACEOPT, &zero);
        EXPECT_EQ(0, successor.getReduction());
    }

    TEST_F(Query, SuccessorToStatePassesTheStateAndTheAnswer)
    {
        SuccessorToSymbolicStateFilter toState;
        toState.connect(&sink);
        SymbolicState* s = takeState();
        successor_t pair{s, ConstEdgeArray::empty()};
        // The stage passes on the sink's false answer and the state itself, which the test then
        // releases because ZoneLog does not.
        EXPECT_FALSE(toState.put(&pair));
        EXPECT_EQ(s, sink.states.at(0));
        s->release();
        expectBalanced();
    }

    TEST(SuccessorFiltersRegistry, DefaultNamesMakeTheStages)
    {
        FilterConfiguration registry;
        auto made = [&registry](const char* name) {
            return std::unique_ptr<pipeline::Connectable>(registry.create(name));
        };
        // create builds each stage from its default name, and dynamic_cast confirms its type.
        EXPECT_NE(nullptr, dynamic_cast<LazyCopyFilter*>(made(verifier::COPY_FILTER).get()));
        EXPECT_NE(nullptr, dynamic_cast<SuccessorFilter*>(made(verifier::SUCCESSOR_FILTER).get()));
        EXPECT_NE(nullptr, dynamic_cast<DelayFilter*>(made(verifier::DELAY_FILTER).get()));
        EXPECT_NE(nullptr, dynamic_cast<QueryFilter*>(made(verifier::QUERY_FILTER).get()));
        std::unique_ptr<SuccessorToSymbolicStateFilter> toState(newSuccessorToSymbolicStateFilter());
        // The stage from this factory starts with no next stage.
        EXPECT_EQ(nullptr, toState->getNext());
    }

    TEST(SuccessorFiltersRegistry, CopyStageIsRequired)
    {
        FilterConfiguration registry;
        std::unique_ptr<SuccessorPairFilter> copy(
            registry.createAs<SuccessorPairFilter>(verifier::COPY_FILTER));
        EXPECT_EQ(copy.get(), requireCopyFilter(copy.get()));
        registry.remove(verifier::COPY_FILTER);
        // Once the copy filter's name is removed, requireCopyFilter throws Bug on whatever
        // createAs returns, while above it returned a real stage unchanged.
        EXPECT_THROW(requireCopyFilter(registry.createAs<SuccessorPairFilter>(verifier::COPY_FILTER)), Bug);
    }
}
