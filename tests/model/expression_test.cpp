/*
 * Tests the expression tree: negation shapes, clause normalisation, the trivial and convex flags,
 * and evaluation with wrap-around arithmetic. It also covers visitor order, rejection of
 * non-trivial operands, destruction order and how evaluation exceptions pass through. Expressions
 * are held through ExpressionHandle, and the tests read reference counts to check sharing and
 * release. TestState supplies the state that expressions are evaluated against.
 */
#include "model/expression.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "model/exceptions.h"
#include "test_state.h"

using model::Bug;
using model::CannotEvaluateExpression;
using model::ClauseList;
using model::CommaExpression;
using model::Constant;
using model::Expression;
using model::ExpressionHandle;
using model::ExpressionVisitor;
using model::IncrementMeta;
using model::NotExpression;
using model::Product;
using model::PublicState;

using model_test::Action;
using model_test::ClockPart;
using model_test::TestState;

namespace
{
    // Wraps a new Constant in a handle, which holds the only reference to it.
    ExpressionHandle constant(int32_t value)
    {
        return ExpressionHandle(new Constant(value));
    }

    // Records each overridden visitor hook as a string in call order, so a whole traversal can be
    // compared against one vector. Hooks it does not override leave no entry.
    struct RecordingVisitor : ExpressionVisitor
    {
        std::vector<std::string> calls;
        void visitProduct(Product&) override { calls.push_back("product"); }
        void visitCommaExpression(CommaExpression&) override { calls.push_back("comma"); }
        void visitConstant(Constant& c) override
        {
            calls.push_back("constant " + std::to_string(c.getValue()));
        }
        void visitNotExpression(NotExpression&) override { calls.push_back("not"); }
    };

    TEST(Expression, NegationShapes)
    {
        ExpressionHandle c = constant(4);
        ExpressionHandle negated = c->negate();
        auto* notExpression = dynamic_cast<NotExpression*>(negated.get());
        ASSERT_NE(nullptr, notExpression);
        EXPECT_EQ(c.get(), notExpression->getOperand().get());
        // The count of 2 is c itself plus the NotExpression's reference to its operand, which
        // shows the operand is shared rather than copied.
        EXPECT_EQ(2, c->getRefCount());

        // Negating a negation gives back the very operand, not a double negation.
        ExpressionHandle twice = negated->negate();
        EXPECT_EQ(c.get(), twice.get());
        // twice is a third handle to the same constant, so the count rises to 3.
        EXPECT_EQ(3, c->getRefCount());

        TestState state;
        // Negating 4 gives 0, while the double negation still evaluates to 4.
        EXPECT_EQ(0, negated->evaluate(state));
        EXPECT_EQ(4, twice->evaluate(state));
    }

    TEST(Expression, NormaliseAppendsOneClauseOfItself)
    {
        ExpressionHandle a = constant(1), b = constant(2);
        ClauseList clauses;
        a->normalise(clauses);
        // The first clause is grown after it was appended. The next normalise must start a new
        // clause rather than change this one.
        clauses.back().push_back(b);  // a clause of two, which must stay as it is
        b->normalise(clauses);
        ASSERT_EQ(2u, clauses.size());
        EXPECT_EQ(2u, clauses[0].size());
        ASSERT_EQ(1u, clauses[1].size());
        EXPECT_EQ(b.get(), clauses[1][0].get());
    }

    TEST(Expression, TrivialFamilyIsTrivialAndConvex)
    {
        // One of each expression kind built only from trivial parts, including a negation and an
        // IncrementMeta. Every one must set both flags.
        ExpressionHandle all[] = {constant(1), ExpressionHandle(new Product(constant(1), constant(2))),
                                  ExpressionHandle(new CommaExpression(constant(1), constant(2))),
                                  constant(0)->negate(), ExpressionHandle(new IncrementMeta(0))};
        for (const ExpressionHandle& e : all) {
            EXPECT_TRUE(e->trivial);
            EXPECT_TRUE(e->convex);
        }
    }

    TEST(Expression, Values)
    {
        struct Case
        {
            ExpressionHandle expression;
            int32_t expected;
        };
        // Product wraps like 32-bit machine arithmetic: INT_MAX times 2 gives -2, and INT_MIN
        // times -1 gives INT_MIN. Negation maps 0 to 1 and any non-zero value, negative ones
        // included, to 0. A comma yields its second operand.
        Case cases[] = {
            {ExpressionHandle(new Product(constant(INT_MAX), constant(2))), -2},  // wraps
            {ExpressionHandle(new Product(constant(INT_MIN), constant(-1))), INT_MIN},
            {ExpressionHandle(new Product(constant(-6), constant(7))), -42},
            {constant(0)->negate(), 1},
            {constant(-5)->negate(), 0},
            {constant(1)->negate(), 0},
            {ExpressionHandle(new CommaExpression(constant(3), constant(9))), 9},
        };
        TestState state;
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            // The case index is streamed so that a failure names the entry that broke.
            EXPECT_EQ(cases[i].expected, cases[i].expression->evaluate(state)) << "case " << i;
        }
    }

    TEST(Expression, CommaKeepsTheEffectsOfItsFirstOperand)
    {
        TestState state;
        state.metas = {10, 20};
        // IncrementMeta(1) raises metas[1] from 20 to 21, while the comma's value is the constant
        // 5. metas[0] stays at 10, so only the indexed meta changes.
        ExpressionHandle e(new CommaExpression(ExpressionHandle(new IncrementMeta(1)), constant(5)));
        EXPECT_EQ(5, e->evaluate(state));
        EXPECT_EQ(21, state.metas[1]);
        EXPECT_EQ(10, state.metas[0]);
    }

    // Regression: a meta value at INT_MAX overflowed a signed int when incremented.
    TEST(Expression, IncrementMetaWrapsLikeTheMachine)
    {
        TestState state;
        state.metas = {INT_MAX};
        // The increment evaluates to 0 and leaves the meta at INT_MIN, which is INT_MAX plus one
        // wrapped.
        EXPECT_EQ(0, IncrementMeta(0).evaluate(state));
        EXPECT_EQ(INT_MIN, state.metas[0]);
    }

    TEST(Expression, VisitorSeesOperandsBeforeTheirParent)
    {
        ExpressionHandle product(new Product(constant(1), constant(2)));
        ExpressionHandle tree = product->negate();
        RecordingVisitor visitor;
        tree->accept(visitor);
        // Operands are visited left to right before their parent: the two constants, then the
        // product, then the negation above it.
        EXPECT_EQ((std::vector<std::string>{"constant 1", "constant 2", "product", "not"}), visitor.calls);

        RecordingVisitor commaVisitor;
        ExpressionHandle comma(new CommaExpression(ExpressionHandle(new IncrementMeta(0)), tree));
        comma->accept(commaVisitor);  // IncrementMeta has no hook
        EXPECT_EQ((std::vector<std::string>{"constant 1", "constant 2", "product", "not", "comma"}),
                  commaVisitor.calls);
    }

    TEST(Expression, NonTrivialOperandsAreBugsAndAreReleased)
    {
        // ClockPart is the non-trivial operand. Each constructor below must throw Bug on it, as
        // Product must on an empty handle.
        ExpressionHandle clock(new ClockPart(1));
        ExpressionHandle one = constant(1);
        EXPECT_THROW(Product(one, clock), Bug);
        EXPECT_THROW(Product(clock, one), Bug);
        EXPECT_THROW(CommaExpression(one, clock), Bug);
        EXPECT_THROW(NotExpression{clock}, Bug);
        EXPECT_THROW(Product(one, ExpressionHandle()), Bug);
        // Both counts being back at 1 shows that the throwing constructors kept no references to
        // their operands.
        EXPECT_EQ(1, clock->getRefCount());
        EXPECT_EQ(1, one->getRefCount());
        // These blocks check the exact message text. The EXPECT_THROW lines above already check
        // that something is thrown.
        try {
            Product(one, clock);
        } catch (const Bug& bug) {
            EXPECT_STREQ("BinaryExpression used with non-trivial expressions.", bug.what());
        }
        try {
            NotExpression{clock};
        } catch (const Bug& bug) {
            EXPECT_STREQ("NotExpression used with non-trivial expression.", bug.what());
        }
    }

    TEST(Expression, DestroyingReleasesSecondOperandThenFirst)
    {
        std::vector<int32_t> order;
        // Logs its own value when destroyed, so the order in which Product releases its operands
        // can be observed.
        struct Logged : Constant
        {
            std::vector<int32_t>* order;
            Logged(int32_t v, std::vector<int32_t>* order) : Constant(v), order(order) {}
            ~Logged() override { order->push_back(getValue()); }
        };
        {
            ExpressionHandle p(new Product(ExpressionHandle(new Logged(1, &order)),
                                           ExpressionHandle(new Logged(2, &order))));
        }
        // The second operand, 2, is destroyed before the first, 1.
        EXPECT_EQ((std::vector<int32_t>{2, 1}), order);
    }

    // A failure of model code must reach the engine as it was raised, never end the process.
    TEST(Expression, EvaluationFailuresPassThroughUnchanged)
    {
        // Throws CannotEvaluateExpression with a message and a position pair. It is placed as an
        // operand in each kind of tree below.
        ExpressionHandle failing(new Action(
            [](PublicState&) -> int32_t { throw CannotEvaluateExpression("Division by zero", 4, 9); }));
        ExpressionHandle trees[] = {ExpressionHandle(new Product(constant(2), failing)),
                                    ExpressionHandle(new CommaExpression(failing, constant(1))),
                                    failing->negate()};
        TestState state;
        // Each tree must let the exception out with its message and position intact, wherever the
        // failing action sits.
        for (const ExpressionHandle& tree : trees) {
            try {
                tree->evaluate(state);
                ADD_FAILURE() << "no exception";
            } catch (const CannotEvaluateExpression& error) {
                EXPECT_STREQ("Division by zero", error.what());
                EXPECT_EQ(std::make_pair(4, 9), error.getPosition());
            }
        }
        ExpressionHandle bug(new Action([](PublicState&) -> int32_t { throw Bug("inner"); }));
        // A Bug thrown inside an operand must also leave evaluate as a Bug.
        EXPECT_THROW(ExpressionHandle(new Product(bug, constant(1)))->evaluate(state), Bug);
    }
}
