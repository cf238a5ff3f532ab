#ifndef ZALMIR_TESTS_VERIFIER_SEARCH_FIXTURE_H
#define ZALMIR_TESTS_VERIFIER_SEARCH_FIXTURE_H

// A breadth-first forward search through the engine's own stages, for tests
// of the stages and lists that a search is made of:
//   transition -> copy -> successor -> delay -> [extra] -> extrapolation -> list -> observer

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/search_properties.h"
#include "verifier/stages/extrapolation_filter.h"
#include "verifier/stages/successor_filters.h"
#include "verifier/stages/transition_filter.h"

namespace search_test
{
    /// Stops the search it is connected to at the first state it receives:
    /// the query stage passes on only states that satisfy the query.
    struct StopSink : pipeline::Sink<model::SymbolicState>
    {
        pipeline::Connectable* target = nullptr;
        bool found = false;
        bool put(model::SymbolicState*) override
        {
            found = true;
            bool stop = true;
            target->setProperty(verifier::STOP, &stop);
            return true;
        }
    };

    /// Whether some new state satisfied the predicate; every state goes back.
    struct Observer : pipeline::Sink<verifier::successor_t>
    {
        std::function<bool(const model::SymbolicState&)> goal;
        bool found = false;
        bool put(verifier::successor_t* pair) override
        {
            found = found || goal(*pair->state);
            pair->state->release();
            return true;
        }
    };

    struct Exploration
    {
        int stored;  ///< the list's passed size at the end (0 for lists that keep none)
        bool found;
    };

    /// Explores the compiled, finalised system from its initial state into
    /// list (owned; given "verifier:SYSTEM" and "verifier:REUSE_KEYS" true)
    /// and reports whether a new state satisfied goal. extra, when not null,
    /// sits before the extrapolation stage and gets "verifier:SYSTEM" too.
    inline Exploration explore(model::System& system, verifier::PassedWaitingList* made,
                               pipeline::Filter<verifier::successor_t, verifier::successor_t>* extra,
                               std::function<bool(const model::SymbolicState&)> goal)
    {
        std::unique_ptr<verifier::PassedWaitingList> list(made);
        verifier::TransitionFilter transitions;
        verifier::LazyCopyFilter copy;
        verifier::SuccessorFilter successor;
        verifier::DelayFilter delay;
        std::unique_ptr<pipeline::Connectable> stage(verifier::newExtrapolationFilter());
        auto* extrapolation =
            dynamic_cast<pipeline::Filter<verifier::successor_t, verifier::successor_t>*>(stage.get());
        Observer observer;
        observer.goal = std::move(goal);

        transitions.connect(&copy);
        copy.connect(&successor);
        successor.connect(&delay);
        if (extra != nullptr) {
            delay.connect(extra);
            extra->connect(extrapolation);
        } else {
            delay.connect(extrapolation);
        }
        extrapolation->connect(list.get());
        list->connect(&observer);
        std::vector<pipeline::Connectable*> stages = {&transitions, &copy,       &successor,
                                                      &delay,       stage.get(), list.get()};
        if (extra != nullptr) {
            stages.push_back(extra);
        }
        bool reuseKeys = true;
        for (pipeline::Connectable* each : stages) {
            each->setProperty(verifier::SYSTEM, &system);
        }
        list->setProperty(verifier::REUSE_KEYS, &reuseKeys);
        for (pipeline::Connectable* each : stages) {
            each->prepare();
        }
        model::SymbolicState* initial = system.getInitialState();
        initial->persistent = 1;
        verifier::successor_t start{initial, model::ConstEdgeArray::empty()};
        delay.put(&start);
        verifier::SymbolicStateReference* reference = nullptr;
        while (list->get(&reference)) {
            model::SymbolicState* state = system.allocateState();
            reference->retrieve(state);
            reference->release(false);
            transitions.put(state);
        }
        return Exploration{list->passedSize(), observer.found};
    }
}

#endif
