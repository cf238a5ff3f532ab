#ifndef ZALMIR_VERIFIER_STAGES_LIVENESS_STAGES_H
#define ZALMIR_VERIFIER_STAGES_LIVENESS_STAGES_H

// The stages of the search for paths along which an expression psi holds at
// every moment: two delay filters that let time pass on a new successor
// while keeping it inside psi, and two detectors of the ends of such paths,
// which report a trace-index pair (i, i), i the successor's trace index.
// All four take the successor pairs of the successor and trace stages.

#include <cstdint>

#include "dbm/fed.h"
#include "model/expression.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace model
{
    class SymbolicState;
}

namespace verifier
{
    class DeadlockHelper;
    class FilterConfiguration;

    /// Delay for a psi whose clock part is convex.
    ///
    /// Stage protocol:
    ///   setProperty(EXPRESSION, Expression*)  keeps psi (counted), replacing the previous one
    ///   put(pair)   owns the state: narrows it to psi (refused when nothing is left); when
    ///               time may pass, delays it and narrows it to psi again; applies the
    ///               invariants (refused when the zone becomes empty). A refusal releases the
    ///               state and answers false; otherwise answers next's answer.
    /// Throws Bug when no expression was set. An exception from psi or an
    /// invariant releases the state before it travels on.
    class ConvexDelayFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        void setProperty(const char* key, void* value) override;
        bool put(successor_t* pair) override;

        const model::ExpressionHandle& getExpression() const { return expression; }

    private:
        model::ExpressionHandle expression;
    };

    /// Delay for any psi: of the future of every DBM D of the zone, keeps the
    /// valuations where psi holds and that lie in the future of no valuation of
    /// D where psi fails.
    ///
    /// Stage protocol:
    ///   setProperty(EXPRESSION, Expression*)  keeps psi and its negation (both counted)
    ///   put(pair)   owns the state: refused when psi does not hold on it; when time may
    ///               pass, the zone becomes the union over the DBMs D of the delayed zone of
    ///               (D and psi) minus the future of (D and not psi), refused when empty;
    ///               then the invariants (refused when the zone becomes empty). A refusal
    ///               releases the state and answers false; otherwise answers next's answer.
    /// Throws Bug when no expression was set. An exception from psi, its
    /// negation or an invariant releases the state before it travels on.
    class RestrictedDelayFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        void setProperty(const char* key, void* value) override;
        bool put(successor_t* pair) override;

        const model::ExpressionHandle& getExpression() const { return expression; }
        const model::ExpressionHandle& getNegation() const { return negation; }

    private:
        model::ExpressionHandle expression;
        model::ExpressionHandle negation;
    };

    /// Reports a successor part that can neither take a transition, now or
    /// after a delay, nor leave the zone by delaying within the invariants.
    ///
    /// Stage protocol:
    ///   setProperty(key, value)   to the deadlock helper (SYSTEM among them)
    ///   prepare()                 prepares the helper
    ///   put(pair)                 reports (i, i) to next when isDeadlocked; always true.
    ///                             The state is only read.
    class DeadlockDetector : public pipeline::CompoundFilter<successor_t, trace_index_pair_t>
    {
    public:
        explicit DeadlockDetector(FilterConfiguration* configuration);
        ~DeadlockDetector() override;

        bool put(successor_t* pair) override;
        /// Some valuation of the state's zone takes no transition, ever, and
        /// cannot leave the zone by delay. The state is not changed.
        bool isDeadlocked(model::SymbolicState* state);

    private:
        bool removeEnabled(dbm::fed_t* zone);

        DeadlockHelper* helper = nullptr;  ///< owned by the collection
        /// Scratch; an empty federation of dimension 1 between successors.
        dbm::fed_t remaining;
    };

    /// Reports a successor in which time may pass and some DBM bounds no clock
    /// from above. put always answers true; the state is only read.
    class UnboundednessDetector : public pipeline::AbstractFilter<successor_t, trace_index_pair_t>
    {
    public:
        bool put(successor_t* pair) override;
    };
}

#endif
