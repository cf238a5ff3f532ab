/*
 * Implements priority resolution at the copy stage's position. put stores interned transitions in
 * collected until the end marker arrives. It then ranks them in the marker's state and forwards
 * the winners, each with a state of its own. rank fills ranked with each transition's channel and
 * highest process priority. One of four strategies is then chosen by partialOrder and by whether
 * the zone has dimension 2 or more. collected, ranked, blocking and blocked are member scratch
 * buffers reused for every state; collected and blocking are cleared after each weighing,
 * including when an exception passes through.
 */
#include "verifier/stages/priority_filter.h"

#include <algorithm>
#include <vector>

#include "dbm/fed.h"
#include "model/clock_expression.h"
#include "model/edge.h"
#include "model/pooled_state.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/search_properties.h"

using model::Constant;
using model::ConstEdgeArray;
using model::Edge;
using model::ExpressionHandle;
using model::joinBalanced;
using model::PooledState;
using model::SymbolicState;
using model::System;

namespace verifier
{
    namespace
    {
        bool hasEdges(ConstEdgeArray transition)
        {
            // Both a null array and an empty one count as having no edges, which is how the end
            // marker is recognised.
            return !transition.isNull() && !transition.isEmpty();
        }

        ExpressionHandle falsity()
        {
            // The constant 0 stands for false when it is evaluated as a condition.
            return ExpressionHandle(new Constant(0));
        }
    }

    void PriorityFilter::setProperty(const char* key, void* value)
    {
        const System* system = nullptr;
        if (pipeline::takeProperty(key, value, verifier::SYSTEM, system) && system != nullptr) {
            partialOrder = !system->totalOrder;
        }
    }

    void PriorityFilter::prepare()
    {
        collected.clear();
    }

    ExpressionHandle PriorityFilter::negateGuard(ConstEdgeArray transition)
    {
        if (!hasEdges(transition)) {
            return falsity();
        }
        auto negation = [](const Edge* edge) {
            // No guard is "true": its negation is "false", never "nothing".
            return edge->clockGuard ? edge->clockGuard->negate() : falsity();
        };
        // A single edge needs no disjunction, so its own negation is returned.
        if (transition[1] == nullptr) {
            return negation(transition[0]);
        }
        // A broadcast may join thousands of edges: a balanced disjunction, as
        // a chain would make its evaluation and release recurse once an edge.
        std::vector<ExpressionHandle> negations;
        for (uint32_t i = 0; transition[i] != nullptr; ++i) {
            negations.push_back(negation(transition[i]));
        }
        // The flag false makes joinBalanced build a disjunction; partialWithClocks passes true to
        // get a conjunction.
        return joinBalanced(negations, 0, negations.size(), false);
    }

    bool PriorityFilter::put(successor_t* pair)
    {
        if (hasEdges(pair->transition)) {
            // The transition is interned because the upstream array is reused for the next
            // emission.
            collected.push_back(ConstEdgeArray::intern(pair->transition));
            return true;
        }
        SymbolicState* state = pair->state;
        // held releases s when put returns, unless partialWithoutClocks has handed it over.
        PooledState held(state);
        try {
            rank(state);
            bool clocks = state->zone.getDimension() >= 2;
            if (partialOrder) {
                if (clocks) {
                    partialWithClocks(state);
                } else {
                    partialWithoutClocks(held);
                }
            } else {
                // Highest first; a stable sort never strays outside the range,
                // whatever the relation looks like.
                std::stable_sort(
                    ranked.begin(), ranked.end(),
                    [this, state](const Ranked& a, const Ranked& b) { return takesPriority(state, a, b); });
                if (clocks) {
                    totalWithClocks(state);
                } else {
                    totalWithoutClocks(state);
                }
            }
        } catch (...) {
            // Left behind, the transitions would be weighed with the next state's.
            collected.clear();
            blocking.clear();
            throw;
        }
        collected.clear();
        blocking.clear();
        return true;
    }

    void PriorityFilter::rank(SymbolicState* state)
    {
        ranked.clear();
        for (ConstEdgeArray transition : collected) {
            Edge* first = transition[0];
            int32_t sync = first->sync ? first->sync->evaluate(*state) : 0;
            // The absolute value is taken in unsigned arithmetic, so that even the most negative
            // int32 does not overflow; for example, sync -3 gives channel 3.
            uint32_t channel = sync < 0 ? 0u - static_cast<uint32_t>(sync) : static_cast<uint32_t>(sync);
            uint32_t priority = 0;
            for (uint32_t i = 0; transition[i] != nullptr; ++i) {
                // The rank uses the largest priority among the edges; for example, edges of
                // priority 1 and 4 rank as 4.
                priority = std::max(priority, static_cast<uint32_t>(transition[i]->process->priority));
            }
            ranked.push_back({transition, channel, priority});
        }
    }

    bool PriorityFilter::takesPriority(const SymbolicState* state, const Ranked& a, const Ranked& b) const
    {
        // A transition never takes priority over its own edge array.
        if (a.transition == b.transition) {
            return false;
        }
        const System& system = *state->system;
        // The channel relation is checked in both directions first; process priority decides only
        // when the channels are unrelated.
        if (system.hasPriority(a.channel, b.channel)) {
            return true;
        }
        if (system.hasPriority(b.channel, a.channel)) {
            return false;
        }
        return a.priority > b.priority;
    }

    void PriorityFilter::pass(SymbolicState* state, ConstEdgeArray transition)
    {
        successor_t pair{state, transition};
        (void)next->put(&pair);
    }

    void PriorityFilter::totalWithoutClocks(SymbolicState* state)
    {
        for (size_t i = 0; i < ranked.size(); ++i) {
            // ranked is sorted highest first, so the first entry that ranked[0] beats ends the top
            // class; for example, priorities 3, 3, 1 pass the first two and stop at the third.
            if (i > 0 && takesPriority(state, ranked[0], ranked[i])) {
                break;
            }
            pass(state->clone(), ranked[i].transition);
        }
    }

    void PriorityFilter::totalWithClocks(SymbolicState* state)
    {
        blocking.clear();
        size_t first = 0;
        while (first < ranked.size()) {
            // Each condition narrows s's zone to where the previous class is disabled; an empty
            // result means lower classes cannot fire anywhere. The narrowing accumulates from
            // class to class.
            for (const ExpressionHandle& condition : blocking) {
                if (condition->evaluate(*state) == 0) {
                    return;  // a higher class is enabled on the whole zone
                }
            }
            blocking.clear();
            size_t end = first + 1;
            // A class is the run of entries from first that ranked[first] does not take priority
            // over.
            while (end < ranked.size() && !takesPriority(state, ranked[first], ranked[end])) {
                ++end;
            }
            for (size_t i = first; i < end; ++i) {
                blocking.push_back(negateGuard(ranked[i].transition));
                // Our own handle keeps the DBMs alive while the copies take them.
                dbm::fed_t zone = state->zone;
                for (const dbm::dbm_node_t* node = zone.getList(); node != nullptr; node = node->next) {
                    // Each DBM gets its own discrete copy, so every transition fires once per DBM.
                    PooledState copy(state->cloneDiscrete());
                    copy->zone.assign(node->dbm);
                    // handOver before pass keeps the PooledState from releasing a state that next
                    // now owns.
                    pass(copy.handOver(), ranked[i].transition);
                }
            }
            first = end;
        }
    }

    void PriorityFilter::partialWithoutClocks(PooledState& held)
    {
        SymbolicState* state = held.get();
        size_t n = ranked.size();
        blocked.assign(n, false);
        size_t last = n;
        for (size_t i = 0; i < n; ++i) {
            // The inner loop stops at the first transition found to take priority over i.
            for (size_t j = 0; j < n && !blocked[i]; ++j) {
                blocked[i] = takesPriority(state, ranked[j], ranked[i]);
            }
            if (!blocked[i]) {
                // last records the final winner, which receives s itself; if no transition wins,
                // last stays n and held releases s in put.
                last = i;
            }
        }
        for (size_t i = 0; i < n; ++i) {
            if (blocked[i]) {
                continue;
            }
            if (i == last) {
                // Handed on before the call: should the next stage fail, it has
                // already disposed of the state.
                pass(held.handOver(), ranked[i].transition);
                return;
            }
            pass(state->clone(), ranked[i].transition);
        }
    }

    void PriorityFilter::partialWithClocks(SymbolicState* state)
    {
        size_t n = ranked.size();
        for (size_t i = 0; i < n; ++i) {
            // Each transition gets a fresh clone, which is released when the blocking condition
            // leaves nothing.
            PooledState copy(state->clone());
            blocking.clear();
            for (size_t j = 0; j < n; ++j) {
                if (takesPriority(state, ranked[j], ranked[i])) {
                    // Only transitions that take priority over i add their negated guards to
                    // blocking.
                    blocking.push_back(negateGuard(ranked[j].transition));
                }
            }
            // Balanced, and clock conjunctions merged once: thousands of
            // higher transitions neither copy constraints in quadratic time
            // nor make the evaluation recurse once a transition.
            if (blocking.empty() || joinBalanced(blocking, 0, blocking.size(), true)->evaluate(*copy) != 0) {
                pass(copy.handOver(), ranked[i].transition);
            }
        }
    }

    pipeline::Connectable* newPriorityFilter()
    {
        return new PriorityFilter();
    }
}
