#ifndef ZALMIR_VERIFIER_STAGES_SUCCESSOR_FILTERS_H
#define ZALMIR_VERIFIER_STAGES_SUCCESSOR_FILTERS_H

// The short chain behind the transition filter that turns an enabled
// transition into a successor state, and the two stages behind the
// passed/waiting list:
//
//   transition -> copy -> successor -> ... -> delay -> ... -> list
//   list -> successor-to-state -> query -> sink
//
// Ownership of states: every stage that receives a pair behind the copy
// stage owns the pair's state. It either passes the pair on, and the state
// with it, or returns the state to its pool before it returns. When an
// exception passes through the successor, delay or query stage while it
// still owns the state, the state goes back to the pool first.

#include <cstdint>

#include "model/edge_array.h"
#include "model/expression.h"
#include "verifier/checker_options.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace model
{
    class SymbolicState;
}

namespace verifier
{
    /// The filter type of the copy stage's position (a copy or priority filter).
    using SuccessorPairFilter = pipeline::Filter<successor_t, successor_t>;

    /// Gives every transition of a state its own copy of the state, lazily: a
    /// transition is held back until the next one (or the end marker) arrives,
    /// so the last transition gets the received state object itself and a state
    /// with n transitions is copied n - 1 times; a state with none is released.
    ///
    /// Stage protocol:
    ///   prepare()   forgets a transition still held back
    ///   put(pair)   a transition: passes (clone of the state, the transition
    ///               held back) on, if any, then holds back the interned copy of
    ///               the pair's transition. The end marker (no edges): passes
    ///               (the state, the transition held back) on, or releases the
    ///               state when nothing is held back. Always true; the answers
    ///               downstream are ignored.
    /// An exception passing through forgets the transition held back, so that
    /// a kept pipeline never applies it to the next query's first state.
    class LazyCopyFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        LazyCopyFilter() = default;
        void prepare() override;
        bool put(successor_t* pair) override;

        /// The transition held back; empty when none.
        model::ConstEdgeArray getPending() const { return pending; }

    private:
        model::ConstEdgeArray pending = model::ConstEdgeArray::empty();
    };

    /// The discrete step: clock guards, target locations, updates, and whether
    /// the new state is to stay in the passed list.
    ///
    /// Stage protocol:
    ///   setProperty(SPACEOPT, int*)  the reduction option 0, 1 or 2 (1 at construction)
    ///   put(pair)                    owns the state: evaluates the clock guard of each edge in
    ///                                array order on it (constraining its zone); at the first
    ///                                false one releases it and answers false. Otherwise moves
    ///                                each edge's process to the edge's target, runs the system's
    ///                                updates and sets the persistent flag: 1 with reduction 0;
    ///                                with reduction 1, 1 when no process is committed; else 0
    ///                                exactly when the step is transient. Answers next's answer.
    /// A transition without edges skips guards and moves, still runs the
    /// system's before- and after-updates, and always gives a persistent state.
    class SuccessorFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        SuccessorFilter() = default;
        void setProperty(const char* key, void* value) override;
        bool put(successor_t* pair) override;

        int32_t getReduction() const { return reduction; }

    private:
        int32_t reduction = REDUCTION_CONSERVATIVE;
    };

    /// Lets time pass and applies the invariants of the current locations.
    ///
    /// Stage protocol:
    ///   put(pair)   owns the state: removes its upper bounds unless a process is
    ///               in an urgent or committed location or an urgent
    ///               synchronisation is enabled; then applies the invariants and,
    ///               when the zone becomes empty, releases the state and answers
    ///               false. Otherwise answers next's answer. The transition is
    ///               not looked at; no key is known.
    class DelayFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        DelayFilter() = default;
        bool put(successor_t* pair) override;
    };

    /// Tests the query on every new state and passes the satisfying part on,
    /// one DBM at a time.
    ///
    /// Stage protocol:
    ///   setProperty(EXPRESSION, Expression*)  replaces the query (counted)
    ///   put(s)   owns s: evaluates the query on it (a clock part constrains its
    ///            zone); when it holds, makes each DBM of the satisfying zone in
    ///            turn the whole zone of s and passes s on (answers ignored).
    ///            Then releases s; always true. The sink receives the same state
    ///            object each time and copies what it keeps; it may change the
    ///            zone it is given. Throws Bug when no query was set.
    class QueryFilter : public pipeline::AbstractFilter<model::SymbolicState, model::SymbolicState>
    {
    public:
        QueryFilter() = default;
        void setProperty(const char* key, void* value) override;
        bool put(model::SymbolicState* state) override;

        const model::ExpressionHandle& getQuery() const { return query; }

    private:
        model::ExpressionHandle query;
    };

    /// Turns a successor pair into its state: put passes the pair's state to
    /// next and answers next's answer.
    class SuccessorToSymbolicStateFilter : public pipeline::AbstractFilter<successor_t, model::SymbolicState>
    {
    public:
        bool put(successor_t* pair) override;
    };

    /// Factories: each a new stage with default field values.
    pipeline::Connectable* newCopyFilter();
    pipeline::Connectable* newSuccessorFilter();
    pipeline::Connectable* newDelayFilter();
    pipeline::Connectable* newQueryFilter();
    SuccessorToSymbolicStateFilter* newSuccessorToSymbolicStateFilter();

    /// For compounds that wire a copy stage behind a transition filter: the copy
    /// stage is not optional there, because without it the later stages would
    /// receive the transition filter's shared state and its end marker (a
    /// double release and a corrupted zone). Returns copy; throws Bug "Copy
    /// filter missing" when it is null. Call it in prepare.
    SuccessorPairFilter* requireCopyFilter(SuccessorPairFilter* copy);
}

#endif
