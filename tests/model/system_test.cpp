/*
 * Tests the model System in five areas. The first is the order in which before-updates, edge
 * updates and after-updates run. The second is that the "#depth" meta counter is added once. The
 * third is the closure and totality of the channel priority relation, where index 0 stands for the
 * default priority. The fourth is how the initial state is built from the process-wide tables. The
 * fifth is stepBack's predecessor zones. Each fixture derived from Network adds clocks, variables
 * and processes in SetUp before the System is finalised or queried, so the tables the System reads
 * are set up first. StepBack is checked twice: against a hand-computed zone, and against a
 * point-wise definition through the oracle on random zones.
 */
#include "model/system.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dbm/oracle.h"
#include "model/exceptions.h"
#include "network_fixture.h"

using model::Bug;
using model::CannotEvaluateExpression;
using model::ChannelInfo;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::Edge;
using model::ExpressionHandle;
using model::IncrementMeta;
using model::InitialStateUndefinedException;
using model::Process;
using model::PublicState;
using model::SymbolicState;
using model::System;
using model::VariableInfo;

using namespace model_test;

namespace
{
    // Builds an action expression that appends name to log each time it is evaluated and returns
    // value. The log is captured by reference, so it must outlive every evaluation of the returned
    // handle.
    ExpressionHandle logging(std::vector<std::string>& log, const std::string& name, int32_t value = 0)
    {
        return action([&log, name, value](PublicState&) {
            log.push_back(name);
            return value;
        });
    }

    TEST_F(Network, UpdatesRunInTheOrderAdded)
    {
        std::vector<std::string> log;
        ExpressionHandle single = logging(log, "b1");
        system->addBeforeUpdate(single);
        EXPECT_EQ(single.get(), system->beforeUpdate.get());  // a single expression is stored unchanged
        system->addBeforeUpdate(logging(log, "b2", 7));
        system->addAfterUpdate(logging(log, "a1"));
        Process* p = addProcess("P", 2);
        Process* q = addProcess("Q", 2);
        Edge* e = addEdge(*p, 0, 1);
        Edge* f = addEdge(*q, 0, 1);
        e->setUpdate(logging(log, "e"), "");
        f->setUpdate(logging(log, "f"), "");
        Edge* noUpdate = addEdge(*q, 1, 0);
        TestState state;
        EXPECT_EQ(7, system->beforeUpdate->evaluate(state));  // the value of the last one

        log.clear();
        // The transition is a null-terminated edge array. noUpdate has no update and adds nothing
        // to the log, and f comes before e here, the reverse of the order in which their processes
        // were added.
        Edge* transition[] = {f, noUpdate, e, nullptr};
        system->applyUpdates(state, ConstEdgeArray(transition));
        // Before-updates come in the order added, then each edge's update in transition order (f
        // then e), then the after-update.
        EXPECT_EQ((std::vector<std::string>{"b1", "b2", "f", "e", "a1"}), log);
        log.clear();
        // An empty transition still runs every before-update and after-update.
        system->applyUpdates(state, ConstEdgeArray::empty());
        EXPECT_EQ((std::vector<std::string>{"b1", "b2", "a1"}), log);
    }

    // "m" already holds meta index 0, so the counter lands at index 1. Its maximum is the largest
    // int32_t, and the second call adds neither a second variable nor a second increment.
    TEST_F(Network, DepthCounterIsAddedOnce)
    {
        VariableInfo::metas().add("m", 0, 1, 0);
        system->addDepthCounter();
        system->addDepthCounter();
        VariableInfo& metas = VariableInfo::metas();
        ASSERT_EQ(2u, metas.size());
        EXPECT_EQ(1, metas.find("#depth"));
        EXPECT_EQ(2147483647, metas.at(1).max);
        ASSERT_TRUE(system->afterUpdate);
        auto* increment = dynamic_cast<IncrementMeta*>(system->afterUpdate.get());
        ASSERT_NE(nullptr, increment);  // one increment, not a chain of two
        EXPECT_EQ(1, increment->getIndex());

        // Another System sharing the same process-wide meta table finds "#depth" already there. It
        // adds no increment, and the table stays at two entries.
        base::Ref<System> other(new System(1));
        other->addDepthCounter();  // "#depth" exists already
        EXPECT_FALSE(other->afterUpdate);
        EXPECT_EQ(2u, metas.size());
    }

    struct Priorities : Network
    {
        // Adds n channels named 'a', 'b', ... and only then sizes the priority matrix with
        // initPriorities, so the matrix covers every channel.
        void channels(int n)
        {
            for (int i = 0; i < n; ++i) {
                ChannelInfo::add(false, false, std::string(1, static_cast<char>('a' + i)));
            }
            system->initPriorities();
        }
        // Walks the matrix row by row and collects every (higher, lower) pair that hasPriority
        // reports. Row-major order keeps the result sorted, which matches the expected vectors.
        std::vector<std::pair<uint32_t, uint32_t>> pairs() const
        {
            std::vector<std::pair<uint32_t, uint32_t>> set;
            for (uint32_t x = 0; x < system->priorityDimension; ++x) {
                for (uint32_t y = 0; y < system->priorityDimension; ++y) {
                    if (system->hasPriority(x, y)) {
                        set.emplace_back(x, y);
                    }
                }
            }
            return set;
        }
    };

    using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

    // With b=2 over a=1 and c=3 over b=2, the closure adds (3,1). Index 0 (the default) stands in
    // no pair, so the order is not total and no message is written.
    TEST_F(Priorities, ClosureWithUnrelatedDefaultIsNotTotal)
    {
        channels(3);
        system->addPriorities({2}, {1});  // b over a
        system->addPriorities({3}, {2});  // c over b
        std::string message;
        EXPECT_TRUE(system->computePriorities(message));
        EXPECT_EQ((Pairs{{2, 1}, {3, 1}, {3, 2}}), pairs());
        EXPECT_FALSE(system->totalOrder);
        EXPECT_EQ("", message);
    }

    // The chain 2 over 1 over 0 relates every pair among the three indices, so totalOrder becomes
    // true.
    TEST_F(Priorities, ChainFromTheDefaultIsTotal)
    {
        channels(2);
        system->addPriorities({1}, {0});
        system->addPriorities({2}, {1});
        std::string message;
        EXPECT_TRUE(system->computePriorities(message));
        EXPECT_EQ((Pairs{{1, 0}, {2, 0}, {2, 1}}), pairs());
        EXPECT_TRUE(system->totalOrder);
    }

    // 2 over 1 together with 1 over 2 is a contradiction: computePriorities returns false, writes
    // the message, and leaves totalOrder false.
    TEST_F(Priorities, InconsistencyNamesTheFirstPair)
    {
        channels(2);
        system->addPriorities({2}, {1});
        system->addPriorities({1}, {2});
        std::string message;
        EXPECT_FALSE(system->computePriorities(message));
        EXPECT_EQ("$Inconsistent_priorities_for_channels 1 $and 1", message);
        EXPECT_FALSE(system->totalOrder);
    }

    // The mentioned vector has one flag per matrix index (0..4). Channels 3 and 4 take the
    // default's place, above b (index 2) and below a (index 1). No closure is computed here, so
    // (1,2) is absent.
    TEST_F(Priorities, UnmentionedChannelsStandWhereTheDefaultStands)
    {
        channels(4);
        system->addPriorities({1}, {0});                              // a over the default
        system->addPriorities({0}, {2});                              // the default over b
        std::vector<bool> mentioned{true, true, true, false, false};  // c and d are not named
        system->setDefaultPriority(mentioned);
        EXPECT_EQ((Pairs{{0, 2}, {1, 0}, {1, 3}, {1, 4}, {3, 2}, {4, 2}}), pairs());
    }

    // Setting hasPriorities alone leaves the 3 by 3 matrix without pairs. A pair naming index 3,
    // beyond the three rows, throws Bug.
    TEST_F(Priorities, ProcessPrioritiesOnlyLeaveTheMatrixEmpty)
    {
        channels(2);
        system->hasPriorities = true;
        EXPECT_EQ(9u, system->priorityMatrix.size());
        EXPECT_TRUE(pairs().empty());
        EXPECT_THROW(system->addPriorities({3}, {0}), Bug);
    }

    // Initial values are i=3, j=-1 and m=2. P starts in its second location instead of the first,
    // while Q has a single location that serves as its start.
    struct Initial : Network
    {
        Process* p = nullptr;
        void SetUp() override
        {
            Network::SetUp();
            ClockInfo::add("x");
            VariableInfo::integers().add("i", 0, 5, 3);
            VariableInfo::integers().add("j", -1, 1, -1);
            VariableInfo::metas().add("m", 0, 5, 2);
            p = addProcess("P", 2);
            p->initialLocation = p->locations[1];
            addProcess("Q", 1);
        }
    };

    TEST_F(Initial, InitialLocationsZeroClocksAndInitialValues)
    {
        // The invariant x <= 0 keeps the initial zone at the single point where every clock is 0.
        // The expected 2 by 2 matrix has all entries <= 0.
        p->locations[1]->setInvariant(constraints({{1, 0, BOUND_LE_0}}), "x <= 0");
        SymbolicState* s = system->getInitialState();
        EXPECT_EQ(p->locations[1], s->locations[0]);
        EXPECT_EQ(system->processes[1]->locations[0], s->locations[1]);
        EXPECT_EQ(3, s->integers[0]);
        EXPECT_EQ(-1, s->integers[1]);
        EXPECT_EQ(2, s->metas[0]);
        EXPECT_EQ(dbm::EQUAL,
                  s->zone.relation_exact(zoneOf({BOUND_LE_0, BOUND_LE_0, BOUND_LE_0, BOUND_LE_0}, 2)));
        // Hands the state back to the pool once the test is done with it.
        s->release();
    }

    TEST_F(Initial, UndefinedInitialStateGoesBackToThePool)
    {
        // The invariant reads the initial value of i (3) and fails.
        p->locations[1]->setInvariant(action([](PublicState& state) { return state.getIntegers()[0] == 0; }),
                                      "i == 0");
        // The pool size before the failure. The state built for the failed initial state is
        // returned to the pool, so the pool grows by one.
        uint32_t before = system->getPoolSize();
        try {
            system->getInitialState();
            ADD_FAILURE() << "no exception";
        } catch (const InitialStateUndefinedException& error) {
            EXPECT_STREQ("The initial state is undefined", error.what());
        }
        EXPECT_EQ(before + 1, system->getPoolSize());

        // A failure of model code while the invariants run also returns the state.
        p->locations[1]->setInvariant(
            action([](PublicState&) -> int32_t { throw CannotEvaluateExpression("Division by zero", 1, 2); }),
            "1 / 0");
        // The second failure reuses the pooled state and returns it again, so the pool stays at
        // one more than before.
        EXPECT_THROW(system->getInitialState(), CannotEvaluateExpression);
        EXPECT_EQ(before + 1, system->getPoolSize());
    }

    // stepBack over one process with invariant x <= 5 at the source, guard
    // x >= 2 and the update x := 0 (resets recorded, values untouched).
    struct StepBack : Network
    {
        // Clocks are x=1 and y=2, and i starts at 4. The guard x >= 2 is stored as x0 - x <= -2.
        // The update changes i to 9, which lets the test check that stepBack leaves the source
        // values at 4.
        Process* p = nullptr;
        Edge* edge = nullptr;
        SymbolicState* source = nullptr;
        void SetUp() override
        {
            Network::SetUp();
            ClockInfo::add("x");
            ClockInfo::add("y");
            VariableInfo::integers().add("i", 0, 9, 4);
            p = addProcess("P", 2);
            p->locations[0]->setInvariant(constraints({{1, 0, dbm_bound_le(5)}}), "x <= 5");
            edge = addEdge(*p, 0, 1);
            edge->setGuard(constant(1), constraints({{0, 1, dbm_bound_le(-2)}}), "x >= 2");
            edge->setUpdate(action([](PublicState& state) {
                                state.resetClock(1, 0);
                                state.getIntegers()[0] = 9;
                                return 1;
                            }),
                            "x := 0, i := 9");
            system->finalise();
            source = system->getInitialState();
        }
        void TearDown() override
        {
            // The source comes from getInitialState in SetUp and is released here, so every test
            // returns it to the pool.
            source->release();
            Network::TearDown();
        }
        ConstEdgeArray transition()
        {
            // The array is static so the ConstEdgeArray still points to live storage after
            // transition() returns. The trailing nullptr ends the transition.
            static Edge* edges[2];
            edges[0] = edge;
            edges[1] = nullptr;
            return ConstEdgeArray(edges);
        }
    };

    TEST_F(StepBack, HandComputedZones)
    {
        // Successor zone x = 0, 3 <= y <= 4.
        dbm::fed_t zone = zoneOf({BOUND_LE_0, BOUND_LE_0, dbm_bound_le(-3),  //
                                  BOUND_LE_0, BOUND_LE_0, dbm_bound_le(-3),  //
                                  dbm_bound_le(4), dbm_bound_le(4), BOUND_LE_0},
                                 3);
        // stepBack narrows zone in place to the clock valuations before the transition and returns
        // true. The difference bounds in the expected zone follow from the clock bounds: y - x <=
        // 4 - 2 and x - y <= 5 - 3.
        EXPECT_TRUE(system->stepBack(*source, transition(), zone));
        // 2 <= x <= 5, 3 <= y <= 4, y - x <= 2, x - y <= 2.
        dbm::fed_t expected = zoneOf({BOUND_LE_0, dbm_bound_le(-2), dbm_bound_le(-3),  //
                                      dbm_bound_le(5), BOUND_LE_0, dbm_bound_le(2),    //
                                      dbm_bound_le(4), dbm_bound_le(2), BOUND_LE_0},
                                     3);
        EXPECT_EQ(dbm::EQUAL, zone.relation_exact(expected));
        // The source state is untouched: its values and its zone.
        EXPECT_EQ(4, source->integers[0]);
        EXPECT_TRUE(source->zone.contains_zero());

        // A successor with x = 1 cannot follow a reset to 0: empty, still true.
        dbm::fed_t unreachable = zoneOf({BOUND_LE_0, dbm_bound_le(-1), BOUND_LE_0,      //
                                         dbm_bound_le(1), BOUND_LE_0, dbm_bound_le(1),  //
                                         BOUND_INF, BOUND_INF, BOUND_LE_0},
                                        3);
        // The update sets x to 0, so no valuation reaches x = 1. The result is empty, yet stepBack
        // still returns true, so callers must test emptiness themselves.
        EXPECT_TRUE(system->stepBack(*source, transition(), unreachable));
        EXPECT_TRUE(unreachable.isEmpty());
    }

    TEST_F(StepBack, AgreesWithTheDefinitionOnRandomZones)
    {
        // A fixed seed makes the 40 random successor zones the same on every run.
        std::mt19937 rng(19);
        for (int round = 0; round < 40; ++round) {
            oracle::Matrix successor = oracle::randomZone(rng, 3, 6);
            dbm::fed_t zone(successor.data(), 3);
            system->stepBack(*source, transition(), zone);
            // v is a predecessor when the invariant and guard hold at v and
            // v with x reset to 0 lies in the successor zone.
            auto definition = [&](const int32_t* v) {
                // The same point after the update: the reference clock and y keep their values,
                // and x (index 1) is reset to 0.
                int32_t after[3] = {v[0], 0, v[2]};
                // Oracle points are integers scaled by TICKS, so the invariant bound 5 and the
                // guard bound 2 are scaled the same way.
                return v[1] <= 5 * oracle::TICKS && v[1] >= 2 * oracle::TICKS
                       && oracle::contains(successor, 3, after);
            };
            auto result = [&](const int32_t* v) {
                // Converts the same integer point back to clock values for contains_point. The
                // reference clock is fixed at 0.
                double point[3] = {0, v[1] / double(oracle::TICKS), v[2] / double(oracle::TICKS)};
                return zone.contains_point(point, 3);
            };
            // An empty string means the sampled points never told the definition and stepBack's
            // zone apart. Otherwise the first differing point is reported along with the successor
            // zone.
            std::string difference = oracle::firstDifference(3, 8, definition, result);
            EXPECT_EQ("", difference) << "successor zone\n" << oracle::toText(successor, 3);
        }
    }
}
