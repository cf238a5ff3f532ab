/*
 * Implements the stages that search for paths on which psi holds at every moment. The two delay
 * filters take ownership of a successor state, let time pass inside psi, apply the invariants and
 * forward the state or release it. The two detectors only read the state and report the pair (i,
 * i) through next. DeadlockDetector feeds a clone of the state to a DeadlockHelper, whose output
 * reaches removeEnabled through an adapter. removeEnabled subtracts each emitted zone from the
 * scratch federation remaining, so isDeadlocked must fill remaining before calling the helper and
 * reset it afterwards.
 */
#include "verifier/stages/liveness_stages.h"

#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/symbolic_state.h"
#include "verifier/search_properties.h"
#include "verifier/stages/deadlock_predicate.h"

using model::Bug;
using model::ExpressionHandle;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
    namespace
    {
        void report(pipeline::Sink<trace_index_pair_t>* output, SymbolicState* state)
        {
            // A detector that has nothing connected to next cannot report, so this is treated as a
            // wiring bug.
            if (output == nullptr) {
                throw Bug("Liveness detector without an output");
            }
            trace_index_pair_t pair{state->getTraceIndex(), state->getTraceIndex()};
            (void)output->put(&pair);
        }

        void requireExpression(const ExpressionHandle& expression)
        {
            if (!expression) {
                throw Bug("Liveness delay filter used without an expression");
            }
        }
    }

    void ConvexDelayFilter::setProperty(const char* key, void* value)
    {
        pipeline::takeProperty(key, value, verifier::EXPRESSION, expression);
    }

    bool ConvexDelayFilter::put(successor_t* pair)
    {
        // PooledState returns the state to its pool on every early return or exception; only
        // handOver before next->put gives it away.
        PooledState held(pair->state);
        SymbolicState* state = held.get();
        requireExpression(expression);
        // Evaluating psi narrows the zone to the part where psi holds; zero means nothing of the
        // zone is left.
        bool kept = expression->evaluate(*state) != 0;
        if (kept && timeMayPass(*state)) {
            state->delay();
            // psi is convex: the delayed zone narrowed to it stays one piece
            // that time crosses without leaving psi.
            (void)expression->evaluate(*state);
        }
        // applyInvariants answers false when the zone became empty; held then releases the state.
        if (!kept || !state->applyInvariants()) {
            return false;
        }
        held.handOver();
        return next->put(pair);
    }

    void RestrictedDelayFilter::setProperty(const char* key, void* value)
    {
        if (pipeline::takeProperty(key, value, verifier::EXPRESSION, expression)) {
            // takeProperty is true only for the EXPRESSION key, so the negation always matches the
            // current psi; a null psi also clears the negation.
            negation = expression ? expression->negate() : ExpressionHandle();
        }
    }

    bool RestrictedDelayFilter::put(successor_t* pair)
    {
        PooledState held(pair->state);
        SymbolicState* state = held.get();
        requireExpression(expression);
        bool kept = expression->evaluate(*state) != 0;
        if (kept && timeMayPass(*state)) {
            state->delay();
            dbm::fed_t delayed = state->zone;  // holds the DBMs while the zone changes
            dbm::fed_t restricted(delayed.getDimension());
            // For each DBM D of the delayed zone, keep (D and psi) minus the future of (D and not
            // psi). Example: D is x >= 0 and psi is x < 1 or x > 2; D and psi is [0,1) or (2,inf);
            // not psi gives [1,2], whose future is x >= 1; the result is [0,1).
            for (const dbm::dbm_node_t* node = delayed.getList(); node != nullptr; node = node->next) {
                state->zone.assign(node->dbm);
                if (expression->evaluate(*state) == 0) {
                    continue;  // nothing of this DBM satisfies psi
                }
                dbm::fed_t satisfying = state->zone;
                state->zone.assign(node->dbm);
                // Evaluating the negation on D narrows the zone to D and not psi; delaying that
                // zone gives the valuations that passed through a violation.
                if (negation->evaluate(*state) != 0) {
                    state->zone.delay();
                    satisfying.subtract(state->zone);
                }
                restricted.unite(satisfying);
            }
            state->zone = restricted;
            // If every DBM was dropped, the successor is refused.
            kept = !restricted.isEmpty();
        }
        if (!kept || !state->applyInvariants()) {
            return false;
        }
        held.handOver();
        return next->put(pair);
    }

    // The collection owns both the helper and the adapter; the helper's output is routed into
    // removeEnabled.
    DeadlockDetector::DeadlockDetector(FilterConfiguration* configuration)
    {
        helper = new DeadlockHelper(configuration);
        collection.add(helper);
        auto* collector =
            pipeline::makeSinkAdapter<dbm::fed_t>([this](dbm::fed_t* zone) { return removeEnabled(zone); });
        collection.add(collector);
        helper->connect(collector);
    }

    DeadlockDetector::~DeadlockDetector()
    {
        remaining = dbm::fed_t(1);
    }

    bool DeadlockDetector::removeEnabled(dbm::fed_t* zone)
    {
        // Each zone the helper emits is where some transition is enabled, so it is removed from
        // remaining; the answer turns false once nothing remains.
        remaining.subtract(*zone);
        return !remaining.isEmpty();
    }

    bool DeadlockDetector::isDeadlocked(SymbolicState* state)
    {
        // Works on a clone so that the caller's state stays unchanged; the PooledState releases
        // the clone on every exit.
        const PooledState reach(state->clone());
        bool deadlocked = false;
        try {
            if (timeMayPass(*reach)) {
                reach->delay();
                (void)reach->applyInvariants();
            }
            // Must be set before helper->put, because the adapter subtracts from remaining during
            // that call.
            remaining = state->zone;
            (void)helper->put(reach.get());
            if (!remaining.isEmpty()) {
                // Valuations from which delay leaves the zone within the
                // invariants are no deadlock.
                reach->zone.subtract(state->zone);
                // The delayed part outside the original zone, taken back to its past, covers the
                // valuations that can leave the zone by delaying within the invariants.
                reach->zone.past();
                remaining.subtract(reach->zone);
                deadlocked = !remaining.isEmpty();
            }
        } catch (...) {
            // Resets the scratch federation before rethrowing, so the next successor starts from
            // the empty dimension-1 federation.
            remaining = dbm::fed_t(1);
            throw;
        }
        remaining = dbm::fed_t(1);
        return deadlocked;
    }

    bool DeadlockDetector::put(successor_t* pair)
    {
        if (isDeadlocked(pair->state)) {
            report(next, pair->state);
        }
        // Answers true whether or not a deadlock was found; the state is not released here.
        return true;
    }

    bool UnboundednessDetector::put(successor_t* pair)
    {
        SymbolicState* state = pair->state;
        // An unbounded zone only counts when time can actually pass in the state.
        if (state->isUnbounded() && timeMayPass(*state)) {
            report(next, state);
        }
        return true;
    }
}
