// The grammar's callbacks, in order, for one text of each kind: what a builder
// sees is the whole contract of the parser, so every case is a text and the
// exact call sequence it must cause.

#include "kivo/parser/parser.h"
#include "kivo/parser/scanner.h"
#include "kivo/parser/trace_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using zalmir_test::TraceBuilder;

namespace
{
    // One grammar test: the part of the grammar to start from, the text to parse, and the expected
    // callbacks as TraceBuilder writes them, separated by spaces.
    struct Case
    {
        int32_t part;
        const char* text;
        const char* expected;
    };

    // Parses each case with a fresh TraceBuilder, so traces and errors never carry over between
    // cases. It checks three things: a result of 0, no recorded errors and the exact trace. The
    // syntax flag applies to every case of one call.
    void expectTraces(const Case* cases, size_t count, bool newSyntax)
    {
        for (size_t i = 0; i < count; ++i) {
            const Case& c = cases[i];
            TraceBuilder builder;
            int32_t result = KIVO::parseSystemText(c.text, &builder, newSyntax, c.part, "");
            EXPECT_EQ(0, result) << c.text;
            // On failure the trace so far is printed as well, which shows how far the parse got
            // before the error.
            EXPECT_TRUE(builder.errors.empty()) << c.text << ": " << builder.trace();
            EXPECT_EQ(c.expected, builder.trace()) << c.text;
        }
    }

    // Wraps statement calls in the calls that the text "void f() { ... }" adds around them. An
    // empty string must not be passed, since it would leave two spaces between declFuncBegin(f)
    // and declFuncEnd.
    std::string functionBody(const std::string& calls)
    {
        return "typeVoid declFuncBegin(f) " + calls + " declFuncEnd";
    }
}

TEST(Grammar, declarations)
{
    // The traces show a type stack: a declaration pushes its type once, copies it with
    // typeDuplicate for each declarator, and pops it with typePop at the end. So "int a, b[3]" has
    // two typeDuplicate calls and one typePop. declVar's second number is 1 when the variable has
    // an initialiser and 0 otherwise, and const gives typeInt(1). typeStruct's second number is
    // the field count, 3 for x, y and b. The channel cases show urgent as 2 and broadcast as 4,
    // adding to 6 when both are given.
    const Case cases[] = {
        {KIVO::PART_DECLARATION, "", ""},
        {KIVO::PART_DECLARATION, "int a, b[3] = {1, 2, 3};",
         "typeInt(0) typeDuplicate declVar(a,0) typeDuplicate exprNar(3) typeArrayOfSize(0)"
         " exprNar(1) declFieldInit() exprNar(2) declFieldInit() exprNar(3) declFieldInit()"
         " declInitialieserList(3) declVar(b,1) typePop"},
        {KIVO::PART_DECLARATION, "const int N = 5;",
         "typeInt(1) typeDuplicate exprNar(5) declVar(N,1) typePop"},
        {KIVO::PART_DECLARATION, "urgent broadcast chan c; urgent chan d; broadcast chan e;",
         "typeChannel(6) typeDuplicate declVar(c,0) typePop"
         " typeChannel(2) typeDuplicate declVar(d,0) typePop"
         " typeChannel(4) typeDuplicate declVar(e,0) typePop"},
        {KIVO::PART_DECLARATION, "meta bool m; clock x, y; scalar[3] s;",
         "typeBool(8) typeDuplicate declVar(m,0) typePop"
         " typeClock typeDuplicate declVar(x,0) typeDuplicate declVar(y,0) typePop"
         " exprNar(3) typeScalar(0) typeDuplicate declVar(s,0) typePop"},
        {KIVO::PART_DECLARATION, "struct { int x, y; bool b; } s;",
         "typeInt(0) typeDuplicate structField(x) typeDuplicate structField(y) typePop"
         " typeBool(0) typeDuplicate structField(b) typePop typeStruct(0,3)"
         " typeDuplicate declVar(s,0) typePop"},
        {KIVO::PART_DECLARATION, "struct { int a; } p = { a : 1 };",
         "typeInt(0) typeDuplicate structField(a) typePop typeStruct(0,1)"
         " typeDuplicate exprNar(1) declFieldInit(a) declInitialieserList(1) declVar(p,1) typePop"},
        // The type name must be known to the scanner right after its declaration.
        {KIVO::PART_DECLARATION, "typedef int[0,5] R, S[2]; R r; const S s;",
         "exprNar(0) exprNar(5) typeBoundedInt(0) typeDuplicate declTypeDef(R)"
         " typeDuplicate exprNar(2) typeArrayOfSize(0) declTypeDef(S) typePop"
         " typeName(0,R) typeDuplicate declVar(r,0) typePop"
         " typeName(1,S) typeDuplicate declVar(s,0) typePop"},
        {KIVO::PART_DECLARATION, "typedef int X; typedef int Y; int a[X][5][Y];",
         "typeInt(0) typeDuplicate declTypeDef(X) typePop typeInt(0) typeDuplicate declTypeDef(Y) typePop"
         " typeInt(0) typeDuplicate typeName(0,X) exprNar(5) typeName(0,Y)"
         " typeArrayOfType(2) typeArrayOfSize(1) typeArrayOfType(1) declVar(a,0) typePop"},
        // Regression: a declarator nested in an index type or in a size
        // expression used to reset the outer declarator's count of pending
        // index types, so later dimensions pointed below the element type.
        {KIVO::PART_DECLARATION, "typedef int X; int a[X][struct { int f[2]; }];",
         "typeInt(0) typeDuplicate declTypeDef(X) typePop"
         " typeInt(0) typeDuplicate typeName(0,X)"
         " typeInt(0) typeDuplicate exprNar(2) typeArrayOfSize(0) structField(f) typePop typeStruct(0,1)"
         " typeArrayOfType(2) typeArrayOfType(1) declVar(a,0) typePop"},
        {KIVO::PART_DECLARATION, "typedef int X; int a[X][forall (i : struct { int f[2]; }) 1][X];",
         "typeInt(0) typeDuplicate declTypeDef(X) typePop"
         " typeInt(0) typeDuplicate typeName(0,X)"
         " typeInt(0) typeDuplicate exprNar(2) typeArrayOfSize(0) structField(f) typePop typeStruct(0,1)"
         " exprForAllBegin(i) exprNar(1) exprForAllEnd(i)"
         " typeName(0,X) typeArrayOfType(2) typeArrayOfSize(1) typeArrayOfType(1) declVar(a,0) typePop"},
        // A, U and W are tokens of the path formulas but stay usable as names.
        {KIVO::PART_DECLARATION, "int A, U = W;",
         "typeInt(0) typeDuplicate declVar(A,0) typeDuplicate exprId(W) declVar(U,1) typePop"},
        {KIVO::PART_DECLARATION, "chan priority default < a, b[1];",
         "defaultChanPriority beginChanPriority exprId(a) addChanPriority(<)"
         " exprId(b) exprNar(1) exprArray addChanPriority(,)"},
        {KIVO::PART_DECLARATION, "before_update { x = 1 } after_update { y = 2, z++ }",
         "exprId(x) exprNar(1) exprAssignment(40) beforeUpdate"
         " exprId(y) exprNar(2) exprAssignment(40) exprId(z) exprPostIncrement exprComma afterUpdate"},
        {KIVO::PART_LOCAL_DECL, "clock x; int f(int &a, int b[2]) { return a; }",
         "typeClock typeDuplicate declVar(x,0) typePop"
         " typeInt(0) typeInt(0) declParameter(a,1) typeInt(0) exprNar(2) typeArrayOfSize(0)"
         " declParameter(b,0) declFuncBegin(f) exprId(a) returnStatement(1) declFuncEnd"},
    };
    // true selects the new syntax for every case above.
    expectTraces(cases, sizeof(cases) / sizeof(cases[0]), true);
}

TEST(Grammar, functionsAndStatements)
{
    // Statements placed in the body of void f(), paired with the calls that they alone must cause.
    struct Body
    {
        const char* statements;
        const char* expected;
    };
    // The traces show when each construct is announced. A for loop's three header expressions all
    // come before forBegin, and a do-while body comes before its condition. ifEnd carries 1 when
    // there is an else and 0 when there is none.
    const Body bodies[] = {
        {"", ""},
        {"int c = 1; typedef int T; T t; ;",
         "typeInt(0) typeDuplicate exprNar(1) declVar(c,1) typePop"
         " typeInt(0) typeDuplicate declTypeDef(T) typePop"
         " typeName(0,T) typeDuplicate declVar(t,0) typePop emptyStatement"},
        {"if (a > 0) a = b[0]; else { c++; }",
         "ifBegin exprId(a) exprNar(0) exprBinary(25) exprId(a) exprId(b) exprNar(0) exprArray"
         " exprAssignment(40) exprStatement ifElse blockBegin exprId(c) exprPostIncrement"
         " exprStatement blockEnd ifEnd(1)"},
        {"if (c) return c; return;",
         "ifBegin exprId(c) exprId(c) returnStatement(1) ifEnd(0) returnStatement(0)"},
        // The dangling else belongs to the inner if.
        {"if (c) if (d) x = 1; else x = 2;",
         "ifBegin exprId(c) ifBegin exprId(d) exprId(x) exprNar(1) exprAssignment(40) exprStatement"
         " ifElse exprId(x) exprNar(2) exprAssignment(40) exprStatement ifEnd(1) ifEnd(0)"},
        {"while (c < 3) c += 1;",
         "whileBegin exprId(c) exprNar(3) exprBinary(20) exprId(c) exprNar(1) exprAssignment(41)"
         " exprStatement whileEnd"},
        {"for (c = 0; c < 2; c++) ;",
         "exprId(c) exprNar(0) exprAssignment(40) exprId(c) exprNar(2) exprBinary(20)"
         " exprId(c) exprPostIncrement forBegin emptyStatement forEnd"},
        {"do c--; while (c > 0, d);",
         "doWhileBegin exprId(c) exprPostDecrement exprStatement exprId(c) exprNar(0)"
         " exprBinary(25) exprId(d) exprComma doWhileEnd"},
        {"for (i : int[0,2]) { int k; k = i; }",
         "exprNar(0) exprNar(2) typeBoundedInt(0) iterationBegin(i) blockBegin"
         " typeInt(0) typeDuplicate declVar(k,0) typePop exprId(k) exprId(i) exprAssignment(40)"
         " exprStatement blockEnd iterationEnd(i)"},
        // No keyword yields break, continue, switch or case: they are names.
        {"break; continue;", "exprId(break) exprStatement exprId(continue) exprStatement"},
    };
    // Each body gets its own builder and is parsed as a declaration, since the function around it
    // is one.
    for (const Body& body : bodies) {
        TraceBuilder builder;
        std::string text = std::string("void f() { ") + body.statements + " }";
        EXPECT_EQ(0, KIVO::parseSystemText(text.c_str(), &builder, true, KIVO::PART_DECLARATION, ""));
        EXPECT_TRUE(builder.errors.empty()) << text;
        // An empty body is spelt out directly rather than passed to functionBody, which would
        // insert a second space.
        std::string expected =
            body.expected[0] == '\0' ? "typeVoid declFuncBegin(f) declFuncEnd" : functionBody(body.expected);
        EXPECT_EQ(expected, builder.trace()) << text;
    }
}

TEST(Grammar, templatesInTheTextualSyntax)
{
    // Parameters are announced before procBegin. procState's number is 1 for a state with an
    // invariant, procSync's is 1 for ! and 0 for ?, and procEdgeBegin's third number is 1 for ->
    // and 0 for -u->. A select's bounded type is built before procSelect names the variable.
    const Case cases[] = {
        {KIVO::PART_DECLARATION,
         "process P(const int n, chan &ch[2]) {"
         "  clock x; int y;"
         "  state a { x < n }, b, c;"
         "  commit b; urgent c;"
         "  init a;"
         "  trans a -> b { select i : int[0,1]; guard x > 1; sync ch[i]!; assign x = 0, y = i; },"
         "        -> c { },"
         "        b -u-> a { sync ch[0]?; };"
         "}",
         "typeInt(1) declParameter(n,0) typeChannel(0) exprNar(2) typeArrayOfSize(0) declParameter(ch,1)"
         " procBegin(P)"
         " typeClock typeDuplicate declVar(x,0) typePop typeInt(0) typeDuplicate declVar(y,0) typePop"
         " exprId(x) exprId(n) exprBinary(20) procState(a,1) procState(b,0) procState(c,0)"
         " procStateCommit(b) procStateUrgent(c) procStateInit(a)"
         " procEdgeBegin(a,b,1) exprNar(0) exprNar(1) typeBoundedInt(0) procSelect(i)"
         " exprId(x) exprNar(1) exprBinary(25) procGuard exprId(ch) exprId(i) exprArray procSync(1)"
         " exprId(x) exprNar(0) exprAssignment(40) exprId(y) exprId(i) exprAssignment(40) exprComma"
         " procUpdate procEdgeEnd(a,b)"
         " procEdgeBegin(a,c,1) procEdgeEnd(a,c)"
         " procEdgeBegin(b,a,0) exprId(ch) exprNar(0) exprArray procSync(0) procEdgeEnd(b,a)"
         " procEnd"},
        // The abbreviated edge starts at the source of the last complete
        // edge, not at its target.
        {KIVO::PART_DECLARATION,
         "process Q() { void g() { } state s, t, u; init s; trans s -> t { }, t -> u { }, -u-> s { }; }",
         "procBegin(Q) typeVoid declFuncBegin(g) declFuncEnd"
         " procState(s,0) procState(t,0) procState(u,0) procStateInit(s)"
         " procEdgeBegin(s,t,1) procEdgeEnd(s,t) procEdgeBegin(t,u,1) procEdgeEnd(t,u)"
         " procEdgeBegin(t,s,0) procEdgeEnd(t,s) procEnd"},
    };
    expectTraces(cases, sizeof(cases) / sizeof(cases[0]), true);
}

TEST(Grammar, instantiationsAndSystemLine)
{
    // instantiationBegin carries the instance name, its parameter count and the template.
    // instantiationEnd adds the argument count, so T(i, 2) ends with 2. Empty parentheses after
    // the instance name give 0 parameters, as no parentheses do. Of these parts only PART_MODEL
    // ends with finish.
    const Case cases[] = {
        {KIVO::PART_INSTANTIATION, "P(int i) = T(i, 2); Q = T(); R() = T(1);",
         "typeInt(0) declParameter(i,0) instantiationBegin(P,1,T) exprId(i) exprNar(2)"
         " instantiationEnd(P,1,T,2) instantiationBegin(Q,0,T) instantiationEnd(Q,0,T,0)"
         " instantiationBegin(R,0,T) exprNar(1) instantiationEnd(R,0,T,1)"},
        // The system text has no finish; '<' raises the priority of what follows.
        {KIVO::PART_SYSTEM, "P1 = T(); system A, B < C, D < E;",
         "instantiationBegin(P1,0,T) instantiationEnd(P1,0,T,0)"
         " process(A) process(B) incProcPriority process(C) process(D) incProcPriority process(E)"},
        {KIVO::PART_SYSTEM, "system P; progress { x : y; z; }",
         "process(P) exprId(x) exprId(y) declProgress(1) exprId(z) declProgress(0)"},
        {KIVO::PART_MODEL, "system P;", "process(P) finish"},
    };
    expectTraces(cases, sizeof(cases) / sizeof(cases[0]), true);
}

TEST(Grammar, labelsAndSingleExpressions)
{
    // Guards, syncs, updates and selects each end with their own call: procGuard, procSync,
    // procUpdate and procSelect. Invariants, parameters and plain expressions end with the
    // expression itself. The traces are postfix, so where each operator call falls shows
    // precedence and associativity. "a - b - c" applies the first subtraction before c is read,
    // while "x = y = 0" applies the inner assignment first.
    const Case cases[] = {
        {KIVO::PART_PARAMETERS, "int &a, const int b",
         "typeInt(0) declParameter(a,1) typeInt(1) declParameter(b,0)"},
        {KIVO::PART_INVARIANT, "x <= 5", "exprId(x) exprNar(5) exprBinary(21)"},
        {KIVO::PART_SELECT, "i : int[0,3], j : int[0,1]",
         "exprNar(0) exprNar(3) typeBoundedInt(0) procSelect(i)"
         " exprNar(0) exprNar(1) typeBoundedInt(0) procSelect(j)"},
        {KIVO::PART_GUARD, "x > 1 && y",
         "exprId(x) exprNar(1) exprBinary(25) exprId(y) exprBinary(10) procGuard"},
        {KIVO::PART_SYNC, "c[2]?", "exprId(c) exprNar(2) exprArray procSync(0)"},
        {KIVO::PART_SYNC, "c!", "exprId(c) procSync(1)"},
        {KIVO::PART_ASSIGN, "x = 0, y++",
         "exprId(x) exprNar(0) exprAssignment(40) exprId(y) exprPostIncrement exprComma procUpdate"},
        // Precedence and associativity.
        {KIVO::PART_EXPRESSION, "a + b * c", "exprId(a) exprId(b) exprId(c) exprBinary(2) exprBinary(0)"},
        {KIVO::PART_EXPRESSION, "a - b - c", "exprId(a) exprId(b) exprBinary(1) exprId(c) exprBinary(1)"},
        {KIVO::PART_EXPRESSION, "x = y = 0",
         "exprId(x) exprId(y) exprNar(0) exprAssignment(40) exprAssignment(40)"},
        {KIVO::PART_EXPRESSION, "p imply q", "exprId(p) exprUnary(30) exprId(q) exprBinary(11)"},
        {KIVO::PART_EXPRESSION, "f(1, 2) + f()",
         "exprId(f) exprCallBegin exprNar(1) exprNar(2) exprCallEnd(2)"
         " exprId(f) exprCallBegin exprCallEnd(0) exprBinary(0)"},
        {KIVO::PART_EXPRESSION, "a[i].x++", "exprId(a) exprId(i) exprArray exprDot(x) exprPostIncrement"},
        {KIVO::PART_EXPRESSION, "forall (i : int[0,3]) a[i] > 0",
         "exprNar(0) exprNar(3) typeBoundedInt(0) exprForAllBegin(i) exprId(a) exprId(i) exprArray"
         " exprNar(0) exprBinary(25) exprForAllEnd(i)"},
        {KIVO::PART_EXPRESSION, "exists (i : int[0,1]) b[i] or c",
         "exprNar(0) exprNar(1) typeBoundedInt(0) exprExistsBegin(i) exprId(b) exprId(i) exprArray"
         " exprId(c) exprBinary(11) exprExistsEnd(i)"},
        {KIVO::PART_EXPRESSION, "not a == b", "exprId(a) exprId(b) exprBinary(22) exprUnary(30)"},
        {KIVO::PART_EXPRESSION, "not a = b", "exprId(a) exprId(b) exprAssignment(40) exprUnary(30)"},
        {KIVO::PART_EXPRESSION, "a or b and c",
         "exprId(a) exprId(b) exprId(c) exprBinary(10) exprBinary(11)"},
        {KIVO::PART_EXPRESSION, "a ? b : c = d",
         "exprId(a) exprId(b) exprId(c) exprInlineIf exprId(d) exprAssignment(40)"},
        {KIVO::PART_EXPRESSION, "a ? b = 1 : c",
         "exprId(a) exprId(b) exprNar(1) exprAssignment(40) exprId(c) exprInlineIf"},
        {KIVO::PART_EXPRESSION, "a || b ? c : d",
         "exprId(a) exprId(b) exprBinary(11) exprId(c) exprId(d) exprInlineIf"},
        {KIVO::PART_EXPRESSION, "- a [i]", "exprId(a) exprId(i) exprArray exprUnary(1)"},
        {KIVO::PART_EXPRESSION, "++ a ++", "exprId(a) exprPostIncrement exprPreIncrement"},
        {KIVO::PART_EXPRESSION, "--a + +b",
         "exprId(a) exprPreDecrement exprId(b) exprUnary(0) exprBinary(0)"},
        {KIVO::PART_EXPRESSION, "!a && b", "exprId(a) exprUnary(30) exprId(b) exprBinary(10)"},
        {KIVO::PART_EXPRESSION, "x' == 2", "exprId(x) exprUnary(14) exprNar(2) exprBinary(22)"},
        {KIVO::PART_EXPRESSION, "a <? b >? c", "exprId(a) exprId(b) exprBinary(12) exprId(c) exprBinary(13)"},
        {KIVO::PART_EXPRESSION, "1 << 2 + 3 >> 4",
         "exprNar(1) exprNar(2) exprNar(3) exprBinary(0) exprBinary(8) exprNar(4) exprBinary(9)"},
        {KIVO::PART_EXPRESSION, "a & b | c ^ d",
         "exprId(a) exprId(b) exprBinary(5) exprId(c) exprId(d) exprBinary(7) exprBinary(6)"},
        {KIVO::PART_EXPRESSION, "a == b < c != d % e / f",
         "exprId(a) exprId(b) exprId(c) exprBinary(20) exprBinary(22) exprId(d) exprId(e) exprBinary(4)"
         " exprId(f) exprBinary(3) exprBinary(23)"},
        {KIVO::PART_EXPRESSION, "a >= b && c > d || e != f",
         "exprId(a) exprId(b) exprBinary(24) exprId(c) exprId(d) exprBinary(25) exprBinary(10)"
         " exprId(e) exprId(f) exprBinary(23) exprBinary(11)"},
        {KIVO::PART_EXPRESSION, "x -= 1 - 2",
         "exprId(x) exprNar(1) exprNar(2) exprBinary(1) exprAssignment(42)"},
        {KIVO::PART_EXPRESSION, "true || (false)", "exprTrue exprFalse exprBinary(11)"},
        // deadlock is a keyword of property texts only.
        {KIVO::PART_EXPRESSION, "E<> deadlock", "exprId(deadlock) exprUnary(60)"},
        {KIVO::PART_EXPRESSION, "A<> p or q --> r",
         "exprId(p) exprId(q) exprBinary(11) exprUnary(62) exprId(r) exprBinary(64)"},
    };
    expectTraces(cases, sizeof(cases) / sizeof(cases[0]), true);
}

TEST(Grammar, assignmentOperatorsCarryTheirKinds)
{
    // Each operator is paired with the kind at the same index in kinds; = and := share 40.
    const char* operators[] = {"=", ":=", "+=", "-=", "/=", "%=", "*=", "&=", "|=", "^=", "<<=", ">>="};
    const int kinds[] = {40, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50};
    // Each operator is parsed alone as "x <op> 1" with a fresh builder, so the traces differ only
    // in the kind.
    for (size_t i = 0; i < sizeof(kinds) / sizeof(kinds[0]); ++i) {
        TraceBuilder builder;
        std::string text = std::string("x ") + operators[i] + " 1";
        EXPECT_EQ(0, KIVO::parseSystemText(text.c_str(), &builder, true, KIVO::PART_EXPRESSION, ""));
        EXPECT_EQ("exprId(x) exprNar(1) exprAssignment(" + std::to_string(kinds[i]) + ")", builder.trace())
            << text;
    }
}

TEST(Grammar, oldSyntax)
{
    // In the old syntax, invariants and guards join their conditions with commas, and the traces
    // give those commas the same exprBinary(10) that && gets in the new syntax. := assigns as =
    // does, and =< and => give the calls of <= and >=. A parameter group such as "int a, b;"
    // shares one type, duplicated and popped like a declaration.
    const Case cases[] = {
        {KIVO::PART_DECLARATION, "const N 5, M[2] {1, 2}; int x;",
         "typeInt(1) typeDuplicate exprNar(5) declVar(N,1) typeDuplicate exprNar(2) typeArrayOfSize(0)"
         " exprNar(1) declFieldInit() exprNar(2) declFieldInit() declInitialieserList(2) declVar(M,1)"
         " typePop typeInt(0) typeDuplicate declVar(x,0) typePop"},
        // Keywords of the new syntax only are names here.
        {KIVO::PART_DECLARATION, "int select, meta;",
         "typeInt(0) typeDuplicate declVar(select,0) typeDuplicate declVar(meta,0) typePop"},
        {KIVO::PART_DECLARATION, "process P(int a, b; const c, d[2]) { state s; init s; }",
         "typeInt(0) typeDuplicate declParameter(a,1) typeDuplicate declParameter(b,1) typePop"
         " typeInt(1) declParameter(c,0) typeInt(1) exprNar(2) typeArrayOfSize(0) declParameter(d,0)"
         " procBegin(P) procState(s,0) procStateInit(s) procEnd"},
        {KIVO::PART_DECLARATION,
         "process Q { const k 1; state s { x < 3, y < 2 }, t; commit t; init s;"
         " trans s -> t { guard x > 1, y == 0; sync c!; assign x := 0; }, -> s { }; }",
         "procBegin(Q) typeInt(1) typeDuplicate exprNar(1) declVar(k,1) typePop"
         " exprId(x) exprNar(3) exprBinary(20) exprId(y) exprNar(2) exprBinary(20) exprBinary(10)"
         " procState(s,1) procState(t,0) procStateCommit(t) procStateInit(s)"
         " procEdgeBegin(s,t,1) exprId(x) exprNar(1) exprBinary(25) exprId(y) exprNar(0) exprBinary(22)"
         " exprBinary(10) procGuard exprId(c) procSync(1) exprId(x) exprNar(0) exprAssignment(40)"
         " procUpdate procEdgeEnd(s,t) procEdgeBegin(s,s,1) procEdgeEnd(s,s) procEnd"},
        {KIVO::PART_INSTANTIATION, "P = T(1); Q = T();",
         "instantiationBegin(P,0,T) exprNar(1) instantiationEnd(P,0,T,1)"
         " instantiationBegin(Q,0,T) instantiationEnd(Q,0,T,0)"},
        {KIVO::PART_SYSTEM, "system P, Q;", "process(P) process(Q)"},
        {KIVO::PART_PARAMETERS, "int a; const b",
         "typeInt(0) typeDuplicate declParameter(a,1) typePop typeInt(1) declParameter(b,0)"},
        {KIVO::PART_INVARIANT, "x < 3, y < 2",
         "exprId(x) exprNar(3) exprBinary(20) exprId(y) exprNar(2) exprBinary(20) exprBinary(10)"},
        {KIVO::PART_GUARD, "x > 1, y == 0",
         "exprId(x) exprNar(1) exprBinary(25) exprId(y) exprNar(0) exprBinary(22) exprBinary(10) procGuard"},
        {KIVO::PART_SELECT, "i : int[0,1]", "exprNar(0) exprNar(1) typeBoundedInt(0) procSelect(i)"},
        {KIVO::PART_SYNC, "c?", "exprId(c) procSync(0)"},
        {KIVO::PART_ASSIGN, "x := 1, y := 2",
         "exprId(x) exprNar(1) exprAssignment(40) exprId(y) exprNar(2) exprAssignment(40) exprComma "
         "procUpdate"},
        {KIVO::PART_LOCAL_DECL, "const k 1; int v;",
         "typeInt(1) typeDuplicate exprNar(1) declVar(k,1) typePop typeInt(0) typeDuplicate declVar(v,0) "
         "typePop"},
        {KIVO::PART_EXPRESSION, "x =< 5 and y => 1",
         "exprId(x) exprNar(5) exprBinary(21) exprId(y) exprNar(1) exprBinary(24) exprBinary(10)"},
    };
    // false selects the old syntax for every case above.
    expectTraces(cases, sizeof(cases) / sizeof(cases[0]), false);
}

TEST(Grammar, rangesOfTheActions)
{
    // Ranges are relative to the first character of the text: a reduced
    // symbol spans its first to its last symbol.
    TraceBuilder builder;
    // The origin is taken from the scanner's position right before the parse, and the expected
    // ranges count from 0 at the first character of this text.
    builder.origin = KIVO::ScanPosition::position() + 1;
    ASSERT_EQ(0, KIVO::parseSystemText("int ab = 12;", &builder, true, KIVO::PART_DECLARATION, ""));
    // Ranges end one past their last character: "int" is 0-3, "ab" is 4-6 and "12" is 9-11.
    // declVar spans ab to 12 (4-11), and typePop covers the whole declaration up to its semicolon
    // (0-12).
    EXPECT_EQ((std::vector<std::string>{"typeInt(0)@0-3", "typeDuplicate@4-6", "exprNar(12)@9-11",
                                        "declVar(ab,1)@4-11", "typePop@0-12"}),
              builder.rangedCalls);

    // An if without else ends at the empty range; a call begins at the
    // range of its callee and its parenthesis.
    TraceBuilder statements;
    // The origin is taken afresh for the second parse, in the same way as for the first.
    statements.origin = KIVO::ScanPosition::position() + 1;
    ASSERT_EQ(
        0, KIVO::parseSystemText("void f() { if (c) g(1); }", &statements, true, KIVO::PART_DECLARATION, ""));
    // The call g(1) starts at g. exprCallBegin covers "g(" at 18-20, exprCallEnd(1) covers the
    // whole call at 18-22, and exprStatement adds the semicolon at 18-23. ifEnd is the only entry
    // whose expected range depends on origin, so it is computed here rather than written as a
    // constant.
    EXPECT_EQ(
        (std::vector<std::string>{
            "typeVoid@0-4", "declFuncBegin(f)@0-6", "ifBegin@11-15", "exprId(c)@15-16", "exprId(g)@18-19",
            "exprCallBegin@18-20", "exprNar(1)@20-21", "exprCallEnd(1)@18-22", "exprStatement@18-23",
            "ifEnd(0)@" + std::to_string(-statements.origin) + "-" + std::to_string(-1 - statements.origin),
            "declFuncEnd@24-25"}),
        statements.rangedCalls);
}

// Acceptance: whole models in both syntaxes.
TEST(Grammar, wholeModelInTheNewSyntax)
{
    // Puts declarations, a function, a process with an invariant and a committed state, guards,
    // syncs, a call inside an update, instantiations and a priority system line into one text.
    const char* model = "// a small model\n"
                        "const int N = 2;\n"
                        "typedef int[0,N-1] id_t;\n"
                        "chan go[N];\n"
                        "int v;\n"
                        "void reset() { v = 0; }\n"
                        "process T(const id_t i) {\n"
                        "  clock y;\n"
                        "  state idle, busy { y <= 3 };\n"
                        "  commit idle;\n"
                        "  init idle;\n"
                        "  trans idle -> busy { guard v == 0; sync go[i]?; assign y = 0, reset(); },\n"
                        "        busy -> idle { guard y >= 1; sync go[i]!; };\n"
                        "}\n"
                        "P1 = T(0);\n"
                        "P2 = T(1);\n"
                        "system P1 < P2;\n";
    TraceBuilder builder;
    // parseModelText takes no part argument; the trace shows it reading the whole model and ending
    // with finish.
    ASSERT_EQ(0, KIVO::parseModelText(model, &builder, true));
    EXPECT_TRUE(builder.errors.empty()) << builder.trace();
    // Here N-1 gives exprBinary(1), the same call as a - b. The < on the system line becomes
    // incProcPriority between the two processes.
    EXPECT_EQ(
        "typeInt(1) typeDuplicate exprNar(2) declVar(N,1) typePop"
        " exprNar(0) exprId(N) exprNar(1) exprBinary(1) typeBoundedInt(0) typeDuplicate declTypeDef(id_t) "
        "typePop"
        " typeChannel(0) typeDuplicate exprId(N) typeArrayOfSize(0) declVar(go,0) typePop"
        " typeInt(0) typeDuplicate declVar(v,0) typePop"
        " typeVoid declFuncBegin(reset) exprId(v) exprNar(0) exprAssignment(40) exprStatement declFuncEnd"
        " typeName(1,id_t) declParameter(i,0) procBegin(T)"
        " typeClock typeDuplicate declVar(y,0) typePop"
        " procState(idle,0) exprId(y) exprNar(3) exprBinary(21) procState(busy,1)"
        " procStateCommit(idle) procStateInit(idle)"
        " procEdgeBegin(idle,busy,1) exprId(v) exprNar(0) exprBinary(22) procGuard"
        " exprId(go) exprId(i) exprArray procSync(0)"
        " exprId(y) exprNar(0) exprAssignment(40) exprId(reset) exprCallBegin exprCallEnd(0) exprComma"
        " procUpdate procEdgeEnd(idle,busy)"
        " procEdgeBegin(busy,idle,1) exprId(y) exprNar(1) exprBinary(24) procGuard"
        " exprId(go) exprId(i) exprArray procSync(1) procEdgeEnd(busy,idle)"
        " procEnd"
        " instantiationBegin(P1,0,T) exprNar(0) instantiationEnd(P1,0,T,1)"
        " instantiationBegin(P2,0,T) exprNar(1) instantiationEnd(P2,0,T,1)"
        " process(P1) incProcPriority process(P2) finish",
        builder.trace());
}

TEST(Grammar, wholeModelInTheOldSyntax)
{
    const char* model = "const N 2;\n"
                        "clock x;\n"
                        "chan c;\n"
                        "int v[N];\n"
                        "process T(int r; const i) {\n"
                        "  state idle, busy { x < 3, v[i] < N };\n"
                        "  commit busy;\n"
                        "  init idle;\n"
                        "  trans idle -> busy { guard v[i] == 0, x > 1; sync c!; assign v[i] := r; },\n"
                        "        -> idle { };\n"
                        "}\n"
                        "P1 = T(v[0], 0);\n"
                        "system P1;\n";
    TraceBuilder builder;
    // false, since the text uses const without a type, := and guards joined by commas.
    ASSERT_EQ(0, KIVO::parseModelText(model, &builder, false));
    EXPECT_TRUE(builder.errors.empty()) << builder.trace();
    // The abbreviated edge "-> idle" repeats the source idle, and the instantiation T(v[0], 0)
    // ends with an argument count of 2.
    EXPECT_EQ(
        "typeInt(1) typeDuplicate exprNar(2) declVar(N,1) typePop"
        " typeClock typeDuplicate declVar(x,0) typePop"
        " typeChannel(0) typeDuplicate declVar(c,0) typePop"
        " typeInt(0) typeDuplicate exprId(N) typeArrayOfSize(0) declVar(v,0) typePop"
        " typeInt(0) typeDuplicate declParameter(r,1) typePop typeInt(1) declParameter(i,0) procBegin(T)"
        " procState(idle,0) exprId(x) exprNar(3) exprBinary(20) exprId(v) exprId(i) exprArray exprId(N)"
        " exprBinary(20) exprBinary(10) procState(busy,1)"
        " procStateCommit(busy) procStateInit(idle)"
        " procEdgeBegin(idle,busy,1) exprId(v) exprId(i) exprArray exprNar(0) exprBinary(22)"
        " exprId(x) exprNar(1) exprBinary(25) exprBinary(10) procGuard exprId(c) procSync(1)"
        " exprId(v) exprId(i) exprArray exprId(r) exprAssignment(40) procUpdate procEdgeEnd(idle,busy)"
        " procEdgeBegin(idle,idle,1) procEdgeEnd(idle,idle)"
        " procEnd"
        " instantiationBegin(P1,0,T) exprId(v) exprNar(0) exprArray exprNar(0) instantiationEnd(P1,0,T,2)"
        " process(P1) finish",
        builder.trace());
}

TEST(Grammar, modelFileGivesTheSameCallsAsTheText)
{
    const char* model = "int x;\nprocess P() { state s; init s; }\nsystem P;\n";
    // A temporary file that is removed when closed; the test stops at once if none can be made.
    FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    std::fputs(model, file);
    // fputs leaves the position at the end, so the file is rewound; otherwise the parser would
    // read nothing.
    std::rewind(file);
    TraceBuilder fromFile;
    // parseModelFile reads the model from the open file instead of from memory.
    EXPECT_EQ(0, KIVO::parseModelFile(file, &fromFile, true));
    // Closed only after the parse has read it.
    std::fclose(file);
    TraceBuilder fromText;
    // The same text parsed from memory with a fresh builder.
    EXPECT_EQ(0, KIVO::parseModelText(model, &fromText, true));
    EXPECT_EQ("typeInt(0) typeDuplicate declVar(x,0) typePop procBegin(P) procState(s,0)"
              " procStateInit(s) procEnd process(P) finish",
              fromFile.trace());
    // Beyond matching the literal trace above, both sources must give identical calls.
    EXPECT_EQ(fromText.trace(), fromFile.trace());
}
