/*
 * Checks the views that compiled expressions evaluate against. SimulatingStateDecorator and
 * StepBackRecorder copy the wrapped state's integers and metas into caller-supplied arrays and
 * write updates only there. StateDecorator passes reads, writes and clock operations straight to
 * the wrapped TestState. Each test builds a fresh Views fixture, evaluates the shared update()
 * action or a ClockPart guard through one view, then inspects both the view and the wrapped state.
 * The last test checks the messages, positions and standard base classes of the model's
 * exceptions.
 */
#include "model/public_state.h"

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include "model/exceptions.h"
#include "test_state.h"

using model::Bug;
using model::CannotEvaluateExpression;
using model::CompileError;
using model::ExpressionHandle;
using model::InitialStateUndefinedException;
using model::Location;
using model::PublicState;
using model::RuntimeError;
using model::SimulatingStateDecorator;
using model::StateDecorator;
using model::StepBackRecorder;

using model_test::Action;
using model_test::ClockPart;
using model_test::TestState;

namespace
{
    // An update "i[0] := 7; i[1] := i[0] + 1; m[0]++" written against the view.
    ExpressionHandle update()
    {
        // The action returns 1 and reads i[0] back after writing it, so i[1] shows whether a
        // view's reads see its own earlier writes: 7 + 1 gives 8.
        return ExpressionHandle(new Action([](PublicState& state) {
            state.getIntegers()[0] = 7;
            state.getIntegers()[1] = state.getIntegers()[0] + 1;
            state.getMetaVariables()[0] += 1;
            return 1;
        }));
    }

    struct Views : ::testing::Test
    {
        TestState state;
        // Both arrays start at -1 so a test can tell that building a decorator filled them from
        // the state, with 1, 2 and 5.
        int32_t integers[2] = {-1, -1};
        int32_t metas[1] = {-1};
        void SetUp() override
        {
            state.integers = {1, 2};
            state.metas = {5};
            // Any non-null address serves here, since the tests only compare it with what
            // getLocation returns.
            state.location = reinterpret_cast<Location*>(&state);
        }
    };

    TEST_F(Views, SimulatingViewChangesOnlyTheCopies)
    {
        SimulatingStateDecorator view(state, integers, 2, metas, 1);
        EXPECT_EQ(1, integers[0]);
        EXPECT_EQ(2, integers[1]);
        EXPECT_EQ(5, metas[0]);
        update()->evaluate(view);
        EXPECT_EQ(7, view.getIntegers()[0]);
        EXPECT_EQ(8, view.getIntegers()[1]);
        EXPECT_EQ(6, view.getMetaVariables()[0]);
        EXPECT_EQ((std::vector<int32_t>{1, 2}), state.integers);
        EXPECT_EQ((std::vector<int32_t>{5}), state.metas);
    }

    TEST_F(Views, ViewsNeverNarrowAZone)
    {
        ExpressionHandle guard(new ClockPart(1));
        SimulatingStateDecorator simulating(state, integers, 2, metas, 1);
        StepBackRecorder recorder(state, integers, 2, metas, 1);
        // ClockPart(1) answers 1 on both copying views, and nothing reaches the wrapped state's
        // constraint or reset lists. The views report no symbolic state, while location and trace
        // index come from the wrapped state.
        for (PublicState* view :
             {static_cast<PublicState*>(&simulating), static_cast<PublicState*>(&recorder)}) {
            EXPECT_EQ(1, guard->evaluate(*view));
            EXPECT_EQ(nullptr, view->getSymbolicState());
            EXPECT_EQ(state.location, view->getLocation(0));
            EXPECT_EQ(7, view->getTraceIndex());
        }
        EXPECT_TRUE(state.constraints.empty());
        EXPECT_TRUE(state.resets.empty());
    }

    TEST_F(Views, RecorderKeepsOrder)
    {
        StepBackRecorder recorder(state, integers, 2, metas, 1);
        recorder.resetClock(1, 0);
        dbm::difference_constraint_t three[3] = {{1, 0, 5}, {0, 2, -3}, {2, 1, 1}};
        // constrain takes an array and its length; the recorder keeps resets and constraints in
        // two lists, each in the order of the calls.
        EXPECT_TRUE(recorder.constrain(three, 3));
        recorder.resetClock(2, 4);
        ASSERT_EQ(2u, recorder.getResets().size());
        EXPECT_EQ(std::make_pair(1, 0), recorder.getResets()[0]);
        EXPECT_EQ(std::make_pair(2, 4), recorder.getResets()[1]);
        ASSERT_EQ(3u, recorder.getConstraints().size());
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(three[k].i, recorder.getConstraints()[k].i);
            EXPECT_EQ(three[k].j, recorder.getConstraints()[k].j);
            EXPECT_EQ(three[k].value, recorder.getConstraints()[k].value);
        }
        // Like the simulating view, the recorder writes integers to its copies: the view reads 7
        // while the wrapped state still holds 1.
        update()->evaluate(recorder);
        EXPECT_EQ(7, recorder.getIntegers()[0]);
        EXPECT_EQ(1, state.integers[0]);
    }

    TEST_F(Views, StateDecoratorForwardsEverything)
    {
        StateDecorator view(state);
        update()->evaluate(view);
        EXPECT_EQ((std::vector<int32_t>{7, 8}), state.integers);
        EXPECT_EQ(6, state.metas[0]);
        ExpressionHandle guard(new ClockPart(2));
        EXPECT_EQ(0, guard->evaluate(view));  // the wrapped state's answer
        // ClockPart(2) left two constraints and one reset on the wrapped state, where the copying
        // views left none.
        EXPECT_EQ(2u, state.constraints.size());
        EXPECT_EQ(1u, state.resets.size());
        EXPECT_EQ(state.getSymbolicState(), view.getSymbolicState());
        EXPECT_EQ(state.location, view.getLocation(3));
        EXPECT_EQ(7, view.getTraceIndex());
    }

    TEST(Exceptions, MessagesAndPositions)
    {
        // getPosition returns the two numbers given to the constructor as a pair, negative ones
        // included, and what() returns the message unchanged.
        CompileError compile("$Incompatible_type", 10, 17);
        EXPECT_EQ(std::make_pair(10, 17), compile.getPosition());
        EXPECT_STREQ("$Incompatible_type", compile.what());
        CannotEvaluateExpression evaluation("Index out of range", 0, -1);
        EXPECT_EQ(std::make_pair(0, -1), evaluation.getPosition());
        EXPECT_STREQ("Cannot handle systems with more than 16777216 locations",
                     RuntimeError("Cannot handle systems with more than 16777216 locations").what());
        // Bug also takes a boost::format, and what() then holds the formatted text.
        EXPECT_STREQ("Expression not supported (x + 1)",
                     Bug(boost::format("Expression not supported (%1%)") % "x + 1").what());
        EXPECT_STREQ("The initial state is undefined", InitialStateUndefinedException().what());
        // The engine catches evaluation and compile faults as run-time errors, bugs as logic errors.
        const std::runtime_error& asRuntime = evaluation;
        EXPECT_STREQ("Index out of range", asRuntime.what());
        const std::logic_error& asLogic = Bug("x");
        EXPECT_STREQ("x", asLogic.what());
    }
}
