#include "verifier/lists/sweep_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "model/exceptions.h"
#include "model/system.h"
#include "verifier/list_fixture.h"
#include "verifier/search_fixture.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::ConstEdgeArray;
using model::ExpressionHandle;
using model::PublicState;
using model::RuntimeError;
using model::SymbolicState;
using model::System;
using verifier::DefaultStatisticsCollector;
using verifier::DISCIPLINE_QUEUE;
using verifier::DISCIPLINE_STACK;
using verifier::ListDiscipline;
using verifier::makeProgressExpression;
using verifier::makeSimplePassedWaitingList;
using verifier::newSharedSweepLinePassedWaitingList;
using verifier::PassedWaitingList;
using verifier::PROGRESS_MINUS_INFINITY;
using verifier::ProgressValue;
using verifier::SharedSweepLinePassedWaitingList;
using verifier::successor_t;
using verifier::SymbolicStateReference;

namespace
{
    using list_test::Box;
    using list_test::ListNetwork;
    using list_test::RecordingSink;
    using model_test::action;
    using model_test::constant;

    const Box SMALL{1, 2, 1, 2};
    const Box LARGE{0, 5, 0, 5};
    const Box LEFT{0, 3, 0, 3};
    const Box RIGHT{2, 5, 2, 5};
    const Box HUGE{0, 7, 0, 7};

    using Measures = std::vector<std::pair<ExpressionHandle, ExpressionHandle>>;

    /// A measure reading integer variable k.
    ExpressionHandle integer(int k)
    {
        return action([k](PublicState& state) { return state.getIntegers()[k]; });
    }

    int32_t metaCost(const SymbolicState* state)
    {
        return state->metas[0];
    }

    std::string text(const ProgressValue& value)
    {
        std::ostringstream out;
        out << value;
        return out.str();
    }

    std::string layerText(const std::vector<ProgressValue>& values)
    {
        std::string out;
        for (const ProgressValue& value : values) {
            out += text(value);
        }
        return out;
    }

    TEST(ProgressValue, ComponentwiseOrderIncrementAndText)
    {
        struct Case
        {
            std::vector<int32_t> a, b;
            bool atLeast, differs, greater;
        };
        const Case cases[] = {
            {{}, {}, true, false, true},
            {{1}, {1}, true, false, false},
            {{2}, {1}, true, true, true},
            {{1, 2}, {2, 1}, false, true, false},  // incomparable both ways
            {{2, 1}, {1, 2}, false, true, false},
            {{3, 3}, {2, 3}, true, true, false},
        };
        for (const Case& c : cases) {
            const ProgressValue a(c.a);
            const ProgressValue b(c.b);
            EXPECT_EQ(c.atLeast, ProgressValue::isAtLeast(a, b)) << text(a) << text(b);
            EXPECT_EQ(c.differs, ProgressValue::differs(a, b)) << text(a) << text(b);
            EXPECT_EQ(c.greater, ProgressValue::isGreater(a, b)) << text(a) << text(b);
        }
        ProgressValue value({-1, 7, INT_MAX});
        value.increment();
        EXPECT_EQ("(0 8 2147483647)", text(value));  // saturates instead of overflowing
        EXPECT_EQ("()", text(ProgressValue()));
        EXPECT_EQ("(-1073741823 -1073741823)", text(ProgressValue::minusInfinity(2)));
    }

    class SweepLineTest : public ListNetwork
    {
    protected:
        void TearDown() override
        {
            list.reset();
            ListNetwork::TearDown();
        }

        /// A list over a storage set (hull 0) or a hull set (hull 1), queue order.
        void useList(const Measures& measures, int32_t hull = 0, bool reuseKeys = false)
        {
            list.reset(static_cast<SharedSweepLinePassedWaitingList*>(
                newSharedSweepLinePassedWaitingList(DISCIPLINE_QUEUE, hull, measures)));
            ASSERT_NE(list, nullptr);
            list->setProperty(verifier::SYSTEM, system.get());
            list->setProperty(verifier::REUSE_KEYS, &reuseKeys);
            list->connect(&sink);
            list->prepare();
        }

        bool put(uint32_t p, int32_t i, Box box, int32_t j = 0, int32_t m = 0)
        {
            successor_t pair{make(p, 0, i, j, box, m), ConstEdgeArray()};
            return list->put(&pair);
        }

        /// get, retrieve and release(remove); the retrieved state (caller
        /// releases it), or null when nothing waits.
        SymbolicState* takeFull(bool remove)
        {
            SymbolicStateReference* reference = nullptr;
            if (!list->get(&reference)) {
                return nullptr;
            }
            EXPECT_EQ(reference, static_cast<SymbolicStateReference*>(list.get()));
            SymbolicState* state = takeState();
            reference->retrieve(state);
            reference->release(remove);
            return state;
        }

        /// The retrieved state's location of process 0 and integer i as
        /// "p/i", or "-" when nothing waits.
        std::string take(bool remove = false)
        {
            SymbolicState* state = takeFull(remove);
            if (state == nullptr) {
                return "-";
            }
            std::string out =
                std::to_string(state->locations[0]->localIndex) + "/" + std::to_string(state->integers[0]);
            state->release();
            return out;
        }

        int setSize() { return list->getStatistic(1); }
        std::string layers() { return layerText(list->layerValues()); }

        RecordingSink sink;
        std::unique_ptr<SharedSweepLinePassedWaitingList> list;
    };

    TEST_F(SweepLineTest, LayersAreExploredInOrderAndRetiredOncePassed)
    {
        useList({{ExpressionHandle(), integer(0)}});
        EXPECT_EQ("(-1073741823)", layers());
        EXPECT_TRUE(put(0, 0, SMALL));  // a layer [0] after the first
        EXPECT_EQ("(-1073741823)(0)", layers());
        EXPECT_EQ(0u, list->currentLayerIndex());
        EXPECT_EQ("0/0", take());  // the empty first layer is skipped
        EXPECT_EQ(1u, list->currentLayerIndex());

        EXPECT_TRUE(put(1, 0, SMALL));  // same layer
        EXPECT_TRUE(put(0, 1, SMALL));  // a new layer after it
        EXPECT_EQ("(-1073741823)(0)(1)", layers());
        EXPECT_EQ(2, list->size());
        EXPECT_EQ(3, setSize());
        EXPECT_EQ("1/0", take());
        EXPECT_EQ(3, setSize());  // explored, kept while the layer lives

        EXPECT_EQ("0/1", take());  // [0] retired: its two states are forgotten
        EXPECT_EQ("(-1073741823)(1)", layers());
        EXPECT_EQ(1, setSize());
        EXPECT_TRUE(put(0, 1, SMALL) == false);  // explored in the current layer: covered

        // Behind the sweep: a new layer before the current one, marked.
        EXPECT_TRUE(put(0, 0, SMALL));  // forgotten before, so new again
        EXPECT_EQ("(-1073741823)(0)(1)", layers());
        EXPECT_EQ("0/0", take());  // [1] retired; back to the start, then [0]
        EXPECT_EQ("(-1073741823)(0)", layers());
        EXPECT_EQ("-", take());
        EXPECT_EQ("(-1073741823)", layers());
        EXPECT_EQ(1, setSize());  // the marked state stays for good
        EXPECT_FALSE(put(0, 0, SMALL));
        EXPECT_EQ(4u, sink.received.size());
    }

    // Regression: after a get that found nothing no layer was current, and
    // the next put read past the end of the layer list.
    TEST_F(SweepLineTest, PutAfterAnEmptyGetStartsAgainAtTheFirstLayer)
    {
        useList({{ExpressionHandle(), integer(0)}});
        EXPECT_TRUE(put(0, 3, SMALL));
        EXPECT_EQ("0/3", take());
        EXPECT_EQ("-", take());
        EXPECT_EQ(1u, list->currentLayerIndex());  // past the end of the one layer left
        EXPECT_TRUE(put(1, 5, SMALL));             // ahead of the first layer: not marked
        EXPECT_EQ("(-1073741823)(5)", layers());
        EXPECT_EQ("1/5", take());
        EXPECT_EQ("-", take());
        EXPECT_EQ(0, setSize());  // unmarked, so forgotten with its layer
    }

    TEST_F(SweepLineTest, IncomparableValuesAreBehindAndMarked)
    {
        useList({{ExpressionHandle(), integer(0)}, {ExpressionHandle(), integer(1)}});
        EXPECT_TRUE(put(0, 1, SMALL, 2));
        EXPECT_EQ("0/1", take());          // current layer (1 2)
        EXPECT_TRUE(put(1, 2, SMALL, 1));  // (2 1) is behind (1 2)
        EXPECT_EQ("(-1073741823 -1073741823)(2 1)(1 2)", layers());
        EXPECT_EQ("1/2", take());
        EXPECT_EQ("-", take());
        EXPECT_EQ(1, setSize());  // the marked (2 1) state
    }

    TEST_F(SweepLineTest, AFalseGuardGivesMinusInfinityAndTheFirstLayerStays)
    {
        useList({{action([](PublicState& state) { return state.getIntegers()[1]; }), integer(0)}});
        EXPECT_TRUE(put(0, 4, SMALL, 0));  // guard false: minus infinity
        EXPECT_TRUE(put(1, 4, SMALL, 1));  // guard true: 4
        EXPECT_EQ("(-1073741823)(4)", layers());
        EXPECT_EQ("0/4", take());  // from the first layer
        EXPECT_EQ("1/4", take());
        EXPECT_EQ("-", take());
        EXPECT_EQ("(-1073741823)", layers());
        EXPECT_EQ(1, setSize());  // the first layer's explored state is never retired
        list->clear();
        EXPECT_EQ(0, setSize());
    }

    // A state that swallows an explored one of its layer must be explored
    // itself, or the successors of its larger zone are never found.
    TEST_F(SweepLineTest, AStateThatCoversAnExploredOneIsExploredAgain)
    {
        struct Case
        {
            int32_t hull;
            bool reuseKeys;
            Box first, second;
        };
        const Case cases[] = {
            {0, false, SMALL, LARGE},
            {0, true, SMALL, LARGE},  // the explored key is handed on
            {1, false, SMALL, LARGE},
            {1, true, LEFT, RIGHT},  // merged into the explored node's hull
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.hull) + (c.reuseKeys ? " reuse" : ""));
            useList({{ExpressionHandle(), integer(0)}}, c.hull, c.reuseKeys);
            EXPECT_TRUE(put(0, 0, c.first));
            EXPECT_EQ("0/0", take());
            EXPECT_TRUE(put(0, 0, c.second));
            EXPECT_EQ(1, list->size());
            SymbolicState* again = takeFull(false);
            ASSERT_NE(again, nullptr);
            // The zone handed out holds both: the explored one and the new one.
            for (Box box : {c.first, c.second}) {
                SymbolicState* part = make(0, 0, 0, 0, box);
                EXPECT_NE(0, again->zone.compare(part->zone) & dbm::SUPERSET) << describe(*again);
                part->release();
            }
            again->release();
            EXPECT_EQ("-", take());
            list.reset();
        }
    }

    // Regression: of a chain of states in one layer, each swallowing the one
    // before after it was explored, the third was never explored: the key
    // handed back for it was not the one kept among the explored keys. States
    // of one discrete part that differ in a meta value lie in different layers
    // under a measure over it, and swallow one another all the same.
    TEST_F(SweepLineTest, EveryStateOfAChainThatKeepsGrowingIsExplored)
    {
        const ExpressionHandle meta = action([](PublicState& state) { return state.getMetaVariables()[0]; });
        for (bool overMeta : {false, true}) {
            for (bool reuseKeys : {true, false}) {
                SCOPED_TRACE(std::string(overMeta ? "meta" : "one layer") + (reuseKeys ? " reuse" : ""));
                useList({{ExpressionHandle(), overMeta ? meta : integer(0)}}, 0, reuseKeys);
                int32_t m = 0;
                for (Box box : {SMALL, LEFT, LARGE, HUGE}) {
                    EXPECT_TRUE(put(0, 0, box, 0, overMeta ? m++ : 0));
                    SymbolicState* explored = takeFull(false);
                    ASSERT_NE(explored, nullptr);
                    SymbolicState* expected = make(0, 0, 0, 0, box);
                    EXPECT_EQ(dbm::EQUAL, explored->zone.compare(expected->zone)) << describe(*explored);
                    expected->release();
                    explored->release();
                }
                EXPECT_EQ("-", take());
                EXPECT_EQ(0, setSize());  // every layer passed, the last explored state with it
                list.reset();
            }
        }
    }

    TEST_F(SweepLineTest, TransientStatesLeaveAndPrunedStatesReturnToThePool)
    {
        useList({{ExpressionHandle(), integer(0)}});
        list->setProperty(verifier::PRUNING, reinterpret_cast<void*>(&metaCost));
        int32_t bound = 5;
        list->setProperty(verifier::MINCOST, &bound);
        successor_t pruned{make(0, 0, 0, 0, SMALL, 5), ConstEdgeArray()};
        const uint32_t pool = system->getPoolSize();
        EXPECT_FALSE(list->put(&pruned));  // cost 5 reaches the bound
        EXPECT_EQ(pool + 1, system->getPoolSize());
        EXPECT_EQ(0, list->size());
        EXPECT_TRUE(put(0, 0, SMALL, 0, 4));
        EXPECT_EQ("0/0", take(true));  // transient: removed at once
        EXPECT_EQ(0, setSize());
        EXPECT_TRUE(put(0, 0, SMALL, 0, 4));
    }

    int32_t failingCost(const SymbolicState*)
    {
        throw RuntimeError("no cost");
    }

    TEST_F(SweepLineTest, AStateWhoseCostFailsGoesBackToThePool)
    {
        useList({{ExpressionHandle(), integer(0)}});
        list->setProperty(verifier::PRUNING, reinterpret_cast<void*>(&failingCost));
        int32_t bound = 5;
        list->setProperty(verifier::MINCOST, &bound);
        successor_t pair{make(0, 0, 0, 0, SMALL), ConstEdgeArray()};
        const uint32_t pool = system->getPoolSize();
        EXPECT_THROW(list->put(&pair), RuntimeError);
        EXPECT_EQ(pool + 1, system->getPoolSize());
        EXPECT_EQ(0, list->size());
    }

    TEST_F(SweepLineTest, UnsupportedOperationsAndStatistics)
    {
        useList({{ExpressionHandle(), integer(0)}});
        DefaultStatisticsCollector collector;
        collector.incRef();
        list->setProperty(verifier::STATISTICS, &collector);
        EXPECT_NE(nullptr, collector.find("Size"));
        EXPECT_NE(nullptr, collector.find("Load"));
        EXPECT_EQ(nullptr, list->enumerate());
        EXPECT_EQ(0, list->passedSize());
        SymbolicState* state = make(0, 0, 0, 0, SMALL);
        EXPECT_THROW(list->addPassed(state), Bug);
        state->release();
        EXPECT_TRUE(put(0, 0, SMALL));
        EXPECT_TRUE(put(0, 1, SMALL));
        EXPECT_EQ(2, list->getStatistic(1));
        EXPECT_EQ(2, list->getStatistic(2));
        try {
            list->getStatistic(3);
            ADD_FAILURE() << "no exception";
        } catch (const Bug& bug) {
            EXPECT_STREQ("Unknown statistics ID", bug.what());
        }
        list.reset();
        EXPECT_EQ(0u, collector.size());  // unregistered by the destructor
    }

    TEST_F(SweepLineTest, FactoriesRefuseUnknownKinds)
    {
        EXPECT_EQ(nullptr, newSharedSweepLinePassedWaitingList(DISCIPLINE_QUEUE, 2, Measures()));
        EXPECT_EQ(nullptr,
                  newSharedSweepLinePassedWaitingList(static_cast<ListDiscipline>(3), 0, Measures()));
        std::unique_ptr<PassedWaitingList> stack(
            newSharedSweepLinePassedWaitingList(DISCIPLINE_STACK, 1, Measures()));
        EXPECT_NE(nullptr, stack);
    }

    TEST_F(SweepLineTest, AGuardedMeasureIsOneExpression)
    {
        ExpressionHandle measure = integer(0);
        EXPECT_EQ(measure.get(), makeProgressExpression({ExpressionHandle(), measure}).get());
        SymbolicState* state = make(0, 0, 7, 0, SMALL);
        struct Case
        {
            int32_t guard;
            int32_t expected;
        };
        for (Case c : {Case{1, 7}, Case{0, PROGRESS_MINUS_INFINITY}}) {
            ExpressionHandle guarded = makeProgressExpression({constant(c.guard), measure});
            EXPECT_TRUE(guarded->trivial);
            EXPECT_TRUE(guarded->convex);
            EXPECT_EQ(c.expected, guarded->evaluate(*state)) << c.guard;
        }
        state->release();
    }

    /// A zone that grows after its state was explored: L is first reached
    /// with x == y, and later, through M, with y <= x, which swallows the
    /// explored state; only the larger zone leads on to G.
    const char* const GROWING_ZONE = "clock x, y; int[0,1] n;"
                                     " process P() { state A, M, L, G; init A;"
                                     " trans A -> L {}, A -> M { assign y = 0; }, M -> L {},"
                                     " L -> G { guard x >= 2 && y <= 1; }; }"
                                     " system P; progress { n; }";

    struct SweepLineSearchTest : compiler_test::CompilerTest
    {
    };

    // The successors of a state that swallowed an explored one are found.
    TEST_F(SweepLineSearchTest, TheSuccessorsOfAGrownZoneAreFound)
    {
        load(GROWING_ZONE);
        base::Ref<System> system = compiler->compile();
        system->finalise();
        ASSERT_EQ(1u, system->progressMeasures.size());
        auto inG = [](const SymbolicState& state) {
            return state.locations[0]->name.find('G') != std::string::npos;
        };
        EXPECT_TRUE(
            search_test::explore(*system, makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 0), nullptr, inG)
                .found);
        for (int32_t hull : {0, 1}) {
            EXPECT_TRUE(search_test::explore(*system,
                                             newSharedSweepLinePassedWaitingList(DISCIPLINE_QUEUE, hull,
                                                                                 system->progressMeasures),
                                             nullptr, inG)
                            .found)
                << hull;
        }
    }
}
