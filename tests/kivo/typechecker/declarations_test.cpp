/*
 * Tests how the type checker judges declarations: types and their prefixes, initialisers,
 * parameter compatibility and array sizes. Most cases declare text in a CheckerSandbox, run
 * checkAll and compare the recorded errors, each formatted as "message @ covered text", with an
 * expected list in order. Other cases build types or expressions by hand and call checkType,
 * checkInitialiser or checkParameterCompatible directly on the sandbox's checker. The last two
 * tests load a whole XML model through parseSystemXmlBuffer and use each error's path and line to
 * find which piece of the element's text its range covers.
 */
#include "checker_sandbox.h"

#include "kivo/typechecker/entry_points.h"

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    // One declaration text and the exact errors it must yield, in order; an empty list means the
    // text is accepted.
    struct Case
    {
        const char* declarations;
        std::vector<std::string> messages;
    };

    /// Declares the text and runs the whole check over the system.
    std::vector<std::string> check(const char* declarations)
    {
        // A fresh sandbox for each call keeps the errors of one case out of the next.
        CheckerSandbox sandbox;
        sandbox.declare(declarations);
        sandbox.checkAll();
        return sandbox.errors();
    }

    void runCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.declarations);
            // Comparing whole vectors checks both the count and the order of messages, not just
            // that some error appeared.
            EXPECT_EQ(c.messages, check(c.declarations));
        }
    }
}

TEST(Declarations, TypesAndPrefixes)
{
    // The text after "@" is the source that the error's range covers, so "[n]" shows that the size
    // error spans the brackets and not only the name.
    runCases({
        {"const int N = 3; int a[N];", {}},
        // The size bound is built from the brackets.
        {"int n; int b[n];", {"$Must_be_computable_at_compile_time @ [n]"}},
        {"const int[0,3] r = 2; meta int m;", {}},
        {"int[0,true] r;", {"$Integer_expected @ true"}},
        {"meta chan mc;", {"$This_type_cannot_be_declared_const_or meta @ meta chan"}},
        {"const struct { int a; bool b; } s = {1, true};", {}},
        {"urgent chan u; broadcast chan b; urgent broadcast chan ub;", {}},
        {"urgent int ui;", {"$Prefix_urgent_only_allowed_for_locations_and_channels @ urgent int"}},
        {"broadcast int bi;", {"$Prefix_broadcast_only_allowed_for_channels @ broadcast int"}},
        {"typedef scalar[3] S; S s; const int K = 2; scalar[K] t;", {}},
    });
}

TEST(Declarations, HandBuiltTypes)
{
    CheckerSandbox sandbox;
    sandbox.declare("int i;");
    TypeChecker& checker = sandbox.checker();
    const type_t boolType = type_t::createPrimitive(BOOL);
    // Types built by hand carry no source position, so every expected message below ends in "@ "
    // with no text.
    checker.checkType(
        type_t::createRange(boolType, expression_t::createConstant(0), expression_t::createConstant(1)),
        false);
    checker.checkType(type_t::createPrefix(type_t::createPrimitive(CHANNEL), COMMITTED), false);
    checker.checkType(type_t::createPrefix(type_t::createPrimitive(CHANNEL), REF), false);
    // This is the only array among the hand-built types, so its bool index type is what yields
    // $Invalid_array_size.
    checker.checkType(type_t::createPrefix(type_t::createArray(type_t::createPrimitive(INT), boolType), REF),
                      false);
    checker.checkType(type_t::createPrefix(type_t::createPrimitive(COST), REF), false);
    // The grammar refuses these two; the checker still judges them.
    checker.checkType(type_t::createPrefix(type_t::createPrimitive(CLOCK), CONSTANT), false);
    checker.checkType(
        type_t::createRecord({type_t::createPrimitive(INT), type_t::createPrimitive(CLOCK)}, {"a", "k"}),
        false);
    // A missing type counts as one more kind that is no plain value.
    checker.checkType(type_t(), false);
    checker.checkType(type_t(), true);
    // Nine calls give seven messages, so two of the hand-built types pass with no error.
    const std::vector<std::string> expected = {
        "$Range_over_this_type_not_allowed @ ",
        "$Prefix_committed_only_allowed_for_locations @ ",
        "$Invalid_array_size @ ",
        "$Reference_to_this_type_not_allowed @ ",
        "$This_type_cannot_be_declared_const_or meta @ ",
        "$This_type_cannot_be_declared_const_or meta @ ",
        "$This_type_cannot_be_declared_const_or meta @ ",
    };
    EXPECT_EQ(expected, sandbox.errors());
}

TEST(Declarations, VariableInitialisers)
{
    // A short array list such as {1, 2} for int a[3] passes, while a short record list is
    // incomplete. In {b: 1, 2}, the positional 2 follows b, which is the last field, so it
    // overflows; a stays unset, which gives the second error. In {1, a: 2}, field a receives two
    // values.
    runCases({
        {"int y; int x = y;", {"$Must_be_computable_at_compile_time @ y"}},
        {"const int N = 2; int x = N * 2; bool b = 1; int c = true;", {}},
        {"int f() { return 1; } int x = f();", {}},
        {"int g; int f() { return g; } int x = f();", {"$Must_be_computable_at_compile_time @ f()"}},
        {"int a[3] = {1, 2};", {}},
        {"int a[2] = {k: 1, 2};", {"$Field_name_not_allowed_in_array_initialiser @ 1"}},
        {"struct { int a; int b; } r = {1};", {"$Incomplete_initialiser @ {1}"}},
        {"struct { int a; int b; } r = {1, 2, 3};", {"$Too_many_elements_in_initialiser @ 3"}},
        {"struct { int a; int b; } r = {a: 1, c: 2};",
         {"$Unknown_field @ 2", "$Incomplete_initialiser @ {a: 1, c: 2}"}},
        {"struct { int a; int b; } r = {1, a: 2};",
         {"$Multiple_initialisers_for_field @ 2", "$Incomplete_initialiser @ {1, a: 2}"}},
        {"struct { int a; int b; } r = {b: 1, 2};",
         {"$Too_many_elements_in_initialiser @ 2", "$Incomplete_initialiser @ {b: 1, 2}"}},
        {"struct { int a; int b; } r = {b: 1, a: 2};", {}},
        {"int x = {1};", {"$Too_many_elements_in_initialiser @ 1"}},
        {"struct { int a[2]; bool b; } r = {{1, 2}, true};", {}},
        {"struct { int a[2]; bool b; } r = {{1, {3}}, true};", {"$Too_many_elements_in_initialiser @ 3"}},
    });
}

TEST(Declarations, InitialiserIsRebuiltWithTheDeclaredType)
{
    CheckerSandbox sandbox;
    // The array list keeps its two elements rather than being padded to three, and the record list
    // is given out of field order.
    sandbox.declare("int a[3] = {1, 2}; struct { int p; bool q; } r = {q: true, p: 4};");
    sandbox.checkAll();
    ASSERT_TRUE(sandbox.errors().empty());

    const variable_t* a = sandbox.global("a").getDataAs<variable_t>();
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(LIST, a->initialiser.getKind());
    EXPECT_EQ(2u, a->initialiser.getSize());
    EXPECT_TRUE(a->initialiser.getType() == sandbox.typeOf("a"));

    // Named elements land in field order.
    const variable_t* r = sandbox.global("r").getDataAs<variable_t>();
    ASSERT_NE(nullptr, r);
    EXPECT_TRUE(r->initialiser.getType() == sandbox.typeOf("r"));
    ASSERT_EQ(2u, r->initialiser.getSize());
    // q: true, p: 4 becomes [4, true], the order in which p and q are declared.
    EXPECT_EQ("4", r->initialiser[0].toString());
    EXPECT_EQ(BOOL, r->initialiser[1].getType().getKind());
}

TEST(Declarations, InitialiserNotComputableIsKept)
{
    CheckerSandbox sandbox;
    sandbox.declare("int y; int x = y;");
    // Copied before checking so that sameAs afterwards shows the refused initialiser was left in
    // place rather than replaced by a rebuilt list.
    const expression_t before = sandbox.global("x").getDataAs<variable_t>()->initialiser;
    sandbox.checkAll();
    EXPECT_TRUE(before.sameAs(sandbox.global("x").getDataAs<variable_t>()->initialiser));
}

TEST(Declarations, InvalidInitialisers)
{
    CheckerSandbox sandbox;
    sandbox.declare("chan c; int i; struct { int a; } r; struct { bool b; } q;");
    TypeChecker& checker = sandbox.checker();
    expression_t one = sandbox.parse("1");
    expression_t other = sandbox.parse("q");
    // The value must be typed before it is offered as an initialiser.
    ASSERT_TRUE(checker.checkExpression(one));
    // A channel takes no initialiser; the expression comes back unchanged and an error is
    // recorded.
    EXPECT_TRUE(checker.checkInitialiser(sandbox.typeOf("c"), one).sameAs(one));
    // A record value of another record type is no list: nothing to match.
    EXPECT_TRUE(checker.checkInitialiser(sandbox.typeOf("r"), other).sameAs(other));
    // The raw system errors are read here, so only the message is compared, without the covered
    // text.
    ASSERT_EQ(2u, sandbox.system.getErrors().size());
    EXPECT_EQ("$Invalid_initialiser", sandbox.system.getErrors()[0].message);
    EXPECT_EQ("$Invalid_initialiser", sandbox.system.getErrors()[1].message);
}

TEST(Declarations, ParameterCompatibility)
{
    struct Case
    {
        // Text placed between the parentheses of f's declaration.
        const char* parameter;  ///< declared as the parameter of function f
        const char* argument;
        // The return value of checkParameterCompatible; a case can be accepted and still record
        // messages, as the channel cases show.
        bool accepted;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"int p", "b", true, {}},
        {"bool p", "i", true, {}},
        {"int[0,3] p", "r4", true, {}},
        {"int &p", "5", false, {"$Reference_parameter_requires_left_value_argument @ 5"}},
        {"const int &p", "5", true, {}},
        {"int &p", "i", true, {}},
        {"int[0,3] &p", "r4", false, {"$Range_of_argument_does_not_match_range_of_formal_parameter @ r4"}},
        {"int[0,3] &p", "r3", true, {}},
        {"int p[3]", "a4", false, {"$Incompatible_type @ a4"}},
        {"int p[4]", "a4", true, {}},
        {"chan p", "u", true, {"$Incompatible_channel_type @ u"}},
        {"urgent chan p", "c", true, {}},
        {"broadcast chan p", "bc", true, {}},
        {"chan &p", "bc", true, {"$Incompatible_channel_type @ bc"}},
        {"clock &p", "x", true, {}},
        {"clock &p", "i", false, {"$Incompatible_argument @ i"}},
        {"S p", "s", true, {}},
        {"S p", "t", false, {"$Incompatible_argument @ t"}},
        {"R p", "rec", true, {}},
        {"R &p", "rec", true, {}},
        {"R p", "i", false, {"$Incompatible_argument @ i"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + " <- " + c.argument);
        CheckerSandbox sandbox;
        // Each case declares the same globals plus f with its own parameter, so every argument
        // name below resolves.
        sandbox.declare(
            "int i; bool b; int[0,3] r3; int[0,4] r4; int a4[4]; clock x; chan c; urgent chan u;\n"
            "broadcast chan bc; typedef scalar[2] S; S s; scalar[2] t;\n"
            "typedef struct { int k; } R; R rec;\n"
            "void f("
            + std::string(c.parameter) + ") { }");
        // Index 1 of f's type is read as its only parameter.
        const type_t parameter = sandbox.typeOf("f")[1];
        expression_t argument = sandbox.parse(c.argument);
        // checkParameterCompatible is given an argument that already has its type.
        ASSERT_TRUE(sandbox.checker().checkExpression(argument));
        EXPECT_EQ(c.accepted, sandbox.checker().checkParameterCompatible(parameter, argument));
        EXPECT_EQ(c.messages, sandbox.errors());
    }
}

namespace
{
    // Escapes &, < and > so that texts such as "int &p" survive as XML element content; for
    // example "a<b" becomes "a&lt;b".
    std::string escaped(const std::string& text)
    {
        std::string result;
        for (char c : text) {
            result += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
        }
        return result;
    }

    /// A model document whose texts are given; the template's parameter
    /// element is left out when its text is empty, and the system line
    /// instantiates P by itself.
    struct Document
    {
        std::string globals;
        std::string parameters;
        std::string locals;

        // Maps each element path, in the form errors report it, to its unescaped text, so an
        // error's line can be looked up. The parameter path is present exactly when xml() writes
        // that element.
        std::map<std::string, std::string> texts() const
        {
            std::map<std::string, std::string> byPath = {{"/nta/declaration", globals},
                                                         {"/nta/template[1]/declaration", locals}};
            if (!parameters.empty()) {
                byPath["/nta/template[1]/parameter"] = parameters;
            }
            return byPath;
        }

        std::string xml() const
        {
            // One template, named P, with a single initial location; the parameter element appears
            // only when its text is non-empty.
            std::string text =
                "<nta>\n<declaration>" + escaped(globals) + "</declaration>\n<template><name>P</name>\n";
            if (!parameters.empty()) {
                text += "<parameter>" + escaped(parameters) + "</parameter>\n";
            }
            return text + "<declaration>" + escaped(locals)
                   + "</declaration>\n<location id=\"a\"><name>A</name></location><init ref=\"a\"/>"
                     "</template>\n<system>system P;</system>\n</nta>\n";
        }
    };

    /// Line `line` (from 1) of text.
    std::string lineOf(const std::string& text, int32_t line)
    {
        // Moves start past line - 1 newlines. If the text has fewer lines, start becomes npos and
        // the result is empty. A line of 1 or below returns the first line.
        size_t start = 0;
        for (int32_t k = 1; k < line && start != std::string::npos; ++k) {
            start = text.find('\n', start);
            start = start == std::string::npos ? start : start + 1;
        }
        if (start == std::string::npos) {
            return std::string();
        }
        return text.substr(start, text.find('\n', start) - start);
    }

    /// Each error as "message @ path:line text of its range"; the text is
    /// "?" unless the range lies within one line of the element's text.
    std::vector<std::string> loadErrors(const Document& document)
    {
        TimedAutomataSystem system;
        EXPECT_EQ(0, parseSystemXmlBuffer(document.xml().c_str(), &system, true));
        const std::map<std::string, std::string> texts = document.texts();
        std::vector<std::string> result;
        for (const KIVO::error_t& e : system.getErrors()) {
            // A path missing from the map leaves the line empty, so any range with a non-zero
            // column falls back to "?".
            const auto text = texts.find(e.path());
            const std::string line =
                text == texts.end() ? std::string() : lineOf(text->second, e.startLine());
            std::string covered = "?";
            // The range must stay on one line of one path, run forward from a non-negative column
            // and end within the line. A range at a negative column, for instance, prints "?"
            // instead of throwing from substr.
            if (e.startLine() == e.endLine() && e.start.path == e.end.path && 0 <= e.startColumn()
                && e.startColumn() <= e.endColumn() && e.endColumn() <= static_cast<int64_t>(line.size())) {
                covered = line.substr(static_cast<size_t>(e.startColumn()),
                                      static_cast<size_t>(e.endColumn() - e.startColumn()));
            }
            result.push_back(e.message + " @ " + e.path() + ":" + std::to_string(e.startLine()) + " "
                             + covered);
        }
        return result;
    }
}

// Regression: an array of size 0 or below passed the checker, and the
// compiler refused it as a wrong number of initialiser elements (there was
// no initialiser) at a range of no text: line 1 and a negative column.
TEST(Declarations, AnArrayOverNoIndexIsRefusedAtItsDimension)
{
    const std::string globals = "// counters\nint i;\n";
    struct Case
    {
        Document document;
        std::vector<std::string> errors;
    };
    // Document fields in order: global declarations, template parameters, template-local
    // declarations.
    const std::vector<Case> cases = {
        {{globals + "int a[-1];", "", ""}, {"$Invalid_array_size @ /nta/declaration:3 [-1]"}},
        {{globals + "int a[0];", "", ""}, {"$Invalid_array_size @ /nta/declaration:3 [0]"}},
        {{globals + "int a[1]; int b[int[3,3]];", "", ""}, {}},
        {{globals + "int a[int[0,-2]];", "", ""}, {"$Invalid_array_size @ /nta/declaration:3 [int[0,-2]]"}},
        // Sizes given by constants and the operators over them.
        {{globals + "const int N = -1;\nint a[N];", "", ""},
         {"$Invalid_array_size @ /nta/declaration:4 [N]"}},
        {{globals + "const int N = 3; const int M = N;\nint a[M - 3];", "", ""},
         {"$Invalid_array_size @ /nta/declaration:4 [M - 3]"}},
        {{globals + "const int N = 2; int a[N > 1 ? 1 - N : 4];", "", ""},
         {"$Invalid_array_size @ /nta/declaration:3 [N > 1 ? 1 - N : 4]"}},
        // A boolean constant holds 1, whatever number initialised it.
        {{globals + "const bool B = 7; int a[1 - B]; int b[2 - B];", "", ""},
         {"$Invalid_array_size @ /nta/declaration:3 [1 - B]"}},
        {{globals + "typedef scalar[0] S; int a[S];", "", ""},
         {"$Invalid_array_size @ /nta/declaration:3 [S]"}},
        // Every dimension, in every place a type is declared.
        {{globals + "int a[2][-1]; int b[-1][2];", "", ""},
         {"$Invalid_array_size @ /nta/declaration:3 [-1]", "$Invalid_array_size @ /nta/declaration:3 [-1]"}},
        {{globals + "typedef int T[-1];\nT t;", "", ""}, {"$Invalid_array_size @ /nta/declaration:3 [-1]"}},
        {{globals + "struct { int f[-1]; bool b; } s;", "", ""},
         {"$Invalid_array_size @ /nta/declaration:3 [-1]"}},
        {{globals + "void f(int p[-1]) { }", "", ""}, {"$Invalid_array_size @ /nta/declaration:3 [-1]"}},
        {{globals + "void f() {\n  int l[0];\n}", "", ""}, {"$Invalid_array_size @ /nta/declaration:4 [0]"}},
        {{globals, "", "clock x;\nint q[-3];"},
         {"$Invalid_array_size @ /nta/template[1]/declaration:2 [-3]"}},
        {{globals, "int &r[-2]", ""},
         {"$Invalid_array_size @ /nta/template[1]/parameter:1 [-2]",
          "$Free_process_parameters_must_be_a_bounded_integer_or_a_scalar @ /nta/template[1]/parameter:1 "
          "[-2]"}},
        // Sizes the text alone does not give are the compiler's to judge.
        {{globals + "int f() { return -1; } int a[f()];", "", ""}, {}},
        {{globals + "int a[2147483647 + 2];", "", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document.xml());
        // The XML is traced because it shows the element and line each error should name.
        EXPECT_EQ(c.errors, loadErrors(c.document));
    }
}

TEST(Declarations, ArraySizesAreComputedAsTheByteCodeComputesThem)
{
    // Each size is 0: the array over it is refused, the one over the size
    // plus one is not, so the checker computed exactly 0.
    const std::vector<std::string> zeroes = {
        "-7 / 2 + 3",     // division truncates
        "-7 % 2 + 1",     // the remainder takes the dividend's sign
        "(-7 >> 1) + 4",  // a right shift rounds down
        "(2 <? 1) - (3 >? 1) + (1 << 2) + (6 & 3) - (4 | 1) + (5 ^ 1) - 3",
        "(1 < 2) + (2 <= 2) - (3 == 3) - (1 != 1) + (2 >= 3) - (3 > 2) + !0 - (1 && 0) - (0 || 1)",
        "(0 && 1 / 0) + (1 || 1 / 0) - 1",  // the left operand decides alone
        "-(1 + 2) + 3",
    };
    for (const std::string& zero : zeroes) {
        SCOPED_TRACE(zero);
        const Document document{"int a[" + zero + "];\nint b[" + zero + " + 1];", "", ""};
        EXPECT_EQ(std::vector<std::string>{"$Invalid_array_size @ /nta/declaration:1 [" + zero + "]"},
                  loadErrors(document));
    }
}
