#ifndef ZALMIR_KIVO_TYPECHECKER_TYPE_PREDICATES_H
#define ZALMIR_KIVO_TYPECHECKER_TYPE_PREDICATES_H

// Questions about types and typed expressions that the type checker and the
// model compiler ask. None of them changes anything or reports anything; each
// answers false for every combination it does not name.

#include "kivo/expression.h"
#include "kivo/type.h"

#include <utility>
#include <vector>

namespace KIVO
{
    // ---- Tests of an expression's type (looking through prefixes and
    // wrappers as type_t::is does). An untyped expression passes none.

    bool isCost(const expression_t& expr);
    bool isVoid(const expression_t& expr);
    bool isDiff(const expression_t& expr);
    bool isClock(const expression_t& expr);
    /// int only; bool does not count.
    bool isInteger(const expression_t& expr);
    /// int or bool.
    bool isIntegral(const expression_t& expr);
    /// invariant or integral.
    bool isInvariant(const expression_t& expr);
    /// invariant, or the type of a rate equation (invariant-with-rate).
    bool isInvariantWR(const expression_t& expr);
    /// guard or invariant; never invariant-with-rate.
    bool isGuard(const expression_t& expr);
    /// constraint or guard.
    bool isConstraint(const expression_t& expr);
    /// formula or constraint.
    bool isFormula(const expression_t& expr);

    // ---- Tests of a type, reading kinds node by node.

    /// No const part where a whole value would be written. An empty record
    /// is modifiable.
    bool isModifiableType(const type_t& type);
    // isConstantType comes with kivo/type.h: expressions ask it too.
    /// Values of the type can be assigned: clock, int, bool, scalar, cost and
    /// records and arrays of them (channels, void, locations and clock
    /// constraints cannot).
    bool isAssignableType(const type_t& type);
    /// int, bool, scalar, and records of them, through ranges and labels;
    /// never a prefixed type.
    bool isValidReturnType(const type_t& type);
    /// 0 for an urgent channel, 1 for a broadcast channel, 2 for any other.
    int getChannelCapability(const type_t& type);
    /// Both denote the same scalar set: every scalar-set declaration is a
    /// distinct (labelled) type and every use of one declaration shares it.
    bool isSameScalarType(const type_t& a, const type_t& b);
    /// Structurally equal range bounds of two index or range types (lower,
    /// then upper); bounds are compared as expressions, never evaluated.
    bool haveEqualBounds(const type_t& a, const type_t& b);

    /// A location invariant taken apart: the rate equations, and the
    /// conjunction of everything else.
    struct InvariantParts
    {
        /// (primed variable, rate) per rate equation, in the order met.
        std::vector<std::pair<expression_t, expression_t>> rates;
        /// Left-nested conjunction of the other parts; empty when none.
        expression_t invariant;
    };

    /// Adds a type-correct invariant (isInvariantWR holds) to parts. The
    /// conjunctions it builds have no position and no type.
    void splitInvariant(InvariantParts& parts, const expression_t& expr);
}

#endif
