/*
 * Checks declared types, variable initialisers and call arguments for a TypeChecker, reporting
 * each problem through recordError instead of stopping. checkType walks a type tree and passes a
 * restricted flag down, so that a constant, meta or record-field position rejects kinds that
 * cannot be fixed values. For an array it also asks isEmptyArraySize, which uses the local
 * foldBound to work out both range bounds the way the byte code would. visitVariable checks the
 * type first, then the initialiser expression, and only then calls checkInitialiser, which
 * rebuilds list initialisers into the declared order. checkParameterCompatible compares one
 * argument with one formal parameter, looking through matching array levels before it compares
 * element kinds.
 */
#include "kivo/typechecker/typechecker.h"

#include "kivo/expression_kinds.h"
#include "kivo/function.h"

#include <cstdint>
#include <vector>

namespace KIVO
{
    using namespace Constants;

    namespace
    {
        /// The label an element of a list initialiser was written with.
        std::string elementLabel(const expression_t& list, uint32_t i)
        {
            // A list initialiser carries the labels its elements were written with as the child
            // labels of its own type. A null type, or an index past its children, counts as an
            // unlabelled element.
            const type_t type = list.getType();
            if (type.isNull() || i >= type.size()) {
                return std::string();
            }
            return type.getLabel(i);
        }

        /// How deep the folding of one bound may go, hops through constants
        /// included: a chain of constants as long as a model cares to write
        /// must not exhaust the stack.
        constexpr int FOLD_DEPTH_LIMIT = 1000;

        // Folding works in 64 bits, so a 32-bit result that overflowed can still be seen
        // afterwards. For example, 2147483647 + 1 gives 2147483648, which this test rejects.
        bool fitsInWord(int64_t value)
        {
            return value >= INT32_MIN && value <= INT32_MAX;
        }

        /// The value of a compile-time computable bound, where the text alone
        /// gives it: numbers, constants declared with such a value, and the
        /// operators over them, computed as the byte code computes them.
        /// False for everything else (a call, a subscript, a template
        /// parameter, arithmetic that leaves 32 bits, a division by zero, a
        /// shift the byte code reads differently): the compiler evaluates
        /// every bound and refuses an empty array range itself.
        bool foldBound(const expression_t& e, int64_t& value, int depth)
        {
            // The depth grows by one on each operand and on each hop through a constant, so a deep
            // expression and a long chain of constants both stop at the limit.
            if (e.empty() || depth > FOLD_DEPTH_LIMIT) {
                return false;
            }
            const int kind = e.getKind();
            switch (kind) {
            case CONSTANT:
                value = e.getValue();
                return true;
            case IDENTIFIER: {
                const symbol_t symbol = e.getSymbol();
                // Only a symbol whose type is constant as a whole has a value fixed by its
                // declaration; a plain variable may change at run time.
                if (symbol.isNull() || !isConstantType(symbol.getType())) {
                    return false;
                }
                // Without variable data there is no initialiser to fold. A constant declared with
                // no initialiser fails at the empty-expression test on the recursive call.
                const variable_t* variable = symbol.getDataAs<variable_t>();
                if (variable == nullptr || !foldBound(variable->initialiser, value, depth + 1)) {
                    return false;
                }
                // The compiler stores a boolean constant as 0 or 1.
                if (symbol.getType().is(BOOL)) {
                    // For example, const bool b = 5 folds to 1, not 5.
                    value = value != 0 ? 1 : 0;
                }
                return true;
            }
            case UNARY_MINUS:
                if (!foldBound(e[0], value, depth + 1)) {
                    return false;
                }
                // Negating -2147483648 gives 2147483648, which fails the word test.
                value = -value;
                return fitsInWord(value);
            case NOT:
                if (!foldBound(e[0], value, depth + 1)) {
                    return false;
                }
                // Any non-zero operand becomes 0, and 0 becomes 1.
                value = value == 0 ? 1 : 0;
                return true;
            case AND:
            case OR: {
                // The left operand decides alone when it has the operator's
                // short-cut truth, as in the byte code.
                int64_t left = 0;
                if (!foldBound(e[0], left, depth + 1)) {
                    return false;
                }
                // For AND a left operand of 0 decides, and for OR a non-zero one does. The right
                // operand is then not folded at all, so false && (1 / 0) still folds to 0.
                if ((left != 0) == (kind == OR)) {
                    value = left != 0 ? 1 : 0;
                    return true;
                }
                if (!foldBound(e[1], value, depth + 1)) {
                    return false;
                }
                value = value != 0 ? 1 : 0;
                return true;
            }
            case INLINEIF: {
                int64_t condition = 0;
                // Only the branch the condition selects is folded, so the other branch may be
                // unfoldable without spoiling the result.
                return foldBound(e[0], condition, depth + 1)
                       && foldBound(e[condition != 0 ? 1 : 2], value, depth + 1);
            }
            default:
                break;
            }
            // The binary operators (unary minus is folded above).
            if ((!isArithmetic(kind) && !isComparison(kind)) || e.getSize() != 2) {
                return false;
            }
            int64_t a = 0;
            int64_t b = 0;
            if (!foldBound(e[0], a, depth + 1) || !foldBound(e[1], b, depth + 1)) {
                return false;
            }
            switch (kind) {
            case PLUS:
                // Two 32-bit operands cannot overflow 64 bits under +, - or *: the largest product
                // is 2^62. The word test after the switch catches results that leave 32 bits.
                value = a + b;
                break;
            case MINUS:
                value = a - b;
                break;
            case MULT:
                value = a * b;
                break;
            case DIV:
            case MOD:
                if (b == 0) {
                    return false;
                }
                // C++ division truncates toward zero: -7 / 2 is -3 and -7 % 2 is -1. -2147483648 /
                // -1 gives 2147483648, which fails the word test.
                value = kind == DIV ? a / b : a % b;
                break;
            case MIN:
                value = a < b ? a : b;
                break;
            case MAX:
                value = a > b ? a : b;
                break;
            case BIT_AND:
                value = a & b;
                break;
            case BIT_OR:
                value = a | b;
                break;
            case BIT_XOR:
                value = a ^ b;
                break;
            case BIT_LSHIFT:
                // Shift counts outside 0 to 31 are not folded.
                if (b < 0 || b > 31) {
                    return false;
                }
                // Multiplying by 2^b shifts a negative a without shifting a negative value. For
                // example, 3 << 4 gives 48, and 1 << 31 gives 2147483648, which fails the word
                // test.
                value = a * (int64_t(1) << b);
                break;
            case BIT_RSHIFT:
                if (b < 0 || b > 31) {
                    return false;
                }
                // This rounds toward minus infinity for negative values without right-shifting a
                // negative number. For a = -5 and b = 1: ~a is 4, 4 >> 1 is 2, and ~2 is -3.
                value = a >= 0 ? a >> b : ~(~a >> b);
                break;
            case LT:
                value = a < b ? 1 : 0;
                break;
            case LE:
                value = a <= b ? 1 : 0;
                break;
            case EQ:
                value = a == b ? 1 : 0;
                break;
            case NEQ:
                value = a != b ? 1 : 0;
                break;
            case GE:
                value = a >= b ? 1 : 0;
                break;
            case GT:
                value = a > b ? 1 : 0;
                break;
            default:
                return false;
            }
            // Comparisons always give 0 or 1; only the arithmetic results can fail here.
            return fitsInWord(value);
        }
    }

    // True only when both bounds fold and the upper bound lies below the lower. A declared size of
    // 0 makes the range [0, -1], which gives true. A size of 1 makes [0, 0], which gives false.
    bool TypeChecker::isEmptyArraySize(const type_t& size) const
    {
        const std::pair<expression_t, expression_t> range = size.getRange();
        for (const expression_t& bound : {range.first, range.second}) {
            // A bound that failed its own checks has its message already.
            if (bound.empty() || bound.getType().isNull() || !isInteger(bound)
                || !isCompileTimeComputable(bound)) {
                // Without a folded value nothing can be claimed, so false means "not known to be
                // empty", not "non-empty".
                return false;
            }
        }
        int64_t lower = 0;
        int64_t upper = 0;
        return foldBound(range.first, lower, 0) && foldBound(range.second, upper, 0) && upper < lower;
    }

    // restricted is set below CONSTANT and META and for every record field. In such a position
    // only the kinds with their own case may appear; a kind that reaches the default branch, such
    // as a clock, is reported.
    void TypeChecker::checkType(type_t type, bool restricted)
    {
        if (type.isNull()) {
            // A missing type is no plain value either.
            if (restricted) {
                recordError(type, "$This_type_cannot_be_declared_const_or meta");
            }
            return;
        }
        switch (type.getKind()) {
        case LABEL:
            // A label only names its child, so the restriction passes through unchanged.
            checkType(type[0], restricted);
            break;
        case INT:
        case BOOL:
            break;
        case CONSTANT:
        case META:
            checkType(type[0], true);
            break;
        case ARRAY: {
            const type_t size = type.getArraySize();
            // is() looks through wrappers, so a size that is a prefixed or labelled range is
            // accepted.
            if (!size.is(RANGE)) {
                recordError(type, "$Invalid_array_size");
            } else {
                // Checking the range first reports bad bounds, and isEmptyArraySize then skips
                // those same bounds silently.
                checkType(size, false);
                // An array over no index at all (a size of 0 or below makes
                // the range [0, -1] or emptier): nothing could be stored.
                if (isEmptyArraySize(size)) {
                    recordError(type, "$Invalid_array_size");
                }
            }
            // The element inherits the array's restriction: a const array of clocks is reported at
            // the clock.
            checkType(type[0], restricted);
            break;
        }
        case RANGE: {
            // is() looks through the range itself to its base, so only a range over an int or a
            // scalar passes.
            if (!type.is(INT) && !type.is(SCALAR)) {
                recordError(type, "$Range_over_this_type_not_allowed");
            }
            const std::pair<expression_t, expression_t> range = type.getRange();
            for (const expression_t& bound : {range.first, range.second}) {
                // A missing bound, or one that fails checkExpression, gets no further messages
                // here.
                if (bound.empty() || !checkExpression(bound)) {
                    continue;
                }
                if (!isInteger(bound)) {
                    recordError(bound, "$Integer_expected");
                }
                if (!isCompileTimeComputable(bound)) {
                    recordError(bound, "$Must_be_computable_at_compile_time");
                }
            }
            break;
        }
        case URGENT:
            if (!type.is(LOCATION) && !type.is(CHANNEL)) {
                recordError(type, "$Prefix_urgent_only_allowed_for_locations_and_channels");
            }
            checkType(type[0], restricted);
            break;
        case COMMITTED:
            if (!type.is(LOCATION)) {
                recordError(type, "$Prefix_committed_only_allowed_for_locations");
            }
            checkType(type[0], restricted);
            break;
        case BROADCAST:
            if (!type.is(CHANNEL)) {
                recordError(type, "$Prefix_broadcast_only_allowed_for_channels");
            }
            checkType(type[0], restricted);
            break;
        case REF:
            // is() and isIntegral look through the REF node to the referenced kind.
            if (!type.isIntegral() && !type.is(ARRAY) && !type.is(RECORD) && !type.is(CHANNEL)
                && !type.is(CLOCK) && !type.is(SCALAR)) {
                recordError(type, "$Reference_to_this_type_not_allowed");
            }
            checkType(type[0], restricted);
            break;
        case RECORD:
            for (uint32_t i = 0; i < type.getRecordSize(); ++i) {
                // getSub drops LABEL and REF wrappers from each field. Fields are always checked
                // as restricted, so a record may hold only kinds that a constant could hold.
                checkType(type.getSub(i), true);
            }
            break;
        default:
            if (restricted) {
                recordError(type, "$This_type_cannot_be_declared_const_or meta");
            }
            break;
        }
    }

    void TypeChecker::visitVariable(variable_t& variable)
    {
        const type_t type = variable.symbol.getType();
        // The type is checked even when there is no initialiser to check.
        checkType(type, false);
        expression_t init = variable.initialiser;
        if (init.empty() || !checkExpression(init)) {
            return;
        }
        // The tests run in sequence, so an initialiser gets at most one of these three errors.
        if (!isCompileTimeComputable(init)) {
            recordError(init, "$Must_be_computable_at_compile_time");
        } else if (!isSideEffectFree(init)) {
            recordError(init, "$Initialiser_must_be_side-effect_free");
        } else {
            // The rebuilt initialiser replaces the written one, so later passes see list elements
            // in declared field order.
            variable.initialiser = checkInitialiser(type, init);
        }
    }

    expression_t TypeChecker::checkInitialiser(type_t type, expression_t init)
    {
        if (areAssignmentCompatible(type, init.getType())) {
            return init;
        }
        const bool isList = init.getKind() == LIST;
        // Each element is checked against the element type even when it carries a misplaced label.
        if (type.is(ARRAY) && isList) {
            const type_t element = type.getElement();
            std::vector<expression_t> elements;
            for (uint32_t i = 0; i < init.getSize(); ++i) {
                if (!elementLabel(init, i).empty()) {
                    recordError(init[i], "$Field_name_not_allowed_in_array_initialiser");
                }
                elements.push_back(checkInitialiser(element, init[i]));
            }
            return expression_t::createNary(LIST, elements, init.getPosition(), type);
        }
        // Only a list has elements to match with fields; any other value of a
        // record type that is not assignment compatible is simply invalid.
        if (isList) {
            // A list for a type that is not a record has no fields to fill. Its first element is
            // then reported as too many, or as an unknown field if it is labelled.
            const uint32_t fields = type.is(RECORD) ? type.getRecordSize() : 0;
            std::vector<expression_t> slots(fields);
            // position is a cursor over the fields. A label moves it to that field, and an
            // unlabelled element takes the field after the previous one. For record {a, b, c}, the
            // list {b: 2, 3, a: 1} fills b = 2, c = 3 and a = 1.
            uint32_t position = 0;
            for (uint32_t j = 0; j < init.getSize(); ++j) {
                const expression_t& element = init[j];
                const std::string label = elementLabel(init, j);
                if (!label.empty()) {
                    const int32_t index = fields == 0 ? -1 : type.findIndexOf(label);
                    if (index < 0) {
                        recordError(element, "$Unknown_field");
                        // The first unknown label ends matching, so the elements after it are not
                        // checked.
                        break;
                    }
                    position = static_cast<uint32_t>(index);
                }
                if (position >= fields) {
                    // For record {a, b, c}, the list {c: 3, 1} moves the cursor past c, so 1 is
                    // reported here.
                    recordError(element, "$Too_many_elements_in_initialiser");
                    break;
                }
                // The field keeps its first initialiser. The cursor still advances past it.
                if (!slots[position].empty()) {
                    recordError(element, "$Multiple_initialisers_for_field");
                } else {
                    slots[position] = checkInitialiser(type.getSub(position), element);
                }
                ++position;
            }
            for (const expression_t& slot : slots) {
                if (slot.empty()) {
                    // One message covers all the fields that were left unfilled.
                    recordError(init, "$Incomplete_initialiser");
                    break;
                }
            }
            // The rebuilt list follows field order and may contain empty slots after the errors
            // above.
            return expression_t::createNary(LIST, slots, init.getPosition(), type);
        }
        recordError(init, "$Invalid_initialiser");
        return init;
    }

    bool TypeChecker::checkParameterCompatible(type_t p, expression_t arg)
    {
        const bool reference = p.is(REF);
        const bool constant = isConstantType(p);
        bool leftValue = isLeftValue(arg);
        // An empty argument has the null type, which fails every kind test below.
        type_t t = arg.empty() ? type_t() : arg.getType();

        if (!reference) {
            // By-value parameters convert between int and bool.
            if (p.is(INT) && t.is(BOOL)) {
                // A bool argument for a by-value int parameter is seen as an int range [0, 1]. The
                // converted value is not a left value.
                t = type_t::createRange(type_t::createPrimitive(INT), expression_t::createConstant(0),
                                        expression_t::createConstant(1));
                leftValue = false;
            }
            if (p.is(BOOL) && t.is(INT)) {
                t = type_t::createPrimitive(BOOL);
                leftValue = false;
            }
        } else if (!constant && !leftValue) {
            recordError(arg, "$Reference_parameter_requires_left_value_argument");
            return false;
        }

        // Matching array levels are peeled one at a time. Each index must be an int range with
        // equal bounds or the same scalar type; any other pairing is incompatible.
        while (p.is(ARRAY) && t.is(ARRAY)) {
            const type_t pIndex = p.getArraySize();
            const type_t tIndex = t.getArraySize();
            bool sameIndex = false;
            if (pIndex.is(INT) && tIndex.is(INT)) {
                sameIndex = haveEqualBounds(pIndex, tIndex);
            } else if (pIndex.is(SCALAR) && tIndex.is(SCALAR)) {
                sameIndex = isSameScalarType(pIndex, tIndex);
            }
            if (!sameIndex) {
                recordError(arg, "$Incompatible_type");
                return false;
            }
            p = p.getElement();
            t = t.getElement();
        }

        if (p.is(CLOCK) && t.is(CLOCK)) {
            return true;
        }
        if (p.is(BOOL) && t.is(BOOL)) {
            return true;
        }
        if (p.is(INT) && t.is(INT)) {
            // Bounds must match only when a reference binds to an actual variable. A by-value
            // parameter, or a constant reference given a computed value, accepts any int range.
            if (reference && leftValue && p.is(RANGE) && t.is(RANGE) && !haveEqualBounds(p, t)) {
                recordError(arg, "$Range_of_argument_does_not_match_range_of_formal_parameter");
                return false;
            }
            return true;
        }
        if (t.is(RECORD) && p.is(RECORD)) {
            // A reference bound to a left value is tested with inline-if compatibility; any other
            // argument must be assignable to the parameter.
            const bool compatible =
                reference && leftValue ? areInlineIfCompatible(t, p) : areAssignmentCompatible(p, t);
            if (!compatible) {
                recordError(arg, "$Incompatible_argument");
            }
            return compatible;
        }
        if (t.is(CHANNEL) && p.is(CHANNEL)) {
            // An argument whose channel capability ranks below the parameter's is reported.
            if (getChannelCapability(t) < getChannelCapability(p)) {
                recordError(arg, "$Incompatible_channel_type");
            }
            return true;
        }
        if (t.is(SCALAR) && p.is(SCALAR)) {
            if (isSameScalarType(t, p)) {
                return true;
            }
            recordError(arg, "$Incompatible_argument");
            return false;
        }
        // This catches every pairing of kinds not handled above, including a kind mismatch between
        // argument and parameter.
        recordError(arg, "$Incompatible_argument");
        return false;
    }
}
