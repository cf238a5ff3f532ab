/*
 * Type-checks function bodies by walking their statements as a StatementVisitor. visitFunction
 * checks the return type, walks the body while currentFunction points at the function so return
 * statements can be compared with its result type, then collects what the body changes and depends
 * on. Each statement visitor types its expressions with checkExpression and applies the contextual
 * check, such as assignment or condition, only when typing succeeded; every visitor returns 0.
 */
#include "kivo/typechecker/typechecker.h"

namespace KIVO
{
    using namespace Constants;

    namespace
    {
        int32_t walk(Statement* statement, StatementVisitor* visitor)
        {
            // Lets callers pass absent children, such as a missing else branch or loop body,
            // without testing for null.
            return statement == nullptr ? 0 : statement->accept(visitor);
        }
    }

    void TypeChecker::visitFunction(function_t& function)
    {
        const type_t type = function.symbol.getType();
        const bool isFunction = !type.isNull() && type.getKind() == FUNCTION && type.size() > 0;
        if (isFunction) {
            const type_t result = type[0];
            checkType(result, false);
            // A void result is accepted without the return-type test.
            if (!result.is(VOID_TYPE) && !isValidReturnType(result)) {
                recordError(result, "$Invalid_return_type");
            }
        }

        BlockStatement* body = function.body;
        if (body == nullptr) {
            return;
        }
        // visitReturnStatement reads currentFunction, so it must be set for the walk; resetting it
        // afterwards makes returns met outside a function walk skip their check.
        currentFunction = &function;
        body->accept(this);
        currentFunction = nullptr;

        // The changes and dependencies are collected only after the body has been type-checked.
        CollectChangesVisitor changes(function.changes);
        body->accept(&changes);
        CollectDependenciesVisitor dependencies(function.depends);
        body->accept(&dependencies);

        // What a function does to its own locals and parameters is invisible
        // to its callers.
        for (const variable_t& local : function.variables) {
            function.changes.erase(local.symbol);
            function.depends.erase(local.symbol);
        }
        // The first entries of the body's frame are treated as the parameters, one per entry after
        // the result in the function type.
        const int32_t parameters = isFunction ? static_cast<int32_t>(type.size()) - 1 : 0;
        const scope_t& frame = body->frame;
        for (int32_t i = 0; !frame.isNull() && i < parameters && i < frame.getSize(); ++i) {
            function.changes.erase(frame[i]);
            function.depends.erase(frame[i]);
        }
    }

    int32_t TypeChecker::visitEmptyStatement(EmptyStatement*)
    {
        return 0;
    }

    int32_t TypeChecker::visitExprStatement(ExprStatement* statement)
    {
        if (checkExpression(statement->expression)) {
            checkAssignmentExpression(statement->expression);
        }
        return 0;
    }

    int32_t TypeChecker::visitForStatement(ForStatement* statement)
    {
        if (checkExpression(statement->init)) {
            checkAssignmentExpression(statement->init);
        }
        if (checkExpression(statement->condition)) {
            checkCondition(statement->condition);
        }
        if (checkExpression(statement->step)) {
            checkAssignmentExpression(statement->step);
        }
        return walk(statement->body.get(), this);
    }

    int32_t TypeChecker::visitIterationStatement(IterationStatement* statement)
    {
        const type_t type = statement->symbol.isNull() ? type_t() : statement->symbol.getType();
        checkType(type, false);
        // The iteration variable must be a scalar set or a ranged integer; the type is checked as
        // a type first.
        if (!type.is(SCALAR) && !type.is(INT)) {
            recordError(type, "$Scalar_set_or_integer_expected");
        } else if (!type.is(RANGE)) {
            recordError(type, "$Range_expected");
        }
        return walk(statement->body.get(), this);
    }

    int32_t TypeChecker::visitWhileStatement(WhileStatement* statement)
    {
        if (checkExpression(statement->condition)) {
            checkCondition(statement->condition);
        }
        return walk(statement->body.get(), this);
    }

    int32_t TypeChecker::visitDoWhileStatement(DoWhileStatement* statement)
    {
        if (checkExpression(statement->condition)) {
            checkCondition(statement->condition);
        }
        return walk(statement->body.get(), this);
    }

    int32_t TypeChecker::visitBlockStatement(BlockStatement* statement)
    {
        const scope_t& frame = statement->frame;
        for (int32_t i = 0; !frame.isNull() && i < frame.getSize(); ++i) {
            symbol_t symbol = frame[i];
            const type_t type = symbol.getType();
            checkType(type, false);
            variable_t* variable = symbol.getDataAs<variable_t>();
            if (variable == nullptr || variable->initialiser.empty()) {
                continue;
            }
            expression_t init = variable->initialiser;
            if (!checkExpression(init)) {
                continue;
            }
            // Locals too: an initialiser must not write anything at all.
            if (init.changesAnyVariable()) {
                recordError(init, "$Initialiser_must_be_side-effect_free");
            } else {
                variable->initialiser = checkInitialiser(type, init);
            }
        }
        // Nested statements are walked after all of the block's declarations are checked.
        for (const std::unique_ptr<Statement>& inner : *statement) {
            walk(inner.get(), this);
        }
        return 0;
    }

    int32_t TypeChecker::visitIfStatement(IfStatement* statement)
    {
        if (checkExpression(statement->condition)) {
            checkCondition(statement->condition);
        }
        walk(statement->thenStatement.get(), this);
        walk(statement->elseStatement.get(), this);
        return 0;
    }

    int32_t TypeChecker::visitReturnStatement(ReturnStatement* statement)
    {
        // A return without a value, or one reached with no current function, is not checked.
        if (statement->value.empty() || currentFunction == nullptr) {
            return 0;
        }
        checkExpression(statement->value);
        const type_t type = currentFunction->symbol.getType();
        if (!type.isNull() && type.getKind() == FUNCTION && type.size() > 0) {
            // The returned value is matched against the function's result type, entry 0 of its
            // type, as an argument would be against a parameter.
            checkParameterCompatible(type[0], statement->value);
        }
        return 0;
    }
}
