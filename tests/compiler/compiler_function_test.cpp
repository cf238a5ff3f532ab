#include "compiler_fixture.h"

#include "model/exceptions.h"

#include <gtest/gtest.h>

#include <string>

using namespace compiler_test;

namespace
{
    struct CompilerFunctionTest : CompilerTest
    {
        /// Compiles the globals with the optimiser off.
        void compileText(const std::string& globals)
        {
            load(globals + " process P() { state A; init A; } system P;");
            compileGlobals();
        }
    };
}

TEST_F(CompilerFunctionTest, ExactCodeOfALocalInitialisedFromAParameter)
{
    compileText("int f(int a) { int b = a; return b + 1; }");
    const int32_t F = global("f")->getAbsoluteOffset();
    const auto at = [F](int k) { return std::to_string(F + k); };
    EXPECT_EQ("push " + at(3) + ", push " + at(2) + ", loadN 1, storeN 1, pop, lid " + at(1) + ", push "
                  + at(3) + ", loadN 1, push 1, plus, store, return",
              instructions(*compiler->getProgram(), 0));
    EXPECT_EQ("aa", compiler->getVariable(F + 2)->getName());
    EXPECT_EQ("return", compiler->getVariable(F + 1)->getName());
    EXPECT_EQ(4, global("f")->size);
}

TEST_F(CompilerFunctionTest, ExactCodeOfALoopWithANestedBlock)
{
    compileText("int g(int n) { int s = 0; while (s < n) { int t = 2; s += t; } return s; }");
    const int32_t F = global("g")->getAbsoluteOffset();
    const auto at = [F](int k) { return std::to_string(F + k); };
    // F entry, F+1 return slot, F+2 n, F+3 s, F+4 t.
    EXPECT_EQ("push " + at(3) + ", push 0, storeN 1, pop, "                                     // s = 0
                  + "push " + at(3) + ", loadN 1, push " + at(2) + ", loadN 1, lt, jmpz @35, "  // @7: s < n
                  + "push " + at(4) + ", push 2, storeN 1, pop, "                               // t = 2
                  + "push " + at(3) + ", push " + at(4) + ", loadN 1, increment, pop, "         // s += t
                  + "jmp @7, "                                                                  //
                  + "lid " + at(1) + ", push " + at(3) + ", assignN 1, return",  // @35: return s
              instructions(*compiler->getProgram(), 0));
    EXPECT_EQ(4, compiler->evaluateConstant(parse("g(3)")));
    EXPECT_EQ(4, compiler->evaluateConstant(parse("g(3)")));
}

TEST_F(CompilerFunctionTest, LocalsAreResetOnEveryBlockEntry)
{
    compileText(
        "int h() { int k = 0; int total = 0; while (k < 3) { int acc; acc += 5; total += acc; k++; }"
        " return total; }"
        " int sum() { int s = 0; for (i : int[1,3]) { s += i; } return s; }"
        " int down() { int s = 0; do { s++; } while (s < 0); if (s == 1) s = 10; else s = 20; return s; }"
        " bool truth(int v) { return v; }"
        " int cfor() { int s = 0; int k; for (k = 0; k < 4; k++) { s += k; } return s; }"
        " int early() { int k; for (k = 0; k < 10; k++) { if (k == 3) return k; } return 0; }");
    EXPECT_EQ(15, compiler->evaluateConstant(parse("h()")));  // 30 if acc kept its value
    EXPECT_EQ(15, compiler->evaluateConstant(parse("h()")));
    EXPECT_EQ(6, compiler->evaluateConstant(parse("sum()")));
    EXPECT_EQ(10, compiler->evaluateConstant(parse("down()")));
    EXPECT_EQ(6, compiler->evaluateConstant(parse("cfor()")));
    EXPECT_EQ(3, compiler->evaluateConstant(parse("early()")));
    // A boolean result is normalised like boolean parameters.
    EXPECT_EQ(1, compiler->evaluateConstant(parse("truth(2)")));
    EXPECT_EQ(0, compiler->evaluateConstant(parse("truth(0)")));
}

TEST_F(CompilerFunctionTest, VoidFunctionsEndWithAReturn)
{
    compileText("int x; void v() { x = 1; } void w() { x = 2; return; }");
    const std::string code = instructions(*compiler->getProgram(), 0);
    EXPECT_EQ(std::string::npos, code.find("return, return, push"));
    EXPECT_NE(std::string::npos, code.find("pop, return, return"));
    EXPECT_EQ("return", code.substr(code.size() - 6));
}
