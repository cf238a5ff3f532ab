#include "verifier/checkers/reachability_filter.h"

#include <memory>

#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/symbolic_state.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/stages/successor_filters.h"

using model::Bug;
using model::ConstEdgeArray;
using model::PooledState;
using model::SymbolicState;
using model::System;

namespace verifier
{
    ReachabilityFilter::ReachabilityFilter(FilterConfiguration* filters)
    {
        // Made in this order and each added to the front of the collection, so
        // broadcasts reach the observable stage first. Each member joins the
        // collection as soon as it exists, so that a failing creation leaves
        // nothing behind.
        extrapolationFilter = filters->createAs<PairFilter>(verifier::EXTRAPOLATION_FILTER);
        collection.add(extrapolationFilter);
        expansionFilter = newExpansionFilter(filters);
        collection.add(expansionFilter);
        delayFilter = filters->createAs<PairFilter>(verifier::DELAY_FILTER);
        collection.add(delayFilter);
        queryFilter = filters->createAs<StateFilter>(verifier::QUERY_FILTER);
        collection.add(queryFilter);
        successorFilter = filters->createAs<PairFilter>(verifier::SUCCESSOR_FILTER);
        collection.add(successorFilter);
        transitionFilter =
            filters->createAs<pipeline::Filter<SymbolicState, successor_t>>(verifier::TRANSITION_FILTER);
        collection.add(transitionFilter);
        progressFilter = filters->createAs<StateFilter>(verifier::PROGRESS_FILTER);
        collection.add(progressFilter);
        traceStoreFilter = filters->createAs<PairFilter>(verifier::TRACESTORE_FILTER);
        collection.add(traceStoreFilter);
        successorToState = newSuccessorToSymbolicStateFilter();
        collection.add(successorToState);
        sortingFilter = filters->createAs<SortingFilter>(verifier::SORTING_FILTER);
        collection.add(sortingFilter);
        copyFilter = filters->createAs<PairFilter>(verifier::COPY_FILTER);
        collection.add(copyFilter);
        symmetryFilter = filters->createAs<PairFilter>(verifier::SYMMETRY_FILTER);
        collection.add(symmetryFilter);
        observableFilter = new pipeline::ObservableFilter<SymbolicState>(sortingFilter);
        collection.add(observableFilter);
    }

    ReachabilityFilter::~ReachabilityFilter() = default;

    void ReachabilityFilter::setProperty(const char* key, void* value)
    {
        pipeline::takeProperty(key, value, verifier::SILENT, silent);
        pipeline::takeProperty(key, value, verifier::SYSTEM, system);
        PassedWaitingListFactory factory = nullptr;
        if (key == verifier::STOP) {
            stopRequested = true;
        } else if (key == verifier::TRACESTORE) {
            traceStoreSet = value != nullptr;
        } else if (pipeline::takeProperty(key, value, verifier::PWLISTFACTORY, factory)) {
            if (passedWaitingList == nullptr && factory != nullptr) {
                passedWaitingList = factory();
                if (passedWaitingList != nullptr) {
                    collection.add(passedWaitingList);
                    setProperty(verifier::PWLIST, passedWaitingList);
                }
            }
        }
        collection.setProperty(key, value);
    }

    void ReachabilityFilter::prepare()
    {
        if (transitionFilter == nullptr || successorFilter == nullptr || delayFilter == nullptr
            || queryFilter == nullptr) {
            throw Bug("Reachability search lacks the transition, successor, delay or query filter");
        }
        if (passedWaitingList == nullptr) {
            throw Bug("Reachability search has no passed/waiting list");
        }
        if (!system) {
            throw Bug("Reachability search has no system");
        }
        if (next == nullptr) {
            throw Bug("Reachability search is not connected");
        }
        // Without a copy stage every transition would step the transition
        // filter's one shared state.
        requireCopyFilter(copyFilter);

        head = pipeline::Chain<SymbolicState>()
                   .then(sortingFilter != nullptr ? observableFilter : nullptr)
                   .then(silent ? nullptr : progressFilter)
                   .then(transitionFilter)
                   .then(copyFilter)
                   .then(successorFilter)
                   .then(sortingFilter)
                   .then(traceStoreSet ? traceStoreFilter : nullptr)
                   .then(delayFilter)
                   .then(symmetryFilter)
                   .then(extrapolationFilter)
                   .end(passedWaitingList);
        passedWaitingList->connect(successorToState);
        successorToState->connect(queryFilter);
        queryFilter->connect(next);
        expansionFilter->connect(queryFilter);
        collection.prepare();
    }

    namespace
    {
        /// A pooled copy of the state the reference stands for. The reference
        /// is released in every case, with remove as given once the state is
        /// read, and without removing it when reading fails.
        SymbolicState* takeOut(System& system, SymbolicStateReference* reference, bool removeTransient)
        {
            PooledState state(system.allocateState());
            try {
                reference->retrieve(state.get());
            } catch (...) {
                reference->release(false);
                throw;
            }
            reference->release(removeTransient && state->persistent == 0);
            return state.handOver();
        }
    }

    bool ReachabilityFilter::put(SymbolicState* initial)
    {
        stopRequested = false;

        // States stored by an earlier run meet the new query first.
        {
            std::unique_ptr<pipeline::Source<SymbolicStateReference*>> stored(passedWaitingList->enumerate());
            SymbolicStateReference* reference = nullptr;
            while (stored != nullptr && !stopRequested && stored->get(&reference)) {
                (void)expansionFilter->put(takeOut(*system, reference, false));
            }
        }

        if (!stopRequested) {
            successor_t start{initial->clone(), ConstEdgeArray::empty()};
            start.state->persistent = 1;
            (void)delayFilter->put(&start);
        }

        // The stop request is looked at only here, between two states: an
        // expansion in progress is completed and its successors are stored.
        SymbolicStateReference* reference = nullptr;
        while (!stopRequested && passedWaitingList->get(&reference)) {
            // A state entered through a transient step leaves the passed store
            // once it is taken.
            (void)head->put(takeOut(*system, reference, true));
        }
        return true;
    }

    ReachabilityFilter* newReachabilityFilter(FilterConfiguration* filters)
    {
        return new ReachabilityFilter(filters);
    }
}
