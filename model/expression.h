#ifndef ZALMIR_MODEL_EXPRESSION_H
#define ZALMIR_MODEL_EXPRESSION_H

#include <cstdint>
#include <vector>

#include "base/object.h"

// The engine's deadlock expressions, declared by the verifier.
namespace verifier
{
    class DeadlockExpr;
    class NotDeadlockExpr;
}

namespace model
{
    /// The verifier's evaluable expressions: compiled guards, invariants,
    /// updates and state properties are trees of Expression objects. They read
    /// and change a state only through a PublicState, so one tree can act on a
    /// real state, a read-only view, private copies of the values or a recorder.
    ///
    /// Expressions are reference-counted (the count starts at 0; every holder
    /// takes one reference), shared freely between trees and never changed after
    /// construction.

    class PublicState;
    class ExpressionVisitor;
    class Expression;

    /// A counted handle on an expression.
    using ExpressionHandle = base::Ref<Expression>;
    /// A conjunction of expressions.
    using Clause = std::vector<ExpressionHandle>;
    /// A disjunction of clauses: the disjunctive normal form that normalise appends to.
    using ClauseList = std::vector<Clause>;

    class Expression : public base::Object
    {
    public:
        /// True when the expression has no clock part: its value depends only on
        /// the integer and meta values of a state.
        const bool trivial;
        /// True when, for any fixed discrete part, the clock part is one convex
        /// zone: set for trivial expressions and clock-constraint conjunctions,
        /// for a conjunction of convex operands, for a disjunction whose first
        /// operand is trivial and second convex; clear for the deadlock predicates.
        const bool convex;

        /// Double dispatch: composite expressions pass the visitor to their
        /// operands first, then call the hook of their own class.
        virtual void accept(ExpressionVisitor& visitor) = 0;
        /// A new expression for the logical negation.
        virtual ExpressionHandle negate() = 0;
        /// The value on the state (0 false, non-zero true); a clock part
        /// constrains the state's zone instead. A failure of model code is
        /// reported only as CannotEvaluateExpression.
        virtual int32_t evaluate(PublicState& state) = 0;
        /// Appends the expression's disjunctive normal form to clauses.
        virtual void normalise(ClauseList& clauses) = 0;

    protected:
        Expression(bool trivial, bool convex) : trivial(trivial), convex(convex) {}
    };

    /// Base of the expressions without a clock part (trivial and convex).
    class TrivialExpression : public Expression
    {
    public:
        /// A new NotExpression over this expression.
        ExpressionHandle negate() override;
        /// Appends one new clause holding only this expression.
        void normalise(ClauseList& clauses) override;

    protected:
        TrivialExpression() : Expression(true, true) {}
    };

    class Constant : public TrivialExpression
    {
    public:
        explicit Constant(int32_t value) : value(value) {}
        void accept(ExpressionVisitor& visitor) override;
        int32_t evaluate(PublicState&) override { return value; }
        int32_t getValue() const { return value; }

    private:
        int32_t value;
    };

    /// Two trivial operands, each counted.
    class BinaryExpression : public TrivialExpression
    {
    public:
        const ExpressionHandle& getFirst() const { return first; }
        const ExpressionHandle& getSecond() const { return second; }

    protected:
        /// Throws Bug "BinaryExpression used with non-trivial expressions." when
        /// an operand is missing or not trivial (the operands are released).
        BinaryExpression(const ExpressionHandle& first, const ExpressionHandle& second);
        ~BinaryExpression() override;

        ExpressionHandle first;
        ExpressionHandle second;
    };

    /// first * second in 32-bit two's-complement arithmetic (wrapping).
    class Product : public BinaryExpression
    {
    public:
        Product(const ExpressionHandle& first, const ExpressionHandle& second)
            : BinaryExpression(first, second)
        {
        }
        void accept(ExpressionVisitor& visitor) override;
        int32_t evaluate(PublicState& state) override;
    };

    /// Evaluates first for its effects, then second, whose value it returns.
    class CommaExpression : public BinaryExpression
    {
    public:
        CommaExpression(const ExpressionHandle& first, const ExpressionHandle& second)
            : BinaryExpression(first, second)
        {
        }
        void accept(ExpressionVisitor& visitor) override;
        int32_t evaluate(PublicState& state) override;
    };

    /// Logical negation of a trivial operand; made only by negate.
    class NotExpression : public TrivialExpression
    {
    public:
        /// Throws Bug "NotExpression used with non-trivial expression." when the
        /// operand is missing or not trivial (the operand is released).
        explicit NotExpression(const ExpressionHandle& operand);
        void accept(ExpressionVisitor& visitor) override;
        /// 1 when the operand is 0, else 0.
        int32_t evaluate(PublicState& state) override;
        /// The operand itself, not a double negation.
        ExpressionHandle negate() override { return operand; }
        const ExpressionHandle& getOperand() const { return operand; }

    private:
        ExpressionHandle operand;
    };

    /// Adds one to the meta value at index; evaluates to 0 and never fails.
    class IncrementMeta : public TrivialExpression
    {
    public:
        explicit IncrementMeta(int32_t index) : index(index) {}
        void accept(ExpressionVisitor&) override {}
        int32_t evaluate(PublicState& state) override;
        int32_t getIndex() const { return index; }

    private:
        int32_t index;
    };

    // Expression classes built by the clock-constraint code and the engine.
    class ClockExpr;
    class AndExpr;
    class OrExpr;

    /// One hook per visitable expression class; every default does nothing.
    /// Variables, byte-code expressions and IncrementMeta have no hook.
    class ExpressionVisitor
    {
    public:
        virtual ~ExpressionVisitor() = default;
        virtual void visitProduct(Product&) {}
        virtual void visitCommaExpression(CommaExpression&) {}
        virtual void visitConstant(Constant&) {}
        /// Two hooks that no expression calls; kept so that visitors written
        /// against them still compile.
        virtual void visitReservedFirst(Expression&) {}
        virtual void visitReservedSecond(Expression&) {}
        virtual void visitNotExpression(NotExpression&) {}
        virtual void visitDeadlockExpr(verifier::DeadlockExpr&) {}
        virtual void visitNotDeadlockExpr(verifier::NotDeadlockExpr&) {}
        virtual void visitClockExpr(ClockExpr&) {}
        virtual void visitAndExpr(AndExpr&) {}
        virtual void visitOrExpr(OrExpr&) {}
    };
}

#endif
