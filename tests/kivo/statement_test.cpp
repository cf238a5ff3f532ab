/*
 * Checks the statement tree: which statements count as always returning, what the abstract visitor
 * returns for compound statements and in which order it asks their parts, which expressions an
 * expression visitor sees, how the collect visitors fill a given set and in what order owned
 * statements are destroyed. Statements are built as unique_ptrs and handed to a parent by push or
 * by a constructor, which then owns them. The helpers at the top build leaves and blocks, a fixed
 * set of int symbols, and visitors that record what they are given.
 */
#include "kivo/statement.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace KIVO;
using Constants::ASSIGN;
using Constants::INT;
using Constants::LT;
using Constants::POSTINCREMENT;

namespace
{
    using StatementPtr = std::unique_ptr<Statement>;

    // A bare return with no value; an expression visitor sees it as an empty expression.
    StatementPtr ret()
    {
        return std::make_unique<ReturnStatement>();
    }
    StatementPtr nop()
    {
        return std::make_unique<EmptyStatement>();
    }

    // Each block gets its own fresh root scope; the pointers left in the vector are empty after
    // the moves.
    StatementPtr block(std::vector<StatementPtr> statements)
    {
        auto result = std::make_unique<BlockStatement>(scope_t::createRoot());
        for (StatementPtr& statement : statements) {
            result->push(std::move(statement));
        }
        return result;
    }

    // Collects move-only pointers through a fold expression, because an initializer list would
    // have to copy them.
    template <class... S>
    StatementPtr blockOf(S... statements)
    {
        std::vector<StatementPtr> list;
        (list.push_back(std::move(statements)), ...);
        return block(std::move(list));
    }

    // Symbols x, y, c, i and expressions over them, in one root scope.
    struct Names
    {
        // Members are initialised in declaration order, so the scope and the int type exist before
        // the symbols are added.
        scope_t scope = scope_t::createRoot();
        type_t integer = type_t::createPrimitive(INT);
        symbol_t x = scope.addSymbol("x", integer, nullptr);
        symbol_t y = scope.addSymbol("y", integer, nullptr);
        symbol_t c = scope.addSymbol("c", integer, nullptr);
        symbol_t i = scope.addSymbol("i", integer, nullptr);

        expression_t id(const symbol_t& s) { return expression_t::createIdentifier(s); }
        expression_t num(int32_t v) { return expression_t::createConstant(v); }
        expression_t assign(const symbol_t& s, expression_t value)
        {
            return expression_t::createBinary(ASSIGN, id(s), std::move(value));
        }
        expression_t increment(const symbol_t& s) { return expression_t::createUnary(POSTINCREMENT, id(s)); }
    };

    // A statement that logs its own destruction.
    struct Tracked : EmptyStatement
    {
        // Holds the log by reference, so the log must outlive every Tracked built on it.
        Tracked(std::vector<int>& log, int id) : log(log), id(id) {}
        // Appends its id when destroyed, which lets a test read the destruction order from the
        // log.
        ~Tracked() override { log.push_back(id); }
        std::vector<int>& log;
        int id;
    };

    // Records every expression handed to it, as text ("<empty>" for none).
    struct RecordingExpressionVisitor : ExpressionVisitor
    {
        std::vector<std::string> seen;
        void visitExpression(expression_t e) override
        {
            // An empty expression is recorded as "<empty>" so it can be told apart from the others
            // in the expected lists.
            seen.push_back(e.empty() ? "<empty>" : e.toString());
        }
    };

    // Answers visitStatement with a number given per statement and logs it.
    struct NumberingVisitor : AbstractStatementVisitor
    {
        std::map<const Statement*, int32_t> numbers;
        std::vector<int32_t> visited;
        int32_t visitStatement(Statement* statement) override
        {
            // Statements without an assigned number answer -1; count is checked first so the
            // lookup never inserts into the map.
            int32_t number = numbers.count(statement) ? numbers[statement] : -1;
            visited.push_back(number);
            return number;
        }
    };
}

TEST(Statement, AlwaysReturns)
{
    Names n;
    struct Case
    {
        const char* name;
        // A factory rather than a statement, so the const table holds no move-only pointers and
        // each check gets a fresh tree.
        std::function<StatementPtr()> make;
        bool expected;
    };
    // The rule the rows show: a return returns; a block returns only if its last statement does;
    // an if needs an else with both branches returning; a do-while follows its body, which runs at
    // least once; while, for, iteration, switch, case and default are false here even around a
    // return; a null body counts as not returning.
    const Case cases[] = {
        {"return", [] { return ret(); }, true},
        {"return with value", [&] { return std::make_unique<ReturnStatement>(n.num(1)); }, true},
        {"empty", [] { return nop(); }, false},
        {"expression", [&] { return std::make_unique<ExprStatement>(n.id(n.x)); }, false},
        {"break", [] { return std::make_unique<BreakStatement>(); }, false},
        {"continue", [] { return std::make_unique<ContinueStatement>(); }, false},
        {"empty block", [] { return blockOf(); }, false},
        {"block ending in return", [] { return blockOf(nop(), ret()); }, true},
        {"return followed by empty", [] { return blockOf(ret(), nop()); }, false},
        {"nested block ending in return", [] { return blockOf(nop(), blockOf(ret())); }, true},
        {"if without else", [&] { return std::make_unique<IfStatement>(n.id(n.c), ret()); }, false},
        {"if with both returning", [&] { return std::make_unique<IfStatement>(n.id(n.c), ret(), ret()); },
         true},
        {"if whose then falls through",
         [&] { return std::make_unique<IfStatement>(n.id(n.c), nop(), ret()); }, false},
        {"if whose else falls through",
         [&] { return std::make_unique<IfStatement>(n.id(n.c), ret(), nop()); }, false},
        {"do-while returning", [&] { return std::make_unique<DoWhileStatement>(ret(), n.id(n.c)); }, true},
        {"do-while falling through", [&] { return std::make_unique<DoWhileStatement>(nop(), n.id(n.c)); },
         false},
        {"do-while without body (after a syntax error)",
         [&] { return std::make_unique<DoWhileStatement>(nullptr, n.id(n.c)); }, false},
        {"while returning", [&] { return std::make_unique<WhileStatement>(n.id(n.c), ret()); }, false},
        {"for returning",
         [&] {
             // A for with no init, condition or step is still not counted as always returning.
             return std::make_unique<ForStatement>(expression_t(), expression_t(), expression_t(), ret());
         },
         false},
        {"iteration returning",
         [&] { return std::make_unique<IterationStatement>(n.i, scope_t::createRoot(), ret()); }, false},
        {"switch ending in return",
         [&] {
             // The switch holds a block, and push appends to it.
             auto s = std::make_unique<SwitchStatement>(scope_t::createRoot(), n.id(n.c));
             s->push(ret());
             return StatementPtr(std::move(s));
         },
         false},
        {"case ending in return",
         [&] {
             auto s = std::make_unique<CaseStatement>(scope_t::createRoot(), n.num(1));
             s->push(ret());
             return StatementPtr(std::move(s));
         },
         false},
        {"default ending in return",
         [&] {
             auto s = std::make_unique<DefaultStatement>(scope_t::createRoot());
             s->push(ret());
             return StatementPtr(std::move(s));
         },
         false},
    };
    // The statement built by make is a temporary destroyed at the end of the check.
    for (const Case& c : cases) {
        EXPECT_EQ(c.make()->alwaysReturns(), c.expected) << c.name;
    }
}

TEST(Statement, AbstractVisitorResults)
{
    // Each leaf answers its own number through visitStatement; the table
    // states which number a compound statement passes on and which leaves
    // it asked, in order.
    struct Case
    {
        const char* name;
        std::function<StatementPtr(NumberingVisitor&)> make;
        int32_t result;
        std::vector<int32_t> visited;
    };
    Names n;
    // The leaf's address is its key; moving the unique_ptr later does not move the statement, so
    // the key stays valid.
    auto leaf = [](NumberingVisitor& v, int32_t number) {
        StatementPtr s = nop();
        v.numbers[s.get()] = number;
        return s;
    };
    // Example: the block of leaves 1, 2 and 3 asks them in order and passes on 3, the last result;
    // an empty block passes on 0; an if with an else asks both branches but passes on the else
    // result.
    const Case cases[] = {
        {"empty block", [](NumberingVisitor&) { return blockOf(); }, 0, {}},
        {"block returns its last result",
         [&](NumberingVisitor& v) { return blockOf(leaf(v, 1), leaf(v, 2), leaf(v, 3)); },
         3,
         {1, 2, 3}},
        {"if with else returns the else result",
         [&](NumberingVisitor& v) {
             return std::make_unique<IfStatement>(n.id(n.c), leaf(v, 4), leaf(v, 5));
         },
         5,
         {4, 5}},
        {"if without else returns the then result",
         [&](NumberingVisitor& v) { return std::make_unique<IfStatement>(n.id(n.c), leaf(v, 6)); },
         6,
         {6}},
        {"while returns its body's result",
         [&](NumberingVisitor& v) { return std::make_unique<WhileStatement>(n.id(n.c), leaf(v, 7)); },
         7,
         {7}},
        {"do-while returns its body's result",
         [&](NumberingVisitor& v) { return std::make_unique<DoWhileStatement>(leaf(v, 8), n.id(n.c)); },
         8,
         {8}},
        {"for returns its body's result",
         [&](NumberingVisitor& v) {
             return std::make_unique<ForStatement>(n.id(n.x), n.id(n.c), n.id(n.y), leaf(v, 9));
         },
         9,
         {9}},
        {"iteration returns its body's result",
         [&](NumberingVisitor& v) {
             return std::make_unique<IterationStatement>(n.i, scope_t::createRoot(), leaf(v, 10));
         },
         10,
         {10}},
        {"loop without body (after a syntax error) yields 0",
         [&](NumberingVisitor&) { return std::make_unique<WhileStatement>(n.id(n.c), nullptr); },
         0,
         {}},
        {"switch walks its block",
         [&](NumberingVisitor& v) {
             auto s = std::make_unique<SwitchStatement>(scope_t::createRoot(), n.id(n.c));
             // Cases and defaults are blocks of their own, pushed into the switch's block, so both
             // leaves are asked and the default's 12 comes last.
             auto k = std::make_unique<CaseStatement>(scope_t::createRoot(), n.num(1));
             k->push(leaf(v, 11));
             s->push(std::move(k));
             auto d = std::make_unique<DefaultStatement>(scope_t::createRoot());
             d->push(leaf(v, 12));
             s->push(std::move(d));
             return StatementPtr(std::move(s));
         },
         12,
         {11, 12}},
        {"return goes to visitStatement",
         [&](NumberingVisitor& v) {
             StatementPtr s = ret();
             v.numbers[s.get()] = 13;
             return s;
         },
         13,
         {13}},
    };
    for (const Case& c : cases) {
        // A fresh visitor per case, so numbers and the visit log do not carry over.
        NumberingVisitor visitor;
        StatementPtr statement = c.make(visitor);
        EXPECT_EQ(statement->accept(&visitor), c.result) << c.name;
        EXPECT_EQ(visitor.visited, c.visited) << c.name;
    }
}

TEST(Statement, SwitchUsesOverriddenBlockVisit)
{
    // Adds 100 each time a block is visited, so the number of nested block visits shows in the
    // result.
    struct BlockCounter : AbstractStatementVisitor
    {
        int blocks = 0;
        int32_t visitBlockStatement(BlockStatement* block) override
        {
            ++blocks;
            return AbstractStatementVisitor::visitBlockStatement(block) + 100;
        }
    };
    auto s = std::make_unique<SwitchStatement>(scope_t::createRoot(), expression_t());
    s->push(std::make_unique<DefaultStatement>(scope_t::createRoot()));
    BlockCounter visitor;
    // switch -> overridden block visit -> default -> overridden block visit
    EXPECT_EQ(s->accept(&visitor), 200);
    EXPECT_EQ(visitor.blocks, 2);
}

TEST(Statement, ExpressionVisitorOrder)
{
    Names n;
    // Table: one statement each, and the expressions in the order the
    // visitor must see them.
    struct Case
    {
        const char* name;
        std::function<StatementPtr()> make;
        std::vector<std::string> expected;
    };
    // For, while and if hand over their parts in source order, but a do-while hands over its
    // condition before its body; an iteration hands over only its body, not its symbol; a null
    // loop body adds nothing after the condition.
    const Case cases[] = {
        {"expression", [&] { return std::make_unique<ExprStatement>(n.assign(n.x, n.num(1))); }, {"x = 1"}},
        {"for: init, condition, step, then body",
         [&] {
             // The visitor sees init, condition and step before the body, not in the order they
             // run.
             return std::make_unique<ForStatement>(
                 n.assign(n.i, n.num(0)), expression_t::createBinary(LT, n.id(n.i), n.num(3)),
                 n.increment(n.i), std::make_unique<ExprStatement>(n.increment(n.y)));
         },
         {"i = 0", "i < 3", "i++", "y++"}},
        {"while: condition, then body",
         [&] {
             return std::make_unique<WhileStatement>(n.id(n.c), std::make_unique<ExprStatement>(n.id(n.y)));
         },
         {"c", "y"}},
        {"do-while: condition before body",
         [&] {
             return std::make_unique<DoWhileStatement>(std::make_unique<ExprStatement>(n.increment(n.y)),
                                                       n.id(n.c));
         },
         {"c", "y++"}},
        {"if: condition, then, else",
         [&] {
             // The else return has no value, so the visitor sees an empty expression for it.
             return std::make_unique<IfStatement>(n.id(n.c), std::make_unique<ReturnStatement>(n.id(n.x)),
                                                  ret());
         },
         {"c", "x", "<empty>"}},
        {"switch: condition, case value, case body, default body",
         [&] {
             auto s = std::make_unique<SwitchStatement>(scope_t::createRoot(), n.id(n.c));
             auto k = std::make_unique<CaseStatement>(scope_t::createRoot(), n.num(1));
             k->push(std::make_unique<ExprStatement>(n.assign(n.x, n.num(2))));
             s->push(std::move(k));
             auto d = std::make_unique<DefaultStatement>(scope_t::createRoot());
             d->push(std::make_unique<ExprStatement>(n.assign(n.x, n.num(3))));
             s->push(std::move(d));
             return StatementPtr(std::move(s));
         },
         {"c", "1", "x = 2", "x = 3"}},
        {"iteration: the body only",
         [&] {
             return std::make_unique<IterationStatement>(n.i, scope_t::createRoot(),
                                                         std::make_unique<ExprStatement>(n.id(n.i)));
         },
         {"i"}},
        {"loop without body", [&] { return std::make_unique<WhileStatement>(n.id(n.c), nullptr); }, {"c"}},
    };
    for (const Case& c : cases) {
        RecordingExpressionVisitor visitor;
        StatementPtr statement = c.make();
        // An expression visitor answers 0 for every statement kind in the table.
        EXPECT_EQ(statement->accept(&visitor), 0) << c.name;
        EXPECT_EQ(visitor.seen, c.expected) << c.name;
    }
}

TEST(Statement, ExpressionVisitorVisitsInitialisersOfTheBlockFrame)
{
    Names n;
    // The block's frame is a child scope whose symbols carry variable records as their third
    // argument.
    scope_t frame = scope_t::createChild(n.scope);
    variable_t v;
    v.initialiser = n.num(7);
    // v and w are passed as the symbols' data, so they must outlive the blocks that read them.
    v.symbol = frame.addSymbol("v", n.integer, &v);
    variable_t w;  // no initialiser: still handed over, as an empty expression
    w.symbol = frame.addSymbol("w", n.integer, &w);
    frame.addSymbol("p", n.integer, nullptr);  // no record: skipped

    // Even with no statements, the block hands over the frame's initialisers, in the order the
    // symbols were added.
    BlockStatement empty(frame);
    RecordingExpressionVisitor visitor;
    EXPECT_EQ(empty.accept(&visitor), 0);
    EXPECT_EQ(visitor.seen, (std::vector<std::string>{"7", "<empty>"}));

    BlockStatement body(frame);
    body.push(std::make_unique<ExprStatement>(n.id(n.x)));
    RecordingExpressionVisitor second;
    body.accept(&second);
    // The frame's initialisers come before the block's statements.
    EXPECT_EQ(second.seen, (std::vector<std::string>{"7", "<empty>", "x"}));
}

TEST(Statement, CollectVisitorsAddToTheGivenSet)
{
    Names n;
    // z is in the scope but not in the body, so finding it afterwards shows that the visitors only
    // add to the set they are given.
    symbol_t z = n.scope.addSymbol("z", n.integer, nullptr);
    BlockStatement body(scope_t::createRoot());
    body.push(std::make_unique<ExprStatement>(n.assign(n.x, n.id(n.c))));
    body.push(std::make_unique<ExprStatement>(n.increment(n.y)));

    std::set<symbol_t> changes{z};
    CollectChangesVisitor collectChanges(changes);
    body.accept(&collectChanges);
    // Assigning x and incrementing y count as changes; c, only read, does not.
    EXPECT_EQ(changes, (std::set<symbol_t>{n.x, n.y, z}));

    std::set<symbol_t> depends{z};
    CollectDependenciesVisitor collectDepends(depends);
    body.accept(&collectDepends);
    // Dependencies take in every symbol the body reads or writes: c, and x and y as well.
    EXPECT_EQ(depends, (std::set<symbol_t>{n.x, n.y, n.c, z}));
}

TEST(Statement, BlockDeletesItsStatementsLastToFirst)
{
    std::vector<int> log;
    {
        BlockStatement block(scope_t::createRoot());
        block.push(std::make_unique<Tracked>(log, 1));
        block.push(std::make_unique<Tracked>(log, 2));
        block.push(std::make_unique<Tracked>(log, 3));
    }
    // The block destroys its statements from last to first, the reverse of the push order.
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
}

TEST(Statement, CompoundStatementsOwnWhatTheyArePoppedInto)
{
    // The builder's way: parts are pushed, then popped into the compound
    // statement that replaces them. Every part is deleted exactly once.
    std::vector<int> log;
    Names n;
    {
        BlockStatement block(scope_t::createRoot());
        block.push(std::make_unique<Tracked>(log, 1));
        block.push(std::make_unique<Tracked>(log, 2));
        // back gives the last pushed statement without taking ownership; the cast relies on it
        // being a Tracked.
        EXPECT_EQ(static_cast<Tracked*>(block.back())->id, 2);
        // popLast hands over the last statement, so the else part, pushed second, comes off first.
        StatementPtr elsePart = block.popLast();
        StatementPtr thenPart = block.popLast();
        EXPECT_TRUE(block.empty());
        block.push(std::make_unique<IfStatement>(n.id(n.c), std::move(thenPart), std::move(elsePart)));
        block.push(std::make_unique<WhileStatement>(n.id(n.c), std::make_unique<Tracked>(log, 3)));
        // Built with a null body; destroying it logs nothing.
        auto loop = std::make_unique<IterationStatement>(n.i, scope_t::createRoot(), nullptr);
        block.push(std::move(loop));  // body never set: a syntax error cut it off
        EXPECT_TRUE(log.empty());
    }
    // Reverse order again: the while body 3 first, then the if's parts, its else part 2 before its
    // then part 1.
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
}
