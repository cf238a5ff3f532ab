/*
 * Drives verification runs over one compiled timed-automata model. setup compiles the model into
 * process-wide tables and chooses the trace criterion, cost functions and extrapolation. It then
 * fills a filter registry and builds a reachability search. check compiles each query and
 * dispatches it by property kind to a reachability, liveness or leads-to search. It turns the
 * outcome into a job verdict and, when possible, a trace. setup returns early and keeps the
 * previous search when nothing that shapes the search has changed. Only one ModelChecker may exist
 * at a time, because the compiled tables and the cost variable are process-wide. stop sets a flag
 * that runAll reads between jobs and forwards STOP to whichever search is running.
 */
#include "verifier/checkers/model_checker.h"

#include "base/check.h"
#include "model/clock_expression.h"
#include "model/exceptions.h"
#include "model/tables.h"
#include "verifier/checkers/leads_to_checker.h"
#include "verifier/checkers/liveness_checker.h"
#include "verifier/checkers/trace_generation.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/lists/state_order.h"
#include "verifier/search_properties.h"
#include "verifier/search_sinks.h"
#include "verifier/stages/deadlock_predicate.h"
#include "verifier/stages/extrapolation_filter.h"
#include "verifier/stages/symmetry_filter.h"
#include "verifier/system_exception.h"

#include <cstdlib>
#include <memory>

using model::Bug;
using model::CannotEvaluateExpression;
using model::ClockInfo;
using model::CompileError;
using model::ConstEdgeArray;
using model::ExpressionHandle;
using model::OrExpr;
using model::PooledState;
using model::resetModelTables;
using model::setProgressMeasure;
using model::SymbolicState;
using model::System;
using model::VariableInfo;

using compiler::Compiler;

namespace verifier
{
    namespace
    {
        // minimalTime returns this for a zone without DBMs. An optimal reachability run also gives
        // it to a kept search as MINCOST, where it stands for no bound.
        constexpr int32_t NO_COST = 1073741823;
        // Under the fastest criterion, setup places this as the hidden clock's upper bound in the
        // query bounds.
        constexpr int32_t NEVER_EXTRAPOLATE = 1073741823;

        /// The process-wide values of the current search; never torn down, so
        /// static objects may still read them while the process ends.
        struct SearchGlobals
        {
            // Index into a state's meta values, read by costOfState; -1 while no cost variable is
            // set.
            int32_t costVariable = -1;
            bool checkerExists = false;  ///< a ModelChecker owns the compilation state
        };

        SearchGlobals& globals()
        {
            static SearchGlobals* values = new SearchGlobals();
            return *values;
        }

        /// Records a model error of the exception on the model.
        template <class E>
        void record(KIVO::TimedAutomataSystem* model, const E& error)
        {
            // The two numbers of the position go to addError as they come, together with the
            // exception's message.
            const std::pair<int32_t, int32_t> position = error.getPosition();
            model->addError(position.first, position.second, error.what());
        }

        /// The clock constraints of the compiled network.
        ExtrapolationInfo modelBounds(System& system)
        {
            // Collects the model's own bounds without any query bounds, so setup can tell whether
            // the model alone brings difference constraints.
            ExtrapolationInfo info;
            system.accept(info);
            return info;
        }

        /// Whether a search kept for the next query can hand its stored states
        /// to that query. A kept search first shows the new query every state
        /// it stored, then resumes; a list that cannot enumerate its states
        /// (the sweep-line list forgets the layers it has passed, bit-state
        /// hashing keeps no states) would let the next query skip every state
        /// an earlier one examined, and answer "not reachable" for a reachable
        /// state.
        bool canReexamine(ReachabilityFilter& search)
        {
            PassedWaitingList* list = search.getPassedWaitingList();
            if (list == nullptr) {
                return false;
            }
            // Only whether enumerate yields a source matters; the source is deleted unused.
            const std::unique_ptr<pipeline::Source<SymbolicStateReference*>> stored(list->enumerate());
            return stored != nullptr;
        }
    }

    bool symmetryDisabled()
    {
        // Read once on the first call. The variable being set, with any value, turns symmetry
        // reduction off for the whole process.
        static const bool disabled = std::getenv("ZALMIR_DISABLE_SYMMETRY") != nullptr;
        return disabled;
    }

    void setCostVariable(int32_t index)
    {
        globals().costVariable = index;
    }

    int32_t costOfState(const SymbolicState* state)
    {
        // Under the shortest criterion, setup adds a depth counter and points costVariable at the
        // meta named #depth, so this cost is the state's depth.
        return state->metas.getValues()[globals().costVariable];
    }

    int32_t minimalTime(const SymbolicState* state)
    {
        // Takes the smallest lower bound of the hidden clock over every DBM of the zone. Example:
        // a raw entry of -10 or -9 at row 0, column h shifts to -5, a lower bound of 5. A second
        // DBM with lower bound 3 makes the result 3.
        const int32_t hidden = ClockInfo::getHiddenClock();
        const uint32_t count = state->zone.size();
        if (count == 0) {
            return NO_COST;
        }
        // Up to 16 DBM pointers fit on the stack; a larger zone gets a heap array, which is
        // released on return.
        const raw_t* small[16];
        std::unique_ptr<const raw_t*[]> large;
        const raw_t** matrices = small;
        if (count > 16) {
            large.reset(new const raw_t*[count]);
            matrices = large.get();
        }
        state->zone.entry_pointers(matrices);
        int32_t result = NO_COST;
        for (uint32_t k = 0; k < count; ++k) {
            // Row 0, column h: x0 - xh <= r, so -(r >> 1) is the lower bound of xh
            // whatever the strictness.
            const int32_t candidate = -(matrices[k][hidden] >> 1);
            if (candidate < result) {
                result = candidate;
            }
        }
        return result;
    }

    pipeline::Connectable* newJobProgressFilter()
    {
        return new JobProgressFilter<SymbolicState>();
    }

    // Maps an outcome to a verdict through a code: 0 satisfied, 1 maybe, 2 not satisfied. A found
    // witness gives 0, or 1 when the search was inexact. Nothing found gives 2, or 1 under
    // under-approximation, which may miss states. AG, AF and leads-to hold when nothing is found,
    // so their code is mirrored. Example: AG with an exact witness gives 0, mirrored to 2, not
    // satisfied.
    int32_t verdictOf(int32_t kind, bool found, bool inexact, bool underApproximation)
    {
        int32_t code = found ? (inexact ? 1 : 0) : (underApproximation ? 1 : 2);
        if (kind == PROPERTY_AG || kind == PROPERTY_AF || kind == PROPERTY_LEADSTO) {
            code = 2 - code;
        }
        static const int32_t results[] = {JOB_SATISFIED, JOB_MAYBE_SATISFIED, JOB_NOT_SATISFIED};
        return results[code];
    }

    // --- Construction and setup

    ModelChecker::ModelChecker(KIVO::TimedAutomataSystem* model, const CheckerOptions* options)
        : model(model), options(*options)
    {
        // A second checker would compile into the first one's tables, and the
        // reset of either would empty them under the other.
        ZALMIR_CHECK(!globals().checkerExists);
        globals().checkerExists = true;
        try {
            // The first setup compiles the model with no query bounds and with lower-upper
            // extrapolation allowed.
            setup(ExtrapolationInfo(), true);
        } catch (const CompileError& error) {
            // An error in the model is recorded on the model, and the checker is still made.
            record(model, error);
        } catch (const CannotEvaluateExpression& error) {
            record(model, error);
        } catch (...) {
            // No checker is made, so the destructor will not empty the tables.
            reset();
            globals().checkerExists = false;
            throw;
        }
    }

    // Empties the global tables and releases the trace store, then lets another checker be made.
    ModelChecker::~ModelChecker()
    {
        reset();
        traceStore = nullptr;
        globals().checkerExists = false;
    }

    // Either keeps the current search or rebuilds everything from a fresh compilation. The search
    // is kept only when all of these hold: no difference constraints were seen, the last search
    // did not fail, and the query bounds equal those the search was built with. No cost function
    // may be in use, bit-state hashing must be off and reuse must be asked for. The lower-upper
    // choice must be unchanged, and the passed-waiting list must be able to enumerate its states.
    void ModelChecker::setup(ExtrapolationInfo queryBounds, bool lowerUpper)
    {
        if (system) {
            const ExtrapolationInfo fresh = modelBounds(*system);
            // The value is ORed across kept setups, so once the model or a query brings difference
            // constraints, no later setup keeps the search.
            hasDifferenceConstraints = hasDifferenceConstraints || !fresh.differenceConstraints.empty()
                                       || !queryBounds.differenceConstraints.empty();
            if (!hasDifferenceConstraints && !searchFailed && search != nullptr
                && queryBounds == extrapolationInfo && infCost == nullptr && supCost == nullptr
                && pruningCost == nullptr && progressMeasure == nullptr
                && options.representation != REPRESENTATION_UNDER_APPROXIMATION && options.reuse
                && lowerUpper == lowerUpperAllowed && canReexamine(*search)) {
                return;
            }
        }

        // reset empties the global tables before the new compiler fills them.
        reset();
        searchFailed = false;
        compiler = base::Ref<Compiler>(new Compiler(model));
        system = compiler->compile();

        if (options.representation == REPRESENTATION_UNDER_APPROXIMATION
            && options.traceCriterion == CRITERION_FASTEST) {
            // Bit-state hashing keeps no zone to compare a new state with, so a
            // state whose hidden clock has a new lower bound is always new: with
            // global time in the state, a search over a loop that takes time
            // would never end. The fastest criterion cannot apply; the trace is
            // some trace.
            options.traceCriterion = CRITERION_NONE;
        }
        // This is checked after the downgrade above, so bit-state hashing with the fastest
        // criterion and a cost-based order is refused here.
        if ((options.order == ORDER_SMALLEST_COST_FIRST || options.order == ORDER_CHEAPEST_SUCCESSOR_FIRST)
            && options.traceCriterion == CRITERION_NONE) {
            throw SystemException(
                "$Cannot_use_search_order_based_on_an_optimality_criterion_without_an_optimality_criterion");
        }
        // These orders use no costs, so unless an optimal trace is asked for, the criterion is
        // dropped.
        if ((options.order == ORDER_BREADTH_FIRST || options.order == ORDER_DEPTH_FIRST
             || options.order == ORDER_RANDOM_DEPTH_FIRST)
            && options.traceKind != TRACE_OPTIMAL) {
            options.traceCriterion = CRITERION_NONE;
        }

        // Both additions change the compiled system, so they must come before finalise.
        if (options.traceCriterion == CRITERION_FASTEST) {
            ClockInfo::setHiddenClock(ClockInfo::add("#tau"));
        } else if (options.traceCriterion == CRITERION_SHORTEST) {
            system->addDepthCounter();
        }
        system->finalise();

        lowerUpperAllowed = lowerUpper;
        nonZeroClockAssignment = compiler->hasNonZeroClockAssignment();

        // Fastest: minimalTime is both the infimum and the pruning cost, with no supremum and no
        // progress measure. Shortest: the depth meta serves all four. Any other criterion leaves
        // all four null, the only case in which a later setup may keep the search.
        switch (options.traceCriterion) {
        case CRITERION_FASTEST:
            infCost = minimalTime;
            supCost = nullptr;
            pruningCost = minimalTime;
            progressMeasure = nullptr;
            break;
        case CRITERION_SHORTEST:
            infCost = supCost = pruningCost = progressMeasure = costOfState;
            break;
        default:
            infCost = supCost = pruningCost = progressMeasure = nullptr;
            break;
        }
        setProgressMeasure(progressMeasure);

        // extrapolationInfo holds only the query bounds, plus the hidden clock's bound; the early
        // return above compares the next query bounds with it.
        extrapolationInfo = ExtrapolationInfo();
        extrapolationInfo.join(queryBounds);
        if (options.traceCriterion == CRITERION_FASTEST) {
            extrapolationInfo.upperBounds.at(static_cast<size_t>(ClockInfo::getHiddenClock())) =
                NEVER_EXTRAPOLATE;
        }

        // The model's bounds are joined into a copy only to look for difference constraints; the
        // search gets extrapolationInfo without them.
        ExtrapolationInfo withModel = extrapolationInfo;
        system->accept(withModel);
        // Recomputed from scratch, replacing the ORed value carried into this rebuild.
        hasDifferenceConstraints = !withModel.differenceConstraints.empty();
        if (hasDifferenceConstraints
            && (options.traceCriterion == CRITERION_FASTEST || options.traceCriterion == CRITERION_SLOWEST)) {
            throw SystemException(
                "$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints");
        }

        // Example: a model without difference constraints checked with lowerUpper true gets
        // lower-upper extrapolation; with lowerUpper false it gets local extrapolation.
        int32_t extrapolation = options.extrapolation;
        if (extrapolation == EXTRAPOLATION_AUTOMATIC) {
            extrapolation = hasDifferenceConstraints ? EXTRAPOLATION_DIFFERENCE
                            : lowerUpperAllowed      ? EXTRAPOLATION_LOWER_UPPER
                                                     : EXTRAPOLATION_LOCAL;
        }

        // The registry starts from its defaults on every rebuild; the lines below only add, alias
        // or remove entries.
        filters = FilterConfiguration();
        filters.registerFactory(verifier::PROGRESS_FILTER, newJobProgressFilter);
        if (options.order == ORDER_RANDOM_DEPTH_FIRST) {
            filters.registerFactory(verifier::SORTING_FILTER, newRandomSortingFilter);
        } else if (options.order == ORDER_CHEAPEST_SUCCESSOR_FIRST) {
            filters.registerFactory(verifier::SORTING_FILTER, newCostSortingFilter);
        }
        // Symmetry reduction applies only when the model has scalarsets, the environment does not
        // turn it off and no trace is asked for.
        if (compiler->hasScalarsets() && !symmetryDisabled() && options.traceKind == TRACE_NONE) {
            filters.registerFactory(verifier::SYMMETRY_FILTER, newSymmetryFilter);
        }
        // With priorities, the copy filter's name resolves to the priority filter.
        if (system->hasPriorities) {
            filters.alias(verifier::COPY_FILTER, verifier::PRIORITY_FILTER);
        }
        switch (extrapolation) {
        case EXTRAPOLATION_NONE:
            if (ClockInfo::getHiddenClock() >= 0) {
                // Even without extrapolation the hidden clock must lose its
                // upper bounds, or a search that takes time round a loop never
                // ends; nothing else about the zones changes.
                filters.registerFactory(verifier::EXTRAPOLATION_FILTER, newHiddenClockFilter);
            } else {
                filters.remove(verifier::EXTRAPOLATION_FILTER);
            }
            break;
        case EXTRAPOLATION_DIFFERENCE:
            filters.alias(verifier::EXTRAPOLATION_FILTER, verifier::DIFFERENCE_EXTRAPOLATION_FILTER);
            break;
        case EXTRAPOLATION_LOCAL:
            // Local extrapolation with a hidden clock uses the lower-upper local filter instead.
            filters.alias(verifier::EXTRAPOLATION_FILTER, ClockInfo::getHiddenClock() >= 0
                                                              ? verifier::LU_LOCAL_EXTRAPOLATION_FILTER
                                                              : verifier::LOCAL_EXTRAPOLATION_FILTER);
            break;
        case EXTRAPOLATION_LOWER_UPPER:
            filters.alias(verifier::EXTRAPOLATION_FILTER, verifier::LU_LOCAL_EXTRAPOLATION_FILTER);
            break;
        case EXTRAPOLATION_AUTOMATIC:
            throw Bug("Unreachable");
        default:
            break;
        }

        // Set after finalise, once any depth counter has been added.
        setCostVariable(VariableInfo::metas().find("#depth"));
        setSearchOptions(options);
        setCurrentSystem(system);

        // Trace entries are kept in memory only when a trace is asked for; otherwise initialState
        // gives -1 as the trace index.
        if (options.traceKind != TRACE_NONE) {
            traceStore = base::Ref<TraceStore>(new MemoryTraceStore());
        } else {
            traceStore = nullptr;
        }

        // The reachability search is built from the registry just filled.
        search = newReachabilityFilter(&filters);
        try {
            configureSearch(search);
        } catch (...) {
            // A search without its list must never be kept for the next query.
            delete search;
            search = nullptr;
            throw;
        }
    }

    // Hands one set of settings to a reachability search or a pair checker; each target takes the
    // keys it knows. Function pointers travel as reinterpret_cast void pointers, and other values
    // as pointers to them.
    void ModelChecker::configureSearch(pipeline::Connectable* target)
    {
        target->setProperty(verifier::REUSE, &options.reuse);
        target->setProperty(verifier::PWLISTFACTORY, reinterpret_cast<void*>(&newPassedWaitingList));
        target->setProperty(verifier::PASSEDLISTFACTORY, reinterpret_cast<void*>(&newPassedList));
        target->setProperty(verifier::SYSTEM, system.get());
        target->setProperty(verifier::TRACESTORE, traceStore.get());
        target->setProperty(verifier::EXPRESSION_INFO, &extrapolationInfo);
        // Progress is reported only in verbose mode.
        bool silent = !options.verbose;
        target->setProperty(verifier::SILENT, &silent);
        // Under a queue a waiting state swallowed by a new one hands the new
        // state its place, so that the search stays breadth-first.
        const ListDiscipline discipline = listDisciplineOf(options.order);
        bool reuseKeys = discipline == DISCIPLINE_QUEUE;
        target->setProperty(verifier::REUSE_KEYS, &reuseKeys);
        // These cost functions are null when no criterion is in force.
        target->setProperty(verifier::PRUNING, reinterpret_cast<void*>(pruningCost));
        target->setProperty(verifier::INFCOST, reinterpret_cast<void*>(infCost));
        target->setProperty(verifier::SUPCOST, reinterpret_cast<void*>(supCost));
        int32_t passedSize = options.hashsize;
        target->setProperty(verifier::PASSEDSIZE, &passedSize);
        target->setProperty(verifier::SPACEOPT, &options.reduction);
        target->setProperty(verifier::SCALARSET_INFO, compiler ? compiler->getScalarsetInfo() : nullptr);
        // An explicit extrapolation option decides lower-upper; the automatic option follows
        // whether setup allowed it.
        bool extrapolateLU = options.extrapolation != EXTRAPOLATION_AUTOMATIC
                                 ? options.extrapolation == EXTRAPOLATION_LOWER_UPPER
                                 : lowerUpperAllowed;
        target->setProperty(verifier::EXTRAPOLATE_LU, &extrapolateLU);
        // A priority list orders its states by the pruning cost.
        if (discipline == DISCIPLINE_PRIORITY) {
            target->setProperty(verifier::PRIORITYFUNCTION, reinterpret_cast<void*>(pruningCost));
        }
    }

    // Deletes the search and drops the compiler and the system, then empties the global tables and
    // cost settings. setup, the destructor and the constructor's failure path all use it.
    void ModelChecker::reset()
    {
        delete search;
        search = nullptr;
        compiler = nullptr;
        system = nullptr;
        setCurrentSystem(base::Ref<System>());
        // resetModelTables empties the channel, clock and both variable tables
        // and forgets the hidden clock.
        resetModelTables();
        setCostVariable(-1);
        setProgressMeasure(nullptr);
    }

    base::Ref<PropertyBuilder> ModelChecker::getPropertyBuilder()
    {
        return base::Ref<PropertyBuilder>(new PropertyBuilder(*model));
    }

    // --- Queries

    ExpressionHandle ModelChecker::makeQuery(AbstractJob* queryJob)
    {
        const int32_t kind = queryJob->getKind();
        const KIVO::expression_t formula = queryJob->getFormula();
        // The unsigned cast also catches negative kinds: kind -1, for example, becomes a value
        // above PROPERTY_LEADSTO.
        if (static_cast<uint32_t>(kind) > PROPERTY_LEADSTO || !compiler) {
            const KIVO::position_t position = formula.getPosition();
            throw CompileError("$Cannot_handle_this_kind_of_formula", position.start, position.end);
        }
        // Formulas that mention deadlock compile against this expression, built over the current
        // registry and system.
        ExpressionHandle deadlock(new DeadlockExpr(&filters, system.get()));
        switch (kind) {
        case PROPERTY_EF:
        case PROPERTY_EG:
            return compiler->compileFormula(formula[0], deadlock);
        case PROPERTY_AG:
        case PROPERTY_AF:
            // AG p is searched as a reachable not p, and AF p as a path along which not p always
            // holds; verdictOf mirrors their outcome.
            return compiler->compileFormula(formula[0], deadlock)->negate();
        default:  // PROPERTY_LEADSTO
            return ExpressionHandle(new OrExpr(compiler->compileFormula(formula[0], deadlock),
                                               compiler->compileFormula(formula[1], deadlock)));
        }
    }

    namespace
    {
        /// Empties the model's errors and warnings when the run is left, whichever way.
        struct ClearDiagnostics
        {
            KIVO::TimedAutomataSystem* model;
            // Runs on return and on exception alike.
            ~ClearDiagnostics()
            {
                model->clearErrors();
                model->clearWarnings();
            }
        };
    }

    // Compiles the query once only to collect its clock bounds for setup. A query that fails to
    // compile ends the run as JOB_ERROR before any setup; check compiles it again after setup.
    void ModelChecker::run(AbstractJob* runJob)
    {
        ClearDiagnostics clear{model};
        stopRequested = false;
        ExtrapolationInfo queryBounds;
        try {
            ExpressionHandle query = makeQuery(runJob);
            query->accept(queryBounds);
        } catch (const CompileError& error) {
            record(model, error);
            runJob->setResult(JOB_ERROR);
            return;
        } catch (const CannotEvaluateExpression& error) {
            record(model, error);
            runJob->setResult(JOB_ERROR);
            return;
        }
        check(queryBounds, runJob);
    }

    // Without reuse, each job runs on its own with only its own bounds. With reuse, the bounds of
    // every query are gathered first, so each setup sees the same query bounds and may keep one
    // search for all jobs. A query that fails here is only recorded; check sets JOB_ERROR when its
    // makeQuery fails again.
    void ModelChecker::runAll(const std::vector<AbstractJob*>& jobs)
    {
        stopRequested = false;
        if (!options.reuse) {
            for (AbstractJob* each : jobs) {
                run(each);
                // A stop requested during a job ends the batch.
                if (stopRequested) {
                    break;
                }
            }
            return;
        }
        ClearDiagnostics clear{model};
        ExtrapolationInfo queryBounds;
        for (AbstractJob* each : jobs) {
            try {
                makeQuery(each)->accept(queryBounds);
            } catch (const CompileError& error) {
                record(model, error);
            } catch (const CannotEvaluateExpression& error) {
                record(model, error);
            }
        }
        for (AbstractJob* each : jobs) {
            if (stopRequested) {
                break;
            }
            check(queryBounds, each);
        }
    }

    void ModelChecker::check(const ExtrapolationInfo& queryBounds, AbstractJob* checkJob)
    {
        // The job is the caller's and may be gone after check: forget it on
        // every way out.
        struct ForgetJob
        {
            AbstractJob*& job;
            ~ForgetJob() { job = nullptr; }
        } forget{job};
        try {
            // The searches read job for statistics and progress while this check runs.
            job = checkJob;
            checkJob->setResult(JOB_RUNNING);
            const int32_t kind = checkJob->getKind();
            bool lowerUpper = false;
            // Lower-upper extrapolation is allowed only for AG and EF without deadlock in the
            // formula and without priorities; every other kind passes false.
            if (kind == PROPERTY_AG || kind == PROPERTY_EF) {
                lowerUpper = !containsDeadlock(checkJob->getFormula()) && !(system && system->hasPriorities);
            }
            setup(queryBounds, lowerUpper);
            // The query is compiled after setup, which may have recompiled the model and replaced
            // the compiler.
            ExpressionHandle query = makeQuery(checkJob);

            // The result is approximate in two cases. One is difference constraints together with
            // non-zero clock assignments or with local or lower-upper extrapolation. The other is
            // lower-upper extrapolation asked for while setup did not allow it.
            const bool approximate =
                (hasDifferenceConstraints
                 && (nonZeroClockAssignment || options.extrapolation == EXTRAPOLATION_LOCAL
                     || options.extrapolation == EXTRAPOLATION_LOWER_UPPER))
                || (options.extrapolation == EXTRAPOLATION_LOWER_UPPER && !lowerUpperAllowed);
            const bool inexact = approximate || options.representation == REPRESENTATION_OVER_APPROXIMATION;
            // Any representation above over-approximation counts as under-approximation.
            const bool underApproximation = options.representation == REPRESENTATION_UNDER_APPROXIMATION
                                            || options.representation > REPRESENTATION_OVER_APPROXIMATION;
            if (underApproximation && approximate) {
                checkJob->error(
                    "$Cannot_use_under-approximation_for_system_with_expressions_over_clock_differences_and_"
                    "non-zero_assignments_to_clocks");
                return;
            }

            SearchOutcome outcome;
            try {
                outcome = checkProperty(query, kind);
            } catch (...) {
                // Marking the search as failed keeps the next setup from reusing it.
                searchFailed = true;
                runningSearch = nullptr;
                throw;
            }

            // A trace is made only for an exact witness with a trace store: the stem from first
            // alone, the loop from first and second.
            if (outcome.first != -1 && !inexact && traceStore) {
                const base::Ref<Trace> loop = traceStore->createTrace(outcome.first, outcome.second);
                const base::Ref<Trace> stem = traceStore->createTrace(outcome.first);
                checkJob->setTrace(stem, loop);
            }
            checkJob->setResult(verdictOf(kind, outcome.found, inexact, underApproximation));
        } catch (const CompileError& error) {
            record(model, error);
            checkJob->setResult(JOB_ERROR);
        } catch (const CannotEvaluateExpression& error) {
            record(model, error);
            checkJob->setResult(JOB_ERROR);
        } catch (...) {
            checkJob->setResult(JOB_ERROR);
            throw;
        }
    }

    SearchOutcome ModelChecker::checkProperty(const ExpressionHandle& query, int32_t kind)
    {
        switch (kind) {
        case PROPERTY_AG:
        case PROPERTY_EF:
            return checkReachability(query);
        case PROPERTY_EG:
        case PROPERTY_AF:
            return checkLiveness(query);
        case PROPERTY_LEADSTO:
            return checkLeadsTo(query);
        default:
            throw Bug("Unsupported property type.");
        }
    }

    PooledState ModelChecker::initialState()
    {
        PooledState state(system->getInitialState());
        // The initial state gets a trace entry with no edges and -1 as the second argument;
        // without a trace store its index is -1.
        state->traceIndex = traceStore ? traceStore->push(ConstEdgeArray(), -1) : -1;
        return state;
    }

    SearchOutcome ModelChecker::checkReachability(const ExpressionHandle& query)
    {
        std::unique_ptr<StopSink> sink;
        switch (options.traceKind) {
        case TRACE_NONE:
        case TRACE_SOME:
            // StopSink serves no trace or some trace, and MinCostSink an optimal trace; both get
            // infCost.
            sink.reset(new StopSink(search, infCost));
            break;
        case TRACE_OPTIMAL:
            sink.reset(new MinCostSink(search, infCost));
            break;
        default:
            throw Bug("Cannot handle the requested trace type.");
        }
        runningSearch = search;
        const PooledState initial = initialState();
        try {
            // Statistics are attached only when the job offers a collector.
            if (StatisticsCollector* statistics = job != nullptr ? job->getStatistics() : nullptr) {
                search->setProperty(verifier::STATISTICS, statistics);
            }
            search->connect(sink.get());
            search->setProperty(verifier::JOB, job);
            search->setProperty(verifier::EXPRESSION, query.get());
            search->prepare();
            search->put(initial.get());
            search->finish();
        } catch (...) {
            search->connect(nullptr);
            throw;
        }
        // The sink dies here; a kept search must not reach it, nor read its
        // cost bound, in a later run.
        search->connect(nullptr);
        if (options.traceKind == TRACE_OPTIMAL) {
            // Static so that the pointer handed to a kept search stays valid after return; it is
            // set to NO_COST before each use.
            static int32_t noBound;
            noBound = NO_COST;
            search->setProperty(verifier::MINCOST, &noBound);
        }
        runningSearch = nullptr;
        SearchOutcome outcome;
        // A goal state means the query was reachable; its trace index is the witness, and there is
        // no loop.
        if (SymbolicState* goal = sink->getState()) {
            outcome = SearchOutcome{true, goal->traceIndex, -1};
        }
        return outcome;
    }

    SearchOutcome ModelChecker::runPairSearch(pipeline::Filter<SymbolicState, trace_index_pair_t>* checker,
                                              const ExpressionHandle& query)
    {
        // The checker is owned for this run and deleted on return or exception. runningSearch lets
        // stop reach it, and check clears runningSearch on an exception.
        std::unique_ptr<pipeline::Filter<SymbolicState, trace_index_pair_t>> owned(checker);
        TraceStopSink sink(checker);
        runningSearch = checker;
        const PooledState initial = initialState();
        if (StatisticsCollector* statistics = job != nullptr ? job->getStatistics() : nullptr) {
            checker->setProperty(verifier::STATISTICS, statistics);
        }
        // Gives the pair checker the same settings as the reachability search, including the
        // passed list factory.
        configureSearch(checker);
        checker->connect(&sink);
        checker->setProperty(verifier::JOB, job);
        checker->setProperty(verifier::EXPRESSION, query.get());
        checker->prepare();
        checker->put(initial.get());
        checker->finish();
        runningSearch = nullptr;
        return SearchOutcome{sink.found, sink.first, sink.second};
    }

    SearchOutcome ModelChecker::checkLiveness(const ExpressionHandle& query)
    {
        return runPairSearch(newLivenessChecker(&filters), query);
    }

    SearchOutcome ModelChecker::checkLeadsTo(const ExpressionHandle& query)
    {
        // The leads-to checker gets the current reachability search as well as the registry.
        return runPairSearch(newLeadsToChecker(search, &filters), query);
    }

    void ModelChecker::stop()
    {
        // The flag ends runAll between jobs; STOP reaches a search that is still running.
        stopRequested = true;
        if (runningSearch != nullptr) {
            bool value = true;
            runningSearch->setProperty(verifier::STOP, &value);
        }
    }

    base::Ref<Path> ModelChecker::makePath(SymbolicState* initial, const base::Ref<Trace>& trace,
                                           const ExpressionHandle& query)
    {
        // Generates candidate symbolic paths for the trace from initial. Without a query the first
        // candidate wins; otherwise it is the first whose state satisfies the query. No candidate,
        // or none satisfying, gives an empty reference.
        CandidateList candidates;
        generateSymbolicPath(filters, initial, trace, candidates);
        if (candidates.empty()) {
            return base::Ref<Path>();
        }
        if (!query) {
            return candidates.front();
        }
        for (const base::Ref<Path>& candidate : candidates) {
            // The query is evaluated on a clone, so the candidate's own state is left as it is.
            const PooledState copy(candidate->getState()->clone());
            if (query->evaluate(*copy) != 0) {
                return candidate;
            }
        }
        return base::Ref<Path>();
    }
}
