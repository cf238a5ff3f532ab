/*
 * Builds typed expressions and types for a TimedAutomataSystem from parser callbacks, keeping the
 * expression, type and scope stacks that the interface describes; the scope stack starts with the
 * system's global frame, which popScope never removes. Name lookups ask only the innermost scope.
 * Composite expression nodes pass through limitDepth, and types named by typeName pass through
 * limitTypeDepth. Both replace a result that exceeds its depth limit with a shallow replacement
 * after a single error, and callbacks that detect a replacement through isTooDeep skip their own
 * checks. Errors and warnings go to the system at the current range.
 */
#include "kivo/parser/expression_builder.h"

#include "kivo/exceptions.h"

#include <boost/format.hpp>

#include <algorithm>

namespace KIVO
{
    using namespace Constants;

    ExpressionBuilder::ExpressionBuilder(TimedAutomataSystem& system) : system(system)
    {
        // The global frame is the bottom scope. popScope refuses to remove it, so resolve always
        // has a scope to ask.
        scopes.push(system.getGlobals().frame);
    }

    ExpressionBuilder::~ExpressionBuilder() = default;

    void ExpressionBuilder::pushScope(scope_t scope)
    {
        scopes.push(std::move(scope));
    }

    void ExpressionBuilder::popScope()
    {
        // One entry must remain. An unbalanced end throws logic_error, a program fault rather than
        // a TypeException, instead of emptying the stack.
        if (scopes.size() <= 1) {
            throw std::logic_error("Builder scope stack underflow");
        }
        scopes.pop();
    }

    bool ExpressionBuilder::resolve(const std::string& name, symbol_t& out)
    {
        // Only the innermost scope is asked; callers treat false as an undeclared name.
        return scopes.top().resolve(name, out);
    }

    // Maps a declaration prefix code to type marks; any code not listed, including 0, returns the
    // type unchanged. The urgent broadcast case nests the marks: a channel comes out as BROADCAST
    // over URGENT over the channel.
    type_t ExpressionBuilder::applyPrefix(int32_t prefix, type_t type)
    {
        switch (prefix) {
        case PREFIX_CONST:
            return type_t::createPrefix(type, CONSTANT, position);
        case PREFIX_URGENT:
            return type_t::createPrefix(type, URGENT, position);
        case PREFIX_BROADCAST:
            return type_t::createPrefix(type, BROADCAST, position);
        case PREFIX_URGENT_BROADCAST:
            return type_t::createPrefix(type_t::createPrefix(type, URGENT, position), BROADCAST, position);
        case PREFIX_META:
            return type_t::createPrefix(type, META, position);
        default:
            return type;
        }
    }

    expression_t ExpressionBuilder::makeConstant(int32_t value)
    {
        // Every constant built here carries the current range.
        return expression_t::createConstant(value, position);
    }

    // A child that is already a replacement means the error was reported, so the shared tooDeep
    // comes back silently. Otherwise a node within MAX_EXPRESSION_DEPTH passes unchanged, and a
    // deeper one is reported once and becomes the constant 0.
    expression_t ExpressionBuilder::limitDepth(expression_t built)
    {
        for (uint32_t i = 0; i < built.getSize(); ++i) {
            if (isTooDeep(built[i])) {
                return tooDeep;
            }
        }
        if (built.getDepth() <= MAX_EXPRESSION_DEPTH) {
            return built;
        }
        reportError(
            str(boost::format("$Expression_is_too_deep._Limit_depth_is_%1%.") % MAX_EXPRESSION_DEPTH));
        // tooDeep is refreshed at the current range, so the next parent that has this node as a
        // child returns it unreported.
        tooDeep = makeConstant(0);
        return tooDeep;
    }

    void ExpressionBuilder::reportTypeTooDeep()
    {
        reportError(str(boost::format("$Type_is_too_deep._Limit_depth_is_%1%.") % MAX_TYPE_DEPTH));
    }

    // A child that is already a replacement usually replaces its parent, so a label over it
    // disappears. A prefix whose mark the child lacks is kept instead and recorded itself, so a
    // const over an int replacement stays const. Otherwise a type within MAX_TYPE_DEPTH passes,
    // and a deeper one is reported and replaced by shallowStandIn.
    type_t ExpressionBuilder::limitTypeDepth(type_t built)
    {
        // The null check comes first because size and indexing are taken from built.
        for (uint32_t i = 0; !built.isNull() && i < built.size(); ++i) {
            if (isTooDeep(built[i])) {
                // A mark the stand-in lacks is kept: a constant over it stays
                // constant. There are only a few marks, so this cannot grow.
                if (built.isPrefix() && !built[i].is(built.getKind())) {
                    typeStandIns.insert(built);
                    return built;
                }
                return built[i];
            }
        }
        if (built.getDepth() <= MAX_TYPE_DEPTH) {
            return built;
        }
        reportTypeTooDeep();
        type_t standIn = shallowStandIn(built);
        typeStandIns.insert(standIn);
        return standIn;
    }

    // Builds a one-level type that keeps the marks and the base kind of a refused type. For
    // example, a too-deep const array of bool becomes CONSTANT over a plain bool, and its array
    // levels are dropped.
    type_t ExpressionBuilder::shallowStandIn(const type_t& refused)
    {
        // Down the chain of first children to what the type is made of,
        // noting the marks on the way; a loop, as the type is too deep to
        // walk recursively.
        bool constant = false;
        bool meta = false;
        bool urgent = false;
        bool broadcast = false;
        type_t bottom = refused;
        // Stops at a node with no children or at a kind outside the listed wrappers; that node's
        // kind picks the replacement below.
        while (!bottom.isNull() && bottom.size() > 0
               && (bottom.isPrefix() || bottom.getKind() == LABEL || bottom.getKind() == REF
                   || bottom.getKind() == RANGE || bottom.getKind() == ARRAY
                   || bottom.getKind() == TYPEDEF)) {
            constant = constant || bottom.getKind() == CONSTANT;
            meta = meta || bottom.getKind() == META;
            urgent = urgent || bottom.getKind() == URGENT;
            broadcast = broadcast || bottom.getKind() == BROADCAST;
            bottom = bottom[0];
        }
        type_t standIn;
        switch (bottom.getKind()) {
        case BOOL:
        case CLOCK:
        case CHANNEL:
            standIn = type_t::createPrimitive(bottom.getKind(), position);
            break;
        default:
            // Records, scalar sets and the rest: an int, whose uses are the
            // most likely to pass the checks they meet.
            standIn = type_t::createRange(type_t::createPrimitive(INT, position), makeConstant(-32767),
                                          makeConstant(32767), position);
            break;
        }
        // Marks are applied innermost to outermost: urgent, broadcast, const, meta. An urgent
        // broadcast channel therefore gets the same nesting as applyPrefix gives it.
        if (urgent) {
            standIn = type_t::createPrefix(standIn, URGENT, position);
        }
        if (broadcast) {
            standIn = type_t::createPrefix(standIn, BROADCAST, position);
        }
        if (constant) {
            standIn = type_t::createPrefix(standIn, CONSTANT, position);
        }
        if (meta) {
            standIn = type_t::createPrefix(standIn, META, position);
        }
        return standIn;
    }

    // Adds to restricted every symbol the expression may read, plus, transitively, the symbols
    // read by those variables' initialisers. An empty expression adds nothing.
    void ExpressionBuilder::closeRestricted(std::set<symbol_t>& restricted, const expression_t& e)
    {
        if (e.empty()) {
            return;
        }
        std::set<symbol_t> work;
        e.collectPossibleReads(work);
        while (!work.empty()) {
            symbol_t symbol = *work.begin();
            work.erase(work.begin());
            // The set doubles as the visited check: a symbol already present is not expanded
            // again, which also ends cycles among initialisers.
            if (!restricted.insert(symbol).second) {
                continue;
            }
            // Only variables carry an initial value that the size may reach
            // through; functions, templates and instances stop the closure.
            const variable_t* variable = symbol.getDataAs<variable_t>();
            if (variable != nullptr && !variable->initialiser.empty()) {
                variable->initialiser.collectPossibleReads(work);
            }
        }
    }

    void ExpressionBuilder::addSourcePosition(uint32_t position, int32_t offset, int32_t line,
                                              const std::string& path)
    {
        // Source positions are kept by the system, not by the builder.
        system.addSourcePosition(position, offset, line, path);
    }

    int32_t ExpressionBuilder::sourceExtent()
    {
        return system.getSourceExtent();
    }

    void ExpressionBuilder::extendSource(int32_t position)
    {
        system.extendSource(position);
    }

    void ExpressionBuilder::reportError(const std::string& message)
    {
        // The error is attached to the range from the most recent setPosition.
        system.addError(position.start, position.end, message);
    }

    void ExpressionBuilder::reportWarning(const std::string& message)
    {
        system.addWarning(position.start, position.end, message);
    }

    bool ExpressionBuilder::isTypeName(const char* name)
    {
        symbol_t symbol;
        // Only a symbol whose type has kind TYPEDEF counts as a type name; an unknown name gives
        // false.
        return resolve(name, symbol) && symbol.getType().getKind() == TYPEDEF;
    }

    bool ExpressionBuilder::isLocationName(const char* name)
    {
        symbol_t symbol;
        // A location is recognised by the LOCATION mark on its symbol's type.
        return resolve(name, symbol) && symbol.getType().is(LOCATION);
    }

    bool ExpressionBuilder::isPropertyBuilder()
    {
        // This builder answers false.
        return false;
    }

    // ---- types

    void ExpressionBuilder::typeDuplicate()
    {
        // Requires a non-empty type stack; the top is pushed again so two consumers can each pop
        // one.
        types.push(types.top());
    }

    void ExpressionBuilder::typePop()
    {
        types.pop();
    }

    void ExpressionBuilder::typeBool(int32_t prefix)
    {
        types.push(applyPrefix(prefix, type_t::createPrimitive(BOOL, position)));
    }

    void ExpressionBuilder::typeInt(int32_t prefix)
    {
        type_t type = type_t::createPrimitive(INT, position);
        // A non-const int gets the default range [-32767, 32767]; a const int keeps the bare INT
        // type with no range.
        if (prefix != PREFIX_CONST) {
            type = type_t::createRange(type, makeConstant(-32767), makeConstant(32767), position);
        }
        types.push(applyPrefix(prefix, type));
    }

    void ExpressionBuilder::typeBoundedInt(int32_t prefix)
    {
        // The upper bound is on top and the lower bound is beneath it, matching source order.
        expression_t upper = expressions.top();
        expression_t lower = expressions.top(1);
        expressions.pop(2);
        types.push(applyPrefix(
            prefix, type_t::createRange(type_t::createPrimitive(INT, position), lower, upper, position)));
    }

    void ExpressionBuilder::typeChannel(int32_t prefix)
    {
        types.push(applyPrefix(prefix, type_t::createPrimitive(CHANNEL, position)));
    }

    void ExpressionBuilder::typeClock()
    {
        // Clock and void take no prefix code.
        types.push(type_t::createPrimitive(CLOCK, position));
    }

    void ExpressionBuilder::typeVoid()
    {
        types.push(type_t::createPrimitive(VOID_TYPE, position));
    }

    void ExpressionBuilder::typeScalar(int32_t prefix)
    {
        // Turns the size on E into the upper bound size - 1 by pushing 1 and building a MINUS
        // node. A scalar set of size 5 becomes SCALAR over [0, 4]; the MINUS node is then popped
        // into upper.
        exprNar(1);
        exprBinary(MINUS);
        expression_t upper = expressions.top();
        expression_t lower = makeConstant(0);
        expressions.pop();

        type_t type = type_t::createRange(type_t::createPrimitive(SCALAR, position), lower, upper, position);
        type = applyPrefix(prefix, type);
        // The counter makes every scalar-set declaration a type of its own.
        type = type_t::createLabel(type, "#scalarset" + std::to_string(scalarSetCount++), position);
        if (currentTemplate != nullptr) {
            // Inside a template the type also gets a "Name::" label, which exprDot later renames
            // to the process name when a member is reached through an instance.
            type = type_t::createLabel(type, currentTemplate->symbol.getName() + "::", position);
            // The template records every symbol the size may depend on, directly or through
            // variable initialisers.
            closeRestricted(currentTemplate->restricted, upper);
        }
        types.push(type);
    }

    void ExpressionBuilder::typeName(int32_t prefix, const char* name)
    {
        symbol_t symbol;
        if (!resolve(name, symbol) || symbol.getType().getKind() != TYPEDEF) {
            // Void is pushed before throwing so T still gains one entry for this callback, because
            // the grammar catches the TypeException and continues with the following callbacks.
            types.push(type_t::createPrimitive(VOID_TYPE));
            throw TypeException("$Identifier_is_undeclared_or_not_a_type_name");
        }
        // The typedef's underlying type (child 0) is labelled with the typedef's name. Both the
        // labelled type and the prefixed result are depth-checked.
        type_t type = limitTypeDepth(type_t::createLabel(symbol.getType()[0], symbol.getName(), position));
        types.push(limitTypeDepth(applyPrefix(prefix, type)));
    }

    // ---- expressions

    void ExpressionBuilder::exprFalse()
    {
        expression_t e = makeConstant(0);
        // False and true are the constants 0 and 1 given a BOOL type, which carries no range.
        e.setType(type_t::createPrimitive(BOOL));
        expressions.push(e);
    }

    void ExpressionBuilder::exprTrue()
    {
        expression_t e = makeConstant(1);
        e.setType(type_t::createPrimitive(BOOL));
        expressions.push(e);
    }

    void ExpressionBuilder::exprId(const char* name)
    {
        symbol_t symbol;
        if (!resolve(name, symbol)) {
            // A false constant is pushed before the throw so E keeps one entry for the identifier.
            exprFalse();
            throw TypeException(boost::format("$Unknown_identifier: %1%") % name);
        }
        expressions.push(expression_t::createIdentifier(symbol, position));
    }

    void ExpressionBuilder::exprNar(int32_t value)
    {
        expressions.push(makeConstant(value));
    }

    // Nothing to do here: the callee is already on E, and exprCallEnd finds it under the
    // arguments.
    void ExpressionBuilder::exprCallBegin() {}

    void ExpressionBuilder::exprCallEnd(int32_t count)
    {
        if (count < 0) {
            throw std::logic_error("Negative argument count");
        }
        // Takes the callee plus its arguments, callee first. With count 2, three entries come off
        // E and args[0] is the callee.
        std::vector<expression_t> args = expressions.takeTop(static_cast<uint32_t>(count) + 1);
        expression_t callee = args[0];
        if (isTooDeep(callee)) {
            // The arguments are dropped and the callee is pushed back as the call's result.
            expressions.push(callee);  // its error is recorded; nothing to say about the call
            return;
        }
        type_t type = callee.getType();
        const uint32_t argumentCount = static_cast<uint32_t>(count);

        expression_t result;
        const instance_t* instance = nullptr;
        if (type.getKind() == PROCESSSET) {
            instance = callee.getSymbol().isNull() ? nullptr : callee.getSymbol().getDataAs<instance_t>();
        }
        // The process-set path needs an instance with an origin behind the callee's symbol; any
        // other process set falls through to "Function expected".
        if (type.getKind() == PROCESSSET && instance != nullptr && instance->origin != nullptr) {
            if (argumentCount != type.size()) {
                reportError("$Wrong_number_of_arguments");
            }
            // The outermost array level belongs to the first free parameter.
            const int32_t k = std::min(instance->unbound, instance->parameters.getSize());
            type_t t = type_t::createProcess(instance->origin->frame);
            for (int32_t i = 1; i <= k; ++i) {
                t = type_t::createArray(t, instance->parameters[k - i].getType());
            }
            callee.setType(t);
            result = callee;
            // Each argument becomes one ARRAY subscript and peels one array level off the type.
            for (uint32_t i = 1; i < args.size(); ++i) {
                // Surplus arguments find no array level left: their subscripts
                // get no type instead of descending into the process type.
                t = t.getKind() == ARRAY ? t.getElement() : type_t();
                result = limitDepth(expression_t::createBinary(ARRAY, result, args[i], position, t));
            }
        } else if (type.getKind() == FUNCTION) {
            // args counts the callee with the arguments, and the function type keeps its result
            // type at child 0.
            if (args.size() != type.size()) {
                reportError("$Wrong_number_of_arguments");
            }
            result = limitDepth(expression_t::createNary(FUNCALL, args, position, type[0]));
        } else {
            reportError("$Function_expected");
            // A non-callable callee gives the constant 0 as the result; its arguments are dropped.
            result = makeConstant(0);
        }
        expressions.push(result);
    }

    void ExpressionBuilder::exprArray()
    {
        expression_t index = expressions.top();
        expression_t array = expressions.top(1);
        expressions.pop(2);
        type_t arrayType = array.getType();
        if (isTooDeep(arrayType)) {
            // Indexing an array whose type is too deep yields the array expression itself, and the
            // index is dropped.
            expressions.push(array);  // its type's error is recorded; it stands for its elements
            return;
        }
        // Indexing a non-array gives a node with no type.
        type_t element = arrayType.is(ARRAY) ? arrayType.getElement() : type_t();
        expressions.push(limitDepth(expression_t::createBinary(ARRAY, array, index, position, element)));
    }

    void ExpressionBuilder::exprPostIncrement()
    {
        // Post-increment and post-decrement nodes get no type here, while the pre forms keep the
        // operand's type.
        expressions.top() = limitDepth(expression_t::createUnary(POSTINCREMENT, expressions.top(), position));
    }

    void ExpressionBuilder::exprPreIncrement()
    {
        expression_t e = expressions.top();
        expressions.top() = limitDepth(expression_t::createUnary(PREINCREMENT, e, position, e.getType()));
    }

    void ExpressionBuilder::exprPostDecrement()
    {
        expressions.top() = limitDepth(expression_t::createUnary(POSTDECREMENT, expressions.top(), position));
    }

    void ExpressionBuilder::exprPreDecrement()
    {
        expression_t e = expressions.top();
        expressions.top() = limitDepth(expression_t::createUnary(PREDECREMENT, e, position, e.getType()));
    }

    void ExpressionBuilder::exprAssignment(int32_t kind)
    {
        expression_t right = expressions.top();
        expression_t left = expressions.top(1);
        expressions.pop(2);
        // An assignment takes the type of its left side; kind is the assignment operator code.
        expressions.push(limitDepth(expression_t::createBinary(kind, left, right, position, left.getType())));
    }

    void ExpressionBuilder::exprUnary(int32_t kind)
    {
        if (kind == PLUS) {
            // Unary plus builds no node and leaves the operand on top unchanged.
            return;
        }
        expression_t e = expressions.top();
        expressions.top() =
            limitDepth(expression_t::createUnary(kind == MINUS ? UNARY_MINUS : kind, e, position));
    }

    void ExpressionBuilder::exprBinary(int32_t kind)
    {
        expression_t right = expressions.top();
        expression_t left = expressions.top(1);
        expressions.pop(2);
        // Binary nodes get no type here.
        expressions.push(limitDepth(expression_t::createBinary(kind, left, right, position)));
    }

    void ExpressionBuilder::exprInlineIf()
    {
        expression_t otherwise = expressions.top();
        expression_t then = expressions.top(1);
        expression_t condition = expressions.top(2);
        expressions.pop(3);
        expressions.push(limitDepth(
            expression_t::createTernary(INLINEIF, condition, then, otherwise, position, then.getType())));
    }

    void ExpressionBuilder::exprComma()
    {
        expression_t right = expressions.top();
        expression_t left = expressions.top(1);
        expressions.pop(2);
        expressions.push(
            limitDepth(expression_t::createBinary(COMMA, left, right, position, right.getType())));
    }

    void ExpressionBuilder::exprDot(const char* name)
    {
        expression_t e = expressions.top();
        if (isTooDeep(e) || isTooDeep(e.getType())) {
            // The top of E is left unchanged.
            return;  // its error (or its type's) is recorded; no member to look for
        }
        type_t type = e.getType();
        if (type.is(RECORD)) {
            int32_t i = type.findIndexOf(name);
            if (i == -1) {
                // On an unknown member, the record expression stays on top unchanged after the
                // error.
                reportErrorf("%s $has_no_member_named %s", e.toString(true).c_str(), name);
                return;
            }
            expressions.top() =
                limitDepth(expression_t::createDot(e, i, position, type.getSub(static_cast<uint32_t>(i))));
        } else if (type.is(PROCESS)) {
            int32_t i = type.findIndexOf(name);
            if (i == -1) {
                reportErrorf("%s $has_no_member_named %s", e.toString(true).c_str(), name);
                return;
            }
            type_t member = type.getSub(static_cast<uint32_t>(i));
            if (member.is(LOCATION)) {
                // A location member of a process gives a bool expression.
                expressions.top() =
                    limitDepth(expression_t::createDot(e, i, position, type_t::createPrimitive(BOOL)));
                return;
            }
            symbol_t processSymbol = e.getSymbol();
            const instance_t* instance =
                processSymbol.isNull() ? nullptr : processSymbol.getDataAs<instance_t>();
            if (instance != nullptr && instance->origin != nullptr) {
                // Scalar sets declared in the template become the process's own.
                member =
                    member.rename(instance->origin->symbol.getName() + "::", processSymbol.getName() + "::");
                for (const auto& binding : instance->mapping) {
                    member = member.subst(binding.first, binding.second);
                }
            }
            expressions.top() = limitDepth(expression_t::createDot(e, i, position, member));
        } else {
            // Neither record nor process: the expression stays on top after the error.
            reportErrorf("%s $is_not_a_structure", e.toString(true).c_str());
        }
    }

    void ExpressionBuilder::exprDeadlock()
    {
        expressions.push(expression_t::createDeadlock(position));
    }

    void ExpressionBuilder::quantifierBegin(const char* name)
    {
        type_t type = types.top();
        types.pop();
        // Pops the range type and makes it constant if it is not already, then opens a child scope
        // whose first symbol is the bound variable.
        if (!type.is(CONSTANT)) {
            type = type_t::createPrefix(type, CONSTANT);
        }
        pushScope(scope_t::createChild(scopes.top()));
        scopes.top().addSymbol(name, type, nullptr);
        if (!type.is(INT) && !type.is(SCALAR)) {
            // The scope stays open even after this error, so the matching end still finds its
            // variable.
            reportError("$Quantifier_must_range_over_integer_or_scalar_set");
        }
    }

    void ExpressionBuilder::quantifierEnd(int kind)
    {
        expression_t body = expressions.top();
        scope_t scope = scopes.top();
        // The scope must hold the bound variable and must not be the global frame.
        if (scope.getSize() == 0 || scopes.size() <= 1) {
            throw std::logic_error("Quantifier end without its begin");
        }
        // The first symbol of the top scope is the variable added by quantifierBegin.
        symbol_t variable = scope[0];
        // The body on top of E is replaced by kind(variable, body). The scope is popped only
        // afterwards, and the identifier node holds the symbol.
        expressions.top() = limitDepth(expression_t::createBinary(
            kind, expression_t::createIdentifier(variable, position), body, position));
        popScope();
    }

    void ExpressionBuilder::exprForAllBegin(const char* name)
    {
        quantifierBegin(name);
    }

    void ExpressionBuilder::exprForAllEnd(const char*)
    {
        // The name argument is unused; the bound variable is taken from the top scope.
        quantifierEnd(FORALL);
    }

    void ExpressionBuilder::exprExistsBegin(const char* name)
    {
        quantifierBegin(name);
    }

    void ExpressionBuilder::exprExistsEnd(const char*)
    {
        quantifierEnd(EXISTS);
    }
}
