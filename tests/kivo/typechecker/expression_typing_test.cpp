/*
 * Runs the type checker on single expressions parsed against fixed declarations. For each one it
 * pins the kind of the type left on the root node and the exact, ordered list of messages. Each
 * table case gets a fresh CheckerSandbox, so the declarations, the cost variable z and the
 * messages never carry over. The later tests build trees by hand, and the last one checks that
 * types stay on the inner nodes and that checking again changes nothing.
 */
#include "checker_sandbox.h"

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    // s1 has the named scalar type S, which also indexes sa, while t1 is a separate scalar set of
    // the same size; the subscript cases depend on that difference.
    const char* const DECLARATIONS =
        "clock x, y; int i, j; bool b; int a[4]; clock xs[3]; chan c; urgent chan u;\n"
        "const int N = 3; typedef scalar[3] S; S s1; scalar[3] t1; int sa[S];\n"
        "int f(int k) { return k; } void g() { }\n"
        "struct { int p; bool q; } r;\n";

    // A case with this kind expects checkExpression to return false; any other kind expects true.
    constexpr int FAILS = -1;

    struct Case
    {
        const char* text;
        int kind;  ///< kind of the resulting type, or FAILS
        std::vector<std::string> messages;
    };

    void runCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            CheckerSandbox sandbox;
            sandbox.declare(DECLARATIONS);
            sandbox.declareCost("z");
            expression_t e = sandbox.parse(c.text);
            ASSERT_FALSE(e.empty());
            // Typing can succeed and still leave messages, as the side-effect and subscript cases
            // show, so the result and the messages are checked separately.
            const bool typed = sandbox.checker().checkExpression(e);
            EXPECT_EQ(c.kind == FAILS ? false : true, typed);
            if (c.kind != FAILS && typed) {
                // Assignments and subscripts keep the declared type, range included.
                EXPECT_TRUE(e.getType().is(c.kind)) << c.kind << " " << e.getType().toString();
            }
            EXPECT_EQ(c.messages, sandbox.errors());
        }
    }
}

TEST(ExpressionTyping, ArithmeticOnClocksAndIntegers)
{
    // x - y is a clock difference (DIFF), and adding an integer keeps it one. A clock takes + or -
    // of an integer, but not 1 - x, a boolean operand, * or negation.
    runCases({
        {"i + j * 2 % 3", INT, {}},
        {"-i", INT, {}},
        {"b + 1", INT, {}},
        {"x + 1", CLOCK, {}},
        {"1 + x", CLOCK, {}},
        {"x - 1", CLOCK, {}},
        {"x - y", DIFF, {}},
        {"x - y + 1", DIFF, {}},
        {"1 - x", FAILS, {"Type error @ 1 - x"}},
        {"x + b", FAILS, {"Type error @ x + b"}},
        {"x * 2", FAILS, {"Type error @ x * 2"}},
        {"-x", FAILS, {"Type error @ -x"}},
        // One fault gives one message, at the innermost node without a type.
        {"(x * 2) + 1 < 3", FAILS, {"Type error @ x * 2"}},
    });
}

TEST(ExpressionTyping, ClockBoundsClimbTheLadder)
{
    // The cases trace the ladder BOOL, INVARIANT, GUARD, CONSTRAINT. Upper bounds on a clock and
    // any bound on a difference are invariants, a lower bound or an equality is a guard, and != is
    // a constraint. A conjunction takes the higher rung of its parts (x <= 5 && y >= 3 gives
    // GUARD). A disjunction of two clock bounds, or a negation, drops to CONSTRAINT.
    runCases({
        {"i < j", BOOL, {}},
        {"b == i", BOOL, {}},
        {"x < 5", INVARIANT, {}},
        {"x <= y", INVARIANT, {}},
        {"5 > x", INVARIANT, {}},
        {"x > 5", GUARD, {}},
        {"5 < x", GUARD, {}},
        {"x == 5", GUARD, {}},
        {"x == y", GUARD, {}},
        {"x != 5", CONSTRAINT, {}},
        {"x - y >= 3", INVARIANT, {}},
        {"3 < x - y", INVARIANT, {}},
        {"x - y == 3", GUARD, {}},
        {"x - y != 3", CONSTRAINT, {}},
        {"x < b", FAILS, {"Type error @ x < b"}},
        {"(x <= 5) && (y <= 3)", INVARIANT, {}},
        {"(x <= 5) || (y <= 3)", CONSTRAINT, {}},
        {"(x <= 5) || b", INVARIANT, {}},
        {"i > 0 || x > 5", GUARD, {}},
        {"!(x < 5)", CONSTRAINT, {}},
        {"!b", BOOL, {}},
        {"i > 0 && x < 5", INVARIANT, {}},
        {"x <= 5 && y >= 3", GUARD, {}},
        {"r == r", BOOL, {}},
        {"a == a", BOOL, {}},
    });
}

TEST(ExpressionTyping, RatesOnlyOverCost)
{
    // Only the cost variable z may carry ', and its rate compares only with an integer. A rate
    // equation may join an invariant (INVARIANT_WR) but not a guard, so z' == 2 && x > 1 fails.
    runCases({
        {"z'", RATE, {}},
        {"z' == 2", INVARIANT_WR, {}},
        {"2 == z'", INVARIANT_WR, {}},
        {"(x <= 5) && (z' == 2)", INVARIANT_WR, {}},
        {"z' == 2 && x > 1", FAILS, {"Type error @ z' == 2 && x > 1"}},
        {"x'", FAILS, {"Type error @ x'"}},
        {"i'", FAILS, {"Type error @ i'"}},
        {"z' == b", FAILS, {"Type error @ z' == b"}},
        {"z' == x", FAILS, {"Type error @ z' == x"}},
    });
}

TEST(ExpressionTyping, QuantifiersAndPathFormulas)
{
    // forall keeps the kind of its body, but exists over a clock bound gives CONSTRAINT. A range
    // bound that is not constant is reported, yet the case still types. Path quantifiers and -->
    // give FORMULA, which may nest under E<> but may not be joined with &&.
    runCases({
        {"forall (k : int[0,2]) xs[k] <= 5", INVARIANT, {}},
        {"forall (k : int[0,2]) xs[k] >= 5", GUARD, {}},
        {"exists (k : int[0,2]) xs[k] <= 5", CONSTRAINT, {}},
        {"forall (k : int[0,3]) a[k] > 0", BOOL, {}},
        {"forall (k : int[0,3]) a[k]++", BOOL, {"Expression must be side effect free @ a[k]++"}},
        {"forall (k : int[0,N]) c", FAILS, {"Boolean expected @ c", "Type error @ forall (k : int[0,N]) c"}},
        {"forall (k : int[0,i]) a[k] > 0", BOOL, {"$Must_be_computable_at_compile_time @ i"}},
        {"E<> (x > 3)", FORMULA, {}},
        {"A[] (i < 5)", FORMULA, {}},
        {"A<> x > 1", FORMULA, {}},
        {"E[] b", FORMULA, {}},
        {"(x > 1) --> (y > 2)", FORMULA, {}},
        {"E<> E<> (x > 1)", FORMULA, {}},
        {"(E<> (x > 1)) && (E<> (y > 1))", FAILS, {"Type error @ (E<> (x > 1)) && (E<> (y > 1))"}},
        {"E<> c", FAILS, {"Type error @ E<> c"}},
    });
}

TEST(ExpressionTyping, SubscriptsAndInlineIf)
{
    // s1 matches the S index of sa. A plain integer index is reported but keeps the element type,
    // while the other scalar set t1 fails. An inline if rejects the clock x as a condition and
    // rejects branches of different types; u and c differ only in urgency.
    runCases({
        {"a[i + 1]", INT, {}},
        {"xs[2]", CLOCK, {}},
        {"sa[s1]", INT, {}},
        // A mismatched integer subscript is reported but keeps the element type.
        {"a[x]", INT, {"Incompatible type @ x"}},
        {"sa[i]", INT, {"Incompatible type @ i"}},
        {"sa[t1]", FAILS, {"Incompatible type @ t1"}},
        {"i[0]", FAILS, {"Array expected @ i"}},
        {"b ? 1 : 2", INT, {}},
        {"b ? x : y", CLOCK, {}},
        {"b ? u : c", FAILS, {"$Incompatible_arguments_to_inline_if @ b ? u : c"}},
        {"x ? 1 : 2", FAILS, {"$First_argument_of_inline_if_must_be_an_integer @ x ? 1 : 2"}},
        {"r.p + 1", INT, {}},
    });
}

TEST(ExpressionTyping, AssignmentsAndIncrements)
{
    // Assignment gives the left side's type. x += 1 keeps CLOCK and N += 1 keeps INT, each with a
    // message, while x *= 2 and N -= 2 fail. ++ and -- need an integer left value, and an inline
    // if over i and j may be assigned.
    runCases({
        {"x = 1", CLOCK, {}},
        {"i = b", INT, {}},
        {"r = r", RECORD, {}},
        {"i = x", FAILS, {"$Incompatible_types @ i = x"}},
        {"5 = i", FAILS, {"$Left_hand_side_value_expected @ 5"}},
        {"N = 2", FAILS, {"$Left_hand_side_value_expected @ N"}},
        {"z += 2", COST, {}},
        {"i += 2", INT, {}},
        {"x += 1", CLOCK, {"$Increment_operator_can_only_be_used_for_integers_and_cost_variables @ x += 1"}},
        {"N += 1", INT, {"$Left_hand_side_value_expected @ N"}},
        {"i *= 2", INT, {}},
        {"x *= 2", FAILS, {"$Non-integer_types_must_use_regular_assignment_operator @ x *= 2"}},
        {"N -= 2", FAILS, {"$Left_hand_side_value_expected @ N"}},
        {"i++", INT, {}},
        {"--i", INT, {}},
        {"b++", FAILS, {"$Integer_expected @ b++"}},
        {"x++", FAILS, {"$Integer_expected @ x++"}},
        {"(i + 1)++", FAILS, {"$Left_hand_side_value_expected @ i + 1"}},
        {"(b ? i : j) = 2", INT, {}},
    });
}

TEST(ExpressionTyping, DeadlockIsAConstraint)
{
    CheckerSandbox sandbox;
    sandbox.declare(DECLARATIONS);
    // AG(NOT deadlock) is built with the factories rather than parsed. The negated deadlock must
    // type as CONSTRAINT and the whole property as FORMULA.
    expression_t property =
        expression_t::createUnary(AG, expression_t::createUnary(NOT, expression_t::createDeadlock()));
    ASSERT_TRUE(sandbox.checker().checkExpression(property));
    EXPECT_EQ(CONSTRAINT, property[0].getType().getKind());
    EXPECT_EQ(FORMULA, property.getType().getKind());
}

TEST(ExpressionTyping, CallsCheckEveryArgument)
{
    runCases({
        {"g()", VOID_TYPE, {}},
        {"f(3)", INT, {}},
        {"f(b)", INT, {}},
        {"f(x)", FAILS, {"$Incompatible_argument @ x"}},
        {"f(c) + f(x)", FAILS, {"$Incompatible_argument @ c", "$Incompatible_argument @ x"}},
    });
}

TEST(ExpressionTyping, CommaNeedsAssignableOrVoidOperands)
{
    CheckerSandbox sandbox;
    sandbox.declare(DECLARATIONS);
    expression_t left = sandbox.parse("i = 1");
    expression_t fine = expression_t::createBinary(COMMA, left, sandbox.parse("g()"));
    EXPECT_TRUE(sandbox.checker().checkExpression(fine));
    EXPECT_EQ(VOID_TYPE, fine.getType().getKind());

    expression_t assignment = sandbox.parse("i = 1");
    expression_t channel = sandbox.parse("c");
    // A bare channel as the right operand fails, and the message points at that operand.
    expression_t bad = expression_t::createBinary(COMMA, assignment, channel);
    EXPECT_FALSE(sandbox.checker().checkExpression(bad));
    EXPECT_EQ(std::vector<std::string>{"$Incompatible_type_for_comma_expression @ c"}, sandbox.errors());
}

// Regression: a call node with fewer operands than parameters was typed by
// reading arguments that do not exist.
TEST(ExpressionTyping, CallWithWrongArgumentCountReadsOnlyExistingOperands)
{
    for (const char* text : {"f()", "f(1, x)"}) {
        SCOPED_TRACE(text);
        CheckerSandbox sandbox;
        sandbox.declare(DECLARATIONS);
        // A builder bound to the sandbox system parses the text, and the top of its expression
        // stack is the call node.
        ExpressionBuilder builder(sandbox.system);
        parseSystemText(text, &builder, true, PART_EXPRESSION, "");
        ASSERT_FALSE(builder.getExpressions().empty());
        expression_t call = builder.getExpressions().top();
        ASSERT_EQ(FUNCALL, call.getKind());
        // Parse messages are cleared so that only what checkExpression reports is counted: exactly
        // one message, for too few and too many arguments alike.
        sandbox.system.clearErrors();
        EXPECT_FALSE(sandbox.checker().checkExpression(call));
        ASSERT_EQ(1u, sandbox.system.getErrors().size());
        EXPECT_EQ("$Wrong_number_of_arguments", sandbox.system.getErrors()[0].message);
    }
}

TEST(ExpressionTyping, TypesStayOnTheSharedNodes)
{
    CheckerSandbox sandbox;
    sandbox.declare(DECLARATIONS);
    // e[0] is the left conjunct and e[0][0] its x - y, while e[1][0] is i + 1. The INVARIANT and
    // BOOL conjuncts give INVARIANT at the root.
    expression_t e = sandbox.parse("(x - y <= 3) && (i + 1 > 2)");
    ASSERT_TRUE(sandbox.checker().checkExpression(e));
    EXPECT_EQ(INVARIANT, e.getType().getKind());
    EXPECT_EQ(INVARIANT, e[0].getType().getKind());
    EXPECT_EQ(DIFF, e[0][0].getType().getKind());
    EXPECT_EQ(BOOL, e[1].getType().getKind());
    EXPECT_EQ(INT, e[1][0].getType().getKind());
    // Typing again gives the same types and no message.
    ASSERT_TRUE(sandbox.checker().checkExpression(e));
    EXPECT_EQ(INVARIANT, e.getType().getKind());
    EXPECT_TRUE(sandbox.errors().empty());
}
