// The liveness checker ("E[]", "A<>") on compiled models with verdicts
// derived by hand, driven the way the model checker drives it: search
// properties, a sink that keeps the witness and stops the search, prepare,
// one put of the initial state, finish.

#include "liveness_search.h"

#include "verifier/checkers/dfs_stack.h"
#include "verifier/checkers/liveness_checker.h"
#include "verifier/stages/liveness_stages.h"
#include "verifier/stages/transition_filter.h"
#include "model/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using model::Bug;
using model::CannotEvaluateExpression;
using model::ExpressionHandle;
using model::SymbolicState;

using namespace liveness_test;
using verifier::ConvexDelayFilter;
using verifier::LivenessChecker;
using verifier::newBitStatePassedList;
using verifier::newLivenessChecker;
using verifier::newStoragePassedList;
using verifier::PassedListFactory;
using verifier::Property;
using verifier::RestrictedDelayFilter;
using verifier::TransitionFilter;

namespace
{
    struct Case
    {
        const char* model;
        const char* property;
        bool found;  ///< a witness path exists
    };

    const char* const ONE_LOCATION = "clock x; process P() { state A; init A; } system P;";
    const char* const TIME_LOCK = "clock x; process P() { state A { x <= 5 }; init A; } system P;";
    const char* const RESET_LOOP =
        "clock x; process P() { state A { x <= 5 }; init A; trans A -> A { assign x = 0; }; } system P;";
    // The loop needs no time: from x in [2, 3] it can be taken forever, a
    // cycle in part of the entry's zone [0, 3] only.
    const char* const ZENO_PART =
        "clock x; process P() { state A; init A; trans A -> A { guard x >= 2; }; } system P;";
    // Every round takes a time unit and x is never reset: at most three
    // rounds inside x <= 3. The third successor meets the second on the
    // stack with a common point, but the backward refinement empties it.
    const char* const TIMED_ROUNDS = "clock x, y; process P() { state A; init A;"
                                     " trans A -> A { guard y >= 1; assign y = 0; }; } system P;";
    const char* const FORCED_EXIT = "clock x; process P() { state A { x <= 1 }, B; init A;"
                                    " trans A -> B { guard x == 1; }; } system P;";
    const char* const TWO_STEP_CYCLE =
        "clock x; process P() { state A { x <= 2 }, B { x <= 4 }; init A;"
        " trans A -> B { guard x >= 1; }, B -> A { guard x >= 3; assign x = 0; };"
        " } system P;";

    /// Each case's outcome under both extrapolations the server uses for
    /// these searches: the local one keeps a zone of several DBMs whole, the
    /// difference form merges some DBMs and passes the others on as one
    /// state each.
    template <size_t N>
    void expectFound(LivenessSearch& search, const Case (&cases)[N])
    {
        for (const char* extrapolation :
             {verifier::LOCAL_EXTRAPOLATION_FILTER, verifier::EXTRAPOLATION_FILTER}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(extrapolation) + "  " + c.model + "  " + c.property);
                search.reset();
                search.load(c.model);
                if (extrapolation != verifier::EXTRAPOLATION_FILTER) {
                    search.filters->alias(verifier::EXTRAPOLATION_FILTER, extrapolation);
                }
                EXPECT_EQ(c.found, search.check(c.property).found);
            }
        }
    }
}

TEST_F(LivenessSearch, VerdictsOfSmallModels)
{
    const Case cases[] = {
        // Nothing ever happens: the start state is both a deadlock and unbounded.
        {ONE_LOCATION, "E[] true", true},
        {ONE_LOCATION, "A<> x > 3", false},  // time cannot be kept below 3
        {TIME_LOCK, "E[] true", true},
        {TIME_LOCK, "E[] x <= 5", true},  // a time-lock at x = 5 with psi still true
        {TIME_LOCK, "E[] x < 5", false},  // time reaches 5 outside psi
        {RESET_LOOP, "E[] true", true},
        {RESET_LOOP, "A<> x >= 5", true},  // the loop resets x before 5 forever
        {ZENO_PART, "E[] x <= 3", true},
        {ZENO_PART, "E[] x <= 1", false},  // the loop needs x >= 2 and time leaves x <= 1
        {TIMED_ROUNDS, "E[] x <= 3", false},
        {TIMED_ROUNDS, "E[] x <= 3 && y <= 1", false},
        {FORCED_EXIT, "A<> P.B", false},
        {FORCED_EXIT, "E[] P.A", false},
        {TWO_STEP_CYCLE, "E[] P.A || P.B", true},
        {TWO_STEP_CYCLE, "A<> P.B", false},    // A must be left at x in [1, 2]
        {TWO_STEP_CYCLE, "E[] x <= 3", true},  // B is left at x = 3
        {TWO_STEP_CYCLE, "E[] x < 3", false},
        {TWO_STEP_CYCLE, "E[] P.A", false},
    };
    expectFound(*this, cases);
}

TEST_F(LivenessSearch, WitnessPairs)
{
    // Nothing ever happens: both detectors report (i, i) for the start
    // state, and the report of the second does not stop the fan-out.
    load(ONE_LOCATION);
    Outcome outcome = check("E[] true");
    EXPECT_EQ(outcome.initial, outcome.first);
    EXPECT_EQ(outcome.initial, outcome.second);

    // A time-lock with psi true: (i, i).
    reset();
    load(TIME_LOCK);
    outcome = check("E[] true");
    EXPECT_EQ(outcome.initial, outcome.first);
    EXPECT_EQ(outcome.initial, outcome.second);

    // The reset loop: its successor covers the start state's zone; the
    // pair is the entry and the successor that closes the cycle.
    for (const char* model : {RESET_LOOP, ZENO_PART}) {
        SCOPED_TRACE(model);
        reset();
        load(model);
        outcome = check(model == RESET_LOOP ? "E[] true" : "E[] x <= 3");
        EXPECT_EQ(outcome.initial, outcome.first);
        EXPECT_NE(outcome.initial, outcome.second);
        EXPECT_GE(outcome.second, 0);
    }

    // Without a trace store every index is -1.
    reset();
    traces = false;
    load(RESET_LOOP);
    outcome = check("E[] true");
    EXPECT_TRUE(outcome.found);
    EXPECT_EQ(-1, outcome.first);
    EXPECT_EQ(-1, outcome.second);
}

TEST_F(LivenessSearch, BothDetectorsReportTheSameSuccessor)
{
    load(ONE_LOCATION);
    const ExpressionHandle expression = query(property("E[] true"));
    std::unique_ptr<LivenessChecker> checker(newLivenessChecker(filters.get()));
    WitnessSink sink;
    (void)run(*checker, expression, sink);
    EXPECT_EQ(2, sink.reports);
    checker.reset();
    EXPECT_EQ(POOL, system->getPoolSize());
}

TEST_F(LivenessSearch, DelayStageFollowsConvexityAndTheSearchNeedsAnExpression)
{
    load(ZENO_PART);
    std::unique_ptr<LivenessChecker> checker(newLivenessChecker(filters.get()));
    EXPECT_EQ(nullptr, checker->getDelayStage());
    SymbolicState* initial = initialState();
    EXPECT_THROW(checker->put(initial), Bug);
    const ExpressionHandle convex = query(property("E[] x <= 3"));
    checker->setProperty(verifier::EXPRESSION, convex.get());
    EXPECT_NE(nullptr, dynamic_cast<ConvexDelayFilter*>(checker->getDelayStage()));
    const ExpressionHandle disjunction = query(property("E[] x <= 1 || x >= 3"));
    checker->setProperty(verifier::EXPRESSION, disjunction.get());
    EXPECT_NE(nullptr, dynamic_cast<RestrictedDelayFilter*>(checker->getDelayStage()));
    EXPECT_THROW(checker->prepare(), Bug) << "no passed list";
    initial->release();
    checker.reset();
    EXPECT_EQ(POOL, system->getPoolSize());
}

TEST_F(LivenessSearch, NonConvexPsiThroughTheRestrictedDelay)
{
    const Case cases[] = {
        // x <= 1 or x >= 3 on the loop x >= 2: the band (1, 3) cuts the
        // future of the start, so only [0, 1] is kept and the loop never fires.
        {ZENO_PART, "E[] x <= 1 || x >= 3", false},
        // Only x = 0 is kept: all later valuations lie behind the band (0, 3).
        {ZENO_PART, "E[] x >= 3 || x <= 0", false},
        {TWO_STEP_CYCLE, "E[] P.A || (P.B && x >= 1)", true},
        {TWO_STEP_CYCLE, "E[] x <= 3 || x > 10", true},
        {TWO_STEP_CYCLE, "E[] x < 3 || x > 10", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + "  " + c.property);
        reset();
        load(c.model);
        EXPECT_EQ(c.found, check(c.property).found);
    }
}

// Regression: bounds that overlap or touch make a successor's zone several
// DBMs, and its pieces (cut again by the extrapolation, whose difference
// form splits zones) reached the DFS stack one after the other: the second
// closed a cycle with the first through the transition that made both,
// stepping back through its update a second time.
TEST_F(LivenessSearch, PiecesOfOneSuccessorCloseNoCycle)
{
    const char* const urgentIncrement = "clock x; int[0,4] v = 3;"
                                        " process P() { state A, B; urgent A; init A;"
                                        " trans A -> B { assign v = v + 1; }; } system P;";
    const char* const forcedExit =
        "clock x; process P() { state A { x <= 2 }, B; init A; trans A -> B { }; } system P;";
    const char* const resetLoop = "clock x, y; process P() { state A { x <= 3 }, B; init A;"
                                  " trans A -> B { assign y = 0; }, B -> B { guard y >= 1; assign y = 0; };"
                                  " } system P;";
    const Case cases[] = {
        {ONE_LOCATION, "E[] x <= 2 && (x <= 1 || x >= 1)", false},
        {ONE_LOCATION, "E[] x <= 2 && (x < 1 || x >= 1)", false},
        {ONE_LOCATION, "A<> x > 2 || !(x <= 1 || x >= 1)", false},  // holds: no counterexample
        {ONE_LOCATION, "E[] x >= 4 || x <= 4", true},
        {urgentIncrement, "E[] x < 3 || x > 1", true},  // time diverges in B; once an error
        {forcedExit, "E[] P.A && (x < 1 || x > 0)", false},
        {resetLoop, "E[] x <= 2 && (x <= 1 || x >= 1)", false},
        {resetLoop, "E[] y <= 2 && (y <= 1 || x >= 1)", true},  // the loop, taken at y in [1, 2]
    };
    expectFound(*this, cases);
}

namespace
{
    /// A transition stage that fails on its third state the way the real
    /// one fails on a guard: the state goes back to the pool, then the
    /// exception. Only the first one made fails (the liveness checker makes
    /// its own before the deadlock detector's).
    struct FailingTransitionFilter : TransitionFilter
    {
        static int made;
        bool armed = made++ == 0;
        int calls = 0;

        bool put(SymbolicState* state) override
        {
            if (armed && ++calls == 3) {
                state->release();
                throw CannotEvaluateExpression("Division by zero", 1, 2);
            }
            return TransitionFilter::put(state);
        }
    };
    int FailingTransitionFilter::made = 0;

    pipeline::Connectable* newFailingTransitionFilter()
    {
        return new FailingTransitionFilter;
    }
}

// Regression: the DFS stack owns the state the transition stage receives,
// and the transition stage releases it when a guard throws; the stack
// released it a second time, so two later allocations shared one state.
TEST_F(LivenessSearch, FailingTransitionStageLeavesEveryStateReleasedOnce)
{
    const char* const models[] = {
        // Guards that fail in the deadlock detector, on the start state or
        // two steps deep, and the failing stage behind the DFS stack.
        "int i; process P() { state A; init A; trans A -> A { guard 1 / i > 0; }; } system P;",
        "clock x; int i; process P() { state A { x <= 1 }; init A;"
        " trans A -> A { guard 4 / (2 - i) != 5; assign i = i + 1; }; } system P;",
        "clock x; int i; process P() { state A { x <= 1 }; init A;"
        " trans A -> A { guard i < 5; assign i = i + 1; }; } system P;",
    };
    for (const char* model : models) {
        SCOPED_TRACE(model);
        reset();
        load(model);
        const ExpressionHandle expression = query(property("E[] true"));
        FailingTransitionFilter::made = 0;
        filters->registerFactory(verifier::TRANSITION_FILTER, newFailingTransitionFilter);
        std::unique_ptr<LivenessChecker> checker(newLivenessChecker(filters.get()));
        WitnessSink sink;
        SymbolicState* initial = initialState();
        sink.target = checker.get();
        configure(*checker, expression);
        checker->connect(&sink);
        checker->setProperty(verifier::EXPRESSION, expression.get());
        checker->prepare();
        EXPECT_THROW(checker->put(initial), CannotEvaluateExpression);
        EXPECT_FALSE(sink.found);
        EXPECT_TRUE(checker->getDFSStack().isEmpty());
        EXPECT_TRUE(checker->getWaitingStack().isEmpty());
        initial->release();
        EXPECT_EQ(POOL, system->getPoolSize()) << "states lost or released twice";
        checker.reset();
        EXPECT_EQ(POOL, system->getPoolSize());
    }
}

TEST_F(LivenessSearch, StopRequestOfTheSinkEndsTheSearchAndTheNextPutStartsAfresh)
{
    // The sink stops the first search at its first report; the passed
    // list of that search is kept, and a second put searches again.
    load(RESET_LOOP);
    const ExpressionHandle expression = query(property("E[] true"));
    std::unique_ptr<LivenessChecker> checker(newLivenessChecker(filters.get()));
    WitnessSink sink;
    SymbolicState* initial = initialState();
    sink.target = checker.get();
    configure(*checker, expression);
    checker->connect(&sink);
    checker->setProperty(verifier::EXPRESSION, expression.get());
    checker->prepare();
    EXPECT_TRUE(checker->put(initial));
    EXPECT_EQ(1, sink.reports);
    EXPECT_TRUE(checker->put(initial));
    EXPECT_EQ(2, sink.reports) << "the stop flag is cleared by put";
    checker->prepare();  // wiring again is allowed
    EXPECT_TRUE(checker->put(initial));
    EXPECT_EQ(3, sink.reports);
    checker->finish();
    initial->release();
    checker.reset();
    EXPECT_EQ(POOL, system->getPoolSize());
}

namespace
{
    struct ModelQuery
    {
        const char* file;
        const char* property;
        bool satisfied;
    };

    /// The liveness queries of the model files, and more derived by hand.
    const ModelQuery MODEL_QUERIES[] = {
        // Zeno runs are not excluded: the self loop in A, taken forever
        // without time passing, keeps P from ever reaching B.
        {"zeno.xml", "A<> P.B", false},
        {"zeno.xml", "E[] P.A", true},
        {"zeno.xml", "E[] P.A && x < 1", true},  // the loop at x = 0, forever
        {"delayed_goal.xml", "A<> P.B", false},  // A2 may be kept forever
        {"delayed_goal.xml", "A<> P.A2", true},  // A must be left for A2 by y = 3
        {"delayed_goal.xml", "E[] not P.B", true},
        {"delayed_goal.xml", "E[] P.A || P.B", false},
        {"deadlock.xml", "E[] i < 3", true},  // A has no invariant: time diverges there
        {"deadlock.xml", "A<> i == 3 || P.B", false},
        {"deadlock.xml", "A<> x > 5", true},  // no edge is left inside x <= 5 for ever
        {"fischer_two.xml", "A<> P1.cs", false},
        {"fischer_two.xml", "E[] not (P1.cs && P2.cs)", true},
        {"train_gate_two.xml", "E[] T0.Safe", true},
        {"train_gate_two.xml", "A<> T0.Cross", false},
        {"train_gate_two.xml", "E[] not T0.Cross && not T1.Cross", true},
        {"train_gate_two.xml", "E[] T0.Appr || T0.Stop || T0.Start", false},
    };
}

/// One configuration of the search: the passed list kind and whether traces are kept.
struct LivenessConfiguration
{
    const char* name;
    PassedListFactory factory;
    bool traces;
};

class LivenessOnModels : public LivenessSearch, public ::testing::WithParamInterface<LivenessConfiguration>
{
};

TEST_P(LivenessOnModels, KnownVerdicts)
{
    passedListFactory = GetParam().factory;
    traces = GetParam().traces;
    for (const ModelQuery& q : MODEL_QUERIES) {
        SCOPED_TRACE(std::string(q.file) + "  " + q.property);
        reset();
        loadFile(q.file);
        const Property p = property(q.property);
        EXPECT_EQ(q.satisfied, satisfied(p.kind, check(q.property).found));
    }
}

INSTANTIATE_TEST_SUITE_P(
    PassedLists, LivenessOnModels,
    ::testing::Values(LivenessConfiguration{"storage", newStoragePassedList, true},
                      LivenessConfiguration{"storage_no_traces", newStoragePassedList, false},
                      LivenessConfiguration{"bit_state", newBitStatePassedList, true}),
    [](const ::testing::TestParamInfo<LivenessConfiguration>& info) { return std::string(info.param.name); });
