// Expressions as deep as the builders allow (KIVO::MAX_EXPRESSION_DEPTH)
// through every recursive walk of the compiler: the expression analyser,
// the code emitter (values, branches, references), substitution into
// unrolled quantifiers, clock terms and the formula trees, and their
// negations.

#include "compiler_fixture.h"
#include "kivo/deep_expressions.h"
#include "model/clock_expression.h"
#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using model::ClockExpr;
using model::ExpressionHandle;
using model::OrExpr;
using model::Process;
using model::SymbolicState;
using model::System;

using compiler::Program;

using namespace compiler_test;
using KIVO::MAX_EXPRESSION_DEPTH;

namespace
{
    /// first, then part until the tree is `depth` deep, each part adding
    /// a level over first's firstDepth.
    std::string chain(const std::string& first, const std::string& part, uint32_t firstDepth,
                      uint32_t depth = MAX_EXPRESSION_DEPTH)
    {
        return zalmir_test::DeepPlace{"", first.c_str(), part.c_str(), firstDepth, 0}.text(depth);
    }

    struct CompilerExpressionDepthTest : CompilerTest
    {
        void loadGlobals()
        {
            load("clock x, y; int[0,10] z; process P() { state A; init A; } system P;");
            compileGlobals();
        }

        ExpressionHandle formula(const std::string& text)
        {
            return compiler->compileFormula(parse(text), ExpressionHandle());
        }

        static size_t constraintCount(const ExpressionHandle& e)
        {
            const ClockExpr* clock = dynamic_cast<const ClockExpr*>(e.get());
            return clock == nullptr ? 0 : clock->constraints.size();
        }
    };
}

TEST_F(CompilerExpressionDepthTest, AModelWithEveryExpressionAtTheLimitCompiles)
{
    load(zalmir_test::deepModel());
    base::Ref<System> system = compiler->compile();
    EXPECT_EQ(compiler->evaluateConstant(parse("N")), int32_t(MAX_EXPRESSION_DEPTH) - 1);
    EXPECT_EQ(compiler->evaluateConstant(parse("f(0)")), 1);

    // Their texts are printed from the trees.
    const Process& p = *system->processes[0];
    ASSERT_EQ(p.edges.size(), 3u);  // two for the select's values
    EXPECT_EQ(p.edges[0]->guardText, chain("i == k", " || i == k", 2));
    EXPECT_EQ(p.edges[2]->guardText, chain("x >= 1", " && x >= 1", 2));

    // The first step: the guard holds on the initial state, and Q receives what P sends.
    SymbolicState* initial = system->getInitialState();
    EXPECT_TRUE(p.edges[0]->evaluateGuard(*initial));
    EXPECT_EQ(p.edges[0]->channels, std::set<int32_t>{2});  // sends on c[1], the second channel
    EXPECT_EQ(system->processes[1]->edges[0]->channels, std::set<int32_t>{-2});
    initial->release();
}

TEST_F(CompilerExpressionDepthTest, CodeOfExpressionsAtTheLimit)
{
    loadGlobals();
    struct Case
    {
        std::string text;
        int32_t value;
    };
    const Case cases[] = {
        {chain("0", " + 1", 1), int32_t(MAX_EXPRESSION_DEPTH) - 1},
        {chain("7", " * 1", 1), 7},
        {chain("1 == 1", " && 1 == 1", 2), 1},
        {chain("1 == 0", " || 1 == 0", 2), 0},
        // Each unrolled copy substitutes the bound into the whole body.
        {"forall (k : int[0,3]) " + chain("k", " - 0", 1, MAX_EXPRESSION_DEPTH - 2) + " >= 0", 1},
        {"exists (k : int[0,3]) " + chain("k", " + 0", 1, MAX_EXPRESSION_DEPTH - 2) + " > 3", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compiler->evaluateConstant(parse(c.text)), c.value) << c.text.substr(0, 40);
        EXPECT_EQ(compiler->makeCondition(parse(c.text))->evaluate(Program::noState()) != 0, c.value != 0)
            << c.text.substr(0, 40);
    }
    const KIVO::range_t range = compiler->getAnalyser()->getRange(parse(chain("z", " + 0", 1)));
    EXPECT_EQ(range.lower, 0);
    EXPECT_EQ(range.upper, 10);
}

TEST_F(CompilerExpressionDepthTest, ClockFormulasAtTheLimit)
{
    loadGlobals();
    const uint32_t terms = MAX_EXPRESSION_DEPTH - 1;  // each term is a comparison

    // A conjunction merges into one list of constraints, a disjunction is a
    // tree of them; the negation of each is a tree of the other kind.
    const ExpressionHandle conjunction = formula(chain("x >= 1", " && x >= 1", 2));
    EXPECT_EQ(constraintCount(conjunction), terms);
    const ExpressionHandle disjunction = formula(chain("x < 1", " || x < 1", 2));
    EXPECT_NE(dynamic_cast<const OrExpr*>(disjunction.get()), nullptr);
    EXPECT_EQ(constraintCount(disjunction->negate()), terms);
    EXPECT_NE(dynamic_cast<const OrExpr*>(conjunction->negate().get()), nullptr);

    // The integer terms of a clock comparison join one bound: x - y <= 5 - z - z - ...
    const ExpressionHandle difference =
        formula(chain("x - y", " + z", 2, MAX_EXPRESSION_DEPTH - 1) + " <= 5");
    const ClockExpr* clock = dynamic_cast<const ClockExpr*>(difference.get());
    ASSERT_NE(clock, nullptr);
    ASSERT_EQ(clock->constraints.size(), 1u);
    EXPECT_EQ(clock->constraints[0].lower, 5 - 10 * int32_t(MAX_EXPRESSION_DEPTH - 3));
    EXPECT_EQ(clock->constraints[0].upper, 5);
}
