#include "compiler_fixture.h"

#include "model/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace compiler_test;

namespace
{
    struct ValueCase
    {
        const char* expression;
        int32_t value;
    };

    struct CompilerFunctionTest : CompilerTest
    {
        /// Compiles the globals with the optimiser off.
        void compileText(const std::string& globals)
        {
            load(globals + " process P() { state A; init A; } system P;");
            compileGlobals();
        }

        /// Compiles the globals twice, with the optimiser off and on, and
        /// evaluates every case over each.
        void expectValues(const std::string& globals, const std::vector<ValueCase>& cases)
        {
            load(globals + " process P() { state A; init A; } system P;");
            for (bool optimising : {false, true}) {
                SCOPED_TRACE(optimising ? "optimised" : "not optimised");
                model::resetModelTables();
                compiler = new compiler::Compiler(&model);
                compiler->prepare();
                compiler->getProgram()->setOptimising(optimising);
                try {
                    compiler->compileGlobals();
                } catch (const std::exception& e) {
                    FAIL() << "compiling: " << e.what();
                }
                for (const ValueCase& c : cases) {
                    try {
                        EXPECT_EQ(c.value, compiler->evaluateConstant(parse(c.expression))) << c.expression;
                    } catch (const std::exception& e) {
                        ADD_FAILURE() << c.expression << ": " << e.what();
                    }
                }
            }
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

// A function has one storage for every call: an argument that called the
// same function (directly or through another) moved its result slot and
// overwrote its parameters, and the outer call gave 0.
TEST_F(CompilerFunctionTest, ArgumentsThatCallTheCalleeLeaveItsCallIntact)
{
    expectValues("int f(int p) { return p + 10; }"
                 " int g(int p, int q) { return p * 100 + q; }"
                 " int h(int p) { return f(p) * 2; }"
                 " int twice(int p) { return f(f(p)) + f(p); }"
                 " typedef struct { int a; int b; } T;"
                 " T mk(int a, int b) { T t = {a, b}; return t; }"
                 " int sum(T t, int k) { return t.a + t.b + k; }"
                 " void addTo(int &p, int q) { p = p + q; }"
                 " int byReference() { int x = 1; addTo(x, f(x)); return x; }"
                 " int clear(int &v[2]) { v[0] = 100; return 0; }"
                 " int total(int v[2], int k) { return v[0] + v[1] + k; }"
                 " int copiedFirst() { int a[2] = {1, 2}; return total(a, clear(a)); }"
                 " int step(int &c) { c = c + 1; return c; }"
                 " int inOrder() { int c = 0; return g(step(c), step(c)); }",
                 {
                     {"f(f(1))", 21},
                     {"g(1, g(2, 3))", 303},
                     {"g(g(2, 3), 1)", 20301},
                     {"f(h(1))", 32},
                     {"f(1 + f(2 * f(3)))", 47},
                     {"twice(1)", 32},
                     {"sum(mk(1, f(2)), f(sum(mk(3, 4), 5)))", 35},
                     {"byReference()", 12},
                     {"copiedFirst()", 3},  // the array is passed as it was when its argument came
                     {"inOrder()", 102},    // arguments run left to right
                 });
}

// An int where a bool is stored becomes 0 or 1 however the int is written;
// a variable, an array cell or a call's result given to a bool parameter, and
// the bool parts of local records and arrays, kept it and failed the range.
TEST_F(CompilerFunctionTest, IntsBecomeBoolsWhereverABoolIsStored)
{
    expectValues(
        "const int X = 2;"
        " typedef struct { int a; bool b; } S;"
        " typedef struct { int a; int b; } T;"
        " const T K = {1, 5};"
        " int isT(bool p) { return p == true; }"
        " int id(int p) { return p; }"
        " T mk(int a, int b) { T t = {a, b}; return t; }"
        " int field(S s) { return s.b == true; }"
        " int constRef(const S &s) { return s.b == true; }"
        " S toS(T t) { return t; }"
        " int local() { int x = 2; int a[2] = {0, 3}; return isT(x) + isT(a[1]) * 10; }"
        " int choice(bool c) { int x = 2; bool b = true; return isT(c ? x : b) + isT(c ? b : x) * 10; }"
        " int array() { bool v[2] = {2, 0}; return v[0] + v[1] * 10; }"
        " int record() { S s = {1, 5}; return s.b; }"
        " int nested() { S v[2] = {{1, 5}, {2, 0}}; bool w[2][2] = {{3, 0}, {0, 4}};"
        "   return v[0].b + v[1].b * 10 + w[0][0] * 100 + w[1][1] * 1000; }"
        " int fromRecord() { T t = {1, 5}; S s = t; return s.b + s.a * 10; }"
        " int assigned() { T t = {1, 5}; S s; int a[2] = {0, 7}; bool v[2]; s = t; v = a;"
        "   return s.b + v[1] * 10; }"
        " int fromArray() { int a[2] = {3, 0}; bool v[2] = a; return v[0] + v[1] * 10; }"
        " int minus() { bool b = false; b -= 2; return b; }"
        // A reference to S bound to a T (int where S has bool) shares the T.
        " typedef struct { int n; bool v[2]; } F; typedef struct { int n; int v[2]; } I;"
        " typedef struct { S s; } N; typedef struct { T s; } M;"
        " int g(S &s) { return s.b == true; }"
        " int passOn(S &s) { return g(s); }"
        " int isRef(bool &b) { return b == true; }"
        " int chain(S &s) { return isRef(s.b); }"
        " int byValue(S &s) { return field(s); }"
        " int asInt(S &s) { return s.b; }"
        " void setB(S &s, bool b) { s.b = b; }"
        " int shared() { T t = {1, 5}; int r; r = g(t); setB(t, false); r = r * 10 + t.b;"
        "   setB(t, true); return r * 10 + t.b; }"
        " int elem(F &a, int i) { return a.v[i] == true; }"
        " int deep(N &n) { return n.s.b == true; }"
        " int inArray(S &v[2]) { return (v[0].b == true) + (v[1].b == true) * 10; }"
        " int copied(S &s) { S c = s; return c.b + c.a * 10; }"
        " S back(S &s) { return s; }"
        " int same(S &s) { S u = {1, true}; return s == u; }"
        " int pick(S &s, bool c) { int x = 7; return c ? s.b : x; }"
        " int andFour(S &s) { s.b &= 4; return s.b; }"
        " int minusOne(S &s) { s.b -= 1; return s.b; }"
        " int toT(S &s) { T u = s; return u.b; }"
        " int inner(bool &v[2]) { return (v[0] == true) + (v[1] == true) * 10; }"
        " int outer(F &a) { return inner(a.v); }"
        " int mixed(S &s, bool c) { S u = {2, false}; return (c ? u : s).b + (c ? s : u).b * 10; }"
        " int throughT(int k) { T t = {1, 5}; I b = {0, {4, 0}}; M m = {{1, 5}}; T w[2] = {{1, 5}, {2, 0}};"
        "   if (k == 0) return g(t); if (k == 1) return constRef(t); if (k == 2) return passOn(t);"
        "   if (k == 3) return chain(t); if (k == 4) return asInt(t);"
        "   if (k == 5) return elem(b, 0) * 10 + elem(b, 1); if (k == 6) return deep(m);"
        "   if (k == 7) return inArray(w); if (k == 8) return copied(t); if (k == 9) return byValue(t);"
        "   if (k == 10) return back(t).b; if (k == 11) return same(t);"
        "   if (k == 12) return pick(t, true) * 10 + pick(t, false); if (k == 13) return andFour(t);"
        "   if (k == 14) return minusOne(t); if (k == 15) return toT(t); if (k == 16) return outer(b);"
        "   return mixed(t, true) * 10 + mixed(t, false); }",
        {
            {"isT(X)", 1},
            {"isT(X + 0)", 1},
            {"isT(id(2))", 1},
            {"local()", 11},
            {"choice(true)", 11},
            {"choice(false)", 11},
            {"field(K)", 1},
            {"constRef(mk(1, 5))", 1},
            {"toS(K).b", 1},
            {"array()", 1},
            {"record()", 1},
            {"nested()", 1101},
            {"fromRecord()", 11},
            {"assigned()", 11},
            {"fromArray()", 1},
            {"minus()", 1},
            // A bool read through a reference to another record type gave
            // the int stored there (or failed the range where it was stored).
            {"throughT(0)", 1},     // s.b == true
            {"throughT(1)", 1},     // through a constant reference
            {"throughT(2)", 1},     // a reference passed on
            {"shared()", 101},      // writes reach the T
            {"throughT(3)", 1},     // s.b given to a bool reference
            {"throughT(4)", 1},     // s.b returned as an int
            {"throughT(5)", 10},    // bool elements of a field
            {"throughT(6)", 1},     // a nested record
            {"throughT(7)", 1},     // an array of records
            {"throughT(8)", 11},    // copied into a local
            {"throughT(9)", 1},     // passed by value
            {"throughT(10)", 1},    // returned
            {"throughT(11)", 1},    // compared as a record
            {"throughT(12)", 17},   // one branch of an inline if
            {"throughT(13)", 0},    // &= reads the bool
            {"throughT(14)", 0},    // -= reads the bool
            {"throughT(15)", 1},    // copied into a T
            {"throughT(16)", 1},    // a bool array field given to a bool array reference
            {"throughT(17)", 101},  // the base of a field is an inline if
        });
}

TEST_F(CompilerFunctionTest, IterationRunsOncePerValueOfItsRange)
{
    expectValues("const int N = 0; const int ONE = 1;"
                 " int empty() { int s = 7; for (q : int[1, N]) { s = s + q; } return s; }"
                 " int folded() { int s = 7; for (q : int[0, N - 1]) { s = 100; } return s; }"
                 " int one() { int s = 0; for (i : int[2, 2]) { s = s + i; } return s; }"
                 " int oneFolded() { int s = 0; for (i : int[0, ONE - 1]) { s = s + i + 5; } return s; }"
                 " int three() { int s = 0; for (i : int[1, 3]) { s = s * 10 + i; } return s; }",
                 {
                     {"empty()", 7},  // once refused the model: the loop variable's range is empty
                     {"folded()", 7},
                     {"one()", 2},
                     {"oneFolded()", 5},
                     {"three()", 123},
                 });
}
