/*
 * Exercises ExpressionBuilder, which turns parsed expression text into expression_t and type_t
 * values resolved against a loaded TimedAutomataSystem. The fixture first loads declarations
 * through SystemBuilder and parseSystemText. It then parses single expressions with an
 * ExpressionBuilder over the same system and pops the one result off the builder's expression
 * stack. TypeProbe exposes the builder's type and scope stacks, so tests can inspect what the type
 * callbacks push. Errors the builder meets while parsing are recorded in the system, so tests
 * clear them between cases and compare the message lists; the last tests pin down the depth limit
 * on built trees.
 */
#include "kivo/parser/expression_builder.h"

#include "kivo/exceptions.h"
#include "kivo/parser/parser.h"
#include "kivo/parser/system_builder.h"
#include "kivo/recorded_texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    using zalmir_test::messages;
    using zalmir_test::names;

    // A system with the given model text loaded, and an expression builder
    // over it, as the type checker uses one for expression texts.
    class ExpressionBuilderTest : public ::testing::Test
    {
    protected:
        // Shared by load and by every builder in a test: exprId and typeName resolve names against
        // the declarations loaded here, and errors found while parsing expressions are recorded
        // here too.
        TimedAutomataSystem system;

        // Declarations alone, as the XML reader hands them over; a text with
        // a system line is read as a whole model.
        void load(const char* model, int32_t part = PART_DECLARATION)
        {
            SystemBuilder builder(system);
            // A nonzero return or any recorded error fails the load, with the model text attached
            // to the failure message.
            ASSERT_EQ(0, parseSystemText(model, &builder, true, part, ""));
            ASSERT_EQ(std::vector<std::string>(), messages(system.getErrors())) << model;
        }

        // Parses one expression; the result is left on the builder's stack.
        expression_t parse(ExpressionBuilder& builder, const char* text)
        {
            // PART_EXPRESSION has the parser read the text as one expression and drive the
            // builder's expression callbacks.
            EXPECT_EQ(0, parseSystemText(text, &builder, true, PART_EXPRESSION, ""));
            EXPECT_EQ(1u, builder.getExpressions().size()) << text;
            // Popping the result leaves the stack empty, so the size check of the next parse with
            // the same builder sees only that parse's own result.
            expression_t e = builder.getExpressions().top();
            builder.getExpressions().pop(1);
            return e;
        }
    };

    struct TypeCase
    {
        const char* what;
        std::function<void(ExpressionBuilder&)> build;
        const char* text;
    };

    // Exposes the type stack to check what the type callbacks push.
    class TypeProbe : public ExpressionBuilder
    {
    public:
        using ExpressionBuilder::ExpressionBuilder;
        // Tests assert typeCount before calling this, so it is never called on an empty stack.
        type_t popType()
        {
            type_t t = types.top();
            types.pop();
            return t;
        }
        size_t typeCount() const { return types.size(); }
        // Lets a test see that the scope a quantifier opened has been closed again.
        size_t scopeCount() const { return scopes.size(); }
    };
}

TEST_F(ExpressionBuilderTest, TypeCallbacksBuildPrefixedTypes)
{
    // Per these cases the integer argument is a prefix code: 1 adds const and drops the default
    // range, 2 wraps the range in urgent, 4 makes a broadcast channel, 6 both urgent and
    // broadcast, and 3 adds nothing.
    const std::vector<TypeCase> cases = {
        {"int has the default range", [](ExpressionBuilder& b) { b.typeInt(0); },
         "(range (int) \"-32767\" \"32767\")"},
        {"const int has no range", [](ExpressionBuilder& b) { b.typeInt(1); }, "(const (int))"},
        {"urgent int keeps the range", [](ExpressionBuilder& b) { b.typeInt(2); },
         "(urgent (range (int) \"-32767\" \"32767\"))"},
        {"bounded int",
         [](ExpressionBuilder& b) {
             // Two constants go onto the expression stack; typeBoundedInt consumes them as the
             // lower and upper bound, which leaves the expression stack empty, as the loop checks.
             b.exprNar(2);
             b.exprNar(5);
             b.typeBoundedInt(0);
         },
         "(range (int) \"2\" \"5\")"},
        {"urgent broadcast chan", [](ExpressionBuilder& b) { b.typeChannel(6); },
         "(broadcast (urgent (channel)))"},
        {"broadcast chan", [](ExpressionBuilder& b) { b.typeChannel(4); }, "(broadcast (channel))"},
        {"meta bool", [](ExpressionBuilder& b) { b.typeBool(8); }, "(type(662) (bool))"},
        {"unknown prefix code is ignored", [](ExpressionBuilder& b) { b.typeBool(3); }, "(bool)"},
        {"clock", [](ExpressionBuilder& b) { b.typeClock(); }, "(clock)"},
        {"void", [](ExpressionBuilder& b) { b.typeVoid(); }, "(void)"},
        {"scalar set of size n has range [0, n - 1], unfolded",
         [](ExpressionBuilder& b) {
             // The size 4 becomes the upper bound "4 - 1" without being evaluated; the label
             // numbers scalar sets from 0 in the order they are built.
             b.exprNar(4);
             b.typeScalar(0);
         },
         "(label #scalarset0:(range (scalar) \"0\" \"4 - 1\"))"},
    };
    for (const TypeCase& c : cases) {
        // A fresh probe for each case, so each case starts with empty type and expression stacks.
        TypeProbe builder(system);
        c.build(builder);
        ASSERT_EQ(1u, builder.typeCount()) << c.what;
        EXPECT_EQ(c.text, builder.popType().toString()) << c.what;
        EXPECT_TRUE(builder.getExpressions().empty()) << c.what;
    }
}

TEST_F(ExpressionBuilderTest, EveryScalarSetIsATypeOfItsOwn)
{
    // Two scalar sets of equal size get the distinct labels #scalarset0 and #scalarset1, so they
    // are never the same type; prefix code 1 makes the second one const, and the stack returns the
    // newest first.
    TypeProbe builder(system);
    builder.exprNar(2);
    builder.typeScalar(0);
    builder.exprNar(2);
    builder.typeScalar(1);
    EXPECT_EQ("(label #scalarset1:(const (range (scalar) \"0\" \"2 - 1\")))", builder.popType().toString());
    EXPECT_EQ("(label #scalarset0:(range (scalar) \"0\" \"2 - 1\"))", builder.popType().toString());
}

TEST_F(ExpressionBuilderTest, ScalarSetInTemplateIsLabelledAndRestrictsItsSize)
{
    // K reaches the size through M's initialiser; L is unrelated.
    load("const int K = 2; const int M = K + 1; const int L = 5;\n"
         "process P() { typedef scalar[M] S; S v; state s; init s; }");
    template_t& p = system.getTemplates().front();
    EXPECT_EQ("(label S:(label P:::(label #scalarset0:(range (scalar) \"0\" \"M - 1\"))))",
              p.variables.front().symbol.getType().toString());
    // restricted collects the constants the scalar set's size depends on, following M's
    // initialiser back to K; L plays no part in the size and stays out.
    EXPECT_EQ((std::set<std::string>{"K", "M"}), names(p.restricted));
}

TEST_F(ExpressionBuilderTest, UnknownNamesThrowAfterPushingAPlaceholder)
{
    TypeProbe builder(system);
    try {
        // exprId pushes a bool constant 0 before it throws, so the stack keeps one entry per
        // operand and a caller that catches the exception can go on building.
        builder.exprId("nowhere");
        FAIL() << "no exception";
    } catch (const TypeException& e) {
        EXPECT_STREQ("$Unknown_identifier: nowhere", e.what());
    }
    ASSERT_EQ(1u, builder.getExpressions().size());
    expression_t placeholder = builder.getExpressions().top();
    EXPECT_EQ(CONSTANT, placeholder.getKind());
    EXPECT_EQ(0, placeholder.getValue());
    EXPECT_TRUE(placeholder.getType().is(BOOL));

    try {
        // typeName likewise pushes a void type with no position set before throwing.
        builder.typeName(0, "Nothing");
        FAIL() << "no exception";
    } catch (const TypeException& e) {
        EXPECT_STREQ("$Identifier_is_undeclared_or_not_a_type_name", e.what());
    }
    ASSERT_EQ(1u, builder.typeCount());
    type_t voidType = builder.popType();
    EXPECT_EQ(VOID_TYPE, voidType.getKind());
    EXPECT_FALSE(voidType.getPosition().isSet());
}

TEST_F(ExpressionBuilderTest, TextInErrorsAreRecordedAtTheirPosition)
{
    load("int x;");
    ExpressionBuilder builder(system);
    // Through the parser, the TypeException becomes a recorded error, and the placeholder 0 stays
    // in the tree; column 4 is where "nowhere" starts in "x + nowhere", counting from 0.
    expression_t e = parse(builder, "x + nowhere");
    EXPECT_EQ("x + 0", e.toString());
    ASSERT_EQ(1u, system.getErrors().size());
    EXPECT_EQ("$Unknown_identifier: nowhere", system.getErrors()[0].message);
    EXPECT_EQ(4, system.getErrors()[0].startColumn());
}

TEST_F(ExpressionBuilderTest, NameQueries)
{
    load("typedef int T; int v; void f() { }\n"
         "process P() { state a; init a; }");
    ExpressionBuilder builder(system);
    // Only the typedef name counts as a type name; a variable, a function, a template and an
    // undeclared name all answer false, and outside a template no location names are known.
    EXPECT_TRUE(builder.isTypeName("T"));
    EXPECT_FALSE(builder.isTypeName("v"));
    EXPECT_FALSE(builder.isTypeName("f"));
    EXPECT_FALSE(builder.isTypeName("P"));
    EXPECT_FALSE(builder.isTypeName("undeclared"));
    EXPECT_FALSE(builder.isPropertyBuilder());
    EXPECT_FALSE(builder.isLocationName("v"));
}

TEST_F(ExpressionBuilderTest, LocationNamesInsideATemplate)
{
    TimedAutomataSystem model;
    model.addSourcePosition(0, 0, 1, "");
    // Builds a template by calling the callbacks directly instead of parsing text.
    SystemBuilder builder(model);
    builder.procBegin("P");
    builder.procState("a", false);
    builder.procState("b", false);
    builder.procState("c", false);
    builder.procStateCommit("b");
    builder.procStateUrgent("c");
    // typeInt followed by declVar declares the variable v, which must not be taken for a location.
    builder.typeInt(0);
    builder.declVar("v", false);
    EXPECT_TRUE(builder.isLocationName("a"));
    EXPECT_TRUE(builder.isLocationName("b"));
    EXPECT_TRUE(builder.isLocationName("c"));
    EXPECT_FALSE(builder.isLocationName("v"));
    // Location names are looked up in the template currently being built, so once procEnd has run
    // none of them is known.
    builder.procEnd();
    EXPECT_FALSE(builder.isLocationName("a"));
}

TEST_F(ExpressionBuilderTest, ExpressionShapes)
{
    load("int x; int y; int a[3]; struct { int f; bool g; } r; bool b;\n"
         "int add(int p, int q) { return p + q; }");
    ExpressionBuilder builder(system);
    struct Case
    {
        const char* text;
        int kind;
        const char* printed;
        const char* type;  // empty: no type
    };
    // "+x" folds to the bare operand, and "true" to the constant 1; several results have no type
    // at this stage, yet none of them records an error, as the final check shows.
    const std::vector<Case> cases = {
        {"+x", IDENTIFIER, "x", "(range (int) \"-32767\" \"32767\")"},
        {"-x", UNARY_MINUS, "-x", ""},
        {"!b", NOT, "!b", ""},
        {"x++", POSTINCREMENT, "x++", ""},
        {"++x", PREINCREMENT, "++x", "(range (int) \"-32767\" \"32767\")"},
        {"a[1]", ARRAY, "a[1]", "(range (int) \"-32767\" \"32767\")"},
        {"x[1]", ARRAY, "x[1]", ""},
        {"x = y", ASSIGN, "x = y", "(range (int) \"-32767\" \"32767\")"},
        {"b ? x : 1", INLINEIF, "b ? x : 1", "(range (int) \"-32767\" \"32767\")"},
        {"r.g", DOT, "r.g", "(bool)"},
        {"add(x, 2)", FUNCALL, "add(x, 2)", "(range (int) \"-32767\" \"32767\")"},
        {"true", CONSTANT, "1", "(bool)"},
    };
    for (const Case& c : cases) {
        expression_t e = parse(builder, c.text);
        EXPECT_EQ(c.kind, e.getKind()) << c.text;
        EXPECT_EQ(c.printed, e.toString()) << c.text;
        // A null type is compared as the empty string, which matches the empty type column in the
        // cases.
        EXPECT_EQ(c.type, e.getType().isNull() ? "" : e.getType().toString()) << c.text;
    }
    EXPECT_FALSE(system.hasErrors());
}

TEST_F(ExpressionBuilderTest, ExpressionErrors)
{
    load("int x; struct { int f; } r; int add(int p, int q) { return p + q; }");
    ExpressionBuilder builder(system);
    struct Case
    {
        const char* text;
        const char* printed;
        const char* error;
    };
    // Each failing case still yields a tree: a call on a non-function becomes the constant 0, a
    // bad member access keeps only its left operand, and the quantifier keeps its shape.
    const std::vector<Case> cases = {
        {"add(1)", "add(1)", "$Wrong_number_of_arguments"},
        {"x(1)", "0", "$Function_expected"},
        {"r.h", "r", "r $has_no_member_named h"},
        {"x.f", "x", "x $is_not_a_structure"},
        {"forall (i : bool) i", "forall (i:(const (bool))) i",
         "$Quantifier_must_range_over_integer_or_scalar_set"},
    };
    for (const Case& c : cases) {
        // Clearing first gives each case an error list of its own.
        system.clearErrors();
        expression_t e = parse(builder, c.text);
        EXPECT_EQ(c.printed, e.toString()) << c.text;
        EXPECT_EQ(std::vector<std::string>{c.error}, messages(system.getErrors())) << c.text;
    }
}

TEST_F(ExpressionBuilderTest, QuantifierBindsAConstantInItsOwnScope)
{
    load("int x;");
    TypeProbe builder(system);
    expression_t e = parse(builder, "exists (i : int[0,3]) i == x");
    EXPECT_EQ(EXISTS, e.getKind());
    EXPECT_EQ("exists (i:(const (range (int) \"0\" \"3\"))) i == x", e.toString());
    // The bound name and its use in the body are the same symbol, so the body resolves i to the
    // quantifier's constant rather than to anything in the system.
    EXPECT_EQ(e[0].getSymbol(), e[1][0].getSymbol());
    // Once the quantifier ends, only one scope is left on the probe.
    EXPECT_EQ(1u, builder.scopeCount());
    EXPECT_FALSE(system.hasErrors());
    // The bound name is gone once the quantifier ends.
    EXPECT_THROW(builder.exprId("i"), TypeException);
}

TEST_F(ExpressionBuilderTest, ProcessMembers)
{
    // PART_MODEL reads the whole model, including the instantiation and the system line, so P is a
    // process.
    load("process T(const int n) { int v; state idle, busy; init idle; }\n"
         "P = T(1);\n"
         "system P;",
         PART_MODEL);
    ExpressionBuilder builder(system);
    // A location reached through a process becomes a DOT expression of type bool.
    expression_t location = parse(builder, "P.busy");
    EXPECT_EQ(DOT, location.getKind());
    EXPECT_EQ("(bool)", location.getType().toString());
    expression_t variable = parse(builder, "P.v");
    EXPECT_EQ("P.v", variable.toString());
    EXPECT_TRUE(variable.getType().is(INT));
    EXPECT_FALSE(system.hasErrors());
}

TEST_F(ExpressionBuilderTest, ProcessSetSubscriptsFollowTheFreeParameters)
{
    load("process T(int[0,1] a, int[0,2] b) { state s; init s; }\n"
         "system T;",
         PART_MODEL);
    ExpressionBuilder builder(system);
    // Calling the process set with both free parameters prints as two subscripts and yields a
    // PROCESS type.
    expression_t e = parse(builder, "T(1, 2)");
    EXPECT_EQ("T[1][2]", e.toString());
    EXPECT_EQ(PROCESS, e.getType().getKind());
    // The outermost array level belongs to the first free parameter.
    type_t callee = e[0][0].getType();
    // callee[1] is the outer level's index range and callee[0] the inner array, so the range [0,1]
    // of the first free parameter sits outermost.
    ASSERT_EQ(ARRAY, callee.getKind());
    EXPECT_EQ("(range (int) \"0\" \"1\")", callee[1].toString());
    EXPECT_EQ("(range (int) \"0\" \"2\")", callee[0][1].toString());
    EXPECT_FALSE(system.hasErrors());
}

// Regression: a process set called with more arguments than free parameters
// read a child that the process type does not have.
TEST_F(ExpressionBuilderTest, SurplusProcessSetArgumentsStopDescending)
{
    load("process T(int[0,1] a) { int v; state s; init s; }\n"
         "system T;",
         PART_MODEL);
    ExpressionBuilder builder(system);
    // With one free parameter, only the innermost subscript T[1] reaches the process type; the two
    // surplus subscripts get null types and a single argument-count error is recorded.
    expression_t e = parse(builder, "T(1, 0, 0)");
    EXPECT_EQ("T[1][0][0]", e.toString());
    EXPECT_TRUE(e.getType().isNull());
    EXPECT_TRUE(e[0].getType().isNull());
    EXPECT_EQ(PROCESS, e[0][0].getType().getKind());
    EXPECT_EQ(std::vector<std::string>{"$Wrong_number_of_arguments"}, messages(system.getErrors()));
}

namespace
{
    // The one message expected for every expression that is too deep.
    const std::string TOO_DEEP = "$Expression_is_too_deep._Limit_depth_is_1000.";

    // first, then part count times.
    std::string repeated(const std::string& first, const std::string& part, uint32_t count)
    {
        std::string text = first;
        for (uint32_t i = 0; i < count; ++i) {
            text += part;
        }
        return text;
    }
}

// Regression: a flat chain of tens of thousands of terms built a tree as
// deep as the chain, and the recursive walks of later stages overflowed the
// stack. Every chain that the grammar does not nest is refused here at one
// level past the limit, with a single error however long it goes on.
TEST_F(ExpressionBuilderTest, ExpressionsDeeperThanTheLimitAreRefusedOnce)
{
    load("int x; bool b; int a[2]; int f(int p) { return p; }");
    ExpressionBuilder builder(system);
    struct Case
    {
        const char* first;
        const char* part;
        // For example, " imply b" adds 2 levels per part, because each part is built as a negation
        // inside an or.
        uint32_t levelsPerPart;  // the depth each part adds
        uint32_t firstDepth;
        bool spansText = true;  // the error's range is the text so far
    };
    const std::vector<Case> cases = {
        {"x", " + 1", 1, 1},             // arithmetic
        {"1", " * x", 1, 1},             //
        {"x", " <? 1", 1, 1},            // minimum
        {"b", " || b", 1, 1},            // boolean
        {"b", " && b", 1, 1},            //
        {"b", " or b", 1, 1},            // keywords
        {"b", " imply b", 2, 1, false},  // a imply b is !a || b, built at "imply"
        {"x < 1", " == b", 1, 2},        // comparisons
        {"a", "[0]", 1, 1},              // subscripts
        {"x", "++", 1, 1},               // postfix operators
    };
    for (const Case& c : cases) {
        // Assuming a limit of 1000, as the expected message reads: " + 1" after "x" fits (1000 -
        // 1) / 1 = 999 parts for depth 1000, and " imply b" fits (1000 - 1) / 2 = 499 parts for
        // depth 999; one more part in either case reaches 1001.
        const uint32_t fitting = (MAX_EXPRESSION_DEPTH - c.firstDepth) / c.levelsPerPart;
        const std::string deepest = repeated(c.first, c.part, fitting);
        system.clearErrors();
        expression_t e = parse(builder, deepest.c_str());
        EXPECT_EQ(messages(system.getErrors()), std::vector<std::string>()) << c.part;
        EXPECT_EQ(e.getDepth(), c.firstDepth + fitting * c.levelsPerPart) << c.part;

        // One part more is one level too deep; the error spans the text up
        // to the end of that part, and a constant stands for the whole.
        const std::string tooDeep = repeated(c.first, c.part, fitting + 1);
        e = parse(builder, tooDeep.c_str());
        ASSERT_EQ(messages(system.getErrors()), std::vector<std::string>{TOO_DEEP}) << c.part;
        const KIVO::error_t& error = system.getErrors().front();
        // The imply case skips the range check, since its extra level is built at the keyword
        // rather than at the end of the part.
        if (c.spansText) {
            EXPECT_EQ(error.startColumn(), 0) << c.part;
            EXPECT_EQ(error.endColumn(), static_cast<int64_t>(tooDeep.size())) << c.part;
        }
        // The whole over-deep tree is replaced by a single constant of depth 1.
        EXPECT_EQ(e.getKind(), CONSTANT) << c.part;
        EXPECT_EQ(e.getDepth(), 1u) << c.part;
    }

    // However long the text goes on, and whatever is built over it, the
    // error is recorded once and the tree stays a constant.
    system.clearErrors();
    // Five times the limit in terms, inside parentheses; each of the eight texts then wraps it in
    // an operator, subscript, member access, call or conditional.
    const std::string longer = "(" + repeated("x", " + 1", 5 * MAX_EXPRESSION_DEPTH) + ")";
    for (const std::string& text : {longer, longer + " - 1", longer + "[0]", "-" + longer, longer + ".f",
                                    longer + "(1)", "b ? 1 : " + longer, "f(" + longer + ")"}) {
        expression_t e = parse(builder, text.c_str());
        // Wrapping the constant that stands for the deep part still leaves depth 1; only the last
        // ten characters label a failure, since each text is thousands of characters long.
        EXPECT_EQ(e.getDepth(), 1u) << text.substr(text.size() - 10);
    }
    // One error per parse, eight in all: no wrapper adds an error of its own, not even a member
    // access or a call on the constant.
    EXPECT_EQ(messages(system.getErrors()), std::vector<std::string>(8, TOO_DEEP));
}
