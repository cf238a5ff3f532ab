/*
 * Tests the state the TypeChecker builds when it is created, together with the parsing entry
 * points. Through CheckerSandbox, the first group checks which symbols count as persistent
 * variables or compile-time computable values. It also checks that constructing the checker types
 * the update expressions, and that messages can be recorded without positions. The second group
 * feeds XML and text models to the entry points and checks their return values and the errors they
 * record. In particular, a syntax error must keep type errors from being reported.
 */
#include "checker_sandbox.h"

#include "kivo/recorded_texts.h"
#include "kivo/typechecker/entry_points.h"

#include <cstdio>

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    using zalmir_test::messages;

    // A model with no errors: a clock and an int, a template P with an invariant, and a self-loop
    // carrying a guard and an assignment. Later tests edit this text to inject faults.
    const char* const CLEAN_XML =
        "<?xml version=\"1.0\"?><nta><declaration>clock x; int i;</declaration>"
        "<template><name>P</name><location id=\"a\"><name>A</name>"
        "<label kind=\"invariant\">x &lt;= 3</label></location><init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"a\"/>"
        "<label kind=\"guard\">x &gt;= 1</label><label kind=\"assignment\">x = 0, i++</label>"
        "</transition></template><system>system P;</system></nta>";
}

TEST(CheckerFrame, PersistentAndCompileTimeSymbols)
{
    CheckerSandbox sandbox;
    // The four parameters cover the ways a value can be passed: constant by value, by reference,
    // by value, and constant by reference.
    sandbox.model("const int N = 3; int x; int a[N];\n"
                  "int readsX() { return x; } int readsN() { return N; }\n"
                  "process P(const int k, int &r, int v, const int &c) {\n"
                  "  state A; init A; }\n"
                  "Q = P(N, x, 1, N); system Q;");
    TypeChecker& checker = sandbox.checker();
    const std::set<symbol_t>& persistent = checker.getPersistentVariables().getSymbols();
    const CompileTimeComputableValues& fixed = checker.getCompileTimeValues();

    // N is a constant with an initialiser, so it is fixed and not persistent; x is the reverse.
    EXPECT_TRUE(fixed.contains(sandbox.global("N")));
    EXPECT_EQ(0u, persistent.count(sandbox.global("N")));
    EXPECT_EQ(1u, persistent.count(sandbox.global("x")));
    EXPECT_FALSE(fixed.contains(sandbox.global("x")));

    const scope_t parameters = sandbox.system.getTemplates().front().parameters;
    ASSERT_EQ(4, parameters.getSize());
    // Only k, constant and passed by value, is fixed; c, though constant, is passed by reference
    // and counts as persistent, not fixed.
    EXPECT_TRUE(fixed.contains(parameters[0]));      // const int k
    EXPECT_EQ(1u, persistent.count(parameters[1]));  // int &r
    EXPECT_EQ(1u, persistent.count(parameters[2]));  // int v
    EXPECT_EQ(1u, persistent.count(parameters[3]));  // const int &c
    EXPECT_FALSE(fixed.contains(parameters[3]));

    sandbox.checkAll();  // fills the functions' read sets
    // The streamed errors()[0] is evaluated only when the assertion fails, that is, when the list
    // is not empty.
    ASSERT_TRUE(sandbox.errors().empty()) << sandbox.errors()[0];
    struct Case
    {
        const char* text;
        bool computable;
    };
    // A call is computable when its function reads only fixed values, so readsN() counts and
    // readsX() does not; indexing the non-constant array a is not computable even with a constant
    // index.
    for (const Case& c : std::vector<Case>{{"7", true},
                                           {"N * 2", true},
                                           {"x + 1", false},
                                           {"readsN() + 1", true},
                                           {"readsX()", false},
                                           {"a[N - 1]", false}}) {
        SCOPED_TRACE(c.text);
        expression_t e = sandbox.parse(c.text);
        EXPECT_EQ(c.computable, checker.isCompileTimeComputable(e));
    }
}

TEST(CheckerFrame, FunctionLocalsAreNeitherPersistentNorFixed)
{
    CheckerSandbox sandbox;
    sandbox.declare("int g; void f() { int l; l = 1; }");
    TypeChecker& checker = sandbox.checker();
    const function_t* f = sandbox.global("f").getDataAs<function_t>();
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(1u, f->variables.size());
    const symbol_t local = f->variables.front().symbol;
    // A function local is neither persistent nor fixed, so an assignment to it counts as free of
    // side effects.
    EXPECT_EQ(0u, checker.getPersistentVariables().getSymbols().count(local));
    EXPECT_FALSE(checker.getCompileTimeValues().contains(local));
    // So writing it is free of side effects.
    expression_t write = expression_t::createBinary(ASSIGN, expression_t::createIdentifier(local),
                                                    expression_t::createConstant(1));
    EXPECT_TRUE(checker.isSideEffectFree(write));
}

TEST(CheckerFrame, ConstructorTypesTheUpdateExpressions)
{
    CheckerSandbox sandbox;
    // The before_update assigns a clock to an int, while the after_update is well typed.
    sandbox.declare("clock x; int i; before_update { i = x } after_update { i++ }");
    ASSERT_FALSE(sandbox.system.getAfterUpdate().empty());
    sandbox.checker();
    // Creating the checker alone, without checkAll, records the single error for the
    // before_update.
    EXPECT_EQ(std::vector<std::string>{"$Incompatible_types"}, messages(sandbox.system.getErrors()));
    // The constructor also gives the after_update i++ its INT type.
    EXPECT_EQ(INT, sandbox.system.getAfterUpdate().getType().getKind());
}

TEST(CheckerFrame, MessagesNeedNoParsedText)
{
    // A system built by hand has no positions; recording must still work.
    TimedAutomataSystem system;
    // Errors and warnings go to separate lists in the order recorded, and either an empty
    // expression or a null type is accepted as the place.
    TypeChecker checker(system);
    checker.recordError(expression_t(), "first");
    checker.recordWarning(expression_t::createConstant(1), "second");
    checker.recordError(type_t(), "third");
    EXPECT_EQ((std::vector<std::string>{"first", "third"}), messages(system.getErrors()));
    EXPECT_EQ(std::vector<std::string>{"second"}, messages(system.getWarnings()));
}

TEST(EntryPoints, XmlBufferCleanModel)
{
    TimedAutomataSystem system;
    EXPECT_EQ(0, parseSystemXmlBuffer(CLEAN_XML, &system, true));
    EXPECT_TRUE(system.getErrors().empty()) << system.getErrors()[0].message;
    EXPECT_TRUE(system.getWarnings().empty());
    // The check ran: the invariant is typed.
    const template_t& process = system.getTemplates().front();
    EXPECT_EQ(INVARIANT, process.locations[0].invariant.getType().getKind());
}

TEST(EntryPoints, XmlBufferWithSyntaxErrorIsNotChecked)
{
    std::string text = CLEAN_XML;
    // Cutting the guard to "x &gt;=" makes a syntax error. The call still returns 0 and records
    // only that error, so the type error put into the assignment is never reported.
    text.replace(text.find("x &gt;= 1"), 9, "x &gt;=");
    text.replace(text.find("i++"), 3, "i = x");  // a type error nobody reports
    TimedAutomataSystem system;
    EXPECT_EQ(0, parseSystemXmlBuffer(text.c_str(), &system, true));
    ASSERT_EQ(1u, system.getErrors().size());
    EXPECT_NE(std::string::npos, system.getErrors()[0].message.find("syntax error"));
}

// Regression: a reader that could not start left an empty system without any
// error, which callers took for a loaded model.
TEST(EntryPoints, FailingReaderIsRecordedAsAnError)
{
    TimedAutomataSystem fromBuffer;
    // An empty buffer cannot start the reader, so the call returns -1 and records exactly
    // XML_READER_FAILED_MESSAGE.
    EXPECT_EQ(-1, parseSystemXmlBuffer("", &fromBuffer, true));
    EXPECT_EQ(std::vector<std::string>{XML_READER_FAILED_MESSAGE}, messages(fromBuffer.getErrors()));

    TimedAutomataSystem fromFile;
    EXPECT_EQ(-1, parseSystemXmlFile("/nonexistent/model.xml", &fromFile, true));
    EXPECT_TRUE(fromFile.hasErrors());
}

TEST(EntryPoints, TextModels)
{
    TimedAutomataSystem clean;
    // parseSystemBuffer returns true only when neither parsing nor checking records an error; x >
    // 2 is not allowed as an invariant, which gives the one error below.
    EXPECT_TRUE(
        parseSystemBuffer("clock x; process P() { state A { x <= 2 }; init A; } system P;", &clean, true));

    TimedAutomataSystem typeError;
    EXPECT_FALSE(
        parseSystemBuffer("clock x; process P() { state A { x > 2 }; init A; } system P;", &typeError, true));
    EXPECT_EQ(1u, typeError.getErrors().size());

    // A parse error: false, and no type error joins it.
    TimedAutomataSystem parseError;
    // The semicolon after the state is missing. The loop checks that no recorded error comes from
    // the type checker, such as for int i = x or for the x > 2 invariant.
    EXPECT_FALSE(parseSystemBuffer("clock x; int i = x; process P() { state A { x > 2 } init A; } system P;",
                                   &parseError, true));
    for (const KIVO::error_t& e : parseError.getErrors()) {
        EXPECT_EQ(std::string::npos, e.message.find("$Expression_of_type")) << e.message;
        EXPECT_EQ(std::string::npos, e.message.find("$Must_be_computable")) << e.message;
    }

    // tmpfile gives the file test a stream without a path, and rewind moves back to the start
    // after writing so the parser reads the whole text.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    std::fputs("clock x; process P() { state A { x <= 2 }; init A; } system P;", file);
    std::rewind(file);
    TimedAutomataSystem fromFile;
    EXPECT_TRUE(parseSystemFile(file, &fromFile, true));
    std::fclose(file);
}

TEST(EntryPoints, ExpressionText)
{
    TimedAutomataSystem system;
    ASSERT_TRUE(
        parseSystemBuffer("clock x; int i; process P() { state A; init A; } system P;", &system, true));
    // The frame size is taken first so that the test can show parsing an expression declares no
    // globals.
    const int globals = system.getGlobals().frame.getSize();

    // This compares a clock term with an int, and the checker types the result as INVARIANT.
    expression_t e = parseExpressionText("x - 1 <= i", &system, true);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(INVARIANT, e.getType().getKind());
    EXPECT_EQ(globals, system.getGlobals().frame.getSize());

    // Regression: a text that yields no expression read below the builder's stack.
    expression_t nothing = parseExpressionText("", &system, true);
    // An empty text yields the empty expression rather than failing.
    EXPECT_TRUE(nothing.empty());
}
