/*
 * Implements the statement tree of function bodies and the visitors that walk it. Each statement's
 * accept makes a single double-dispatch call to the matching visit method. alwaysReturns reports
 * whether control cannot fall off the end: returns count, as do ifs whose two branches both
 * return, do-whiles whose body returns, and blocks that end in such a statement.
 * AbstractStatementVisitor descends into bodies, returns the result of the last statement visited
 * and sends leaf statements to visitStatement. ExpressionVisitor instead hands every expression it
 * meets, block initialisers included, to visitExpression, which the two collecting visitors use to
 * gather possible writes and reads.
 */
#include "kivo/statement.h"

#include <utility>

namespace KIVO
{
    namespace
    {
        // A missing child, held as a null pointer, counts as visited with result 0.
        int32_t acceptIfPresent(const std::unique_ptr<Statement>& statement, StatementVisitor* visitor)
        {
            return statement ? statement->accept(visitor) : 0;
        }

        // A missing child never returns, so an if with no else, or a loop with no body, is treated
        // as falling through.
        bool returnsIfPresent(const std::unique_ptr<Statement>& statement)
        {
            return statement && statement->alwaysReturns();
        }
    }

    // By default a statement may complete normally, so code after it is reachable.
    bool Statement::alwaysReturns()
    {
        return false;
    }

    int32_t EmptyStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitEmptyStatement(this);
    }

    ExprStatement::ExprStatement(expression_t expression) : expression(std::move(expression)) {}

    int32_t ExprStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitExprStatement(this);
    }

    ForStatement::ForStatement(expression_t init, expression_t condition, expression_t step,
                               std::unique_ptr<Statement> body)
        : init(std::move(init)), condition(std::move(condition)), step(std::move(step)), body(std::move(body))
    {
    }

    int32_t ForStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitForStatement(this);
    }

    IterationStatement::IterationStatement(symbol_t symbol, scope_t frame, std::unique_ptr<Statement> body)
        : frame(std::move(frame)), symbol(std::move(symbol)), body(std::move(body))
    {
    }

    int32_t IterationStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitIterationStatement(this);
    }

    WhileStatement::WhileStatement(expression_t condition, std::unique_ptr<Statement> body)
        : condition(std::move(condition)), body(std::move(body))
    {
    }

    int32_t WhileStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitWhileStatement(this);
    }

    DoWhileStatement::DoWhileStatement(std::unique_ptr<Statement> body, expression_t condition)
        : body(std::move(body)), condition(std::move(condition))
    {
    }

    int32_t DoWhileStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitDoWhileStatement(this);
    }

    // The body runs at least once before the condition is tested, so a body that always returns is
    // enough.
    bool DoWhileStatement::alwaysReturns()
    {
        return returnsIfPresent(body);
    }

    BlockStatement::BlockStatement(scope_t frame) : frame(std::move(frame)) {}

    BlockStatement::~BlockStatement()
    {
        // Last to first, so a statement never outlives one declared after it.
        while (!statements.empty()) {
            statements.pop_back();
        }
    }

    int32_t BlockStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitBlockStatement(this);
    }

    // Example: { x = 1; return x; } always returns, while { return x; x = 1; } does not, and
    // neither does an empty block.
    bool BlockStatement::alwaysReturns()
    {
        // Only the last statement counts: code after a return makes the
        // block fall through as far as this check is concerned.
        return !statements.empty() && returnsIfPresent(statements.back());
    }

    void BlockStatement::push(std::unique_ptr<Statement> statement)
    {
        statements.push_back(std::move(statement));
    }

    // Requires a non-empty block; the statement returned stays owned by the block.
    Statement* BlockStatement::back() const
    {
        return statements.back().get();
    }

    // Hands ownership of the last statement to the caller and removes it from the block. Requires
    // a non-empty block.
    std::unique_ptr<Statement> BlockStatement::popLast()
    {
        std::unique_ptr<Statement> last = std::move(statements.back());
        statements.pop_back();
        return last;
    }

    SwitchStatement::SwitchStatement(scope_t frame, expression_t condition)
        : BlockStatement(std::move(frame)), condition(std::move(condition))
    {
    }

    int32_t SwitchStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitSwitchStatement(this);
    }

    // A switch reports false even when every one of its case blocks returns.
    bool SwitchStatement::alwaysReturns()
    {
        return false;
    }

    CaseStatement::CaseStatement(scope_t frame, expression_t value)
        : BlockStatement(std::move(frame)), value(std::move(value))
    {
    }

    int32_t CaseStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitCaseStatement(this);
    }

    // A case block reports false whatever its last statement is, overriding the block rule.
    bool CaseStatement::alwaysReturns()
    {
        return false;
    }

    DefaultStatement::DefaultStatement(scope_t frame) : BlockStatement(std::move(frame)) {}

    int32_t DefaultStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitDefaultStatement(this);
    }

    // A default block reports false whatever its last statement is, just like a case block.
    bool DefaultStatement::alwaysReturns()
    {
        return false;
    }

    IfStatement::IfStatement(expression_t condition, std::unique_ptr<Statement> thenStatement,
                             std::unique_ptr<Statement> elseStatement)
        : condition(std::move(condition)), thenStatement(std::move(thenStatement)),
          elseStatement(std::move(elseStatement))
    {
    }

    int32_t IfStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitIfStatement(this);
    }

    // Both branches must return. A missing else fails returnsIfPresent, so "if (c) return 1;"
    // counts as falling through.
    bool IfStatement::alwaysReturns()
    {
        return returnsIfPresent(thenStatement) && returnsIfPresent(elseStatement);
    }

    int32_t BreakStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitBreakStatement(this);
    }

    int32_t ContinueStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitContinueStatement(this);
    }

    ReturnStatement::ReturnStatement(expression_t value) : value(std::move(value)) {}

    int32_t ReturnStatement::accept(StatementVisitor* visitor)
    {
        return visitor->visitReturnStatement(this);
    }

    // The one statement kind in this file that returns by itself. Blocks, ifs and do-whiles derive
    // their answer from it.
    bool ReturnStatement::alwaysReturns()
    {
        return true;
    }

    // ---- AbstractStatementVisitor ----

    int32_t AbstractStatementVisitor::visitEmptyStatement(EmptyStatement* statement)
    {
        return visitStatement(statement);
    }

    int32_t AbstractStatementVisitor::visitExprStatement(ExprStatement* statement)
    {
        return visitStatement(statement);
    }

    // Only the body of the loop is descended into here, and the result of the loop is the result
    // of its body.
    int32_t AbstractStatementVisitor::visitForStatement(ForStatement* statement)
    {
        return acceptIfPresent(statement->body, this);
    }

    int32_t AbstractStatementVisitor::visitIterationStatement(IterationStatement* statement)
    {
        return acceptIfPresent(statement->body, this);
    }

    int32_t AbstractStatementVisitor::visitWhileStatement(WhileStatement* statement)
    {
        return acceptIfPresent(statement->body, this);
    }

    int32_t AbstractStatementVisitor::visitDoWhileStatement(DoWhileStatement* statement)
    {
        return acceptIfPresent(statement->body, this);
    }

    // Every statement is visited in order and the last result is returned. For example, results 1,
    // 0 and 2 give 2, and an empty block gives 0.
    int32_t AbstractStatementVisitor::visitBlockStatement(BlockStatement* statement)
    {
        int32_t result = 0;
        for (const std::unique_ptr<Statement>& inner : statement->statements) {
            result = acceptIfPresent(inner, this);
        }
        return result;
    }

    // Switch, case and default blocks are visited here as plain blocks of their statements.
    int32_t AbstractStatementVisitor::visitSwitchStatement(SwitchStatement* statement)
    {
        return visitBlockStatement(statement);
    }

    int32_t AbstractStatementVisitor::visitCaseStatement(CaseStatement* statement)
    {
        return visitBlockStatement(statement);
    }

    int32_t AbstractStatementVisitor::visitDefaultStatement(DefaultStatement* statement)
    {
        return visitBlockStatement(statement);
    }

    int32_t AbstractStatementVisitor::visitIfStatement(IfStatement* statement)
    {
        // With an else, both branches are visited and the else result is returned; the then result
        // is dropped.
        if (statement->elseStatement) {
            acceptIfPresent(statement->thenStatement, this);
            return statement->elseStatement->accept(this);
        }
        return acceptIfPresent(statement->thenStatement, this);
    }

    int32_t AbstractStatementVisitor::visitBreakStatement(BreakStatement* statement)
    {
        return visitStatement(statement);
    }

    int32_t AbstractStatementVisitor::visitContinueStatement(ContinueStatement* statement)
    {
        return visitStatement(statement);
    }

    int32_t AbstractStatementVisitor::visitReturnStatement(ReturnStatement* statement)
    {
        return visitStatement(statement);
    }

    // Leaf statements end here with result 0 unless a subclass overrides visitStatement.
    int32_t AbstractStatementVisitor::visitStatement(Statement*)
    {
        return 0;
    }

    // ---- ExpressionVisitor ----

    int32_t ExpressionVisitor::visitExprStatement(ExprStatement* statement)
    {
        // visitExpression returns nothing, so the overrides here return 0 and any findings live in
        // the visitor's own state.
        visitExpression(statement->expression);
        return 0;
    }

    int32_t ExpressionVisitor::visitForStatement(ForStatement* statement)
    {
        visitExpression(statement->init);
        visitExpression(statement->condition);
        visitExpression(statement->step);
        return acceptIfPresent(statement->body, this);
    }

    int32_t ExpressionVisitor::visitWhileStatement(WhileStatement* statement)
    {
        visitExpression(statement->condition);
        return acceptIfPresent(statement->body, this);
    }

    int32_t ExpressionVisitor::visitDoWhileStatement(DoWhileStatement* statement)
    {
        // The condition first, although it runs after the body.
        visitExpression(statement->condition);
        return acceptIfPresent(statement->body, this);
    }

    int32_t ExpressionVisitor::visitBlockStatement(BlockStatement* statement)
    {
        const scope_t& frame = statement->frame;
        if (!frame.isNull()) {
            // Variables of the frame are visited first, in frame order, so their initialisers come
            // before any statement of the block.
            for (int32_t i = 0; i < frame.getSize(); ++i) {
                symbol_t symbol = frame[i];
                // Only variable records have initialisers; other records
                // (none are expected in a block) are skipped, not cast.
                if (variable_t* variable = symbol.getDataAs<variable_t>()) {
                    visitExpression(variable->initialiser);
                }
            }
        }
        // The results of the inner statements are ignored; a block always yields 0 here.
        for (const std::unique_ptr<Statement>& inner : statement->statements) {
            acceptIfPresent(inner, this);
        }
        return 0;
    }

    int32_t ExpressionVisitor::visitSwitchStatement(SwitchStatement* statement)
    {
        // The switch condition is visited before the case blocks, and each case's value is visited
        // before that case's statements.
        visitExpression(statement->condition);
        return visitBlockStatement(statement);
    }

    int32_t ExpressionVisitor::visitCaseStatement(CaseStatement* statement)
    {
        visitExpression(statement->value);
        return visitBlockStatement(statement);
    }

    int32_t ExpressionVisitor::visitDefaultStatement(DefaultStatement* statement)
    {
        return visitBlockStatement(statement);
    }

    int32_t ExpressionVisitor::visitIfStatement(IfStatement* statement)
    {
        visitExpression(statement->condition);
        acceptIfPresent(statement->thenStatement, this);
        // Both branches are walked; a missing else is skipped by acceptIfPresent.
        acceptIfPresent(statement->elseStatement, this);
        return 0;
    }

    int32_t ExpressionVisitor::visitReturnStatement(ReturnStatement* statement)
    {
        visitExpression(statement->value);
        return 0;
    }

    void CollectChangesVisitor::visitExpression(expression_t expression)
    {
        // Possible writes accumulate in changes across every expression this visitor is handed.
        expression.collectPossibleWrites(changes);
    }

    void CollectDependenciesVisitor::visitExpression(expression_t expression)
    {
        // Possible reads accumulate in dependencies in the same way.
        expression.collectPossibleReads(dependencies);
    }
}
