// The DFS stack's cycle test on hand-made stacks over compiled one-process
// models (clock x is clock 1, y clock 2), and the waiting stack.

#include "liveness_search.h"

#include "dbm/bound.h"
#include "model/edge.h"
#include "model/process.h"
#include "verifier/checkers/dfs_stack.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using model::Bug;
using model::ConstEdgeArray;
using model::Edge;
using model::SymbolicState;

using namespace liveness_test;
using verifier::DFSStack;
using verifier::newStoragePassedList;
using verifier::PassedList;
using verifier::successor_t;
using verifier::WaitingStack;

namespace
{
    /// x_i - x_j <= c.
    dbm::difference_constraint_t le(int32_t i, int32_t j, int32_t c)
    {
        return {i, j, dbm_bound_le(c)};
    }

    struct DFSStackTest : LivenessSearch
    {
        DFSStack stack;
        WitnessSink output;
        std::unique_ptr<PassedList> passed;
        int32_t nextIndex = 0;

        void setUpStack()
        {
            output.stops = false;
            passed.reset(newStoragePassedList());
            passed->setProperty(verifier::SYSTEM, system.get());
            passed->prepare();
            stack.setProperty(verifier::SYSTEM, system.get());
            stack.setProperty(verifier::PASSEDLIST, passed.get());
            stack.connect(&output);
        }

        /// The initial state's locations at location `location` of process 0,
        /// every clock at least 0 and the constraints, with a fresh trace index.
        SymbolicState* state(const char* location,
                             std::initializer_list<dbm::difference_constraint_t> constraints)
        {
            SymbolicState* s = system->getInitialState();
            for (const auto& l : system->processes[0]->locations) {
                if (l->name == location) {
                    s->locations[0] = l;
                }
            }
            s->zone.make_unbounded();
            std::vector<dbm::difference_constraint_t> all(constraints);
            EXPECT_TRUE(s->constrain(all.data(), static_cast<uint32_t>(all.size())));
            s->traceIndex = nextIndex++;
            return s;
        }

        /// The transition of the process's edge number k.
        ConstEdgeArray edge(uint32_t k)
        {
            Edge* edges[2] = {system->processes[0]->getEdges().at(k).get(), nullptr};
            return ConstEdgeArray::intern(ConstEdgeArray(edges));
        }

        void push(SymbolicState* s, ConstEdgeArray t)
        {
            successor_t pair{s, t};
            EXPECT_TRUE(stack.put(&pair));
        }
    };
}

TEST_F(DFSStackTest, CycleInAPartOfTheEntrysZone)
{
    // The loop x >= 2 without reset: from x in [2, 3] it goes round forever;
    // the successor [2, 3] does not cover the entry [0, 3].
    load("clock x; process P() { state A; init A; trans A -> A { guard x >= 2; }; } system P;");
    setUpStack();
    push(state("A", {le(1, 0, 3)}), ConstEdgeArray::empty());
    SymbolicState* successor = state("A", {le(0, 1, -2), le(1, 0, 3)});
    push(successor, edge(0));
    EXPECT_EQ(1, output.reports);
    EXPECT_EQ(0, output.first);
    EXPECT_EQ(1, output.second);
    EXPECT_EQ(1u, stack.depth()) << "the closing successor is not pushed";
    EXPECT_TRUE(stack.isClosing(successor));
    stack.clear();
    EXPECT_FALSE(stack.isClosing(successor));
    EXPECT_EQ(POOL, system->getPoolSize());
}

TEST_F(DFSStackTest, RefinementThatEmptiesAZoneIsNoCycle)
{
    // Every round takes a time unit (y >= 1, y reset) and x grows: the
    // successor x - y in [2, 3], x <= 3 has points in common with the
    // entry x - y in [1, 3], x <= 3, but no valuation goes round again.
    load("clock x, y; process P() { state A; init A; trans A -> A { guard y >= 1; assign y = 0; }; } system "
         "P;");
    setUpStack();
    push(state("A", {le(1, 0, 3), le(0, 1, 0), le(2, 1, -1), le(1, 2, 3)}), ConstEdgeArray::empty());
    push(state("A", {le(1, 0, 3), le(2, 1, -2), le(1, 2, 3)}), edge(0));
    EXPECT_EQ(0, output.reports);
    EXPECT_EQ(2u, stack.depth());
    // The same successor with x - y in [1, 3] covers the top entry: a cycle
    // by the inclusion test alone.
    push(state("A", {le(1, 0, 3), le(2, 1, -1), le(1, 2, 3)}), edge(0));
    EXPECT_EQ(1, output.reports);
    EXPECT_EQ(1, output.first);
    EXPECT_EQ(2, output.second);
    stack.clear();
    EXPECT_EQ(POOL, system->getPoolSize());
}

TEST_F(DFSStackTest, DisjointZoneOfTheSameDiscreteStateIsPushed)
{
    load("clock x; process P() { state A; init A; trans A -> A { guard x >= 2; }; } system P;");
    setUpStack();
    push(state("A", {le(1, 0, 1)}), ConstEdgeArray::empty());
    push(state("A", {le(0, 1, -2), le(1, 0, 3)}), edge(0));
    EXPECT_EQ(0, output.reports);
    EXPECT_EQ(2u, stack.depth());
    stack.clear();
    EXPECT_EQ(POOL, system->getPoolSize());
}

TEST_F(DFSStackTest, CycleOverTwoStepsRefinedBackwards)
{
    // A (x <= 2) -> B at x >= 1; B (x <= 4) -> A at x >= 3 resetting x. The
    // successor A with x in [0, 1] covers no entry; the backward walk gives
    // B the part [3, 4], and the refinement settles on x = 1 in A.
    load("clock x; process P() { state A { x <= 2 }, B { x <= 4 }; init A;"
         " trans A -> B { guard x >= 1; }, B -> A { guard x >= 3; assign x = 0; }; } system P;");
    setUpStack();
    push(state("A", {le(1, 0, 2)}), ConstEdgeArray::empty());
    push(state("B", {le(0, 1, -1), le(1, 0, 4)}), edge(0));
    push(state("A", {le(1, 0, 1)}), edge(1));
    EXPECT_EQ(1, output.reports);
    EXPECT_EQ(0, output.first);
    EXPECT_EQ(2, output.second);
    EXPECT_EQ(2u, stack.depth());
    // The B entry holding only x in [1, 2], from which B -> A (x >= 3) can
    // never be taken: the backward walk empties B's part, and the cycle fails.
    stack.clear();
    push(state("A", {le(1, 0, 2)}), ConstEdgeArray::empty());
    push(state("B", {le(0, 1, -1), le(1, 0, 2)}), edge(0));
    output.reports = 0;
    push(state("A", {le(1, 0, 1)}), edge(1));
    EXPECT_EQ(0, output.reports);
    EXPECT_EQ(3u, stack.depth());
    stack.clear();
    EXPECT_EQ(POOL, system->getPoolSize());
}

TEST_F(DFSStackTest, PopStoresTheStateInThePassedListClearDoesNot)
{
    load("clock x; process P() { state A; init A; trans A -> A { guard x >= 2; }; } system P;");
    setUpStack();
    push(state("A", {le(1, 0, 1)}), ConstEdgeArray::empty());
    push(state("A", {le(0, 1, -2), le(1, 0, 3)}), edge(0));
    stack.pop();
    EXPECT_EQ(1u, stack.depth());
    SymbolicState* probe = state("A", {le(0, 1, -2), le(1, 0, 3)});
    successor_t covered{probe, edge(0)};
    EXPECT_FALSE(passed->put(&covered)) << "the popped state is in the passed list";
    stack.clear();
    SymbolicState* other = state("A", {le(1, 0, 1)});
    successor_t notStored{other, ConstEdgeArray::empty()};
    pipeline::Sink<successor_t>* release = pipeline::makeSinkAdapter<successor_t>([](successor_t* pair) {
        pair->state->release();
        return true;
    });
    passed->connect(release);
    EXPECT_TRUE(passed->put(&notStored)) << "a cleared state is not in the passed list";
    delete release;
    EXPECT_THROW(stack.pop(), Bug);
    EXPECT_EQ(POOL, system->getPoolSize());
}

TEST(WaitingStack, LastInFirstOutWithoutEndMarkers)
{
    WaitingStack waiting;
    SymbolicState* const a = reinterpret_cast<SymbolicState*>(0x10);
    SymbolicState* const b = reinterpret_cast<SymbolicState*>(0x20);
    successor_t end{a, ConstEdgeArray::empty()};
    EXPECT_TRUE(waiting.put(&end));
    EXPECT_EQ(0, waiting.size());
    Edge* const* none = nullptr;
    successor_t noArray{a, ConstEdgeArray(none)};
    EXPECT_TRUE(waiting.put(&noArray));
    EXPECT_EQ(0, waiting.size());
    // Arrays with edges: any non-null pointer serves, the stack only interns them.
    Edge* first[2] = {reinterpret_cast<Edge*>(0x100), nullptr};
    Edge* second[2] = {reinterpret_cast<Edge*>(0x200), nullptr};
    successor_t one{a, ConstEdgeArray(first)};
    successor_t two{b, ConstEdgeArray(second)};
    EXPECT_TRUE(waiting.put(&one));
    first[0] = reinterpret_cast<Edge*>(0x300);  // the stack holds an interned copy
    EXPECT_TRUE(waiting.put(&two));
    EXPECT_EQ(2, waiting.size());
    successor_t out{nullptr, ConstEdgeArray()};
    ASSERT_TRUE(waiting.get(&out));
    EXPECT_EQ(b, out.state);
    EXPECT_EQ(reinterpret_cast<Edge*>(0x200), out.transition[0]);
    ASSERT_TRUE(waiting.get(&out));
    EXPECT_EQ(a, out.state);
    EXPECT_EQ(reinterpret_cast<Edge*>(0x100), out.transition[0]);
    EXPECT_FALSE(waiting.get(&out));
    EXPECT_TRUE(waiting.put(&one));
    waiting.clear();
    EXPECT_TRUE(waiting.isEmpty());
}
