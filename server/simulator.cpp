/*
 * The simulator's two queries, built on the state text of state_text.h. getInitialState builds its
 * whole reply in a buffer before writing "ok". getTransitions first reads the state and makes the
 * deadlock expression, then writes "ok" and hands the state to writeTransitions. writeTransitions
 * builds a fresh pipeline for each request. In it, SourceFilter keeps the guarded source state
 * only while its own put runs, and PrintTransitionSink reads that state back to print it in each
 * "0" record. After the pipeline finishes, the deadlocked part is printed one DBM at a time as "1"
 * records.
 */
#include "server/simulator.h"

#include "model/edge.h"
#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "server/engine_checker.h"
#include "server/options.h"
#include "server/state_text.h"
#include "verifier/search_properties.h"
#include "verifier/stages/successor_filters.h"

#include <iostream>
#include <sstream>

using model::Bug;
using model::CannotEvaluateExpression;
using model::ConstEdgeArray;
using model::ExpressionHandle;
using model::PooledState;
using model::RuntimeError;
using model::SymbolicState;
using model::System;
using verifier::FilterConfiguration;
using verifier::requireCopyFilter;
using verifier::successor_t;
using verifier::SuccessorPairFilter;

namespace server
{
    namespace
    {
        using StateFilter = pipeline::Filter<SymbolicState, successor_t>;

        /// A stage made by name and handed to owner, or null when the registry
        /// has none or it has another type.
        template <class S>
        S* createOptional(const FilterConfiguration& config, const char* name,
                          pipeline::ConnectableCollection& owner)
        {
            // A null from the registry casts to null, and deleting null does nothing, so "none"
            // and "wrong type" both end here.
            pipeline::Connectable* stage = config.create(name);
            S* typed = dynamic_cast<S*>(stage);
            if (typed == nullptr) {
                delete stage;  // not a stage of this position: left out altogether
                return nullptr;
            }
            // The collection gets the stage only after the type check, so a rejected stage is
            // never owned twice.
            owner.add(stage);
            return typed;
        }
    }

    bool SourceFilter::put(successor_t* pair)
    {
        // The state is wrapped first, so the early return at a failing guard still gives it back.
        PooledState received(pair->state);
        ConstEdgeArray transition = pair->transition;
        // A null transition has no guards to check; otherwise the array ends at its first null
        // entry. For [e0, e1, null] where e1's guard is false: e0 narrows the zone, then put
        // answers false and writes nothing.
        for (uint32_t i = 0; !transition.isNull() && transition[i] != nullptr; ++i) {
            if (!transition[i]->evaluateClockGuard(*received.get())) {
                return false;
            }
        }
        // Resets source on every way out of put, an exception from next->put included, so
        // getSource is null whenever put is not running.
        struct Forget
        {
            const SymbolicState*& source;
            ~Forget() { source = nullptr; }
        } forget{source};
        source = received.get();
        // Later stages get a clone and may consume it, while received stays intact to print a "2"
        // record if they refuse.
        successor_t copy{received.get()->clone(), transition};
        if (next->put(&copy)) {
            return true;
        }
        out << "2\n";
        printState(out, *source, zoneFormat);
        writeEdges(out, transition);
        out << ".\n";
        return false;
    }

    // Reached only through SourceFilter's next->put, so the source's getSource is set while this
    // runs.
    bool PrintTransitionSink::put(successor_t* pair)
    {
        PooledState target(pair->state);
        std::ostream& out = source.getOutput();
        out << "0\n";
        printState(out, *source.getSource(), source.getZoneFormat());
        writeEdges(out, pair->transition);
        out << ".\n";
        printState(out, *target.get(), source.getZoneFormat());
        return true;
    }

    void writeTransitions(std::ostream& out, System& system, const FilterConfiguration& config,
                          const ExpressionHandle& deadlock, SymbolicState* state, int32_t zoneFormat)
    {
        // Takes over the state so it goes back to its pool on every way out, the Bug throws
        // included.
        PooledState requested(state);
        if (state->zone.isEmpty()) {
            out << ".\n";
            return;
        }
        pipeline::ConnectableCollection stages;
        StateFilter* transitions = createOptional<StateFilter>(config, verifier::TRANSITION_FILTER, stages);
        if (transitions == nullptr) {
            throw Bug("Transition filter missing");
        }
        SuccessorPairFilter* copy =
            requireCopyFilter(createOptional<SuccessorPairFilter>(config, verifier::COPY_FILTER, stages));
        // The SourceFilter must exist before the sink, which keeps a reference to it; both are
        // owned by stages.
        SourceFilter* source = new SourceFilter(out, zoneFormat);
        stages.add(source);
        SuccessorPairFilter* successor =
            createOptional<SuccessorPairFilter>(config, verifier::SUCCESSOR_FILTER, stages);
        SuccessorPairFilter* delay =
            createOptional<SuccessorPairFilter>(config, verifier::DELAY_FILTER, stages);
        PrintTransitionSink* sink = new PrintTransitionSink(*source);
        stages.add(sink);
        // successor and delay may be null here; chained stages run in this order.
        pipeline::Sink<SymbolicState>* head = pipeline::Chain<SymbolicState>()
                                                  .then(transitions)
                                                  .then(copy)
                                                  .then(static_cast<SuccessorPairFilter*>(source))
                                                  .then(successor)
                                                  .then(delay)
                                                  .end(sink);
        stages.setProperty(verifier::SYSTEM, &system);
        stages.prepare();
        try {
            // The pipeline gets a clone, so state itself stays unchanged for the deadlock test
            // below.
            head->put(state->clone());
            // finish runs inside the try, so a CannotEvaluateExpression it throws also yields "3".
            stages.finish();
            if (deadlock && deadlock->evaluate(*state) != 0) {
                // The deadlocked part, one DBM at a time; a copy of the zone
                // keeps its DBMs alive while the state's zone is reassigned.
                const dbm::fed_t part = state->zone;
                // A zone of two DBMs writes two "1" records with the same locations and values,
                // each with one DBM.
                for (const dbm::dbm_node_t* node = part.getList(); node != nullptr; node = node->next) {
                    state->zone.assign(node->dbm);
                    out << "1\n";
                    printState(out, *state, zoneFormat);
                }
            }
        } catch (const CannotEvaluateExpression&) {
            // Records already written stay in the reply; "3" is followed only by the closing ".".
            out << "3\n";
        }
        out << ".\n";
    }

    void writeInitialState(std::ostream& out, System& system, int32_t zoneFormat)
    {
        PooledState initial(system.getInitialState());
        SymbolicState& state = *initial.get();
        // Time passes in the initial state only when neither an urgent or committed location nor
        // an enabled urgent synchronisation forbids it.
        if (!state.hasUrgentOrCommitted() && !state.isUrgentSyncEnabled()) {
            state.delay();
        }
        if (!state.applyInvariants()) {
            throw RuntimeError("Initial state is not defined");
        }
        printState(out, state, zoneFormat);
    }

    void getInitialState()
    {
        EngineChecker& checker = requireModelChecker();
        // Written whole only once the state is known to be defined.
        std::ostringstream reply;
        writeInitialState(reply, checker.getSystem(), serverOptions().zoneFormat);
        std::cout << "ok\n" << reply.str();
    }

    void getTransitions()
    {
        EngineChecker& checker = requireModelChecker();
        System& system = checker.getSystem();
        PooledState state(readState(system, standardInputLines()));
        // Made before "ok", so a failure here also leaves no partial reply.
        const ExpressionHandle deadlock = checker.makeDeadlockExpression();
        std::cout << "ok\n";
        // handOver passes ownership, and writeTransitions wraps the state in its own PooledState.
        writeTransitions(std::cout, system, checker.getFilterConfiguration(), deadlock, state.handOver(),
                         serverOptions().zoneFormat);
    }
}
