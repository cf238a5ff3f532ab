/*
 * Implements the stages that end a search. StopSink and TraceStopSink keep what they receive and
 * send the stop key to their target. The cost sinks keep a goal only when its cost beats the best
 * so far, and never stop the search.
 */
#include "verifier/search_sinks.h"

#include "verifier/search_properties.h"

using model::CostFunction;
using model::SymbolicState;

namespace verifier
{
    namespace
    {
        // Starting bound: MinCostSink begins at it and MaxCostSink at its negation, so a first
        // goal costing less, or more, replaces it.
        constexpr int32_t NO_COST_BOUND = 1073741823;

        void sendStop(pipeline::Connectable* target)
        {
            // Receivers react to the key alone; the pointer is to a local that ends when sendStop
            // returns.
            bool stop = true;
            target->setProperty(verifier::STOP, &stop);
        }
    }

    StopSink::StopSink(pipeline::Connectable* target, CostFunction costFunction)
        : target(target), costFunction(costFunction)
    {
    }

    void StopSink::keep(const SymbolicState* source)
    {
        // Copy before giving the old one back: source may be the kept state's
        // pool neighbour, never the kept state itself.
        state = model::PooledState(source->clone());
    }

    bool StopSink::put(SymbolicState* goal)
    {
        keep(goal);
        if (costFunction != nullptr) {
            // Without a cost function, cost keeps its previous value, which is 0 at first.
            cost = costFunction(goal);
        }
        sendStop(target);
        return true;
    }

    MinCostSink::MinCostSink(pipeline::Connectable* target, CostFunction costFunction)
        : StopSink(target, costFunction)
    {
        cost = NO_COST_BOUND;
        // The target gets the address of cost, so it can read the bound before any goal arrives.
        target->setProperty(verifier::MINCOST, &cost);
    }

    bool MinCostSink::put(SymbolicState* goal)
    {
        // Without a criterion every goal costs the same: the first one is kept.
        const int32_t c = costFunction != nullptr ? costFunction(goal) : 0;
        // The comparison is strict, so a goal of equal cost does not replace the kept one. Costs
        // 5, 3, 3 keep the second goal.
        if (c < cost) {
            cost = c;
            target->setProperty(verifier::MINCOST, &cost);
            keep(goal);
        }
        return true;
    }

    MaxCostSink::MaxCostSink(pipeline::Connectable* target, CostFunction costFunction)
        : StopSink(target, costFunction)
    {
        cost = -NO_COST_BOUND;
    }

    bool MaxCostSink::put(SymbolicState* goal)
    {
        const int32_t c = costFunction != nullptr ? costFunction(goal) : 0;
        if (c > cost) {
            cost = c;
            keep(goal);
        }
        return true;
    }

    bool TraceStopSink::put(trace_index_pair_t* pair)
    {
        found = true;
        first = pair->first;
        second = pair->second;
        sendStop(target);
        return true;
    }
}
