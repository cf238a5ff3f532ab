/*
 * Evaluates the progress measures on a state and compares the resulting vectors. A guarded measure
 * becomes a ProgressExpression that answers PROGRESS_MINUS_INFINITY where its guard is zero.
 * ProgressValue::evaluate fills one component per expression, and the comparisons look only at the
 * components both values have, so values of different lengths still compare on their shared
 * prefix.
 */
#include "verifier/progress.h"

#include <algorithm>
#include <cstdint>

#include "model/exceptions.h"
#include "model/symbolic_state.h"

using model::Bug;
using model::ExpressionHandle;
using model::ExpressionVisitor;
using model::PublicState;
using model::SymbolicState;

namespace verifier
{
    ProgressExpression::ProgressExpression(const ExpressionHandle& guard, const ExpressionHandle& measure)
        : guard(guard), measure(measure)
    {
        // Both handles are dereferenced by accept and evaluate, so a null one is rejected here
        // instead.
        if (!guard || !measure) {
            throw Bug("ProgressExpression without guard or measure");
        }
    }

    void ProgressExpression::accept(ExpressionVisitor& visitor)
    {
        guard->accept(visitor);
        measure->accept(visitor);
    }

    int32_t ProgressExpression::evaluate(PublicState& state)
    {
        // The measure is not evaluated when the guard is zero: with a false guard and a measure of
        // 7, the result is -1073741823, not 7.
        return guard->evaluate(state) != 0 ? measure->evaluate(state) : PROGRESS_MINUS_INFINITY;
    }

    ExpressionHandle
    makeProgressExpression(const std::pair<ExpressionHandle, ExpressionHandle>& guardedMeasure)
    {
        // With no guard the measure is returned unwrapped, so it never yields
        // PROGRESS_MINUS_INFINITY through a guard.
        if (!guardedMeasure.first) {
            return guardedMeasure.second;
        }
        return ExpressionHandle(new ProgressExpression(guardedMeasure.first, guardedMeasure.second));
    }

    ProgressValue ProgressValue::minusInfinity(size_t count)
    {
        ProgressValue value;
        value.components.assign(count, PROGRESS_MINUS_INFINITY);
        return value;
    }

    void ProgressValue::evaluate(const std::vector<ExpressionHandle>& expressions, SymbolicState& state)
    {
        // The size follows the expressions, so a value reused across states keeps its room and
        // drops surplus components.
        components.resize(expressions.size());
        for (size_t i = 0; i < expressions.size(); ++i) {
            components[i] = expressions[i]->evaluate(state);
        }
    }

    bool ProgressValue::isAtLeast(const ProgressValue& a, const ProgressValue& b)
    {
        // Only the shared prefix counts: for a = (3 5) and b = (3), the first components tie at 3,
        // so the result is true.
        const size_t n = std::min(a.components.size(), b.components.size());
        for (size_t i = 0; i < n; ++i) {
            if (a.components[i] < b.components[i]) {
                return false;
            }
        }
        return true;
    }

    bool ProgressValue::differs(const ProgressValue& a, const ProgressValue& b)
    {
        const size_t n = std::min(a.components.size(), b.components.size());
        for (size_t i = 0; i < n; ++i) {
            if (a.components[i] != b.components[i]) {
                return true;
            }
        }
        return false;
    }

    bool ProgressValue::isGreater(const ProgressValue& a, const ProgressValue& b)
    {
        const size_t n = std::min(a.components.size(), b.components.size());
        for (size_t i = 0; i < n; ++i) {
            // Ties fail: for a = (4 2) and b = (3 2), the first components pass but 2 <= 2 returns
            // false.
            if (a.components[i] <= b.components[i]) {
                return false;
            }
        }
        return true;
    }

    void ProgressValue::increment()
    {
        for (int32_t& component : components) {
            // A component at INT32_MAX stays there. PROGRESS_MINUS_INFINITY is not treated
            // specially and becomes -1073741822.
            if (component < INT32_MAX) {
                ++component;  // saturates rather than overflow
            }
        }
    }

    std::ostream& operator<<(std::ostream& out, const ProgressValue& value)
    {
        // Two components 3 and -1 print as "(3 -1)".
        out << "(";
        const std::vector<int32_t>& components = value.getComponents();
        for (size_t i = 0; i < components.size(); ++i) {
            if (i > 0) {
                out << " ";
            }
            out << components[i];
        }
        return out << ")";
    }
}
