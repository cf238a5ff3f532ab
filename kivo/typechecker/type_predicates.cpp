/*
 * Answers yes-or-no questions about types and typed expressions by reading type_t kinds, and takes
 * location invariants apart. Every expression test goes through typeOf, so an empty expression is
 * judged by a default type_t and is never asked for its type. The type tests recurse through child
 * types, with childCount treating a null type as childless. splitInvariant is the only function
 * with output: it walks an invariant's conjunctions and sorts each part into the rate list or the
 * combined invariant.
 */
#include "kivo/typechecker/type_predicates.h"

namespace KIVO
{
    using namespace Constants;

    namespace
    {
        // Returns a default type_t for an empty expression instead of calling getType on it, so
        // each test below can be asked about any expression without checking for empty first.
        type_t typeOf(const expression_t& expr)
        {
            return expr.empty() ? type_t() : expr.getType();
        }

        // A null type counts as childless, so the recursive walks below stop at it rather than
        // calling size on it.
        uint32_t childCount(const type_t& type)
        {
            return type.isNull() ? 0 : type.size();
        }
    }

    bool isCost(const expression_t& expr)
    {
        return typeOf(expr).is(COST);
    }
    bool isVoid(const expression_t& expr)
    {
        return typeOf(expr).is(VOID_TYPE);
    }
    bool isDiff(const expression_t& expr)
    {
        return typeOf(expr).is(DIFF);
    }
    bool isClock(const expression_t& expr)
    {
        return typeOf(expr).is(CLOCK);
    }
    bool isInteger(const expression_t& expr)
    {
        return typeOf(expr).is(INT);
    }
    bool isIntegral(const expression_t& expr)
    {
        return typeOf(expr).isIntegral();
    }
    bool isInvariant(const expression_t& expr)
    {
        return typeOf(expr).isInvariant();
    }

    bool isInvariantWR(const expression_t& expr)
    {
        // Beyond the rate-equation type, this accepts everything isInvariant does, integral
        // expressions included.
        return isInvariant(expr) || typeOf(expr).is(INVARIANT_WR);
    }

    bool isGuard(const expression_t& expr)
    {
        return typeOf(expr).isGuard();
    }
    bool isConstraint(const expression_t& expr)
    {
        return typeOf(expr).isConstraint();
    }
    bool isFormula(const expression_t& expr)
    {
        return typeOf(expr).isFormula();
    }

    bool isModifiableType(const type_t& type)
    {
        const int kind = type.getKind();
        // A CONSTANT node anywhere on the path makes the whole type unmodifiable; for example, a
        // record with one const field fails.
        if (kind == CONSTANT) {
            return false;
        }
        const uint32_t children = childCount(type);
        if (kind == RECORD) {
            for (uint32_t i = 0; i < children; ++i) {
                if (!isModifiableType(type[i])) {
                    return false;
                }
            }
            return true;
        }
        // Any other kind is judged by its first child alone, and a childless base type is
        // modifiable. A reference to const int passes the REF node, recurses into the CONSTANT
        // child and answers false.
        return children == 0 || isModifiableType(type[0]);
    }

    bool isAssignableType(const type_t& type)
    {
        const int kind = type.getKind();
        switch (kind) {
        case CLOCK:
        case INT:
        case BOOL:
        case SCALAR:
        case COST:
            return true;
        case RECORD:
            // Every field must be assignable; a record with no fields passes because the loop
            // never runs.
            for (uint32_t i = 0; i < childCount(type); ++i) {
                if (!isAssignableType(type[i])) {
                    return false;
                }
            }
            return true;
        default:
            // Arrays by their element, wrappers and prefixes by what they wrap.
            return childCount(type) != 0 && isAssignableType(type[0]);
        }
    }

    bool isValidReturnType(const type_t& type)
    {
        switch (type.getKind()) {
        case INT:
        case BOOL:
        case SCALAR:
            return true;
        case RANGE:
        case LABEL:
            // Ranges and labels are looked through to what they bound or name. Prefixes such as
            // CONSTANT or REF, and arrays, fall to the default and are rejected.
            return childCount(type) != 0 && isValidReturnType(type[0]);
        case RECORD:
            for (uint32_t i = 0; i < childCount(type); ++i) {
                if (!isValidReturnType(type[i])) {
                    return false;
                }
            }
            return true;
        default:
            return false;
        }
    }

    int getChannelCapability(const type_t& type)
    {
        // Urgent is tested first, so a channel type that is both urgent and broadcast yields 0.
        if (type.is(URGENT)) {
            return 0;
        }
        if (type.is(BROADCAST)) {
            return 1;
        }
        return 2;
    }

    bool haveEqualBounds(const type_t& a, const type_t& b)
    {
        const std::pair<expression_t, expression_t> ra = a.getRange();
        const std::pair<expression_t, expression_t> rb = b.getRange();
        // With structural comparison, a bound written N-1 and one written 4 differ even when N is
        // 5.
        return ra.first.equal(rb.first) && ra.second.equal(rb.second);
    }

    bool isSameScalarType(const type_t& a, const type_t& b)
    {
        const int ka = a.getKind();
        const int kb = b.getKind();
        // REF, CONSTANT and META wrappers are peeled one layer per call, from a first and then
        // from b, before any kinds are compared.
        if ((ka == REF || ka == CONSTANT || ka == META) && childCount(a) != 0) {
            return isSameScalarType(a[0], b);
        }
        if ((kb == REF || kb == CONSTANT || kb == META) && childCount(b) != 0) {
            return isSameScalarType(a, b[0]);
        }
        if (ka == LABEL && kb == LABEL) {
            // Every scalar-set declaration carries a label of its own.
            return a.getLabel(0) == b.getLabel(0) && isSameScalarType(a[0], b[0]);
        }
        if (ka == SCALAR && kb == SCALAR) {
            // Reached only when neither side is labelled, so any two bare scalar nodes match;
            // telling scalar sets apart rests on the label check above. A LABEL against a bare
            // SCALAR falls through to false.
            return true;
        }
        if (ka == RANGE && kb == RANGE) {
            return isSameScalarType(a[0], b[0]) && haveEqualBounds(a, b);
        }
        return false;
    }

    void splitInvariant(InvariantParts& parts, const expression_t& expr)
    {
        if (isInvariant(expr)) {
            // The first invariant part is kept as it is; each later one becomes the right operand
            // of a new AND, giving a left-nested chain in the order met.
            parts.invariant =
                parts.invariant.empty() ? expr : expression_t::createBinary(AND, parts.invariant, expr);
        } else if (expr.getKind() == AND) {
            splitInvariant(parts, expr[0]);
            splitInvariant(parts, expr[1]);
        } else if (expr.getSize() == 2) {
            // A rate equation: the primed variable on one side, the rate on the other.
            if (expr[0].getType().getKind() == RATE && expr[0].getSize() == 1) {
                // For x' == 2 this records the pair (x, 2).
                parts.rates.emplace_back(expr[0][0], expr[1]);
            } else if (expr[1].getSize() == 1) {
                // For 2 == x' this records (x, 2); the right side is not checked for the RATE
                // kind, only for having one child. A two-operand part matching neither shape adds
                // nothing.
                parts.rates.emplace_back(expr[1][0], expr[0]);
            }
        }
    }
}
