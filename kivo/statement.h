#ifndef ZALMIR_KIVO_STATEMENT_H
#define ZALMIR_KIVO_STATEMENT_H

#include "kivo/expression.h"
#include "kivo/symbols.h"
#include "kivo/system.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace KIVO
{
    class StatementVisitor;

    /// A node of a function body. Statements are built once by the system
    /// builder and are immutable afterwards, except a block's sequence while
    /// the body is being assembled. Compound statements own their
    /// sub-statements; a null sub-statement (a loop body lost to a syntax
    /// error) is tolerated everywhere.
    class Statement
    {
    public:
        virtual ~Statement() = default;

        /// Calls the visitor operation of this statement's own class and
        /// returns its result.
        virtual int32_t accept(StatementVisitor* visitor) = 0;

        /// True when every path through the statement ends in a return.
        virtual bool alwaysReturns();

    protected:
        Statement() = default;
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
    };

    class EmptyStatement : public Statement
    {
    public:
        EmptyStatement() = default;
        int32_t accept(StatementVisitor* visitor) override;
    };

    class ExprStatement : public Statement
    {
    public:
        expression_t expression;

        explicit ExprStatement(expression_t expression);
        int32_t accept(StatementVisitor* visitor) override;
    };

    class ForStatement : public Statement
    {
    public:
        expression_t init;
        expression_t condition;
        expression_t step;
        std::unique_ptr<Statement> body;

        ForStatement(expression_t init, expression_t condition, expression_t step,
                     std::unique_ptr<Statement> body);
        int32_t accept(StatementVisitor* visitor) override;
    };

    /// Iteration over the values of a type: for (symbol : type) body.
    class IterationStatement : public Statement
    {
    public:
        scope_t frame;                    ///< the scope holding the loop variable
        symbol_t symbol;                  ///< the loop variable
        std::unique_ptr<Statement> body;  ///< may be set after construction

        IterationStatement(symbol_t symbol, scope_t frame, std::unique_ptr<Statement> body);
        int32_t accept(StatementVisitor* visitor) override;
    };

    class WhileStatement : public Statement
    {
    public:
        expression_t condition;
        std::unique_ptr<Statement> body;

        WhileStatement(expression_t condition, std::unique_ptr<Statement> body);
        int32_t accept(StatementVisitor* visitor) override;
    };

    class DoWhileStatement : public Statement
    {
    public:
        std::unique_ptr<Statement> body;
        expression_t condition;

        DoWhileStatement(std::unique_ptr<Statement> body, expression_t condition);
        int32_t accept(StatementVisitor* visitor) override;
        /// The result of the body.
        bool alwaysReturns() override;
    };

    /// A block: owns its statements and carries its own scope `frame`. The
    /// inherited declarations part keeps a null scope of its own in blocks
    /// made by the system builder (the block's declarations live in `frame`,
    /// its variables are listed on the enclosing function).
    class BlockStatement : public Statement, public declarations_t
    {
    public:
        using sequence_t = std::vector<std::unique_ptr<Statement>>;
        using iterator = sequence_t::iterator;
        using const_iterator = sequence_t::const_iterator;

        sequence_t statements;
        scope_t frame;  ///< the block's own scope (hides declarations_t::frame)

        explicit BlockStatement(scope_t frame);
        /// Deletes the statements from the last to the first.
        ~BlockStatement() override;

        int32_t accept(StatementVisitor* visitor) override;
        /// False for an empty block, else the result of the last statement.
        bool alwaysReturns() override;

        /// Appends a statement; the block takes ownership.
        void push(std::unique_ptr<Statement> statement);
        /// The last statement. Requires: the block is not empty.
        Statement* back() const;
        /// Takes the last statement off the block; the caller owns it.
        /// Requires: the block is not empty.
        std::unique_ptr<Statement> popLast();

        bool empty() const { return statements.empty(); }
        iterator begin() { return statements.begin(); }
        iterator end() { return statements.end(); }
        const_iterator begin() const { return statements.begin(); }
        const_iterator end() const { return statements.end(); }
    };

    class SwitchStatement : public BlockStatement
    {
    public:
        expression_t condition;

        SwitchStatement(scope_t frame, expression_t condition);
        int32_t accept(StatementVisitor* visitor) override;
        bool alwaysReturns() override;
    };

    class CaseStatement : public BlockStatement
    {
    public:
        expression_t value;

        CaseStatement(scope_t frame, expression_t value);
        int32_t accept(StatementVisitor* visitor) override;
        bool alwaysReturns() override;
    };

    class DefaultStatement : public BlockStatement
    {
    public:
        explicit DefaultStatement(scope_t frame);
        int32_t accept(StatementVisitor* visitor) override;
        bool alwaysReturns() override;
    };

    class IfStatement : public Statement
    {
    public:
        expression_t condition;
        std::unique_ptr<Statement> thenStatement;
        std::unique_ptr<Statement> elseStatement;  ///< null without else

        IfStatement(expression_t condition, std::unique_ptr<Statement> thenStatement,
                    std::unique_ptr<Statement> elseStatement = nullptr);
        int32_t accept(StatementVisitor* visitor) override;
        /// True when both branches exist and always return.
        bool alwaysReturns() override;
    };

    class BreakStatement : public Statement
    {
    public:
        BreakStatement() = default;
        int32_t accept(StatementVisitor* visitor) override;
    };

    class ContinueStatement : public Statement
    {
    public:
        ContinueStatement() = default;
        int32_t accept(StatementVisitor* visitor) override;
    };

    class ReturnStatement : public Statement
    {
    public:
        expression_t value;  ///< empty for a return without value

        ReturnStatement() = default;
        explicit ReturnStatement(expression_t value);
        int32_t accept(StatementVisitor* visitor) override;
        bool alwaysReturns() override;
    };

    /// Double dispatch over statements; every operation is abstract.
    class StatementVisitor
    {
    public:
        virtual ~StatementVisitor() = default;
        virtual int32_t visitEmptyStatement(EmptyStatement* statement) = 0;
        virtual int32_t visitExprStatement(ExprStatement* statement) = 0;
        virtual int32_t visitForStatement(ForStatement* statement) = 0;
        virtual int32_t visitIterationStatement(IterationStatement* statement) = 0;
        virtual int32_t visitWhileStatement(WhileStatement* statement) = 0;
        virtual int32_t visitDoWhileStatement(DoWhileStatement* statement) = 0;
        virtual int32_t visitBlockStatement(BlockStatement* statement) = 0;
        virtual int32_t visitSwitchStatement(SwitchStatement* statement) = 0;
        virtual int32_t visitCaseStatement(CaseStatement* statement) = 0;
        virtual int32_t visitDefaultStatement(DefaultStatement* statement) = 0;
        virtual int32_t visitIfStatement(IfStatement* statement) = 0;
        virtual int32_t visitBreakStatement(BreakStatement* statement) = 0;
        virtual int32_t visitContinueStatement(ContinueStatement* statement) = 0;
        virtual int32_t visitReturnStatement(ReturnStatement* statement) = 0;
    };

    /// Defaults that descend into sub-statements and end in visitStatement.
    /// A missing (null) body is not visited and yields 0.
    class AbstractStatementVisitor : public StatementVisitor
    {
    public:
        /// visitStatement.
        int32_t visitEmptyStatement(EmptyStatement* statement) override;
        /// visitStatement.
        int32_t visitExprStatement(ExprStatement* statement) override;
        /// The body's result.
        int32_t visitForStatement(ForStatement* statement) override;
        /// The body's result.
        int32_t visitIterationStatement(IterationStatement* statement) override;
        /// The body's result.
        int32_t visitWhileStatement(WhileStatement* statement) override;
        /// The body's result.
        int32_t visitDoWhileStatement(DoWhileStatement* statement) override;
        /// Accepts every statement in order; the last result, 0 when empty.
        int32_t visitBlockStatement(BlockStatement* statement) override;
        /// visitBlockStatement, dispatched virtually.
        int32_t visitSwitchStatement(SwitchStatement* statement) override;
        /// visitBlockStatement, dispatched virtually.
        int32_t visitCaseStatement(CaseStatement* statement) override;
        /// visitBlockStatement, dispatched virtually.
        int32_t visitDefaultStatement(DefaultStatement* statement) override;
        /// Accepts the then branch, then returns the else branch's result
        /// when there is one; otherwise the then branch's result.
        int32_t visitIfStatement(IfStatement* statement) override;
        /// visitStatement.
        int32_t visitBreakStatement(BreakStatement* statement) override;
        /// visitStatement.
        int32_t visitContinueStatement(ContinueStatement* statement) override;
        /// visitStatement.
        int32_t visitReturnStatement(ReturnStatement* statement) override;
        /// Returns 0.
        virtual int32_t visitStatement(Statement* statement);
    };

    /// Hands every expression of a statement to visitExpression, before the
    /// statement's sub-statements (also for do-while). Blocks first visit the
    /// initialisers of the variables declared in their frame.
    class ExpressionVisitor : public AbstractStatementVisitor
    {
    public:
        int32_t visitExprStatement(ExprStatement* statement) override;
        int32_t visitForStatement(ForStatement* statement) override;
        int32_t visitWhileStatement(WhileStatement* statement) override;
        int32_t visitDoWhileStatement(DoWhileStatement* statement) override;
        int32_t visitBlockStatement(BlockStatement* statement) override;
        int32_t visitSwitchStatement(SwitchStatement* statement) override;
        int32_t visitCaseStatement(CaseStatement* statement) override;
        int32_t visitDefaultStatement(DefaultStatement* statement) override;
        int32_t visitIfStatement(IfStatement* statement) override;
        /// Also called with the empty expression of a return without value.
        int32_t visitReturnStatement(ReturnStatement* statement) override;

        virtual void visitExpression(expression_t expression) = 0;
    };

    /// Adds the symbols a body may write to a caller-owned set (not cleared
    /// first). Must not outlive the set.
    class CollectChangesVisitor : public ExpressionVisitor
    {
    public:
        explicit CollectChangesVisitor(std::set<symbol_t>& changes) : changes(changes) {}
        void visitExpression(expression_t expression) override;

    private:
        std::set<symbol_t>& changes;
    };

    /// Adds the symbols a body may read to a caller-owned set (not cleared
    /// first). Must not outlive the set.
    class CollectDependenciesVisitor : public ExpressionVisitor
    {
    public:
        explicit CollectDependenciesVisitor(std::set<symbol_t>& dependencies) : dependencies(dependencies) {}
        void visitExpression(expression_t expression) override;

    private:
        std::set<symbol_t>& dependencies;
    };
}

#endif
