// Syntax errors: the exact messages, where the parser resumes, the stack
// limit, and what a callback's exception does to the parse and to the next one.

#include "kivo/exceptions.h"
#include "kivo/parser/parser.h"
#include "kivo/parser/scanner.h"
#include "kivo/parser/trace_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using zalmir_test::TraceBuilder;

namespace
{
    struct Case
    {
        int32_t part;
        bool newSyntax;
        std::string text;
        int32_t result;
        std::string expected;  ///< the whole trace, errors included
    };
}

TEST(SyntaxError, messagesAndRecovery)
{
    // A process body with a syntax error in its edge; its trace up to the
    // error, and the edge's end on recovery.
    const std::string cutOffBody = " { state s; init s; trans s -> s { assign i = 0 }; }";
    const std::string cutOffBodyTrace =
        "procState(s,0) procStateInit(s) procEdgeBegin(s,s,1) exprId(i) exprNar(0)"
        " exprAssignment(40) error(syntax error, unexpected '}', expecting ';' or ',') procEdgeEnd(s,s)";
    const std::string cutOffProcess = "procBegin(Q) " + cutOffBodyTrace;
    const Case cases[] = {
        // The system line is required in a whole model.
        {KIVO::PART_MODEL, true, "", -1, "error(syntax error, unexpected $end)"},
        {KIVO::PART_MODEL, false, "int x;", -1,
         "typeInt(0) typeDuplicate declVar(x,0) typePop error(syntax error, unexpected $end)"},
        // Expected tokens come in token order; the next declaration still arrives.
        {KIVO::PART_DECLARATION, true, "int a int b; int c;", 0,
         "typeInt(0) typeDuplicate declVar(a,0)"
         " error(syntax error, unexpected T_INT, expecting ';' or ',')"
         " typeInt(0) typeDuplicate declVar(c,0) typePop"},
        {KIVO::PART_SYSTEM, true, "system P", -1,
         "process(P) error(syntax error, unexpected $end, expecting T_LT or ';' or ',')"},
        // A second error within three tokens of resuming is not reported...
        {KIVO::PART_DECLARATION, true, "int a int; b c; int d;", 0,
         "typeInt(0) typeDuplicate declVar(a,0)"
         " error(syntax error, unexpected T_INT, expecting ';' or ',')"
         " typeInt(0) typeDuplicate declVar(d,0) typePop"},
        // ...one after three shifted tokens is.
        {KIVO::PART_DECLARATION, true, "int a int; int b c; int d;", 0,
         "typeInt(0) typeDuplicate declVar(a,0)"
         " error(syntax error, unexpected T_INT, expecting ';' or ',')"
         " typeInt(0) typeDuplicate declVar(b,0)"
         " error(syntax error, unexpected T_ID, expecting ';' or ',')"
         " typeInt(0) typeDuplicate declVar(d,0) typePop"},
        // No recovery point: the parse gives up.
        {KIVO::PART_GUARD, true, "; x", -1, "error(syntax error, unexpected ';')"},
        {13, true, "int a;", -1, "error(syntax error, unexpected T_INT)"},
        // A location whose invariant fails is still added, without invariant.
        {KIVO::PART_DECLARATION, true, "process P() { state a { 1 + }, b; init a; }", 0,
         "procBegin(P) exprNar(1) error(syntax error, unexpected '}') procState(a,0) procState(b,0)"
         " procStateInit(a) procEnd"},
        {KIVO::PART_DECLARATION, true, "struct { int x } s; int t;", 0,
         "typeInt(0) typeDuplicate structField(x) error(syntax error, unexpected '}', expecting ';' or ',')"
         " typeStruct(0,0) typeDuplicate declVar(s,0) typePop typeInt(0) typeDuplicate declVar(t,0) typePop"},
        {KIVO::PART_DECLARATION, false, "const N = 5; int x;", 0,
         "typeInt(1) typeDuplicate error(syntax error, unexpected T_ASSIGNMENT)"
         " typeInt(0) typeDuplicate declVar(x,0) typePop"},
        // Recovery inside expressions.
        {KIVO::PART_EXPRESSION, true, "(1 +) * 2", 0,
         "exprNar(1) error(syntax error, unexpected ')') exprFalse exprNar(2) exprBinary(2)"},
        {KIVO::PART_EXPRESSION, true, "f(1 +) + 1", 0,
         "exprId(f) exprCallBegin exprNar(1) error(syntax error, unexpected ')') exprCallEnd(0)"
         " exprNar(1) exprBinary(0)"},
        {KIVO::PART_EXPRESSION, true, "a[+] + 1", 0,
         "exprId(a) error(syntax error, unexpected ']') exprFalse exprNar(1) exprBinary(0)"},
        // Recovery inside function bodies: all three parts of a for header
        // are required, and declarations come before the first statement.
        {KIVO::PART_DECLARATION, true, "void f() { for (;;) x = 1; }", 0,
         "typeVoid declFuncBegin(f) error(syntax error, unexpected ';')"
         " exprId(x) exprNar(1) exprAssignment(40) exprStatement declFuncEnd"},
        // A faulty loop header makes no loop callback; the body is still parsed.
        {KIVO::PART_DECLARATION, true, "void f() { while (;) x++; }", 0,
         "typeVoid declFuncBegin(f) error(syntax error, unexpected ';')"
         " exprId(x) exprPostIncrement exprStatement declFuncEnd"},
        {KIVO::PART_DECLARATION, true, "void f() { x = 1; int y; return; }", 0,
         "typeVoid declFuncBegin(f) exprId(x) exprNar(1) exprAssignment(40) exprStatement"
         " error(syntax error, unexpected T_INT) returnStatement(0) declFuncEnd"},
        // An unknown character becomes T_ERROR, which no rule accepts.
        {KIVO::PART_DECLARATION, true, "int @; int y;", 0,
         "error($Unknown_symbol) typeInt(0) error(syntax error, unexpected T_ERROR)"
         " typeInt(0) typeDuplicate declVar(y,0) typePop"},
        // Regression: a process declaration that a syntax error cut off
        // never ended, so its template took in the next template (reported
        // as nested) and the declarations after it.
        {KIVO::PART_DECLARATION, true, "process Q() { state s; init s; trans s -> s { assign i = 0 }; }", -1,
         cutOffProcess + " procEnd"},
        {KIVO::PART_DECLARATION, false, "process Q() { state s; init s; trans s -> s { assign i = 0 }; }", -1,
         cutOffProcess + " procEnd"},
        {KIVO::PART_DECLARATION, true,
         "process Q() { state s; init s; trans s -> s { assign i = 0 }; }; int a; int b;"
         " process R() { state t; init t; }",
         0,
         cutOffProcess
             + " error(syntax error, unexpected T_INT, expecting '}') procEnd"
               " typeInt(0) typeDuplicate declVar(b,0) typePop"
               " procBegin(R) procState(t,0) procStateInit(t) procEnd"},
        // Every other form of an old process declaration is closed alike
        // (the old declarations have no recovery point, so each parse gives
        // up and the close comes as it unwinds): with parameters, with a
        // broken parameter list, with text between the list and the brace,
        // with a misspelt list, without a name, and without a list.
        {KIVO::PART_DECLARATION, false, "process Q(int a)" + cutOffBody, -1,
         "typeInt(0) typeDuplicate declParameter(a,1) typePop " + cutOffProcess + " procEnd"},
        {KIVO::PART_DECLARATION, false, "process Q(int a b)" + cutOffBody, -1,
         "typeInt(0) typeDuplicate declParameter(a,1) typePop"
         " error(syntax error, unexpected T_ID, expecting ')' or ';') "
             + cutOffProcess + " procEnd"},
        {KIVO::PART_DECLARATION, false, "process Q() x" + cutOffBody, -1,
         "error(syntax error, unexpected T_ID, expecting '{') " + cutOffProcess + " procEnd"},
        {KIVO::PART_DECLARATION, false, "process Q x" + cutOffBody, -1,
         "error(syntax error, unexpected T_ID, expecting '(' or '{') " + cutOffProcess + " procEnd"},
        {KIVO::PART_DECLARATION, false, "process 1" + cutOffBody, -1,
         "error(syntax error, unexpected T_NAT) procBegin(_) " + cutOffBodyTrace + " procEnd"},
        {KIVO::PART_DECLARATION, false, "process Q" + cutOffBody, -1, cutOffProcess + " procEnd"},
    };
    for (const Case& c : cases) {
        TraceBuilder builder;
        EXPECT_EQ(c.result, KIVO::parseSystemText(c.text.c_str(), &builder, c.newSyntax, c.part, ""))
            << c.text;
        EXPECT_EQ(c.expected, builder.trace()) << c.text;
    }
}

TEST(SyntaxError, reportedAtTheLookaheadToken)
{
    TraceBuilder builder;
    builder.origin = KIVO::ScanPosition::position() + 1;
    KIVO::parseSystemText("int a int b;", &builder, true, KIVO::PART_DECLARATION, "");
    ASSERT_EQ(4u, builder.rangedCalls.size());
    EXPECT_EQ("error(syntax error, unexpected T_INT, expecting ';' or ',')@6-9", builder.rangedCalls[3]);
}

// Regression: the end of an empty text was reported on the last token of
// the text read before it, under that text's path.
TEST(SyntaxError, endOfAnEmptyTextIsInThatText)
{
    for (bool newSyntax : {true, false}) {
        TraceBuilder builder;
        KIVO::parseSystemText("int a = 1;", &builder, newSyntax, KIVO::PART_DECLARATION, "");
        builder.origin = KIVO::ScanPosition::position() + 1;
        EXPECT_EQ(-1, KIVO::parseSystemText("", &builder, newSyntax, KIVO::PART_SYSTEM, ""));
        EXPECT_EQ("error(syntax error, unexpected $end)@0-0", builder.rangedCalls.back());
    }
}

TEST(SyntaxError, stackOfTwoHundredEntries)
{
    for (int depth : {195, 196}) {
        std::string text = std::string(depth, '(') + "1" + std::string(depth, ')');
        TraceBuilder builder;
        int32_t result = KIVO::parseSystemText(text.c_str(), &builder, true, KIVO::PART_GUARD, "");
        if (depth == 195) {
            EXPECT_EQ(0, result);
            EXPECT_EQ("exprNar(1) procGuard", builder.trace());
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ("exprNar(1) error(memory exhausted)", builder.trace());
        }
    }
    // The parser stays usable after running out of stack.
    TraceBuilder builder;
    EXPECT_EQ(0, KIVO::parseSystemText("x", &builder, true, KIVO::PART_GUARD, ""));
    EXPECT_EQ("exprId(x) procGuard", builder.trace());
}

TEST(SyntaxError, typeExceptionIsRecordedAtItsRangeAndTheParseGoesOn)
{
    TraceBuilder builder;
    builder.failWithTypeError = "exprId";
    // Model text and messages are never a printf format.
    builder.typeErrorText = "$Unknown_identifier %s%n";
    builder.origin = KIVO::ScanPosition::position() + 1;
    EXPECT_EQ(0, KIVO::parseSystemText("int a = b + 1; int c;", &builder, true, KIVO::PART_DECLARATION, ""));
    EXPECT_EQ("typeInt(0) typeDuplicate exprId(b) error($Unknown_identifier %s%n) exprNar(1)"
              " exprBinary(0) declVar(a,1) typePop typeInt(0) typeDuplicate declVar(c,0) typePop",
              builder.trace());
    EXPECT_EQ("error($Unknown_identifier %s%n)@8-9", builder.rangedCalls[3]);
}

TEST(SyntaxError, refusedCallbackEndsTheParseAndTheNextStartsClean)
{
    TraceBuilder refusing;
    refusing.refuse = "blockBegin";
    try {
        KIVO::parseSystemText("void f() { { } } int x;", &refusing, true, KIVO::PART_DECLARATION, "");
        FAIL() << "the refusal must end the parse";
    } catch (const KIVO::NotSupportedException& refusal) {
        EXPECT_STREQ("blockBegin is not supported", refusal.what());
    }
    EXPECT_EQ("typeVoid declFuncBegin(f) blockBegin", refusing.trace());
    EXPECT_EQ(nullptr, kivo_builder);

    TraceBuilder next;
    EXPECT_EQ(0, KIVO::parseSystemText("int y;", &next, true, KIVO::PART_DECLARATION, ""));
    EXPECT_EQ("typeInt(0) typeDuplicate declVar(y,0) typePop", next.trace());
}

// Regression: a parse left by an exception before its first token kept its
// start token pending, and the next text was read as the wrong kind.
TEST(SyntaxError, noStartTokenSurvivesAnAbortedParse)
{
    TraceBuilder failing;
    failing.failOnNewText = true;
    EXPECT_THROW(KIVO::parseSystemText("int x;", &failing, true, KIVO::PART_DECLARATION, ""),
                 std::runtime_error);
    EXPECT_EQ(nullptr, kivo_builder);

    TraceBuilder next;
    EXPECT_EQ(-1, KIVO::parseSystemText("int x;", &next, true, 13, ""));
    EXPECT_EQ("error(syntax error, unexpected T_INT)", next.trace());
}
