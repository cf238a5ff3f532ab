/*
 * Assigns types to expression trees bottom up. checkExpression types all operands before their
 * parent, and typeNode derives each node's type from its operands' types according to its kind.
 * Integral operands give INT or BOOL, clock arithmetic gives CLOCK or DIFF, comparisons give
 * INVARIANT, GUARD or CONSTRAINT, logical operators keep those kinds when both sides agree, and
 * path quantifiers give FORMULA. A node whose typing fails records an error and returns false, and
 * its ancestors are then left untyped rather than reporting further errors.
 */
#include "kivo/expression_kinds.h"
#include "kivo/typechecker/typechecker.h"

namespace KIVO
{
    using namespace Constants;

    namespace
    {
        type_t primitive(int kind)
        {
            return type_t::createPrimitive(kind);
        }

        bool bothIntegral(const expression_t& l, const expression_t& r)
        {
            return isIntegral(l) && isIntegral(r);
        }

        /// A diff bounded by an integer, in either order.
        bool diffWithInteger(const expression_t& l, const expression_t& r)
        {
            return (isDiff(l) && isInteger(r)) || (isInteger(l) && isDiff(r));
        }

        bool isRate(const expression_t& e)
        {
            return e.getType().is(RATE);
        }
    }

    bool TypeChecker::checkExpression(expression_t expr)
    {
        if (expr.empty()) {
            return true;
        }
        // The loop does not stop at the first failing operand, so errors in sibling subtrees are
        // all recorded in one pass.
        bool operandsTyped = true;
        const uint32_t size = expr.getSize();
        for (uint32_t i = 0; i < size; ++i) {
            if (!checkExpression(expr[i])) {
                operandsTyped = false;
            }
        }
        // A parent with an untyped operand is not typed, which keeps one error from producing a
        // chain of type errors above it.
        if (!operandsTyped) {
            return false;
        }
        return typeNode(expr);
    }

    bool TypeChecker::typeNode(expression_t& expr)
    {
        const int kind = expr.getKind();
        if (isTypedWhenBuilt(kind)) {
            // Identifiers, constants, lists, member access, synchronisations
            // and deadlock: the builder gave them their types.
            return true;
        }
        // Stays null unless a case below matches; a null result falls through to the type error at
        // the end.
        type_t result;
        switch (kind) {
        case PLUS: {
            const expression_t& l = expr[0];
            const expression_t& r = expr[1];
            // Tested first, so two integral operands give INT even though an integer plus a clock
            // gives CLOCK; clock + clock matches nothing and is a type error.
            if (bothIntegral(l, r)) {
                result = primitive(INT);
            } else if ((isInteger(l) && isClock(r)) || (isClock(l) && isInteger(r))) {
                result = primitive(CLOCK);
            } else if (diffWithInteger(l, r)) {
                result = primitive(DIFF);
            }
            break;
        }
        case MINUS: {
            const expression_t& l = expr[0];
            const expression_t& r = expr[1];
            if (bothIntegral(l, r)) {
                result = primitive(INT);
            } else if (isClock(l) && isInteger(r)) {
                result = primitive(CLOCK);
            } else if (diffWithInteger(l, r) || (isClock(l) && isClock(r))) {
                result = primitive(DIFF);
            }
            break;
        }
        case MULT:
        case DIV:
        case MOD:
        case BIT_AND:
        case BIT_OR:
        case BIT_XOR:
        case BIT_LSHIFT:
        case BIT_RSHIFT:
        case MIN:
        case MAX:
            if (bothIntegral(expr[0], expr[1])) {
                result = primitive(INT);
            }
            break;
        case UNARY_MINUS:
            if (isIntegral(expr[0])) {
                result = primitive(INT);
            }
            break;

        case LT:
        case LE:
        case GE:
        case GT: {
            const expression_t& l = expr[0];
            const expression_t& r = expr[1];
            // An upper bound is an invariant, a lower bound only a guard.
            const bool upperFirst = kind == LT || kind == LE;
            // Example: x < 5 (LT) has bounded x, bound 5, giving INVARIANT; x > 5 (GT) has bounded
            // 5, bound x, giving only GUARD; 5 > x gives INVARIANT again.
            const expression_t& bounded = upperFirst ? l : r;
            const expression_t& bound = upperFirst ? r : l;
            if (bothIntegral(l, r)) {
                result = primitive(BOOL);
            } else if ((isClock(l) && isClock(r)) || (isClock(bounded) && isInteger(bound))
                       || diffWithInteger(l, r)) {
                result = primitive(INVARIANT);
            } else if (isInteger(bounded) && isClock(bound)) {
                result = primitive(GUARD);
            }
            break;
        }
        case EQ:
        case NEQ: {
            const expression_t& l = expr[0];
            const expression_t& r = expr[1];
            // Equivalent types are tested first and give BOOL; otherwise a clock equality gives
            // GUARD, a clock inequality only CONSTRAINT.
            if (areEquivalent(l.getType(), r.getType())) {
                result = primitive(BOOL);
            } else if ((isClock(l) && isClock(r)) || (isClock(l) && isInteger(r))
                       || (isInteger(l) && isClock(r)) || diffWithInteger(l, r)) {
                result = primitive(kind == EQ ? GUARD : CONSTRAINT);
            } else if (kind == EQ && ((isRate(l) && isInteger(r)) || (isInteger(l) && isRate(r)))) {
                result = primitive(INVARIANT_WR);
            }
            break;
        }

        case AND: {
            const expression_t& l = expr[0];
            const expression_t& r = expr[1];
            if (bothIntegral(l, r)) {
                result = primitive(BOOL);
            } else if (isInvariant(l) && isInvariant(r)) {
                result = primitive(INVARIANT);
            } else if (isInvariantWR(l) && isInvariantWR(r)) {
                result = primitive(INVARIANT_WR);
            } else if (isGuard(l) && isGuard(r)) {
                result = primitive(GUARD);
            } else if (isConstraint(l) && isConstraint(r)) {
                result = primitive(CONSTRAINT);
            }
            break;
        }
        case OR: {
            const expression_t& l = expr[0];
            const expression_t& r = expr[1];
            if (bothIntegral(l, r)) {
                result = primitive(BOOL);
            } else if ((isIntegral(l) && isInvariant(r)) || (isInvariant(l) && isIntegral(r))) {
                result = primitive(INVARIANT);
            } else if ((isIntegral(l) && isGuard(r)) || (isGuard(l) && isIntegral(r))) {
                result = primitive(GUARD);
            } else if (isConstraint(l) && isConstraint(r)) {
                result = primitive(CONSTRAINT);
            }
            break;
        }
        case NOT:
            if (isIntegral(expr[0])) {
                result = primitive(BOOL);
            } else if (isConstraint(expr[0])) {
                result = primitive(CONSTRAINT);
            }
            break;

        case RATE:
            // A rate applies only to a cost operand; the result has the RATE kind that equalities
            // above turn into INVARIANT_WR.
            if (isCost(expr[0])) {
                result = primitive(RATE);
            }
            break;

        case FORALL:
        case EXISTS:
            // checkQuantifier leaves result null when it rejects the body, so the check below then
            // also applies.
            checkQuantifier(expr, result);
            break;

        case EF:
        case EG:
        case AF:
        case AG:
        case CONTROL:
            // The unary path quantifiers need a formula operand; the binary ones below need both
            // operands to be formulas.
            if (isFormula(expr[0])) {
                result = primitive(FORMULA);
            }
            break;
        case LEADSTO:
        case A_UNTIL:
        case A_WEAKUNTIL:
            if (isFormula(expr[0]) && isFormula(expr[1])) {
                result = primitive(FORMULA);
            }
            break;

        case ASSIGN: {
            const expression_t& l = expr[0];
            if (!areAssignmentCompatible(l.getType(), expr[1].getType())) {
                recordError(expr, "$Incompatible_types");
                return false;
            }
            if (!isLeftValue(l)) {
                recordError(l, "$Left_hand_side_value_expected");
                return false;
            }
            // The assignment takes its left side's type, so it can stand as a value of that type,
            // for instance inside a comma expression.
            result = l.getType();
            break;
        }
        case ASSPLUS: {
            const expression_t& l = expr[0];
            // Unlike the compound operators below, += also accepts a cost variable on the left.
            if (!((isInteger(l) || isCost(l)) && isIntegral(expr[1]))) {
                recordError(expr, "$Increment_operator_can_only_be_used_for_integers_and_cost_variables");
            } else if (!isLeftValue(l)) {
                recordError(l, "$Left_hand_side_value_expected");
            }
            result = l.getType();
            break;
        }
        case ASSMINUS:
        case ASSDIV:
        case ASSMOD:
        case ASSMULT:
        case ASSAND:
        case ASSOR:
        case ASSXOR:
        case ASSLSHIFT:
        case ASSRSHIFT: {
            const expression_t& l = expr[0];
            // Compound assignments other than += accept integral operands only.
            if (!bothIntegral(l, expr[1])) {
                recordError(expr, "$Non-integer_types_must_use_regular_assignment_operator");
                return false;
            }
            if (!isLeftValue(l)) {
                recordError(l, "$Left_hand_side_value_expected");
                return false;
            }
            result = l.getType();
            break;
        }

        case POSTINCREMENT:
        case PREINCREMENT:
        case POSTDECREMENT:
        case PREDECREMENT:
            // The operand is tested as a left value before its type, so a non-assignable operand
            // is reported at the operand itself.
            if (!isLeftValue(expr[0])) {
                recordError(expr[0], "$Left_hand_side_value_expected");
                return false;
            }
            if (!isInteger(expr[0])) {
                recordError(expr, "$Integer_expected");
                return false;
            }
            result = primitive(INT);
            break;

        case ARRAY: {
            const expression_t& array = expr[0];
            const expression_t& subscript = expr[1];
            const type_t arrayType = array.getType();
            if (!arrayType.is(ARRAY)) {
                recordError(array, "Array expected");
                return false;
            }
            // The node's type is the array's element type; the subscript must fit the array's size
            // type: any integral for an INT size, the same scalar set for a SCALAR size.
            result = arrayType.getElement();
            const type_t index = arrayType.getArraySize();
            if (index.is(INT) && isIntegral(subscript)) {
                // accepted; constant subscripts are not compared with the bounds
            } else if (index.is(SCALAR) && subscript.getType().is(SCALAR)) {
                if (!isSameScalarType(index, subscript.getType())) {
                    recordError(subscript, "Incompatible type");
                    return false;
                }
            } else {
                recordError(subscript, "Incompatible type");
            }
            break;
        }

        case INLINEIF:
            if (!isIntegral(expr[0])) {
                recordError(expr, "$First_argument_of_inline_if_must_be_an_integer");
                return false;
            }
            if (!areInlineIfCompatible(expr[1].getType(), expr[2].getType())) {
                recordError(expr, "$Incompatible_arguments_to_inline_if");
                return false;
            }
            // The result takes the then-branch's type once both branches are accepted as
            // compatible.
            result = expr[1].getType();
            break;

        case COMMA:
            for (uint32_t i = 0; i < 2; ++i) {
                // Each operand must be assignable or void; the expression then has the second
                // operand's type.
                if (!isAssignableType(expr[i].getType()) && !isVoid(expr[i])) {
                    recordError(expr[i], "$Incompatible_type_for_comma_expression");
                    return false;
                }
            }
            result = expr[1].getType();
            break;

        case FUNCALL:
            // Returns directly, so the call node keeps the type it was built with and the final
            // type check below is skipped.
            return checkCall(expr);

        default:
            // No expression kind comes here: the kinds test walks every one.
            return true;
        }

        // Every case that breaks out with no matching rule ends here.
        if (result.isNull()) {
            recordError(expr, "Type error");
            return false;
        }
        expr.setType(result);
        return true;
    }

    // Fills result for a quantifier over expr[1] bound by expr[0]. The bound variable's declared
    // type is checked first. Both quantifiers accept an integral body as BOOL or a constraint as
    // CONSTRAINT, but only forall lifts an invariant or guard body to the same kind. A
    // side-effecting body is reported too, yet the return value depends only on whether a type was
    // found.
    bool TypeChecker::checkQuantifier(expression_t& expr, type_t& result)
    {
        const expression_t& variable = expr[0];
        const expression_t& body = expr[1];
        if (!variable.empty() && !variable.getSymbol().isNull()) {
            checkType(variable.getSymbol().getType(), false);
        }
        if (isIntegral(body)) {
            result = primitive(BOOL);
        } else if (expr.getKind() == FORALL && isInvariant(body)) {
            result = primitive(INVARIANT);
        } else if (expr.getKind() == FORALL && isGuard(body)) {
            result = primitive(GUARD);
        } else if (isConstraint(body)) {
            result = primitive(CONSTRAINT);
        } else {
            recordError(body, "Boolean expected");
        }
        if (body.changesAnyVariable()) {
            recordError(body, "Expression must be side effect free");
        }
        return !result.isNull();
    }

    // Operand 0 is the callee; entry 0 of a function type is skipped, and entries 1..n are matched
    // against the arguments. A callee that is not a function has no parameters, so any argument
    // counts as a wrong number.
    bool TypeChecker::checkCall(expression_t& expr)
    {
        if (expr.getSize() == 0) {
            recordError(expr, "$Function_expected");
            return false;
        }
        const type_t function = expr[0].getType();
        const uint32_t parameters = function.getKind() == FUNCTION ? function.size() - 1 : 0;
        const uint32_t arguments = expr.getSize() - 1;
        bool accepted = true;
        // A call built with the wrong number of arguments is checked only
        // as far as both lists reach; it never reads a missing operand.
        for (uint32_t i = 1; i <= parameters && i <= arguments; ++i) {
            if (!checkParameterCompatible(function[i], expr[i])) {
                accepted = false;
            }
        }
        if (parameters != arguments) {
            recordError(expr, "$Wrong_number_of_arguments");
            accepted = false;
        }
        return accepted;
    }
}
