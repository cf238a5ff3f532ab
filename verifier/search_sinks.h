#ifndef ZALMIR_VERIFIER_SEARCH_SINKS_H
#define ZALMIR_VERIFIER_SEARCH_SINKS_H

// The stages that end a search: they keep what the search found and tell
// the search (their target) when to stop. None reacts to setProperty,
// prepare or finish; every put answers true.

#include "model/pooled_state.h"
#include "model/symbolic_state.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

#include <cstdint>
#include <vector>

namespace verifier
{
    /// Keeps a copy of the last goal state it receives and stops the target.
    class StopSink : public pipeline::Sink<model::SymbolicState>
    {
    public:
        /// target: the search to stop (not owned); costFunction may be null.
        /// A kept state goes back to its pool when the sink goes.
        StopSink(pipeline::Connectable* target, model::CostFunction costFunction);

        /// Keeps a copy of state (the previous one goes back to the pool),
        /// computes its cost, then sends "verifier:STOP" to the target.
        bool put(model::SymbolicState* state) override;

        /// The kept copy, or null.
        model::SymbolicState* getState() const { return state.get(); }
        int32_t getCost() const { return cost; }

    protected:
        /// Replaces the kept state by a copy of source.
        void keep(const model::SymbolicState* source);

        model::PooledState state;
        int32_t cost = 0;
        pipeline::Connectable* target;
        model::CostFunction costFunction;
    };

    /// Keeps the cheapest goal and never stops the search: the cost bound is
    /// published to the target once ("verifier:MINCOST" with the address of the
    /// cost field) and again at every improvement. Requires a cost function.
    class MinCostSink : public StopSink
    {
    public:
        MinCostSink(pipeline::Connectable* target, model::CostFunction costFunction);
        bool put(model::SymbolicState* state) override;
    };

    /// Keeps the most expensive goal and never stops the search.
    class MaxCostSink : public StopSink
    {
    public:
        MaxCostSink(pipeline::Connectable* target, model::CostFunction costFunction);
        bool put(model::SymbolicState* state) override;
    };

    /// Keeps the trace-index pair of a liveness witness and stops the target.
    class TraceStopSink : public pipeline::Sink<trace_index_pair_t>
    {
    public:
        explicit TraceStopSink(pipeline::Connectable* target) : target(target) {}
        bool put(trace_index_pair_t* pair) override;

        int32_t first = -1;
        int32_t second = -1;
        pipeline::Connectable* target;
        bool found = false;
    };

    /// Appends every pair it receives to a list owned by the caller.
    class CollectSuccessorSink : public pipeline::Sink<successor_t>
    {
    public:
        explicit CollectSuccessorSink(std::vector<successor_t>& list) : list(list) {}
        bool put(successor_t* pair) override
        {
            list.push_back(*pair);
            return true;
        }

    private:
        std::vector<successor_t>& list;
    };
}

#endif
