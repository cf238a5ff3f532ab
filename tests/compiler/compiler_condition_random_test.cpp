#include "compiler_fixture.h"

#include "compiler/program_expression.h"
#include "model/exceptions.h"
#include "model/test_state.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace compiler_test;

namespace
{
    /// Random formulas over the globals: and, or, not, imply, quantifiers
    /// (empty ranges too, and the pairwise form "forall q: A && B(q) imply
    /// C(q)"), and leaves that can fail at run time (an index out of range, a
    /// division by zero).
    struct FormulaGenerator
    {
        std::mt19937 random;
        explicit FormulaGenerator(uint32_t seed) : random(seed) {}
        int pick(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }

        /// An integer term; bound names the quantified variables in scope.
        std::string term(int bound)
        {
            switch (pick(bound > 0 ? 5 : 4)) {
            case 0:
                return std::to_string(pick(7) - 3);
            case 1:
                return "k";
            case 2:
                return "v";
            case 3:
                return "a[" + std::to_string(pick(4)) + "]";
            default:
                return "q" + std::to_string(pick(bound));
            }
        }

        std::string leaf(int bound)
        {
            static const char* const comparisons[] = {" < ", " <= ", " == ", " != ", " > ", " >= "};
            switch (pick(6)) {
            case 0:
                return "a[v] > " + term(bound);  // v can be out of range
            case 1:
                return "v / k" + std::string(comparisons[pick(6)]) + term(bound);  // k can be 0
            case 2:
                return pick(2) == 0 ? "true" : "false";
            case 3:
                return term(bound);  // an integer in boolean context
            default:
                return term(bound) + comparisons[pick(6)] + term(bound);
            }
        }

        std::string formula(int depth, int bound)
        {
            if (depth > 3) {
                return leaf(bound);
            }
            switch (pick(9)) {
            case 0:
                return "(" + formula(depth + 1, bound) + " && " + formula(depth + 1, bound) + ")";
            case 1:
                return "(" + formula(depth + 1, bound) + " || " + formula(depth + 1, bound) + ")";
            case 2:
                return "!" + formula(depth + 1, bound);
            case 3:
                return "(" + formula(depth + 1, bound) + " imply " + formula(depth + 1, bound) + ")";
            case 4:
            case 5: {
                static const char* const ranges[] = {"[0,3]", "[1,2]", "[2,2]", "[2,1]"};
                const std::string name = "q" + std::to_string(bound);
                return std::string(pick(2) == 0 ? "(forall (" : "(exists (") + name + " : int"
                       + ranges[pick(4)] + ") " + formula(depth + 1, bound + 1) + ")";
            }
            case 6: {
                // The pairwise form: a premise part free of the new variable
                // (it can fail, and must then stay where it is), a part with
                // it, and a conclusion.
                const std::string name = "q" + std::to_string(bound);
                return "(forall (" + name + " : int[0,3]) ((" + leaf(bound) + " && " + leaf(bound + 1)
                       + ") imply " + formula(depth + 1, bound + 1) + "))";
            }
            default:
                return leaf(bound);
            }
        }
    };

    /// "true"/"false", or the message and positions of the evaluation error.
    std::string outcome(Expression& formula, PublicState& state)
    {
        try {
            return formula.evaluate(state) != 0 ? "true" : "false";
        } catch (const CannotEvaluateExpression& error) {
            return std::string(error.what()) + " at " + std::to_string(error.getPosition().first) + "-"
                   + std::to_string(error.getPosition().second);
        }
    }

    struct ConditionRandomTest : CompilerTest
    {
    };
}

// A formula compiled with the optimiser (as branches) holds exactly when the
// code emitted without it does, and fails with the same error where that
// fails.
TEST_F(ConditionRandomTest, BranchingCodeAgreesWithTheValueCode)
{
    load("int[-3,3] a[4]; int[0,3] k; int[-5,5] v; process P() { state A; init A; } system P;");
    compileGlobals();
    const Symbol* array = global("a");
    const Symbol* k = global("k");
    const Symbol* v = global("v");
    ASSERT_TRUE(array != nullptr && k != nullptr && v != nullptr);

    FormulaGenerator generator(20261214);
    std::mt19937 values(7);
    model_test::TestState state;
    state.integers.assign(16, 0);
    int branching = 0;
    for (int round = 0; round < 400; ++round) {
        const std::string text = generator.formula(0, 0);
        const KIVO::expression_t parsed = parse(text);
        compiler->getProgram()->setOptimising(false);
        const ExpressionHandle plain = compiler->compileFormula(parsed, ExpressionHandle());
        compiler->getProgram()->setOptimising(true);
        const uint32_t from = compiler->getProgram()->size();
        const ExpressionHandle optimised = compiler->compileFormula(parsed, ExpressionHandle());
        if (instructions(*compiler->getProgram(), from).find("jmpz") != std::string::npos) {
            ++branching;
        }
        for (int sample = 0; sample < 20; ++sample) {
            // a[0..3], k, v, written through their variables.
            int32_t chosen[6];
            for (int32_t i = 0; i < 4; ++i) {
                chosen[i] = static_cast<int32_t>(values() % 7) - 3;
                ASSERT_TRUE(
                    compiler->getVariable(array->getAbsoluteOffset() + i)->setValue(state, chosen[i]));
            }
            chosen[4] = static_cast<int32_t>(values() % 4);
            chosen[5] = static_cast<int32_t>(values() % 11) - 5;
            ASSERT_TRUE(compiler->getVariable(k->getAbsoluteOffset())->setValue(state, chosen[4]));
            ASSERT_TRUE(compiler->getVariable(v->getAbsoluteOffset())->setValue(state, chosen[5]));
            ASSERT_EQ(outcome(*plain, state), outcome(*optimised, state))
                << text << " with a = {" << chosen[0] << ", " << chosen[1] << ", " << chosen[2] << ", "
                << chosen[3] << "}, k = " << chosen[4] << ", v = " << chosen[5];
        }
    }
    EXPECT_GT(branching, 200) << "most formulas take the branching code";
}

// The premise part that does not depend on the bound variable is tested once,
// not once per instance.
TEST_F(ConditionRandomTest, APairwisePremiseIsTestedOnce)
{
    load("int[-3,3] a[4]; int[0,3] k; int[-5,5] v; process P() { state A; init A; } system P;");
    compileGlobals();
    compiler->getProgram()->setOptimising(true);
    const uint32_t from = compiler->getProgram()->size();
    compiler->compileFormula(parse("forall (q : int[0,3]) (k == 1 && a[q] > 0) imply v > q"),
                             ExpressionHandle());
    const std::string code = instructions(*compiler->getProgram(), from);
    size_t tests = 0;
    for (size_t at = code.find("eq"); at != std::string::npos; at = code.find("eq", at + 1)) {
        ++tests;
    }
    EXPECT_EQ(1u, tests) << code;
}
