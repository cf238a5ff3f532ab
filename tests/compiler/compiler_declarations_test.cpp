#include "compiler_fixture.h"

#include "model/exceptions.h"
#include "model/tables.h"

#include <gtest/gtest.h>

#include <string>

using model::ChannelEntry;
using model::ChannelInfo;
using model::CompileError;
using model::resetModelTables;
using model::VariableInfo;

using compiler::Compiler;
using compiler::ScalarsetRecord;
using compiler::Symbol;

using namespace compiler_test;

namespace
{
    struct CompilerDeclarationsTest : CompilerTest
    {
        void compileText(const std::string& globals)
        {
            load(globals + " process P() { state A; init A; } system P;");
            compileGlobals();
        }
    };

    /// The message of the error that compiling the model raises, or
    /// "N edges" (of all its processes) when it compiles.
    std::string compiledEdgesOrError(const std::string& model)
    {
        const std::string outcome = compileOutcome(model, [](const model::System& system) {
            size_t edges = 0;
            for (const auto& process : system.processes) {
                edges += process->edges.size();
            }
            return std::to_string(edges) + " edges";
        });
        // The message alone.
        return outcome.substr(0, outcome.find(" @ "));
    }
}

TEST(CompilerDeclarations, RangeErrors)
{
    const std::string process = " process P() { state A; init A; } system P;";
    const std::string empty = "$Upper_bound_must_be_larger_than_lower_bound";
    struct Case
    {
        std::string model;
        std::string outcome;
    };
    const Case cases[] = {
        {"int[3,3] v = 3;" + process, "0 edges"},
        {"int[3,3] v = 4;" + process, "$Initial_value_out_of_range"},
        {"int[0,3] v = -1;" + process, "$Initial_value_out_of_range"},
        {"const int[0,3] K = 5;" + process, "$Initial_value_out_of_range"},
        {"bool b = 7;" + process, "0 edges"},
        // An empty range is refused in a declaration, a function's local
        // and parameter, and a template's local and parameter...
        {"int[5,3] v = 5;" + process, empty},
        {"void f() { int[5,3] w = 4; }" + process, empty},
        {"process P() { int[3,1] w; state A; init A; } system P;", empty},
        {"process P(int[3,1] k) { state A; init A; } Q = P(2); system Q;", empty},
        // Pins the loop variables' rule to them: applied to every ranged
        // parameter, it loads this model, and a search that calls f answers E.
        {"int f(int[3,1] p) { return p; }" + process, empty},
        // ...but a loop over one runs zero times, and a select over one has
        // no value to bind: no edge (the two edges are the second's).
        {"int f() { for (i : int[3,1]) { return 1; } return 0; }" + process, "0 edges"},
        {"int v; process P() { state A, B; init A; trans A -> B { select k : int[3,1]; assign v = k; },"
         " A -> A { select k : int[1,2]; assign v = k; }; } system P;",
         "2 edges"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome, compiledEdgesOrError(c.model)) << c.model;
    }
    resetModelTables();
}

TEST_F(CompilerDeclarationsTest, DefaultValuesAndBooleanInitialisers)
{
    compileText("int[-5,5] a; int[2,9] b; int[-9,-2] c; bool d; bool e = 7; meta int[1,4] m;");
    const VariableInfo& integers = VariableInfo::integers();
    ASSERT_EQ(5u, integers.size());
    const int32_t expected[] = {0, 2, -9, 0, 1};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i], integers.at(static_cast<int32_t>(i)).init)
            << integers.at(static_cast<int32_t>(i)).name;
    }
    EXPECT_EQ(1, VariableInfo::metas().at(0).init);
    EXPECT_EQ(4, VariableInfo::metas().at(0).max);
}

TEST_F(CompilerDeclarationsTest, RecordArraysTakeConsecutiveIndicesFieldByField)
{
    compileText("const int L = 2; struct { int[0,9] f; bool g; } arr[3] = {{1, true}, {2, false}, {3, true}};"
                " int after;");
    const Symbol* arr = global("arr");
    EXPECT_EQ(6, arr->size);
    const VariableInfo& integers = VariableInfo::integers();
    const char* const names[] = {"arr[0].f", "arr[0].g", "arr[1].f", "arr[1].g",
                                 "arr[2].f", "arr[2].g", "after"};
    const int32_t inits[] = {1, 1, 2, 0, 3, 1, 0};
    ASSERT_EQ(7u, integers.size());
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(names[i], integers.at(i).name);
        EXPECT_EQ(inits[i], integers.at(i).init);
    }
    EXPECT_EQ(arr->getAbsoluteOffset() + 6, global("after")->getAbsoluteOffset());
}

TEST_F(CompilerDeclarationsTest, ChannelArraysGetConsecutiveIdsWithTheirFlags)
{
    compileText("chan a; urgent broadcast chan u[3]; chan z;");
    ASSERT_EQ(5u, ChannelInfo::size());
    for (int32_t id = 2; id <= 4; ++id) {
        const ChannelEntry& entry = ChannelInfo::get(id);
        EXPECT_EQ("u[" + std::to_string(id - 2) + "]", entry.name);
        EXPECT_TRUE(entry.urgent);
        EXPECT_TRUE(entry.broadcast);
    }
    EXPECT_FALSE(ChannelInfo::get(1).urgent);
    EXPECT_EQ("z", ChannelInfo::get(5).name);
    // A channel's cell holds its id.
    std::vector<int32_t> values;
    compiler->evaluateValues(parse("u"), values, false);
    EXPECT_EQ((std::vector<int32_t>{2, 3, 4}), values);
    // A priority entry naming the array marks every element.
    std::vector<uint32_t> level;
    std::vector<bool> mentioned(6, false);
    compiler->collectChannels(parse("u"), level, mentioned);
    EXPECT_EQ((std::vector<uint32_t>{2, 3, 4}), level);
    EXPECT_EQ((std::vector<bool>{false, false, true, true, true, false}), mentioned);
    compiler->collectChannels(KIVO::expression_t(), level, mentioned);
    EXPECT_EQ(0u, level.back());
    EXPECT_TRUE(mentioned[0]);
}

TEST_F(CompilerDeclarationsTest, InitialValuesNeverReadPastTheirEnd)
{
    compileText("int v;");
    Symbol* v = global("v");
    compiler->computeInitialValues(v);
    EXPECT_EQ(0, compiler->nextInitialValue());
    // Past the single value: 0, not whatever follows in memory.
    EXPECT_EQ(0, compiler->nextInitialValue());
    EXPECT_EQ(0, compiler->nextInitialValue());
}

TEST_F(CompilerDeclarationsTest, StaticStorageRefusesClocksAndChannels)
{
    compileText("clock x; chan c; int[0,3] r[2];");
    EXPECT_THROW(compiler->allocateVariable("", global("x")), CompileError);
    EXPECT_THROW(compiler->allocateVariable("", global("c")), CompileError);
    const uint32_t before = compiler->getVariables()->size();
    compiler->allocateVariable("return ", global("r"));
    EXPECT_EQ(before + 2, compiler->getVariables()->size());
    EXPECT_EQ("return r[1]", compiler->getVariables()->at(static_cast<int32_t>(before + 1))->getName());
}

// The layout tree belongs to the compilation: a model compiled once per
// query leaves nothing behind (the leak checker watches this test).
TEST_F(CompilerDeclarationsTest, TheLayoutTreeIsOwnedByTheCompiler)
{
    compileText("int v; void f() { int w = 1; }");
    EXPECT_EQ(1, compiler->getLayout()->getRefCount());
    for (int i = 0; i < 3; ++i) {
        resetModelTables();
        const base::Ref<Compiler> again(new Compiler(&model));
        again->compile();
    }
}

TEST_F(CompilerDeclarationsTest, ScalarsetsAreReportedWithTheirArraysAndVariables)
{
    compileText("typedef scalar[3] S; S s; int[0,5] a[S]; clock c[S];");
    EXPECT_TRUE(compiler->hasScalarsets());
    const ScalarsetRecord& record = compiler->getScalarsetInfo()->getRecords().front();
    EXPECT_EQ(3, record.size);
    ASSERT_EQ(3u, record.elements.size());
    EXPECT_EQ((std::vector<int32_t>{1}), record.elements[0].variables);  // a[0], after s
    EXPECT_EQ((std::vector<int32_t>{2}), record.elements[1].clocks);     // c[1]: t(0) and c[0] first
    EXPECT_EQ((std::vector<int32_t>{0}), record.data);                   // s holds elements
    EXPECT_EQ(3, global("a")->size);
}

// Regression: an array over no index (int a[-1]) reached the layout with a
// negative element count, and its default value was refused as a wrong
// number of initialiser elements at a range of no text.
TEST(CompilerDeclarations, ArraysOverNoIndexAreRefusedAtTheirDimension)
{
    struct Case
    {
        const char* model;
        const char* refused;  ///< the text of the error's range; nullptr: compiles
    };
    const Case cases[] = {
        {"int a[-1]; process P() { state A; init A; } system P;", "[-1]"},
        {"int a[0]; process P() { state A; init A; } system P;", "[0]"},
        {"int a[1]; int b[int[3,3]]; process P() { state A; init A; } system P;", nullptr},
        {"int a[int[0,-2]]; process P() { state A; init A; } system P;", "[int[0,-2]]"},
        {"const int N = 3; const int M = N; int a[M - 3]; process P() { state A; init A; } system P;",
         "[M - 3]"},
        {"int a[2][-1]; process P() { state A; init A; } system P;", "[-1]"},
        {"int b[-1][2]; process P() { state A; init A; } system P;", "[-1]"},
        {"typedef int T[-1]; T t; process P() { state A; init A; } system P;", "[-1]"},
        {"struct { int f[-1]; bool b; } s; process P() { state A; init A; } system P;", "[-1]"},
        {"process P() { int q[-3]; state A; init A; } system P;", "[-3]"},
        // Sizes that only an instance's argument, a call or arithmetic fix.
        {"process P(const int k) { int z[k]; state A; init A; } Q = P(-1); system Q;", "[k]"},
        {"process P(const int k) { int z[k]; state A; init A; } Q = P(0); system Q;", "[k]"},
        {"process P(const int k) { int z[k]; state A; init A; } Q = P(1); system Q;", nullptr},
        {"process P(const int k) { int z[2][k + 1]; state A; init A; } Q = P(-1); system Q;", "[k + 1]"},
        {"process P(const int k) { void f() { int l[k]; } state A; init A; } Q = P(-4); system Q;", "[k]"},
        {"int f() { return -1; } int a[f()]; process P() { state A; init A; } system P;", "[f()]"},
        {"int a[2147483647 + 2]; process P() { state A; init A; } system P;", "[2147483647 + 2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        resetModelTables();
        const std::string text = c.model;
        KIVO::TimedAutomataSystem model;
        ASSERT_TRUE(parseSystemBuffer(text.c_str(), &model, true)) << model.getErrors()[0].message;
        const base::Ref<Compiler> compiler(new Compiler(&model));
        try {
            compiler->compile();
            EXPECT_EQ(nullptr, c.refused) << "compiled";
        } catch (const CompileError& e) {
            EXPECT_STREQ("$Invalid_array_size", e.what());
            // The system's text starts at position 1.
            const std::pair<int32_t, int32_t> range = e.getPosition();
            ASSERT_LE(1, range.first);
            ASSERT_LE(range.first, range.second);
            EXPECT_EQ(c.refused == nullptr ? "" : c.refused,
                      text.substr(static_cast<size_t>(range.first - 1),
                                  static_cast<size_t>(range.second - range.first)));
        }
    }
    resetModelTables();
}

namespace
{

    /// The text that a compile error of the model is placed at, with its
    /// message in front ("message @ text"); "" when the model compiles.
    std::string placedError(const std::string& text)
    {
        return compileOutcome(text, [](const model::System&) { return std::string(); });
    }
}

// Regression: a size beyond 2^31 - 1 was cut silently to INT32_MAX, and
// int a[65536][65536] was then laid out cell by cell for minutes while its
// memory grew; a declaration beyond what a state holds is now refused where
// its count crosses the limit, before any of its cells is made.
TEST(CompilerDeclarations, DeclarationsBeyondWhatAStateHoldsAreRefusedWhereTheCountCrosses)
{
    const std::string atLimit =
        "$Too_many_variables._Limit_is_" + std::to_string(Compiler::MAX_STATE_CELLS) + ". @ ";
    const std::string atTwelve = "$Too_many_variables._Limit_is_12. @ ";
    const std::string clocksAt =
        "$Too_many_clocks._Limit_is_" + std::to_string(Compiler::MAX_CLOCKS) + ". @ ";
    const std::string clocks = std::to_string(Compiler::MAX_CLOCKS);
    const std::string process = " process P() { state A; init A; } system P;";
    struct Case
    {
        uint32_t limit;
        std::string model;
        std::string error;
    };
    const Case cases[] = {
        // At the real limit: refused before a cell is made.
        {Compiler::MAX_STATE_CELLS, "int a[65536][65536];" + process, atLimit + "[65536]"},
        {Compiler::MAX_STATE_CELLS, "const int N = 65536; int a[2][N][N];" + process, atLimit + "[N]"},
        {Compiler::MAX_STATE_CELLS, "int a[2147483647];" + process, atLimit + "[2147483647]"},
        {Compiler::MAX_STATE_CELLS, "int a[int[-2147483647 - 1, 2147483647]];" + process,
         atLimit + "[int[-2147483647 - 1, 2147483647]]"},
        {Compiler::MAX_STATE_CELLS, "int a[" + std::to_string(Compiler::MAX_STATE_CELLS + 1) + "];" + process,
         atLimit + "[" + std::to_string(Compiler::MAX_STATE_CELLS + 1) + "]"},
        {Compiler::MAX_STATE_CELLS, "void f() { int l[65536][65536]; }" + process, atLimit + "[65536]"},
        {Compiler::MAX_STATE_CELLS, "clock c[65536][65536];" + process, atLimit + "[65536]"},
        // Clocks up to a zone's dimension, t(0) and the verifier's own clock
        // besides them; beyond it no zone could be made (the server crashed).
        {Compiler::MAX_STATE_CELLS, "clock c[" + clocks + "];" + process, ""},
        {Compiler::MAX_STATE_CELLS, "clock c[" + clocks + "]; clock d;" + process, clocksAt + "clock"},
        {Compiler::MAX_STATE_CELLS, "clock c[70000];" + process, clocksAt + "[70000]"},
        {Compiler::MAX_STATE_CELLS,
         "process P() { clock x[20000]; state A; init A; } P1 = P(); P2 = P(); system P1, P2;",
         clocksAt + "[20000]"},
        // Lowered to 12: the boundary, across dimensions, records and declarations.
        {12, "int a[12];" + process, ""},
        {12, "int a[13];" + process, atTwelve + "[13]"},
        {12, "bool a[3][4];" + process, ""},
        {12, "int a[1][13][1];" + process, atTwelve + "[13]"},
        {12, "int a[2][3][4];" + process, atTwelve + "[2]"},
        {12, "struct { int f[6]; int g[6]; } s;" + process, ""},
        {12, "struct { int f[6]; int g[7]; } s;" + process, atTwelve + "[7]"},
        {12, "struct { int f; bool g; } r[7];" + process, atTwelve + "[7]"},
        {12, "typedef int T[7]; T t[2];" + process, atTwelve + "[2]"},
        {12, "typedef int T[7]; T t; T u;" + process, atTwelve + "T"},
        {12, "int a[6]; int b[6];" + process, ""},
        {12, "int a[6]; int b[7];" + process, atTwelve + "[7]"},
        {12, "int a[12]; int[0,3] x;" + process, atTwelve + "int[0,3]"},
        // Integer and meta cells are two vectors; constants, clocks and
        // channels are none of them.
        {12, "int a[12]; meta int m[12]; const int K = 2; clock c[4]; chan h[4];" + process, ""},
        {12, "meta int m[12]; meta int n;" + process, atTwelve + "meta int"},
        // A template's locals once per instance.
        {12, "process P() { int z[4]; state A; init A; } P1 = P(); P2 = P(); P3 = P(); system P1, P2, P3;",
         ""},
        {12, "process P() { int z[5]; state A; init A; } P1 = P(); P2 = P(); P3 = P(); system P1, P2, P3;",
         atTwelve + "[5]"},
        {12, "process P(const int[0,2] k) { int z[5]; state A; init A; } system P;", atTwelve + "[5]"},
        {12, "process P(int[0,2] k) { int z[3]; state A; init A; } system P;", ""},
        {12, "int g[4]; process P(int[0,2] k) { int z[3]; state A; init A; } system P;",
         atTwelve + "int[0,2]"},
        // Function locals and parameters: the one declaration alone.
        {12, "int a[12]; void f() { int l[12]; }" + process, ""},
        {12, "void f() { int l[2][7]; }" + process, atTwelve + "[2]"},
        {12, "void f() { struct { int f[6]; int g[7]; } s; }" + process, atTwelve + "[7]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const StateCellsLimit limit(c.limit);
        EXPECT_EQ(c.error, placedError(c.model));
    }
    resetModelTables();
}

// The default initial value is written word by word, without the list
// expression; it must leave exactly the words that expression evaluates to.
TEST_F(CompilerDeclarationsTest, DefaultValuesAreTheWordsOfTheDefaultExpression)
{
    compileText("typedef scalar[3] S; int[2,9] a[2][3]; int[-5,5] z; bool b[3]; meta int[5,6] m[4]; S s[2];"
                " struct { int[-9,-2] f; bool g; int[1,4] h[2]; } r[3]; clock c[2]; chan ch[2];"
                " struct { int[3,3] q[2][2]; struct { int[-1,1] x; int[7,8] y; } n[2]; } deep[2];");
    for (const char* name : {"a", "z", "b", "m", "s", "r", "c", "ch", "deep"}) {
        SCOPED_TRACE(name);
        Symbol* node = global(name);
        std::vector<int32_t> expected;
        compiler->evaluateValues(compiler->makeDefaultValue(node), expected, false);
        compiler->computeInitialValues(node);
        std::vector<int32_t> words;
        for (size_t i = 0; i < expected.size(); ++i) {
            words.push_back(compiler->nextInitialValue());
        }
        EXPECT_EQ(expected, words);
    }
    // What the tables received, in declaration order.
    const VariableInfo& integers = VariableInfo::integers();
    EXPECT_EQ(2, integers.at(0).init);                                    // a[0][0]
    EXPECT_EQ("r[2].h[1]", integers.at(6 + 1 + 3 + 2 + 3 * 4 - 1).name);  // after a, z, b, s
    EXPECT_EQ(1, integers.at(6 + 1 + 3 + 2 + 3 * 4 - 1).init);
    EXPECT_EQ(-9, integers.at(6 + 1 + 3 + 2 + 4).init);  // r[1].f
    EXPECT_EQ(5, VariableInfo::metas().at(3).init);
}

// A large array's cells each get the default value and their own name, and
// an initialiser written cell by cell still lands cell by cell.
TEST_F(CompilerDeclarationsTest, LargeArraysGetEveryCellsInitialValue)
{
    const int32_t cells = 100000;
    std::string list;
    for (int32_t i = 0; i < 1000; ++i) {
        list += (i == 0 ? "" : ",") + std::to_string(i % 7);
    }
    compileText("int[3,9] a[" + std::to_string(cells) + "]; int[0,6] b[1000] = {" + list
                + "}; struct { int[2,4] x; bool y; } r[2][500];");
    const VariableInfo& integers = VariableInfo::integers();
    ASSERT_EQ(uint32_t(cells + 1000 + 2000), integers.size());
    for (int32_t i = 0; i < cells; ++i) {
        ASSERT_EQ(3, integers.at(i).init) << i;
    }
    EXPECT_EQ("a[99999]", integers.at(cells - 1).name);
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(i % 7, integers.at(cells + i).init) << i;
    }
    EXPECT_EQ("r[1][499].x", integers.at(cells + 1000 + 1998).name);
    EXPECT_EQ(2, integers.at(cells + 1000 + 1998).init);
    EXPECT_EQ(0, integers.at(cells + 1000 + 1999).init);
    EXPECT_EQ(cells, global("a")->size);
    EXPECT_EQ(2000, global("r")->size);
}

// Function locals and parameters that are arrays or records are laid out
// whole before their cells are allocated; their offsets must still name
// their own cells, after cells allocated before them in the same frame.
TEST_F(CompilerDeclarationsTest, StaticArraysAndRecordsKeepTheirCells)
{
    compileText("int g(int p[2], int q) { int pad = q; int l[3] = {p[0], p[1], 3};"
                " struct { int x; int y[2]; } r = {4, {5, 6}};"
                " return l[2] * 1000 + l[1] * 100 + r.y[1] * 10 + r.x + pad - q; }"
                " const int A[2] = {8, 9}; int v = g(A, 7);");
    EXPECT_EQ(3964, VariableInfo::integers().at(0).init);
}
