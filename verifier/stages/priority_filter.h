#ifndef ZALMIR_VERIFIER_STAGES_PRIORITY_FILTER_H
#define ZALMIR_VERIFIER_STAGES_PRIORITY_FILTER_H

#include <cstdint>
#include <deque>
#include <vector>

#include "model/edge_array.h"
#include "model/expression.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace model
{
    class PooledState;
    class SymbolicState;
}

namespace verifier
{
    /// Channel and process priorities. Stands in the place of the copy stage
    /// (the model checker aliases "copy-filter" to it when the model declares
    /// priorities): it collects every transition of a state up to the end
    /// marker, decides which of them may fire and from which clock valuations,
    /// and passes each on with a state of its own.
    ///
    /// Priority relation in a state s, for transitions a and b: never for the
    /// same edge array; otherwise the channel relation of the system decides
    /// when it relates the channels of a and b (the absolute synchronisation
    /// value of each one's first edge, evaluated in s; 0 without
    /// synchronisation); otherwise a takes priority when the largest process
    /// priority of its edges is strictly larger than b's.
    ///
    /// A transition's clock guard is the conjunction of its edges' clock guards;
    /// its negation is the disjunction of the edges' negations, in their order
    /// as a balanced tree (joinBalanced). An edge without a clock constraint has the guard
    /// "true", whose negation is "false", so a higher transition without clock
    /// guards blocks lower ones everywhere.
    ///
    /// Stage protocol:
    ///   setProperty(SYSTEM, System*)  reads the total-order flag; the system is not kept
    ///   prepare()                     forgets transitions collected and not yet weighed
    ///   put(pair)                     a transition: keeps its interned copy, passes nothing on.
    ///                                 The end marker with s: weighs the transitions kept,
    ///                                 passes the winners on (answers ignored) and consumes s;
    ///                                 always true.
    /// With a total order the transitions are ranked highest first and
    ///   without clocks: the transitions of the highest class fire, each with a clone of s;
    ///   with clocks: class by class, each transition fires once per DBM of s's zone, after
    ///     which the zone is narrowed to where no transition of that class is enabled.
    /// With a partial order
    ///   without clocks: every transition no other one takes priority over fires, the last
    ///     with s itself and the others with clones;
    ///   with clocks: each transition fires with a clone of s narrowed to where no higher
    ///     transition is enabled (the balanced conjunction of their negations), when that
    ///     part is not empty.
    /// An exception (a synchronisation value or blocking condition that cannot
    /// be evaluated, or one from downstream) returns s and any clone still held
    /// to the pool and forgets the collected transitions before it travels on.
    class PriorityFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        PriorityFilter() = default;

        void setProperty(const char* key, void* value) override;
        void prepare() override;
        bool put(successor_t* pair) override;

        bool isPartialOrder() const { return partialOrder; }
        /// The transitions collected since the last end marker.
        const std::deque<model::ConstEdgeArray>& getCollected() const { return collected; }

        /// The negation of the transition's clock guard as described above;
        /// the constant 0 for a transition without edges.
        static model::ExpressionHandle negateGuard(model::ConstEdgeArray transition);

    private:
        /// A collected transition with what the relation reads of it in the
        /// current state.
        struct Ranked
        {
            model::ConstEdgeArray transition;
            uint32_t channel;
            uint32_t priority;
        };

        void rank(model::SymbolicState* state);
        bool takesPriority(const model::SymbolicState* state, const Ranked& a, const Ranked& b) const;
        void totalWithoutClocks(model::SymbolicState* state);
        void totalWithClocks(model::SymbolicState* state);
        /// Hands the state held over just before passing it on itself.
        void partialWithoutClocks(model::PooledState& held);
        void partialWithClocks(model::SymbolicState* state);
        void pass(model::SymbolicState* state, model::ConstEdgeArray transition);

        std::deque<model::ConstEdgeArray> collected;
        bool partialOrder = false;
        std::vector<Ranked> ranked;
        /// The negated guards of the classes weighed so far (total order), or
        /// of the transitions above the one weighed (partial order).
        std::vector<model::ExpressionHandle> blocking;
        std::vector<bool> blocked;
    };

    /// The factory: a new filter with nothing collected.
    pipeline::Connectable* newPriorityFilter();
}

#endif
