#ifndef ZALMIR_TESTS_VERIFIER_CLOCK_GUARDS_H
#define ZALMIR_TESTS_VERIFIER_CLOCK_GUARDS_H

// Clock formulas over the clock x (number 1) built from the model's own
// clock-constraint classes, so that negation and disjunction behave as in a
// compiled model.

#include <set>

#include "model/clock_expression.h"
#include "model/network_fixture.h"

namespace stage_test
{
    constexpr int32_t X = 1;

    /// left - right (< when strict, else <=) bound.
    inline model::ExpressionHandle clockBound(int32_t left, int32_t right, int32_t bound, bool strict)
    {
        std::set<int32_t> leftSet = left == 0 ? std::set<int32_t>{} : std::set<int32_t>{left};
        std::set<int32_t> rightSet = right == 0 ? std::set<int32_t>{} : std::set<int32_t>{right};
        return model::ExpressionHandle(new model::ClockExpr(
            model::ClockConstraint(model_test::constant(left), model_test::constant(right),
                                   model_test::constant(bound), strict, leftSet, rightSet, bound, bound)));
    }
    inline model::ExpressionHandle xAtMost(int32_t bound)
    {
        return clockBound(X, 0, bound, false);
    }
    inline model::ExpressionHandle xBelow(int32_t bound)
    {
        return clockBound(X, 0, bound, true);
    }
    inline model::ExpressionHandle xAtLeast(int32_t bound)
    {
        return clockBound(0, X, -bound, false);
    }
    inline model::ExpressionHandle xAbove(int32_t bound)
    {
        return clockBound(0, X, -bound, true);
    }
    /// lower <= x <= upper.
    inline model::ExpressionHandle xWithin(int32_t lower, int32_t upper)
    {
        return model::conjoin(xAtLeast(lower), xAtMost(upper));
    }
    inline model::ExpressionHandle either(const model::ExpressionHandle& a, const model::ExpressionHandle& b)
    {
        return model::ExpressionHandle(new model::OrExpr(a, b));
    }
}

#endif
