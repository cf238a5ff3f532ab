#include "model/expression.h"

#include "model/exceptions.h"
#include "model/public_state.h"

namespace model
{
    // Evaluation lets every exception pass unchanged (none is swallowed and
    // nothing ends the process): model code fails only with
    // CannotEvaluateExpression, which the engine reports as an error of the
    // model before it goes on.

    ExpressionHandle TrivialExpression::negate()
    {
        return ExpressionHandle(new NotExpression(ExpressionHandle(this)));
    }

    void TrivialExpression::normalise(ClauseList& clauses)
    {
        clauses.emplace_back();
        clauses.back().push_back(ExpressionHandle(this));
    }

    void Constant::accept(ExpressionVisitor& visitor)
    {
        visitor.visitConstant(*this);
    }

    BinaryExpression::BinaryExpression(const ExpressionHandle& first, const ExpressionHandle& second)
        : first(first), second(second)
    {
        if (!first || !second || !first->trivial || !second->trivial) {
            throw Bug("BinaryExpression used with non-trivial expressions.");
        }
    }

    BinaryExpression::~BinaryExpression()
    {
        second = ExpressionHandle();  // the second operand goes first
        first = ExpressionHandle();
    }

    void Product::accept(ExpressionVisitor& visitor)
    {
        first->accept(visitor);
        second->accept(visitor);
        visitor.visitProduct(*this);
    }

    int32_t Product::evaluate(PublicState& state)
    {
        uint32_t a = static_cast<uint32_t>(first->evaluate(state));
        uint32_t b = static_cast<uint32_t>(second->evaluate(state));
        return static_cast<int32_t>(a * b);  // wraps like the machine's multiplication
    }

    void CommaExpression::accept(ExpressionVisitor& visitor)
    {
        first->accept(visitor);
        second->accept(visitor);
        visitor.visitCommaExpression(*this);
    }

    int32_t CommaExpression::evaluate(PublicState& state)
    {
        first->evaluate(state);
        return second->evaluate(state);
    }

    NotExpression::NotExpression(const ExpressionHandle& operand) : operand(operand)
    {
        if (!operand || !operand->trivial) {
            throw Bug("NotExpression used with non-trivial expression.");
        }
    }

    void NotExpression::accept(ExpressionVisitor& visitor)
    {
        operand->accept(visitor);
        visitor.visitNotExpression(*this);
    }

    int32_t NotExpression::evaluate(PublicState& state)
    {
        return operand->evaluate(state) == 0 ? 1 : 0;
    }

    int32_t IncrementMeta::evaluate(PublicState& state)
    {
        int32_t& value = state.getMetaVariables()[index];
        value = static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);  // wraps like the machine's addition
        return 0;
    }
}
