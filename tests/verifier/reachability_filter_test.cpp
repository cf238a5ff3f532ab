/*
 * Runs the reachability filter on small process networks built by the SearchNetwork fixture. Each
 * test adds processes and edges, then calls build to wire a filter from the fixture's filter
 * configuration into the sink. It then calls run with a location query and checks the goals the
 * sink received, the states listed by explored(), and the passed and waiting sizes. build must
 * come after the network is complete because it calls finish first. run may be repeated on one
 * filter, so later queries start from what earlier runs stored. Tests end with expectBalanced,
 * often only after resetting the filter so its stored states are gone first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "search_network.h"
#include "verifier/checkers/reachability_filter.h"
#include "verifier/lists/state_order.h"
#include "verifier/trace_store.h"

using model::Bug;
using model::CannotEvaluateExpression;
using model::ConstEdgeArray;
using model::ExpressionHandle;
using model::Process;
using model::SymbolicState;

using namespace search_test;
using verifier::MemoryTraceStore;
using verifier::newRandomSortingFilter;
using verifier::newReachabilityFilter;
using verifier::PassedWaitingList;
using verifier::PassedWaitingListFactory;
using verifier::ReachabilityFilter;

namespace
{
    struct ReachabilitySearch : SearchNetwork
    {
        // The filter under test, rebuilt by build and reset by tests that need a fresh passed list
        // before the next build.
        std::unique_ptr<ReachabilityFilter> search;

        void TearDown() override
        {
            // The filter was configured against the fixture's network, so it is destroyed while
            // that network still exists.
            search.reset();
            SearchNetwork::TearDown();
        }

        // Defaults are reduction 1, progress output on and a breadth-first list. The filter is
        // connected to the sink only after configure has set its properties.
        void build(int32_t reduction = 1, bool silent = false,
                   PassedWaitingListFactory factory = newBreadthFirstList)
        {
            finish();
            search.reset(newReachabilityFilter(&filters));
            configure(*search, reduction, silent, factory);
            search->connect(&sink);
        }

        /// One query on the filter, from every process at location 0 with x = 0.
        void run(const ExpressionHandle& query, bool stop = true)
        {
            // The query is a filter property and has to be in place before prepare.
            search->setProperty(verifier::EXPRESSION, query.get());
            // With stop, the sink targets the filter, and the search ends once the expansion in
            // progress completes. With nullptr the search runs until nothing is waiting.
            sink.target = stop ? search.get() : nullptr;
            sink.goals.clear();
            sink.traceIndices.clear();
            // Only the per-run records are cleared, not the filter's passed-waiting list, so a
            // second run starts from the states already stored.
            explored().clear();
            search->prepare();
            SymbolicState* initial = takeState();
            // Stays -1 unless a test pushed a root entry into a trace store first.
            initial->traceIndex = initialTraceIndex;
            try {
                EXPECT_TRUE(search->put(initial));
            } catch (...) {
                // The test's own reference is dropped on the failure path too, so a throwing
                // search still leaves the pool balanced.
                initial->release();
                throw;
            }
            search->finish();
            initial->release();
        }

        int passedSize() const { return search->getPassedWaitingList()->passedSize(); }
        int waitingSize() const { return search->getPassedWaitingList()->size(); }

        int32_t initialTraceIndex = -1;
    };

    // A goal at the initial state is reported during put itself. Nothing is explored, and the
    // initial state is stored and left waiting.
    TEST_F(ReachabilitySearch, InitialGoalReachesTheSinkBeforeAnyExpansion)
    {
        chain(2);
        build();
        run(at({0}));
        EXPECT_EQ("P.0", joined(sink.goals));
        EXPECT_EQ("", joined(explored()));
        EXPECT_EQ(1, passedSize());
        EXPECT_EQ(1, waitingSize());
        expectBalanced();
    }

    TEST_F(ReachabilitySearch, InitialStateOutsideItsInvariantEntersNothing)
    {
        Process* p = chain(2);
        // The false invariant at location 0 keeps the initial state out of the list, so the query
        // over locations 0 and 1 finds no goal.
        p->locations[0]->setInvariant(stage_test::constant(0), "false");
        build();
        run(at({0, 1}));
        EXPECT_EQ("", joined(sink.goals));
        EXPECT_EQ("", joined(explored()));
        EXPECT_EQ(0, passedSize());
        expectBalanced();
    }

    TEST_F(ReachabilitySearch, StopWaitsUntilTheExpansionInProgressIsComplete)
    {
        // 0 -> 1, 0 -> 2, 2 -> 3: both successors of 0 are goals.
        Process* p = addProcess("P", 4);
        addEdge(*p, 0, 1);
        addEdge(*p, 0, 2);
        addEdge(*p, 2, 3);
        // Both list disciplines are tried, each with a fresh filter, so neither run sees states
        // the other stored.
        for (PassedWaitingListFactory factory : {newBreadthFirstList, newDepthFirstList}) {
            search.reset();
            explored().clear();
            build(1, false, factory);
            run(at({1, 2}));
            EXPECT_EQ("P.1, P.2", joined(sink.goals));
            EXPECT_EQ("P.0", joined(explored()));
            // P.0 plus both of its successors. P.3 is never generated because P.2 is never
            // expanded.
            EXPECT_EQ(3, passedSize()) << "the successors of the expansion are stored";
            EXPECT_EQ(2, waitingSize());
            search.reset();
            expectBalanced();
        }
    }

    TEST_F(ReachabilitySearch, EachSearchOrderFindsEveryState)
    {
        // 0 -> 1 -> 2 and 0 -> 3 -> 2: 2 is reached twice and stored once.
        Process* p = addProcess("P", 4);
        addEdge(*p, 0, 1);
        addEdge(*p, 0, 3);
        addEdge(*p, 1, 2);
        addEdge(*p, 3, 2);
        struct Case
        {
            PassedWaitingListFactory factory;
            bool sorting;
            std::string explored;
        };
        // Depth-first expands P.3 before P.1 because the edge 0 -> 3 was added after 0 -> 1. With
        // random sorting, only the count of explored states is fixed.
        const Case cases[] = {{newBreadthFirstList, false, "P.0, P.1, P.3, P.2"},
                              {newDepthFirstList, false, "P.0, P.3, P.2, P.1"},
                              {newDepthFirstList, true, ""}};
        for (const Case& c : cases) {
            if (c.sorting) {
                // The registration stays in the shared configuration, which is why the random case
                // is listed last.
                filters.registerFactory(verifier::SORTING_FILTER, newRandomSortingFilter);
            }
            build(1, false, c.factory);
            run(at({0, 1, 2, 3}), false);
            EXPECT_EQ(std::multiset<std::string>({"P.0", "P.1", "P.2", "P.3"}),
                      std::multiset<std::string>(sink.goals.begin(), sink.goals.end()));
            if (!c.explored.empty()) {
                EXPECT_EQ(c.explored, joined(explored()));
            } else {
                EXPECT_EQ(4u, explored().size());
            }
            // P.2 is reached along both paths, yet four states are stored and none are left
            // waiting.
            EXPECT_EQ(4, passedSize());
            EXPECT_EQ(0, waitingSize());
            search.reset();
            expectBalanced();
        }
    }

    TEST_F(ReachabilitySearch, SecondRunExaminesTheStoredStatesThenResumes)
    {
        chain(4);
        build();
        struct Case
        {
            std::set<int32_t> goal;
            std::string goals;
            std::string explored;
        };
        // The cases run in order on one filter, and each expects exactly what the earlier runs
        // left stored.
        const Case cases[] = {
            {{1}, "P.1", "P.0"},       // stops with P.1 waiting
            {{0}, "P.0", ""},          // found among the stored states: nothing explored
            {{3}, "P.3", "P.1, P.2"},  // the initial state is not explored again
            {{3}, "P.3", ""},
        };
        for (const Case& c : cases) {
            run(at(c.goal));
            EXPECT_EQ(c.goals, joined(sink.goals));
            EXPECT_EQ(c.explored, joined(explored()));
        }
        EXPECT_EQ(4, passedSize());
        expectBalanced();
    }

    TEST_F(ReachabilitySearch, StoredStatesLeadToTheTransientStatesNeverKept)
    {
        // With reduction 2 every step of a row is transient: only the initial
        // state stays stored, the others are dropped once explored.
        chain(3);
        build(2);
        // An empty location set matches nothing, so this run only explores the whole chain.
        run(at({}), false);
        EXPECT_EQ("P.0, P.1, P.2", joined(explored()));
        EXPECT_EQ(1, passedSize());
        // The next query sees them again, re-derived from P.0, which comes last.
        run(at({0, 1, 2}), false);
        EXPECT_EQ("P.1, P.2, P.0", joined(sink.goals));
        EXPECT_EQ("", joined(explored()));
        expectBalanced();
    }

    TEST_F(ReachabilitySearch, SilentSearchHasNoProgressStage)
    {
        chain(3);
        build(1, true);
        run(at({2}), false);
        EXPECT_EQ("P.2", joined(sink.goals));
        // Nothing is listed as explored even though P.2 is found: without the progress stage, no
        // expansion is recorded.
        EXPECT_EQ("", joined(explored()));
        expectBalanced();
    }

    TEST_F(ReachabilitySearch, SecondListFactoryKeepsTheList)
    {
        chain(2);
        build();
        PassedWaitingList* list = search->getPassedWaitingList();
        ASSERT_NE(nullptr, list);
        // Changing the factory after build leaves the existing passed-waiting list in place.
        search->setProperty(verifier::PWLISTFACTORY, factoryValue(newDepthFirstList));
        EXPECT_EQ(list, search->getPassedWaitingList());
    }

    TEST_F(ReachabilitySearch, TraceStoreRecordsEverySuccessor)
    {
        chain(3);
        build();
        base::Ref<MemoryTraceStore> store(new MemoryTraceStore);
        search->setProperty(verifier::TRACESTORE, store.get());
        // The root entry takes index 0. The two successors then get 1 and 2, so the store ends
        // with three entries, one per reached state.
        initialTraceIndex = store->push(ConstEdgeArray(), -1);
        run(at({0, 1, 2}), false);
        EXPECT_EQ("P.0, P.1, P.2", joined(sink.goals));
        EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), sink.traceIndices);
        EXPECT_EQ(3u, store->size());
        search.reset();
        expectBalanced();
    }

    TEST_F(ReachabilitySearch, MissingStagesAreBugsNotCrashes)
    {
        chain(2);
        // Without the copy stage, prepare throws Bug. A filter with no properties set throws Bug
        // as well.
        filters.remove(verifier::COPY_FILTER);
        build();
        EXPECT_THROW(search->prepare(), Bug);
        search.reset(newReachabilityFilter(&filters));
        EXPECT_THROW(search->prepare(), Bug);  // no list, no system, no sink
    }

    TEST_F(ReachabilitySearch, ExceptionsReturnEveryStateToThePool)
    {
        // The step 1 -> 2 cannot be evaluated.
        Process* p = addProcess("P", 4);
        addEdge(*p, 0, 1);
        addEdge(*p, 0, 3);
        addEdge(*p, 1, 2)->setUpdate(stage_test::failing(), "boom");
        // For reductions 0 and 2, both a failing update during expansion and a failing query must
        // surface as CannotEvaluateExpression. A fresh filter is built for each failure.
        for (int32_t reduction : {0, 2}) {
            search.reset();
            build(reduction);
            EXPECT_THROW(run(at({}), false), CannotEvaluateExpression);
            search.reset();
            expectBalanced();
            // A failing query.
            build(reduction);
            EXPECT_THROW(run(stage_test::failing(), false), CannotEvaluateExpression);
            search.reset();
            expectBalanced();
        }
    }
}
