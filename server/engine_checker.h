#ifndef ZALMIR_SERVER_ENGINE_CHECKER_H
#define ZALMIR_SERVER_ENGINE_CHECKER_H

// What the model-loading and simulator handlers need of a model checker,
// and how the server gets one. The verification engine's checker plugs in
// here: an adapter derived from EngineChecker wraps it, and a factory
// installed at start-up builds it for the current system and options.

#include "base/object.h"
#include "kivo/system.h"
#include "model/expression.h"
#include "model/system.h"
#include "model/edge_array.h"
#include "model/symbolic_state.h"
#include "verifier/abstract_job.h"
#include "verifier/checker_options.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/property_builder.h"
#include "verifier/trace.h"

#include <exception>
#include <functional>
#include <vector>

namespace server
{
    /// One step of a rebuilt symbolic path: the transition taken into the step
    /// (the empty transition for the first step) and the state reached.
    struct PathStep
    {
        model::ConstEdgeArray transition;
        const model::SymbolicState* state;
    };

    /// A symbolic path rebuilt from a trace: its steps, first to last, and the
    /// engine's object that owns their states. No steps: no path.
    struct RebuiltPath
    {
        base::Ref<base::Object> owner;
        std::vector<PathStep> steps;
    };

    /// A built model checker as the server sees it: the compiled network, the
    /// filter registry its searches are assembled from, and the deadlock
    /// predicate over both. Held counted in the model-checker cache.
    class EngineChecker : public base::Object
    {
    public:
        /// The compiled network; it lives as long as the checker.
        virtual model::System& getSystem() = 0;
        /// The registry, with the names the checker chose for this model (a
        /// "copy-filter" that stands for the priority filter, for instance).
        virtual const verifier::FilterConfiguration& getFilterConfiguration() = 0;
        /// A new deadlock predicate over the registry and the system: evaluated
        /// on a state, it narrows the zone to the part from which no transition
        /// is enabled and answers whether that part is non-empty. Null when the
        /// checker cannot make one; the deadlocked part is then not reported.
        virtual model::ExpressionHandle makeDeadlockExpression() = 0;

        // Checking a property. A checker that cannot check properties keeps
        // these defaults, which throw Bug.

        /// A new property builder over the checker's model.
        virtual base::Ref<verifier::PropertyBuilder> getPropertyBuilder();
        /// Checks the job's property: the result code and the traces go to the
        /// job. Errors the run records on the model stay for the caller to clear.
        virtual void run(verifier::AbstractJob& job);
        /// The job's formula compiled as the search uses it (negated for "A[]"
        /// and "A<>").
        virtual model::ExpressionHandle makeQuery(verifier::AbstractJob& job);
        /// Replays trace from initial (which stays the caller's) and returns the
        /// path whose last state satisfies query (any path for a null query), or
        /// no steps. Throws CannotReplayTrace when a transition of the trace is
        /// enabled in no replayed state.
        virtual RebuiltPath makePath(model::SymbolicState* initial, const base::Ref<verifier::Trace>& trace,
                                     const model::ExpressionHandle& query);
    };

    /// A trace whose transitions cannot be replayed from the initial state.
    class CannotReplayTrace : public std::exception
    {
    public:
        const char* what() const noexcept override { return "$Cannot_generate_trace"; }
    };

    /// Builds a checker for system with a copy of options. Compilation errors
    /// are recorded on system, not thrown; the checker may then be incomplete
    /// and is never cached. Anything thrown passes to the caller.
    using EngineCheckerFactory = std::function<base::Ref<EngineChecker>(
        KIVO::TimedAutomataSystem& system, const verifier::CheckerOptions& options)>;

    /// Installs the factory used by ensureModelChecker (an empty one removes it).
    void setEngineCheckerFactory(EngineCheckerFactory factory);

    /// The cached checker; when none is cached, builds one for the current
    /// system and the option record and caches it, unless building it recorded
    /// errors on the system: then nothing is cached and the result is null, so
    /// that no half-compiled checker is ever reused. Throws ProtocolError "No
    /// system received" without a current system, and Bug without a factory.
    /// An exception from the factory leaves the cache empty.
    EngineChecker* ensureModelChecker();

    /// ensureModelChecker for requests that need a checker to go on: when the
    /// build recorded errors, they are cleared (errors and warnings) and the
    /// first error's message is thrown as InputError.
    EngineChecker& requireModelChecker();
}

#endif
