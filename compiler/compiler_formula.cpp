// Clock constraints and formulas: the boolean structure of a guard,
// invariant or state property becomes a tree of verifier expressions whose
// clock comparisons are clock-difference constraints.

#include "compiler/compiler.h"

#include "model/clock_expression.h"
#include "model/exceptions.h"

#include <boost/format.hpp>

#include <map>
#include <vector>

using model::Bug;
using model::ClockConstraint;
using model::ClockExpr;
using model::ClockSet;
using model::CompileError;
using model::conjoin;
using model::Constant;
using model::ExpressionHandle;
using model::joinBalanced;
using model::makeClockSet;
using model::OrExpr;
using model::Product;

using namespace KIVO::Constants;
using KIVO::expression_t;

namespace compiler
{
    ExpressionHandle Compiler::normaliseConstraint(const expression_t& comparison)
    {
        // Only binary comparisons reach here; anything with a different number of operands is
        // reported as an internal error rather than a compile error.
        if (comparison.getSize() != 2) {
            throw Bug("Cannot normalise constraint of this kind");
        }
        ClockTerms terms;
        // The left side is collected with true and the right side with false, so the terms
        // structure ends up split into its positive, negative and bound parts.
        collectClockTerms(terms, comparison[0], true);
        collectClockTerms(terms, comparison[1], false);

        // An empty term stands for no clock: it becomes constant 0 with an empty clock set.
        // Otherwise, every index the analyser finds the term may take is passed through
        // evaluateVariables, so a clock selected by an index with several possible values yields a
        // set of several clocks.
        auto compileTerm = [this](const expression_t& term) {
            if (term.empty()) {
                return ClockTerm{makeConstant(0), makeClockSet({})};
            }
            PossibleIndexSet possible;
            analyser->collectPossibleIndex(term, possible);
            std::set<int32_t> indices;
            for (const PossibleIndex& index : possible) {
                indices.insert(index.index);
            }
            std::set<int32_t> clocks;
            evaluateVariables(indices, clocks);
            return ClockTerm{makeExpression(term), makeClockSet(clocks)};
        };
        // The cache is active only while unrolledClockTerms is set, which compileFormula does
        // inside a quantifier. A term that repeats across thousands of unrolled copies is then
        // compiled only once. Empty terms skip the cache because they are cheap.
        auto clockPart = [this, &compileTerm](const expression_t& term) {
            // The dump of ZALMIR_COMPILE_ONLY lists every compiled expression.
            if (unrolledClockTerms == nullptr || term.empty() || compilerSwitches().compileOnly) {
                return compileTerm(term);
            }
            const auto known = unrolledClockTerms->find(term);
            if (known != unrolledClockTerms->end()) {
                return known->second;
            }
            ClockTerm compiled = compileTerm(term);
            unrolledClockTerms->emplace(term, compiled);
            return compiled;
        };
        const ClockTerm xTerm = clockPart(terms.positive);
        const ClockTerm yTerm = clockPart(terms.negative);
        const ExpressionHandle& x = xTerm.value;
        const ExpressionHandle& y = yTerm.value;
        const ClockSet& xSet = xTerm.clocks;
        const ClockSet& ySet = yTerm.clocks;

        // If there is no bound part, the bound is constant 0 and its range stays [0,0].
        ExpressionHandle bound;
        int32_t lower = 0;
        int32_t upper = 0;
        if (!terms.bound.empty()) {
            bound = makeExpression(terms.bound);
            const KIVO::range_t range = analyser->getRange(terms.bound);
            lower = range.lower;
            upper = range.upper;
        } else {
            bound = makeConstant(0);
        }
        // The check uses the analyser's whole range of the bound, not one value. A bound that
        // could leave [-CLOCK_BOUND_LIMIT, CLOCK_BOUND_LIMIT] for any value is rejected, even if
        // the model never reaches that value.
        if (lower < -CLOCK_BOUND_LIMIT || upper > CLOCK_BOUND_LIMIT) {
            const KIVO::position_t position = comparison.getPosition();
            throw CompileError("$Out_of_range_clock_constraint", position.start, position.end);
        }

        // Each call builds a fresh -1 * bound product, so every mirrored constraint gets its own
        // node.
        auto negated = [&bound]() {
            return ExpressionHandle(new Product(ExpressionHandle(new Constant(-1)), bound));
        };
        auto clockExpr = [](const ClockConstraint& constraint) {
            return ExpressionHandle(new ClockExpr(constraint));
        };
        switch (comparison.getKind()) {
        case LT:
            return clockExpr(ClockConstraint(x, y, bound, true, xSet, ySet, lower, upper));
        case LE:
            return clockExpr(ClockConstraint(x, y, bound, false, xSet, ySet, lower, upper));
        // Equality becomes two non-strict constraints. The second one swaps the clock terms and
        // negates the bound. Its range is also negated and swapped: for example, a bound range of
        // [2,5] becomes [-5,-2].
        case EQ:
            return conjoin(clockExpr(ClockConstraint(x, y, bound, false, xSet, ySet, lower, upper)),
                           clockExpr(ClockConstraint(y, x, negated(), false, ySet, xSet, -upper, -lower)));
        // Inequality is the disjunction of the two strict mirrored constraints: either x - y <
        // bound or y - x < -bound.
        case NEQ:
            return ExpressionHandle(
                new OrExpr(clockExpr(ClockConstraint(x, y, bound, true, xSet, ySet, lower, upper)),
                           clockExpr(ClockConstraint(y, x, negated(), true, ySet, xSet, -upper, -lower))));
        // GE and GT use the same mirroring, so every constraint built here has the shape of an LT
        // or LE one, with the first clock term on the left.
        case GE:
            return clockExpr(ClockConstraint(y, x, negated(), false, ySet, xSet, -upper, -lower));
        case GT:
            return clockExpr(ClockConstraint(y, x, negated(), true, ySet, xSet, -upper, -lower));
        default:
            throw Bug("Cannot normalise constraint of this kind");
        }
    }

    // An integral formula contains no clock, so it is compiled as a plain condition. The deadlock
    // handle is only threaded down so that a DEADLOCK node can return it.
    ExpressionHandle Compiler::compileFormula(const expression_t& formula, const ExpressionHandle& deadlock)
    {
        if (formula.getType().isIntegral()) {
            return makeCondition(formula);
        }
        const int kind = formula.getKind();
        if (KIVO::isComparison(kind)) {
            return normaliseConstraint(formula);
        }
        switch (kind) {
        case AND: {
            const ExpressionHandle right = compileFormula(formula[1], deadlock);
            const ExpressionHandle left = compileFormula(formula[0], deadlock);
            return conjoin(left, right);
        }
        case OR: {
            const ExpressionHandle left = compileFormula(formula[0], deadlock);
            const ExpressionHandle right = compileFormula(formula[1], deadlock);
            return ExpressionHandle(new OrExpr(left, right));
        }
        case NOT:
            // Negation is applied to the already-compiled tree, so a negated clock comparison
            // depends on the negate method of the node types built above.
            return compileFormula(formula[0], deadlock)->negate();
        case FORALL:
        case EXISTS: {
            // The bound variable's range must evaluate to constants. An empty range makes FORALL
            // true (1) and EXISTS false (0) without compiling the body.
            const KIVO::symbol_t bound = formula[0].getSymbol();
            const std::pair<expression_t, expression_t> range = bound.getType().getRange();
            const int32_t lower = evaluateConstant(range.first);
            const int32_t upper = evaluateConstant(range.second);
            const bool forall = kind == FORALL;
            if (upper < lower) {
                return makeConstant(forall ? 1 : 0);
            }
            const KIVO::position_t position = formula.getPosition();
            // The copy count is computed in 64 bits, so a range from INT32_MIN to INT32_MAX does
            // not overflow before UnrollingScope sees it.
            const UnrollingScope unrolling(unrolledCopies, int64_t(upper) - lower + 1, position.start,
                                           position.end);
            std::map<expression_t, ClockTerm> clockTerms;
            // TermsScope restores unrolledClockTerms on every exit, including a throw. This
            // matters because the pointer may refer to the local clockTerms map, which dies here.
            // An inner quantifier keeps the outer cache, since the pointer is only replaced while
            // it is null.
            struct TermsScope
            {
                std::map<expression_t, ClockTerm>*& active;
                std::map<expression_t, ClockTerm>* const saved;
                ~TermsScope() { active = saved; }
            } termsScope{unrolledClockTerms, unrolledClockTerms};
            if (unrolledClockTerms == nullptr) {
                unrolledClockTerms = &clockTerms;
            }
            std::vector<ExpressionHandle> copies;
            copies.reserve(static_cast<size_t>(int64_t(upper) - lower + 1));
            // The counter is 64-bit so that a range ending at INT32_MAX still terminates.
            for (int64_t v = lower; v <= upper; ++v) {
                copies.push_back(
                    compileFormula(substitute(formula[1], bound, static_cast<int32_t>(v)), deadlock));
            }
            // Balanced: a range of tens of thousands of values neither merges
            // its clock constraints in quadratic time nor makes every walk over
            // the tree recurse as deep as the range is long.
            return joinBalanced(copies, 0, copies.size(), forall);
        }
        // Locations and edges pass an empty handle, so DEADLOCK has a meaning only where a caller
        // supplies one.
        case DEADLOCK:
            return deadlock;
        default:
            throw Bug(boost::format("Operation %1% not supported.") % kind);
        }
    }
}
