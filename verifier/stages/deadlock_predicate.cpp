/*
 * Evaluates the deadlock predicate and its negation on a symbolic state by finding the parts of
 * its zone from which a transition is enabled. DeadlockHelper wires a private pipeline from the
 * filter configuration. The transition stage lists the state's transitions into addTransition. put
 * then sends each transition through the copy stage and, when one was made, the successor stage
 * into emitEnabledZone. That function steps the zone back onto the source state, widens it into
 * the past when time may pass, and forwards it to next. DeadlockExpr subtracts each such zone from
 * the state's zone, while NotDeadlockExpr unites them and intersects. Each evaluate writes the
 * resulting zone into the state and answers 1 when it is not empty.
 */
#include "verifier/stages/deadlock_predicate.h"

#include <algorithm>

#include "model/edge.h"
#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/symbolic_state.h"
#include "model/tables.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"

using model::Bug;
using model::ClauseList;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::Expression;
using model::ExpressionHandle;
using model::ExpressionVisitor;
using model::PooledState;
using model::PublicState;
using model::SymbolicState;
using model::System;

namespace verifier
{
    namespace
    {
        bool hasEdges(ConstEdgeArray transition)
        {
            // A null array and an empty one both mean there are no edges; the end marker uses the
            // empty array.
            return !transition.isNull() && !transition.isEmpty();
        }

        /// A stage of the wanted kind, or null when the name is absent or makes
        /// a stage of another kind.
        template <class S>
        S* createStage(FilterConfiguration* configuration, const char* name)
        {
            // If the name makes a stage of another type, that stage is deleted here, so the caller
            // gets null and owns nothing.
            pipeline::Connectable* stage = configuration->create(name);
            S* typed = dynamic_cast<S*>(stage);
            if (typed == nullptr) {
                delete stage;
            }
            return typed;
        }

        SymbolicState* symbolicStateOf(PublicState& view)
        {
            SymbolicState* state = view.getSymbolicState();
            if (state == nullptr) {
                throw Bug("The deadlock predicate needs a symbolic state");
            }
            return state;
        }
    }

    bool timeMayPass(SymbolicState& state)
    {
        // Time may pass only when no urgent or committed location holds and no urgent
        // synchronisation is enabled. Otherwise, enabled zones are not widened by past().
        return !state.hasUrgentOrCommitted() && !state.isUrgentSyncEnabled();
    }

    DeadlockHelper::DeadlockHelper(FilterConfiguration* configuration) : configuration(configuration)
    {
        if (configuration == nullptr) {
            throw Bug("Deadlock helper without a filter configuration");
        }
        transitionStage = createStage<pipeline::Filter<SymbolicState, successor_t>>(
            configuration, verifier::TRANSITION_FILTER);
        collection.add(transitionStage);
        SuccessorPairFilter* successorStage =
            createStage<SuccessorPairFilter>(configuration, verifier::SUCCESSOR_FILTER);
        collection.add(successorStage);
        copyStage = createStage<SuccessorPairFilter>(configuration, verifier::COPY_FILTER);
        collection.add(copyStage);
        // The collection deletes what was made when a required stage is missing.
        if (transitionStage == nullptr) {
            throw Bug("Transition filter missing");
        }
        requireCopyFilter(copyStage);

        // Both adapters capture this and are kept in this helper's collection.
        auto* transitions =
            pipeline::makeSinkAdapter<successor_t>([this](successor_t* pair) { return addTransition(pair); });
        collection.add(transitions);
        auto* zones = pipeline::makeSinkAdapter<successor_t>(
            [this](successor_t* pair) { return emitEnabledZone(pair); });
        collection.add(zones);

        // Transitions found by the transition stage are only collected here. put later builds
        // their successors through copyStage.
        transitionStage->connect(transitions);
        // Without a successor stage, the copied pairs go straight to emitEnabledZone.
        if (successorStage != nullptr) {
            copyStage->connect(successorStage);
            successorStage->connect(zones);
        } else {
            copyStage->connect(zones);
        }
    }

    DeadlockHelper::~DeadlockHelper()
    {
        clockFree.clear();
        clocked.clear();
        system = base::Ref<System>();
    }

    void DeadlockHelper::setProperty(const char* key, void* value)
    {
        collection.setProperty(key, value);
        // The system is forwarded to every stage and also kept here for emitEnabledZone, which
        // otherwise falls back to the current state's system.
        pipeline::takeProperty(key, value, verifier::SYSTEM, system);
    }

    std::vector<ConstEdgeArray> DeadlockHelper::getTransitions() const
    {
        // This is the same order in which put feeds the copy stage: clock-free transitions newest
        // first, then clocked ones in the order found. Found order a (free), b (clocked), c (free)
        // gives c, a, b.
        std::vector<ConstEdgeArray> order(clockFree.rbegin(), clockFree.rend());
        order.insert(order.end(), clocked.begin(), clocked.end());
        return order;
    }

    bool DeadlockHelper::addTransition(successor_t* pair)
    {
        if (!hasEdges(pair->transition)) {
            // The end marker hands back the copy put() gave the transition stage.
            pair->state->release();
            return true;
        }
        ConstEdgeArray transition = ConstEdgeArray::intern(pair->transition);
        // A transition is clock-free when none of its edges has a clock guard, or every guard is
        // marked trivial. The array ends at a null entry.
        bool trivial = true;
        for (uint32_t i = 0; transition[i] != nullptr && trivial; ++i) {
            const ExpressionHandle& guard = transition[i]->clockGuard;
            trivial = !guard || guard->trivial;
        }
        (trivial ? clockFree : clocked).push_back(transition);
        return true;
    }

    bool DeadlockHelper::put(SymbolicState* state)
    {
        // Lists from an earlier state are dropped before this state's transitions are gathered.
        clockFree.clear();
        clocked.clear();
        // The transition stage takes over the state it is given and releases it
        // when a guard fails; the caller's state must survive that, so the
        // stage gets a copy.
        (void)transitionStage->put(state->clone());
        // emitEnabledZone sets stop when next refuses a zone, which ends both loops early.
        stop = false;
        // With no transitions, no zone is sent, so DeadlockExpr keeps the whole zone and
        // NotDeadlockExpr gets none.
        if (clockFree.empty() && clocked.empty()) {
            return true;
        }
        // emitEnabledZone reads current and currentMayDelay during the copy stage's calls; current
        // is cleared on every exit, normal or thrown.
        currentMayDelay = timeMayPass(*state);
        current = state;
        try {
            // The copy stage clones the state for every transition but the last,
            // which goes with the end marker's state: the caller's stays intact.
            for (auto t = clockFree.rbegin(); t != clockFree.rend() && !stop; ++t) {
                successor_t pair{state, *t};
                (void)copyStage->put(&pair);
            }
            for (auto t = clocked.begin(); t != clocked.end() && !stop; ++t) {
                successor_t pair{state, *t};
                (void)copyStage->put(&pair);
            }
            // The empty edge array marks, for the copy stage, the end of this state's transitions.
            successor_t marker{state->clone(), ConstEdgeArray::empty()};
            (void)copyStage->put(&marker);
        } catch (...) {
            current = nullptr;
            throw;
        }
        current = nullptr;
        // false tells the caller that a sink asked to stop.
        return !stop;
    }

    bool DeadlockHelper::emitEnabledZone(successor_t* pair)
    {
        // The guard hands the successor back to its pool when this call ends, whichever branch is
        // taken.
        const PooledState successor(pair->state);
        // A successor left empty by its invariants enables nothing through this transition and is
        // skipped.
        if (successor->applyInvariants()) {
            System& network = system ? *system : *current->system;
            (void)network.stepBack(*current, pair->transition, successor->zone);
            // When time may pass, past() widens the zone to all earlier time points, so a state
            // that can wait until a guard holds counts as enabled there.
            if (currentMayDelay) {
                successor->zone.past();
            }
            // A false answer from next ends the remaining transitions of this put.
            if (!next->put(&successor->zone)) {
                stop = true;
            }
        }
        return true;
    }

    DeadlockExpr::DeadlockExpr(FilterConfiguration* configuration, System* system)
        : Expression(false, false), configuration(configuration), system(system)
    {
        // Each predicate has its own helper and pipeline. The system is set and the pipeline is
        // prepared here once, not on every evaluate.
        helper = new DeadlockHelper(configuration);
        collection.add(helper);
        auto* collector =
            pipeline::makeSinkAdapter<dbm::fed_t>([this](dbm::fed_t* zone) { return removeEnabled(zone); });
        collection.add(collector);
        helper->connect(collector);
        collection.setProperty(verifier::SYSTEM, system);
        collection.prepare();
    }

    DeadlockExpr::~DeadlockExpr()
    {
        collection.finish();
        // evaluate also resets remaining to this one-dimensional federation after each call, so
        // between calls it holds no state's zone.
        remaining = dbm::fed_t(1);
        system = base::Ref<System>();
    }

    void DeadlockExpr::accept(ExpressionVisitor& visitor)
    {
        visitor.visitDeadlockExpr(*this);
    }

    ExpressionHandle DeadlockExpr::negate()
    {
        // Negation builds the opposite predicate over the same configuration and system, each with
        // its own pipeline.
        return ExpressionHandle(new NotDeadlockExpr(configuration, system.get()));
    }

    bool DeadlockExpr::removeEnabled(dbm::fed_t* zone)
    {
        // Returning false once nothing remains stops the helper: no deadlocked part is left to
        // find, and evaluate will answer 0.
        remaining.subtract(*zone);
        return !remaining.isEmpty();
    }

    int32_t DeadlockExpr::evaluate(PublicState& view)
    {
        SymbolicState* state = symbolicStateOf(view);
        // remaining starts as the whole zone. After the helper runs, it holds the points from
        // which no zone was reported; with no transitions, that is the whole zone.
        remaining = state->zone;
        try {
            (void)helper->put(state);
        } catch (...) {
            remaining = dbm::fed_t(1);
            throw;
        }
        // The state's zone is narrowed to the deadlocked part, which the caller sees through view.
        state->zone = remaining;
        remaining = dbm::fed_t(1);
        return state->zone.isEmpty() ? 0 : 1;
    }

    void DeadlockExpr::normalise(ClauseList&)
    {
        throw Bug("DeadlockExpr::normalise() is not implemented");
    }

    NotDeadlockExpr::NotDeadlockExpr(FilterConfiguration* configuration, System* system)
        : Expression(false, false), configuration(configuration), system(system),
          enabled(std::max(1u, ClockInfo::size()))
    {
        helper = new DeadlockHelper(configuration);
        collection.add(helper);
        auto* collector =
            pipeline::makeSinkAdapter<dbm::fed_t>([this](dbm::fed_t* zone) { return addEnabled(zone); });
        collection.add(collector);
        helper->connect(collector);
        collection.setProperty(verifier::SYSTEM, system);
        collection.prepare();
    }

    NotDeadlockExpr::~NotDeadlockExpr()
    {
        collection.finish();
        enabled.make_empty();
    }

    void NotDeadlockExpr::accept(ExpressionVisitor& visitor)
    {
        visitor.visitNotDeadlockExpr(*this);
    }

    ExpressionHandle NotDeadlockExpr::negate()
    {
        return ExpressionHandle(new DeadlockExpr(configuration, system.get()));
    }

    bool NotDeadlockExpr::addEnabled(dbm::fed_t* zone)
    {
        enabled.unite(*zone);
        return true;
    }

    int32_t NotDeadlockExpr::evaluate(PublicState& view)
    {
        SymbolicState* state = symbolicStateOf(view);
        // The state's own dimension: the clock table may have grown since the
        // expression was made.
        enabled.make_empty_of(state->zone.getDimension());
        try {
            (void)helper->put(state);
        } catch (...) {
            enabled.make_empty();
            throw;
        }
        // Only points with some enabled transition are kept; the answer is 0 when there are none.
        state->zone.intersect_with(enabled);
        enabled.make_empty();
        return state->zone.isEmpty() ? 0 : 1;
    }

    void NotDeadlockExpr::normalise(ClauseList&)
    {
        throw Bug("NotDeadlockExpr::normalise() is not implemented");
    }
}
