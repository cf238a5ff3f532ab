/*
 * Checks function bodies declared after a few globals and compares the ordered messages. It then
 * reads back the changes and depends sets recorded on each function, and the side-effect verdict
 * on calls. check() builds a fresh sandbox on each call, so the cases share nothing.
 */
#include "checker_sandbox.h"

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    const char* const GLOBALS = "int g, h; clock x; chan c; int i;\n";

    std::vector<std::string> check(const std::string& functions)
    {
        CheckerSandbox sandbox;
        sandbox.declare(GLOBALS + functions);
        sandbox.checkAll();
        return sandbox.errors();
    }
}

TEST(Statements, FunctionsAndStatementRules)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> messages;
    };
    // int and bool convert both ways in return statements. Conditions need a plain boolean, so x
    // and x > 1 are refused, while the assignment i = 1 is accepted. An expression statement may
    // compare integers but not clocks. A for loop reports its init, condition and step in that
    // order, and an initialiser may not write even a local.
    const std::vector<Case> cases = {
        {"int f() { return true; } bool k() { return 5; }", {}},
        {"clock f() { return x; }", {"$Invalid_return_type @ clock"}},
        {"const int f() { return 1; }", {"$Invalid_return_type @ const int"}},
        {"void f() { while (x) { } }", {"$Boolean_expected @ x"}},
        {"void f() { do { } while (c); }", {"$Boolean_expected @ c"}},
        {"void f() { if (i = 1) { g = 2; } else { h = 3; } }", {}},
        {"void f() { if (x > 1) { } }", {"$Boolean_expected @ x > 1"}},
        {"void f() { i == 1; }", {}},
        {"void f() { x == 1; }", {"$Invalid_assignment_expression @ x == 1"}},
        {"void f() { c; }", {"$Invalid_assignment_expression @ c"}},
        {"void f() { for (i = 0; i < 3; i++) { } }", {}},
        {"void f() { for (c; x; c) { } }",
         {"$Invalid_assignment_expression @ c", "$Boolean_expected @ x",
          "$Invalid_assignment_expression @ c"}},
        {"void f() { int y = g++; }", {"$Initialiser_must_be_side-effect_free @ g++"}},
        {"void f() { int l; int y = l++; }", {"$Initialiser_must_be_side-effect_free @ l++"}},
        {"void f() { int y = g; int a[2] = {1, 2}; }", {}},
        {"void f() { int a[2] = {k: 1, 2}; }", {"$Field_name_not_allowed_in_array_initialiser @ 1"}},
        {"void f() { for (k : int[0,3]) { g = k; } }", {}},
        {"void f() { for (k : const int) { } }", {"$Range_expected @ const int"}},
        {"void f() { for (k : bool) { } }", {"$Scalar_set_or_integer_expected @ bool"}},
        {"void f(int &r, const int n) { r = n + 1; }", {}},
        {"void f(urgent int v) { }", {"$Prefix_urgent_only_allowed_for_locations_and_channels @ urgent int"}},
        {"int f() { return x; }", {"$Incompatible_argument @ x"}},
        // A failing value is still judged as an argument.
        {"int f() { return x * 2; }", {"Type error @ x * 2", "$Incompatible_argument @ x * 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.messages, check(c.text));
    }
}

TEST(Statements, ChangesAndDependsSetsHoldOnlyOutsideSymbols)
{
    CheckerSandbox sandbox;
    sandbox.declare(std::string(GLOBALS)
                    + "int f(int p) { int l; l = h + p; g = l; p = 2; return g; }\n"
                      "void setLocals(int &r, int p) { int l = 1; l++; p = l; }\n"
                      "int reads() { return h; }\n"
                      "int viaCall() { return reads(); }\n");
    sandbox.checkAll();
    ASSERT_TRUE(sandbox.errors().empty()) << sandbox.errors()[0];

    // Turns a symbol set into names so it can be compared with a set literal.
    auto names = [](const std::set<symbol_t>& symbols) {
        std::set<std::string> result;
        for (const symbol_t& s : symbols) {
            result.insert(s.getName());
        }
        return result;
    };
    const function_t* f = sandbox.global("f").getDataAs<function_t>();
    ASSERT_NE(nullptr, f);
    // l is a local and p a parameter, so neither appears. g is written and also read by return g,
    // and h is read.
    EXPECT_EQ(std::set<std::string>{"g"}, names(f->changes));
    EXPECT_EQ((std::set<std::string>{"g", "h"}), names(f->depends));

    const function_t* setLocals = sandbox.global("setLocals").getDataAs<function_t>();
    // setLocals writes only its local l and its parameter p and never uses r, so both sets are
    // empty.
    EXPECT_TRUE(setLocals->changes.empty());
    EXPECT_TRUE(setLocals->depends.empty());

    // A call counts as the callee's reads, seen through the callee's sets.
    const function_t* viaCall = sandbox.global("viaCall").getDataAs<function_t>();
    // viaCall reads no global itself; h reaches its depends set through reads().
    EXPECT_TRUE(names(viaCall->depends).count("h") == 1);

    // Writing a global through a call is a side effect; writing locals is not.
    TypeChecker& checker = sandbox.checker();
    expression_t callF = sandbox.parse("f(1)");
    expression_t callLocals = sandbox.parse("setLocals(i, 1)");
    ASSERT_TRUE(checker.checkExpression(callF));
    ASSERT_TRUE(checker.checkExpression(callLocals));
    // f(1) writes the global g, so the call is not side-effect free.
    EXPECT_FALSE(checker.isSideEffectFree(callF));
    EXPECT_TRUE(checker.isSideEffectFree(callLocals) == false);  // r is a reference to i
    expression_t pure = sandbox.parse("reads()");
    ASSERT_TRUE(checker.checkExpression(pure));
    // reads() only reads h, so the call counts as side-effect free.
    EXPECT_TRUE(checker.isSideEffectFree(pure));
}
