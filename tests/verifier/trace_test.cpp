// The trace store's records and the shapes of the traces it builds, the
// trace-store filter in a chain, and the joining of traces.

#include "verifier/stages/trace_store_filter.h"
#include "verifier/trace.h"
#include "verifier/trace_store.h"

#include "model/network_fixture.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using model::Bug;
using model::ConstEdgeArray;
using model::Edge;
using model::SymbolicState;
using verifier::ConcatTrace;
using verifier::concatTraces;
using verifier::FilterConfiguration;
using verifier::MemoryTraceStore;
using verifier::MTSTrace;
using verifier::NullTrace;
using verifier::OneStepTrace;
using verifier::successor_t;
using verifier::Trace;
using verifier::TraceStoreFilter;

namespace
{
    /// Distinct interned transitions, each of one edge; named "t0", "t1", ...
    struct Transitions
    {
        std::vector<base::Ref<Edge>> edges;
        std::vector<ConstEdgeArray> arrays;

        explicit Transitions(int n)
        {
            for (int i = 0; i < n; ++i) {
                edges.emplace_back(new Edge);
                Edge* array[2] = {edges.back().get(), nullptr};
                arrays.push_back(ConstEdgeArray::intern(ConstEdgeArray(array)));
            }
        }
        ConstEdgeArray operator[](int i) const { return arrays[static_cast<size_t>(i)]; }

        /// The names of a trace's transitions from its cursor on, "" for the
        /// empty transition, "?" for an unknown one.
        std::string read(Trace& trace) const
        {
            std::string text;
            while (!trace.atEnd()) {
                text += name(trace.current()) + " ";
                trace.advance();
            }
            return text;
        }
        std::string name(ConstEdgeArray transition) const
        {
            for (size_t i = 0; i < arrays.size(); ++i) {
                if (transition == arrays[i]) {
                    return "t" + std::to_string(i);
                }
            }
            return transition.isEmpty() ? "" : "?";
        }
    };

    bool isNullTrace(const base::Ref<Trace>& trace)
    {
        return dynamic_cast<NullTrace*>(trace.get()) != nullptr;
    }

    /// The tree used below (record: transition, parent):
    ///   0: root        1: t1 <- 0     2: t2 <- 1     3: t3 <- 1
    ///   4: t4 <- 2     5: root        6: t6 <- 5
    struct TreeStore : ::testing::Test
    {
        Transitions t{8};
        base::Ref<MemoryTraceStore> store{new MemoryTraceStore};

        void SetUp() override
        {
            const int32_t parents[] = {-1, 0, 1, 1, 2, -1, 5};
            for (int32_t i = 0; i < 7; ++i) {
                ConstEdgeArray transition = parents[i] == -1 ? ConstEdgeArray() : t[i];
                ASSERT_EQ(i, store->push(transition, parents[i]));
            }
        }
    };
}

TEST_F(TreeStore, OneIndexTracesRunFromTheRoot)
{
    struct Case
    {
        int32_t index;
        bool null;
        std::string transitions;
    };
    const Case cases[] = {
        {0, false, ""},  // a root's record: an empty MTSTrace, not a NullTrace
        {1, false, "t1 "},
        {4, false, "t1 t2 t4 "},
        {3, false, "t1 t3 "},
        {6, false, "t6 "},
        {-1, true, ""},
        {7, true, ""},  // the number of records
        // Regression: a negative index other than -1 was walked as a record.
        {-2, true, ""},
        {INT32_MIN, true, ""},
    };
    for (const Case& c : cases) {
        base::Ref<Trace> trace = store->createTrace(c.index);
        EXPECT_EQ(c.null, isNullTrace(trace)) << c.index;
        EXPECT_EQ(c.transitions, t.read(*trace)) << c.index;
        EXPECT_EQ(c.transitions.size() / 3, trace->size()) << c.index;
    }
    EXPECT_TRUE(store->createTrace(-1)->current().isEmpty());
}

TEST_F(TreeStore, TwoIndexTracesRunFromAnAncestor)
{
    struct Case
    {
        int32_t from;
        int32_t to;
        bool null;
        std::string transitions;
    };
    const Case cases[] = {
        {1, 2, false, "t2 "},                           // a child
        {0, 4, false, "t1 t2 t4 "},                     // from the root
        {1, 4, false, "t2 t4 "},    {2, 2, true, ""},   // equal
        {2, -1, true, ""},          {2, -7, true, ""},  // every negative target
        {2, 7, true, ""},                               // beyond the records
        {7, 2, true, ""},
    };
    for (const Case& c : cases) {
        base::Ref<Trace> trace = store->createTrace(c.from, c.to);
        EXPECT_EQ(c.null, isNullTrace(trace)) << c.from << " " << c.to;
        EXPECT_EQ(c.transitions, t.read(*trace)) << c.from << " " << c.to;
    }

    // Not a proper ancestor: a sibling, a descendant, another tree, -1, below -1.
    const std::pair<int32_t, int32_t> invalid[] = {{3, 4}, {4, 1}, {5, 4}, {-1, 4}, {-3, 4}};
    for (auto [from, to] : invalid) {
        try {
            (void)store->createTrace(from, to);
            ADD_FAILURE() << from << " " << to << " did not throw";
        } catch (const Bug& e) {
            EXPECT_STREQ("Invalid arguments in call to MemoryTraceStore::createTrace", e.what());
        }
    }
    EXPECT_EQ(7u, store->size());
}

TEST_F(TreeStore, PushAndPopWorkAtTheEnd)
{
    EXPECT_EQ(7, store->push(t[7], 4));
    EXPECT_EQ("t1 t2 t4 t7 ", t.read(*store->createTrace(7)));
    store->pop();
    EXPECT_EQ(7u, store->size());
    EXPECT_TRUE(isNullTrace(store->createTrace(7)));
    EXPECT_EQ(7, store->push(t[3], 6));  // the index is reused
    EXPECT_EQ("t6 t3 ", t.read(*store->createTrace(7)));

    // A parent must be stored already, so that every walk ends at a root.
    EXPECT_THROW(store->push(t[1], 8), Bug);
    EXPECT_THROW(store->push(t[1], -2), Bug);
    EXPECT_EQ(8u, store->size());

    base::Ref<MemoryTraceStore> empty(new MemoryTraceStore);
    EXPECT_THROW(empty->pop(), Bug);
}

TEST_F(TreeStore, TracesOutliveTheStore)
{
    base::Ref<Trace> trace = store->createTrace(4);
    store = base::Ref<MemoryTraceStore>();
    EXPECT_EQ("t1 t2 t4 ", t.read(*trace));
}

TEST(Trace, CursorsRewindAndStopAtTheEnd)
{
    Transitions t(3);
    MTSTrace mts;
    mts.pushFront(t[2]);
    mts.pushFront(t[1]);
    mts.rewind();
    OneStepTrace one(t[0]);
    NullTrace none;
    struct Case
    {
        Trace* trace;
        std::string transitions;
    };
    const Case cases[] = {{&mts, "t1 t2 "}, {&one, "t0 "}, {&none, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.transitions, t.read(*c.trace));
        c.trace->advance();  // at the end: nothing happens
        EXPECT_TRUE(c.trace->atEnd());
        c.trace->rewind();
        EXPECT_EQ(c.transitions, t.read(*c.trace));
    }
}

TEST(Trace, ConcatenationJoinsNonEmptyParts)
{
    Transitions t(4);
    base::Ref<MemoryTraceStore> store(new MemoryTraceStore);
    store->push(ConstEdgeArray(), -1);
    store->push(t[0], 0);
    store->push(t[1], 1);
    store->push(t[2], 2);
    base::Ref<Trace> stem = store->createTrace(1);
    base::Ref<Trace> loop = store->createTrace(1, 3);
    base::Ref<Trace> empty = store->createTrace(0);
    base::Ref<Trace> null = store->createTrace(-1);

    EXPECT_EQ(loop.get(), concatTraces(empty, loop).get());
    EXPECT_EQ(stem.get(), concatTraces(stem, null).get());
    EXPECT_EQ(null.get(), concatTraces(empty, null).get());

    base::Ref<Trace> whole = concatTraces(stem, loop);
    ASSERT_NE(nullptr, dynamic_cast<ConcatTrace*>(whole.get()));
    EXPECT_EQ(3u, whole->size());
    EXPECT_EQ("t0 t1 t2 ", t.read(*whole));
    whole->advance();
    EXPECT_TRUE(whole->atEnd());
    whole->rewind();
    EXPECT_EQ("t0 t1 t2 ", t.read(*whole));

    EXPECT_THROW(concatTraces(stem, base::Ref<Trace>()), Bug);
}

namespace
{
    /// A store in a chain before a sink that answers as told, or throws.
    struct Recording : model_test::Network
    {
        Transitions t{2};
        base::Ref<MemoryTraceStore> store{new MemoryTraceStore};
        std::unique_ptr<TraceStoreFilter> filter;
        std::function<bool(successor_t*)> answer;
        std::vector<int32_t> seen;  ///< trace indices the sink saw
        std::unique_ptr<pipeline::Sink<successor_t>> sink;

        void SetUp() override
        {
            Network::SetUp();
            addProcess("P", 1);
            system->finalise();
            filter.reset(FilterConfiguration().createAs<TraceStoreFilter>(verifier::TRACESTORE_FILTER));
            filter->setProperty(verifier::TRACESTORE, store.get());
            sink.reset(pipeline::makeSinkAdapter<successor_t>([this](successor_t* item) {
                // The sink owns the state it is given: it returns it first.
                seen.push_back(item->state->traceIndex);
                item->state->release();
                return answer(item);
            }));
            filter->connect(sink.get());
            filter->prepare();
        }
        void TearDown() override
        {
            filter.reset();
            Network::TearDown();
        }

        /// A state whose trace index is its source's record.
        SymbolicState* successorOf(int32_t record)
        {
            SymbolicState* state = takeState();
            state->traceIndex = record;
            return state;
        }
    };
}

TEST_F(Recording, KeptSuccessorsAreRecordedAndRefusedOnesPopped)
{
    int32_t root = store->push(ConstEdgeArray(), -1);
    answer = [](successor_t*) { return true; };
    successor_t kept{successorOf(root), t[0]};
    EXPECT_TRUE(filter->put(&kept));

    answer = [](successor_t*) { return false; };
    successor_t refused{successorOf(1), t[1]};
    EXPECT_FALSE(filter->put(&refused));

    // The sink saw the new records; the refused one was removed again.
    EXPECT_EQ((std::vector<int32_t>{1, 2}), seen);
    EXPECT_EQ(2u, store->size());
    EXPECT_EQ("t0 ", t.read(*store->createTrace(1)));
    EXPECT_EQ(1u, system->getPoolSize());  // the second state reused the first
}

TEST_F(Recording, AnErrorDownstreamLeavesTheStateToTheStageThatHasIt)
{
    int32_t root = store->push(ConstEdgeArray(), -1);
    answer = [](successor_t*) -> bool { throw std::runtime_error("downstream"); };
    successor_t item{successorOf(root), t[0]};
    EXPECT_THROW(filter->put(&item), std::runtime_error);
    EXPECT_EQ(1u, system->getPoolSize());  // released once, by the sink

    // A push that fails (here: a parent that is not stored) returns the state.
    answer = [](successor_t*) { return true; };
    successor_t orphan{successorOf(5), t[0]};
    EXPECT_THROW(filter->put(&orphan), Bug);
    EXPECT_EQ(1u, system->getPoolSize());
    EXPECT_EQ(1u, seen.size());
}

TEST_F(Recording, WithoutAStoreSuccessorsPassUnrecorded)
{
    filter->setProperty(verifier::TRACESTORE, nullptr);
    EXPECT_EQ(1, store->getRefCount());  // the filter let go of its reference
    answer = [](successor_t*) { return true; };
    successor_t item{successorOf(-1), t[0]};
    EXPECT_TRUE(filter->put(&item));
    EXPECT_EQ((std::vector<int32_t>{-1}), seen);
}
