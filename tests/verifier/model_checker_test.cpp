// The model checker's configuration and query checking: the verdict table,
// the search properties per option, the reuse shortcut and the rebuilds,
// the refused option combinations and the error paths of a run.

#include "checker_fixture.h"

#include "model/exceptions.h"
#include "model/tables.h"
#include "verifier/lists/sweep_line.h"
#include "verifier/search_properties.h"
#include "verifier/system_exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using model::ClockInfo;
using model::CostFunction;
using model::resetModelTables;
using model::VariableInfo;

using compiler::Compiler;

using namespace checker_test;
using verifier::CheckerOptions;
using verifier::costOfState;
using verifier::ExtrapolationInfo;
using verifier::getCurrentSystem;
using verifier::JOB_ERROR;
using verifier::JOB_MAYBE_SATISFIED;
using verifier::JOB_NOT_SATISFIED;
using verifier::JOB_SATISFIED;
using verifier::minimalTime;
using verifier::ModelChecker;
using verifier::newPassedList;
using verifier::newPassedWaitingList;
using verifier::ReachabilityFilter;
using verifier::SharedSweepLinePassedWaitingList;
using verifier::SystemException;
using verifier::verdictOf;

namespace
{
    /// A model with one clock and a counter, no difference constraint.
    const char* const COUNTER = "clock x; int[0,3] i; int a[2];"
                                " process P() { state A { x <= 2 }, B; init A;"
                                " trans A -> A { guard x >= 1 && i < 3; assign i = i + 1, x = 0; },"
                                " A -> B { guard i == 2; }; } system P;";

    /// The same with a difference constraint in a guard.
    const char* const DIFFERENCE =
        "clock x, y; int[0,3] i;"
        " process P() { state A, B; init A;"
        " trans A -> B { guard x - y > 1; }, A -> A { guard y >= 1; assign y = 0; };"
        " } system P;";

    struct CheckerTest : ::testing::Test
    {
        KIVO::TimedAutomataSystem model;
        CheckerOptions options;
        base::Ref<ModelChecker> checker;

        CheckerTest() { resetModelTables(); }
        ~CheckerTest() override
        {
            checker = base::Ref<ModelChecker>();
            resetModelTables();
        }

        void load(const char* text)
        {
            ASSERT_TRUE(parseSystemBuffer(text, &model, true))
                << (model.getErrors().empty() ? "" : model.getErrors()[0].message);
        }

        void build() { checker = new ModelChecker(&model, &options); }

        /// Runs the property; the job's result.
        int32_t run(const std::string& text)
        {
            std::string message;
            base::Ref<TestJob> job = makeJob(*checker, text, &message);
            EXPECT_TRUE(job) << text << ": " << message;
            if (!job) {
                return -1;
            }
            checker->run(job.get());
            return job->result;
        }

        struct Expected
        {
            const char* property;
            int32_t result;
        };

        /// Runs each property in order and compares the job's result.
        void expectResults(const std::vector<Expected>& cases)
        {
            for (const Expected& c : cases) {
                SCOPED_TRACE(c.property);
                EXPECT_EQ(c.result, run(c.property));
            }
        }
    };

    /// Records the keys a search receives, in order, with the value read
    /// during the call.
    struct RecordingStage : pipeline::Connectable
    {
        struct Entry
        {
            const char* key;
            void* value;
            int32_t number;  ///< the pointed bool or int, where the key has one
        };
        std::vector<Entry> entries;

        void setProperty(const char* key, void* value) override
        {
            int32_t number = 0;
            if (key == verifier::SILENT || key == verifier::REUSE_KEYS || key == verifier::EXTRAPOLATE_LU
                || key == verifier::REUSE) {
                number = *static_cast<bool*>(value);
            } else if (key == verifier::PASSEDSIZE || key == verifier::SPACEOPT) {
                number = *static_cast<int32_t*>(value);
            }
            entries.push_back(Entry{key, value, number});
        }
    };
}

TEST(Verdict, TableOfOutcomes)
{
    struct Case
    {
        int32_t kind;
        bool found, inexact, under;
        int32_t expected;
    };
    const Case cases[] = {
        // E<> and E[]: found means satisfied.
        {1, true, false, false, JOB_SATISFIED},
        {1, true, true, false, JOB_MAYBE_SATISFIED},
        {1, false, false, true, JOB_MAYBE_SATISFIED},
        {1, false, false, false, JOB_NOT_SATISFIED},
        {1, true, false, true, JOB_SATISFIED},
        {2, true, false, false, JOB_SATISFIED},
        {2, false, true, false, JOB_NOT_SATISFIED},
        // A[], A<> and -->: found is a counterexample.
        {0, true, false, false, JOB_NOT_SATISFIED},
        {0, true, true, false, JOB_MAYBE_SATISFIED},
        {0, false, false, true, JOB_MAYBE_SATISFIED},
        {0, false, false, false, JOB_SATISFIED},
        {0, false, true, false, JOB_SATISFIED},
        {3, true, false, false, JOB_NOT_SATISFIED},
        {3, false, false, false, JOB_SATISFIED},
        {4, true, false, false, JOB_NOT_SATISFIED},
        {4, true, true, true, JOB_MAYBE_SATISFIED},
        {4, false, false, false, JOB_SATISFIED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, verdictOf(c.kind, c.found, c.inexact, c.under))
            << "kind " << c.kind << " found " << c.found << " inexact " << c.inexact << " under " << c.under;
    }
}

TEST_F(CheckerTest, SearchPropertiesInOrderWithTheirValues)
{
    load(COUNTER);
    options.order = 0;
    options.hashsize = 20;
    options.reduction = 2;
    build();
    RecordingStage stage;
    checker->configureSearch(&stage);
    const std::vector<const char*> keys = {
        verifier::REUSE,    verifier::PWLISTFACTORY,  verifier::PASSEDLISTFACTORY,
        verifier::SYSTEM,   verifier::TRACESTORE,     verifier::EXPRESSION_INFO,
        verifier::SILENT,   verifier::REUSE_KEYS,     verifier::PRUNING,
        verifier::INFCOST,  verifier::SUPCOST,        verifier::PASSEDSIZE,
        verifier::SPACEOPT, verifier::SCALARSET_INFO, verifier::EXTRAPOLATE_LU};
    ASSERT_EQ(keys.size(), stage.entries.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        EXPECT_EQ(keys[k], stage.entries[k].key) << k;
    }
    EXPECT_EQ(&checker->getOptions().reuse, stage.entries[0].value);
    EXPECT_EQ(reinterpret_cast<void*>(&newPassedWaitingList), stage.entries[1].value);
    EXPECT_EQ(reinterpret_cast<void*>(&newPassedList), stage.entries[2].value);
    EXPECT_EQ(checker->getSystem().get(), stage.entries[3].value);
    EXPECT_EQ(nullptr, stage.entries[4].value);
    EXPECT_EQ(&checker->getExtrapolationInfo(), stage.entries[5].value);
    EXPECT_EQ(1, stage.entries[6].number);  // silent: the server never asks for progress
    EXPECT_EQ(1, stage.entries[7].number);  // breadth-first reuses keys
    EXPECT_EQ(nullptr, stage.entries[8].value);
    EXPECT_EQ(20, stage.entries[11].number);
    EXPECT_EQ(2, stage.entries[12].number);
    EXPECT_EQ(checker->getCompiler()->getScalarsetInfo(), stage.entries[13].value);
    EXPECT_EQ(1, stage.entries[14].number);  // automatic: lower/upper when allowed
}

TEST_F(CheckerTest, SearchPropertiesPerOption)
{
    load(COUNTER);
    struct Case
    {
        int32_t order, traceKind, criterion, extrapolation;
        bool reuseKeys, priorityFunction, lowerUpper;
        CostFunction pruning;
    };
    const Case cases[] = {
        {1, 0, 0, 0, false, false, true, nullptr},      {0, 0, 0, 3, true, false, false, nullptr},
        {0, 0, 0, 4, true, false, true, nullptr},       {3, 2, 1, 0, false, true, true, minimalTime},
        {4, 2, 3, 1, false, false, false, costOfState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "order " << c.order << " extrapolation " << c.extrapolation);
        options.order = c.order;
        options.traceKind = c.traceKind;
        options.traceCriterion = c.criterion;
        options.extrapolation = c.extrapolation;
        build();
        RecordingStage stage;
        checker->configureSearch(&stage);
        ASSERT_EQ(c.priorityFunction ? 16u : 15u, stage.entries.size());
        EXPECT_EQ(c.reuseKeys, stage.entries[7].number != 0);
        EXPECT_EQ(reinterpret_cast<void*>(c.pruning), stage.entries[8].value);
        EXPECT_EQ(c.lowerUpper, stage.entries[14].number != 0);
        if (c.priorityFunction) {
            EXPECT_EQ(verifier::PRIORITYFUNCTION, stage.entries[15].key);
            EXPECT_EQ(reinterpret_cast<void*>(c.pruning), stage.entries[15].value);
        }
        EXPECT_EQ(c.traceKind != 0, stage.entries[4].value != nullptr);
        checker = base::Ref<ModelChecker>();
    }
}

TEST_F(CheckerTest, OptimalityCriteriaAndTheirCostFunctions)
{
    load(COUNTER);
    // Some trace in breadth-first order: no criterion, no hidden variables.
    options.traceKind = 1;
    options.traceCriterion = 1;
    build();
    EXPECT_EQ(0, checker->getOptions().traceCriterion);
    EXPECT_EQ(-1, ClockInfo::getHiddenClock());
    EXPECT_EQ(nullptr, checker->getInfCost());
    checker = base::Ref<ModelChecker>();

    // Fastest: "#tau" is the hidden clock and never extrapolated.
    options.traceKind = 2;
    build();
    const int32_t tau = ClockInfo::getHiddenClock();
    ASSERT_GE(tau, 1);
    EXPECT_EQ("#tau", ClockInfo::getName(tau));
    EXPECT_EQ(minimalTime, checker->getInfCost());
    EXPECT_EQ(nullptr, checker->getSupCost());
    EXPECT_EQ(minimalTime, checker->getPruningCost());
    EXPECT_EQ(1073741823, checker->getExtrapolationInfo().upperBounds.at(static_cast<size_t>(tau)));
    checker = base::Ref<ModelChecker>();
    EXPECT_EQ(-1, ClockInfo::getHiddenClock());

    // Shortest: "#depth" counts the transitions.
    options.traceCriterion = 3;
    build();
    EXPECT_GE(VariableInfo::metas().find("#depth"), 0);
    EXPECT_EQ(costOfState, checker->getProgressMeasure());
    EXPECT_EQ(2, run("E<> P.B"));
}

TEST_F(CheckerTest, RefusedOptionCombinationsAreSystemExceptions)
{
    struct Case
    {
        const char* model;
        int32_t representation, order, traceKind, criterion;
        const char* message;
    };
    const Case cases[] = {
        {COUNTER, 0, 3, 0, 0,
         "$Cannot_use_search_order_based_on_an_optimality_criterion_without_an_optimality_criterion"},
        {COUNTER, 0, 4, 2, 0,
         "$Cannot_use_search_order_based_on_an_optimality_criterion_without_an_optimality_criterion"},
        {DIFFERENCE, 0, 0, 2, 1,
         "$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints"},
        {COUNTER, 5, 0, 0, 0, "Representation not supported"},
        {COUNTER, -1, 0, 0, 0, "Representation not supported"},
        {COUNTER, 0, 5, 0, 0, "Order not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        KIVO::TimedAutomataSystem system;
        ASSERT_TRUE(parseSystemBuffer(c.model, &system, true));
        CheckerOptions o;
        o.representation = c.representation;
        o.order = c.order;
        o.traceKind = c.traceKind;
        o.traceCriterion = c.criterion;
        try {
            ModelChecker refused(&system, &o);
            ADD_FAILURE() << "no exception";
        } catch (const SystemException& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        // The failed construction left no compilation behind.
        EXPECT_EQ(0u, VariableInfo::integers().size());
        EXPECT_EQ(-1, ClockInfo::getHiddenClock());
        EXPECT_FALSE(getCurrentSystem());
    }
}

// A rebuild makes a new Compiler. The tests hold the old one while they
// compare: a freed one's block may come back for its successor.
TEST_F(CheckerTest, ReuseKeepsThePreparedSearchAndOtherwiseRebuilds)
{
    load(COUNTER);
    options.reuse = true;
    options.representation = 0;
    build();
    pipeline::Connectable* search = checker->getSearch();
    base::Ref<Compiler> compiler = checker->getCompiler();
    EXPECT_EQ(2, run("E<> P.B"));
    EXPECT_EQ(2, run("E<> i == 3"));
    EXPECT_EQ(compiler.get(), checker->getCompiler().get());
    EXPECT_EQ(search, checker->getSearch());  // the same compilation, so the same search
    // A query bringing other clock bounds rebuilds.
    EXPECT_EQ(3, run("E<> P.A && x > 2"));
    EXPECT_NE(compiler.get(), checker->getCompiler().get());
    compiler = checker->getCompiler();
    EXPECT_EQ(3, run("E<> P.A && x > 2"));
    EXPECT_EQ(compiler.get(), checker->getCompiler().get());
    compiler = base::Ref<Compiler>();
    checker = base::Ref<ModelChecker>();

    options.reuse = false;
    build();
    compiler = checker->getCompiler();
    EXPECT_EQ(2, run("E<> P.B"));
    EXPECT_NE(compiler.get(), checker->getCompiler().get());
    compiler = base::Ref<Compiler>();
    checker = base::Ref<ModelChecker>();

    // A search pruned by the cost of an optimal trace never stays, reuse or
    // not: its list dropped states that cost more than the last goal.
    options.reuse = true;
    options.traceKind = 2;
    options.traceCriterion = 3;
    build();
    compiler = checker->getCompiler();
    EXPECT_EQ(2, run("E<> P.B"));
    EXPECT_NE(compiler.get(), checker->getCompiler().get());
    compiler = checker->getCompiler();
    EXPECT_EQ(2, run("E<> i == 3"));
    EXPECT_NE(compiler.get(), checker->getCompiler().get());
}

TEST_F(CheckerTest, DifferenceConstraintsAlwaysRebuild)
{
    load(DIFFERENCE);
    options.reuse = true;
    options.representation = 0;
    build();
    EXPECT_TRUE(checker->getHasDifferenceConstraints());
    const base::Ref<Compiler> compiler = checker->getCompiler();
    EXPECT_EQ(2, run("E<> P.B"));
    EXPECT_NE(compiler.get(), checker->getCompiler().get());
}

// Regression: a search ended by a run-time model error left the pipeline in
// use for the next query, on stale scratch state and locked keys.
TEST_F(CheckerTest, SearchEndedByAnErrorForcesARebuild)
{
    load(COUNTER);
    options.reuse = true;
    options.representation = 0;
    build();
    EXPECT_EQ(5, run("E<> a[i] == 7"));  // i reaches 2: index out of range
    EXPECT_FALSE(model.hasErrors());     // the run's errors are cleared
    const base::Ref<Compiler> compiler = checker->getCompiler();
    EXPECT_EQ(2, run("E<> i == 2"));
    EXPECT_NE(compiler.get(), checker->getCompiler().get());
}

TEST_F(CheckerTest, QueryErrorsGiveResultFiveAndAreCleared)
{
    load(COUNTER);
    build();
    // A property kind the engine does not handle is a property error.
    KIVO::expression_t formula = makeJob(*checker, "E<> P.B")->formula;
    base::Ref<TestJob> job(new TestJob(7, formula));
    EXPECT_NO_THROW(checker->run(job.get()));
    EXPECT_EQ(5, job->result);
    EXPECT_FALSE(model.hasErrors());
    EXPECT_TRUE(model.getWarnings().empty());

    // check itself records the error on the model for its caller.
    job = new TestJob(7, formula);
    checker->check(ExtrapolationInfo(), job.get());
    EXPECT_EQ(5, job->result);
    ASSERT_TRUE(model.hasErrors());
    EXPECT_EQ("$Cannot_handle_this_kind_of_formula", model.getErrors()[0].message);
    model.clearErrors();
}

TEST_F(CheckerTest, UnderApproximationWithApproximateExtrapolationIsRefused)
{
    load("clock x, y; process P() { state A, B; init A;"
         " trans A -> B { guard x - y > 1; assign x = 1; }; } system P;");
    options.representation = 2;
    build();
    base::Ref<TestJob> job = makeJob(*checker, "E<> P.B");
    try {
        checker->run(job.get());
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("$Cannot_use_under-approximation_for_system_with_expressions_over_clock_differences_and_"
                     "non-zero_assignments_to_clocks",
                     e.what());
    }
    EXPECT_EQ(5, job->result);
    EXPECT_FALSE(model.hasErrors());
}

TEST_F(CheckerTest, ApproximationsGiveMaybe)
{
    load(COUNTER);
    struct Case
    {
        int32_t representation, extrapolation;
        const char* property;
        int32_t expected;
    };
    const Case cases[] = {
        {3, 0, "E<> P.B", 4},            // over-approximation finds: maybe
        {3, 0, "E<> i == 3 && P.B", 3},  // finds nothing: exact
        {3, 0, "A[] i < 3", 4},         {3, 0, "A[] i <= 3", 2},
        {2, 0, "E<> P.B", 2},  // under-approximation finds: exact
        {2, 0, "E<> i == 3 && P.B", 4}, {2, 0, "A[] i <= 3", 4},
        {0, 4, "E<> deadlock", 4},  // lower/upper asked for where it is not exact
        {0, 0, "E<> deadlock", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        options.representation = c.representation;
        options.extrapolation = c.extrapolation;
        build();
        EXPECT_EQ(c.expected, run(c.property));
        checker = base::Ref<ModelChecker>();
    }
}

// Bit-state hashing marks a state explored by its zone as well as its
// discrete part: the urgent U is explored first with x = 0, and only its
// later visit with x >= 5 leads on to G. What the search finds is exact, and
// what it does not find is "maybe", in every order, extrapolation and
// reduction.
TEST_F(CheckerTest, BitStateHashingTellsZonesOfOneDiscreteStateApart)
{
    ASSERT_EQ(0, parseSystemXmlFile(ZALMIR_MODELS_DIR "/urgent_revisit.xml", &model, true));
    options.representation = 2;
    options.hashsize = 20;  // a collision would legitimately lose G: keep them out of reach
    for (int32_t order : {0, 1, 2}) {
        for (int32_t extrapolation : {0, 1, 2, 3, 4}) {
            for (int32_t reduction : {0, 1, 2}) {
                SCOPED_TRACE("order " + std::to_string(order) + " extrapolation "
                             + std::to_string(extrapolation) + " reduction " + std::to_string(reduction));
                options.order = order;
                options.extrapolation = extrapolation;
                options.reduction = reduction;
                build();
                expectResults({{"E<> P.G", JOB_SATISFIED},
                               {"A[] not P.G", JOB_NOT_SATISFIED},
                               {"E<> P.G && x < 5", JOB_MAYBE_SATISFIED},
                               {"A[] P.U imply (x == 0 || x >= 5)", JOB_MAYBE_SATISFIED}});
                checker = base::Ref<ModelChecker>();
            }
        }
    }
}

TEST_F(CheckerTest, DroppingTheCheckerEmptiesTheProcessTables)
{
    load(COUNTER);
    build();
    EXPECT_EQ(2u, ClockInfo::size());
    EXPECT_EQ(3u, VariableInfo::integers().size());
    EXPECT_TRUE(getCurrentSystem());
    checker = base::Ref<ModelChecker>();
    EXPECT_LE(ClockInfo::size(), 1u);
    EXPECT_EQ(0u, VariableInfo::integers().size());
    EXPECT_FALSE(getCurrentSystem());

    // A second model sees only its own indices.
    KIVO::TimedAutomataSystem second;
    ASSERT_TRUE(
        parseSystemBuffer("int[0,1] j; process Q() { state C, D; init C; trans C -> D { assign j = 1; }; }"
                          " system Q;",
                          &second, true));
    ModelChecker other(&second, &options);
    EXPECT_EQ(1u, VariableInfo::integers().size());
    EXPECT_EQ(0, VariableInfo::integers().find("j"));
}

// Two checkers would compile into the same process-wide tables, and the
// reset of either would empty them under the other: the second one stops.
using CheckerDeathTest = CheckerTest;

TEST_F(CheckerDeathTest, SecondCheckerWhileOneExistsStops)
{
#ifdef NDEBUG
    GTEST_SKIP() << "checks are off under NDEBUG";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    load(COUNTER);
    build();
    EXPECT_DEATH({ ModelChecker second(&model, &options); },
                 "model_checker\\.cpp:[0-9]+: check failed: !globals\\(\\)\\.checkerExists");
    checker = base::Ref<ModelChecker>();
    build();  // the first one is gone
    EXPECT_TRUE(checker->getSystem());
#endif
}

TEST_F(CheckerTest, CompileErrorWhileBuildingIsRecorded)
{
    load("const int z = 0; const int k = 1 / z; process P() { state A; init A; } system P;");
    EXPECT_NO_THROW(build());
    EXPECT_TRUE(model.hasErrors());
}

TEST_F(CheckerTest, ProgressMeasuresGetTheSweepLineList)
{
    load("int[0,3] n; process P() { state A; init A; trans A -> A { guard n < 3; assign n = n + 1; }; }"
         " system P; progress { n; }");
    options.representation = 0;
    build();
    ReachabilityFilter* search = checker->getSearch();
    EXPECT_NE(nullptr, dynamic_cast<SharedSweepLinePassedWaitingList*>(search->getPassedWaitingList()));
    EXPECT_EQ(2, run("E<> n == 3"));
    EXPECT_EQ(2, run("A[] n <= 3"));
    checker = base::Ref<ModelChecker>();

    // Without progress measures: the simple list.
    KIVO::TimedAutomataSystem plain;
    ASSERT_TRUE(parseSystemBuffer(COUNTER, &plain, true));
    ModelChecker other(&plain, &options);
    EXPECT_EQ(nullptr,
              dynamic_cast<SharedSweepLinePassedWaitingList*>(other.getSearch()->getPassedWaitingList()));
}

// Regression: a kept sweep-line search had forgotten the layers it passed,
// so every later query of a session answered as if it had seen them.
TEST_F(CheckerTest, ReuseRebuildsASearchWhoseListCannotShowItsStoredStates)
{
    load("int[0,2] i; int[0,1] j; process P() { state A; init A;"
         " trans A -> A { guard i < 2; assign i = i + 1; },"
         " A -> A { guard i == 2 && j == 0; assign i = 0, j = 1; }; } system P; progress { i; }");
    options.reuse = true;
    for (int32_t representation : {0, 1, 3}) {
        SCOPED_TRACE(representation);
        options.representation = representation;
        build();
        base::Ref<Compiler> compiler = checker->getCompiler();
        const int32_t found = representation == 3 ? JOB_MAYBE_SATISFIED : JOB_SATISFIED;
        expectResults(
            {{"E<> j == 5", JOB_NOT_SATISFIED},
             {"E<> i == 0 && j == 1", found},
             {"E<> i == 1 && j == 1", found},
             {"A[] not (i == 0 && j == 1)", representation == 3 ? JOB_MAYBE_SATISFIED : JOB_NOT_SATISFIED}});
        EXPECT_NE(compiler.get(), checker->getCompiler().get());
        compiler = base::Ref<Compiler>();
        checker = base::Ref<ModelChecker>();
    }
}

TEST_F(CheckerTest, ScalarSetsGetSymmetryReductionOnlyWithoutTraces)
{
    // Two symmetric processes taking a token in turn.
    load("typedef scalar[2] id_t; int[0,2] holders; bool busy;"
         " process P(const id_t i) { state Idle, Hold; init Idle;"
         " trans Idle -> Hold { guard !busy; assign busy = true, holders = holders + 1; },"
         " Hold -> Idle { assign busy = false, holders = holders - 1; }; } system P;");
    for (int32_t traceKind : {0, 1, 0}) {
        // The second pass without traces keeps the reduced search between
        // the queries.
        options.reuse = options.reuse || traceKind == 1;
        SCOPED_TRACE(std::to_string(traceKind) + (options.reuse ? " reuse" : ""));
        options.traceKind = traceKind;
        build();
        EXPECT_EQ(traceKind == 0, checker->getFilterConfiguration().contains(verifier::SYMMETRY_FILTER));
        EXPECT_EQ(2, run("A[] holders <= 1"));
        EXPECT_EQ(2, run("E<> exists (i : id_t) P(i).Hold"));
        EXPECT_EQ(3, run("E<> exists (i : id_t) exists (j : id_t) i != j && P(i).Hold && P(j).Hold"));
        checker = base::Ref<ModelChecker>();
    }
}

TEST_F(CheckerTest, DeadlockPropertyOnAModelWithPrioritiesIsRefused)
{
    ASSERT_EQ(0, parseSystemXmlFile(ZALMIR_MODELS_DIR "/channel_priorities.xml", &model, true));
    build();
    std::string message;
    EXPECT_FALSE(makeJob(*checker, "A[] not deadlock", &message));
    EXPECT_EQ("$Cannot_handle_deadlock_predicate_for_models_with_priorities", message);
    EXPECT_FALSE(model.hasErrors());
    // The priority filter stands in for the copy filter, and the verdicts hold.
    EXPECT_EQ(3, run("E<> P.D && x <= 1"));
    EXPECT_EQ(2, run("A[] P.D imply x > 1"));
}

// A caller that asks for progress sees every search report the states it
// explores, liveness and leads-to searches included, and can end any of them
// by stopping the checker from the report: the way to bound a search.
TEST_F(CheckerTest, ProgressReachesEverySearchKindAndAStopFromItEndsTheSearch)
{
    // A line of 2001 states: a search that went on after the stop would
    // explore them all.
    load("clock x; int[0,2000] i; process P() { state A { x <= 1 }; init A;"
         " trans A -> A { guard x == 1 && i < 2000; assign i = i + 1, x = 0; }; } system P;");
    options.verbose = true;
    build();
    for (const char* property :
         {"E<> i == 2000", "A[] i < 2000", "E[] i < 2000", "A<> i == 2000", "i == 0 --> i == 2000"}) {
        SCOPED_TRACE(property);
        base::Ref<TestJob> job = makeJob(*checker, property);
        ASSERT_TRUE(job);
        base::Ref<BudgetedJob> stopping(new BudgetedJob(*job, *checker, 49));
        checker->run(stopping.get());
        EXPECT_GE(stopping->explored, 50);
        EXPECT_LT(stopping->explored, 60);
        EXPECT_NE(JOB_ERROR, stopping->result);
        // Unstopped, the same search reports every state of the line.
        checker->run(job.get());
        EXPECT_GE(job->explored, 2000);
    }
}

// Quantifiers are unrolled when compiled: one over the whole integer range,
// or nested ones whose copies multiply, would compile for hours and take all
// memory. Beyond 65536 copies the query is refused like any that fails to
// compile (result 5); smaller ones are checked as before.
TEST_F(CheckerTest, QuantifiersUnrollingIntoTooManyCopiesAreRefused)
{
    load(COUNTER);
    build();
    const struct
    {
        const char* property;
        int32_t result;
    } cases[] = {
        {"E<> forall (v : int[-2147483647,1]) i != v", 5},
        {"E<> exists (v : int[-2147483647,2147483647]) i == v", 5},
        {"E<> i >= 0 && forall (v : int[-2147483647,1]) i != v", 5},
        {"A[] i < 0 || exists (v : int[-2147483647,1]) i != v", 5},
        {"E<> forall (v : int[0,300]) forall (w : int[0,300]) x - v < w + 10", 5},
        {"A[] exists (v : int[0,3]) i == v", 2},
        {"E<> forall (v : int[0,2]) forall (w : int[0,2]) x <= v + w + 5 && i != v + w + 4", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(c.result, run(c.property));
        EXPECT_FALSE(model.hasErrors());
    }
    EXPECT_EQ(65536, Compiler::MAX_UNROLLED_COPIES);
}

// A lowered limit holds exactly where the built-in one does: in the clock
// formula and in the byte code of a value, nested copies multiplied; and it
// holds until it is raised again.
TEST_F(CheckerTest, ALoweredUnrollingLimitRefusesExactlyBeyondIt)
{
    load(COUNTER);
    build();
    struct Limit
    {
        explicit Limit(int64_t copies) { Compiler::setUnrolledCopiesLimit(copies); }
        ~Limit() { Compiler::setUnrolledCopiesLimit(Compiler::MAX_UNROLLED_COPIES); }
    };
    const struct
    {
        const char* property;
        int32_t result;
    } cases[] = {
        {"E<> exists (v : int[0,15]) i == v", JOB_SATISFIED},
        {"E<> exists (v : int[0,16]) i == v", JOB_ERROR},
        {"E<> forall (v : int[0,3]) forall (w : int[0,3]) x <= v + w + 5", JOB_SATISFIED},
        {"E<> forall (v : int[0,3]) forall (w : int[0,4]) x <= v + w + 5", JOB_ERROR},
        {"E<> x < 3 + exists (v : int[1,16]) i == v", JOB_SATISFIED},
        {"E<> x < 3 + exists (v : int[0,16]) i == v", JOB_ERROR},
    };
    {
        const Limit limit(16);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.property);
            EXPECT_EQ(c.result, run(c.property));
        }
    }
    EXPECT_EQ(Compiler::MAX_UNROLLED_COPIES, Compiler::unrolledCopiesLimit());
    EXPECT_EQ(JOB_SATISFIED, run("E<> exists (v : int[0,16]) i == v"));
}

// Up to the limit a clock property is checked in seconds: the copies were once
// chained, so their clock constraints merged in quadratic time (minutes, an
// A[] exists over 20,000 values) and evaluating or negating the chain
// recursed once per copy (a stack overflow under the sanitizers).
TEST_F(CheckerTest, ClockPropertiesOverTheWholeUnrollingLimit)
{
    // x - y stays 0: neither clock is ever reset.
    load("clock x, y; process P() { state A { x <= 5 }, B; init A; trans A -> B { guard x >= 3; }; }"
         " system P;");
    build();
    expectResults({
        {"A[] forall (v : int[0,65535]) x - y < v + 1", JOB_SATISFIED},
        {"A[] exists (v : int[0,65535]) x - y < v + 1 && x <= 5", JOB_NOT_SATISFIED},
    });
}

// A quantifier inside a value is a truth value: in a clock bound of a query
// and in a clock assignment of the model it once ended the server, as a value
// without a range.
TEST_F(CheckerTest, QuantifiersInsideValuesCountAsTruthValues)
{
    load(DIFFERENCE);
    build();
    expectResults({
        // B needs x - y > 1 and i stays 0: the exists holds, the forall does not.
        {"E<> P.B && x - y < 2 + exists (v : int[0,3]) i == v", JOB_SATISFIED},
        {"E<> P.B && x - y < 1 + forall (v : int[0,3]) i == v", JOB_NOT_SATISFIED},
        {"A[] x - y >= (forall (v : int[1,0]) i == v) - 1", JOB_SATISFIED},
    });
}

TEST_F(CheckerTest, ClockAssignedAQuantifierGetsItsTruthValue)
{
    load("clock x; bool a[2]; process P() { state A, B, C; init A;"
         " trans A -> B { assign x = forall (k : int[0,1]) !a[k]; },"
         " B -> C { assign x = exists (k : int[0,1]) a[k]; }; } system P;");
    build();
    expectResults({
        {"A[] P.B imply x >= 1", JOB_SATISFIED},
        {"E<> P.B && x < 1", JOB_NOT_SATISFIED},
        {"E<> P.C && x == 0", JOB_SATISFIED},
    });
}

// Regression: a clock set beyond 1073741822 wrapped its bound in the zone
// (2000000000 read as 294967296), and "E<> P.B && x < 5" answered satisfied.
// A value outside [0, 1073741822] is refused: when compiling where every
// value the right side can take lies outside, otherwise when a run reaches it.
TEST_F(CheckerTest, ClockResetsOutsideTheClockRangeAreRefused)
{
    struct Case
    {
        const char* declarations;
        const char* assignment;
        bool refusedWhenCompiling;
        int32_t belowFive;  ///< E<> P.B && x < 5; the run-time refusal is an error
        int32_t exact;      ///< E<> P.B && x == the value, where the model loads
        int64_t value;
    };
    const std::vector<Case> cases = {
        {"", "x = 3", false, JOB_SATISFIED, JOB_SATISFIED, 3},
        {"", "x = 1073741822", false, JOB_NOT_SATISFIED, JOB_SATISFIED, 1073741822},
        {"int[0,2147483647] v = 1073741822;", "x = v", false, JOB_NOT_SATISFIED, JOB_SATISFIED, 1073741822},
        {"", "x = 1073741823", true, 0, 0, 0},
        {"", "x = 2000000000", true, 0, 0, 0},
        {"const int K = 1000000000;", "x = 2 * K", true, 0, 0, 0},
        {"", "x = -1", true, 0, 0, 0},
        {"int[3,5] w = 4;", "x = 1073741820 + w", true, 0, 0, 0},
        {"void f() { x = 2000000000; }", "f()", true, 0, 0, 0},
        // The value is known only when the edge runs.
        {"int[0,2147483647] v = 2147483647;", "x = v", false, JOB_ERROR, 0, 0},
        {"int[0,2147483647] v = 1073741823;", "x = v", false, JOB_ERROR, 0, 0},
        {"int[-5,5] w = -1;", "x = w", false, JOB_ERROR, 0, 0},
        {"int[0,2147483647] v = 2147483647; void f() { x = v; }", "f()", false, JOB_ERROR, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("clock x; ") + c.declarations
                                 + " process P() { state A, B; init A; trans A -> B { assign " + c.assignment
                                 + "; }; } system P;";
        SCOPED_TRACE(text);
        KIVO::TimedAutomataSystem system;
        ASSERT_TRUE(parseSystemBuffer(text.c_str(), &system, true)) << system.getErrors()[0].message;
        base::Ref<ModelChecker> resetting(new ModelChecker(&system, &options));
        if (c.refusedWhenCompiling) {
            ASSERT_EQ(1u, system.getErrors().size());
            const KIVO::error_t& error = system.getErrors()[0];
            EXPECT_EQ("$Out_of_range_clock_assignment", error.message);
            // The assignment itself is pointed at, in the function where it is.
            const std::string reset = c.assignment[0] == 'f' ? "x = 2000000000" : c.assignment;
            EXPECT_EQ(reset, text.substr(error.startPosition - 1, error.endPosition - error.startPosition));
        } else {
            ASSERT_FALSE(system.hasErrors()) << system.getErrors()[0].message;
            auto verdict = [&](const std::string& property) {
                base::Ref<TestJob> job = makeJob(*resetting, property);
                resetting->run(job.get());
                return job->result;
            };
            EXPECT_EQ(c.belowFive, verdict("E<> P.B && x < 5"));
            if (c.exact != 0) {
                EXPECT_EQ(c.exact, verdict("E<> P.B && x == " + std::to_string(c.value)));
            }
        }
        resetting = base::Ref<ModelChecker>();
        resetModelTables();
    }
}
