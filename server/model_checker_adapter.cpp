/*
 * Adapts the engine's ModelChecker to the EngineChecker interface: most methods forward to the
 * wrapped checker, while makePath converts the engine's path and exception into the server's
 * types. buildModelChecker, installed by installModelChecker, wraps a new ModelChecker for each
 * build.
 */
#include "server/model_checker_adapter.h"

#include "model/exceptions.h"
#include "verifier/checkers/trace_generation.h"
#include "verifier/stages/deadlock_predicate.h"

using model::Bug;
using model::ExpressionHandle;
using model::SymbolicState;
using model::System;
using verifier::AbstractJob;
using verifier::CannotGenerateTrace;
using verifier::CheckerOptions;
using verifier::DeadlockExpr;
using verifier::FilterConfiguration;
using verifier::ModelChecker;
using verifier::Path;
using verifier::PropertyBuilder;
using verifier::Trace;

namespace server
{
    System& ModelCheckerAdapter::getSystem()
    {
        System* system = checker->getSystem().get();
        if (system == nullptr) {
            throw Bug("The model checker holds no compiled system");
        }
        return *system;
    }

    const FilterConfiguration& ModelCheckerAdapter::getFilterConfiguration()
    {
        return checker->getFilterConfiguration();
    }

    ExpressionHandle ModelCheckerAdapter::makeDeadlockExpression()
    {
        // Each call makes a new predicate over the checker's own registry and compiled system.
        return ExpressionHandle(new DeadlockExpr(&checker->getFilterConfiguration(), &getSystem()));
    }

    base::Ref<PropertyBuilder> ModelCheckerAdapter::getPropertyBuilder()
    {
        return checker->getPropertyBuilder();
    }

    void ModelCheckerAdapter::run(AbstractJob& job)
    {
        checker->run(&job);
    }

    ExpressionHandle ModelCheckerAdapter::makeQuery(AbstractJob& job)
    {
        return checker->makeQuery(&job);
    }

    RebuiltPath ModelCheckerAdapter::makePath(SymbolicState* initial, const base::Ref<Trace>& trace,
                                              const ExpressionHandle& query)
    {
        base::Ref<Path> last;
        try {
            last = checker->makePath(initial, trace, query);
        } catch (const CannotGenerateTrace&) {
            // The engine's exception is translated so that handlers catch only the server's
            // CannotReplayTrace.
            throw CannotReplayTrace();
        }
        RebuiltPath path;
        // No path from the engine: no steps and no owner.
        if (!last) {
            return path;
        }
        // Steps are gathered from the first node forward through successors and stop at last, so
        // nodes after it are left out: a chain first, second, third with last at second gives two
        // steps.
        for (Path* step = last->first(); step != nullptr; step = step->getSuccessor()) {
            path.steps.push_back(PathStep{step->getTransition(), step->getState()});
            if (step == last.get()) {
                break;
            }
        }
        // The owner holds last, and with it the states the steps point to, after this method's Ref
        // goes out of scope.
        path.owner = base::Ref<base::Object>(last.get());
        return path;
    }

    base::Ref<EngineChecker> buildModelChecker(KIVO::TimedAutomataSystem& system,
                                               const CheckerOptions& options)
    {
        base::Ref<ModelChecker> checker(new ModelChecker(&system, &options));
        return base::Ref<EngineChecker>(new ModelCheckerAdapter(checker));
    }

    void installModelChecker()
    {
        setEngineCheckerFactory(buildModelChecker);
    }
}
