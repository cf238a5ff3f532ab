#ifndef ZALMIR_MODEL_CLOCK_EXPRESSION_H
#define ZALMIR_MODEL_CLOCK_EXPRESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "model/expression.h"

namespace model
{
    /// Clock formulas: conjunctions of clock-difference constraints (ClockExpr)
    /// and trivial expressions joined by AndExpr and OrExpr. Evaluated on a
    /// SymbolicState, a formula narrows the zone to the valuations in which it
    /// holds and answers whether that part is non-empty.

    /// The clock numbers one side of a constraint can denote, shared and never
    /// changed: unrolled quantifiers, conjunction and negation copy constraints by
    /// the tens of thousands, and a copy then costs no set.
    using ClockSet = std::shared_ptr<const std::set<int32_t>>;

    /// A shared copy of clocks; the empty set is one object for all.
    ClockSet makeClockSet(const std::set<int32_t>& clocks);

    /// x - y < bound (strict) or x - y <= bound. x and y evaluate to clock
    /// numbers (0 is the reference clock); bound is evaluated anew every time the
    /// constraint is applied. The clock sets and the range [lower, upper] are what
    /// extrapolation reads; evaluation reads only x, y, bound and strict.
    struct ClockConstraint
    {
        ClockConstraint(const ExpressionHandle& x, const ExpressionHandle& y, const ExpressionHandle& bound,
                        bool strict, const std::set<int32_t>& xClocks, const std::set<int32_t>& yClocks,
                        int32_t lower, int32_t upper)
            : ClockConstraint(x, y, bound, strict, makeClockSet(xClocks), makeClockSet(yClocks), lower, upper)
        {
        }

        /// Shares the clock sets, which must be present.
        ClockConstraint(const ExpressionHandle& x, const ExpressionHandle& y, const ExpressionHandle& bound,
                        bool strict, ClockSet xClocks, ClockSet yClocks, int32_t lower, int32_t upper)
            : x(x), y(y), bound(bound), strict(strict), xClocks(std::move(xClocks)),
              yClocks(std::move(yClocks)), lower(lower), upper(upper)
        {
        }

        /// The complement y - x <= -bound (for "<") or y - x < -bound (for "<="):
        /// sides and clock sets exchanged, the bound a new Product of -1 and the
        /// old bound (never folded), the range [-upper, -lower].
        ClockConstraint negate() const;

        // Declared in this order so that destruction releases yClocks, xClocks,
        // bound, y and x in that order.
        ExpressionHandle x;
        ExpressionHandle y;
        ExpressionHandle bound;
        bool strict;
        ClockSet xClocks;  ///< every clock number x can denote; empty for the reference clock
        ClockSet yClocks;
        int32_t lower;
        int32_t upper;
    };

    /// The conjunction of one or more clock constraints (never trivial, always convex).
    class ClockExpr : public Expression
    {
    public:
        /// A conjunction of the single constraint (copied).
        explicit ClockExpr(const ClockConstraint& constraint);

        /// The visitor's visitClockExpr; the handles inside the constraints are not visited.
        void accept(ExpressionVisitor& visitor) override;
        /// One constraint: a ClockExpr of its negation; n constraints: the
        /// disjunction of their one-constraint negations in order, as a balanced
        /// tree of n - 1 OrExpr nodes (see joinBalanced; up to three constraints
        /// the chain leaning left).
        ExpressionHandle negate() override;
        /// Evaluates x, y and bound of every constraint in order, then constrains
        /// the zone with all of them in one call; 1 when the state answered
        /// non-empty, else 0. An operand that fails leaves the zone untouched.
        /// Throws CannotEvaluateExpression "Clock bound out of range" (empty
        /// position) for a bound outside [-1073741822, 1073741822], whose raw
        /// encoding would overflow or read as "no bound".
        int32_t evaluate(PublicState& state) override;
        /// Appends one clause holding only this expression.
        void normalise(ClauseList& clauses) override;

        /// In order, never empty.
        const std::vector<ClockConstraint> constraints;

    private:
        explicit ClockExpr(std::vector<ClockConstraint> constraints);
        friend ExpressionHandle conjoin(const ExpressionHandle& a, const ExpressionHandle& b);
        friend ExpressionHandle conjoinClockExprs(const std::vector<ExpressionHandle>& items,
                                                  std::size_t begin, std::size_t end);
    };

    /// Conjunction of two expressions: trivial when both are, convex when both are.
    class AndExpr : public Expression
    {
    public:
        /// Takes one reference to each operand; throws Bug when one is missing.
        AndExpr(const ExpressionHandle& left, const ExpressionHandle& right);

        /// left, then right, then visitAndExpr.
        void accept(ExpressionVisitor& visitor) override;
        /// OrExpr of the negated operands (left negated first).
        ExpressionHandle negate() override;
        /// left; right only when left gave non-zero. 1 when both did, else 0.
        /// When right fails the zone keeps what left applied.
        int32_t evaluate(PublicState& state) override;
        /// The cross product of the operands' clauses, left's outer.
        void normalise(ClauseList& clauses) override;

        // right is released before left.
        const ExpressionHandle left;
        const ExpressionHandle right;
    };

    /// Disjunction of two expressions: trivial when both are, convex when left is
    /// trivial and right convex.
    class OrExpr : public Expression
    {
    public:
        /// Takes one reference to each operand; throws Bug when one is missing.
        OrExpr(const ExpressionHandle& left, const ExpressionHandle& right);

        /// left, then right, then visitOrExpr.
        void accept(ExpressionVisitor& visitor) override;
        /// conjoin of the negated operands (right is negated first).
        ExpressionHandle negate() override;
        /// A trivial operand is evaluated first (left when both are) and the other
        /// only when it gave 0; the result is then 0 or 1. When both have clock
        /// parts and the view has a symbolic state, both act on that state from
        /// the same zone and the zone becomes the union of the two parts; when
        /// left gave 0, right's result is returned unchanged. A view without a
        /// symbolic state evaluates left, and right only when left gave 0, both on
        /// the view itself.
        int32_t evaluate(PublicState& state) override;
        /// left's clauses, then right's.
        void normalise(ClauseList& clauses) override;

        // right is released before left.
        const ExpressionHandle left;
        const ExpressionHandle right;
    };

    /// a and b: one ClockExpr holding a's constraints then b's when both are
    /// exactly ClockExpr objects, otherwise a new AndExpr (a, b). Both must be present.
    ExpressionHandle conjoin(const ExpressionHandle& a, const ExpressionHandle& b);

    /// When every one of items [begin, end) is exactly a ClockExpr: one ClockExpr
    /// holding all their constraints in order, which is what conjoin gives over
    /// them in any grouping, each constraint copied once. Otherwise (or for an
    /// empty span) an empty handle.
    ExpressionHandle conjoinClockExprs(const std::vector<ExpressionHandle>& items, std::size_t begin,
                                       std::size_t end);

    /// The conjunction (through conjoin) or the disjunction (OrExpr) of items
    /// [begin, end), all present and at least one, in their order, as a balanced
    /// tree whose left half takes the middle item: up to three items this is the
    /// chain leaning left, and tens of thousands of items (an unrolled
    /// quantifier, the edges of a broadcast, the transitions above one in a
    /// priority order) do not make every walk over the tree (evaluation,
    /// negation, release) recurse as deep as they are many. A conjunction of
    /// items that are all exactly ClockExpr is one ClockExpr, its constraints
    /// copied once.
    ExpressionHandle joinBalanced(const std::vector<ExpressionHandle>& items, std::size_t begin,
                                  std::size_t end, bool conjunction);
}

#endif
