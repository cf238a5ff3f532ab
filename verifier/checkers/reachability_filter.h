#ifndef ZALMIR_VERIFIER_CHECKERS_REACHABILITY_FILTER_H
#define ZALMIR_VERIFIER_CHECKERS_REACHABILITY_FILTER_H

#include <cstdint>

#include "base/object.h"
#include "model/system.h"
#include "verifier/items.h"
#include "verifier/lists/state_order.h"
#include "verifier/pipeline.h"
#include "verifier/stages/expansion_filter.h"

namespace model
{
    class SymbolicState;
}

namespace verifier
{
    class FilterConfiguration;
    class PassedWaitingList;
    class SuccessorToSymbolicStateFilter;

    /// The forward search of the model checker. From an initial state it
    /// explores the symbolic state space in the order of its passed/waiting
    /// list and tests every new state with the query stage, which passes the
    /// satisfying part of the state, one DBM at a time, to the sink given by
    /// connect, until the sink sends "verifier:STOP" or nothing is left to
    /// explore. Its members are made by name from the registry once, in the
    /// constructor, and wired in prepare; absent optional stages (progress,
    /// sorting, trace store, symmetry, extrapolation) are closed over:
    ///
    ///   explored state: [observable] -> [progress] -> transition -> copy
    ///       -> successor -> [sorting] -> [trace store] -> delay -> [symmetry]
    ///       -> [extrapolation] -> list
    ///   new state:      list -> successor-to-state -> query -> sink
    ///   stored state:   expansion -> query
    ///
    /// Stage protocol:
    ///   setProperty(key, value)  acts on its own keys first, then passes every key
    ///                            to all members: STOP (stop between two states),
    ///                            SILENT (bool*: true leaves the progress stage out),
    ///                            SYSTEM (counted), PWLISTFACTORY (makes the list once
    ///                            and announces it as PWLIST), TRACESTORE (not null:
    ///                            the trace store stage is wired in)
    ///   connect(sink)            the sink of satisfying states
    ///   prepare()                wires, then prepares every member. Throws Bug when the
    ///                            transition, copy, successor, delay or query stage, the
    ///                            list, the system or the sink is missing
    ///   put(initial)             runs the search; initial stays the caller's; true
    ///   finish()                 to every member
    ///
    /// A filter kept for a later query keeps its list: put first passes every
    /// stored state (and through the expansion stage the transient states
    /// reachable from it) to the query stage, then resumes the states still
    /// waiting; the initial state, already stored, is not explored again.
    /// A stop request is looked at only between two states taken from the list:
    /// the expansion in progress is completed and its successors are stored.
    /// Exceptions of any stage travel out of put; the states this filter holds
    /// go back to the pool on the way.
    class ReachabilityFilter : public pipeline::CompoundFilter<model::SymbolicState, model::SymbolicState>
    {
    public:
        explicit ReachabilityFilter(FilterConfiguration* filters);
        ~ReachabilityFilter() override;

        void setProperty(const char* key, void* value) override;
        void prepare() override;
        bool put(model::SymbolicState* initial) override;

        PassedWaitingList* getPassedWaitingList() const { return passedWaitingList; }
        bool isStopRequested() const { return stopRequested; }

    private:
        using StateFilter = pipeline::Filter<model::SymbolicState, model::SymbolicState>;
        using PairFilter = pipeline::Filter<successor_t, successor_t>;

        PassedWaitingList* passedWaitingList = nullptr;
        base::Ref<model::System> system;
        bool silent = true;
        pipeline::Sink<model::SymbolicState>* head = nullptr;
        bool stopRequested = false;
        bool traceStoreSet = false;

        PairFilter* extrapolationFilter = nullptr;
        ExpansionFilter* expansionFilter = nullptr;
        PairFilter* delayFilter = nullptr;
        StateFilter* queryFilter = nullptr;
        PairFilter* successorFilter = nullptr;
        pipeline::Filter<model::SymbolicState, successor_t>* transitionFilter = nullptr;
        StateFilter* progressFilter = nullptr;
        PairFilter* traceStoreFilter = nullptr;
        SuccessorToSymbolicStateFilter* successorToState = nullptr;
        SortingFilter* sortingFilter = nullptr;
        PairFilter* copyFilter = nullptr;
        PairFilter* symmetryFilter = nullptr;
        pipeline::ObservableFilter<model::SymbolicState>* observableFilter = nullptr;
    };

    /// A new ReachabilityFilter with its members made from filters.
    ReachabilityFilter* newReachabilityFilter(FilterConfiguration* filters);
}

#endif
