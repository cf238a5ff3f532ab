/*
 * Builds the interim search as a compound filter over stages that the configuration creates by
 * name, any of which may be absent. setProperty records the stop, silent, system and trace-store
 * settings, makes the passed-waiting list from the first factory it gets, and forwards every
 * property to the stage collection. prepare chains the present stages and refuses to run without
 * the list. put runs the search and needs the system to have been set.
 */
#include "verifier/interim_reachability.h"

#include "model/system.h"
#include "verifier/filter_configuration.h"
#include "verifier/passed_waiting.h"
#include "verifier/search_properties.h"
#include "verifier/state_order.h"
#include "verifier/successor_filters.h"

namespace
{
    using StateFilter = pipeline::Filter<SymbolicState, SymbolicState>;
    using TransitionStage = pipeline::Filter<SymbolicState, successor_t>;

    class InterimReachabilityFilter : public pipeline::CompoundFilter<SymbolicState, SymbolicState>
    {
    public:
        // Every stage except the successor-to-state converter comes from the configuration and may
        // be null; the observable wrapper exists only when a sorting stage does.
        explicit InterimReachabilityFilter(FilterConfiguration* configuration)
        {
            extrapolationFilter = make<SuccessorPairFilter>(configuration, verifier::EXTRAPOLATION_FILTER);
            delayFilter = make<SuccessorPairFilter>(configuration, verifier::DELAY_FILTER);
            queryFilter = make<StateFilter>(configuration, verifier::QUERY_FILTER);
            successorFilter = make<SuccessorPairFilter>(configuration, verifier::SUCCESSOR_FILTER);
            transitionFilter = make<TransitionStage>(configuration, verifier::TRANSITION_FILTER);
            progressFilter = make<StateFilter>(configuration, verifier::PROGRESS_FILTER);
            traceStoreFilter = make<SuccessorPairFilter>(configuration, verifier::TRACESTORE_FILTER);
            successorToState = newSuccessorToSymbolicStateFilter();
            collection.add(successorToState);
            sortingFilter = make<SortingFilter>(configuration, verifier::SORTING_FILTER);
            copyFilter = make<SuccessorPairFilter>(configuration, verifier::COPY_FILTER);
            symmetryFilter = make<SuccessorPairFilter>(configuration, verifier::SYMMETRY_FILTER);
            if (sortingFilter != nullptr) {
                observableFilter = new pipeline::ObservableFilter<SymbolicState>(sortingFilter);
                collection.add(observableFilter);
            }
        }

        void setProperty(const char* key, void* value) override
        {
            // Keys are compared as pointers, so only the verifier's own key constants match, not
            // another string with the same text; STOP ignores its value.
            if (key == verifier::STOP) {
                stopRequested = true;
            } else if (key == verifier::SILENT) {
                silent = *static_cast<bool*>(value);
            } else if (key == verifier::SYSTEM) {
                system = static_cast<System*>(value);
            } else if (key == verifier::TRACESTORE) {
                traceStoreSet = value != nullptr;
            } else if (key == verifier::PWLISTFACTORY && list == nullptr) {
                auto factory = reinterpret_cast<PassedWaitingList* (*)()>(value);
                list = factory();
                collection.add(list);
                setProperty(verifier::PWLIST, list);
            }
            collection.setProperty(key, value);
        }

        void prepare() override
        {
            // These five stages are required; the others are left out of the chain when absent.
            if (list == nullptr || transitionFilter == nullptr || successorFilter == nullptr
                || delayFilter == nullptr || queryFilter == nullptr) {
                throw Bug("Reachability search incomplete");
            }
            requireCopyFilter(copyFilter);
            // Explored states.
            StateFilter* firstStateStage = nullptr;
            StateFilter* lastStateStage = nullptr;
            auto appendState = [&](StateFilter* stage) {
                if (stage == nullptr) {
                    return;
                }
                if (lastStateStage != nullptr) {
                    lastStateStage->connect(stage);
                } else {
                    firstStateStage = stage;
                }
                lastStateStage = stage;
            };
            appendState(observableFilter);
            // silent starts true, so the progress stage joins only after SILENT has been set
            // false.
            appendState(silent ? nullptr : progressFilter);
            // States popped from the list enter at the first state stage, or go straight to the
            // transition stage when neither state stage exists.
            if (lastStateStage != nullptr) {
                lastStateStage->connect(transitionFilter);
                head = firstStateStage;
            } else {
                head = transitionFilter;
            }
            transitionFilter->connect(copyFilter);
            SuccessorPairFilter* last = copyFilter;
            // The trace-store stage joins only when TRACESTORE was given a non-null value;
            // whichever stages are present end at the list.
            for (SuccessorPairFilter* stage :
                 {successorFilter, static_cast<SuccessorPairFilter*>(sortingFilter),
                  traceStoreSet ? traceStoreFilter : nullptr, delayFilter, symmetryFilter,
                  extrapolationFilter}) {
                if (stage != nullptr) {
                    last->connect(stage);
                    last = stage;
                }
            }
            last->connect(list);
            // New states.
            list->connect(successorToState);
            successorToState->connect(queryFilter);
            queryFilter->connect(next);
            collection.prepare();
        }

        bool put(SymbolicState* initial) override
        {
            // A stop left from an earlier run is forgotten and the list is emptied, so each put
            // searches from scratch.
            stopRequested = false;
            list->clear();
            // The clone leaves the caller's state untouched; it enters at the delay stage with an
            // empty transition and passes the later successor stages on its way to the list.
            SymbolicState* start = initial->clone();
            start->persistent = 1;
            successor_t pair{start, ConstEdgeArray::empty()};
            delayFilter->put(&pair);
            SymbolicStateReference* reference = nullptr;
            // The loop ends when the list is empty or a stop arrives; a stop requested while a
            // state is processed takes effect before the next pop.
            while (!stopRequested && list->get(&reference)) {
                SymbolicState* state = system->allocateState();
                // If retrieving or releasing throws, the newly allocated state is released before
                // the exception passes on.
                try {
                    reference->retrieve(state);
                    reference->release(state->persistent == 0);
                } catch (...) {
                    state->release();
                    throw;
                }
                head->put(state);
            }
            // Always true, so a stopped search and a finished one look the same to the caller.
            return true;
        }

    private:
        template <class S>
        S* make(FilterConfiguration* configuration, const char* name)
        {
            // The stage is added to the collection whether or not the configuration made one.
            S* stage = configuration->createAs<S>(name);
            collection.add(stage);
            return stage;
        }

        base::Ref<System> system;
        PassedWaitingList* list = nullptr;
        bool silent = true;
        bool stopRequested = false;
        bool traceStoreSet = false;
        pipeline::Sink<SymbolicState>* head = nullptr;
        SuccessorPairFilter* extrapolationFilter = nullptr;
        SuccessorPairFilter* delayFilter = nullptr;
        StateFilter* queryFilter = nullptr;
        SuccessorPairFilter* successorFilter = nullptr;
        TransitionStage* transitionFilter = nullptr;
        StateFilter* progressFilter = nullptr;
        SuccessorPairFilter* traceStoreFilter = nullptr;
        SuccessorToSymbolicStateFilter* successorToState = nullptr;
        SortingFilter* sortingFilter = nullptr;
        SuccessorPairFilter* copyFilter = nullptr;
        SuccessorPairFilter* symmetryFilter = nullptr;
        pipeline::ObservableFilter<SymbolicState>* observableFilter = nullptr;
    };
}

pipeline::Filter<SymbolicState, SymbolicState>*
newInterimReachabilityFilter(FilterConfiguration* configuration)
{
    return new InterimReachabilityFilter(configuration);
}
