/*
 * Implements the checker's frame and the predicates and type relations built on it. Two
 * SystemVisitor collectors sort variables and instance parameters into those that change while the
 * model runs and those fixed before it. The constructor runs both over the whole system first, so
 * later tests such as isSideEffectFree, isUniqueReference and isCompileTimeComputable read
 * finished sets. Messages go through record, which writes to the system's error or warning list.
 * The four type relations differ mainly in how strictly integral types, ranges and array elements
 * must agree.
 */
#include "kivo/typechecker/typechecker.h"

#include "kivo/expression_kinds.h"

namespace KIVO
{
    using namespace Constants;

    namespace
    {
        // With persistent true, this adds the parameters that are references or non-constant; with
        // false, it adds the constant by-value ones. Over the two calls, each parameter lands in
        // exactly one set, and a const int reference counts as persistent because REF decides
        // first. A null parameter scope adds nothing.
        void addParameters(std::set<symbol_t>& symbols, const instance_t& instance, bool persistent)
        {
            const scope_t& parameters = instance.parameters;
            if (parameters.isNull()) {
                return;
            }
            for (int32_t i = 0; i < parameters.getSize(); ++i) {
                symbol_t parameter = parameters[i];
                type_t type = parameter.getType();
                const bool isPersistent = type.is(REF) || !isConstantType(type);
                if (isPersistent == persistent) {
                    symbols.insert(parameter);
                }
            }
        }

        // A process or an entry of a process set, named by its own symbol.
        bool namesProcess(const symbol_t& symbol)
        {
            // A null symbol, or one with a null type, never names a process.
            if (symbol.isNull()) {
                return false;
            }
            const type_t type = symbol.getType();
            return !type.isNull() && (type.is(PROCESS) || type.is(PROCESSSET));
        }

        // A member access that reads a location of a process (P1.cs): a test of
        // where the process is, not storage that an assignment could change.
        bool isProcessLocation(const expression_t& dot)
        {
            const type_t owner = dot[0].getType();
            if (owner.isNull() || !owner.is(PROCESS)) {
                return false;
            }
            // A negative or out-of-range member index answers false instead of being passed to
            // getSub.
            const int32_t index = dot.getIndex();
            return index >= 0 && static_cast<uint32_t>(index) < owner.getRecordSize()
                   && owner.getSub(static_cast<uint32_t>(index)).is(LOCATION);
        }

        /// Field comparison of two record types: same count, same names,
        /// related field types (through getSub).
        template <class Relation>
        bool compareFields(const type_t& a, const type_t& b, Relation related)
        {
            const uint32_t count = a.getRecordSize();
            if (count != b.getRecordSize()) {
                return false;
            }
            for (uint32_t i = 0; i < count; ++i) {
                // Fields are matched by position, so {int a; int b} and {int b; int a} do not
                // match even though they have the same names.
                if (a.getRecordLabel(i) != b.getRecordLabel(i) || !related(a.getSub(i), b.getSub(i))) {
                    return false;
                }
            }
            return true;
        }
    }

    // ---- collectors

    void PersistentVariables::visitVariable(variable_t& variable)
    {
        // This and the CompileTimeComputableValues visitor below test the same condition
        // oppositely, so each variable goes to exactly one of the two sets.
        if (!isConstantType(variable.symbol.getType())) {
            symbols.insert(variable.symbol);
        }
    }

    void PersistentVariables::visitInstance(instance_t& instance)
    {
        addParameters(symbols, instance, true);
    }

    void CompileTimeComputableValues::visitVariable(variable_t& variable)
    {
        if (isConstantType(variable.symbol.getType())) {
            symbols.insert(variable.symbol);
        }
    }

    void CompileTimeComputableValues::visitInstance(instance_t& instance)
    {
        addParameters(symbols, instance, false);
    }

    // ---- frame

    TypeChecker::TypeChecker(TimedAutomataSystem& system) : system(&system)
    {
        // Both collectors run before any expression is typed, so the sets are complete when the
        // before-update and after-update expressions are checked.
        system.accept(persistentVariables);
        system.accept(compileTimeValues);
        checkExpression(system.getBeforeUpdate());
        checkExpression(system.getAfterUpdate());
        // Leaves the checker outside any function after the update expressions are checked.
        currentFunction = nullptr;
    }

    TypeChecker::~TypeChecker() = default;

    bool TypeChecker::isCompileTimeComputable(const expression_t& expr) const
    {
        std::set<symbol_t> reads;
        expr.collectPossibleReads(reads);
        // Every possible read must be a known compile-time symbol; a single null or unknown read
        // makes the answer false. An expression with no reads, such as 3 + 4, is computable.
        for (const symbol_t& symbol : reads) {
            if (symbol.isNull()) {
                return false;
            }
            if (symbol.getType().is(FUNCTION)) {
                continue;
            }
            if (!compileTimeValues.contains(symbol)) {
                return false;
            }
        }
        return true;
    }

    void TypeChecker::record(bool error, position_t position, const std::string& message)
    {
        // Positions resolve through the system's table; a system built
        // without any text (by hand, or by a reader that failed at once)
        // has none, and the message must still be recorded.
        if (system->getPositions().empty()) {
            system->addSourcePosition(0, 0, 1, std::string());
        }
        if (error) {
            system->addError(position.start, position.end, message);
        } else {
            system->addWarning(position.start, position.end, message);
        }
    }

    void TypeChecker::recordError(const expression_t& expr, const std::string& message)
    {
        // An empty expression is reported at a default position_t.
        record(true, expr.empty() ? position_t() : expr.getPosition(), message);
    }

    void TypeChecker::recordError(const type_t& type, const std::string& message)
    {
        // Wrappers added after parsing (the const of a loop or select
        // variable, the reference of a parameter) carry no position; the
        // type they wrap shows where the declaration was written.
        type_t located = type;
        // The walk descends through first children until a type has a set position. For a const
        // wrapper around int, the message lands on the int's position. When no level has one, the
        // childless innermost type's unset position is used.
        while (!located.isNull() && !located.getPosition().isSet() && located.size() > 0) {
            located = located[0];
        }
        record(true, located.isNull() ? position_t() : located.getPosition(), message);
    }

    void TypeChecker::recordWarning(const expression_t& expr, const std::string& message)
    {
        record(false, expr.empty() ? position_t() : expr.getPosition(), message);
    }

    // ---- predicates that need the collected sets

    bool TypeChecker::isSideEffectFree(const expression_t& expr) const
    {
        std::set<symbol_t> writes;
        expr.collectPossibleWrites(writes);
        const std::set<symbol_t>& persistent = persistentVariables.getSymbols();
        // Only writes count; a write to a symbol outside the persistent set, and not naming a
        // process, leaves the expression side-effect free.
        for (const symbol_t& symbol : writes) {
            // A write through a process member (P1.v = 5 in a property) names
            // the process, which no variable set holds, yet it changes the
            // state just as much.
            if (persistent.count(symbol) != 0 || namesProcess(symbol)) {
                return false;
            }
        }
        return true;
    }

    bool TypeChecker::isLeftValue(const expression_t& expr) const
    {
        if (expr.empty()) {
            return false;
        }
        const int kind = expr.getKind();
        // This is tested before the DOT recursion below; otherwise P1.cs would pass through its
        // owner P1.
        if (kind == DOT && isProcessLocation(expr)) {
            return false;
        }
        if (isAssignment(kind) || kind == PREINCREMENT || kind == PREDECREMENT || kind == ARRAY
            || kind == DOT) {
            // Assignments, pre-increments, subscripts and member accesses denote their leftmost
            // operand, so (x = 3) and a[i].f are left values when x or a is a modifiable
            // identifier. Post-increment falls to the default and is rejected.
            return isLeftValue(expr[0]);
        }
        switch (kind) {
        case IDENTIFIER:
            return isModifiableType(expr.getType());
        case INLINEIF:
            // Both branches must be left values of identical types, so c ? x : y fails when x is
            // int[0,5] and y is int[0,9].
            return isLeftValue(expr[1]) && isLeftValue(expr[2])
                   && areIdenticalTypes(expr[1].getType(), expr[2].getType());
        case COMMA:
            return isLeftValue(expr[1]);
        default:
            return false;
        }
    }

    bool TypeChecker::isUniqueReference(const expression_t& expr) const
    {
        if (expr.empty()) {
            return false;
        }
        const int kind = expr.getKind();
        if (kind == DOT && isProcessLocation(expr)) {
            return false;
        }
        if (isAssignment(kind) || kind == PREINCREMENT || kind == PREDECREMENT || kind == DOT) {
            return isUniqueReference(expr[0]);
        }
        switch (kind) {
        case IDENTIFIER:
            // Unlike isLeftValue, an inline if is never unique.
            return isModifiableType(expr.getType());
        case ARRAY:
            // The index must not depend on persistent variables: a[2] passes, while a[i] with i a
            // persistent variable fails.
            return isUniqueReference(expr[0]) && !expr[1].dependsOn(persistentVariables.getSymbols());
        case COMMA:
            return isUniqueReference(expr[1]);
        default:
            return false;
        }
    }

    // ---- type relations

    bool TypeChecker::areEquivalent(const type_t& a, const type_t& b)
    {
        // Any two integral types compare, whatever their ranges, and so do bool and int. Clocks,
        // channels and other kinds fall through to false.
        if (a.isIntegral() && b.isIntegral()) {
            return true;
        }
        if (a.is(RECORD) && b.is(RECORD)) {
            return compareFields(a, b, areEquivalent);
        }
        if (a.is(ARRAY) && b.is(ARRAY)) {
            return haveEqualBounds(a.getArraySize(), b.getArraySize())
                   && areEquivalent(a.getElement(), b.getElement());
        }
        if (a.is(SCALAR) && b.is(SCALAR)) {
            return isSameScalarType(a, b);
        }
        return false;
    }

    bool TypeChecker::areAssignmentCompatible(const type_t& target, const type_t& value)
    {
        // A clock accepts any integral value.
        if (target.is(CLOCK) && value.isIntegral()) {
            return true;
        }
        if (target.isIntegral() && value.isIntegral()) {
            return true;
        }
        if (target.is(RECORD) && value.is(RECORD)) {
            // Records are compared on the stripped types, reading names and fields with getLabel
            // and [], with each field checked recursively for assignment compatibility.
            const type_t t = target.strip();
            const type_t v = value.strip();
            if (t.size() != v.size()) {
                return false;
            }
            for (uint32_t i = 0; i < t.size(); ++i) {
                if (t.getLabel(i) != v.getLabel(i) || !areAssignmentCompatible(t[i], v[i])) {
                    return false;
                }
            }
            return true;
        }
        if (target.is(ARRAY) && value.is(ARRAY)) {
            // Array elements are judged by the equality relation areEquivalent, not recursively by
            // assignment compatibility.
            return haveEqualBounds(target.getArraySize(), value.getArraySize())
                   && areEquivalent(target.getElement(), value.getElement());
        }
        if (target.is(SCALAR) && value.is(SCALAR)) {
            return isSameScalarType(target, value);
        }
        return false;
    }

    bool TypeChecker::areIdenticalTypes(const type_t& a, const type_t& b)
    {
        if (a.is(INT) && b.is(INT)) {
            // Two ints are identical only as ranges with equal bounds: int[0,5] matches int[0,5],
            // but two unbounded ints never match.
            return a.is(RANGE) && b.is(RANGE) && haveEqualBounds(a, b);
        }
        if ((a.is(BOOL) && b.is(BOOL)) || (a.is(CLOCK) && b.is(CLOCK))) {
            return true;
        }
        if (a.is(ARRAY) && b.is(ARRAY)) {
            return haveEqualBounds(a.getArraySize(), b.getArraySize())
                   && areIdenticalTypes(a.getElement(), b.getElement());
        }
        if (a.is(RECORD) && b.is(RECORD)) {
            return compareFields(a, b, areIdenticalTypes);
        }
        if (a.is(SCALAR) && b.is(SCALAR)) {
            return isSameScalarType(a, b);
        }
        return false;
    }

    bool TypeChecker::areInlineIfCompatible(const type_t& a, const type_t& b)
    {
        if (a.isIntegral() && b.isIntegral()) {
            return true;
        }
        if (a.is(CLOCK) && b.is(CLOCK)) {
            return true;
        }
        if (a.is(CHANNEL) && b.is(CHANNEL)) {
            // Channels join only when both urgency and broadcast agree; for example, urgent chan
            // against chan fails.
            return a.is(URGENT) == b.is(URGENT) && a.is(BROADCAST) == b.is(BROADCAST);
        }
        if (a.is(ARRAY) && b.is(ARRAY)) {
            return haveEqualBounds(a.getArraySize(), b.getArraySize())
                   && areEquivalent(a.getElement(), b.getElement());
        }
        if (a.is(RECORD) && b.is(RECORD)) {
            return compareFields(a, b, areInlineIfCompatible);
        }
        if (a.is(SCALAR) && b.is(SCALAR)) {
            return isSameScalarType(a, b);
        }
        return false;
    }

    void TypeChecker::checkCondition(const expression_t& expr)
    {
        // An empty expression passes, as it would for a missing condition.
        if (!expr.empty() && !isIntegral(expr)) {
            recordError(expr, "$Boolean_expected");
        }
    }

    void TypeChecker::checkAssignmentExpression(const expression_t& expr)
    {
        // A void-typed expression, such as a call to a function returning void, is accepted as
        // well.
        if (!expr.empty() && !isAssignableType(expr.getType()) && !isVoid(expr)) {
            recordError(expr, "$Invalid_assignment_expression");
        }
    }
}
