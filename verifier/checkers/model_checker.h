#ifndef ZALMIR_VERIFIER_CHECKERS_MODEL_CHECKER_H
#define ZALMIR_VERIFIER_CHECKERS_MODEL_CHECKER_H

// The engine's top object: compiles the model, prepares a search per query,
// runs the query and reports the verdict and traces to the job.
//
// Compilation state is process-wide (the clock, variable and channel tables,
// the hidden clock, the cost variable, the search options' copy, the current
// system and the progress measure), so at most one ModelChecker exists at a
// time (a second one stops at a check). A checker empties all of it when it
// drops a compilation.

#include "base/object.h"
#include "compiler/compiler.h"
#include "kivo/system.h"
#include "model/expression.h"
#include "model/pooled_state.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/abstract_job.h"
#include "verifier/checker_options.h"
#include "verifier/checkers/reachability_filter.h"
#include "verifier/items.h"
#include "verifier/lists/list_factory.h"
#include "verifier/pipeline.h"
#include "verifier/property_builder.h"
#include "verifier/search_properties.h"
#include "verifier/stages/extrapolation_info.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/trace_store.h"

#include <cstdint>
#include <vector>

namespace verifier
{
    class Path;

    /// What a search returns: whether it found a goal (or a witness path) and
    /// the trace indices of its end (first) and, for a cycle, of the state that
    /// closes it (second). Nothing found: {false, -1, -1}.
    struct SearchOutcome
    {
        bool found = false;
        int32_t first = -1;
        int32_t second = -1;
    };

    /// The verdict table: the job's result code (JOB_SATISFIED,
    /// JOB_NOT_SATISFIED, JOB_MAYBE_SATISFIED) for a search outcome. inexact:
    /// the search may find goals that are not reachable; underApproximation: it
    /// may miss goals that are. PROPERTY_AG, PROPERTY_AF and PROPERTY_LEADSTO
    /// look for a counterexample, so finding one refutes them.
    int32_t verdictOf(int32_t kind, bool found, bool inexact, bool underApproximation);

    class ModelChecker : public base::Object
    {
    public:
        /// Copies the nine option words and prepares a search without query
        /// bounds. A compile error of the model is recorded on the model (the
        /// checker must then be released); SystemException, Bug and the other
        /// engine exceptions leave the constructor with the process-wide tables
        /// emptied.
        ModelChecker(KIVO::TimedAutomataSystem* model, const CheckerOptions* options);
        /// reset, then the trace store is released.
        ~ModelChecker() override;

        /// Prepares the search for a query: keeps the prepared one when nothing
        /// it depends on changed, else recompiles and rebuilds everything. The
        /// copy of the options loses its criterion for good where none applies:
        /// under the breadth- and depth-first orders without an optimal trace,
        /// and the fastest one under bit-state hashing
        /// (REPRESENTATION_UNDER_APPROXIMATION).
        /// Throws CompileError / CannotEvaluateExpression, SystemException for a
        /// refused option combination, RuntimeError for model limits.
        virtual void setup(ExtrapolationInfo queryBounds, bool lowerUpperAllowed);
        /// Runs the search of the property kind on the prepared search.
        /// Throws Bug "Unsupported property type." for a kind above PROPERTY_LEADSTO.
        virtual SearchOutcome checkProperty(const model::ExpressionHandle& query, int32_t kind);
        /// A new property builder over the model.
        virtual base::Ref<PropertyBuilder> getPropertyBuilder();
        /// Compiles the job's formula for the search (negated for PROPERTY_AG and
        /// PROPERTY_AF, premise or conclusion for PROPERTY_LEADSTO). Throws CompileError
        /// "$Cannot_handle_this_kind_of_formula" for a kind the engine does not
        /// check (recorded by check like any compile error).
        virtual model::ExpressionHandle makeQuery(AbstractJob* job);

        /// Hands the search properties to target.
        void configureSearch(pipeline::Connectable* target);
        /// Drops the current compilation and empties the process-wide tables.
        void reset();

        FilterConfiguration& getFilterConfiguration() { return filters; }
        KIVO::TimedAutomataSystem* getTimedAutomataSystem() const { return model; }
        base::Ref<model::System> getSystem() const { return system; }
        base::Ref<compiler::Compiler> getCompiler() const { return compiler; }
        /// The job of the check in progress; null outside check.
        AbstractJob* getJob() const { return job; }
        void setRunningSearch(pipeline::Connectable* search) { runningSearch = search; }

        /// Checks the job's property; the result and traces go to the job.
        /// Compile and evaluation errors of the query give JOB_ERROR and never
        /// leave run; the errors and warnings the run recorded on the model are
        /// cleared on every way out. Other exceptions (SystemException, the
        /// job's error, Bug) set JOB_ERROR and go on.
        void run(AbstractJob* job);
        /// run for each job; with reuse, one set of bounds for all of them.
        void runAll(const std::vector<AbstractJob*>& jobs);
        /// Checks with the given query bounds (see the exception rules of run;
        /// a compile error is recorded on the model and gives JOB_ERROR).
        void check(const ExtrapolationInfo& queryBounds, AbstractJob* job);
        SearchOutcome checkReachability(const model::ExpressionHandle& query);
        SearchOutcome checkLiveness(const model::ExpressionHandle& query);
        SearchOutcome checkLeadsTo(const model::ExpressionHandle& query);
        /// Asks a running search to stop.
        void stop();

        /// Replays trace from initial through the registry's successor and
        /// delay stages; the last step of the first path whose last state
        /// satisfies query (any path when query is empty), or none. Throws
        /// CannotGenerateTrace when a transition leads nowhere.
        base::Ref<Path> makePath(model::SymbolicState* initial, const base::Ref<Trace>& trace,
                                 const model::ExpressionHandle& query);

        /// Readers for tests and the server.
        const CheckerOptions& getOptions() const { return options; }
        ReachabilityFilter* getSearch() const { return search; }
        const base::Ref<TraceStore>& getTraceStore() const { return traceStore; }
        bool getHasDifferenceConstraints() const { return hasDifferenceConstraints; }
        bool getLowerUpperAllowed() const { return lowerUpperAllowed; }
        bool getNonZeroClockAssignment() const { return nonZeroClockAssignment; }
        model::CostFunction getInfCost() const { return infCost; }
        model::CostFunction getSupCost() const { return supCost; }
        model::CostFunction getPruningCost() const { return pruningCost; }
        model::CostFunction getProgressMeasure() const { return progressMeasure; }
        const ExtrapolationInfo& getExtrapolationInfo() const { return extrapolationInfo; }

    private:
        /// Runs a prepared liveness or leads-to checker to a trace-index sink.
        SearchOutcome runPairSearch(pipeline::Filter<model::SymbolicState, trace_index_pair_t>* checker,
                                    const model::ExpressionHandle& query);
        /// The initial state with its trace record, if a store exists.
        model::PooledState initialState();

        KIVO::TimedAutomataSystem* model;
        base::Ref<compiler::Compiler> compiler;
        base::Ref<model::System> system;
        bool nonZeroClockAssignment = false;
        bool hasDifferenceConstraints = false;
        bool lowerUpperAllowed = true;
        model::CostFunction infCost = nullptr;
        model::CostFunction supCost = nullptr;
        model::CostFunction pruningCost = nullptr;
        model::CostFunction progressMeasure = nullptr;
        FilterConfiguration filters;
        ReachabilityFilter* search = nullptr;
        AbstractJob* job = nullptr;
        ExtrapolationInfo extrapolationInfo;
        bool stopRequested = false;
        pipeline::Connectable* runningSearch = nullptr;
        CheckerOptions options;
        base::Ref<TraceStore> traceStore;
        /// A search ended by an exception: its scratch state and locked keys
        /// may be stale, so the next setup rebuilds.
        bool searchFailed = false;
    };

    /// Index of the meta variable "#depth", -1 when none.
    void setCostVariable(int32_t index);

    /// The value of the "#depth" meta variable.
    int32_t costOfState(const model::SymbolicState* state);
    /// The smallest lower bound of the hidden clock over the zone's DBMs,
    /// 1073741823 for an empty federation.
    int32_t minimalTime(const model::SymbolicState* state);

    /// Reports each state of the chain to the job ("verifier:JOB") and passes it on.
    template <class T>
    class JobProgressFilter : public pipeline::AbstractFilter<T, T>
    {
    public:
        /// "verifier:JOB" sets the job; every other key is ignored.
        void setProperty(const char* key, void* value) override
        {
            pipeline::takeProperty(key, value, verifier::JOB, job);
        }
        bool put(T* item) override
        {
            job->progress();
            return this->next->put(item);
        }

    private:
        AbstractJob* job = nullptr;
    };

    pipeline::Connectable* newJobProgressFilter();

    /// The start-up switch ZALMIR_DISABLE_SYMMETRY (read once; set means present
    /// in the environment).
    bool symmetryDisabled();
}

#endif
