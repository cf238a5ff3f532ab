#ifndef ZALMIR_VERIFIER_STAGES_EXPANSION_FILTER_H
#define ZALMIR_VERIFIER_STAGES_EXPANSION_FILTER_H

#include <cstdint>
#include <memory>

#include "base/object.h"
#include "model/system.h"
#include "verifier/checker_options.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace model
{
    class SymbolicState;
}

namespace verifier
{
    class FilterConfiguration;
    class PassedWaitingList;
    class SuccessorToSymbolicStateFilter;

    /// The value of "verifier:PWLISTFACTORY": a function without arguments that
    /// returns a new list, which the receiver owns. It travels through the
    /// untyped value as reinterpret_cast<void*>(factory).
    using PassedWaitingListFactory = PassedWaitingList* (*)();

    /// Re-derives, from a stored state, the states that the space optimisation
    /// ("reduction" 1 or 2) never kept in the passed list, so that a query
    /// evaluated on a reused passed list also sees them. Its members, made by
    /// name from the registry: transition, copy, successor, delay and trace
    /// store stages, and a successor-to-state stage; it also owns a list of its
    /// own, made once from the factory key.
    ///
    ///   transition -> copy -> gate -> successor -> [trace store] -> [delay]
    ///       -> own list -> successor-to-state -> next
    ///
    /// The gate moves the pair's state to the transition's targets and lets
    /// through exactly the steps that the successor stage marks non-persistent
    /// (transient, and with reduction 1 into a committed location); the others
    /// return their state to the pool.
    ///
    /// Stage protocol:
    ///   setProperty(STATISTICS)     neither acted on nor passed on
    ///   setProperty(key, value)     every other key goes to the members first; then
    ///                               SYSTEM (counted), TRACESTORE (not null: the trace
    ///                               store stage is wired in), PWLISTFACTORY (makes the
    ///                               own list once; the list does not see this key) and
    ///                               SPACEOPT (int*, the reduction option) are acted on
    ///   prepare()                   prepares the members and wires them. Throws Bug when
    ///                               no list was made, no next is connected, or the
    ///                               transition, copy or successor stage is missing
    ///   put(s)                      owns s. With reduction 0 passes s on at once. Otherwise
    ///                               expands a clone of s, then every state the own list
    ///                               hands out (each is dropped from the list when taken),
    ///                               and passes s on last. Answers next's answer.
    /// When an exception passes through put, s goes back to the pool and the own
    /// list is emptied, so that no state of the broken expansion is left over
    /// for the next put.
    class ExpansionFilter : public pipeline::CompoundFilter<model::SymbolicState, model::SymbolicState>
    {
    public:
        /// Makes the members from filters (a stage it has no factory for stays null).
        explicit ExpansionFilter(FilterConfiguration* filters);
        ~ExpansionFilter() override;

        void setProperty(const char* key, void* value) override;
        void prepare() override;
        bool put(model::SymbolicState* state) override;

        PassedWaitingList* getPassedWaitingList() const { return passedWaitingList; }
        int32_t getSpaceOptimisation() const { return spaceOptimisation; }

    private:
        using PairFilter = pipeline::Filter<successor_t, successor_t>;

        /// The transient gate between the copy and the successor stage.
        bool gate(successor_t* pair);

        PassedWaitingList* passedWaitingList = nullptr;
        base::Ref<model::System> system;
        /// Agrees with the successor stage's default until SPACEOPT arrives.
        int32_t spaceOptimisation = REDUCTION_CONSERVATIVE;
        bool traceStoreSet = false;

        pipeline::Filter<model::SymbolicState, successor_t>* transitionFilter = nullptr;
        PairFilter* copyFilter = nullptr;
        PairFilter* successorFilter = nullptr;
        PairFilter* delayFilter = nullptr;
        SuccessorToSymbolicStateFilter* successorToState = nullptr;
        PairFilter* traceStoreFilter = nullptr;
        /// The gate, replaced by every prepare.
        std::unique_ptr<pipeline::Sink<successor_t>> gateAdapter;
    };

    /// A new ExpansionFilter with its members made from filters.
    ExpansionFilter* newExpansionFilter(FilterConfiguration* filters);
}

#endif
