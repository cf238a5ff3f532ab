// The forward search timed in process, without the server around it:
//
//   search_driver MODEL.xml PROPERTY [order [repeat]]
//
// compiles the model, runs the reachability search of an "E<>" or "A[]"
// property the way the model checker sets it up by default (compact
// representation, conservative reduction, automatic extrapolation; order 0
// breadth-first, 1 depth-first) and prints one line:
//
//   verdict explored stored seconds allocations-per-explored-state peak-KiB
//
// (the last: the process's peak resident memory, VmHWM).
// "explored" counts the states taken from the waiting list, "stored" the
// states the passed list keeps at the end. The allocations are counted by
// this executable's own operator new over the search alone (not the model
// loading); per explored state they show whether the hot loop allocates per
// transition. With repeat > 1 the fastest run is printed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bench/counting_allocator.h"
#include "compiler/compiler.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "model/expression.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/checkers/reachability_filter.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/property_builder.h"
#include "verifier/search_properties.h"
#include "verifier/stages/expansion_filter.h"
#include "verifier/stages/extrapolation_info.h"
#include "verifier/stages/filter_configuration.h"

using model::ExpressionHandle;
using model::resetModelTables;
using model::setProgressMeasure;
using model::SymbolicState;
using model::System;

using compiler::Compiler;
using verifier::DISCIPLINE_QUEUE;
using verifier::ExtrapolationInfo;
using verifier::FilterConfiguration;
using verifier::listDisciplineOf;
using verifier::makeSimplePassedWaitingList;
using verifier::newReachabilityFilter;
using verifier::PassedWaitingList;
using verifier::Property;
using verifier::PROPERTY_AG;
using verifier::PROPERTY_EF;
using verifier::PropertyBuilder;
using verifier::ReachabilityFilter;
using verifier::REDUCTION_CONSERVATIVE;
using verifier::StatisticsProvider;

namespace
{
    /// Counts the states the search explores.
    struct ExploredCounter : pipeline::AbstractFilter<SymbolicState, SymbolicState>
    {
        // The count lives in a function-local static that every ExploredCounter shares. search()
        // sets it to 0 before each run and reads it afterwards, so the driver never needs a
        // pointer to the counter object that the pipeline builds.
        static uint64_t& count()
        {
            static uint64_t explored = 0;
            return explored;
        }
        // Counts each state that passes the progress stage and forwards it unchanged, returning
        // whatever the next stage returns.
        bool put(SymbolicState* state) override
        {
            ++count();
            return next->put(state);
        }
    };

    // Registered below as the factory for PROGRESS_FILTER, so this counter takes the place of the
    // progress stage. Each call makes a new object, and all of them add to the one static count.
    pipeline::Connectable* newExploredCounter()
    {
        return new ExploredCounter();
    }

    /// Stops its search at the first state it receives.
    struct StopSink : pipeline::Sink<SymbolicState>
    {
        // This is the search to stop. It must be set before the first put, because put
        // dereferences it.
        pipeline::Connectable* target = nullptr;
        bool found = false;
        // Records that a state got through the reachability filter and sets STOP on the search, so
        // the run ends at the first hit. The state itself is neither kept nor released here.
        bool put(SymbolicState*) override
        {
            found = true;
            bool stop = true;
            target->setProperty(verifier::STOP, &stop);
            return true;
        }
    };

    // This is a global because newList is handed over as a plain function pointer and cannot
    // capture it. main sets it from the third argument before any search, and newList and search()
    // read it through listDisciplineOf.
    int32_t searchOrder = 0;

    // Passed to the search as PWLISTFACTORY. It builds a list in the discipline that searchOrder
    // selects and turns on REDUCE before handing the list back.
    PassedWaitingList* newList()
    {
        PassedWaitingList* list = makeSimplePassedWaitingList(listDisciplineOf(searchOrder), 0);
        bool reduce = true;  // the compact representation
        list->setProperty(verifier::REDUCE, &reduce);
        return list;
    }

    // Holds the results of one call of search(); main keeps the fastest of them.
    struct Run
    {
        bool found = false;
        uint64_t explored = 0;
        // Filled from statistic 1 of the passed/waiting list, which is read as the stored count.
        int stored = 0;
        double seconds = 0;
        uint64_t allocations = 0;
    };

    /// VmHWM of this process in KiB, 0 when unknown.
    long peakMemory()
    {
        // Only Linux provides /proc/self/status. When the file cannot be opened, or has no VmHWM
        // line, the result stays 0.
        std::FILE* status = std::fopen("/proc/self/status", "r");
        if (status == nullptr) {
            return 0;
        }
        char line[256];
        long kib = 0;
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "VmHWM:", 6) == 0) {
                // atol skips the padding and stops at the unit, so "VmHWM:   20480 kB" gives
                // 20480.
                kib = std::atol(line + 6);
            }
        }
        std::fclose(status);
        return kib;
    }

    // Builds a fresh reachability filter on each call, so repeated runs share no passed list. Only
    // put(initial) is timed and has its allocations counted; prepare and finish fall outside both.
    Run search(System& system, Compiler& compiler, const ExpressionHandle& query, bool lowerUpper)
    {
        // This info sees only the query. main separately decides lowerUpper from the query and the
        // system together.
        ExtrapolationInfo info;
        query->accept(info);
        FilterConfiguration filters;
        filters.registerFactory(verifier::PROGRESS_FILTER, newExploredCounter);
        // The copy stage becomes the priority stage only for models that declare priorities.
        if (system.hasPriorities) {
            filters.alias(verifier::COPY_FILTER, verifier::PRIORITY_FILTER);
        }
        filters.alias(verifier::EXTRAPOLATION_FILTER, lowerUpper ? verifier::LU_LOCAL_EXTRAPOLATION_FILTER
                                                                 : verifier::DIFFERENCE_EXTRAPOLATION_FILTER);
        std::unique_ptr<ReachabilityFilter> search(newReachabilityFilter(&filters));
        bool reuse = false;
        bool silent = false;  // keeps the progress stage, the counter
        // Key reuse is enabled only when the list discipline is a queue.
        bool reuseKeys = listDisciplineOf(searchOrder) == DISCIPLINE_QUEUE;
        int32_t hashSize = 27;
        int32_t reduction = REDUCTION_CONSERVATIVE;
        search->setProperty(verifier::REUSE, &reuse);
        // The factory is passed as an opaque pointer, so its signature must match what the filter
        // expects for PWLISTFACTORY.
        search->setProperty(verifier::PWLISTFACTORY, reinterpret_cast<void*>(&newList));
        search->setProperty(verifier::SYSTEM, &system);
        search->setProperty(verifier::TRACESTORE, nullptr);
        search->setProperty(verifier::EXPRESSION_INFO, &info);
        search->setProperty(verifier::SILENT, &silent);
        search->setProperty(verifier::REUSE_KEYS, &reuseKeys);
        search->setProperty(verifier::PASSEDSIZE, &hashSize);
        search->setProperty(verifier::SPACEOPT, &reduction);
        search->setProperty(verifier::SCALARSET_INFO, compiler.getScalarsetInfo());
        search->setProperty(verifier::EXTRAPOLATE_LU, &lowerUpper);

        StopSink sink;
        sink.target = search.get();
        // The sink is connected before EXPRESSION is set and before prepare, so it is in place
        // when the pipeline is set up.
        search->connect(&sink);
        search->setProperty(verifier::EXPRESSION, query.get());
        search->prepare();
        // Reset after prepare and before the search, so the count covers this run only.
        ExploredCounter::count() = 0;
        SymbolicState* initial = system.getInitialState();
        const uint64_t allocationsBefore = bench::allocationCount;
        const auto start = std::chrono::steady_clock::now();
        search->put(initial);
        const auto end = std::chrono::steady_clock::now();
        Run run;
        // Taken before finish(), so any allocations made while tearing down are not charged to the
        // explored states.
        run.allocations = bench::allocationCount - allocationsBefore;
        search->finish();
        initial->release();
        run.found = sink.found;
        run.explored = ExploredCounter::count();
        // If the list is not a StatisticsProvider, the reference dynamic_cast throws
        // std::bad_cast, and main's handler reports it.
        run.stored = dynamic_cast<StatisticsProvider&>(*search->getPassedWaitingList()).getStatistic(1);
        run.seconds = std::chrono::duration<double>(end - start).count();
        return run;
    }
}

int main(int argc, char** argv)
{
    // Fewer than two arguments prints the usage line and exits with 2.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODEL.xml PROPERTY [order [repeat]]\n", argv[0]);
        return 2;
    }
    // atoi yields 0 for text it cannot read, so a bad order means order 0. A repeat of 0 or less
    // runs no search at all, and the printed line then shows the zeros of a default Run.
    searchOrder = argc > 3 ? std::atoi(argv[3]) : 0;
    const int repeat = argc > 4 ? std::atoi(argv[4]) : 1;
    try {
        resetModelTables();
        setProgressMeasure(nullptr);
        KIVO::TimedAutomataSystem model;
        // A parse failure or any error recorded in the model exits with 1.
        if (parseSystemXmlFile(argv[1], &model, true) != 0 || model.hasErrors()) {
            std::fprintf(stderr, "cannot load %s\n", argv[1]);
            return 1;
        }
        base::Ref<Compiler> compiler(new Compiler(&model));
        base::Ref<System> system = compiler->compile();
        // Compile errors are collected in the model rather than thrown, so they are checked here
        // and only the first message is shown.
        if (model.hasErrors()) {
            std::fprintf(stderr, "cannot compile: %s\n", model.getErrors()[0].message.c_str());
            return 1;
        }
        system->finalise();

        PropertyBuilder builder(model);
        // Exactly one property is accepted, and it must be of kind A[] or E<>.
        if (builder.parse(argv[2]) != 0 || builder.getProperties().size() != 1
            || (builder.getProperties()[0].kind != PROPERTY_AG
                && builder.getProperties()[0].kind != PROPERTY_EF)) {
            std::fprintf(stderr, "not one E<> or A[] property: %s\n", argv[2]);
            return 1;
        }
        const Property& property = builder.getProperties()[0];
        const ExpressionHandle formula = compiler->compileFormula(property.formula[0], ExpressionHandle());
        const bool always = property.kind == PROPERTY_AG;
        // A[] p is checked as reachability of not p: finding any state means the invariant fails.
        const ExpressionHandle query = always ? formula->negate() : formula;

        // Lower/upper bounds need a model without clock differences.
        ExtrapolationInfo withModel;
        query->accept(withModel);
        system->accept(withModel);
        // This info visits both the query and the system, so a clock difference anywhere in either
        // one rules out lower/upper extrapolation.
        const bool lowerUpper = withModel.differenceConstraints.empty();

        Run best;
        for (int k = 0; k < repeat; ++k) {
            const Run run = search(*system, *compiler, query, lowerUpper);
            // The first run always fills best. After that, a run replaces it only if it was
            // strictly faster, and all of its fields are taken together.
            if (k == 0 || run.seconds < best.seconds) {
                best = run;
            }
        }
        // For A[] the verdict is inverted. With E<> p, found means satisfied; with A[] p, found
        // means a state violating p was reached.
        const bool satisfied = always ? !best.found : best.found;
        // The ratio is guarded so that zero explored states prints 0.00. peakMemory is read after
        // all runs, so it covers model loading as well.
        std::printf("%s %llu %d %.3f %.2f %ld\n", satisfied ? "satisfied" : "not-satisfied",
                    static_cast<unsigned long long>(best.explored), best.stored, best.seconds,
                    best.explored == 0 ? 0.0 : static_cast<double>(best.allocations) / best.explored,
                    peakMemory());
        // The System and Compiler handles are dropped before the final table reset.
        system = base::Ref<System>();
        compiler = base::Ref<Compiler>();
        resetModelTables();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
