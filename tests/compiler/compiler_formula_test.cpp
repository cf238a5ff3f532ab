/*
 * These tests feed expressions over a fixed set of globals through compileFormula and check the
 * results. Clock comparisons become normal-form ClockConstraints, out-of-window bounds become
 * errors, quantifiers are unrolled, and formulas mixing clock and integer parts get their own
 * shapes. The describe helpers render a handle or a constraint as short text, and constraints
 * joins a ClockExpr's list. Tests then compare whole strings, so any change in term kind,
 * strictness, clock set or bound range shows as a difference.
 */
#include "compiler_fixture.h"

#include "compiler/program_expression.h"
#include "model/clock_expression.h"
#include "model/exceptions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using model::AndExpr;
using model::ClockConstraint;
using model::ClockExpr;
using model::CompileError;
using model::Constant;
using model::ExpressionHandle;
using model::OrExpr;
using model::Product;

using compiler::ProgramExpression;
using compiler::Variable;

using namespace compiler_test;

namespace
{
    // Indices: 0 t(0), 1 x, 2 y, 3-5 c (clocks 3, 4, 5), 6 z, 7 i, 8 big.
    struct CompilerFormulaTest : CompilerTest
    {
        CompilerFormulaTest()
        {
            load("clock x, y; clock c[3]; int[0,10] z; int[0,2] i; int[0,2000000000] big;"
                 " process P() { state A; init A; } system P;");
            // Only the globals are compiled, with the optimiser off, so terms such as -1*5 stay as
            // products rather than being folded.
            compileGlobals();
        }

        ExpressionHandle formula(const std::string& text)
        {
            // The empty handle is the deadlock argument, which DeadlockIsTheGivenExpression shows
            // is returned unchanged for a deadlock expression.
            return compiler->compileFormula(parse(text), ExpressionHandle());
        }

        /// The constant value of a handle, or a marker text for other kinds.
        static std::string describe(const ExpressionHandle& e)
        {
            if (const Constant* c = dynamic_cast<const Constant*>(e.get())) {
                return std::to_string(c->getValue());
            }
            if (const Variable* v = dynamic_cast<const Variable*>(e.get())) {
                return "var" + std::to_string(v->index);
            }
            if (const Product* p = dynamic_cast<const Product*>(e.get())) {
                return describe(p->getFirst()) + "*" + describe(p->getSecond());
            }
            if (dynamic_cast<const ProgramExpression*>(e.get()) != nullptr) {
                return "code";
            }
            // Any other kind shows as "?", so an unexpected shape fails the comparison visibly.
            return "?";
        }

        static std::string describe(const ClockConstraint& c)
        {
            // Renders "x - y op bound", the clock indices each side may denote, and the bound's
            // value range. For example, "x - y <= z + 3" with z in [0,10] gives [3,13].
            std::string text = describe(c.x) + " - " + describe(c.y) + (c.strict ? " < " : " <= ")
                               + describe(c.bound) + " {";
            for (int32_t k : *c.xClocks) {
                text += std::to_string(k) + ",";
            }
            text += "} {";
            for (int32_t k : *c.yClocks) {
                text += std::to_string(k) + ",";
            }
            return text + "} [" + std::to_string(c.lower) + "," + std::to_string(c.upper) + "]";
        }

        std::string constraints(const std::string& text)
        {
            const ExpressionHandle e = formula(text);
            const ClockExpr* clock = dynamic_cast<const ClockExpr*>(e.get());
            // A non-clock result becomes a marker string, so the test fails by comparison rather
            // than crashing on a null.
            if (clock == nullptr) {
                return "not a ClockExpr";
            }
            std::string all;
            for (const ClockConstraint& c : clock->constraints) {
                all += (all.empty() ? "" : "; ") + describe(c);
            }
            return all;
        }
    };
}

TEST_F(CompilerFormulaTest, NormalFormsOfClockComparisons)
{
    struct Case
    {
        const char* formula;
        const char* constraints;
    };
    // As the next test shows, 1073741822 is the largest accepted bound. "c[i]" may denote clocks
    // 3, 4 or 5 because i ranges over [0,2], and "x == 3" splits into an upper constraint and a
    // lower one.
    const Case cases[] = {
        {"x < 5", "var1 - 0 < 5 {1,} {} [5,5]"},
        // Both mean x > 5, built differently: the code of -5 against -1 * 5.
        {"5 < x", "0 - var1 < code {} {1,} [-5,-5]"},
        {"x > 5", "0 - var1 < -1*5 {} {1,} [-5,-5]"},
        {"x >= 5", "0 - var1 <= -1*5 {} {1,} [-5,-5]"},
        {"x <= y", "var1 - var2 <= 0 {1,} {2,} [0,0]"},
        {"x - y <= z + 3", "var1 - var2 <= code {1,} {2,} [3,13]"},
        {"x == 3", "var1 - 0 <= 3 {1,} {} [3,3]; 0 - var1 <= -1*3 {} {1,} [-3,-3]"},
        {"c[i] < 5", "code - 0 < 5 {3,4,5,} {} [5,5]"},
        {"x < 5 && y < 3", "var1 - 0 < 5 {1,} {} [5,5]; var2 - 0 < 3 {2,} {} [3,3]"},
        {"!(x < 5)", "0 - var1 <= -1*5 {} {1,} [-5,-5]"},
        // A forall over clock bounds merges into one conjunction, in value order.
        {"forall (k : int[0,2]) c[k] < 5", "code - 0 < 5 {3,} {} [5,5]; code - 0 < 5 {4,} {} [5,5]; "
                                           "code - 0 < 5 {5,} {} [5,5]"},
        {"x <= 1073741822", "var1 - 0 <= 1073741822 {1,} {} [1073741822,1073741822]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.constraints, constraints(c.formula)) << c.formula;
    }
}

TEST_F(CompilerFormulaTest, BoundsOutsideTheWindowAreCompileErrorsAtTheComparison)
{
    // Each text's bound range leaves the window: 1073741823, a negated -1073741823, big's upper
    // limit of 2000000000, and z + 1073741820 reaching 1073741830.
    for (const char* text : {"x <= 1073741823", "x > -1073741823", "x < big", "x - y <= z + 1073741820"}) {
        const KIVO::expression_t e = parse(text);
        try {
            compiler->compileFormula(e, ExpressionHandle());
            ADD_FAILURE() << text << ": no error";
        } catch (const CompileError& error) {
            EXPECT_STREQ("$Out_of_range_clock_constraint", error.what()) << text;
            // The error is placed at the whole comparison expression's position.
            EXPECT_EQ(std::make_pair(e.getPosition().start, e.getPosition().end), error.getPosition())
                << text;
        }
    }
}

TEST_F(CompilerFormulaTest, MixedAndQuantifiedFormulas)
{
    const ExpressionHandle mixed = formula("x < 5 && z == 2");
    ASSERT_NE(nullptr, dynamic_cast<const AndExpr*>(mixed.get()));
    // A mixed formula keeps its clock part as the left side of the AndExpr.
    EXPECT_NE(nullptr, dynamic_cast<const ClockExpr*>(dynamic_cast<const AndExpr*>(mixed.get())->left.get()));

    const ExpressionHandle trivial = formula("z == 2");
    EXPECT_TRUE(trivial->trivial);
    EXPECT_NE(nullptr, dynamic_cast<const ProgramExpression*>(trivial.get()));

    const ExpressionHandle exists = formula("exists (k : int[0,2]) c[k] < 5");
    const OrExpr* outer = dynamic_cast<const OrExpr*>(exists.get());
    ASSERT_NE(nullptr, outer);
    // The three unrolled copies form an OR tree nested to the left, with the last copy as the
    // right-hand ClockExpr.
    EXPECT_NE(nullptr, dynamic_cast<const OrExpr*>(outer->left.get()));
    EXPECT_NE(nullptr, dynamic_cast<const ClockExpr*>(outer->right.get()));

    // An empty bound range [2,0] gives the shared constants: 1 for forall and 0 for exists.
    EXPECT_EQ(compiler->makeConstant(1).get(), formula("forall (k : int[2,0]) c[k] < 5").get());
    EXPECT_EQ(compiler->makeConstant(0).get(), formula("exists (k : int[2,0]) c[k] < 5").get());

    const ExpressionHandle differs = formula("x != 3");
    EXPECT_NE(nullptr, dynamic_cast<const OrExpr*>(differs.get()));
}

TEST_F(CompilerFormulaTest, DeadlockIsTheGivenExpression)
{
    const ExpressionHandle deadlock(new Constant(42));
    KIVO::expression_t typed = KIVO::expression_t::createDeadlock();
    // The expression is given the constraint type that compileFormula expects, and the same
    // pointer must come back.
    typed.setType(KIVO::type_t::createPrimitive(KIVO::Constants::CONSTRAINT));
    EXPECT_EQ(deadlock.get(), compiler->compileFormula(typed, deadlock).get());
}

TEST_F(CompilerFormulaTest, UnrolledCopiesCompileEachClockTermOnceAndKeepTheirOwnClocks)
{
    // c[j] changes with the outer bound only, c[k] with the inner one, c[i]
    // with neither: each copy must still denote its own clocks.
    const ExpressionHandle e =
        formula("forall (j : int[0,1]) forall (k : int[0,2]) c[j] - c[k] < 1 && c[i] < 4");
    const ClockExpr* clock = dynamic_cast<const ClockExpr*>(e.get());
    ASSERT_NE(nullptr, clock);
    // 2 outer values times 3 inner values times 2 conjuncts gives 12 constraints.
    ASSERT_EQ(12u, clock->constraints.size());
    std::string all;
    for (const ClockConstraint& c : clock->constraints) {
        all += describe(c) + "; ";
    }
    std::string expected;
    for (const char* outer : {"3", "4"}) {
        for (const char* inner : {"3", "4", "5"}) {
            expected += std::string("code - code < 1 {") + outer + ",} {" + inner + ",} [1,1]; "
                        + "code - 0 < 4 {3,4,5,} {} [4,4]; ";
        }
    }
    EXPECT_EQ(expected, all);

    // A term without the bound symbols is one compiled value in every copy;
    // the others are compiled per copy.
    const std::vector<ClockConstraint>& c = clock->constraints;
    // The odd entries are c[i] < 4, which shares one compiled x in all six copies.
    for (size_t k = 3; k < 12; k += 2) {
        EXPECT_EQ(c[1].x.get(), c[k].x.get()) << k;
    }
    // Entries 0 and 4 both have j = 0 and share c[j]'s code, while entry 6 has j = 1. Entries 0
    // and 2 differ in k, so their c[k] values differ.
    EXPECT_EQ(c[0].x.get(), c[4].x.get());
    EXPECT_NE(c[0].x.get(), c[6].x.get());
    EXPECT_NE(c[0].y.get(), c[2].y.get());
}
