/*
 * Checks the text that expressions and types print: where parentheses go, the two syntaxes of
 * toString and the failures on kinds the printer rejects. Each table row builds a tree with the
 * fixture's helpers over int symbols in one root scope and compares toString(false) and
 * toString(true) with fixed strings. In these rows the two syntaxes differ only in assignment,
 * printed as "=" and ":=" respectively. Types print as parenthesised prefix forms, with range
 * bounds in the new syntax.
 */
#include "kivo/expression.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    // Adds an int symbol for each single-letter name the tables use, so id can look them up by
    // name.
    class PrintFixture : public ::testing::Test
    {
    protected:
        PrintFixture()
        {
            for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "i", "p", "q", "x", "y", "z"}) {
                scope.addSymbol(name, type_t::createPrimitive(INT), nullptr);
            }
        }

        // Looks the name up in the fixture's scope; a failed lookup is reported as a test failure
        // naming the identifier.
        expression_t id(const std::string& name) const
        {
            symbol_t found;
            EXPECT_TRUE(scope.resolve(name, found)) << name;
            return expression_t::createIdentifier(found);
        }
        static expression_t num(int value) { return expression_t::createConstant(value); }
        static expression_t bin(int kind, expression_t l, expression_t r)
        {
            return expression_t::createBinary(kind, l, r);
        }
        static expression_t un(int kind, expression_t e) { return expression_t::createUnary(kind, e); }
        static expression_t ite(expression_t c, expression_t t, expression_t e)
        {
            return expression_t::createTernary(INLINEIF, c, t, e);
        }

        // Initialised before the constructor body runs, so the constructor can add symbols to it.
        scope_t scope = scope_t::createRoot();
    };

    TEST_F(PrintFixture, Expressions)
    {
        const type_t record = type_t::createRecord(
            {type_t::createPrimitive(INT), type_t::createPrimitive(CLOCK)}, {"lo", "hi"});
        // r has a const record type with fields lo and hi; field index 1 selects hi in the member
        // row.
        const expression_t r = expression_t::createIdentifier(
            scope.addSymbol("r", type_t::createPrefix(record, CONSTANT), nullptr));
        // j lives in a child scope with a range type from 0 to 3, and quantifiers print it with
        // that type, as in forall (j:(range (int) "0" "3")).
        scope_t binding = scope_t::createChild(scope);
        const expression_t j = expression_t::createIdentifier(binding.addSymbol(
            "j", type_t::createRange(type_t::createPrimitive(INT), num(0), num(3)), nullptr));

        // The rows show the parenthesis rules: an operand of equal precedence prints bare on the
        // left and enclosed on the right (a - b - c against a - (b - c)), an operand of lower
        // precedence is enclosed, and an assignment nested on the right of another is enclosed
        // too, as in x = (y = z).
        struct Case
        {
            const char* what;
            expression_t e;
            // Expected toString(false). An inline if encloses an assignment condition, a comma
            // branch and a nested inline if in its then branch, but not an OR in its else branch;
            // unary minus encloses an operand that itself starts with a minus.
            const char* newText;
            // Expected toString(true); in these rows it differs only where an assignment prints as
            // ":=". The until, weak until and control forms end in a trailing space in both
            // syntaxes.
            const char* oldText;
        } cases[] = {
            {"empty", expression_t(), "", ""},
            {"identifier", id("x"), "x", "x"},
            {"negative constant", num(-5), "-5", "-5"},
            {"minus negative", bin(MINUS, id("x"), num(-5)), "x - -5", "x - -5"},
            {"grouping", bin(MULT, bin(PLUS, id("a"), id("b")), id("c")), "(a + b) * c", "(a + b) * c"},
            {"left nested", bin(MINUS, bin(MINUS, id("a"), id("b")), id("c")), "a - b - c", "a - b - c"},
            {"right nested", bin(MINUS, id("a"), bin(MINUS, id("b"), id("c"))), "a - (b - c)", "a - (b - c)"},
            {"mult div", bin(DIV, bin(MULT, id("a"), id("b")), id("c")), "a * b / c", "a * b / c"},
            {"mult of div", bin(MULT, id("a"), bin(DIV, id("b"), id("c"))), "a * (b / c)", "a * (b / c)"},
            {"not of and", un(NOT, bin(AND, id("a"), id("b"))), "!(a && b)", "!(a && b)"},
            {"nested assignment", bin(ASSIGN, id("x"), bin(ASSIGN, id("y"), id("z"))), "x = (y = z)",
             "x := (y := z)"},
            {"compound assignment", bin(ASSPLUS, id("x"), num(1)), "x += 1", "x += 1"},
            {"shift assign", bin(ASSLSHIFT, id("x"), bin(BIT_RSHIFT, id("y"), num(2))), "x <<= y >> 2",
             "x <<= y >> 2"},
            {"min max", bin(MAX, bin(MIN, id("a"), id("b")), id("c")), "a <? b >? c", "a <? b >? c"},
            {"bit ops", bin(BIT_OR, bin(BIT_XOR, id("a"), id("b")), bin(BIT_AND, id("c"), id("d"))),
             "a ^ b | c & d", "a ^ b | c & d"},
            {"or of and", bin(OR, bin(AND, id("a"), id("b")), bin(EQ, id("c"), num(1))), "a && b || c == 1",
             "a && b || c == 1"},
            {"and of or", bin(AND, id("a"), bin(OR, id("b"), id("c"))), "a && (b || c)", "a && (b || c)"},
            {"comparison chain", bin(NEQ, bin(LE, id("a"), id("b")), bin(GT, id("c"), id("d"))),
             "a <= b != c > d", "a <= b != c > d"},
            {"inline if in else", ite(id("c"), ite(id("d"), id("e"), id("f")), id("g")),
             "c ? (d ? e : f) : g", "c ? (d ? e : f) : g"},
            {"inline if operands",
             ite(bin(ASSIGN, id("a"), num(1)), bin(COMMA, id("b"), id("c")), bin(OR, id("d"), id("e"))),
             "(a = 1) ? (b, c) : d || e", "(a := 1) ? (b, c) : d || e"},
            {"array", bin(ARRAY, id("a"), bin(PLUS, id("i"), num(1))), "a[i + 1]", "a[i + 1]"},
            {"array of sum", bin(ARRAY, bin(PLUS, id("a"), id("b")), id("i")), "(a + b)[i]", "(a + b)[i]"},
            {"call", expression_t::createNary(FUNCALL, {id("f"), id("a"), bin(ASSIGN, id("b"), num(0))}),
             "f(a, b = 0)", "f(a, b := 0)"},
            {"call without arguments", expression_t::createNary(FUNCALL, {id("f")}), "f()", "f()"},
            {"list", expression_t::createNary(LIST, {num(1), num(2), num(3)}), "{ 1, 2, 3 }", "{ 1, 2, 3 }"},
            {"increments", bin(PLUS, un(POSTINCREMENT, id("x")), un(PREDECREMENT, id("y"))), "x++ + --y",
             "x++ + --y"},
            {"pre of post", un(PREINCREMENT, un(POSTDECREMENT, id("x"))), "++x--", "++x--"},
            {"negated sum", un(UNARY_MINUS, bin(PLUS, id("a"), id("b"))), "-(a + b)", "-(a + b)"},
            // Fault: a negated negation printed as "--a", which reads back
            // as a decrement.
            {"negated negation", un(UNARY_MINUS, un(UNARY_MINUS, id("a"))), "-(-a)", "-(-a)"},
            {"negated decrement", un(UNARY_MINUS, un(PREDECREMENT, id("a"))), "-(--a)", "-(--a)"},
            {"negated negative constant", un(UNARY_MINUS, num(-5)), "-(-5)", "-(-5)"},
            {"rate", bin(EQ, un(RATE, id("x")), num(0)), "x' == 0", "x' == 0"},
            {"comma", bin(COMMA, bin(ASSIGN, id("x"), num(1)), bin(ASSIGN, id("y"), num(2))), "x = 1, y = 2",
             "x := 1, y := 2"},
            {"send", expression_t::createSync(id("c"), SYNC_BANG), "c!", "c!"},
            {"receive", expression_t::createSync(bin(ARRAY, id("c"), id("i")), SYNC_QUE), "c[i]?", "c[i]?"},
            {"other direction", expression_t::createSync(id("c"), 7), "c", "c"},
            {"possibly", un(EF, id("p")), "E<> p", "E<> p"},
            {"potentially always", un(EG, id("p")), "E[] p", "E[] p"},
            {"eventually", un(AF, id("p")), "A<> p", "A<> p"},
            {"invariantly", un(AG, un(NOT, expression_t::createDeadlock())), "A[] !deadlock",
             "A[] !deadlock"},
            {"leads to", bin(LEADSTO, id("p"), bin(OR, id("q"), id("p"))), "p --> q || p", "p --> q || p"},
            {"until", bin(A_UNTIL, id("p"), id("q")), "A[p U q] ", "A[p U q] "},
            {"weak until", bin(A_WEAKUNTIL, id("p"), id("q")), "A[p W q] ", "A[p W q] "},
            {"control", un(CONTROL, un(AF, id("p"))), "control (A<> p) ", "control (A<> p) "},
            {"forall", bin(FORALL, j, bin(LT, j, id("x"))), "forall (j:(range (int) \"0\" \"3\")) j < x",
             "forall (j:(range (int) \"0\" \"3\")) j < x"},
            {"exists in and", bin(AND, id("a"), bin(EXISTS, j, j)),
             "a && (exists (j:(range (int) \"0\" \"3\")) j)",
             "a && (exists (j:(range (int) \"0\" \"3\")) j)"},
            {"member of record", expression_t::createDot(r, 1), "r.hi", "r.hi"},
            {"member of untyped", expression_t::createDot(id("x"), 0), "", ""},
            {"member in a sum", bin(PLUS, expression_t::createDot(id("x"), 0), num(1)), " + 1", " + 1"},
        };
        // Each row is printed once in each syntax, and the row's name is attached to any mismatch.
        for (const Case& c : cases) {
            EXPECT_EQ(c.e.toString(false), c.newText) << c.what;
            EXPECT_EQ(c.e.toString(true), c.oldText) << c.what;
        }

        std::ostringstream out;
        // Streaming an expression gives the new syntax, with "=" rather than ":=".
        out << bin(ASSIGN, id("x"), num(1));
        EXPECT_EQ(out.str(), "x = 1");
    }

    TEST_F(PrintFixture, StrangeExpressions)
    {
        // A unary node of a kind that both getPrecedence and toString reject with
        // std::runtime_error.
        const expression_t strange = expression_t::createUnary(524, id("x"));
        EXPECT_THROW(strange.getPrecedence(), std::runtime_error);
        // The try block checks the message text as well, which EXPECT_THROW alone does not.
        try {
            strange.toString();
            FAIL() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Strange expression");
        }
        // Inside a larger tree, and a control objective below the top.
        EXPECT_THROW(bin(PLUS, id("x"), strange).toString(), std::runtime_error);
        // A control objective prints only at the top of a tree, as in the control row above; under
        // AND it throws, and so does asking it for a precedence.
        EXPECT_THROW(bin(AND, id("x"), un(CONTROL, id("p"))).toString(), std::runtime_error);
        EXPECT_THROW(un(CONTROL, id("p")).getPrecedence(), std::runtime_error);
        // The two precedences checked directly: 110 for an identifier and -1 for a one-element
        // list.
        EXPECT_EQ(id("x").getPrecedence(), 110);
        EXPECT_EQ(expression_t::createNary(LIST, {num(1)}).getPrecedence(), -1);
    }

    TEST(PrintTypes, TextForms)
    {
        // Shorthand for a primitive type of the given kind.
        auto prim = [](int kind) { return type_t::createPrimitive(kind); };
        const type_t intType = prim(INT);
        const type_t range =
            type_t::createRange(intType, expression_t::createConstant(0), expression_t::createConstant(3));
        // Each type prints as its kind in parentheses, a prefix wraps the type it modifies, named
        // fields and parameters print as name:(type) and range bounds are quoted; a null type
        // prints as unknown. Indexing the range at 2 gives a type that prints only its quoted
        // upper bound.
        struct Case
        {
            const char* what;
            type_t type;
            const char* text;
        } cases[] = {
            {"null", type_t(), "unknown"},
            {"int", intType, "(int)"},
            {"const int", type_t::createPrefix(intType, CONSTANT), "(const (int))"},
            {"record", type_t::createRecord({intType, prim(CLOCK)}, {"a", "b"}),
             "(struct a:(int) b:(clock))"},
            {"function", type_t::createFunction(prim(VOID_TYPE), {intType}, {"x"}),
             "(function (void) x:(int))"},
            {"process set", type_t::createProcessSet(type_t::createFunction(intType, {}, {})),
             "(type(660) (int))"},
            {"range", range, "(range (int) \"0\" \"3\")"},
            {"bound holder", range[2], "\"3\""},
            {"array", type_t::createArray(prim(BOOL), range), "(array (bool) (range (int) \"0\" \"3\"))"},
            {"urgent broadcast chan",
             type_t::createPrefix(type_t::createPrefix(prim(CHANNEL), BROADCAST), URGENT),
             "(urgent (broadcast (channel)))"},
            {"meta", type_t::createPrefix(intType, META), "(type(662) (int))"},
            {"rate constraint", prim(INVARIANT_WR), "(type(610))"},
            {"label", type_t::createLabel(intType, "T"), "(label T:(int))"},
            {"type name", type_t::createTypeName("T", intType), "(def T:(int))"},
            {"reference", type_t::createPrefix(type_t(), REF), "(ref unknown)"},
            {"words",
             type_t::createRecord({prim(RATE), prim(SCALAR), prim(LOCATION), prim(COST), prim(INVARIANT),
                                   prim(GUARD), prim(DIFF), prim(CONSTRAINT), prim(FORMULA), prim(UNKNOWN),
                                   prim(COMMITTED), prim(PROCESS), prim(INSTANCE)},
                                  {"", "", "", "", "", "", "", "", "", "", "", "", ""}),
             "(struct (rate) (scalar) (location) (cost) (invariant) (guard) (diff) (constraint) "
             "(formula) (unknown) (committed) (process) (instance))"},
        };
        // Kinds without a word print as type( and their number, as the process set, meta and rate
        // constraint rows expect; empty field names print each field as its type alone, with no
        // name or colon.
        for (const Case& c : cases) {
            EXPECT_EQ(c.type.toString(), c.text) << c.what;
        }
        // Bounds print in the new syntax.
        scope_t scope = scope_t::createRoot();
        const expression_t x = expression_t::createIdentifier(scope.addSymbol("x", intType, nullptr));
        // The upper bound is an assignment, which the old syntax would show as ":="; the range
        // prints it with "=", so bounds inside a type use the new syntax.
        const type_t bounded = type_t::createRange(intType, expression_t::createConstant(0),
                                                   expression_t::createBinary(ASSIGN, x, x));
        EXPECT_EQ(bounded.toString(), "(range (int) \"0\" \"x = x\")");

        std::ostringstream out;
        // Streaming a type gives the same text as toString.
        out << type_t::createPrefix(intType, CONSTANT);
        EXPECT_EQ(out.str(), "(const (int))");
    }
}
