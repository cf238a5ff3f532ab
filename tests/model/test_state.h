#ifndef ZALMIR_TESTS_MODEL_TEST_STATE_H
#define ZALMIR_TESTS_MODEL_TEST_STATE_H

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "model/expression.h"
#include "model/public_state.h"

namespace model_test
{
    /// A state with plain value vectors that logs what is asked of its zone.
    struct TestState : model::PublicState
    {
        std::vector<int32_t> integers;
        std::vector<int32_t> metas;
        std::vector<dbm::difference_constraint_t> constraints;
        std::vector<std::pair<int32_t, int32_t>> resets;
        model::Location* location = nullptr;
        int32_t traceIndex = 7;

        int32_t* getIntegers() override { return integers.data(); }
        int32_t* getMetaVariables() override { return metas.data(); }
        bool constrain(const dbm::difference_constraint_t* given, uint32_t n) override
        {
            constraints.insert(constraints.end(), given, given + n);
            return false;  // a real state could become empty; views must not ask
        }
        void resetClock(int32_t clock, int32_t value) override { resets.emplace_back(clock, value); }
        model::Location* getLocation(int32_t) override { return location; }
        model::SymbolicState* getSymbolicState() override
        {
            return reinterpret_cast<model::SymbolicState*>(this);
        }
        int32_t getTraceIndex() override { return traceIndex; }
    };

    /// A trivial expression whose evaluation runs a function on the state.
    struct Action : model::TrivialExpression
    {
        std::function<int32_t(model::PublicState&)> action;
        explicit Action(std::function<int32_t(model::PublicState&)> action) : action(std::move(action)) {}
        void accept(model::ExpressionVisitor&) override {}
        int32_t evaluate(model::PublicState& state) override { return action(state); }
    };

    /// A clock-like expression: constrains x_clock - x_0 <= bound and resets
    /// the clock to 0 (neither trivial nor convex, like the engine's predicates).
    struct ClockPart : model::Expression
    {
        int32_t clock;
        ClockPart(int32_t clock) : model::Expression(false, false), clock(clock) {}
        void accept(model::ExpressionVisitor&) override {}
        model::ExpressionHandle negate() override { return model::ExpressionHandle(this); }
        int32_t evaluate(model::PublicState& state) override
        {
            dbm::difference_constraint_t c[2] = {{clock, 0, 11}, {0, clock, 1}};
            bool nonEmpty = state.constrain(c, 2);
            state.resetClock(clock, 0);
            return nonEmpty ? 1 : 0;
        }
        void normalise(model::ClauseList& clauses) override
        {
            clauses.push_back(model::Clause{model::ExpressionHandle(this)});
        }
    };
}

#endif
