/*
 * Checks the compiler's code generation and compile-time evaluation on one fixed set of globals.
 * The fixture parses GLOBALS and compiles them before each test, which makes index 24 the first
 * free cell. Each test then emits or evaluates expressions and compares instruction listings,
 * results, or the sizes of the program and the variable table before and after.
 */
#include "compiler_fixture.h"

#include "model/exceptions.h"

#include <gtest/gtest.h>

#include <string>

using model::Bug;
using model::CannotEvaluateExpression;
using model::CompileError;
using model::Constant;
using model::ExpressionHandle;

using compiler::Program;

using namespace compiler_test;
using namespace KIVO::Constants;
using KIVO::expression_t;

namespace
{
    // Indices: 0 t(0), 1 x, 2 y, 3 a, 4 b, 5-7 arr, 8-9 r1, 10-11 r2,
    // 12 flag, 13-15 f (entry, return slot, p), 16-17 g, 18 N, 19 c,
    // 20-21 cs,
    // 22-23 K; 24 is the first free index.
    const char* const GLOBALS = "clock x, y; int[0,10] a = 1; int b; int arr[3];"
                                " struct { int f; bool g; } r1, r2; bool flag;"
                                " int f(int p) { return p + 1; } void g() { }"
                                " const int N = 2; chan c; chan cs[2];"
                                " const struct { int u; int v; } K = { 3, 4 };"
                                " process P() { state A; init A; } system P;";

    struct CodeCase
    {
        const char* expression;
        const char* code;
    };

    // Compiling the globals in the constructor gives every test the same cells: 0 to 23 as listed
    // in the comment above GLOBALS.
    struct CompilerCodeTest : CompilerTest
    {
        CompilerCodeTest()
        {
            load(GLOBALS);
            compileGlobals();
        }
    };
}

TEST_F(CompilerCodeTest, GlobalsTakeTheExpectedIndices)
{
    EXPECT_EQ(3, global("a")->getAbsoluteOffset());
    EXPECT_EQ(5, global("arr")->getAbsoluteOffset());
    EXPECT_EQ(3, global("arr")->size);
    EXPECT_EQ(13, global("f")->getAbsoluteOffset());
    EXPECT_EQ(20, global("cs")->getAbsoluteOffset());
    // The globals fill exactly 24 cells.
    EXPECT_EQ(24u, compiler->getVariables()->size());
}

// Exact code with the optimiser off; values are asked for with emitValue,
// so a location result is followed by its loadN.
TEST_F(CompilerCodeTest, ExactCodeOfExpressions)
{
    // The listings show how operators lower. a - b adds the negation, and >, >= and != are the
    // negation of <=, < and ==. && copies the left value so that jmpz can skip the right side and
    // leave that 0 as the result. || is built as not(not l && not r). r1.g adds field offset 1 to
    // base 8. A quantifier is unrolled once per value, and an empty range gives 1 for forall and 0
    // for exists.
    const CodeCase cases[] = {
        {"a + b", "push 3, loadN 1, push 4, loadN 1, plus"},
        {"a - b", "push 3, loadN 1, push 4, loadN 1, uminus, plus"},
        {"a * 2 / b % 3", "push 3, loadN 1, push 2, mult, push 4, loadN 1, div, push 3, mod"},
        {"-a", "push 3, loadN 1, uminus"},
        {"a > b", "push 3, loadN 1, push 4, loadN 1, le, not"},
        {"a >= b", "push 3, loadN 1, push 4, loadN 1, lt, not"},
        {"a != b", "push 3, loadN 1, push 4, loadN 1, eq, not"},
        {"!flag", "push 12, loadN 1, not"},
        {"flag && a < 2", "push 12, loadN 1, copy, jmpz @15, push 3, loadN 1, push 2, lt, and"},
        {"flag || b", "push 12, loadN 1, not, copy, jmpz @14, push 4, loadN 1, not, and, not"},
        {"arr[a]", "push 5, push 3, loadN 1, push 0, plus, array 3 1, loadN 1"},
        {"r1.g", "push 8, push 1, plus, loadN 1"},
        {"r1 == r2", "push 8, push 10, compareN 2"},
        {"r1 != r2", "push 8, push 10, compareN 2, not"},
        {"r1", "push 8, loadN 2"},
        // c ? location : value loads in the placeholders; c ? value : location after the location.
        {"flag ? a : 1", "push 12, loadN 1, jmpz @11, push 3, load, jmp @13, push 1"},
        {"flag ? 1 : a", "push 12, loadN 1, jmpz @11, push 1, jmp @14, nop, push 3, load"},
        {"flag ? a : b", "push 12, loadN 1, jmpz @11, push 3, jmp @13, nop, push 4, loadN 1"},
        {"a = 5", "push 3, push 5, store, loadN 1"},
        {"flag = 7", "push 12, push 7, not, not, store, loadN 1"},
        {"r1 = r2", "push 8, push 10, assignN 2, loadN 2"},
        {"a += 2", "push 3, push 2, increment, loadN 1"},
        {"a -= 2", "push 3, push 2, uminus, increment, loadN 1"},
        {"a *= 2", "push 3, copy, load, push 2, mult, store, loadN 1"},
        {"a++", "push 3, copy, load, swap, copy, load, push 1, plus, store, pop"},
        {"--a", "push 3, copy, load, push -1, plus, store, loadN 1"},
        {"f(a)", "push 13, copy, push 1, plus, push 24, store, pop, copy, push 2, plus, push 3, assignN 1, "
                 "pop, call, push 24, loadN 1"},
        {"g()", "push 16, call, push 0"},
        {"forall (k : int[0,1]) arr[k] > 0",
         "push 5, push 0, push 0, plus, array 3 1, loadN 1, push 0, le, not, jmpz @36, "
         "push 5, push 1, push 0, plus, array 3 1, loadN 1, push 0, le, not, jmp @38, push 0"},
        {"exists (k : int[1,0]) arr[k] > 0", "push 0"},
        {"forall (k : int[1,0]) arr[k] > 0", "push 1"},
        // Clock comparisons: the positive term, the negative term, the bound.
        {"x < 5", "push 1, loadN 1, push 0, push 5, cexpr 1"},
        {"5 < x", "push 0, push 1, loadN 1, push 5, uminus, cexpr 1"},
        {"x >= 3", "push 0, push 1, loadN 1, push 3, uminus, cexpr 0"},
        {"x - y <= b + 3", "push 1, loadN 1, push 2, loadN 1, push 4, loadN 1, push 3, plus, cexpr 0"},
        {"x == 3",
         "push 1, loadN 1, push 0, push 3, cexpr 0, push 0, push 1, loadN 1, push 3, uminus, cexpr 0, and"},
        // A ranged int is an integer, not a clock term.
        {"x < a", "push 1, loadN 1, push 0, push 3, loadN 1, cexpr 1"},
        {"a > x", "push 1, loadN 1, push 0, push 3, loadN 1, uminus, uminus, cexpr 1"},
        {"!(x < 5)", "push 1, loadN 1, push 0, push 5, cexpr 1, not"},
    };
    // Each case is compiled on its own, and the expression text is streamed when a listing
    // differs.
    for (const CodeCase& c : cases) {
        EXPECT_EQ(c.code, valueCode(c.expression)) << c.expression;
    }
}

TEST_F(CompilerCodeTest, CallsOwnTheirResultAreaAndBindConstantsToReferences)
{
    // Each call to f takes one new cell for its result, the first of which is named "return return
    // value", so two calls add two cells.
    const uint32_t before = compiler->getVariables()->size();
    valueCode("f(1)");
    valueCode("f(2)");
    EXPECT_EQ(before + 2, compiler->getVariables()->size());
    EXPECT_EQ("return return value", compiler->getVariables()->at(before)->getName());
}

TEST_F(CompilerCodeTest, RefusedExpressionsAreBugs)
{
    // A deadlock expression cannot be emitted, and a + 1 is not a location; both raise Bug, not
    // CompileError.
    EXPECT_THROW(compiler->emitExpression(expression_t::createDeadlock()), Bug);
    EXPECT_THROW(compiler->emitReference(parse("a + 1")), Bug);
}

TEST_F(CompilerCodeTest, WrongInitialiserCountIsACompileErrorAtItsPosition)
{
    const expression_t one = expression_t::createConstant(1);
    // The list gives two elements for arr's three.
    const expression_t list =
        expression_t::createNary(LIST, {one, one}, KIVO::position_t(40, 47), global("arr")->type);
    try {
        compiler->emitExpression(list);
        FAIL() << "no error";
    } catch (const CompileError& e) {
        EXPECT_STREQ("$Wrong_number_of_elements_in_array_initialiser", e.what());
        // The error carries the list's own position, (40, 47).
        EXPECT_EQ(std::make_pair(40, 47), e.getPosition());
    }
    const expression_t three =
        expression_t::createNary(LIST, {one, one, one}, KIVO::position_t(40, 47), global("arr")->type);
    const uint32_t from = compiler->getProgram()->size();
    // With a matching count, emitExpression returns nullptr and pushes the three elements.
    EXPECT_EQ(nullptr, compiler->emitExpression(three));
    EXPECT_EQ("push 1, push 1, push 1", instructions(*compiler->getProgram(), from));
}

// ---- evaluable expressions and constants ----

TEST_F(CompilerCodeTest, CompileTimeEvaluationLeavesCodeAndTablesUnchanged)
{
    Program& program = *compiler->getProgram();
    const uint32_t code = program.size();
    const uint32_t cells = compiler->getVariables()->size();
    // 2 * 2 + 1 = 5 and f(3) = 3 + 1 = 4. Neither evaluation leaves code or cells behind.
    EXPECT_EQ(5, compiler->evaluateConstant(parse("2 * N + 1")));
    EXPECT_EQ(4, compiler->evaluateConstant(parse("f(3)")));
    EXPECT_EQ(code, program.size());
    EXPECT_EQ(cells, compiler->getVariables()->size());

    // A failing evaluation restores everything too, the label window included.
    program.emit(0, -1, Program::PUSH, 1);
    // The instruction emitted just before gives the program and its window some state. f(1) / (N -
    // 2) divides 2 by 0, throws, and must roll back both the program and the window.
    const std::vector<uint32_t> window = program.getWindow();
    const uint32_t size = program.size();
    EXPECT_THROW(compiler->evaluateConstant(parse("f(1) / (N - 2)")), CannotEvaluateExpression);
    EXPECT_EQ(size, program.size());
    EXPECT_EQ(window, program.getWindow());
    EXPECT_EQ(cells, compiler->getVariables()->size());
}

TEST_F(CompilerCodeTest, EvaluateValuesGivesEveryWordOrTheLocation)
{
    std::vector<int32_t> values{99};
    // K is not a location, so the call returns false, and its words 3 and 4 come before the 99
    // already in the vector.
    EXPECT_FALSE(compiler->evaluateValues(parse("K"), values, false));
    EXPECT_EQ((std::vector<int32_t>{3, 4, 99}), values);
    values.clear();
    // Asking for the location of arr[2] returns true and the index 5 + 2 = 7.
    EXPECT_TRUE(compiler->evaluateValues(parse("arr[2]"), values, true));
    EXPECT_EQ((std::vector<int32_t>{7}), values);
    values.clear();
    // N + 1 has no location, so the call returns false and gives the value 3 even though a
    // location was asked for.
    EXPECT_FALSE(compiler->evaluateValues(parse("N + 1"), values, true));
    EXPECT_EQ((std::vector<int32_t>{3}), values);
}

TEST_F(CompilerCodeTest, ConstantsAreSharedAndVariablesAreThemselves)
{
    const ExpressionHandle seven = compiler->makeConstant(7);
    // Equal constants share one object, the literal 7 yields that same object, and the expression
    // for a is the variable object at index 3 itself.
    EXPECT_EQ(seven.get(), compiler->makeConstant(7).get());
    EXPECT_EQ(seven.get(), compiler->makeExpression(parse("7")).get());
    EXPECT_EQ(compiler->getVariable(3), compiler->makeExpression(parse("a")).get());
}

TEST_F(CompilerCodeTest, SynchronisationsOnPlainChannelsAreConstants)
{
    const expression_t c = parse("c");
    // On a plain channel, a send becomes the constant 1 and a receive becomes -1.
    const ExpressionHandle send = compiler->makeExpression(expression_t::createSync(c, SYNC_BANG));
    const ExpressionHandle receive = compiler->makeExpression(expression_t::createSync(c, SYNC_QUE));
    ASSERT_NE(nullptr, dynamic_cast<Constant*>(send.get()));
    EXPECT_EQ(1, dynamic_cast<Constant*>(send.get())->getValue());
    ASSERT_NE(nullptr, dynamic_cast<Constant*>(receive.get()));
    EXPECT_EQ(-1, dynamic_cast<Constant*>(receive.get())->getValue());

    // An element of a channel array is code: its number, negated for a receive.
    const uint32_t from = compiler->getProgram()->size();
    const ExpressionHandle element =
        compiler->makeExpression(expression_t::createSync(parse("cs[a - 1]"), SYNC_QUE));
    EXPECT_EQ(nullptr, dynamic_cast<Constant*>(element.get()));
    // The element of cs is computed from base 20 and index a - 1, negated by uminus for a receive,
    // and the listing ends with halt.
    EXPECT_EQ(
        "push 20, push 3, loadN 1, push 1, uminus, plus, push 0, plus, array 2 1, loadN 1, uminus, halt",
        instructions(*compiler->getProgram(), from));
}

TEST_F(CompilerCodeTest, CompiledExpressionsLeaveLocationsAsIndices)
{
    const uint32_t from = compiler->getProgram()->size();
    compiler->compileExpression(parse("a = 5"));
    // compileExpression leaves the stored location on the stack, with no loadN, and ends with
    // halt.
    EXPECT_EQ("push 3, push 5, store, halt", instructions(*compiler->getProgram(), from));
}

TEST_F(CompilerCodeTest, SubstituteReplacesEveryOccurrenceAndKeepsTheTree)
{
    const expression_t e = parse("forall (k : int[0,2]) arr[k] + k > 0");
    const KIVO::symbol_t k = e[0].getSymbol();
    const expression_t body = e[1];
    const std::string before = body.toString();
    // Every k becomes 2 in a new tree, while body keeps its text. The replacing node keeps the
    // position of the k it replaces.
    const expression_t replaced = compiler->substitute(body, k, 2);
    EXPECT_EQ("arr[2] + 2 > 0", replaced.toString());
    EXPECT_EQ(before, body.toString());
    EXPECT_EQ(body[0][1].getPosition(), replaced[0][1].getPosition());
}

TEST_F(CompilerCodeTest, ExtractClockConstraintsKeepsOnlyClockComparisons)
{
    // Conjuncts that are not clock comparisons are dropped. The result is empty when none is left,
    // and two kept comparisons are joined by AND.
    EXPECT_EQ("x < 3", compiler->extractClockConstraints(parse("x < 3 && a == 2")).toString());
    EXPECT_TRUE(compiler->extractClockConstraints(parse("a == 2")).empty());
    const expression_t both = compiler->extractClockConstraints(parse("x < 3 && a == 2 && y > 1"));
    EXPECT_EQ(AND, both.getKind());
    EXPECT_EQ("x < 3 && y > 1", both.toString());
}
