// Verdicts of the reachability search with the reductions of this folder
// switched on and off: symmetry reduction over scalar-set process
// identities, and the sweep-line list over a model's progress measure. The
// verdicts must not change; symmetry must store fewer states.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "compiler/compiler_fixture.h"
#include "model/location.h"
#include "model/network_fixture.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/checker_options.h"
#include "verifier/checkers/reachability_filter.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/lists/sweep_line.h"
#include "verifier/search_fixture.h"
#include "verifier/search_properties.h"
#include "verifier/stages/expansion_filter.h"
#include "verifier/stages/extrapolation_info.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/stages/symmetry_filter.h"

using model::ExpressionHandle;
using model::PublicState;
using model::SymbolicState;
using model::System;
using verifier::DISCIPLINE_QUEUE;
using verifier::DISCIPLINE_STACK;
using verifier::ExtrapolationInfo;
using verifier::FilterConfiguration;
using verifier::makeSimplePassedWaitingList;
using verifier::newReachabilityFilter;
using verifier::newSharedSweepLinePassedWaitingList;
using verifier::newSymmetryFilter;
using verifier::ORDER_BREADTH_FIRST;
using verifier::ORDER_DEPTH_FIRST;
using verifier::PassedWaitingList;
using verifier::PassedWaitingListFactory;
using verifier::ReachabilityFilter;

namespace
{
    using search_test::StopSink;

    /// Fischer's protocol over process identities of a scalar set, with a
    /// progress measure that goes up and down again (inside).
    const char* const FISCHER = "typedef scalar[3] S; const int k = 2; bool taken; S id; int[0,1] inside;"
                                " process P(const S pid) { clock x;"
                                " state A, req { x <= k }, wait, cs; init A;"
                                " trans A -> req { guard !taken; assign x = 0; },"
                                " req -> wait { guard x <= k; assign x = 0, id = pid, taken = true; },"
                                " wait -> req { guard !taken; assign x = 0; },"
                                " wait -> cs { guard x > k && id == pid; assign inside = 1; },"
                                " cs -> A { assign taken = false, inside = 0; }; }"
                                " system P; progress { inside; }";

    /// A token handed to any process, chosen by the holder.
    const char* const TOKEN_RING = "typedef scalar[4] S; S holder;"
                                   " process P(const S i) { clock x;"
                                   " state idle, busy { x <= 2 }; init idle;"
                                   " trans idle -> busy { guard holder == i; assign x = 0; },"
                                   " busy -> idle { select j : S; guard x >= 1; assign holder = j; }; }"
                                   " system P;";

    /// The system whose progress measures the sweep-line factories read.
    System* currentSystem = nullptr;

    // The plain FIFO list, used as the breadth-first factory by checkSymmetry.
    PassedWaitingList* newQueueList()
    {
        return makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 0);
    }
    // Factories are plain function pointers and cannot capture a system, so this reads the global
    // currentSystem. It must only be called after compile has set it. It builds a sweep-line list
    // over that system's progress measures.
    PassedWaitingList* newSweepQueue()
    {
        return newSharedSweepLinePassedWaitingList(DISCIPLINE_QUEUE, 0, currentSystem->progressMeasures);
    }
    // The stack-discipline sweep-line list, paired with order 1 (depth-first) in
    // TheSweepLineListKeepsTheVerdicts.
    PassedWaitingList* newSweepStackHull()
    {
        return newSharedSweepLinePassedWaitingList(DISCIPLINE_STACK, 1, currentSystem->progressMeasures);
    }

    /// Processes at a location whose name contains name.
    int32_t countIn(PublicState& state, uint32_t processes, const std::string& name)
    {
        // Matching is by substring, not equality, so "cs" counts every location whose name
        // contains it. Process indices run from 0 to processes - 1.
        int32_t count = 0;
        for (uint32_t p = 0; p < processes; ++p) {
            if (state.getLocation(static_cast<int32_t>(p))->name.find(name) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }

    // found comes from the StopSink and states from the query's own counter. Comparing states
    // between runs is how the tests see the reduction.
    struct Outcome
    {
        bool found;
        int32_t states;  ///< new states tested by the query
    };

    // Holds the compiled system across the several searches of one test, so each search reuses the
    // same model.
    struct ReductionVerdicts : compiler_test::CompilerTest
    {
        base::Ref<System> system;

        // The system is finalised before any search uses it. Publishing it in currentSystem lets
        // the sweep-line factories read its progressMeasures.
        void compile(const char* text)
        {
            load(text);
            system = compiler->compile();
            system->finalise();
            currentSystem = system.get();
        }

        // The global is cleared before the reference is dropped, so no later test can reach a
        // released system through currentSystem.
        ~ReductionVerdicts() override
        {
            currentSystem = nullptr;
            system = base::Ref<System>();
        }

        /// Searches breadth-first (order 0) or depth-first for a state with
        /// at least `at least` processes in a location named name.
        Outcome search(PassedWaitingListFactory factory, bool symmetry, int32_t order,
                       const std::string& name, int32_t atLeast)
        {
            // Symmetry reduction is switched on only by registering its filter factory. Without it
            // the configuration stays empty and the search is unreduced.
            FilterConfiguration filters;
            if (symmetry) {
                filters.registerFactory(verifier::SYMMETRY_FILTER, newSymmetryFilter);
            }
            std::unique_ptr<ReachabilityFilter> search(newReachabilityFilter(&filters));
            ExtrapolationInfo info;
            bool silent = true;
            // Key reuse is requested only when order equals ORDER_BREADTH_FIRST; depth-first runs
            // pass false.
            bool reuseKeys = order == ORDER_BREADTH_FIRST;
            bool lowerUpper = false;
            // The property interface takes untyped pointers, so the factory function pointer is
            // passed through void*.
            search->setProperty(verifier::PWLISTFACTORY, reinterpret_cast<void*>(factory));
            search->setProperty(verifier::SYSTEM, system.get());
            search->setProperty(verifier::TRACESTORE, nullptr);
            search->setProperty(verifier::EXPRESSION_INFO, &info);
            search->setProperty(verifier::SILENT, &silent);
            search->setProperty(verifier::REUSE_KEYS, &reuseKeys);
            search->setProperty(verifier::SCALARSET_INFO, compiler->getScalarsetInfo());
            search->setProperty(verifier::EXTRAPOLATE_LU, &lowerUpper);
            const uint32_t processes = static_cast<uint32_t>(system->processes.size());
            // states is captured by reference so the lambda's count survives into the Outcome;
            // processes, name and atLeast are copied in.
            int32_t states = 0;
            ExpressionHandle query =
                model_test::action([&states, processes, name, atLeast](PublicState& state) {
                    ++states;
                    // The query yields 1 once enough processes sit in a matching location. For
                    // example, atLeast 2 with "cs" asks whether mutual exclusion can be broken.
                    return countIn(state, processes, name) >= atLeast ? 1 : 0;
                });
            StopSink sink;
            sink.target = search.get();
            // The sink is connected before prepare and given the search as its target; sink.found
            // then carries the verdict.
            search->connect(&sink);
            search->setProperty(verifier::EXPRESSION, query.get());
            // Calls run in this order: prepare, put the initial state, then finish. The initial
            // state is released only after finish returns.
            search->prepare();
            SymbolicState* initial = system->getInitialState();
            search->put(initial);
            search->finish();
            initial->release();
            return Outcome{sink.found, states};
        }
    };

    /// Mutual exclusion at location in both search orders, with and
    /// without symmetry; the reduced search tests fewer new states.
    void checkSymmetry(ReductionVerdicts& test, const char* text, const char* location)
    {
        test.compile(text);
        for (int32_t order : {ORDER_BREADTH_FIRST, ORDER_DEPTH_FIRST}) {
            SCOPED_TRACE(order);
            // The captureless lambda converts to a PassedWaitingListFactory. Breadth-first uses
            // the queue list and depth-first a stack list.
            const PassedWaitingListFactory factory = order == ORDER_BREADTH_FIRST ? newQueueList : [] {
                return makeSimplePassedWaitingList(DISCIPLINE_STACK, 0);
            };
            // atLeast 2 must be unreachable in both runs, and the symmetric run must test strictly
            // fewer new states. The atLeast 1 checks below show the location itself is reachable,
            // so the negative verdict is not vacuous.
            const Outcome plainTwo = test.search(factory, false, order, location, 2);
            const Outcome reducedTwo = test.search(factory, true, order, location, 2);
            EXPECT_FALSE(plainTwo.found);
            EXPECT_FALSE(reducedTwo.found);
            EXPECT_LT(reducedTwo.states, plainTwo.states);
            EXPECT_TRUE(test.search(factory, false, order, location, 1).found);
            EXPECT_TRUE(test.search(factory, true, order, location, 1).found);
        }
    }

    TEST_F(ReductionVerdicts, SymmetricFischerKeepsItsVerdictsWithFewerStates)
    {
        checkSymmetry(*this, FISCHER, "cs");
    }

    TEST_F(ReductionVerdicts, SymmetricTokenRingKeepsItsVerdictsWithFewerStates)
    {
        // A process can enter busy only when holder equals its own identity, so at most one
        // process is busy at a time.
        checkSymmetry(*this, TOKEN_RING, "busy");
    }

    TEST_F(ReductionVerdicts, TheSweepLineListKeepsTheVerdicts)
    {
        compile(FISCHER);
        // FISCHER declares exactly one progress measure, inside, which the sweep-line lists order
        // states by.
        ASSERT_EQ(1u, system->progressMeasures.size());
        struct Case
        {
            PassedWaitingListFactory factory;
            int32_t order;
        };
        // Order 0 pairs the sweep queue and order 1 the sweep stack. Each is run with and without
        // symmetry, so the two reductions are also tested combined.
        for (Case c : {Case{newSweepQueue, 0}, Case{newSweepStackHull, 1}}) {
            SCOPED_TRACE(c.order);
            for (bool symmetry : {false, true}) {
                EXPECT_FALSE(search(c.factory, symmetry, c.order, "cs", 2).found);
                EXPECT_TRUE(search(c.factory, symmetry, c.order, "cs", 1).found);
                // Three processes waiting at once is a reachable state. It checks that the sweep
                // line still finds states away from the critical section.
                EXPECT_TRUE(search(c.factory, symmetry, c.order, "wait", 3).found);
            }
        }
    }
}
