/*
 * Tests the verifier's state orders and sorting stages against expected orders worked out by hand.
 * Orders come from newStateOrder or PriorityOrder: keys are pushed with an optional state and
 * drained through pop, which answers false once the order is empty. The sorting filters buffer
 * successor pairs on put and pass them on only at flush. A CostSink records each pair's cost in
 * arrival order, which shows the sorted order, and fixture pool sizes show where the states went.
 * The last test puts an ObservableFilter in front of an expansion, so the flush comes only after
 * the whole put returns.
 */
#include "verifier/lists/state_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/exceptions.h"
#include "verifier/list_fixture.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::ConstEdgeArray;
using model::RuntimeError;
using model::SymbolicState;
using verifier::bit_key_t;
using verifier::CostSortingFilter;
using verifier::DISCIPLINE_QUEUE;
using verifier::DISCIPLINE_STACK;
using verifier::ListDiscipline;
using verifier::newStateOrder;
using verifier::PriorityOrder;
using verifier::RandomSortingFilter;
using verifier::StateOrder;
using verifier::successor_t;

namespace
{
    using list_test::Box;
    using list_test::ListNetwork;

    // Turns a small integer into a distinct opaque key, so pop order can be checked without real
    // states.
    const void* keyOf(uintptr_t n)
    {
        return reinterpret_cast<const void*>(n);
    }

    // Priority and cost function for these tests: the state's first integer, which make takes from
    // its third argument, so make(0, 0, 5, ...) costs 5.
    int32_t costFromInteger(const SymbolicState* state)
    {
        return state->integers[0];
    }

    // Pops until the order answers false and returns the keys in pop order, leaving the order
    // empty.
    template <class T>
    std::vector<T> drain(StateOrder<T>& order)
    {
        std::vector<T> out;
        T key;
        while (order.pop(key)) {
            out.push_back(key);
        }
        return out;
    }

    using OrderTest = ListNetwork;

    TEST_F(OrderTest, QueueAndStackPopInAndAgainstPushOrder)
    {
        // Both disciplines get the keys 1 to 4 in the same push order and differ only in pop
        // order.
        for (ListDiscipline kind : {DISCIPLINE_QUEUE, DISCIPLINE_STACK}) {
            std::unique_ptr<StateOrder<const void*>> order(newStateOrder<const void*>(kind));
            for (uintptr_t n = 1; n <= 4; ++n) {
                order->push(nullptr, keyOf(n));
            }
            EXPECT_EQ(order->size(), 4);
            std::vector<const void*> expected = {keyOf(1), keyOf(2), keyOf(3), keyOf(4)};
            if (kind == DISCIPLINE_STACK) {
                // A stack pops the last key pushed first, giving 4, 3, 2, 1.
                std::reverse(expected.begin(), expected.end());
            }
            EXPECT_EQ(drain(*order), expected) << "kind " << kind;
            // Sentinel: a pop on an empty order must leave its out-parameter as it was.
            const void* untouched = keyOf(99);
            EXPECT_FALSE(order->pop(untouched));
            EXPECT_EQ(untouched, keyOf(99));
        }
        // newStateOrder answers null for discipline 3.
        EXPECT_EQ(newStateOrder<const void*>(static_cast<ListDiscipline>(3)), nullptr);
    }

    TEST_F(OrderTest, PriorityOrderSmallestFirstAndLastInFirstOutWithin)
    {
        PriorityOrder<const void*> order;
        order.setProperty(verifier::PRIORITYFUNCTION, reinterpret_cast<void*>(&costFromInteger));
        std::vector<SymbolicState*> states;
        // Keys 1 to 6 get these priorities, so the distinct priorities are 1, 2, 3 and 5, four
        // entries in all, with keys 4, 5 and 6 sharing priority 5.
        const int32_t priorities[] = {3, 1, 2, 5, 5, 5};
        for (uintptr_t n = 0; n < 6; ++n) {
            states.push_back(make(0, 0, priorities[n], 0, Box{0, 1, 0, 1}));
            order.push(states.back(), keyOf(n + 1));
        }
        EXPECT_EQ(order.size(), 6);
        EXPECT_EQ(order.priorityCount(), 4u);
        const void* key;
        ASSERT_TRUE(order.pop(key));
        // Smallest priority first: key 2 holds priority 1.
        EXPECT_EQ(key, keyOf(2));
        EXPECT_EQ(order.priorityCount(), 3u);  // the entry of priority 1 went with its last key
        // Trace: priority 2 gives key 3, priority 3 gives key 1, then priority 5 pops last in
        // first out as 6, 5, 4.
        EXPECT_EQ(drain<const void*>(order),
                  (std::vector<const void*>{keyOf(3), keyOf(1), keyOf(6), keyOf(5), keyOf(4)}));
        EXPECT_EQ(order.priorityCount(), 0u);

        // create yields an empty order of the same kind, without the priority function set on the
        // original, so pushing into it throws Bug.
        std::unique_ptr<StateOrder<const void*>> fresh(order.create());
        EXPECT_EQ(fresh->size(), 0);
        EXPECT_THROW(fresh->push(states[0], keyOf(1)), Bug);  // no priority function
        for (SymbolicState* state : states) {
            state->release();
        }
    }

    // Against a model of the order under a seeded random source: priorities
    // drawn at random, and with "verifier:RANDOMISE" each key goes to the
    // back of its priority when rand() is odd, to the front otherwise.
    TEST_F(OrderTest, RandomisedPriorityOrderFollowsTheSeededSource)
    {
        std::mt19937 draw(12345);
        PriorityOrder<bit_key_t> order;
        order.setProperty(verifier::PRIORITYFUNCTION, reinterpret_cast<void*>(&costFromInteger));
        int one = 1;
        order.setProperty(verifier::RANDOMISE, &one);
        // The same seed is set again before the model is built, so the model replays the rand()
        // sequence, provided the order draws exactly once per push.
        std::srand(77);
        std::map<int32_t, std::deque<bit_key_t>> model;
        for (uint32_t n = 0; n < 200; ++n) {
            // draw() % 7 gives 0 to 6, so priorities run from -3 to 3 and many keys share each
            // one.
            int32_t priority = static_cast<int32_t>(draw() % 7) - 3;
            SymbolicState* state = make(0, 0, priority, 0, Box{0, 1, 0, 1});
            bit_key_t key(n, nullptr);
            order.push(state, key);
            // Released right after push, so the pop order can depend only on what push took from
            // the state.
            state->release();
        }
        std::srand(77);
        // The second generator with the same seed reproduces each key's priority in the same
        // order.
        std::mt19937 again(12345);
        for (uint32_t n = 0; n < 200; ++n) {
            int32_t priority = static_cast<int32_t>(again() % 7) - 3;
            if ((std::rand() & 1) != 0) {
                model[priority].push_back(bit_key_t(n, nullptr));
            } else {
                model[priority].push_front(bit_key_t(n, nullptr));
            }
        }
        // std::map walks priorities in ascending order, so joining the deques gives the smallest
        // priority first, each in its modelled order.
        std::vector<bit_key_t> expected;
        for (auto& entry : model) {
            expected.insert(expected.end(), entry.second.begin(), entry.second.end());
        }
        EXPECT_EQ(drain<bit_key_t>(order), expected);
    }

    // ------------------------------------------------------------------------
    // Sorting stages

    struct CostSink : pipeline::Sink<successor_t>
    {
        // Costs in the order the stage passes the pairs on.
        std::vector<int32_t> costs;
        bool put(successor_t* pair) override
        {
            // Records the cost, then gives the state back to the pool, so pool counts in the tests
            // include every state that reached the sink.
            costs.push_back(pair->state->integers[0]);
            pair->state->release();
            return false;  // the stages ignore what the sink answers
        }
    };

    TEST_F(OrderTest, CostSortingPassesTheCheapestLast)
    {
        CostSortingFilter filter;
        filter.setProperty(verifier::PRUNING, reinterpret_cast<void*>(&costFromInteger));
        CostSink sink;
        filter.connect(&sink);
        uint32_t pool = system->getPoolSize();
        for (int32_t cost : {5, 2, 9, 2}) {
            successor_t pair{make(0, 0, cost, 0, Box{0, 1, 0, 1}), ConstEdgeArray()};
            // put only buffers and answers true, whatever the cost.
            EXPECT_TRUE(filter.put(&pair));
        }
        EXPECT_TRUE(sink.costs.empty());  // nothing before the flush
        EXPECT_FALSE(filter.flush(false));
        EXPECT_TRUE(filter.flush(true));  // empty: nothing passed, the result stays
        // Descending cost order: 5, 2, 9, 2 leave as 9, 5, 2, 2, with the cheapest last.
        EXPECT_EQ(sink.costs, (std::vector<int32_t>{9, 5, 2, 2}));
        // All four states ended in the pool through the sink's release.
        EXPECT_EQ(system->getPoolSize(), pool + 4);
    }

    TEST_F(OrderTest, RandomSortingShufflesWithTheSeededSource)
    {
        RandomSortingFilter filter;
        CostSink sink;
        filter.connect(&sink);
        // One pair: passed on without a draw.
        std::srand(5);
        // The first draw after seeding with 5, kept so that a later rand() shows whether the
        // filter drew.
        int32_t firstDraw = std::rand();
        std::srand(5);
        successor_t single{make(0, 0, 42, 0, Box{0, 1, 0, 1}), ConstEdgeArray()};
        EXPECT_TRUE(filter.put(&single));
        EXPECT_TRUE(filter.flush(false));
        // The same value again: the single pair consumed no draw.
        EXPECT_EQ(std::rand(), firstDraw);
        EXPECT_EQ(sink.costs, std::vector<int32_t>{42});

        sink.costs.clear();
        EXPECT_TRUE(filter.flush(false));  // none buffered: nothing passed on
        EXPECT_TRUE(sink.costs.empty());

        // Model shuffle: for i from 1 to 7, swap element i with the one at rand() % (i + 1), the
        // walk the filter must make under the same seed.
        std::vector<int32_t> expected = {0, 1, 2, 3, 4, 5, 6, 7};
        std::srand(9);
        for (size_t i = 1; i < expected.size(); ++i) {
            size_t j = static_cast<size_t>(std::rand()) % (i + 1);
            std::swap(expected[i], expected[j]);
        }
        std::srand(9);
        for (int32_t n = 0; n < 8; ++n) {
            successor_t pair{make(0, 0, n, 0, Box{0, 1, 0, 1}), ConstEdgeArray()};
            EXPECT_TRUE(filter.put(&pair));
        }
        EXPECT_TRUE(filter.flush(false));
        EXPECT_EQ(sink.costs, expected);
    }

    TEST_F(OrderTest, ADestroyedSortingStageReturnsItsBufferedStates)
    {
        uint32_t pool = system->getPoolSize();
        {
            // No sink is connected, so the buffered state can only go back through the destructor.
            CostSortingFilter filter;
            successor_t pair{make(0, 0, 1, 0, Box{0, 1, 0, 1}), ConstEdgeArray()};
            EXPECT_TRUE(filter.put(&pair));
        }
        // The one buffered state is back in the pool.
        EXPECT_EQ(system->getPoolSize(), pool + 1);
    }

    int32_t failingCost(const SymbolicState* state)
    {
        // Cost 7 is made to fail, so one pair throws while others still get a cost.
        if (state->integers[0] == 7) {
            throw RuntimeError("cost cannot be computed");
        }
        return state->integers[0];
    }

    // A pair whose cost cannot be computed is never buffered: its state goes
    // back to the pool at once, while the pairs buffered before it stay.
    TEST_F(OrderTest, APairWhoseCostFailsReturnsItsState)
    {
        uint32_t pool = system->getPoolSize();
        CostSortingFilter filter;
        filter.setProperty(verifier::PRUNING, reinterpret_cast<void*>(&failingCost));
        CostSink sink;
        filter.connect(&sink);
        successor_t kept{make(0, 0, 3, 0, Box{0, 1, 0, 1}), ConstEdgeArray()};
        EXPECT_TRUE(filter.put(&kept));
        successor_t failing{make(0, 0, 7, 0, Box{0, 1, 0, 1}), ConstEdgeArray()};
        EXPECT_THROW(filter.put(&failing), RuntimeError);
        // Only the failing pair's state is back at this point; the kept pair is still buffered.
        EXPECT_EQ(system->getPoolSize(), pool + 1);
        EXPECT_TRUE(filter.flush(true));
        EXPECT_EQ(sink.costs, std::vector<int32_t>{3});
        // The kept pair reached the sink and was released there, making two.
        EXPECT_EQ(system->getPoolSize(), pool + 2);
    }
}

namespace
{
    using SortingChain = list_test::ListNetwork;

    /// Stands for the expansion of one state: puts three successors with
    /// costs 2, 7 and 4 into the sorting stage.
    struct Expansion : pipeline::Sink<SymbolicState>
    {
        // Fixture that makes the successor states.
        SortingChain* network;
        // Stage that receives each successor pair.
        pipeline::Sink<successor_t>* sorting;
        bool put(SymbolicState* state) override
        {
            for (int32_t cost : {2, 7, 4}) {
                // Each successor is made fresh and handed over as its own pair.
                successor_t pair{network->make(0, 0, cost, 0, Box{0, 1, 0, 1}), ConstEdgeArray()};
                EXPECT_TRUE(sorting->put(&pair));
            }
            (void)state;
            return true;
        }
    };

    // The chain's observable stage flushes the sorting stage once the whole
    // expansion has returned; only then do the successors go on, sorted.
    TEST_F(SortingChain, TheObservableStageReleasesTheSortedSuccessors)
    {
        CostSortingFilter sorting;
        sorting.setProperty(verifier::PRUNING, reinterpret_cast<void*>(&costFromInteger));
        CostSink sink;
        sorting.connect(&sink);
        Expansion expansion;
        expansion.network = this;
        expansion.sorting = &sorting;
        // The observable stage is given the sorting stage to flush and passes each state on to the
        // expansion connected below.
        pipeline::ObservableFilter<SymbolicState> observable(&sorting);
        observable.connect(&expansion);
        SymbolicState* source = make(0, 0, 0, 0, Box{0, 1, 0, 1});
        EXPECT_TRUE(observable.put(source));
        // Already sorted when put returns: costs 2, 7, 4 arrive as 7, 4, 2.
        EXPECT_EQ(sink.costs, (std::vector<int32_t>{7, 4, 2}));
        source->release();
    }
}
