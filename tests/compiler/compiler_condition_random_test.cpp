#include "compiler_fixture.h"

#include "compiler/program_expression.h"
#include "model/exceptions.h"
#include "model/test_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>

using model::CannotEvaluateExpression;
using model::Expression;
using model::ExpressionHandle;
using model::PublicState;

using compiler::Symbol;

using namespace compiler_test;

namespace
{
    /// A run-time error of the interpreter, in its words.
    struct Failure
    {
        const char* message;
    };

    /// What a formula reads: the globals and the quantified variables in scope.
    struct Values
    {
        int32_t a[4];
        int32_t k;
        int32_t v;
        int32_t q[8];
    };

    /// A term or formula as written, with its meaning computed in C++ from
    /// the same random choices: operands left to right, "&&", "||", "imply"
    /// and the quantifiers decided as soon as a part decides them (as in
    /// C), arithmetic on 32 bits wrapping around, and the interpreter's
    /// run-time errors thrown as Failure.
    struct Written
    {
        std::string text;
        std::function<int32_t(Values&)> meaning;
    };

    int32_t wrapped(int64_t exact)
    {
        return static_cast<int32_t>(static_cast<uint32_t>(exact));
    }

    /// The six integer comparisons, as written and as C++ evaluates them.
    struct Comparison
    {
        const char* text;
        bool (*holds)(int32_t, int32_t);
    };
    const Comparison COMPARISONS[] = {
        {" < ", [](int32_t a, int32_t b) { return a < b; }},
        {" <= ", [](int32_t a, int32_t b) { return a <= b; }},
        {" == ", [](int32_t a, int32_t b) { return a == b; }},
        {" != ", [](int32_t a, int32_t b) { return a != b; }},
        {" > ", [](int32_t a, int32_t b) { return a > b; }},
        {" >= ", [](int32_t a, int32_t b) { return a >= b; }},
    };

    /// Random formulas over the globals: and, or, not (each in both
    /// spellings), imply, quantifiers (empty ranges too, and the pairwise
    /// form "forall q: A && B(q) imply C(q)"), the six comparisons over
    /// terms with wrapping arithmetic, integers in boolean context, and
    /// leaves that can fail at run time (an index out of range, a division
    /// by zero).
    struct FormulaGenerator
    {
        std::mt19937 random;
        explicit FormulaGenerator(uint32_t seed) : random(seed) {}
        int pick(int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); }

        static Written constant(int32_t value)
        {
            return {std::to_string(value), [value](Values&) { return value; }};
        }

        /// Small constants mostly; large ones make sums and products wrap.
        Written constant()
        {
            static const int32_t large[] = {2147483647, -2147483647, 1073741824, 65536, -46341};
            return constant(pick(4) == 0 ? large[pick(5)] : pick(7) - 3);
        }

        static Written k()
        {
            return {"k", [](Values& x) { return x.k; }};
        }
        static Written v()
        {
            return {"v", [](Values& x) { return x.v; }};
        }
        static Written quantified(int q)
        {
            return {"q" + std::to_string(q), [q](Values& x) { return x.q[q]; }};
        }

        /// a[i]; v and v + k can be out of range.
        Written element(int bound)
        {
            Written index;
            switch (pick(bound > 0 ? 5 : 4)) {
            case 0:
                index = constant(pick(4));
                break;
            case 1:
                index = k();
                break;
            case 2:
                index = v();
                break;
            case 3:
                index = {"(v + k)", [](Values& x) { return x.v + x.k; }};
                break;
            default:
                index = quantified(pick(bound));
                break;
            }
            auto at = index.meaning;
            return {"a[" + index.text + "]", [at](Values& x) {
                        const int32_t i = at(x);
                        if (i < 0 || i > 3) {
                            throw Failure{"Index out of range"};
                        }
                        return x.a[i];
                    }};
        }

        static Written binary(const Written& left, const char* op, const Written& right,
                              int32_t (*apply)(int32_t, int32_t))
        {
            auto l = left.meaning;
            auto r = right.meaning;
            return {"(" + left.text + op + right.text + ")", [l, r, apply](Values& x) {
                        const int32_t a = l(x);
                        return apply(a, r(x));
                    }};
        }

        /// An integer term; bound counts the quantified variables in scope.
        /// Divisors are k (0 to 3), so no quotient leaves the 32-bit range.
        Written term(int bound, int depth = 0)
        {
            switch (pick(depth < 2 ? 11 : 5)) {
            case 0:
                return constant();
            case 1:
                return k();
            case 2:
                return v();
            case 3:
                return element(bound);
            case 4:
                return bound > 0 ? quantified(pick(bound)) : constant();
            case 5: {
                const Written left = term(bound, depth + 1);
                return binary(left, " + ", term(bound, depth + 1),
                              [](int32_t a, int32_t b) { return wrapped(int64_t(a) + b); });
            }
            case 6: {
                const Written left = term(bound, depth + 1);
                return binary(left, " - ", term(bound, depth + 1),
                              [](int32_t a, int32_t b) { return wrapped(int64_t(a) - b); });
            }
            case 7: {
                const Written left = term(bound, depth + 1);
                return binary(left, " * ", term(bound, depth + 1),
                              [](int32_t a, int32_t b) { return wrapped(int64_t(a) * b); });
            }
            case 8: {
                const Written operand = term(bound, depth + 1);
                auto o = operand.meaning;
                return {"-(" + operand.text + ")", [o](Values& x) { return wrapped(-int64_t(o(x))); }};
            }
            case 9:
                return binary(term(bound, depth + 1), " / ", k(), [](int32_t a, int32_t b) {
                    if (b == 0) {
                        throw Failure{"Division by zero"};
                    }
                    return a / b;
                });
            default:
                return binary(term(bound, depth + 1), " % ", k(), [](int32_t a, int32_t b) {
                    if (b == 0) {
                        throw Failure{"Division by zero"};
                    }
                    return a % b;
                });
            }
        }

        Written compare(const Written& left, const Comparison& comparison, const Written& right)
        {
            auto l = left.meaning;
            auto r = right.meaning;
            auto holds = comparison.holds;
            return {left.text + comparison.text + right.text, [l, r, holds](Values& x) {
                        const int32_t a = l(x);
                        return holds(a, r(x)) ? 1 : 0;
                    }};
        }

        Written leaf(int bound)
        {
            switch (pick(5)) {
            case 0: {
                const Written left = element(bound);
                const Comparison& comparison = COMPARISONS[pick(6)];
                return compare(left, comparison, term(bound));
            }
            case 1:
                return pick(2) == 0 ? Written{"true", [](Values&) { return 1; }}
                                    : Written{"false", [](Values&) { return 0; }};
            case 2: {
                // An integer in boolean context.
                const Written t = term(bound);
                auto m = t.meaning;
                return {t.text, [m](Values& x) { return m(x) != 0 ? 1 : 0; }};
            }
            default: {
                const Written left = term(bound);
                const Comparison& comparison = COMPARISONS[pick(6)];
                return compare(left, comparison, term(bound));
            }
            }
        }

        static Written conjunction(const Written& left, const char* op, const Written& right)
        {
            auto l = left.meaning;
            auto r = right.meaning;
            return {"(" + left.text + op + right.text + ")",
                    [l, r](Values& x) { return l(x) != 0 && r(x) != 0 ? 1 : 0; }};
        }

        static Written disjunction(const Written& left, const char* op, const Written& right)
        {
            auto l = left.meaning;
            auto r = right.meaning;
            return {"(" + left.text + op + right.text + ")",
                    [l, r](Values& x) { return l(x) != 0 || r(x) != 0 ? 1 : 0; }};
        }

        /// forall or exists q over [lower, upper], the instances in order.
        static Written quantifier(bool forall, int q, int32_t lower, int32_t upper, const Written& body)
        {
            auto b = body.meaning;
            const std::string head = std::string(forall ? "(forall (" : "(exists (") + "q" + std::to_string(q)
                                     + " : int[" + std::to_string(lower) + "," + std::to_string(upper)
                                     + "]) ";
            return {head + body.text + ")", [forall, q, lower, upper, b](Values& x) {
                        for (int32_t value = lower; value <= upper; ++value) {
                            x.q[q] = value;
                            if ((b(x) != 0) != forall) {
                                return forall ? 0 : 1;
                            }
                        }
                        return forall ? 1 : 0;
                    }};
        }

        Written formula(int depth, int bound)
        {
            if (depth > 3) {
                return leaf(bound);
            }
            switch (pick(9)) {
            case 0: {
                const Written left = formula(depth + 1, bound);
                const char* const spelling = pick(2) == 0 ? " && " : " and ";
                return conjunction(left, spelling, formula(depth + 1, bound));
            }
            case 1: {
                const Written left = formula(depth + 1, bound);
                const char* const spelling = pick(2) == 0 ? " || " : " or ";
                return disjunction(left, spelling, formula(depth + 1, bound));
            }
            case 2: {
                const Written operand = formula(depth + 1, bound);
                auto o = operand.meaning;
                const std::string spelling = pick(2) == 0 ? "!(" : "(not ";
                return {spelling + operand.text + ")", [o](Values& x) { return o(x) != 0 ? 0 : 1; }};
            }
            case 3: {
                const Written premise = formula(depth + 1, bound);
                const Written conclusion = formula(depth + 1, bound);
                auto p = premise.meaning;
                auto c = conclusion.meaning;
                return {"(" + premise.text + " imply " + conclusion.text + ")",
                        [p, c](Values& x) { return p(x) == 0 || c(x) != 0 ? 1 : 0; }};
            }
            case 4:
            case 5: {
                static const int32_t ranges[][2] = {{0, 3}, {1, 2}, {2, 2}, {2, 1}};
                const bool forall = pick(2) == 0;
                const int32_t* range = ranges[pick(4)];
                return quantifier(forall, bound, range[0], range[1], formula(depth + 1, bound + 1));
            }
            case 6: {
                // The pairwise form: a premise part free of the new variable
                // (it can fail, and must then stay where it is), a part with
                // it, and a conclusion.
                const Written free = leaf(bound);
                const Written premise = conjunction(free, " && ", leaf(bound + 1));
                const Written conclusion = formula(depth + 1, bound + 1);
                auto p = premise.meaning;
                auto c = conclusion.meaning;
                const Written body{"(" + premise.text + " imply " + conclusion.text + ")",
                                   [p, c](Values& x) { return p(x) == 0 || c(x) != 0 ? 1 : 0; }};
                return quantifier(true, bound, 0, 3, body);
            }
            default:
                return leaf(bound);
            }
        }
    };

    /// What an evaluation gave: "true", "false" or the error message; and
    /// where the error was raised.
    struct Outcome
    {
        std::string result;
        std::string position;
    };

    Outcome outcome(Expression& formula, PublicState& state)
    {
        try {
            return {formula.evaluate(state) != 0 ? "true" : "false", ""};
        } catch (const CannotEvaluateExpression& error) {
            return {error.what(), std::to_string(error.getPosition().first) + "-"
                                      + std::to_string(error.getPosition().second)};
        }
    }

    std::string truth(const Written& formula, Values values)
    {
        try {
            return formula.meaning(values) != 0 ? "true" : "false";
        } catch (const Failure& failure) {
            return failure.message;
        }
    }

    struct ConditionRandomTest : CompilerTest
    {
    };
}

// A formula compiled without the optimiser (value code) and with it (as
// branches) holds exactly when the generator's own evaluation says it does,
// and fails with the error that evaluation stops at; both forms report an
// error at the same position.
TEST_F(ConditionRandomTest, BothCompiledFormsAgreeWithTheGeneratorsTruth)
{
    load("int[-3,3] a[4]; int[0,3] k; int[-5,5] v; process P() { state A; init A; } system P;");
    compileGlobals();
    const Symbol* array = global("a");
    const Symbol* k = global("k");
    const Symbol* v = global("v");
    ASSERT_TRUE(array != nullptr && k != nullptr && v != nullptr);

    FormulaGenerator generator(20261214);
    std::mt19937 random(7);
    model_test::TestState state;
    state.integers.assign(16, 0);
    int branching = 0;
    std::map<std::string, int> results;
    for (int round = 0; round < 400; ++round) {
        const Written formula = generator.formula(0, 0);
        const KIVO::expression_t parsed = parse(formula.text);
        ASSERT_FALSE(model.hasErrors()) << formula.text;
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
            Values values{};
            for (int32_t i = 0; i < 4; ++i) {
                values.a[i] = static_cast<int32_t>(random() % 7) - 3;
                ASSERT_TRUE(
                    compiler->getVariable(array->getAbsoluteOffset() + i)->setValue(state, values.a[i]));
            }
            values.k = static_cast<int32_t>(random() % 4);
            values.v = static_cast<int32_t>(random() % 11) - 5;
            ASSERT_TRUE(compiler->getVariable(k->getAbsoluteOffset())->setValue(state, values.k));
            ASSERT_TRUE(compiler->getVariable(v->getAbsoluteOffset())->setValue(state, values.v));
            const std::string expected = truth(formula, values);
            const Outcome fromValueCode = outcome(*plain, state);
            const Outcome fromBranches = outcome(*optimised, state);
            ++results[expected];
            const std::string where = formula.text + " with a = {" + std::to_string(values.a[0]) + ", "
                                      + std::to_string(values.a[1]) + ", " + std::to_string(values.a[2])
                                      + ", " + std::to_string(values.a[3]) + "}, k = "
                                      + std::to_string(values.k) + ", v = " + std::to_string(values.v);
            ASSERT_EQ(expected, fromValueCode.result) << "value code: " << where;
            ASSERT_EQ(expected, fromBranches.result) << "branching code: " << where;
            ASSERT_EQ(fromValueCode.position, fromBranches.position) << where;
        }
    }
    EXPECT_GT(branching, 200) << "most formulas take the branching code";
    // Every kind of result is common enough to be compared.
    for (const char* result : {"true", "false", "Index out of range", "Division by zero"}) {
        EXPECT_GT(results[result], 200) << result;
    }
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
