#ifndef ZALMIR_VERIFIER_STAGES_DEADLOCK_PREDICATE_H
#define ZALMIR_VERIFIER_STAGES_DEADLOCK_PREDICATE_H

// The "deadlock" predicate: the clock valuations of a symbolic state from
// which no transition can ever be taken, none at once and, when time may
// pass, none after any delay. It has no clock formula of its own: a small
// private pipeline yields, for every enabled transition, the part of the
// clock space from which that transition can be taken, and the deadlocked
// part is the zone minus their union.

#include <cstdint>
#include <vector>

#include "base/object.h"
#include "dbm/fed.h"
#include "model/edge_array.h"
#include "model/expression.h"
#include "model/system.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"
#include "verifier/stages/successor_filters.h"

namespace model
{
    class SymbolicState;
}

namespace verifier
{
    class FilterConfiguration;

    /// Time may pass in the state: no process is in an urgent or committed
    /// location and no urgent synchronisation is enabled.
    bool timeMayPass(model::SymbolicState& state);

    /// For every transition enabled in a state, the zone of valuations from
    /// which it can be taken: its clock guards within the source invariants,
    /// with a target that satisfies the target invariants, and, when time may
    /// pass in the state, everything that reaches such a valuation by delay.
    ///
    /// Members, made from the configuration: "transition-filter" and
    /// "copy-filter" (both required), "successor-filter" (optional), wired
    ///   transition -> collect transitions
    ///   copy -> successor -> emit zones -> next
    ///
    /// Stage protocol:
    ///   setProperty(key, value)   passes every key to the members; SYSTEM is also kept
    ///                             (counted) for the step back
    ///   put(s)                    s stays the caller's. Tries the enabled transitions of s,
    ///                             those without clock guards first (the latest found
    ///                             first), then the others in the order found, and puts one
    ///                             zone per transition whose successor is not empty to next.
    ///                             The zone lives in a successor released right after the
    ///                             call: next copies what it keeps. Once next refuses a zone
    ///                             no further transition is tried, and put answers false;
    ///                             otherwise true.
    /// Throws Bug from the constructor when the transition or the copy stage
    /// is missing. Exceptions of the stages pass through put; every state the
    /// helper made goes back to its pool first.
    class DeadlockHelper : public pipeline::CompoundFilter<model::SymbolicState, dbm::fed_t>
    {
    public:
        explicit DeadlockHelper(FilterConfiguration* configuration);
        ~DeadlockHelper() override;

        void setProperty(const char* key, void* value) override;
        bool put(model::SymbolicState* state) override;

        /// The transitions of the last state, in the order they were tried.
        std::vector<model::ConstEdgeArray> getTransitions() const;

    private:
        bool addTransition(successor_t* pair);
        bool emitEnabledZone(successor_t* pair);

        [[maybe_unused]] FilterConfiguration* configuration;  // kept with the stages it made
        base::Ref<model::System> system;
        SuccessorPairFilter* copyStage = nullptr;
        pipeline::Filter<model::SymbolicState, successor_t>* transitionStage = nullptr;
        model::SymbolicState* current = nullptr;
        bool currentMayDelay = false;
        /// The transition list: clock-free transitions in the order found (tried
        /// last to first), then the others (tried first to last).
        std::vector<model::ConstEdgeArray> clockFree;
        std::vector<model::ConstEdgeArray> clocked;
        bool stop = false;
    };

    /// The predicate: evaluation replaces the state's zone by its deadlocked
    /// part and answers whether that part holds a DBM. Neither trivial nor
    /// convex. Its pipeline is built over the configuration, given the system
    /// and prepared once, in the constructor; no other key ever reaches it.
    /// One evaluation at a time per instance.
    ///
    /// evaluate(view) requires a view with a symbolic state (Bug otherwise);
    /// when a stage throws, the zone is left as it was.
    class DeadlockExpr : public model::Expression
    {
    public:
        /// configuration is not owned and must outlive the expression and its negations.
        DeadlockExpr(FilterConfiguration* configuration, model::System* system);
        ~DeadlockExpr() override;

        /// visitDeadlockExpr.
        void accept(model::ExpressionVisitor& visitor) override;
        /// A new NotDeadlockExpr over the same configuration and system.
        model::ExpressionHandle negate() override;
        int32_t evaluate(model::PublicState& state) override;
        /// Throws Bug "DeadlockExpr::normalise() is not implemented".
        void normalise(model::ClauseList& clauses) override;

    private:
        bool removeEnabled(dbm::fed_t* zone);

        FilterConfiguration* configuration;
        DeadlockHelper* helper = nullptr;  ///< owned by the collection
        pipeline::ConnectableCollection collection;
        base::Ref<model::System> system;
        /// Scratch; an empty federation of dimension 1 between evaluations.
        dbm::fed_t remaining;
    };

    /// The negated predicate: evaluation replaces the state's zone by the part
    /// from which some transition can be taken, now or after a delay.
    class NotDeadlockExpr : public model::Expression
    {
    public:
        NotDeadlockExpr(FilterConfiguration* configuration, model::System* system);
        ~NotDeadlockExpr() override;

        /// visitNotDeadlockExpr.
        void accept(model::ExpressionVisitor& visitor) override;
        /// A new DeadlockExpr over the same configuration and system.
        model::ExpressionHandle negate() override;
        int32_t evaluate(model::PublicState& state) override;
        /// Throws Bug "NotDeadlockExpr::normalise() is not implemented".
        void normalise(model::ClauseList& clauses) override;

    private:
        bool addEnabled(dbm::fed_t* zone);

        FilterConfiguration* configuration;
        DeadlockHelper* helper = nullptr;  ///< owned by the collection
        base::Ref<model::System> system;
        pipeline::ConnectableCollection collection;
        /// Scratch; empty between evaluations.
        dbm::fed_t enabled;
    };
}

#endif
