/*
 * Computes, at compile time, a range holding every value an expression can take, and the variable
 * cells an expression may designate, read or write. Ranges use interval arithmetic on 64-bit
 * bounds and turn full when a bound leaves 32 bits. Declared ranges come from three places: from
 * types through the ConstantEvaluator, from expressions bound to parameters, or from constant
 * cells run against a state that refuses every access. Cells are found by walking the Symbol tree
 * under current into (node, index) candidates. The read and write collectors expand these to each
 * word of each node, and writes keep only cells surely written.
 */
#include "compiler/expression_analyser.h"

#include "kivo/expression_kinds.h"
#include "model/exceptions.h"
#include "model/public_state.h"

#include <boost/format.hpp>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>

using model::Bug;
using model::Location;
using model::PublicState;
using model::SymbolicState;

using namespace KIVO::Constants;
using KIVO::expression_t;
using KIVO::range_t;
using KIVO::type_t;

namespace compiler
{
    namespace
    {
        constexpr int64_t MIN32 = std::numeric_limits<int32_t>::min();
        constexpr int64_t MAX32 = std::numeric_limits<int32_t>::max();

        range_t fullRange()
        {
            return range_t(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        }

        /// [lower, upper] from bounds computed in 64 bits. A bound beyond 32
        /// bits means the byte code's wrapping arithmetic can land anywhere, so
        /// only the full range is sound then.
        range_t wide(int64_t lower, int64_t upper)
        {
            // Example: PLUS on [0, MAX32] and [0, 1] gives an upper bound of 2^31, so the result
            // is the full range.
            if (lower < MIN32 || lower > MAX32 || upper < MIN32 || upper > MAX32) {
                return fullRange();
            }
            return range_t(static_cast<int32_t>(lower), static_cast<int32_t>(upper));
        }

        /// The smallest range holding every corner value (see wide).
        range_t hull(std::initializer_list<int64_t> corners)
        {
            return wide(std::min(corners), std::max(corners));
        }

        int64_t magnitude(int32_t value)
        {
            // Negating in 64 bits lets INT32_MIN give 2^31 without overflow.
            return value < 0 ? -static_cast<int64_t>(value) : value;
        }

        /// Holds the range exactly the value 0?
        bool isZero(const range_t& range)
        {
            return range.lower == 0 && range.upper == 0;
        }

        /// Number of values of a range, counted in 64 bits: the 32-bit size of
        /// the full range wraps to 0.
        int64_t count(const range_t& range)
        {
            // Example: the full range counts 2^32, and [5, 2] gives -2, which is clamped to 0.
            return std::max<int64_t>(0, static_cast<int64_t>(range.upper) - range.lower + 1);
        }

        range_t truth(bool lower, bool upper)
        {
            // lower says the value is surely true, and upper that it can be true. So (true, true)
            // gives [1, 1], (false, false) gives [0, 0], and (false, true) gives [0, 1].
            return range_t(lower ? 1 : 0, upper ? 1 : 0);
        }

        /// Bitwise and, or, xor. Both operands non-negative: [0, t] with t the
        /// smallest all-ones number covering every operand magnitude. Otherwise
        /// every operand value lies in [-2^n, 2^n - 1] for the smallest such n,
        /// and so does every result, since the bits from n upwards are copies
        /// of the sign in both operands and hence in the result. A non-negative
        /// operand still bounds an and to [0, t].
        range_t bitwise(int op, const range_t& a, const range_t& b)
        {
            // Example: [0, 5] and [0, 9] give most = 9, and ones grows 1, 3, 7, 15, so the result
            // is [0, 15]. For an or of [-3, 2] and [0, 4], power grows to 8, the first power with
            // -8 <= -3 and 7 >= 4, so the result is [-8, 7]. An INT32_MIN operand drives ones to
            // 2^32 - 1, which wide turns full.
            if ((a.lower >= 0 && b.lower >= 0) || (op == BIT_AND && (a.lower >= 0 || b.lower >= 0))) {
                const int64_t most = std::max(
                    {magnitude(a.lower), magnitude(a.upper), magnitude(b.lower), magnitude(b.upper)});
                int64_t ones = 0;
                while (ones < most) {
                    ones = ones * 2 + 1;
                }
                return wide(0, ones);
            }
            const int64_t lowest = std::min(a.lower, b.lower);
            const int64_t highest = std::max(a.upper, b.upper);
            int64_t power = 1;
            while (-power > lowest || power - 1 < highest) {
                power *= 2;
            }
            return wide(-power, power - 1);
        }

        /// The shift counts that a count range gives at run time: the negative
        /// ones fault and the others use their low five bits. False when no
        /// count can be used.
        bool effectiveCounts(const range_t& counts, int64_t& first, int64_t& last)
        {
            const int64_t low = std::max<int64_t>(counts.lower, 0);
            const int64_t high = counts.upper;
            if (high < low) {
                return false;
            }
            // Example: counts [30, 33] straddle 32 and give 0..31, while [33, 35] give 1..3. [-5,
            // -1] leaves no usable count and returns false, which shift turns into the full range.
            if (low / 32 != high / 32) {
                first = 0;  // the counts wrap around: every low five bits occur
                last = 31;
            } else {
                first = low % 32;
                last = high % 32;
            }
            return true;
        }

        /// Shifts are monotone in the value for a fixed count and in the count
        /// for a value of fixed sign, so the four corners bound them.
        range_t shift(int op, const range_t& a, const range_t& b)
        {
            int64_t first = 0;
            int64_t last = 0;
            if (!effectiveCounts(b, first, last)) {
                return fullRange();
            }
            const int64_t a0 = a.lower;
            const int64_t a1 = a.upper;
            if (op == BIT_LSHIFT) {
                // Example: [-2, 3] shifted by counts 1..2 multiplies by 2 and 4, giving corners
                // -4, -8, 6 and 12, so the result is [-8, 12]. Products stay within 2^62, so the
                // 64-bit corners are exact.
                const int64_t f = int64_t{1} << first;
                const int64_t l = int64_t{1} << last;
                return hull({a0 * f, a0 * l, a1 * f, a1 * l});
            }
            // Arithmetic shift on 64-bit values: floor division by a power of two.
            return hull({a0 >> first, a0 >> last, a1 >> first, a1 >> last});
        }

        range_t divide(const range_t& a, const range_t& b)
        {
            // Zero is taken out of the divisor range before the corners are formed. A range of one
            // sign keeps its ends; [0, b1] uses 1 and b1, or -1 for [0, 0]; [b0, 0] uses b0 and
            // -1; a range around zero uses -1 and 1. Example: [10, 20] / [0, 5] uses 1 and 5,
            // giving corners 10, 2, 20 and 4, so the result is [2, 20].
            const int64_t b0 = b.lower;
            const int64_t b1 = b.upper;
            int64_t d0 = -1;
            int64_t d1 = 1;
            if (b0 * b1 > 0) {
                d0 = b0;
                d1 = b1;
            } else if (b0 == 0) {
                d0 = 1;
                d1 = b1 != 0 ? b1 : -1;
            } else if (b1 == 0) {
                d0 = b0;
                d1 = -1;
            }
            const int64_t a0 = a.lower;
            const int64_t a1 = a.upper;
            // -2^31 / -1 leaves 32 bits and turns the range full.
            return hull({a0 / d0, a0 / d1, a1 / d0, a1 / d1});
        }

        range_t remainder(const range_t& a, const range_t& b)
        {
            // A single value divided by a single value is computed exactly.
            if (a.lower == a.upper && b.lower == b.upper) {
                if (b.lower == 0 || (a.lower == MIN32 && b.lower == -1)) {
                    // A zero divisor faults at run time, and the quotient of
                    // -2^31 by -1 leaves 32 bits: no value to compute here.
                    return fullRange();
                }
                const int64_t value = static_cast<int64_t>(a.lower) % b.lower;
                return wide(value, value);
            }
            // The C++ remainder takes the dividend's sign, and its magnitude is no larger than the
            // largest divisor magnitude. Example: [-7, 20] % [3, 5] gives most = 5 and the range
            // [-5, 5].
            const int64_t most = std::max(magnitude(b.lower), magnitude(b.upper));
            return wide(std::min<int64_t>(0, std::max<int64_t>(a.lower, -most)),
                        std::max<int64_t>(0, std::min<int64_t>(a.upper, most)));
        }

        /// The two-operand operators on values: arithmetic (not the unary
        /// minus), && and ||, and the comparisons.
        bool isBinaryOperator(int op)
        {
            // The operator's table row decides: it needs two operands and an arithmetic, logical
            // or comparison class.
            const KIVO::expression_kind_t& row = KIVO::kindInfo(op);
            return row.arity == 2
                   && row.has(KIVO::CLASS_ARITHMETIC | KIVO::CLASS_LOGICAL | KIVO::CLASS_COMPARISON);
        }

        /// The operator a compound assignment applies.
        int operatorOf(int assignment)
        {
            // Any other kind, plain ASSIGN included, is a Bug.
            switch (assignment) {
            case ASSPLUS:
                return PLUS;
            case ASSMINUS:
                return MINUS;
            case ASSDIV:
                return DIV;
            case ASSMOD:
                return MOD;
            case ASSMULT:
                return MULT;
            case ASSAND:
                return BIT_AND;
            case ASSOR:
                return BIT_OR;
            case ASSXOR:
                return BIT_XOR;
            case ASSLSHIFT:
                return BIT_LSHIFT;
            case ASSRSHIFT:
                return BIT_RSHIFT;
            default:
                throw Bug(boost::format("Expression not supported (%1%)") % assignment);
            }
        }

        /// The expression's text for a message; a node the printer refuses is
        /// named by its kind, so that the message is still the one promised.
        std::string textOf(const expression_t& expression)
        {
            try {
                return expression.toString();
            } catch (const std::runtime_error&) {
                return "(" + std::to_string(expression.getKind()) + ")";
            }
        }

        [[noreturn]] void notSupported(int kind)
        {
            throw Bug(boost::format("Expression not supported (%1%)") % kind);
        }

        /// The view given to constant cells: they read nothing from a state,
        /// and any cell that tries is not the constant it claims to be.
        class NoState : public PublicState
        {
        public:
            // refuse is [[noreturn]], so these overrides need no return statement.
            int32_t* getIntegers() override { refuse(); }
            int32_t* getMetaVariables() override { refuse(); }
            bool constrain(const dbm::difference_constraint_t*, uint32_t) override { refuse(); }
            void resetClock(int32_t, int32_t) override { refuse(); }
            Location* getLocation(int32_t) override { refuse(); }
            SymbolicState* getSymbolicState() override { return nullptr; }
            int32_t getTraceIndex() override { return -1; }

        private:
            [[noreturn]] static void refuse()
            {
                throw Bug("Problem in getDeclaredRange(). Please report this.");
            }
        };
    }

    bool PossibleIndex::operator<(const PossibleIndex& other) const
    {
        // Entries are ordered by index first, then by node through std::less, which orders any two
        // pointers. Two nodes at one index are kept as separate entries.
        if (index != other.index) {
            return index < other.index;
        }
        return std::less<Symbol*>()(node, other.node);
    }

    range_t truthRange(const range_t& range)
    {
        // Example: [3, 5] gives [1, 1], [0, 5] gives [0, 1], [0, 0] gives [0, 0], and [-2, -1]
        // gives [1, 1].
        return truth(range.lower > 0 || range.upper < 0, !isZero(range));
    }

    void expandPossibleIndices(const PossibleIndexSet& possible, std::set<int32_t>& indices)
    {
        for (const PossibleIndex& p : possible) {
            if (p.node == nullptr) {
                continue;
            }
            // Each candidate adds every word of its node, from index to index + size - 1. The
            // words are counted in 64 bits so the end cannot overflow, and entries without a node
            // are skipped.
            for (int64_t i = p.index; i < static_cast<int64_t>(p.index) + p.node->size; ++i) {
                indices.insert(static_cast<int32_t>(i));
            }
        }
    }

    ExpressionAnalyser::ExpressionAnalyser(ConstantEvaluator* evaluator, VariableTable* variables)
        : evaluator(evaluator), variables(variables)
    {
    }

    // ---- ranges

    range_t ExpressionAnalyser::getRange(const type_t& type)
    {
        // Range types are evaluated through the evaluator. The kinds from CONSTANT to META take
        // the range of their first sub-type. Other kinds, and those kinds without a sub-type,
        // throw UndefinedRangeException.
        switch (type.getKind()) {
        case RANGE: {
            const auto bounds = type.getRange();
            const int32_t lower = evaluator->evaluateConstant(bounds.first);
            const int32_t upper = evaluator->evaluateConstant(bounds.second);
            return range_t(lower, upper);
        }
        case BOOL:
        case LOCATION:
            return range_t(0, 1);
        case CONSTANT:
        case ARRAY:
        case LABEL:
        case REF:
        case URGENT:
        case COMMITTED:
        case META:
            if (type.size() > 0) {
                return getRange(type[0]);
            }
            break;
        default:
            break;
        }
        throw UndefinedRangeException("ExpressionAnalyser::getRange(type_t): " + type.toString());
    }

    range_t ExpressionAnalyser::getRange(const expression_t& e)
    {
        if (e.empty()) {
            throw UndefinedRangeException("getRange: ");
        }
        const int kind = e.getKind();
        if (isBinaryOperator(kind)) {
            return rangeOfBinary(e[0], kind, e[1]);
        }
        if (kind == ASSIGN) {
            // An assignment's value is what is stored: the right side's range cut to what the
            // target is declared to hold.
            return getRange(e[1]).intersect(getDeclaredRange(e[0]));
        }
        if (KIVO::isCompoundAssignment(kind)) {
            // Example: x declared [0, 10] with x += 5 gives [5, 15], cut to [5, 10].
            return rangeOfBinary(e[0], operatorOf(kind), e[1]).intersect(getDeclaredRange(e[0]));
        }
        switch (kind) {
        case NOT: {
            const range_t t = truthRange(getRange(e[0]));
            // NOT is surely true when the operand is never true, and can be true when the operand
            // can be false. Example: [2, 4] is surely true, so NOT gives [0, 0].
            return truth(t.upper == 0, t.lower == 0);
        }
        case IDENTIFIER:
        case ARRAY:
        case DOT:
            return getDeclaredRange(e);
        case CONSTANT:
            return range_t(e.getValue());
        case POSTINCREMENT:
        case POSTDECREMENT:
            // The value of a post-increment is the operand's value before the change.
            return getRange(e[0]);
        case PREINCREMENT:
        case PREDECREMENT: {
            const range_t d = getDeclaredRange(e[0]);
            if (d == fullRange()) {
                return d;  // the increment wraps from one end of the range to the other
            }
            // The bound assumes the new value stays in the declared range: at least one above its
            // lower end for ++, at most one below its upper end for --. Example: x in [0, 10]
            // gives ++x in [1, 10].
            return kind == PREINCREMENT ? wide(int64_t{d.lower} + 1, d.upper)
                                        : wide(d.lower, int64_t{d.upper} - 1);
        }
        case UNARY_MINUS: {
            const range_t r = getRange(e[0]);
            // Example: [INT32_MIN, 5] negates to [-5, 2^31], which wide turns into the full range.
            return wide(-int64_t{r.upper}, -int64_t{r.lower});
        }
        case INLINEIF: {
            const range_t t = truthRange(getRange(e[0]));
            // A condition that is surely true or surely false leaves only one branch's range.
            if (t.lower == 1) {
                return getRange(e[1]);
            }
            if (t.upper == 0) {
                return getRange(e[2]);
            }
            return getRange(e[1]).join(getRange(e[2]));
        }
        case COMMA:
            // A comma yields its right operand, and the left one's value is dropped.
            return getRange(e[1]);
        case FORALL:
        case EXISTS:
            // A quantifier inside a value (a clock bound, an assignment) is a
            // truth value; without a range here a query or a model would end the
            // server.
            return range_t(0, 1);
        case FUNCALL:
            // A call's value is bounded by its result type.
            return getRange(e.getType());
        default:
            throw UndefinedRangeException("getRange: " + textOf(e));
        }
    }

    range_t ExpressionAnalyser::rangeOfBinary(const expression_t& left, int op, const expression_t& right)
    {
        // Both operand ranges are computed before the operator is checked, so a failing operand
        // throws its own exception first.
        const range_t a = getRange(left);
        const range_t b = getRange(right);
        if (!isBinaryOperator(op)) {
            throw UndefinedRangeException("rangeOfBinary: " + textOf(left) + " " + textOf(right));
        }
        return combine(op, a, b);
    }

    range_t ExpressionAnalyser::combine(int op, const range_t& a, const range_t& b)
    {
        const int64_t a0 = a.lower;
        const int64_t a1 = a.upper;
        const int64_t b0 = b.lower;
        const int64_t b1 = b.upper;
        switch (op) {
        case PLUS:
            return wide(a0 + b0, a1 + b1);
        case MINUS:
            // Example: [0, 10] - [2, 3] gives [-3, 8].
            return wide(a0 - b1, a1 - b0);
        case MULT:
            // The product's extremes lie among the four corners, and each corner fits in 64 bits.
            return hull({a0 * b0, a0 * b1, a1 * b0, a1 * b1});
        case DIV:
            return divide(a, b);
        case MOD:
            return remainder(a, b);
        case BIT_AND:
        case BIT_OR:
        case BIT_XOR:
            return bitwise(op, a, b);
        case BIT_LSHIFT:
        case BIT_RSHIFT:
            return shift(op, a, b);
        case AND:
            // Surely true when neither side can be 0, and possibly true when neither side is
            // exactly 0.
            return truth(!a.contains(0) && !b.contains(0), !isZero(a) && !isZero(b));
        case OR:
            return truth(!a.contains(0) || !b.contains(0), !isZero(a) || !isZero(b));
        case MIN:
            // Both operands have 32-bit bounds, so the result needs no widening.
            return range_t(std::min(a.lower, b.lower), std::min(a.upper, b.upper));
        case MAX:
            return range_t(std::max(a.lower, b.lower), std::max(a.upper, b.upper));
        case LT:
            // Example: [0, 2] < [3, 9] is surely true and gives [1, 1], while [0, 5] < [3, 9]
            // gives [0, 1].
            return truth(a1 < b0, a0 < b1);
        case LE:
            return truth(a1 <= b0, a0 <= b1);
        case EQ:
            // Surely equal only when both sides are the same single value, so their join holds at
            // most one value; possibly equal when they overlap.
            return truth(count(a.join(b)) <= 1, !a.intersect(b).isEmpty());
        case NEQ:
            return truth(a.intersect(b).isEmpty(), count(a.join(b)) > 1);
        case GE:
            return truth(a0 >= b1, a1 >= b0);
        case GT:
            return truth(a0 > b1, a1 > b0);
        default:
            throw UndefinedRangeException("rangeOfBinary: operator " + std::to_string(op));
        }
    }

    range_t ExpressionAnalyser::getDeclaredRange(const expression_t& e)
    {
        // Without a node, the expression's type decides. A non-parameter uses its declared type,
        // or, for a constant, the values of its compiled cells.
        const Symbol* node = findSymbol(e);
        if (node == nullptr) {
            return getRange(e.getType());
        }
        if (!node->isParameter) {
            if (!node->type.is(CONSTANT)) {
                return getRange(node->type);
            }
            return rangeOfConstants(e);
        }
        if (node->expression.empty()) {
            // A free process parameter or a function parameter: bound to no
            // argument, it can hold any value of its type.
            return getRange(node->type);
        }
        if (node->isReference && findSymbol(node->expression) != nullptr) {
            // What the argument is declared to hold: the range of its type, or
            // for a constant its compiled values, since a plain "const int"
            // declares no range at all.
            return getDeclaredRange(node->expression);
        }
        // Otherwise the parameter holds the bound expression's value, so that expression's range
        // is used.
        return getRange(node->expression);
    }

    range_t ExpressionAnalyser::rangeOfConstants(const expression_t& e)
    {
        PossibleIndexSet possible;
        collectPossibleIndex(e, possible);
        NoState noState;
        range_t result;  // empty: a constant that denotes nothing holds nothing
        for (const PossibleIndex& p : possible) {
            // Each candidate must be a constant cell inside the table; anything else is a Bug. It
            // carries the same message NoState raises if evaluation tries to read a state.
            if (p.index < 0 || static_cast<uint32_t>(p.index) >= variables->size()
                || !variables->at(p.index)->isConstant()) {
                throw Bug("Problem in getDeclaredRange(). Please report this.");
            }
            // Example: a constant array holding 1, 5 and 3, indexed by a value that may reach all
            // three, joins to [1, 5].
            result = result.join(range_t(variables->at(p.index)->evaluate(noState)));
        }
        return result;
    }

    // ---- locations

    Symbol* ExpressionAnalyser::findIdentifier(const expression_t& e) const
    {
        const KIVO::symbol_t symbol = e.getSymbol();
        // The null symbol would match nodes that stand for no symbol.
        if (current == nullptr || symbol.isNull()) {
            return nullptr;
        }
        return current->find(symbol);
    }

    Symbol* ExpressionAnalyser::findSymbol(const expression_t& e) const
    {
        if (e.empty()) {
            return nullptr;
        }
        const int kind = e.getKind();
        if (kind != ARRAY && kind != DOT) {
            return findIdentifier(e);
        }
        // A field of a call's result has no node in the tree.
        if (kind == DOT && e[0].getKind() == FUNCALL) {
            return nullptr;
        }
        Symbol* node = findSymbol(e[0]);
        // References are followed down their first child to the layout they stand for.
        while (node != nullptr && node->isReference) {
            node = node->firstChild.get();
        }
        if (node == nullptr) {
            return nullptr;
        }
        // Every element of an array shares one node, its first child, whatever the index. A field
        // is looked up by its index in the record.
        return kind == ARRAY ? node->firstChild.get() : node->findById(e.getIndex());
    }

    void ExpressionAnalyser::collectReferenced(const Symbol* node, PossibleIndexSet& possible)
    {
        // Only a parameter can stand for a referenced variable here, and it designates whatever
        // its bound expression designates.
        if (!node->isParameter) {
            throw Bug(boost::format("Not Implemented: %1%") % "collectPossibleIndex");
        }
        collectPossibleIndex(node->expression, possible);
    }

    void ExpressionAnalyser::collectPossibleIndex(const expression_t& e, PossibleIndexSet& possible)
    {
        if (e.empty()) {
            return;
        }
        const int kind = e.getKind();
        // An assignment or pre-increment designates its target, so only its left side is followed.
        if (KIVO::isAssignment(kind) || kind == PREINCREMENT || kind == PREDECREMENT) {
            collectPossibleIndex(e[0], possible);
            return;
        }
        if (KIVO::isArithmetic(kind) || KIVO::isLogical(kind) || KIVO::isComparison(kind)
            || KIVO::isQuantifier(kind) || kind == RATE) {
            return;  // values, which designate no variable
        }
        switch (kind) {
        case IDENTIFIER:
            if (Symbol* node = findIdentifier(e)) {
                if (!node->isReference) {
                    // A plain variable is one candidate at its absolute offset. A reference is
                    // replaced by what it is bound to.
                    possible.insert({node, node->getAbsoluteOffset()});
                } else {
                    collectReferenced(node, possible);
                }
            }
            return;
        case ARRAY: {
            // Example: an array over [1, 4] at index 10 with two-word elements, indexed by [2, 3],
            // gives k = 1 and 2, so the elements are at 12 and 14. Index values outside the
            // array's bounds add nothing.
            const range_t r = getRange(e[1]);
            PossibleIndexSet arrays;
            collectPossibleIndex(e[0], arrays);
            for (const PossibleIndex& array : arrays) {
                Symbol* element = array.node->firstChild.get();
                if (element == nullptr) {
                    continue;
                }
                const int64_t lower = std::max(r.lower, array.node->arrayLower);
                const int64_t upper = std::min(r.upper, array.node->arrayUpper);
                for (int64_t k = lower - array.node->arrayLower; k <= upper - array.node->arrayLower; ++k) {
                    possible.insert({element, static_cast<int32_t>(array.index + k * element->size)});
                }
            }
            return;
        }
        case DOT: {
            PossibleIndexSet records;
            collectPossibleIndex(e[0], records);
            for (const PossibleIndex& record : records) {
                Symbol* field = record.node->findById(e.getIndex());
                if (field == nullptr) {
                    continue;
                }
                if (!field->isReference) {
                    // For every record candidate, a field lies at the record's index plus the
                    // field's own offset.
                    possible.insert({field, record.index + field->offset});
                } else {
                    collectReferenced(field, possible);
                }
            }
            return;
        }
        case INLINEIF:
            // Either branch may be the value, so both are candidates.
            collectPossibleIndex(e[1], possible);
            collectPossibleIndex(e[2], possible);
            return;
        case COMMA:
            collectPossibleIndex(e[1], possible);
            return;
        case CONSTANT:
        // These yield plain values, or nothing, and designate no cell.
        case POSTINCREMENT:
        case POSTDECREMENT:
        case LIST:
        case SYNC:
        case DEADLOCK:
        case FUNCALL:
        case EF:
        case EG:
        case AF:
        case AG:
        case LEADSTO:
            return;
        default:
            notSupported(kind);
        }
    }

    PossibleIndex ExpressionAnalyser::uniqueIndex(const expression_t& e)
    {
        PossibleIndexSet possible;
        collectPossibleIndex(e, possible);
        // Several candidates, or none, give a default PossibleIndex.
        return possible.size() == 1 ? *possible.begin() : PossibleIndex();
    }

    // ---- reads and writes

    void ExpressionAnalyser::collectLocations(const expression_t& e, std::set<int32_t>& indices)
    {
        PossibleIndexSet possible;
        collectPossibleIndex(e, possible);
        expandPossibleIndices(possible, indices);
    }

    void ExpressionAnalyser::collectUniqueLocation(const expression_t& e, std::set<int32_t>& indices)
    {
        const PossibleIndex unique = uniqueIndex(e);
        if (unique.node != nullptr) {
            expandPossibleIndices({unique}, indices);
        }
    }

    // Recurses for the reads inside subexpressions, and adds, through collectLocations, the cells
    // of each operand whose value is used. An identifier adds no cell by itself, so a bare
    // identifier as the whole expression reads nothing.
    void ExpressionAnalyser::collectReads(const expression_t& e, std::set<int32_t>& reads)
    {
        if (e.empty()) {
            return;
        }
        const int kind = e.getKind();
        if (isBinaryOperator(kind)) {
            collectReads(e[0], reads);
            collectReads(e[1], reads);
            collectLocations(e[0], reads);
            collectLocations(e[1], reads);
            return;
        }
        if (KIVO::isAssignment(kind)) {
            // The target's own slots are not listed, also for x += y: what the
            // target's index expressions read is.
            collectReads(e[0], reads);
            collectReads(e[1], reads);
            collectLocations(e[1], reads);
            return;
        }
        if (KIVO::isIncrement(kind) || kind == RATE || kind == NOT || kind == UNARY_MINUS) {
            collectReads(e[0], reads);
            collectLocations(e[0], reads);
            return;
        }
        if (KIVO::isQuantifier(kind)) {
            // The body's value is used for every value of the bound variable.
            collectReads(e[1], reads);
            collectLocations(e[1], reads);
            return;
        }
        switch (kind) {
        case IDENTIFIER:
        case CONSTANT:
        case FUNCALL:
            return;
        case ARRAY:
            collectReads(e[0], reads);
            collectReads(e[1], reads);
            // The array's index value is read. The array's own cells are added by whatever uses
            // the element.
            collectLocations(e[1], reads);
            return;
        case DOT:
        case SYNC:
            // A field access reads only what its record expression reads inside. The field's cells
            // are added by its user.
            collectReads(e[0], reads);
            return;
        case INLINEIF:
            collectReads(e[0], reads);
            collectReads(e[1], reads);
            collectReads(e[2], reads);
            // Only the condition's cells are read here. A branch's cells are added if the whole
            // conditional's value is used.
            collectLocations(e[0], reads);
            return;
        case COMMA:
            // Neither side's cells are added here: the left value is dropped, and the right one's
            // cells come from whoever uses it.
            collectReads(e[0], reads);
            collectReads(e[1], reads);
            return;
        default:
            notSupported(kind);
        }
    }

    // Lists only cells surely written. An assignment or increment adds its target only when
    // collectUniqueLocation finds exactly one candidate, so x[i] = 0 with i in [0, 2] adds
    // nothing. Calls add nothing here.
    void ExpressionAnalyser::collectWrites(const expression_t& e, std::set<int32_t>& writes)
    {
        if (e.empty()) {
            return;
        }
        const int kind = e.getKind();
        if (KIVO::isAssignment(kind)) {
            collectWrites(e[0], writes);
            collectWrites(e[1], writes);
            collectUniqueLocation(e[0], writes);
            return;
        }
        if (KIVO::isIncrement(kind)) {
            collectWrites(e[0], writes);
            collectUniqueLocation(e[0], writes);
            return;
        }
        if (kind == AND || kind == OR) {
            collectWrites(e[0], writes);  // the right operand may not be evaluated
            return;
        }
        if (isBinaryOperator(kind) || kind == ARRAY || kind == COMMA) {
            collectWrites(e[0], writes);
            collectWrites(e[1], writes);
            return;
        }
        if (KIVO::isQuantifier(kind)) {
            collectWrites(e[1], writes);
            return;
        }
        switch (kind) {
        case IDENTIFIER:
        case CONSTANT:
        case FUNCALL:
            return;
        case RATE:
        case NOT:
        case UNARY_MINUS:
        case DOT:
        case SYNC:
            collectWrites(e[0], writes);
            return;
        case INLINEIF: {
            // The condition always runs, so its writes count.
            collectWrites(e[0], writes);
            std::set<int32_t> whenTrue;
            std::set<int32_t> whenFalse;
            collectWrites(e[1], whenTrue);
            collectWrites(e[2], whenFalse);
            // A cell counts only if both branches write it. Example: c ? (x = 1) : (x = 2, y = 3)
            // writes x only.
            std::set_intersection(whenTrue.begin(), whenTrue.end(), whenFalse.begin(), whenFalse.end(),
                                  std::inserter(writes, writes.end()));
            return;
        }
        default:
            notSupported(kind);
        }
    }
}
