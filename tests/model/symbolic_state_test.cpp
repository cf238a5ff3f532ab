/*
 * Tests SymbolicState and the pool the system hands states out of. allocateState takes the most
 * recently released state or makes a new one, clearing trace index and persistence and sizing
 * arrays and zone to the current tables; release puts a state back. Further tests cover clone and
 * cloneDiscrete, discrete equality, the relation between states with and without a progress
 * measure, and committed, urgent and transient checks. They also cover invariants, urgent
 * synchronisation and the text written by text(). Each test releases every state it takes.
 */
#include "model/symbolic_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dbm/bound.h"
#include "dbm/fed_internal.h"
#include "model/exceptions.h"
#include "network_fixture.h"

using model::ChannelInfo;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::Edge;
using model::evaluateProgressMeasure;
using model::Process;
using model::PublicState;
using model::setProgressMeasure;
using model::SymbolicState;
using model::VariableInfo;

using namespace model_test;

namespace
{
    // One clock x, so zones have dimension 2 with the reference clock, one integer i, one meta m,
    // and two processes of three locations each.
    struct States : Network
    {
        Process* p = nullptr;
        Process* q = nullptr;
        void SetUp() override
        {
            Network::SetUp();
            ClockInfo::add("x");
            VariableInfo::integers().add("i", -10, 10, 0);
            VariableInfo::metas().add("m", 0, 100, 0);
            // Each pair gives a location's committed and urgent flags: CommittedUrgentAndTransient
            // shows location 1 committed and location 2 urgent.
            p = addProcess("P", 3, {{false, false}, {true, false}, {false, true}});
            q = addProcess("Q", 3);
        }
    };

    TEST_F(States, PoolIsLastInFirstOut)
    {
        SymbolicState* a = system->allocateState();
        SymbolicState* b = system->allocateState();
        a->release();
        b->release();
        EXPECT_EQ(2u, system->getPoolSize());
        // b, released last, comes back first; with the pool empty the third call makes a new
        // state.
        EXPECT_EQ(b, system->allocateState());
        EXPECT_EQ(a, system->allocateState());
        SymbolicState* fresh = system->allocateState();
        EXPECT_NE(a, fresh);
        EXPECT_NE(b, fresh);
        // A new state starts with no trace index, not persistent, an empty zone over x and the
        // reference clock, and one location slot per process.
        EXPECT_EQ(-1, fresh->traceIndex);
        EXPECT_EQ(0, fresh->persistent);
        EXPECT_EQ(2u, fresh->zone.getDimension());
        EXPECT_TRUE(fresh->zone.isEmpty());
        EXPECT_EQ(2u, fresh->processCount);
        for (SymbolicState* s : {a, b, fresh}) {
            s->release();
        }
        EXPECT_EQ(3u, system->getPoolSize());
    }

    // Regression: a state handed out again kept the trace index and flag of its last use.
    TEST_F(States, ReusedStateStartsWithoutTraceIndexOrPersistence)
    {
        SymbolicState* s = takeState();
        s->traceIndex = 41;
        s->persistent = 1;
        s->release();
        SymbolicState* again = system->allocateState();
        ASSERT_EQ(s, again);
        EXPECT_EQ(-1, again->traceIndex);
        EXPECT_EQ(0, again->persistent);
        again->release();
    }

    // Regression: a pooled state made before the engine added a meta variable
    // or its clock kept arrays and a zone of the old sizes.
    TEST_F(States, ReusedStateFollowsTablesThatGrew)
    {
        // Puts one state in the pool before the tables grow, so the next allocation reuses it.
        takeState()->release();
        VariableInfo::metas().add("#passed mode", 0, 1, 0);
        ClockInfo::add("#tau");
        SymbolicState* s = system->allocateState();
        // Two metas, m and #passed mode, and a zone of dimension 3 for the reference clock, x and
        // #tau.
        EXPECT_EQ(2u, s->metas.getCount());
        EXPECT_EQ(3u, s->zone.getDimension());
        s->release();
    }

    TEST_F(States, EveryStateTakenReturns)
    {
        std::set<SymbolicState*> made;
        SymbolicState* initial = system->getInitialState();
        made.insert(initial);
        std::vector<SymbolicState*> taken{initial};
        for (int k = 0; k < 5; ++k) {
            // Even k clones and odd k clones only the discrete part, each time copying the newest
            // state taken.
            SymbolicState* copy = (k % 2 == 0 ? taken.back()->clone() : taken.back()->cloneDiscrete());
            made.insert(copy);
            taken.push_back(copy);
        }
        for (SymbolicState* s : taken) {
            s->release();
        }
        // Every released state lands in the pool, so its size equals the number of distinct states
        // made.
        EXPECT_EQ(made.size(), system->getPoolSize());
        // A second round reuses them all and makes none.
        taken.clear();
        // With as many allocations as pooled states, each must come from the set made above, and
        // the pool ends empty.
        for (size_t k = 0; k < made.size(); ++k) {
            taken.push_back(system->allocateState());
            EXPECT_EQ(1u, made.count(taken.back()));
        }
        EXPECT_EQ(0u, system->getPoolSize());
        for (SymbolicState* s : taken) {
            s->release();
        }
    }

    TEST_F(States, CloneSharesTheZoneUntilAClockIsReset)
    {
        SymbolicState* s = takeState();
        s->zone.delay();
        s->integers[0] = 3;
        s->metas[0] = 4;
        s->traceIndex = 9;
        s->persistent = 1;
        // Records the zone body and its reference count before cloning, to show the clone shares
        // the body rather than copying it.
        const dbm::fed_data_t* body = s->zone.getBody();
        uint32_t before = body->refCount;
        SymbolicState* c = s->clone();
        EXPECT_EQ(body, c->zone.getBody());
        EXPECT_EQ(before + 1, body->refCount);
        EXPECT_TRUE(c->equalsDiscrete(*s));
        EXPECT_EQ(4, c->metas[0]);
        EXPECT_EQ(9, c->traceIndex);
        EXPECT_EQ(1, c->persistent);

        // A copy taken before the clone's reset, to show afterwards that the original zone did not
        // change.
        dbm::fed_t original = s->zone;
        // Resetting x to 0 gives the clone a body of its own. s keeps the delayed, unbounded zone,
        // while the clone's zone is the point x == 0, so their boundedness differs.
        c->resetClock(1, 0);
        EXPECT_NE(body, c->zone.getBody());
        EXPECT_EQ(dbm::EQUAL, s->zone.relation_exact(original));
        EXPECT_FALSE(s->zone.is_unbounded() == c->zone.is_unbounded());
        EXPECT_EQ(dbm::EQUAL,
                  c->zone.relation_exact(zoneOf({BOUND_LE_0, BOUND_LE_0, BOUND_LE_0, BOUND_LE_0}, 2)));
        s->release();
        c->release();
    }

    TEST_F(States, CloneDiscreteLeavesTheZoneToTheCaller)
    {
        SymbolicState* s = takeState();
        s->locations[1] = q->locations[2];
        s->integers[0] = -4;
        SymbolicState* d = s->cloneDiscrete();
        EXPECT_TRUE(d->equalsDiscrete(*s));
        EXPECT_TRUE(d->zone.isEmpty());  // a new state's zone
        d->release();
        s->release();
    }

    TEST_F(States, DiscreteEqualityIgnoresMetaValues)
    {
        SymbolicState* a = takeState();
        SymbolicState* b = takeState();
        // A different meta value changes neither discrete equality nor the zone relation; a
        // different integer or location breaks equality.
        b->metas[0] = 5;
        EXPECT_TRUE(a->equalsDiscrete(*b));
        EXPECT_EQ(dbm::EQUAL, a->relation(*b));
        b->integers[0] = 1;
        EXPECT_FALSE(a->equalsDiscrete(*b));
        b->integers[0] = 0;
        b->locations[0] = p->locations[1];
        EXPECT_FALSE(a->equalsDiscrete(*b));
        a->release();
        b->release();
    }

    // Progress measure that reads meta m, so a test sets a state's progress by writing metas[0].
    int32_t metaMeasure(const SymbolicState* state)
    {
        return state->metas[0];
    }

    // Counts measure calls; the test resets it before use.
    int measureCalls = 0;
    int32_t countingMeasure(const SymbolicState*)
    {
        ++measureCalls;
        return 0;
    }

    TEST_F(States, RelationWithProgressMeasure)
    {
        SymbolicState* a = takeState();
        SymbolicState* b = takeState();
        SymbolicState* wide = takeState();
        wide->zone.delay();  // wide includes a
        struct Case
        {
            SymbolicState* first;
            SymbolicState* second;
            int32_t p1, p2;
            dbm::relation_t expected;
        };
        // Each case combines the zone relation with the progress order. A lower measure on the
        // left alone reads as SUPERSET, a higher one as SUBSET, and equal measures add nothing.
        // When both agree or one is neutral, the result is the other. When they conflict, as for
        // wide against a at 5 and 3, the answer is DIFFERENT.
        const Case cases[] = {
            {a, b, 3, 5, dbm::SUPERSET},    {a, b, 5, 3, dbm::SUBSET},       {a, b, 4, 4, dbm::EQUAL},
            {wide, a, 3, 5, dbm::SUPERSET}, {wide, a, 5, 3, dbm::DIFFERENT}, {wide, a, 4, 4, dbm::SUPERSET},
            {a, wide, 5, 3, dbm::SUBSET},   {a, wide, 3, 5, dbm::DIFFERENT}, {a, wide, 4, 4, dbm::SUBSET},
        };
        EXPECT_EQ(dbm::SUPERSET, wide->relation(*a));
        EXPECT_EQ(dbm::SUBSET, a->relation(*wide));
        setProgressMeasure(metaMeasure);
        for (const Case& c : cases) {
            c.first->metas[0] = c.p1;
            c.second->metas[0] = c.p2;
            EXPECT_EQ(c.expected, c.first->relation(*c.second))
                << "progress " << c.p1 << " and " << c.p2 << ", zones "
                << (c.first == wide ? "wide " : "point ") << (c.second == wide ? "wide" : "point");
        }
        // The final case last set a's meta to 4.
        EXPECT_EQ(4, evaluateProgressMeasure(*a));
        setProgressMeasure(nullptr);
        // evaluateProgressMeasure returns 0 once the measure is cleared.
        EXPECT_EQ(0, evaluateProgressMeasure(*a));

        // Different locations answer DIFFERENT without asking the measure.
        setProgressMeasure(countingMeasure);
        measureCalls = 0;
        // Q's location now differs between a and b.
        b->locations[1] = q->locations[1];
        EXPECT_EQ(dbm::DIFFERENT, a->relation(*b));
        EXPECT_EQ(0, measureCalls);
        setProgressMeasure(nullptr);
        for (SymbolicState* s : {a, b, wide}) {
            s->release();
        }
    }

    TEST_F(States, CommittedUrgentAndTransient)
    {
        // P's self-loop at location 0 and Q's edge from 0 to 1 supply the edge arrays below.
        Edge* loop = addEdge(*p, 0, 0);
        Edge* qEdge = addEdge(*q, 0, 1);
        system->finalise();
        SymbolicState* s = takeState();
        EXPECT_FALSE(s->hasCommitted());
        EXPECT_FALSE(s->hasUrgentOrCommitted());
        s->locations[0] = p->locations[2];
        EXPECT_FALSE(s->hasCommitted());
        EXPECT_TRUE(s->hasUrgentOrCommitted());
        s->locations[0] = p->locations[1];
        EXPECT_TRUE(s->hasCommitted());
        EXPECT_TRUE(s->hasUrgentOrCommitted());

        // Both a default array and the empty one give false.
        EXPECT_FALSE(s->isTransient(ConstEdgeArray()));
        EXPECT_FALSE(s->isTransient(ConstEdgeArray::empty()));
        // Both arrays end with a null entry. With P at location 0, the set holding P's self-loop
        // is not transient, and the set holding only Q's edge is.
        Edge* both[] = {loop, qEdge, nullptr};
        Edge* onlyQ[] = {qEdge, nullptr};
        s->locations[0] = p->locations[0];  // a loop entry (self-loop)
        EXPECT_FALSE(s->isTransient(ConstEdgeArray(both)));
        EXPECT_TRUE(s->isTransient(ConstEdgeArray(onlyQ)));
        s->release();
    }

    TEST_F(States, InvariantsConstrainTheZoneInProcessOrder)
    {
        std::vector<int> order;
        // P's invariant is an action that only records its call and lets the zone through; Q's is
        // the constraint x - 0 <= 3.
        p->locations[0]->setInvariant(action([&order](PublicState&) {
                                          order.push_back(0);
                                          return 1;
                                      }),
                                      "");
        q->locations[0]->setInvariant(constraints({{1, 0, dbm_bound_le(3)}}), "x <= 3");
        SymbolicState* s = takeState();
        s->zone.delay();
        // Over the delayed zone the invariants succeed, P's action runs once, and x ends bounded
        // to [0, 3].
        EXPECT_TRUE(s->applyInvariants());
        EXPECT_EQ((std::vector<int>{0}), order);
        EXPECT_EQ(dbm::EQUAL,
                  s->zone.relation_exact(zoneOf({BOUND_LE_0, BOUND_LE_0, dbm_bound_le(3), BOUND_LE_0}, 2)));
        // Replacing Q's invariant with x >= 4, written 0 - x <= -4, on a zone with x <= 3 leaves
        // it empty, and applyInvariants reports false.
        q->locations[0]->setInvariant(constraints({{0, 1, dbm_bound_le(-4)}}), "x >= 4");
        EXPECT_FALSE(s->applyInvariants());
        EXPECT_TRUE(s->zone.isEmpty());
        s->release();
    }

    // The locations array of a pooled state is followed by other pooled
    // memory: a process number beyond it stops at the entry.
    using StatesDeathTest = States;

    TEST_F(StatesDeathTest, LocationOfAProcessOutsideTheStateStops)
    {
#ifdef NDEBUG
        GTEST_SKIP() << "checks are off under NDEBUG";
#else
        // The threadsafe style re-runs the test binary in the child for each expected death.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SymbolicState* s = takeState();
        PublicState& view = *s;  // as the compiled code reads it
        EXPECT_EQ(q->initialLocation, view.getLocation(1));
        // With two processes, 2 is one past the end and -1 is below it; the check message names
        // the failed condition.
        for (int32_t process : {2, -1}) {
            SCOPED_TRACE(process);
            EXPECT_DEATH(view.getLocation(process),
                         "symbolic_state\\.h:[0-9]+: check failed: process >= 0 && .* < processCount");
        }
        s->release();
#endif
    }

    TEST_F(States, LocationIdsAreTableIds)
    {
        SymbolicState* s = takeState();
        s->locations[1] = q->locations[2];
        uint32_t ids[2];
        s->getLocationIds(ids);
        EXPECT_EQ(0u, ids[0]);
        // Ids count across processes: P's locations take 0 to 2, so Q's location 2 gets 3 + 2 = 5.
        EXPECT_EQ(5u, ids[1]);
        s->release();
    }

    struct Urgency : Network
    {
        Process* a = nullptr;
        Process* b = nullptr;
        // The broadcast guard's lambda reads this through this, so a test can switch it after
        // build.
        int32_t broadcastGuard = 0;
        void SetUp() override
        {
            Network::SetUp();
            VariableInfo::integers().add("g", 0, 1, 0);
        }
        // The last argument of addEdge names a channel by its number, positive to send and
        // negative to receive.
        void build(bool urgent)
        {
            ChannelInfo::add(urgent, false, "u");  // 1
            ChannelInfo::add(urgent, true, "b");   // 2
            a = addProcess("A", 2);
            b = addProcess("B", 2);
            addEdge(*a, 0, 1, 1);                   // A sends on u
            Edge* receive = addEdge(*b, 0, 1, -1);  // B receives on u when g == 1
            receive->setGuard(action([](PublicState& s) { return s.getIntegers()[0]; }), constant(1),
                              "g == 1");
            Edge* broadcast = addEdge(*b, 1, 0, 2);  // B at 1 sends on b when the fixture says so
            broadcast->setGuard(action([this](PublicState&) { return broadcastGuard; }), constant(1), "");
            system->finalise();
        }
    };

    TEST_F(Urgency, PairOfSendAndReceiveOnTheDiscreteGuards)
    {
        build(true);
        SymbolicState* s = takeState();
        EXPECT_FALSE(s->isUrgentSyncEnabled());  // the receiver's guard is false
        s->integers[0] = 1;
        EXPECT_TRUE(s->isUrgentSyncEnabled());
        s->locations[0] = a->locations[1];  // the sender has moved on
        EXPECT_FALSE(s->isUrgentSyncEnabled());
        s->locations[1] = b->locations[1];
        // B at 1 has only the broadcast send, and its guard is still 0.
        EXPECT_FALSE(s->isUrgentSyncEnabled());
        broadcastGuard = 1;
        EXPECT_TRUE(s->isUrgentSyncEnabled());  // an urgent broadcast send alone suffices
        s->release();
    }

    TEST_F(Urgency, NothingIsUrgentWithoutUrgentChannels)
    {
        build(false);
        SymbolicState* s = takeState();
        s->integers[0] = 1;
        broadcastGuard = 1;
        // These are the same guards and locations that made the urgent channels enabled above.
        // With both channels non-urgent, neither the broadcast at B's location 1 nor the u pair at
        // B's location 0 counts.
        s->locations[1] = b->locations[1];
        EXPECT_FALSE(s->isUrgentSyncEnabled());
        s->locations[1] = b->locations[0];
        EXPECT_FALSE(s->isUrgentSyncEnabled());
        s->release();
    }

    struct StateText : Network
    {
        // Set by makeState; TearDown releases it, so the tests need not.
        SymbolicState* s = nullptr;
        void SetUp() override
        {
            Network::SetUp();
            ClockInfo::add("x");
            addProcess("P", 1);
            addProcess("Q", 3);
        }
        void TearDown() override
        {
            if (s != nullptr) {
                s->release();
            }
            Network::TearDown();
        }
        void makeState()
        {
            s = takeState();
            // Q moves to its location 2, which the text writes as 2, since locations appear as
            // each process's own index.
            s->locations[1] = system->processes[1]->locations[2];
        }
    };

    TEST_F(StateText, EveryFiniteBoundInFormatZero)
    {
        makeState();
        s->zone = zoneOf({BOUND_LE_0, BOUND_LE_0, dbm_bound_le(5), BOUND_LE_0}, 2);
        // Lines before the first dot are the locations. Then each constraint follows as i, j and
        // bound with a closing dot, here every matrix entry including the diagonal. A dot ends the
        // constraints, and the values, none here, end with a dot. x <= 5 is written as 10.
        EXPECT_EQ("0\n2\n.\n"
                  "0\n0\n0\n.\n0\n1\n0\n.\n1\n0\n10\n.\n1\n1\n0\n.\n"
                  ".\n.\n",
                  text(*s, 0));
    }

    TEST_F(StateText, MinimalGraphAndStrictBounds)
    {
        ClockInfo::add("y");
        makeState();
        // 1 < x < 4, y == x: x - 0 < 4, 0 - x < -1, x - y <= 0, y - x <= 0.
        std::vector<raw_t> m = {BOUND_LE_0,      dbm_bound_lt(-1), dbm_bound_lt(-1),  //
                                dbm_bound_lt(4), BOUND_LE_0,       BOUND_LE_0,        //
                                dbm_bound_lt(4), BOUND_LE_0,       BOUND_LE_0};
        s->zone = zoneOf(m, 3);
        std::string full = text(*s, 0);
        EXPECT_NE(std::string::npos, full.find("0\n1\n-1\n.\n"));  // x > 1: raw 2*(-1), written 2*(-1)+1
        EXPECT_NE(std::string::npos, full.find("1\n0\n9\n.\n"));   // x < 4: 2*4 + 1
        std::string minimal = text(*s, 1);
        // The minimal graph keeps one lower and one upper bound and the x = y cycle.
        EXPECT_EQ("0\n2\n.\n"
                  "0\n1\n-1\n.\n1\n0\n9\n.\n1\n2\n0\n.\n2\n1\n0\n.\n"
                  ".\n.\n",
                  minimal);
    }

    TEST_F(StateText, HiddenClockIsLeftOutInBothFormats)
    {
        // #tau, index 2 in the zone, becomes the hidden clock.
        ClockInfo::setHiddenClock(ClockInfo::add("#tau"));
        makeState();
        // x <= 5, #tau == x + 1: written as the zone 0 <= x <= 5.
        std::vector<raw_t> m = {BOUND_LE_0,      BOUND_LE_0,      dbm_bound_le(-1),  //
                                dbm_bound_le(5), BOUND_LE_0,      dbm_bound_le(-1),  //
                                dbm_bound_le(6), dbm_bound_le(1), BOUND_LE_0};
        s->zone = zoneOf(m, 3);
        // Both outputs equal the zone over x alone, the same text as for x <= 5 with no #tau.
        EXPECT_EQ("0\n2\n.\n0\n0\n0\n.\n0\n1\n0\n.\n1\n0\n10\n.\n1\n1\n0\n.\n.\n.\n", text(*s, 0));
        EXPECT_EQ("0\n2\n.\n0\n1\n0\n.\n1\n0\n10\n.\n.\n.\n", text(*s, 1));
        // Writing left the state's own zone as it was.
        EXPECT_EQ(dbm::EQUAL, s->zone.relation_exact(zoneOf(m, 3)));
    }

    TEST_F(StateText, ValuesAndMetasWithoutInternalNames)
    {
        VariableInfo::integers().add("i", -5, 5, 0);
        VariableInfo::integers().add("j", -5, 5, 0);
        VariableInfo::metas().add("#depth", 0, 2147483647, 0);
        VariableInfo::metas().add("m", 0, 9, 0);
        makeState();
        s->integers[0] = -3;
        s->integers[1] = 4;
        s->metas[0] = 17;
        s->metas[1] = 6;
        // Integers come first, then metas; the #depth value 17 does not appear, while m's 6 does.
        EXPECT_EQ("0\n2\n.\n0\n0\n0\n.\n0\n1\n0\n.\n1\n0\n0\n.\n1\n1\n0\n.\n.\n-3\n4\n6\n.\n", text(*s, 0));
    }

    // Regression: an empty zone was read as if it held a DBM.
    TEST_F(StateText, EmptyZoneWritesNoConstraints)
    {
        makeState();
        // A fed_t of dimension 2 holding no DBM is an empty zone, so no constraint lines come
        // between the locations and the closing dots.
        s->zone = dbm::fed_t(2);
        EXPECT_EQ("0\n2\n.\n.\n.\n", text(*s, 0));
        EXPECT_EQ("0\n2\n.\n.\n.\n", text(*s, 1));
    }
}
