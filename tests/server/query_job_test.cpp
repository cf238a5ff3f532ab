/*
 * Tests checkProperty, the Job class and the modelCheck handler. The QueryJob fixture builds a
 * network with one process P over locations A and B and parses a matching XML model. It then hands
 * both to a ScriptedChecker, whose onRun decides what the engine reports and whose makePath
 * returns the steps a test has set up. check runs one property text and turns ProtocolError and
 * InputError into message text. It also requires that the model's errors and warnings are empty
 * afterwards. TearDown releases the path states and then requires the state pool to be back at the
 * size recorded in SetUp.
 */
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "model/exceptions.h"
#include "model/network_fixture.h"
#include "redirected_io.h"
#include "server/engine_checker.h"
#include "server/model_checker_cache.h"
#include "server/protocol_error.h"
#include "server/query_job.h"
#include "server/server_state.h"
#include "server/state_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using model::Bug;
using model::CannotEvaluateExpression;
using model::ClockInfo;
using model::CompileError;
using model::ConstEdgeArray;
using model::Edge;
using model::ExpressionHandle;
using model::SymbolicState;
using model::System;

using server::CannotReplayTrace;
using server::checkProperty;
using server::EngineChecker;
using server::InputError;
using server::Job;
using server::modelCheck;
using server::PathStep;
using server::printState;
using server::ProtocolError;
using server::RebuiltPath;
using server::releaseServerState;
using verifier::AbstractJob;
using verifier::FilterConfiguration;
using verifier::JOB_ERROR;
using verifier::JOB_MAYBE_SATISFIED;
using verifier::JOB_NOT_RUN;
using verifier::JOB_NOT_SATISFIED;
using verifier::JOB_RUNNING;
using verifier::JOB_SATISFIED;
using verifier::MTSTrace;
using verifier::NullTrace;
using verifier::Property;
using verifier::PROPERTY_AG;
using verifier::PROPERTY_EF;
using verifier::PROPERTY_LEADSTO;
using verifier::PropertyBuilder;
using verifier::Trace;

namespace
{
    // Declares P with locations A and B and initial location A, so property texts such as "P.B"
    // type-check against this model.
    const char* const MODEL = "<nta><declaration>int i;</declaration><template><name>P</name>"
                              "<location id=\"id0\"><name>A</name></location>"
                              "<location id=\"id1\"><name>B</name></location>"
                              "<init ref=\"id0\"/></template><system>system P;</system></nta>";

    /// A checker whose run is a script: the tests decide what the engine
    /// reports, and which path it rebuilds.
    struct ScriptedChecker : EngineChecker
    {
        System& system;
        KIVO::TimedAutomataSystem& model;
        FilterConfiguration config;
        // Must be set before any check, since run calls it unconditionally.
        std::function<void(AbstractJob&)> onRun;
        std::vector<SymbolicState*> pathStates;  ///< owned; released by the test
        // Entry i is the transition paired with pathStates[i]. makePath indexes it by the number
        // of states, so it must have at least as many entries.
        std::vector<ConstEdgeArray> pathTransitions;
        bool replayFails = false;
        // These count the makeQuery and makePath calls, so tests can tell which path-building
        // steps ran.
        int queries = 0;
        int paths = 0;

        ScriptedChecker(System& system, KIVO::TimedAutomataSystem& model) : system(system), model(model) {}

        System& getSystem() override { return system; }
        const FilterConfiguration& getFilterConfiguration() override { return config; }
        ExpressionHandle makeDeadlockExpression() override { return ExpressionHandle(); }
        base::Ref<PropertyBuilder> getPropertyBuilder() override
        {
            return base::Ref<PropertyBuilder>(new PropertyBuilder(model));
        }
        void run(AbstractJob& job) override { onRun(job); }
        ExpressionHandle makeQuery(AbstractJob&) override
        {
            ++queries;
            // Every query is the constant 1, so whether a path is found depends only on what
            // makePath returns.
            return model_test::constant(1);
        }
        RebuiltPath makePath(SymbolicState* initial, const base::Ref<Trace>& trace,
                             const ExpressionHandle&) override
        {
            ++paths;
            EXPECT_NE(initial, nullptr);
            EXPECT_TRUE(trace);
            // Replay failure is raised before any step is built, so no partial path comes back.
            if (replayFails) {
                throw CannotReplayTrace();
            }
            RebuiltPath path;
            for (std::size_t i = 0; i < pathStates.size(); ++i) {
                // Steps keep the order of pathStates, each pairing transition i with state i.
                path.steps.push_back(PathStep{pathTransitions[i], pathStates[i]});
            }
            return path;
        }
    };

    /// P (locations A, B; the edge A -> B is edge 1 of process 0) over one
    /// clock x, and the parsed model that properties are checked against.
    struct QueryJob : model_test::Network
    {
        KIVO::TimedAutomataSystem model;
        std::unique_ptr<ScriptedChecker> checker;
        // Only edge[0] is filled in, with the edge returned by addEdge from location 0 to location
        // 1.
        Edge* edge[2] = {nullptr, nullptr};
        std::size_t poolBefore = 0;

        void SetUp() override
        {
            Network::SetUp();
            ClockInfo::add("x");
            addProcess("P", 2);
            edge[0] = addEdge(*system->processes[0], 0, 1);
            // finalise runs after the clock, the process and its edge have been added.
            system->finalise();
            ASSERT_EQ(parseSystemXmlBuffer(MODEL, &model, true), 0);
            ASSERT_FALSE(model.hasErrors());
            checker.reset(new ScriptedChecker(*system, model));
            // Primes the pool with more states than a test takes at once.
            std::vector<SymbolicState*> states;
            // Four states are taken at once and then released, so the pool already holds more than
            // any test takes. poolBefore is read after this, so TearDown's comparison detects
            // states that were not returned.
            for (int i = 0; i < 4; ++i) {
                states.push_back(system->getInitialState());
            }
            for (SymbolicState* state : states) {
                state->release();
            }
            poolBefore = system->getPoolSize();
        }
        void TearDown() override
        {
            // The path states go back to the pool before the size is compared; otherwise they
            // would count as missing.
            for (SymbolicState* state : checker->pathStates) {
                state->release();
            }
            EXPECT_EQ(system->getPoolSize(), poolBefore);
            checker.reset();
            Network::TearDown();
        }

        /// Runs the request; the reply so far, then the error frame's message
        /// when one was thrown.
        std::string check(const std::string& text, std::string* error = nullptr)
        {
            std::ostringstream out;
            try {
                checkProperty(out, *checker, model, text);
            } catch (const ProtocolError& e) {
                // Without an error pointer, any frame or input error fails the test. With one, the
                // message is stored for the caller to check.
                if (error == nullptr) {
                    ADD_FAILURE() << e.getMessage();
                } else {
                    *error = e.getMessage();
                }
            } catch (const InputError& e) {
                if (error == nullptr) {
                    ADD_FAILURE() << e.getMessage();
                } else {
                    *error = "input: " + e.getMessage();
                }
            }
            // Whatever the outcome, a request must leave no recorded errors or warnings in the
            // model.
            EXPECT_FALSE(model.hasErrors());
            EXPECT_TRUE(model.getWarnings().empty());
            return out.str();
        }

        std::string stateText(const SymbolicState& state)
        {
            std::ostringstream out;
            printState(out, state, 1);
            return out.str();
        }
    };

    TEST_F(QueryJob, EachResultCodeHasItsLetterAndNoTraceIsMinusOne)
    {
        const std::vector<std::pair<int32_t, std::string>> cases = {
            {JOB_SATISFIED, "T"}, {JOB_NOT_SATISFIED, "F"}, {JOB_MAYBE_SATISFIED, "M"}, {JOB_ERROR, "E"}};
        for (const auto& c : cases) {
            checker->onRun = [&](AbstractJob& job) {
                EXPECT_EQ(job.getKind(), PROPERTY_EF);
                // Setting JOB_RUNNING first shows that only the last result set by the run decides
                // the letter.
                job.setResult(JOB_RUNNING);
                job.setResult(c.first);
            };
            // With no trace set, the reply is "ok", the letter, then the line "-1 0 ".
            EXPECT_EQ(check("E<> P.B\n"), "ok\n" + c.second + "\n-1 0 \n");
        }
        // Codes without a letter, including the out-of-range 6 and -1, throw Bug "Internal error"
        // and write nothing.
        for (int32_t code : std::vector<int32_t>{JOB_NOT_RUN, JOB_RUNNING, 6, -1}) {
            checker->onRun = [&](AbstractJob& job) { job.setResult(code); };
            std::ostringstream out;
            try {
                checkProperty(out, *checker, model, "A[] true\n");
                ADD_FAILURE() << "a result without a letter";
            } catch (const Bug& e) {
                EXPECT_STREQ(e.what(), "Internal error");
            }
            EXPECT_EQ(out.str(), "");
            EXPECT_FALSE(model.hasErrors());
        }
        // None of these results led to a path being built.
        EXPECT_EQ(checker->paths, 0);
    }

    TEST_F(QueryJob, RefusedPropertiesAreFramesAndLeaveNothingRecorded)
    {
        int runs = 0;
        checker->onRun = [&](AbstractJob& job) {
            ++runs;
            job.setResult(JOB_SATISFIED);
        };
        std::string error;
        // Every one of these is refused before the run. InputError messages reach the test with
        // the "input: " prefix added by check.
        EXPECT_EQ(check("E<> Q.C\n", &error), "");
        EXPECT_EQ(error, "input: $Unknown_identifier: Q");
        EXPECT_EQ(check("E<> (\n", &error), "");
        // Only the first 20 characters are compared, so the parser's wording after "syntax error,"
        // is not pinned down.
        EXPECT_EQ(error.compare(0, 20, "input: syntax error,"), 0) << error;
        // The until form parses but no search decides it.
        EXPECT_EQ(check("A[ P.A U P.B ]\n", &error), "");
        EXPECT_EQ(error, "input: $Cannot_handle_this_kind_of_formula");
        EXPECT_EQ(check("E<> P.B\nA[] true\n", &error), "");
        EXPECT_EQ(error, "Can only handle one property at a time");
        // A request with no property gets the same message as one with two.
        EXPECT_EQ(check("\n", &error), "");
        EXPECT_EQ(error, "Can only handle one property at a time");
        EXPECT_EQ(runs, 0);
        // What an earlier request left recorded does not decide this one.
        model.addError(1, 2, "$Stale");
        EXPECT_EQ(check("E<> P.B\n"), "ok\nT\n-1 0 \n");
        EXPECT_EQ(runs, 1);
    }

    TEST_F(QueryJob, FailuresOfTheRunClearWhatTheRunRecorded)
    {
        // The engine's refusal of a setting through the job is a frame.
        checker->onRun = [&](AbstractJob& job) {
            // The error recorded during the run is cleared before the job's error message reaches
            // the caller. The %s in that message is passed through unformatted.
            model.addError(1, 2, "$Recorded");
            job.error("$Cannot_use %s.");
        };
        std::string error;
        EXPECT_EQ(check("E<> P.B\n", &error), "");
        EXPECT_EQ(error, "$Cannot_use %s.");
        // A query that cannot be compiled is "E", wherever it is found out.
        checker->onRun = [&](AbstractJob&) {
            model.addError(1, 2, "$Recorded");
            // A compile error turns into result "E" with no trace, not into a frame.
            throw CompileError("$Bad", 1, 2);
        };
        EXPECT_EQ(check("E<> P.B\n"), "ok\nE\n-1 0 \n");
        checker->onRun = [&](AbstractJob&) { throw CannotEvaluateExpression("$Division_by_zero", 1, 2); };
        EXPECT_EQ(check("E<> P.B\n"), "ok\nE\n-1 0 \n");
        // Anything else passes on, and still leaves nothing recorded.
        checker->onRun = [&](AbstractJob&) {
            model.addWarning(1, 2, "$Recorded");
            throw std::runtime_error("boom");
        };
        // Exceptions other than these reach the caller, since check does not catch them. The
        // warning recorded during the run is still cleared.
        EXPECT_THROW(check("E<> P.B\n"), std::runtime_error);
        EXPECT_FALSE(model.hasErrors());
        EXPECT_TRUE(model.getWarnings().empty());
    }

    TEST_F(QueryJob, TraceIsHeaderFirstStateThenOneBlockPerStep)
    {
        Edge* const transition[] = {edge[0], nullptr};
        SymbolicState* first = system->getInitialState();
        SymbolicState* second = system->getInitialState();
        // The delay makes the second state print differently from the first, so the reply shows
        // which state went where.
        second->delay();
        checker->pathStates = {first, second};
        // The first step carries no transition; it only leads to the initial state.
        checker->pathTransitions = {ConstEdgeArray::empty(), ConstEdgeArray(transition)};
        checker->onRun = [&](AbstractJob& job) {
            base::Ref<MTSTrace> stem(new MTSTrace);
            stem->pushFront(ConstEdgeArray(transition));
            // The one-edge stem is the trace, and the loop is a NullTrace.
            job.setTrace(base::Ref<Trace>(stem.get()), base::Ref<Trace>(new NullTrace));
            job.setResult(JOB_SATISFIED);
        };
        // The reply is the header line, the first state, then for each further step a block ending
        // in "." followed by that step's state, then a final ".".
        EXPECT_EQ(check("E<> P.B\n"),
                  "ok\nT\n1 0\n" + stateText(*first) + "1\n0 1\n.\n" + stateText(*second) + ".\n");
        EXPECT_EQ(checker->queries, 1);
        // A leads-to property's path is chosen without a query.
        checker->onRun = [&](AbstractJob& job) {
            EXPECT_EQ(job.getKind(), PROPERTY_LEADSTO);
            base::Ref<MTSTrace> loop(new MTSTrace);
            loop->pushFront(ConstEdgeArray(transition));
            job.setTrace(base::Ref<Trace>(new NullTrace), base::Ref<Trace>(loop.get()));
            job.setResult(JOB_NOT_SATISFIED);
        };
        EXPECT_EQ(check("P.A --> P.B\n"),
                  "ok\nF\n1 1\n" + stateText(*first) + "1\n0 1\n.\n" + stateText(*second) + ".\n");
        // Still one query: the leads-to path is built without calling makeQuery again.
        EXPECT_EQ(checker->queries, 1);
    }

    TEST_F(QueryJob, TraceThatCannotBeRebuiltIsAFrameAfterTheHeader)
    {
        checker->onRun = [&](AbstractJob& job) {
            base::Ref<MTSTrace> stem(new MTSTrace);
            stem->pushFront(ConstEdgeArray::empty());
            stem->pushFront(ConstEdgeArray::empty());
            // Two empty steps with no loop make the header "2 0".
            job.setTrace(base::Ref<Trace>(stem.get()), base::Ref<Trace>());
            job.setResult(JOB_SATISFIED);
        };
        for (bool fails : {false, true}) {
            // Both makePath outcomes, an empty path and a CannotReplayTrace, give the same frame.
            // By then the header has already been written.
            checker->replayFails = fails;  // no path satisfies the query / a transition leads nowhere
            std::string error;
            EXPECT_EQ(check("E<> P.B\n", &error), "ok\nT\n2 0\n");
            EXPECT_EQ(error, "$Cannot_generate_trace");
        }
        // makePath is called once per round.
        EXPECT_EQ(checker->paths, 2);
    }

    TEST(Job, StartsNotRunAndHoldsWhatTheEngineReports)
    {
        base::Ref<System> system(new System(4));
        Property property{3, 0, PROPERTY_AG, KIVO::expression_t()};
        base::Ref<Job> job(new Job(system, property));
        // A new job has not run, holds no traces and has no statistics.
        EXPECT_EQ(job->getResult(), JOB_NOT_RUN);
        EXPECT_FALSE(job->getTrace());
        EXPECT_FALSE(job->getLoopTrace());
        EXPECT_EQ(job->getKind(), PROPERTY_AG);
        EXPECT_EQ(job->getStatistics(), nullptr);
        base::Ref<Trace> stem(new NullTrace);
        base::Ref<Trace> loop(new NullTrace);
        job->setTrace(stem, loop);
        EXPECT_EQ(job->getTrace().get(), stem.get());
        EXPECT_EQ(job->getLoopTrace().get(), loop.get());
        // Setting null references clears traces that were set before.
        job->setTrace(base::Ref<Trace>(), base::Ref<Trace>());
        EXPECT_FALSE(job->getTrace());
    }

    /// The handler: the body is read before anything is refused.
    TEST(ModelCheckHandler, NoSystemReadsTheBodyFirst)
    {
        // Drops any system left by earlier tests, so modelCheck finds none.
        releaseServerState();
        {
            RedirectedIo io("E<> true\n.\nversion\n");
            try {
                modelCheck();
                ADD_FAILURE() << "no system";
            } catch (const ProtocolError& e) {
                EXPECT_EQ(e.getMessage(), "No system received");
            }
            // The body up to its "." line is consumed before the refusal, so the next command
            // "version" is left intact.
            EXPECT_EQ(io.rest(), "version\n");
        }
        {
            RedirectedIo io("E<> true\n");
            try {
                modelCheck();
                ADD_FAILURE() << "no body";
            } catch (const ProtocolError& e) {
                // Input that ends before the "." line gives a different message from the missing
                // system.
                EXPECT_EQ(e.getMessage(), "Protocol violation when receiving property");
            }
        }
    }
}
