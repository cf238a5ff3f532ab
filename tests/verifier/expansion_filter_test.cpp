/*
 * Tests an expansion filter that takes one state, explores from it through its own passed-waiting
 * list and passes the states it reaches to a connected sink. The fixture builds a process with the
 * SearchNetwork helpers, creates and configures the filter for a reduction level, connects an
 * OwningSink and calls prepare. Each put is checked for the states it emits, their order and their
 * persistent flags. After every put, including one broken by a throwing update, the filter's list
 * must be empty and the state pool balanced.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "search_network.h"
#include "verifier/stages/expansion_filter.h"

using model::Bug;
using model::CannotEvaluateExpression;
using model::Process;
using model::SymbolicState;

using namespace search_test;
using verifier::DefaultStatisticsCollector;
using verifier::ExpansionFilter;
using verifier::newExpansionFilter;
using verifier::PassedWaitingList;

namespace
{
    /// Owns what it receives: writes down each state and releases it.
    struct OwningSink : pipeline::Sink<SymbolicState>
    {
        std::vector<std::string> seen;
        std::vector<int32_t> persistent;
        bool put(SymbolicState* state) override
        {
            seen.push_back(locationsOf(*state));
            // Recorded so a test can check that every state before the last one is marked
            // transient (zero).
            persistent.push_back(state->persistent);
            // The sink owns each state it is handed, and releasing it here is what lets
            // expectBalanced find the pool whole.
            state->release();
            return true;
        }
    };

    struct Expansion : SearchNetwork
    {
        std::unique_ptr<ExpansionFilter> expansion;
        OwningSink out;

        void TearDown() override
        {
            // Destroys the filter first, so that it is gone before the base fixture's teardown
            // runs.
            expansion.reset();
            SearchNetwork::TearDown();
        }

        void build(int32_t reduction)
        {
            finishOnce();
            expansion.reset(newExpansionFilter(&filters));
            // The reduction level is the value that getSpaceOptimisation later reports back.
            configure(*expansion, reduction);
            expansion->connect(&out);
            expansion->prepare();
        }

        /// Expands the state with process 0 at location from.
        std::string expand(uint32_t from = 0)
        {
            out.seen.clear();
            SymbolicState* s = takeState();
            s->locations[0] = system->processes[0]->locations[from];
            // The filter takes ownership of s, so the test never releases it itself.
            EXPECT_TRUE(expansion->put(s));
            EXPECT_EQ(0, expansion->getPassedWaitingList()->size());
            EXPECT_EQ(0, expansion->getPassedWaitingList()->passedSize()) << "the own list empties itself";
            return joined(out.seen);
        }
    };

    TEST_F(Expansion, ReachesTheTransientClosureThenTheStateItself)
    {
        // 0 -> 1 (committed) -> 2 -> 3, and 0 -> 4 -> 0 (0 is a loop entry,
        // so 4 -> 0 is not transient).
        struct Case
        {
            int32_t reduction;
            std::string seen;
        };
        const Case cases[] = {
            {0, "P.0"},                      // computes nothing
            {1, "P.1, P.0"},                 // only steps into a committed location
            {2, "P.1, P.4, P.2, P.3, P.0"},  // every transient step
        };
        // Five locations, with only location 1 given the committed flag, matching the case
        // comments.
        Process* p = addProcess("P", 5, {{false, false}, {true, false}});
        addEdge(*p, 0, 1);
        addEdge(*p, 1, 2);
        addEdge(*p, 2, 3);
        addEdge(*p, 0, 4);
        addEdge(*p, 4, 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.reduction);
            // Drops the filter of the previous case before building a fresh one for the next
            // reduction level.
            expansion.reset();
            build(c.reduction);
            EXPECT_EQ(c.reduction, expansion->getSpaceOptimisation());
            EXPECT_EQ(c.seen, expand());
            // The last emitted state is the expanded state itself and is left unchecked. With
            // reduction 2, for example, P.1, P.4, P.2 and P.3 must each be 0.
            for (size_t i = 0; i + 1 < out.persistent.size(); ++i) {
                EXPECT_EQ(0, out.persistent[i]) << out.seen[i] << " is transient";
            }
            expectBalanced();
        }
    }

    TEST_F(Expansion, RepeatedStatesAreExpandedOnce)
    {
        // 0 -> 1 -> 3 and 0 -> 2 -> 3: 3 is reached twice, passed on once.
        Process* p = addProcess("P", 4);
        addEdge(*p, 0, 1);
        addEdge(*p, 0, 2);
        addEdge(*p, 1, 3);
        addEdge(*p, 2, 3);
        build(2);
        // P.3 is emitted once even though both P.1 and P.2 lead to it, and P.0 still comes last.
        EXPECT_EQ("P.1, P.2, P.3, P.0", expand());
        expectBalanced();
    }

    TEST_F(Expansion, StatisticsKeyIsNeitherActedOnNorPassedOn)
    {
        chain(2);
        build(2);
        base::Ref<DefaultStatisticsCollector> collector(new DefaultStatisticsCollector);
        expansion->setProperty(verifier::STATISTICS, collector.get());
        // Setting the statistics property leaves the collector with no entries.
        EXPECT_EQ(0u, collector->size());
    }

    TEST_F(Expansion, SecondListFactoryKeepsTheList)
    {
        chain(2);
        build(2);
        PassedWaitingList* list = expansion->getPassedWaitingList();
        expansion->setProperty(verifier::PWLISTFACTORY, factoryValue(newDepthFirstList));
        // The list built by the first factory survives a second factory being set.
        EXPECT_EQ(list, expansion->getPassedWaitingList());
    }

    TEST_F(Expansion, PrepareWithoutListIsABug)
    {
        chain(2);
        finishOnce();
        expansion.reset(newExpansionFilter(&filters));
        expansion->connect(&out);
        // No configure call here, and prepare throws Bug.
        EXPECT_THROW(expansion->prepare(), Bug);
    }

    TEST_F(Expansion, ExceptionReleasesTheStateAndEmptiesTheOwnList)
    {
        // 0 -> 1 and 0 -> 2 -> 3 with 2 -> 3 failing: the expansion breaks
        // after P.1 and P.2 were stored.
        Process* p = addProcess("P", 4);
        addEdge(*p, 0, 1);
        addEdge(*p, 0, 2);
        // Only the 2 -> 3 edge throws, so the exception happens after P.1 and P.2 are already in
        // the filter's list.
        addEdge(*p, 2, 3)->setUpdate(stage_test::failing(), "boom");
        build(2);
        SymbolicState* s = takeState();
        // The exception reaches the caller, yet the list is emptied and the state released, as the
        // next checks show.
        EXPECT_THROW(expansion->put(s), CannotEvaluateExpression);
        EXPECT_EQ(0, expansion->getPassedWaitingList()->size());
        EXPECT_EQ(0, expansion->getPassedWaitingList()->passedSize());
        expectBalanced();
        // The filter works again: nothing of the broken expansion is left.
        out.seen.clear();
        SymbolicState* t = takeState();
        // Location 1 has no outgoing edge, so the expansion emits only the state itself.
        t->locations[0] = p->locations[1];
        EXPECT_TRUE(expansion->put(t));
        EXPECT_EQ("P.1", joined(out.seen));
        expectBalanced();
    }
}
