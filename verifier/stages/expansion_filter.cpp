/*
 * Re-expands stored states so that the transient successors the space optimisation dropped are
 * seen again. The constructor makes the members, setProperty forwards keys and builds the private
 * list from the factory, and prepare wires them in front of next. put then uses that private list
 * as a worklist: each state it yields is retrieved, dropped and expanded again until no new
 * transient state appears, and the original state is passed on last.
 */
#include "verifier/stages/expansion_filter.h"

#include "model/edge.h"
#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/stages/successor_filters.h"

using model::Bug;
using model::ConstEdgeArray;
using model::Edge;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
    ExpansionFilter::ExpansionFilter(FilterConfiguration* filters)
    {
        // Each member joins the collection as soon as it exists, so that a
        // failing creation leaves nothing behind.
        transitionFilter =
            filters->createAs<pipeline::Filter<SymbolicState, successor_t>>(verifier::TRANSITION_FILTER);
        collection.add(transitionFilter);
        copyFilter = filters->createAs<PairFilter>(verifier::COPY_FILTER);
        collection.add(copyFilter);
        successorFilter = filters->createAs<PairFilter>(verifier::SUCCESSOR_FILTER);
        collection.add(successorFilter);
        delayFilter = filters->createAs<PairFilter>(verifier::DELAY_FILTER);
        collection.add(delayFilter);
        // The successor-to-state stage is made directly rather than from the configuration, so it
        // is never null.
        successorToState = newSuccessorToSymbolicStateFilter();
        collection.add(successorToState);
        traceStoreFilter = filters->createAs<PairFilter>(verifier::TRACESTORE_FILTER);
        collection.add(traceStoreFilter);
    }

    ExpansionFilter::~ExpansionFilter() = default;

    void ExpansionFilter::setProperty(const char* key, void* value)
    {
        // The statistics of this internal list would be counted twice.
        if (key == verifier::STATISTICS) {
            return;
        }
        // Members see each key before this stage acts on it; a list made from a later factory key
        // joins the collection only then, so keys passed earlier never reach it.
        collection.setProperty(key, value);
        pipeline::takeProperty(key, value, verifier::SYSTEM, system);
        pipeline::takeProperty(key, value, verifier::SPACEOPT, spaceOptimisation);
        PassedWaitingListFactory factory = nullptr;
        if (key == verifier::TRACESTORE) {
            traceStoreSet = value != nullptr;
        } else if (pipeline::takeProperty(key, value, verifier::PWLISTFACTORY, factory)) {
            if (passedWaitingList == nullptr && factory != nullptr) {
                passedWaitingList = factory();
                collection.add(passedWaitingList);
            }
        }
    }

    void ExpansionFilter::prepare()
    {
        // The list and next are checked before any member is prepared, so a misconfigured filter
        // fails before anything is prepared.
        if (passedWaitingList == nullptr) {
            throw Bug("Expansion filter has no passed/waiting list");
        }
        if (next == nullptr) {
            throw Bug("Expansion filter is not connected");
        }
        if (transitionFilter == nullptr || successorFilter == nullptr) {
            throw Bug("Expansion filter lacks the transition or successor filter");
        }
        requireCopyFilter(copyFilter);
        collection.prepare();

        // Each prepare replaces the adapter, and the copy stage is reconnected to the new one
        // right after, so it never keeps the destroyed one.
        gateAdapter.reset(
            pipeline::makeSinkAdapter<successor_t>([this](successor_t* pair) { return gate(pair); }));
        transitionFilter->connect(copyFilter);
        copyFilter->connect(gateAdapter.get());
        // The trace store joins the chain only when TRACESTORE carried a non-null value; otherwise
        // a null link is given in its place.
        pipeline::Chain<successor_t>()
            .then(successorFilter)
            .then(traceStoreSet ? traceStoreFilter : nullptr)
            .then(delayFilter)
            .end(passedWaitingList);
        passedWaitingList->connect(successorToState);
        successorToState->connect(next);
    }

    bool ExpansionFilter::gate(successor_t* pair)
    {
        SymbolicState* state = pair->state;
        const ConstEdgeArray transition = pair->transition;
        // The transition is a null-terminated array of edges; each moving process gets its edge's
        // target before transience is judged.
        for (uint32_t i = 0; transition[i] != nullptr; ++i) {
            const Edge* edge = transition[i];
            state->locations[edge->process->index] = edge->target;
        }
        // A step passes only when it is transient and, unless the reduction is aggressive, also
        // enters a committed location; e.g. with the conservative reduction a transient step into
        // locations none of which is committed is dropped.
        if ((spaceOptimisation != REDUCTION_AGGRESSIVE && !state->hasCommitted())
            || !state->isTransient(transition)) {
            state->release();
            return false;
        }
        return successorFilter->put(pair);
    }

    bool ExpansionFilter::put(SymbolicState* state)
    {
        // held returns s to the pool if anything below throws; s is handed over only to next at
        // the end.
        PooledState held(state);
        if (spaceOptimisation != REDUCTION_NONE) {
            try {
                (void)transitionFilter->put(state->clone());
                SymbolicStateReference* reference = nullptr;
                // Expanding a retrieved state may queue new transient states, so the loop ends
                // only when the closure is exhausted.
                while (passedWaitingList->get(&reference)) {
                    PooledState stored(state->system->allocateState());
                    try {
                        reference->retrieve(stored.get());
                    } catch (...) {
                        reference->release(true);
                        throw;
                    }
                    // Every state of this list is transient: it goes when taken.
                    reference->release(true);
                    (void)transitionFilter->put(stored.handOver());
                }
            } catch (...) {
                passedWaitingList->clear();
                throw;
            }
        }
        return next->put(held.handOver());
    }

    ExpansionFilter* newExpansionFilter(FilterConfiguration* filters)
    {
        return new ExpansionFilter(filters);
    }
}
