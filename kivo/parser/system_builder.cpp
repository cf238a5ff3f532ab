// SystemBuilder: state, types, declarations, functions and statements.
// Templates, edges, instantiation and the system line are in
// system_builder_templates.cpp.

#include "kivo/parser/system_builder.h"

#include "kivo/exceptions.h"

#include <boost/format.hpp>

namespace KIVO
{
    using namespace Constants;

    // The parameter list starts as a new root scope, so parameters read before the first function
    // or template have a scope to collect into; takePendingParameters leaves the same kind of
    // empty scope behind.
    SystemBuilder::SystemBuilder(TimedAutomataSystem& system)
        : ExpressionBuilder(system), pendingParameters(scope_t::createRoot())
    {
    }

    SystemBuilder::~SystemBuilder()
    {
        // Blocks left open by an aborted parse are deleted here; the function body at the bottom
        // of blockStack is not deleted, since its function holds it.
        discardOpenBlocks();
    }

    void SystemBuilder::discardOpenBlocks()
    {
        // Only the first block is a function body; the inner ones are still ours.
        while (blockStack.size() > 1) {
            // Blocks are deleted from the innermost outward and the loop stops at one, so the body
            // at index 0 is never deleted here.
            delete blockStack.back();
            blockStack.pop_back();
        }
        // Drops the body pointer without deleting it; on an empty stack the loop does nothing and
        // this is all that happens.
        blockStack.clear();
    }

    scope_t SystemBuilder::takePendingParameters()
    {
        scope_t taken = pendingParameters;
        // A new root replaces the member, so parameters declared after this call go into a fresh
        // list and not into the scope just returned.
        pendingParameters = scope_t::createRoot();
        return taken;
    }

    void SystemBuilder::popScopesThrough(const scope_t& frame)
    {
        bool onStack = false;
        // Index 0 is never compared, so the bottom scope can never be the frame; together with the
        // size check below, the bottom scope is never popped here.
        for (uint32_t i = 1; i < scopes.size(); ++i) {
            onStack = onStack || scopes[i] == frame;
        }
        // When the frame is not open, one scope is popped instead, if any above the bottom is
        // open.
        if (!onStack) {
            if (scopes.size() > 1) {
                popScope();
            }
            return;
        }
        // Scopes opened inside and never closed (dropped by syntax-error
        // recovery) go with the frame they were opened in.
        while (scopes.top() != frame) {
            popScope();
        }
        popScope();
    }

    declarations_t& SystemBuilder::currentDeclarations()
    {
        // Inside a template its declarations receive variables, functions and progress measures;
        // otherwise the system's globals do.
        if (currentTemplate != nullptr) {
            return *currentTemplate;
        }
        return system.getGlobals();
    }

    bool SystemBuilder::containsConstant(type_t type)
    {
        // A record holds a constant when any field does; every other kind is judged by its first
        // child, so a wrapped or array type whose element is const also counts.
        if (type.getKind() == CONSTANT) {
            return true;
        }
        if (type.getKind() == RECORD) {
            for (uint32_t i = 0; i < type.size(); ++i) {
                if (containsConstant(type[i])) {
                    return true;
                }
            }
            return false;
        }
        // A null type or a type without children ends the recursion with false.
        return !type.isNull() && type.size() > 0 && containsConstant(type[0]);
    }

    bool SystemBuilder::allowsInitialiser(type_t type)
    {
        // The kind is taken after strip(), so whatever strip removes does not decide the case.
        type_t stripped = type.strip();
        switch (stripped.getKind()) {
        case ARRAY:
            // Child 1 of an array is its index type: an array indexed by a scalar set never takes
            // an initialiser. For int a[3] the index is not scalar and the element int is
            // integral, so the result is true.
            if (stripped[1].is(SCALAR)) {
                return false;
            }
            return allowsInitialiser(stripped.getElement());
        case RECORD:
            for (uint32_t i = 0; i < stripped.size(); ++i) {
                if (!allowsInitialiser(stripped[i])) {
                    return false;
                }
            }
            return true;
        default:
            // Any other kind is allowed only when integral.
            return stripped.isIntegral();
        }
    }

    void SystemBuilder::collectRestricted(std::set<symbol_t>& restricted, const expression_t& e)
    {
        closeRestricted(restricted, e);
    }

    void SystemBuilder::collectRestrictedFromType(std::set<symbol_t>& restricted, const type_t& type)
    {
        if (type.isNull()) {
            return;
        }
        // For a ranged type both bounds are collected, then its underlying type (child 0), so a
        // range nested under another range is reached too.
        if (type.getKind() == RANGE) {
            std::pair<expression_t, expression_t> range = type.getRange();
            collectRestricted(restricted, range.first);
            collectRestricted(restricted, range.second);
            collectRestrictedFromType(restricted, type[0]);
            return;
        }
        // Other kinds pass on to every child, so an array contributes both its element and its
        // index type.
        for (uint32_t i = 0; i < type.size(); ++i) {
            collectRestrictedFromType(restricted, type[i]);
        }
    }

    // ---- types

    void SystemBuilder::typeArrayOfSize(int32_t count)
    {
        // For int a[5]: 5 is popped, 0 is pushed, then 5 and 1, and the subtraction leaves 0 and 5
        // - 1, which typeBoundedInt turns into the index type int[0, 5 - 1], that is 0 to 4.
        expression_t size = expressions.top();
        expressions.pop();
        exprNar(0);
        expressions.push(size);
        exprNar(1);
        exprBinary(MINUS);
        typeBoundedInt(0);
        // The new index type now lies on top of the type stack, so the element is one place deeper
        // than count says.
        typeArrayOfType(count + 1);
    }

    void SystemBuilder::typeArrayOfType(int32_t count)
    {
        // At least the element and the index must be on the stack; with count 0 the index below
        // would be unsigned -1.
        if (count < 1) {
            throw std::logic_error("Array without element type");
        }
        type_t index = types.top();
        types.pop();
        // The element is replaced in place, so the type stack shrinks only by the popped index;
        // with count 1 the element is the top after that pop.
        type_t& element = types.top(static_cast<uint32_t>(count) - 1);
        element = limitTypeDepth(type_t::createArray(element, index, position));
        // Inside a template, the symbols read by the index bounds are added to its restricted set.
        if (currentTemplate != nullptr) {
            collectRestrictedFromType(currentTemplate->restricted, index);
        }
        // The index must be int or a scalar set and also carry a range; otherwise the error is
        // reported but the array type is kept.
        if (!((index.is(INT) || index.is(SCALAR)) && index.is(RANGE))) {
            reportError("$Array_must_be_defined_over_an_integer_range_or_a_scalar_set");
        }
    }

    void SystemBuilder::structField(const char* name)
    {
        // Fields pile up in fieldTypes and fieldNames until typeStruct takes the last count of
        // them; a nested structure takes its own fields off the top first, so the outer fields
        // below stay.
        type_t type = types.top();
        types.pop();
        if (type.is(CONSTANT)) {
            reportError("$Constant_fields_not_allowed_in_struct");
        }
        // The field is kept even after an error, so the field count the grammar passes to
        // typeStruct still matches.
        fieldTypes.push_back(type);
        fieldNames.push_back(name);
        // For an array field the element type is checked: a field int a[3] is checked as int.
        type_t element = type.stripArray();
        if (!element.is(RECORD) && !element.is(SCALAR) && !element.isIntegral()) {
            reportError("$Invalid_type_in_structure");
        }
    }

    void SystemBuilder::typeStruct(int32_t prefix, int32_t count)
    {
        if (count < 0 || static_cast<size_t>(count) > fieldTypes.size()) {
            throw std::logic_error("Structure with more fields than declared");
        }
        // With five fields pending and count 2, first is 3: fields 3 and 4 make this record and
        // the three below stay for an enclosing structure.
        const size_t first = fieldTypes.size() - static_cast<size_t>(count);
        std::vector<type_t> fields(fieldTypes.begin() + first, fieldTypes.end());
        std::vector<std::string> names(fieldNames.begin() + first, fieldNames.end());
        fieldTypes.resize(first);
        fieldNames.resize(first);
        type_t record = limitTypeDepth(type_t::createRecord(fields, names, position));
        // The depth limit is applied again after the prefix, because the prefix wraps the record
        // one level deeper.
        types.push(limitTypeDepth(applyPrefix(prefix, record)));
    }

    // ---- declarations

    void SystemBuilder::declTypeDef(const char* name)
    {
        // The name wraps the type on top of the stack and goes into the innermost scope with no
        // data attached.
        type_t type = type_t::createTypeName(name, types.top(), position);
        types.pop();
        scopes.top().addSymbol(name, type, nullptr);
    }

    void SystemBuilder::declVar(const char* name, bool hasInitialiser)
    {
        expression_t initialiser;
        if (hasInitialiser) {
            initialiser = expressions.top();
            expressions.pop();
        }
        type_t type = types.top();
        types.pop();

        // An initialiser is refused for types allowsInitialiser rejects; a missing one is reported
        // only when the type holds a constant.
        if (hasInitialiser) {
            if (!allowsInitialiser(type)) {
                reportError("$Cannot_have_initialiser");
            }
        } else if (containsConstant(type)) {
            reportError("$Constants_must_have_an_initialiser");
        }

        // In a function even a variable without initialiser must be of a type that could take one,
        // that is int, bool or arrays and structures built from them.
        if (currentFunction != nullptr) {
            if (!allowsInitialiser(type)) {
                reportError("$Type_is_not_allowed_in_functions");
            }
            // Function variables go into the innermost scope, so a variable declared in an inner
            // block is visible only there.
            system.addVariableToFunction(*currentFunction, scopes.top(), type, name, initialiser);
        } else {
            system.addVariable(currentDeclarations(), type, name, initialiser);
        }
    }

    void SystemBuilder::declFieldInit(const char* name)
    {
        expression_t& e = expressions.top();
        // The name is carried as a LABEL wrapped around the element's type; declInitialieserList
        // unwraps it again.
        e.setType(type_t::createLabel(e.getType(), name, position));
    }

    void SystemBuilder::declInitialieserList(int32_t count)
    {
        if (count < 0) {
            throw std::logic_error("Negative initialiser count");
        }
        // For { a: 1, 2 }: the first element has a LABEL type, so its field type is the label's
        // child, its label is a and its own type is restored; the second gets an empty label. The
        // list is typed as a record of these fields.
        std::vector<expression_t> elements = expressions.takeTop(static_cast<uint32_t>(count));
        std::vector<type_t> fields;
        std::vector<std::string> labels;
        for (expression_t& element : elements) {
            type_t type = element.getType();
            if (type.getKind() == LABEL) {
                fields.push_back(type[0]);
                labels.push_back(type.getLabel(0));
                element.setType(type[0]);
            } else {
                fields.push_back(type);
                labels.emplace_back();
            }
        }
        expressions.push(limitDepth(expression_t::createNary(
            LIST, elements, position, type_t::createRecord(fields, labels, position))));
    }

    void SystemBuilder::declParameter(const char* name, bool byReference)
    {
        type_t type = types.top();
        types.pop();
        if (byReference) {
            // A reference parameter is typed as its type wrapped in REF.
            type = type_t::createPrefix(type, REF);
        }
        // Declared anyway, so that the count of parameters stays as written;
        // a second one of the same name would hide the first from every use.
        if (pendingParameters.indexOf(std::string(name)) != -1) {
            reportError((boost::format("$Duplicate_definition_of %1%") % name).str());
        }
        pendingParameters.addSymbol(name, type, nullptr);
    }

    // ---- functions

    void SystemBuilder::declFuncBegin(const char* name)
    {
        // The return type lies on top of the type stack, above nothing the parameters need: they
        // are already in pendingParameters.
        type_t returnType = types.top();
        types.pop();

        // A function whose end was lost to a syntax error keeps its body;
        // its inner blocks are dropped.
        discardOpenBlocks();

        std::vector<type_t> parameterTypes;
        std::vector<std::string> parameterNames;
        // Parameters go into the function type in the order they were declared, names alongside
        // types.
        for (int32_t i = 0; i < pendingParameters.getSize(); ++i) {
            parameterTypes.push_back(pendingParameters[i].getType());
            parameterNames.push_back(pendingParameters[i].getName());
        }
        type_t type = type_t::createFunction(returnType, parameterTypes, parameterNames, position);

        function_t* function = nullptr;
        if (!currentDeclarations().addFunction(type, name, function)) {
            reportError((boost::format("$Duplicate_definition_of %1%") % name).str());
        }
        currentFunction = function;

        // The function gets a child scope holding its parameters; the body block shares that scope
        // and becomes the bottom entry of blockStack.
        pushScope(scope_t::createChild(scopes.top()));
        scopes.top().addAll(takePendingParameters());
        function->body = new BlockStatement(scopes.top());
        blockStack.push_back(function->body);
    }

    void SystemBuilder::declFuncEnd()
    {
        // An end without a matching begin, left by syntax-error recovery, is ignored.
        if (currentFunction == nullptr || blockStack.empty()) {
            return;
        }
        // The body is taken before discardOpenBlocks, which empties blockStack.
        BlockStatement* body = blockStack.front();
        discardOpenBlocks();

        // Child 0 of a function type is its return type.
        type_t returnType = currentFunction->symbol.getType()[0];
        if (!returnType.is(VOID_TYPE) && !body->alwaysReturns()) {
            reportError("$Return_statement_expected");
        }
        // The function scope is popped together with any scopes opened inside it and never closed.
        popScopesThrough(body->frame);
        currentFunction = nullptr;
    }

    void SystemBuilder::exprCallBegin()
    {
        ExpressionBuilder::exprCallBegin();
        // The expression on top of the stack is compared with the function now being defined, so
        // only a direct self-call is reported.
        if (currentFunction != nullptr && !expressions.empty()
            && expressions.top().getSymbol() == currentFunction->symbol) {
            reportError("$Recursion_is_not_allowed");
        }
    }

    // ---- statements

    void SystemBuilder::appendStatement(std::unique_ptr<Statement> statement)
    {
        // Statements arrive only inside function bodies; anything else is
        // what syntax-error recovery left, and is dropped.
        if (!blockStack.empty()) {
            blockStack.back()->push(std::move(statement));
        }
    }

    std::unique_ptr<Statement> SystemBuilder::takeLastStatement()
    {
        // An empty statement stands in for a missing one, so composite statements always receive a
        // body and never a null pointer.
        if (blockStack.empty() || blockStack.back()->empty()) {
            return std::unique_ptr<Statement>(new EmptyStatement());
        }
        return blockStack.back()->popLast();
    }

    void SystemBuilder::blockBegin()
    {
        // The scope is pushed even outside a function so that blockEnd's popScope stays balanced;
        // a block statement is made only inside a function body.
        pushScope(scope_t::createChild(scopes.top()));
        if (!blockStack.empty()) {
            blockStack.push_back(new BlockStatement(scopes.top()));
        }
    }

    void SystemBuilder::blockEnd()
    {
        // An inner block is handed to its enclosing block, which then owns it; the body itself
        // stays on the stack for declFuncEnd.
        if (blockStack.size() > 1) {
            std::unique_ptr<Statement> block(blockStack.back());
            blockStack.pop_back();
            blockStack.back()->push(std::move(block));
        }
        popScope();
    }

    void SystemBuilder::emptyStatement()
    {
        appendStatement(std::unique_ptr<Statement>(new EmptyStatement()));
    }

    void SystemBuilder::exprStatement()
    {
        expression_t e = expressions.top();
        expressions.pop();
        appendStatement(std::unique_ptr<Statement>(new ExprStatement(e)));
    }

    void SystemBuilder::forBegin() {}

    void SystemBuilder::forEnd()
    {
        std::unique_ptr<Statement> body = takeLastStatement();
        // The three expressions were pushed as init, condition, step, so init is deepest at
        // top(2).
        expression_t init = expressions.top(2);
        expression_t condition = expressions.top(1);
        expression_t step = expressions.top();
        expressions.pop(3);
        appendStatement(std::unique_ptr<Statement>(new ForStatement(init, condition, step, std::move(body))));
    }

    void SystemBuilder::iterationBegin(const char* name)
    {
        type_t type = types.top();
        types.pop();
        // The loop variable is made constant, so the body cannot assign to it.
        if (!type.is(CONSTANT)) {
            type = type_t::createPrefix(type, CONSTANT);
        }
        // The variable lives in its own child scope, which iterationEnd pops.
        pushScope(scope_t::createChild(scopes.top()));
        symbol_t symbol;
        if (currentFunction != nullptr) {
            symbol = system.addVariableToFunction(*currentFunction, scopes.top(), type, name, expression_t())
                         ->symbol;
        } else {
            symbol = scopes.top().addSymbol(name, type, nullptr);
        }
        // The statement starts without a body; iterationEnd fills it. Outside a function
        // appendStatement drops it.
        appendStatement(std::unique_ptr<Statement>(new IterationStatement(symbol, scopes.top(), nullptr)));
    }

    void SystemBuilder::iterationEnd(const char*)
    {
        // The iteration statement is the last one but its body; when the body
        // was lost, it is the last one itself and gets an empty body.
        auto* last = blockStack.empty() || blockStack.back()->empty()
                         ? nullptr
                         : dynamic_cast<IterationStatement*>(blockStack.back()->back());
        std::unique_ptr<Statement> body;
        // When the last statement is not a bodiless iteration, it is the body and is taken;
        // otherwise the body was lost and an empty one is used.
        if (last == nullptr || last->body != nullptr) {
            body = takeLastStatement();
        } else {
            body.reset(new EmptyStatement());
        }
        // Looked up again because taking the body changed the last statement of the block.
        auto* iteration = blockStack.empty() || blockStack.back()->empty()
                              ? nullptr
                              : dynamic_cast<IterationStatement*>(blockStack.back()->back());
        if (iteration != nullptr && iteration->body == nullptr) {
            iteration->body = std::move(body);
        }
        // Pops the scope iterationBegin pushed for the loop variable.
        popScope();
    }

    void SystemBuilder::whileBegin() {}

    void SystemBuilder::whileEnd()
    {
        // The body is the statement read last; the condition comes from the separate expression
        // stack, so the order of the two takes does not matter.
        std::unique_ptr<Statement> body = takeLastStatement();
        expression_t condition = expressions.top();
        expressions.pop();
        appendStatement(std::unique_ptr<Statement>(new WhileStatement(condition, std::move(body))));
    }

    void SystemBuilder::doWhileBegin() {}

    void SystemBuilder::doWhileEnd()
    {
        std::unique_ptr<Statement> body = takeLastStatement();
        expression_t condition = expressions.top();
        expressions.pop();
        appendStatement(std::unique_ptr<Statement>(new DoWhileStatement(std::move(body), condition)));
    }

    void SystemBuilder::ifBegin() {}

    void SystemBuilder::ifElse() {}

    void SystemBuilder::ifEnd(bool hasElse)
    {
        std::unique_ptr<Statement> elsePart;
        if (hasElse) {
            // The else part was read last, so it is taken first: for if (c) a; else b; the block
            // ends with a, b and b comes off before a.
            elsePart = takeLastStatement();
        }
        std::unique_ptr<Statement> thenPart = takeLastStatement();
        expression_t condition = expressions.top();
        expressions.pop();
        appendStatement(
            std::unique_ptr<Statement>(new IfStatement(condition, std::move(thenPart), std::move(elsePart))));
    }

    void SystemBuilder::returnStatement(bool hasValue)
    {
        if (currentFunction == nullptr) {
            reportError("$Cannot_return_outside_of_function_declaration");
            return;
        }
        // Child 0 of the function type is its return type.
        type_t returnType = currentFunction->symbol.getType()[0];
        if (hasValue) {
            if (returnType.is(VOID_TYPE)) {
                reportError("$return_with_a_value_in_function_returning_void");
            }
            // After a void-return error the value is still popped and the statement still added.
            expression_t value = expressions.top();
            expressions.pop();
            appendStatement(std::unique_ptr<Statement>(new ReturnStatement(value)));
        } else {
            if (!returnType.is(VOID_TYPE)) {
                reportError("$return_with_no_value_in_function_returning_non-void");
            }
            appendStatement(std::unique_ptr<Statement>(new ReturnStatement()));
        }
    }
}
