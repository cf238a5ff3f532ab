// Rebuilding symbolic paths from the search's traces: the replayed zones
// are the search's own states step by step, and a trace that cannot be
// replayed raises "$Cannot_generate_trace" without writing anything.

#include "checker_fixture.h"

#include "model/edge.h"
#include "model/process.h"
#include "model/tables.h"
#include "verifier/checkers/trace_generation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using model::ConstEdgeArray;
using model::Edge;
using model::ExpressionHandle;
using model::ExpressionVisitor;
using model::Process;
using model::PublicState;
using model::resetModelTables;
using model::SymbolicState;
using model::TrivialExpression;

using namespace checker_test;
using verifier::CannotGenerateTrace;
using verifier::CheckerOptions;
using verifier::concatTraces;
using verifier::JOB_SATISFIED;
using verifier::ModelChecker;
using verifier::MTSTrace;
using verifier::NullTrace;
using verifier::Path;
using verifier::SearchOutcome;
using verifier::Trace;

namespace
{
    /// Two clocks, an invariant, guards on both: zones that differ along
    /// the path.
    const char* const MODEL = "clock x, y; int[0,3] i;"
                              " process P() { state A { x <= 3 }, B { y <= 5 }, C; init A;"
                              " trans A -> B { guard x >= 1 && i < 2; assign x = 0, i = i + 1; },"
                              " B -> A { guard x >= 2; assign x = 0; },"
                              " B -> C { guard i == 2 && y >= 4; }, A -> C { guard x > 3; }; } system P;";

    /// Keeps a copy of every state the search tests; holds in location C.
    class Recorder : public TrivialExpression
    {
    public:
        // Each state evaluate cloned is owned by the recorder, so the destructor releases every
        // one of them.
        ~Recorder() override
        {
            for (SymbolicState* state : states) {
                state->release();
            }
        }
        void accept(ExpressionVisitor&) override {}
        // The state is cloned before it is tested, so the replayed path can later be matched
        // against every state the search looked at. The result is 1 only when P is in C, which
        // makes the query hold there and nowhere else.
        int32_t evaluate(PublicState& view) override
        {
            SymbolicState* state = view.getSymbolicState();
            states.push_back(state->clone());
            return state->locations[0]->name == "C";
        }
        std::vector<SymbolicState*> states;
    };

    // The tables are reset both before and after each test, so no test sees clocks or names left
    // over from another.
    struct TraceGeneration : ::testing::Test
    {
        KIVO::TimedAutomataSystem model;
        CheckerOptions options;
        base::Ref<ModelChecker> checker;

        TraceGeneration() { resetModelTables(); }
        ~TraceGeneration() override
        {
            // The checker is cleared before the tables are reset, so the reset never runs while
            // the checker is still alive.
            checker = base::Ref<ModelChecker>();
            resetModelTables();
        }

        void build()
        {
            ASSERT_TRUE(parseSystemBuffer(MODEL, &model, true));
            options.traceKind = 1;
            // The criterion test treats extrapolation 1 as no extrapolation, so the zones here are
            // compared without widening.
            options.extrapolation = 1;
            options.representation = 0;
            options.reduction = 0;
            checker = new ModelChecker(&model, &options);
            ASSERT_FALSE(model.hasErrors());
        }
    };
}

TEST_F(TraceGeneration, ReplayedZonesAreTheSearchsStates)
{
    build();
    auto* recorder = new Recorder();
    ExpressionHandle query(recorder);
    const SearchOutcome outcome = checker->checkReachability(query);
    ASSERT_TRUE(outcome.found);
    base::Ref<Trace> trace = checker->getTraceStore()->createTrace(outcome.first);
    // C needs i == 2 and each A -> B adds one to i, so the shortest way there takes A -> B twice.
    // That gives four edges.
    EXPECT_EQ(4u, trace->size());  // A -> B -> A -> B -> C

    SymbolicState* initial = checker->getSystem()->getInitialState();
    // makePath returns the last step of the path; the walk below starts from first() and follows
    // getSuccessor.
    base::Ref<Path> last = checker->makePath(initial, trace, ExpressionHandle());
    initial->release();
    ASSERT_TRUE(last);
    uint32_t steps = 0;
    for (Path* step = last->first(); step != nullptr; step = step->getSuccessor()) {
        ++steps;
        bool matched = false;
        for (SymbolicState* state : recorder->states) {
            // Zones are compared by relation, not by pointer, because the replay builds new
            // states; EQUAL must hold against at least one recorded state.
            matched = matched || state->relation(*step->getState()) == dbm::EQUAL;
        }
        EXPECT_TRUE(matched) << "step " << steps;
    }
    // One step for the initial state plus one for each of the four transitions.
    EXPECT_EQ(5u, steps);
    EXPECT_EQ("C", last->getState()->locations[0]->name);
}

// Regression: a trace that could not be replayed wrote to standard output
// (the protocol channel) and raised an internal error.
TEST_F(TraceGeneration, TraceThatLeadsNowhereIsReportedNotPrinted)
{
    build();
    // A -> C needs x > 3, which the invariant of A never allows.
    Process& process = *checker->getSystem()->processes[0];
    Edge* toC = nullptr;
    for (const base::Ref<Edge>& edge : process.getEdges()) {
        if (edge->source->name == "A" && edge->target->name == "C") {
            toC = edge.get();
        }
    }
    ASSERT_TRUE(toC != nullptr);
    // The nullptr ends the edge array; the single entry is the one edge for the system's one
    // process.
    std::vector<Edge*> second = {toC, nullptr};
    auto* steps = new MTSTrace();
    base::Ref<Trace> trace(steps);
    steps->pushFront(ConstEdgeArray::intern(ConstEdgeArray(second.data())));
    steps->rewind();

    SymbolicState* initial = checker->getSystem()->getInitialState();
    // The pool size is taken before the failed replay, so the count afterwards shows whether the
    // states of the rejected candidates were returned.
    const uint32_t pool = checker->getSystem()->getPoolSize();
    ::testing::internal::CaptureStdout();
    try {
        checker->makePath(initial, trace, ExpressionHandle());
        ADD_FAILURE() << "no exception";
    } catch (const CannotGenerateTrace& e) {
        EXPECT_STREQ("$Cannot_generate_trace", e.what());
    }
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    initial->release();
    EXPECT_GT(checker->getSystem()->getPoolSize(), pool);  // the candidates' states are back
}

TEST_F(TraceGeneration, QueryChoosesTheCandidateOrNone)
{
    build();
    base::Ref<TestJob> job = makeJob(*checker, "E<> P.C");
    ASSERT_TRUE(job);
    checker->run(job.get());
    ASSERT_EQ(JOB_SATISFIED, job->result);
    SymbolicState* initial = checker->getSystem()->getInitialState();
    base::Ref<Trace> whole = concatTraces(job->stem, job->loop);
    // The same trace is checked against two queries. It ends in C, so the replay meets E<> P.C and
    // a path comes back, but it does not meet E<> P.A and nothing is returned.
    EXPECT_TRUE(checker->makePath(initial, whole, checker->makeQuery(job.get())));
    base::Ref<TestJob> other = makeJob(*checker, "E<> P.A");
    EXPECT_FALSE(checker->makePath(initial, whole, checker->makeQuery(other.get())));
    // No transitions: the delayed initial state alone.
    base::Ref<Path> start = checker->makePath(initial, base::Ref<Trace>(new NullTrace()), ExpressionHandle());
    ASSERT_TRUE(start);
    // With an empty trace the path is the initial state alone, so it has no predecessor.
    EXPECT_FALSE(start->getPredecessor());
    initial->release();
}
