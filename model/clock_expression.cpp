#include "model/clock_expression.h"

#include <typeinfo>
#include <utility>

#include "dbm/bound.h"
#include "dbm/fed.h"
#include "model/exceptions.h"
#include "model/public_state.h"
#include "model/symbolic_state.h"

namespace model
{
    namespace
    {
        /// The largest bound constant whose raw encoding 2v + 1 is still a finite
        /// bound; the compiler rejects clock constraints whose range leaves it.
        constexpr int64_t maxBoundConstant = (int64_t{BOUND_FINITE_MAX} - 1) / 2;

        /// Conjunctions this long or shorter form their triples on the stack.
        constexpr size_t stackTriples = 16;
    }

    ClockSet makeClockSet(const std::set<int32_t>& clocks)
    {
        if (clocks.empty()) {
            // Built on first use and never released: constraints held by static
            // objects may still share it at exit.
            static const ClockSet* const none = new ClockSet(std::make_shared<const std::set<int32_t>>());
            return *none;
        }
        return std::make_shared<const std::set<int32_t>>(clocks);
    }

    ClockConstraint ClockConstraint::negate() const
    {
        ExpressionHandle negated(new Product(ExpressionHandle(new Constant(-1)), bound));
        // Negated through unsigned arithmetic: a range reaching INT32_MIN wraps
        // instead of overflowing (the compiler never admits one).
        auto minus = [](int32_t value) { return static_cast<int32_t>(0u - static_cast<uint32_t>(value)); };
        return ClockConstraint(y, x, negated, !strict, yClocks, xClocks, minus(upper), minus(lower));
    }

    ClockExpr::ClockExpr(const ClockConstraint& constraint) : Expression(false, true), constraints{constraint}
    {
    }

    ClockExpr::ClockExpr(std::vector<ClockConstraint> constraints)
        : Expression(false, true), constraints(std::move(constraints))
    {
    }

    void ClockExpr::accept(ExpressionVisitor& visitor)
    {
        visitor.visitClockExpr(*this);
    }

    namespace
    {
        /// The disjunction of the negations of constraints [begin, end), in their
        /// order, as a balanced tree whose left half takes the middle one: up to
        /// three constraints this is the left-leaning chain, and a conjunction of
        /// tens of thousands (an unrolled quantifier) does not make every walk
        /// over its negation recurse as deep as it is long.
        ExpressionHandle negatedDisjunction(const std::vector<ClockConstraint>& constraints, size_t begin,
                                            size_t end)
        {
            if (end - begin == 1) {
                return ExpressionHandle(new ClockExpr(constraints[begin].negate()));
            }
            const size_t middle = begin + (end - begin + 1) / 2;
            const ExpressionHandle left = negatedDisjunction(constraints, begin, middle);
            const ExpressionHandle right = negatedDisjunction(constraints, middle, end);
            return ExpressionHandle(new OrExpr(left, right));
        }
    }

    ExpressionHandle ClockExpr::negate()
    {
        return negatedDisjunction(constraints, 0, constraints.size());
    }

    int32_t ClockExpr::evaluate(PublicState& state)
    {
        const size_t n = constraints.size();
        dbm::difference_constraint_t onStack[stackTriples];
        std::vector<dbm::difference_constraint_t> onHeap;  // only for unusually long conjunctions
        dbm::difference_constraint_t* triples = onStack;
        if (n > stackTriples) {
            onHeap.resize(n);
            triples = onHeap.data();
        }
        // Every operand is evaluated before the zone is touched, so a failing one
        // leaves the zone as it was.
        uint32_t kept = 0;
        for (size_t k = 0; k < n; ++k) {
            const ClockConstraint& c = constraints[k];
            int32_t i = c.x->evaluate(state);
            int32_t j = c.y->evaluate(state);
            int64_t v = c.bound->evaluate(state);
            if (v > maxBoundConstant || v < -maxBoundConstant) {
                throw CannotEvaluateExpression("Clock bound out of range", 0, -1);
            }
            const raw_t raw = static_cast<raw_t>(2 * v + (c.strict ? 0 : 1));
            if (i == j) {
                // A clock minus itself (c[i] - c[j] with i == j) is 0 in every
                // zone: the constraint holds everywhere or nowhere. One that fails
                // becomes x < 0, which no valuation meets, so the zone still ends
                // empty, as for any constraint that fails.
                if (raw >= BOUND_LE_0) {
                    continue;
                }
                if (i == 0) {
                    throw CannotEvaluateExpression("Clock constraint without a clock", 0, -1);
                }
                triples[kept++] = dbm::difference_constraint_t{i, 0, BOUND_LT_0};
                continue;
            }
            triples[kept++] = dbm::difference_constraint_t{i, j, raw};
        }
        if (kept == 0) {
            // Nothing left to constrain: the answer is whether there is a zone.
            SymbolicState* symbolic = state.getSymbolicState();
            return symbolic == nullptr || !symbolic->zone.isEmpty() ? 1 : 0;
        }
        return state.constrain(triples, kept) ? 1 : 0;
    }

    void ClockExpr::normalise(ClauseList& clauses)
    {
        clauses.emplace_back();
        clauses.back().push_back(ExpressionHandle(this));
    }

    namespace
    {
        const ExpressionHandle& present(const ExpressionHandle& operand, const char* message)
        {
            if (!operand) {
                throw Bug(message);
            }
            return operand;
        }
    }

    AndExpr::AndExpr(const ExpressionHandle& left, const ExpressionHandle& right)
        : Expression(left && right && left->trivial && right->trivial,
                     left && right && left->convex && right->convex),
          left(present(left, "AndExpr used with a missing operand.")),
          right(present(right, "AndExpr used with a missing operand."))
    {
    }

    void AndExpr::accept(ExpressionVisitor& visitor)
    {
        left->accept(visitor);
        right->accept(visitor);
        visitor.visitAndExpr(*this);
    }

    ExpressionHandle AndExpr::negate()
    {
        ExpressionHandle negatedLeft = left->negate();
        ExpressionHandle negatedRight = right->negate();
        return ExpressionHandle(new OrExpr(negatedLeft, negatedRight));
    }

    int32_t AndExpr::evaluate(PublicState& state)
    {
        if (left->evaluate(state) == 0) {
            return 0;
        }
        return right->evaluate(state) != 0 ? 1 : 0;
    }

    void AndExpr::normalise(ClauseList& clauses)
    {
        ClauseList leftClauses;
        ClauseList rightClauses;
        left->normalise(leftClauses);
        right->normalise(rightClauses);
        for (const Clause& l : leftClauses) {
            for (const Clause& r : rightClauses) {
                clauses.emplace_back();
                Clause& clause = clauses.back();
                clause.reserve(l.size() + r.size());
                clause.insert(clause.end(), l.begin(), l.end());
                clause.insert(clause.end(), r.begin(), r.end());
            }
        }
    }

    OrExpr::OrExpr(const ExpressionHandle& left, const ExpressionHandle& right)
        : Expression(left && right && left->trivial && right->trivial,
                     left && right && left->trivial && right->convex),
          left(present(left, "OrExpr used with a missing operand.")),
          right(present(right, "OrExpr used with a missing operand."))
    {
    }

    void OrExpr::accept(ExpressionVisitor& visitor)
    {
        left->accept(visitor);
        right->accept(visitor);
        visitor.visitOrExpr(*this);
    }

    ExpressionHandle OrExpr::negate()
    {
        ExpressionHandle negatedRight = right->negate();
        ExpressionHandle negatedLeft = left->negate();
        return conjoin(negatedLeft, negatedRight);
    }

    int32_t OrExpr::evaluate(PublicState& state)
    {
        Expression* first = left.get();
        Expression* second = right.get();
        if (!left->trivial && right->trivial) {
            std::swap(first, second);  // the trivial one decides first and constrains nothing
        }
        if (first->trivial) {
            if (first->evaluate(state) != 0) {
                return 1;
            }
            return second->evaluate(state) != 0 ? 1 : 0;
        }

        SymbolicState* symbolic = state.getSymbolicState();
        if (symbolic == nullptr) {
            // A view has no zone of its own to unite: it answers for left, and
            // for right only when left failed, through its own constrain.
            if (left->evaluate(state) != 0) {
                return 1;
            }
            return right->evaluate(state) != 0 ? 1 : 0;
        }

        // Both operands start from the same zone on the state behind the view;
        // the state's zone becomes the union of what each kept.
        const dbm::fed_t original = symbolic->zone;
        if (left->evaluate(*symbolic) == 0) {
            symbolic->zone = original;
            return right->evaluate(*symbolic);
        }
        const dbm::fed_t leftPart = symbolic->zone;
        symbolic->zone = original;
        if (right->evaluate(*symbolic) != 0) {
            symbolic->zone.unite(leftPart);
        } else {
            symbolic->zone = leftPart;
        }
        return 1;
    }

    void OrExpr::normalise(ClauseList& clauses)
    {
        left->normalise(clauses);
        right->normalise(clauses);
    }

    ExpressionHandle conjoin(const ExpressionHandle& a, const ExpressionHandle& b)
    {
        present(a, "conjoin used with a missing operand.");
        present(b, "conjoin used with a missing operand.");
        const Expression& left = *a;
        const Expression& right = *b;
        // Exactly ClockExpr: a subclass may evaluate differently and must stay whole.
        if (typeid(left) == typeid(ClockExpr) && typeid(right) == typeid(ClockExpr)) {
            const auto& first = static_cast<const ClockExpr&>(left).constraints;
            const auto& second = static_cast<const ClockExpr&>(right).constraints;
            std::vector<ClockConstraint> merged;
            merged.reserve(first.size() + second.size());
            merged.insert(merged.end(), first.begin(), first.end());
            merged.insert(merged.end(), second.begin(), second.end());
            return ExpressionHandle(new ClockExpr(std::move(merged)));
        }
        return ExpressionHandle(new AndExpr(a, b));
    }

    ExpressionHandle conjoinClockExprs(const std::vector<ExpressionHandle>& items, size_t begin, size_t end)
    {
        size_t count = 0;
        for (size_t k = begin; k < end; ++k) {
            const Expression* item = items[k].get();
            if (item == nullptr || typeid(*item) != typeid(ClockExpr)) {
                return ExpressionHandle();
            }
            count += static_cast<const ClockExpr*>(item)->constraints.size();
        }
        if (count == 0) {
            return ExpressionHandle();
        }
        std::vector<ClockConstraint> merged;
        merged.reserve(count);
        for (size_t k = begin; k < end; ++k) {
            const auto& constraints = static_cast<const ClockExpr*>(items[k].get())->constraints;
            merged.insert(merged.end(), constraints.begin(), constraints.end());
        }
        return ExpressionHandle(new ClockExpr(std::move(merged)));
    }

    ExpressionHandle joinBalanced(const std::vector<ExpressionHandle>& items, size_t begin, size_t end,
                                  bool conjunction)
    {
        if (end <= begin) {
            throw Bug("joinBalanced used with no operand.");
        }
        if (end - begin == 1) {
            return present(items[begin], "joinBalanced used with a missing operand.");
        }
        if (conjunction) {
            // Clock conjunctions all through merge into one in a single pass;
            // merging pairwise up the tree would copy each constraint once per
            // level.
            const ExpressionHandle merged = conjoinClockExprs(items, begin, end);
            if (merged) {
                return merged;
            }
        }
        const size_t middle = begin + (end - begin + 1) / 2;
        const ExpressionHandle left = joinBalanced(items, begin, middle, conjunction);
        const ExpressionHandle right = joinBalanced(items, middle, end, conjunction);
        return conjunction ? conjoin(left, right) : ExpressionHandle(new OrExpr(left, right));
    }
}
