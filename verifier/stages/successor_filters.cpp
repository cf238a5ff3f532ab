/*
 * Implements the copy, successor, delay, query and successor-to-state stages. LazyCopyFilter holds
 * back one interned transition and pairs it with a clone of the state. At the end marker it pairs
 * the held transition with the received state itself. SuccessorFilter, DelayFilter and QueryFilter
 * wrap their state in a PooledState, so a refusal or an exception releases it. The first two hand
 * the state over only right before next->put.
 */
#include "verifier/stages/successor_filters.h"

#include "dbm/fed.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::ConstEdgeArray;
using model::Edge;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
    namespace
    {
        /// The end marker and the transition of the initial state carry no edge;
        /// they are recognised by content, never by the address of an array.
        bool hasEdges(ConstEdgeArray transition)
        {
            return !transition.isNull() && !transition.isEmpty();
        }
    }

    void LazyCopyFilter::prepare()
    {
        // Drops a transition left pending by an earlier, interrupted run.
        pending = ConstEdgeArray::empty();
    }

    bool LazyCopyFilter::put(successor_t* pair)
    {
        try {
            if (!hasEdges(pair->transition)) {
                // An end marker with nothing pending means the state had no transitions, so the
                // state is released.
                if (pending.isEmpty()) {
                    pair->state->release();
                    return true;
                }
                successor_t last{pair->state, pending};
                // pending is cleared before forwarding, so the next state starts with nothing held
                // back.
                pending = ConstEdgeArray::empty();
                (void)next->put(&last);
                return true;
            }
            if (!pending.isEmpty()) {
                // The transition held back gets a clone; the received state is saved for whichever
                // transition comes last.
                successor_t copy{pair->state->clone(), pending};
                (void)next->put(&copy);
            }
            // The transition filter overwrites its array with the next emission.
            pending = ConstEdgeArray::intern(pair->transition);
        } catch (...) {
            pending = ConstEdgeArray::empty();
            throw;
        }
        return true;
    }

    void SuccessorFilter::setProperty(const char* key, void* value)
    {
        pipeline::takeProperty(key, value, verifier::SPACEOPT, reduction);
    }

    bool SuccessorFilter::put(successor_t* pair)
    {
        PooledState held(pair->state);
        SymbolicState* state = held.get();
        ConstEdgeArray transition = pair->transition;
        if (hasEdges(transition)) {
            for (uint32_t i = 0; transition[i] != nullptr; ++i) {
                // Evaluating a guard constrains the zone; at the first false guard, held releases
                // the state.
                if (!transition[i]->evaluateClockGuard(*state)) {
                    return false;
                }
            }
            for (uint32_t i = 0; transition[i] != nullptr; ++i) {
                Edge* edge = transition[i];
                // Locations are changed only after every guard has held.
                state->locations[edge->process->index] = edge->target;
            }
        } else {
            // A null transition is normalised to the empty array before the updates run.
            transition = ConstEdgeArray::empty();
        }
        state->system->applyUpdates(*state, transition);
        // With REDUCTION_NONE every state is persistent. With REDUCTION_CONSERVATIVE a state is
        // persistent when no process is committed. In every other case isTransient decides.
        if (reduction == REDUCTION_NONE || (reduction == REDUCTION_CONSERVATIVE && !state->hasCommitted())) {
            state->persistent = 1;
        } else {
            state->persistent = state->isTransient(transition) ? 0 : 1;
        }
        held.handOver();
        return next->put(pair);
    }

    bool DelayFilter::put(successor_t* pair)
    {
        PooledState held(pair->state);
        SymbolicState* state = held.get();
        // Time may not pass in urgent or committed locations or while an urgent synchronisation is
        // enabled; the invariants apply either way.
        if (!state->hasUrgentOrCommitted() && !state->isUrgentSyncEnabled()) {
            state->delay();
        }
        if (!state->applyInvariants()) {
            return false;
        }
        held.handOver();
        return next->put(pair);
    }

    void QueryFilter::setProperty(const char* key, void* value)
    {
        pipeline::takeProperty(key, value, verifier::EXPRESSION, query);
    }

    bool QueryFilter::put(SymbolicState* state)
    {
        // The sink copies what it keeps: the state stays ours to the end.
        const PooledState held(state);
        // This check comes after held is built, so the state is still released when Bug is thrown.
        if (!query) {
            throw Bug("Query filter used without a query");
        }
        if (query->evaluate(*state) != 0) {
            // Our own handle keeps the satisfying DBMs alive while the state's
            // zone is reassigned to one of them at a time, and while the sink
            // changes that zone.
            const dbm::fed_t satisfying = state->zone;
            for (const dbm::dbm_node_t* node = satisfying.getList(); node != nullptr; node = node->next) {
                // The same state object goes to the sink once per satisfying DBM, with that DBM as
                // its whole zone.
                state->zone.assign(node->dbm);
                (void)next->put(state);
            }
        }
        return true;
    }

    bool SuccessorToSymbolicStateFilter::put(successor_t* pair)
    {
        // The state, and ownership of it, goes to next; the transition is dropped.
        return next->put(pair->state);
    }

    pipeline::Connectable* newCopyFilter()
    {
        return new LazyCopyFilter();
    }

    pipeline::Connectable* newSuccessorFilter()
    {
        return new SuccessorFilter();
    }

    pipeline::Connectable* newDelayFilter()
    {
        return new DelayFilter();
    }

    pipeline::Connectable* newQueryFilter()
    {
        return new QueryFilter();
    }

    SuccessorToSymbolicStateFilter* newSuccessorToSymbolicStateFilter()
    {
        return new SuccessorToSymbolicStateFilter();
    }

    SuccessorPairFilter* requireCopyFilter(SuccessorPairFilter* copy)
    {
        // A null copy stage is treated as a wiring bug.
        if (copy == nullptr) {
            throw Bug("Copy filter missing");
        }
        return copy;
    }
}
