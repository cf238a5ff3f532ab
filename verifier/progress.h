#ifndef ZALMIR_VERIFIER_PROGRESS_H
#define ZALMIR_VERIFIER_PROGRESS_H

// Progress measures: the model's "progress" declarations, each an integer
// expression with an optional guard, turned into one expression each, and
// the vector of their values on a state, which the sweep-line list orders
// componentwise.

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "model/expression.h"

namespace model
{
    class SymbolicState;
}

namespace verifier
{
    /// The value of a guarded measure where its guard is false.
    constexpr int32_t PROGRESS_MINUS_INFINITY = -1073741823;

    /// A guarded measure as one trivial, convex expression.
    class ProgressExpression : public model::TrivialExpression
    {
    public:
        /// Both handles counted; neither may be null.
        ProgressExpression(const model::ExpressionHandle& guard, const model::ExpressionHandle& measure);
        /// The guard accepts the visitor, then the measure.
        void accept(model::ExpressionVisitor& visitor) override;
        /// The measure's value when the guard is non-zero, else PROGRESS_MINUS_INFINITY.
        int32_t evaluate(model::PublicState& state) override;

    private:
        model::ExpressionHandle guard;
        model::ExpressionHandle measure;
    };

    /// The measure itself when the pair has no guard, else a new ProgressExpression.
    model::ExpressionHandle
    makeProgressExpression(const std::pair<model::ExpressionHandle, model::ExpressionHandle>& guardedMeasure);

    /// One component per progress measure, in declaration order.
    class ProgressValue
    {
    public:
        ProgressValue() = default;
        explicit ProgressValue(std::vector<int32_t> components) : components(std::move(components)) {}
        /// count components, each PROGRESS_MINUS_INFINITY.
        static ProgressValue minusInfinity(size_t count);

        /// Component i becomes expression i evaluated on the state (reuses the
        /// vector's room). Evaluation errors propagate.
        void evaluate(const std::vector<model::ExpressionHandle>& expressions, model::SymbolicState& state);

        /// Every component of a is >= that of b (true for empty values).
        static bool isAtLeast(const ProgressValue& a, const ProgressValue& b);
        /// Some component differs (false for empty values).
        static bool differs(const ProgressValue& a, const ProgressValue& b);
        /// Every component of a is > that of b (true for empty values).
        static bool isGreater(const ProgressValue& a, const ProgressValue& b);
        /// Adds 1 to every component.
        void increment();

        const std::vector<int32_t>& getComponents() const { return components; }
        bool empty() const { return components.empty(); }

    private:
        std::vector<int32_t> components;
    };

    /// "(" components separated by " " ")"; "()" when empty.
    std::ostream& operator<<(std::ostream& out, const ProgressValue& value);
}

#endif
