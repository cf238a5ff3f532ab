/*
 * Tests SystemBuilder by feeding it model texts through parseSystemText or parseModelText, or by
 * calling its callbacks directly, and then inspecting the TimedAutomataSystem it fills: printed
 * variable types, error and warning messages, templates with their locations and edges, instances,
 * the system line's priorities and channel priorities. The fixture owns one system, and its
 * helpers make a fresh SystemBuilder on each call, so successive reads in one test add to the same
 * system. Table-driven tests build a separate model per case so the cases cannot affect each
 * other. ModelPrinter walks a built system's global scope and writes it back in the model
 * language, which lets a whole model be checked as a round trip. The last tests push the builder
 * into broken states (syntax errors, functions left open) and past the type depth limit.
 */
#include "kivo/parser/system_builder.h"

#include "kivo/deep_types.h"
#include "kivo/exceptions.h"
#include "kivo/parser/parser.h"
#include "kivo/recorded_texts.h"
#include "kivo/statement.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    using Strings = std::vector<std::string>;

    using zalmir_test::messages;
    using zalmir_test::names;

    // "name:type" for every global variable but the built-in clock.
    Strings globalVariables(const TimedAutomataSystem& system)
    {
        Strings lines;
        for (const variable_t& v : system.getGlobals().variables) {
            if (v.symbol.getName() != "t(0)") {
                // The type text comes from type_t::toString, the nested parenthesised form that
                // the expected strings below spell out.
                lines.push_back(v.symbol.getName() + ":" + v.symbol.getType().toString());
            }
        }
        return lines;
    }

    // Linear search by symbol name that returns the first match, or nullptr when no instance has
    // that name; Instantiations relies on the nullptr to show that rejected instantiations are
    // never added.
    const instance_t* findInstance(const TimedAutomataSystem& system, const std::string& name)
    {
        for (const instance_t& i : system.getInstances()) {
            if (i.symbol.getName() == name) {
                return &i;
            }
        }
        return nullptr;
    }

    // The printed form of a plain int: a range over int with the bounds -32767 and 32767 as
    // strings. The tables use it as R, and ModelPrinter::typeText recognises these bounds to write
    // plain "int" back.
    const std::string INT_RANGE = "(range (int) \"-32767\" \"32767\")";

    // Each test starts with an empty system. Each helper call builds its own SystemBuilder over
    // that system, so the builder lives only for one read while the results stay in the system.
    class SystemBuilderTest : public ::testing::Test
    {
    protected:
        TimedAutomataSystem system;

        // Reads a whole model text (it needs a system line).
        int32_t readModel(const std::string& text)
        {
            SystemBuilder builder(system);
            // The return value reports syntax only: the tests expect 0 even when the builder has
            // recorded semantic errors in the system.
            return parseModelText(text.c_str(), &builder, true);
        }

        // Reads declarations, as the XML reader hands over a declaration text.
        int32_t readDeclarations(const std::string& text)
        {
            SystemBuilder builder(system);
            // An empty path is passed, as for text that does not come from an XML element.
            return parseSystemText(text.c_str(), &builder, true, PART_DECLARATION, "");
        }

        template_t& onlyTemplate()
        {
            // This is EXPECT, not ASSERT, so a wrong template count is reported and the test goes
            // on to inspect the first template.
            EXPECT_EQ(1u, system.getTemplates().size());
            return system.getTemplates().front();
        }
    };
}

// ---- declarations

TEST_F(SystemBuilderTest, DeclarationTable)
{
    // One declaration text, the globals it must produce as "name:type" in declaration order, and
    // the exact error messages in the order they are recorded.
    struct Case
    {
        const char* text;
        Strings variables;
        Strings errors;
    };
    const std::string R = INT_RANGE;
    // Array sizes print as a range from "0" to the unevaluated "n - 1", and the outermost array is
    // the first size written: in a[3][4] the outer range is "3 - 1". An array indexed by a ranged
    // type takes that range as it is (int[0,2] gives "0" to "2"). Erroneous declarations still
    // appear among the globals, and a duplicate x is kept twice.
    const std::vector<Case> cases = {
        {"int a[3][4];",
         {"a:(array (array " + R + " (range (int) \"0\" \"4 - 1\")) (range (int) \"0\" \"3 - 1\"))"},
         {}},
        {"int a[int[0,2]][3];",
         {"a:(array (array " + R + " (range (int) \"0\" \"3 - 1\")) (range (int) \"0\" \"2\"))"},
         {}},
        {"int a[int];", {"a:(array " + R + " " + R + ")"}, {}},
        {"int a[bool];",
         {"a:(array " + R + " (bool))"},
         {"$Array_must_be_defined_over_an_integer_range_or_a_scalar_set"}},
        {"typedef scalar[2] S; int a[S];",
         {"a:(array " + R + " (label S:(label #scalarset0:(range (scalar) \"0\" \"2 - 1\"))))"},
         {}},
        {"const int N;", {"N:(const (int))"}, {"$Constants_must_have_an_initialiser"}},
        {"const int N = 3;", {"N:(const (int))"}, {}},
        {"const int a[2];",
         {"a:(array (const (int)) (range (int) \"0\" \"2 - 1\"))"},
         {"$Constants_must_have_an_initialiser"}},
        {"clock x = 0; chan c = 1;",
         {"x:(clock)", "c:(channel)"},
         {"$Cannot_have_initialiser", "$Cannot_have_initialiser"}},
        {"struct { const int a; clock c; } s;",
         {"s:(struct a:(const (int)) c:(clock))"},
         {"$Constant_fields_not_allowed_in_struct", "$Invalid_type_in_structure",
          "$Constants_must_have_an_initialiser"}},
        {"struct { int a; bool b[2]; } s;",
         {"s:(struct a:" + R + " b:(array (bool) (range (int) \"0\" \"2 - 1\")))"},
         {}},
        {"typedef int[0,3] T; T v;", {"v:(label T:(range (int) \"0\" \"3\"))"}, {}},
        {"typedef int T; typedef bool T; T v;", {"v:(label T:(bool))"}, {}},
        {"urgent broadcast chan u; meta int m;",
         {"u:(broadcast (urgent (channel)))", "m:(type(662) " + R + ")"},
         {}},
        {"int x; int x;", {"x:" + R, "x:" + R}, {"$Duplicate_definition_of x"}},
        {"int f() { }", {}, {"$Return_statement_expected"}},
        {"int c; int f() { if (c) return 1; }", {"c:" + R}, {"$Return_statement_expected"}},
        {"int c; int f() { while (c) return 1; }", {"c:" + R}, {"$Return_statement_expected"}},
        {"int c; int f() { if (c) return 1; else return 2; }", {"c:" + R}, {}},
        {"int c; int f() { do { c++; } while (c < 3); return c; }", {"c:" + R}, {}},
        {"void f() { }", {}, {}},
        {"void f() { return 1; }", {}, {"$return_with_a_value_in_function_returning_void"}},
        {"int f() { return; }", {}, {"$return_with_no_value_in_function_returning_non-void"}},
        {"int f() { return f(); }", {}, {"$Recursion_is_not_allowed"}},
        {"int g() { return 1; } int f() { return g() + 1; }", {}, {}},
        {"void f() { } void f() { }", {}, {"$Duplicate_definition_of f"}},
        {"void f() { clock x; chan c; int ok; bool b[2]; struct { int a; } s; }",
         {},
         {"$Type_is_not_allowed_in_functions", "$Type_is_not_allowed_in_functions"}},
        {"typedef scalar[2] S; void f() { int a[S]; }", {}, {"$Type_is_not_allowed_in_functions"}},
        {"int v[2] = { 1, 2 };", {"v:(array " + R + " (range (int) \"0\" \"2 - 1\"))"}, {}},
    };
    for (const Case& c : cases) {
        TimedAutomataSystem model;
        SystemBuilder builder(model);
        // A fresh model for each case; the parse succeeds even for the cases whose semantic errors
        // are listed.
        EXPECT_EQ(0, parseSystemText(c.text, &builder, true, PART_DECLARATION, "")) << c.text;
        EXPECT_EQ(c.variables, globalVariables(model)) << c.text;
        EXPECT_EQ(c.errors, messages(model.getErrors())) << c.text;
        // After each complete declaration text, the builder's expression stack must hold no
        // leftover operands.
        EXPECT_TRUE(builder.getExpressions().empty()) << c.text;
    }
}

TEST_F(SystemBuilderTest, InitialiserListsAreStructuresOfTheirElements)
{
    ASSERT_EQ(0, readDeclarations("int v[2] = { 1, 2 }; struct { int a; int b; } s = { a: 1, b: 2 };"));
    const auto& variables = system.getGlobals().variables;
    // The first global is skipped. v is the second entry, behind the built-in variable that
    // globalVariables filters out by name, and s follows v.
    auto v = std::next(variables.begin());
    EXPECT_EQ("{ 1, 2 }", v->initialiser.toString());
    EXPECT_EQ(LIST, v->initialiser.getKind());
    // A positional list's type is an unnamed struct of its element types, here two ints without
    // range.
    EXPECT_EQ("(struct (int) (int))", v->initialiser.getType().toString());
    EXPECT_EQ("(int)", v->initialiser[0].getType().toString());
    auto s = std::next(v);
    // A list with designated fields keeps the field names as labels of its struct type.
    EXPECT_EQ("(struct a:(int) b:(int))", s->initialiser.getType().toString());
    EXPECT_FALSE(system.hasErrors());
}

TEST_F(SystemBuilderTest, FunctionBodiesAndParameters)
{
    ASSERT_EQ(0, readDeclarations("int s;\n"
                                  "void f(int &r, int v) { for (i : int[0,3]) s = s + i; }"));
    EXPECT_FALSE(system.hasErrors());
    const function_t& f = system.getGlobals().functions.front();
    // The function's type has kind FUNCTION and carries the parameters from index 1 onward, each
    // labelled with its name; the reference parameter r gets kind REF and the value parameter v
    // does not.
    type_t type = f.symbol.getType();
    EXPECT_EQ(FUNCTION, type.getKind());
    EXPECT_EQ(REF, type[1].getKind());
    EXPECT_EQ("r", type.getLabel(1));
    EXPECT_EQ("v", type.getLabel(2));
    EXPECT_NE(REF, type[2].getKind());

    // The loop variable is a constant local of the function, in a scope of
    // its own that only the loop body sees.
    ASSERT_EQ(1u, f.variables.size());
    const variable_t& i = f.variables.front();
    EXPECT_EQ("i", i.symbol.getName());
    EXPECT_EQ("(const (range (int) \"0\" \"3\"))", i.symbol.getType().toString());
    // The function body holds a single statement, the iteration.
    ASSERT_EQ(1u, f.body->statements.size());
    auto* loop = dynamic_cast<IterationStatement*>(f.body->statements[0].get());
    ASSERT_NE(nullptr, loop);
    EXPECT_EQ(i.symbol, loop->symbol);
    // The loop variable is the first entry of the loop's own frame, and indexOf returns -1 for it
    // in the body's frame, so it is visible only inside the loop.
    EXPECT_EQ(0, loop->frame.indexOf(i.symbol));
    EXPECT_EQ(-1, f.body->frame.indexOf(std::string("i")));
    auto* body = dynamic_cast<ExprStatement*>(loop->body.get());
    ASSERT_NE(nullptr, body);
    EXPECT_EQ("s = s + i", body->expression.toString());

    // The parameters are symbols of the body's scope.
    EXPECT_EQ(0, f.body->frame.indexOf(std::string("r")));
    // Parameters take the first frame slots in declaration order: r at 0, v at 1.
    EXPECT_EQ(1, f.body->frame.indexOf(std::string("v")));
}

// Regression: a second parameter of the same name was accepted, and every
// use of the name meant the last one (f(1, 2) was 2).
TEST_F(SystemBuilderTest, DuplicateParametersAreReported)
{
    struct Case
    {
        bool newSyntax;
        const char* text;
        Strings errors;
    };
    // Function parameters, template parameters, partial-instantiation parameters and both
    // old-syntax parameter forms each report a repeated name once. The last case reuses a and b
    // across separate lists and must report nothing.
    const Case cases[] = {
        {true,
         "int f(int a, int a) { return a; } process P() { state s; init s; } system P;",
         {"$Duplicate_definition_of a"}},
        {true,
         "int r, s; process P(int &a, int &a) { state s0; init s0; } Q = P(r, s); system Q;",
         {"$Duplicate_definition_of a"}},
        {true,
         "process P(int x) { state s; init s; } Q(const int[0,1] b, int[0,1] b) = P(b); system Q;",
         {"$Duplicate_definition_of b"}},
        {false, "process P(int a, a) { state s; init s; } system P;", {"$Duplicate_definition_of a"}},
        {false,
         "process P(const a; int b; int a) { state s; init s; } system P;",
         {"$Duplicate_definition_of a"}},
        // Each list is its own: the same names in other lists are no duplicates.
        {true,
         "int f(int a) { return a; } int g(int a, int b) { return b; } process P(int a) { state s; init s; }"
         " Q(const int[0,1] a) = P(a); system Q;",
         {}},
    };
    for (const Case& c : cases) {
        TimedAutomataSystem model;
        SystemBuilder builder(model);
        // Whole models, each with its own system and the syntax chosen per case; parsing succeeds
        // in every case, and only the recorded errors differ.
        EXPECT_EQ(0, parseModelText(c.text, &builder, c.newSyntax)) << c.text;
        EXPECT_EQ(c.errors, messages(model.getErrors())) << c.text;
    }
}

TEST_F(SystemBuilderTest, ReturnsAreBuiltEvenWhenWrong)
{
    // A return with a value in a void function and a bare return in an int function are both
    // reported elsewhere, but here the statements must still exist as built.
    ASSERT_EQ(0, readDeclarations("void f() { return 1; } int g() { return; }"));
    const auto& functions = system.getGlobals().functions;
    // The valued return keeps its expression "1", while the bare one has an empty value
    // expression.
    auto* valued = dynamic_cast<ReturnStatement*>(functions.front().body->statements[0].get());
    ASSERT_NE(nullptr, valued);
    EXPECT_EQ("1", valued->value.toString());
    auto* bare = dynamic_cast<ReturnStatement*>(functions.back().body->statements[0].get());
    ASSERT_NE(nullptr, bare);
    EXPECT_TRUE(bare->value.empty());
}

TEST_F(SystemBuilderTest, SecondFunctionOfTheSameNameGetsTheBody)
{
    // Both definitions are kept as separate functions, and the second one gets its own body rather
    // than having it dropped or merged into the first.
    ASSERT_EQ(0, readDeclarations("int f() { return 1; } int f() { return 2; }"));
    const auto& functions = system.getGlobals().functions;
    ASSERT_EQ(2u, functions.size());
    auto* second = dynamic_cast<ReturnStatement*>(functions.back().body->statements[0].get());
    ASSERT_NE(nullptr, second);
    EXPECT_EQ("2", second->value.toString());
}

// ---- restricted sets

TEST_F(SystemBuilderTest, RestrictedSymbolsOfArraySizesAndSelects)
{
    // The template's restricted set collects the constants that its local array sizes and select
    // ranges depend on, following initialisers transitively.
    ASSERT_EQ(0, readModel("const int A = 1; const int B = A + 1; const int C = 4; const int D = 2;\n"
                           "int unrelated;\n"
                           "process P(const int N) {\n"
                           "  int a[N]; int b[B];\n"
                           "  state s; init s;\n"
                           "  trans s -> s { select i : int[0, D]; };\n"
                           "}\n"
                           "system P;"));
    EXPECT_EQ(Strings(), messages(system.getErrors()));
    // B reaches A through its initialiser; C and unrelated are not read.
    EXPECT_EQ((std::set<std::string>{"N", "A", "B", "D"}), names(onlyTemplate().restricted));
}

TEST_F(SystemBuilderTest, InstanceRestrictsWhatItsArgumentsRead)
{
    // The instance's restricted set holds the constants its argument expressions read: M directly
    // from M + 1, and K through M's initialiser. The non-constant argument other does not appear.
    ASSERT_EQ(0, readModel("const int K = 1; const int M = K + 1; int other;\n"
                           "process T(const int N, int b) { int a[N]; state s; init s; }\n"
                           "Q = T(M + 1, other);\n"
                           "system Q;"));
    EXPECT_EQ(Strings(), messages(system.getErrors()));
    const instance_t* q = findInstance(system, "Q");
    ASSERT_NE(nullptr, q);
    EXPECT_EQ((std::set<std::string>{"M", "K"}), names(q->restricted));
}

// ---- templates, locations and edges

TEST_F(SystemBuilderTest, DuplicateTemplateIsReportedAndBuilt)
{
    // A second template named P records a duplicate error, yet both templates are built and kept.
    ASSERT_EQ(0, readModel("process P() { state s; init s; }\n"
                           "process P() { state s; init s; }\n"
                           "system P;"));
    EXPECT_EQ(Strings{"$Duplicate_definition_of P"}, messages(system.getErrors()));
    EXPECT_EQ(2u, system.getTemplates().size());
}

TEST_F(SystemBuilderTest, LocationMarks)
{
    // a is marked committed and then urgent, which is an error. The init names a variable rather
    // than a location.
    ASSERT_EQ(0, readModel("int v;\n"
                           "process P() { state a, b, c; commit a; urgent a, b; init v; }\n"
                           "system P;"));
    EXPECT_EQ((Strings{"$States_cannot_be_committed_and_urgent_at_the_same_time", "$Location_expected"}),
              messages(system.getErrors()));
    template_t& p = onlyTemplate();
    ASSERT_EQ(3u, p.locations.size());
    type_t a = p.locations[0].symbol.getType();
    // The first mark wins: a stays committed and gets no urgent mark, while b, marked only urgent,
    // is urgent.
    EXPECT_TRUE(a.is(COMMITTED));
    EXPECT_FALSE(a.is(URGENT));
    EXPECT_TRUE(p.locations[1].symbol.getType().is(URGENT));
    // An init that does not name a location leaves the template without an initial location.
    EXPECT_TRUE(p.init.isNull());
}

TEST_F(SystemBuilderTest, EdgesLabelsAndSelects)
{
    ASSERT_EQ(
        0, readModel(
               "int x; chan c;\n"
               "typedef scalar[2] S;\n"
               "process P() {\n"
               "  state a, b; init a;\n"
               "  trans a -> b { },\n"
               "        b -> a { select i : int[0,3], x : int[0,1]; guard i > x; sync c?; assign x = i; },\n"
               "        a -> a { select j : const int; },\n"
               "        a -> a { select k : bool; },\n"
               "        a -> a { select s : S; };\n"
               "}\n"
               "system P;"));
    // One error each for the selects over const int and over bool, in edge order. Neither binding
    // is kept, as the zero select sizes below show.
    EXPECT_EQ((Strings{"$Range_expected", "$Scalar_set_or_integer_expected"}), messages(system.getErrors()));
    // The select binding x hides the global x, which gives a warning, not an error.
    EXPECT_EQ(Strings{"x $shadows_a_variable"}, messages(system.getWarnings()));

    template_t& p = onlyTemplate();
    ASSERT_EQ(5u, p.edges.size());
    const edge_t& plain = p.edges[0];
    // An edge without labels gets the constant 1 as its guard and as its assignment, an empty sync
    // and no select bindings; ModelPrinter relies on these defaults to leave such labels out.
    EXPECT_EQ(CONSTANT, plain.guard.getKind());
    EXPECT_EQ(1, plain.guard.getValue());
    EXPECT_EQ(CONSTANT, plain.assign.getKind());
    EXPECT_EQ(1, plain.assign.getValue());
    EXPECT_TRUE(plain.sync.empty());
    EXPECT_EQ(0, plain.select.getSize());

    // The select bindings are constants that the labels see, x included.
    const edge_t& labelled = p.edges[1];
    ASSERT_EQ(2, labelled.select.getSize());
    EXPECT_TRUE(labelled.select[0].getType().is(CONSTANT));
    EXPECT_EQ("i > x", labelled.guard.toString());
    // Symbol comparison shows that the x in the guard (right operand of >) and in the assignment
    // (left side) resolves to the select binding, not to the global.
    EXPECT_EQ(labelled.select[1], labelled.guard[1].getSymbol());
    EXPECT_EQ("c?", labelled.sync.toString());
    EXPECT_EQ(labelled.select[1], labelled.assign[0].getSymbol());

    EXPECT_EQ(0, p.edges[2].select.getSize());
    EXPECT_EQ(0, p.edges[3].select.getSize());
    // A select over a scalar set is accepted and binds one symbol.
    EXPECT_EQ(1, p.edges[4].select.getSize());
}

// Regression: the labels of an edge whose begin failed went to the edge
// before it (or through a pointer that had never been set).
TEST_F(SystemBuilderTest, LabelsOfAFailedEdgeAreDropped)
{
    // The first and last edges name an undeclared location as source and as destination. Each edge
    // is dropped together with all of its labels, and only the middle edge remains.
    ASSERT_EQ(0,
              readModel("int x; chan c;\n"
                        "process P() {\n"
                        "  state a, b; init a;\n"
                        "  trans nowhere -> a { select i : int[0,1]; guard x > 5; sync c!; assign x = 7; },\n"
                        "        a -> b { guard x > 1; },\n"
                        "        b -> nowhere { select j : int[0,1]; guard x > 5; sync c!; assign x = 7; };\n"
                        "}\n"
                        "system P;"));
    EXPECT_EQ((Strings{"$No_such_location_(source)", "$No_such_location_(destination)"}),
              messages(system.getErrors()));
    template_t& p = onlyTemplate();
    ASSERT_EQ(1u, p.edges.size());
    EXPECT_EQ("x > 1", p.edges[0].guard.toString());
    // The surviving edge keeps only its own guard; its assignment is the default "1" and it has no
    // sync or select, so none of the labels of the dropped edges reached it.
    EXPECT_EQ("1", p.edges[0].assign.toString());
    EXPECT_TRUE(p.edges[0].sync.empty());
    EXPECT_EQ(0, p.edges[0].select.getSize());
}

// Regression: a process declared inside a template's declaration text (XML
// model) left no current template for the template's locations and edges.
TEST_F(SystemBuilderTest, ProcessDeclaredInsideATemplate)
{
    SystemBuilder builder(system);
    // Opens template T by hand, as an XML reader does before reading the template's declaration
    // text and its graph.
    builder.procBegin("T");
    ASSERT_EQ(0, parseSystemText("int v; process Inner() { state q; init q; } int w;", &builder, true,
                                 PART_DECLARATION, "/nta/template[1]/declaration"));
    // These direct callbacks must still reach T, even though the declaration text declared and
    // ended a template of its own.
    builder.procState("a", false);
    builder.procStateInit("a");
    builder.procEdgeBegin("a", "a", true);
    builder.exprNar(1);
    builder.procGuard();
    builder.procEdgeEnd("a", "a");
    builder.procEnd();

    // The process declared inside T is reported as nested, but it is still built as a second
    // template.
    EXPECT_EQ(Strings{"$Templates_cannot_be_nested"}, messages(system.getErrors()));
    ASSERT_EQ(2u, system.getTemplates().size());
    template_t& t = system.getTemplates().front();
    EXPECT_EQ("T", t.symbol.getName());
    // Both v and w are T's variables: closing Inner returned the declarations to T instead of the
    // global scope.
    ASSERT_EQ(2u, t.variables.size());  // w went back to T as well
    EXPECT_EQ("w", t.variables.back().symbol.getName());
    ASSERT_EQ(1u, t.locations.size());
    EXPECT_EQ("a", t.init.getName());
    EXPECT_EQ(1u, t.edges.size());
    // The inner template keeps its own location q.
    EXPECT_EQ(1u, system.getTemplates().back().locations.size());

    // Back at the global level, nothing is left open.
    builder.typeInt(0);
    builder.declVar("g", false);
    EXPECT_EQ("g", system.getGlobals().variables.back().symbol.getName());
}

TEST_F(SystemBuilderTest, TemplateCallbacksOutsideATemplate)
{
    // As in the other tests that drive the builder with no parse, a source position is added to
    // the system first.
    system.addSourcePosition(0, 0, 1, "");
    SystemBuilder builder(system);
    builder.exprNar(1);
    builder.procState("a", true);
    builder.procStateInit("a");
    builder.procEdgeBegin("a", "a", true);
    builder.typeInt(0);
    builder.procSelect("i");
    builder.exprNar(1);
    builder.procGuard();
    builder.exprNar(1);
    builder.procSync(1);
    builder.exprNar(1);
    builder.procUpdate();
    builder.procEdgeEnd("a", "a");
    // These calls record three errors in all. The operands pushed for the guard, sync and update
    // are consumed anyway, so the expression stack ends empty, and no template is created.
    EXPECT_EQ(Strings(3, "$Not_inside_a_template"), messages(system.getErrors()));
    EXPECT_TRUE(builder.getExpressions().empty());
    EXPECT_TRUE(system.getTemplates().empty());
}

TEST_F(SystemBuilderTest, DuplicateLocationIsRecorded)
{
    // A location name repeated in one state list is reported once as a duplicate.
    ASSERT_EQ(0, readModel("process P() { state a, a; init a; } system P;"));
    EXPECT_EQ(Strings{"$Duplicate_definition_of a"}, messages(system.getErrors()));
}

// ---- instantiation and the system line

TEST_F(SystemBuilderTest, Instantiations)
{
    // P(int a) = T(a, 1) is a partial instantiation that leaves one parameter free. P2 has too few
    // arguments, P3 too many, and P4 names no template; the last P repeats a name.
    ASSERT_EQ(0, readModel("process T(int a, int b) { state s; init s; }\n"
                           "P(int a) = T(a, 1);\n"
                           "P2 = T(1);\n"
                           "P3 = T(1, 2, 3);\n"
                           "P4 = Nowhere(1);\n"
                           "Q = P(5);\n"
                           "P = T(1, 2);\n"
                           "system Q;"));
    EXPECT_EQ((Strings{"$Too_few_arguments", "$Too_many_arguments", "$Not_a_template",
                       "$Duplicate_definition_of P"}),
              messages(system.getErrors()));
    // P has one unbound parameter and two arguments, which are the counts of the free parameter
    // list and of T's parameters.
    const instance_t* p = findInstance(system, "P");
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, p->unbound);
    EXPECT_EQ(2, p->arguments);
    // Every rejected instantiation is missing from the instances.
    EXPECT_EQ(nullptr, findInstance(system, "P2"));
    EXPECT_EQ(nullptr, findInstance(system, "P3"));
    EXPECT_EQ(nullptr, findInstance(system, "P4"));
    const instance_t* q = findInstance(system, "Q");
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(0, q->unbound);
    // Q, instantiated from the instance P, has T itself as its origin, and nothing is left unbound
    // once P's free parameter gets 5.
    EXPECT_EQ(&system.getTemplates().front(), q->origin);
}

TEST_F(SystemBuilderTest, SystemLineAndPriorityLevels)
{
    // The system line names an unknown process X and a variable v; each is reported and left out,
    // so only A, B and C become processes.
    ASSERT_EQ(0, readModel("int v;\n"
                           "process A() { state s; init s; }\n"
                           "process B() { state s; init s; }\n"
                           "process C() { state s; init s; }\n"
                           "system A, B < C, X, v;"));
    EXPECT_EQ((Strings{"$No_such_process: X", "$Not_a_template: v"}), messages(system.getErrors()));
    ASSERT_EQ(3u, system.getProcesses().size());
    // Priority levels start at 0 and go up by one at each '<', so ',' keeps A and B on the same
    // level and C goes one level higher.
    EXPECT_EQ(0, system.getProcPriority("A"));
    EXPECT_EQ(0, system.getProcPriority("B"));
    EXPECT_EQ(1, system.getProcPriority("C"));
    EXPECT_TRUE(system.hasPriorityDeclaration());
}

TEST_F(SystemBuilderTest, ChannelPriorities)
{
    // One channel priority declaration: b[1] follows a with ',' (same level), and default follows
    // with '<'.
    ASSERT_EQ(0, readModel("chan a, b[2];\n"
                           "chan priority a, b[1] < default;\n"
                           "process A() { state s; init s; }\n"
                           "system A;"));
    EXPECT_EQ(Strings(), messages(system.getErrors()));
    ASSERT_EQ(1u, system.getChanPriorities().size());
    const chan_priority_t& order = system.getChanPriorities().front();
    // The order is stored as a head expression and a tail of separator and expression pairs.
    // default has an empty expression, so only its '<' marks its place.
    EXPECT_EQ("a", order.head.toString());
    ASSERT_EQ(2u, order.tail.size());
    EXPECT_EQ(',', order.tail.front().first);
    EXPECT_EQ("b[1]", order.tail.front().second.toString());
    EXPECT_EQ('<', order.tail.back().first);
    EXPECT_TRUE(order.tail.back().second.empty());
}

TEST_F(SystemBuilderTest, UpdateExpressionsAndProgressMeasures)
{
    SystemBuilder builder(system);
    // Given the global declaration path, before_update and after_update are stored as the system's
    // update expressions.
    ASSERT_EQ(0, parseSystemText("int x; before_update { x = 1 } after_update { x = 2 }", &builder, true,
                                 PART_DECLARATION, "/nta/declaration"));
    EXPECT_EQ("x = 1", system.getBeforeUpdate().toString());
    EXPECT_EQ("x = 2", system.getAfterUpdate().toString());

    // Inside an open template the same declarations are refused, one error each, and the global
    // before_update stays as it was.
    builder.procBegin("T");
    ASSERT_EQ(0, parseSystemText("before_update { x = 3 } after_update { x = 4 }", &builder, true,
                                 PART_DECLARATION, "/nta/template[1]/declaration"));
    builder.procEnd();
    EXPECT_EQ(
        (Strings{"'before_update' $not_allowed_in_templates", "'after_update' $not_allowed_in_templates"}),
        messages(system.getErrors()));
    EXPECT_EQ("x = 1", system.getBeforeUpdate().toString());

    // These callbacks build "x > 0" and then push x, so declProgress(true) takes the guard and the
    // measure from the stack. The next x with declProgress(false) becomes a measure with no guard.
    builder.exprId("x");
    builder.exprNar(0);
    builder.exprBinary(GT);
    builder.exprId("x");
    builder.declProgress(true);
    builder.exprId("x");
    builder.declProgress(false);
    const auto& progress = system.getGlobals().progress;
    ASSERT_EQ(2u, progress.size());
    EXPECT_EQ("x > 0", progress.front().guard.toString());
    EXPECT_EQ("x", progress.front().measure.toString());
    EXPECT_TRUE(progress.back().guard.empty());
    // Both progress declarations consumed their operands, so nothing remains on the expression
    // stack.
    EXPECT_TRUE(builder.getExpressions().empty());
}

TEST_F(SystemBuilderTest, PropertiesAndSwitchStatementsAreRefused)
{
    SystemBuilder builder(system);
    // These callbacks throw NotSupportedException instead of recording an error.
    EXPECT_THROW(builder.property(), NotSupportedException);
    EXPECT_THROW(builder.breakStatement(), NotSupportedException);
}

// ---- a whole model, printed back

namespace
{
    // Prints a system back in the model language, in the order of its global
    // scope, for the subset of the language the acceptance model uses.
    class ModelPrinter
    {
    public:
        // Holds a reference to the system, so the system must outlive the printer; the output is
        // collected in out until print returns it.
        explicit ModelPrinter(TimedAutomataSystem& system) : system(system) {}

        std::string print()
        {
            // Visits the global frame in declaration order and skips the built-in clock by name,
            // so the text comes out in the order in which the model declared it.
            scope_t globals = system.getGlobals().frame;
            for (int32_t i = 0; i < globals.getSize(); ++i) {
                symbol_t symbol = globals[i];
                if (symbol.getName() == "t(0)") {
                    continue;
                }
                declaration(symbol, "");
            }
            out << "system";
            // Level -1 marks the first name, which takes a plain space. Each later name is joined
            // with " < " when its priority is higher than the one before it and with ", "
            // otherwise. With Q at 0 and P at 1 this gives "system Q < P;".
            int32_t level = -1;
            const char* separator = " ";
            for (const std::string& name : processNames) {
                int32_t next = system.getProcPriority(name);
                out << (level == -1 ? separator : (next > level ? " < " : ", ")) << name;
                level = next;
            }
            out << ";\n";
            return out.str();
        }

    private:
        TimedAutomataSystem& system;
        std::ostringstream out;
        // Names of the system-line processes, filled by declaration as the scope is walked and
        // read by print afterwards.
        Strings processNames;

        // Maps a type back to source keywords, wrapping prefixes such as const, urgent and
        // broadcast around their inner type and printing a label type as its name. Kinds the
        // printer does not handle fall back to toString.
        static std::string typeText(const type_t& type)
        {
            switch (type.getKind()) {
            case CONSTANT:
                return "const " + typeText(type[0]);
            case URGENT:
                return "urgent " + typeText(type[0]);
            case BROADCAST:
                return "broadcast " + typeText(type[0]);
            case LABEL:
                return type.getLabel(0);
            case INT:
                return "int";
            case BOOL:
                return "bool";
            case CLOCK:
                return "clock";
            case CHANNEL:
                return "chan";
            case RANGE: {
                std::string lower = type.getRange().first.toString();
                std::string upper = type.getRange().second.toString();
                // A range with the default int bounds is written as its base type alone, so int x
                // comes back as "int x" and int[0,5] as "int[0,5]".
                if (lower == "-32767" && upper == "32767") {
                    return typeText(type[0]);
                }
                return typeText(type[0]) + "[" + lower + "," + upper + "]";
            }
            case RECORD: {
                // Fields are written with declarator under their labels, giving for example
                // "struct { int f; bool g[2]; }".
                std::string text = "struct { ";
                for (uint32_t i = 0; i < type.size(); ++i) {
                    text += declarator(type[i], type.getLabel(i)) + "; ";
                }
                return text + "}";
            }
            default:
                return type.toString();
            }
        }

        // "int a[N][2]": array sizes [0, e - 1] are written back as [e].
        static std::string declarator(type_t type, const std::string& name)
        {
            // Each array level's upper bound is the expression "e - 1", and upper[0] is its left
            // operand e. The outer level comes first, so for int a[N][2] the loop writes "[N]" and
            // then "[2]".
            std::string dimensions;
            while (type.getKind() == ARRAY) {
                expression_t upper = type[1].getRange().second;
                dimensions += "[" + upper[0].toString() + "]";
                type = type[0];
            }
            return typeText(type) + " " + name + dimensions;
        }

        // Dispatches on what the symbol carries: a typedef, a variable with an optional
        // initialiser, a template, or instance data. An instance whose type kind is INSTANCE is
        // written as "Q = P(args)"; any other symbol with instance data is taken as a system-line
        // process.
        void declaration(symbol_t symbol, const std::string& indent)
        {
            type_t type = symbol.getType();
            if (type.getKind() == TYPEDEF) {
                out << indent << "typedef " << typeText(type[0]) << " " << symbol.getName() << ";\n";
            } else if (const auto* variable = symbol.getDataAs<variable_t>()) {
                out << indent << declarator(type, symbol.getName());
                if (!variable->initialiser.empty()) {
                    out << " = " << variable->initialiser.toString();
                }
                out << ";\n";
            } else if (auto* tmpl = symbol.getDataAs<template_t>()) {
                automaton(*tmpl);
            } else if (const auto* instance = symbol.getDataAs<instance_t>()) {
                if (type.getKind() == INSTANCE) {
                    out << symbol.getName() << " = " << instance->origin->symbol.getName() << "(";
                    // Arguments are looked up in the instance's mapping in the order of its
                    // origin's parameters; at throws if a parameter has no mapping.
                    for (int32_t i = 0; i < instance->origin->parameters.getSize(); ++i) {
                        out << (i > 0 ? ", " : "")
                            << instance->mapping.at(instance->origin->parameters[i]).toString();
                    }
                    out << ");\n";
                } else {
                    processNames.push_back(symbol.getName());
                }
            }
        }

        // Writes parameters, then walks the frame entries after them: locations are gathered into
        // the state and commit lists, with any invariant attached, and every other symbol is
        // printed at once as an indented local, which puts the locals before the states.
        void automaton(template_t& t)
        {
            out << "process " << t.symbol.getName() << "(";
            for (int32_t i = 0; i < t.parameters.getSize(); ++i) {
                out << (i > 0 ? ", " : "")
                    << declarator(t.parameters[i].getType(), t.parameters[i].getName());
            }
            out << ") {\n";
            Strings states;
            Strings committed;
            for (int32_t i = t.parameters.getSize(); i < t.frame.getSize(); ++i) {
                symbol_t symbol = t.frame[i];
                if (const auto* location = symbol.getDataAs<location_t>()) {
                    std::string state = symbol.getName();
                    if (!location->invariant.empty()) {
                        state += " { " + location->invariant.toString() + " }";
                    }
                    states.push_back(state);
                    if (symbol.getType().getKind() == COMMITTED) {
                        committed.push_back(symbol.getName());
                    }
                } else {
                    declaration(symbol, "  ");
                }
            }
            list("state", states);
            list("commit", committed);
            out << "  init " << t.init.getName() << ";\n";
            Strings edges;
            for (const edge_t& e : t.edges) {
                std::string text = e.source->symbol.getName() + " -> " + e.target->symbol.getName() + " { ";
                // Guards and assignments equal to the default constant 1, and an empty sync, are
                // left out, so "s1 -> s0 { }" prints as it was written.
                if (e.guard.getKind() != CONSTANT || e.guard.getValue() != 1) {
                    text += "guard " + e.guard.toString() + "; ";
                }
                if (!e.sync.empty()) {
                    text += "sync " + e.sync.toString() + "; ";
                }
                if (e.assign.getKind() != CONSTANT || e.assign.getValue() != 1) {
                    text += "assign " + e.assign.toString() + "; ";
                }
                edges.push_back(text + "}");
            }
            list("trans", edges);
            out << "}\n";
        }

        void list(const char* keyword, const Strings& items)
        {
            // An empty list prints no line at all, so a template without committed locations gets
            // no commit line.
            if (items.empty()) {
                return;
            }
            out << "  " << keyword << " ";
            for (size_t i = 0; i < items.size(); ++i) {
                out << (i > 0 ? ", " : "") << items[i];
            }
            out << ";\n";
        }
    };
}

TEST_F(SystemBuilderTest, WholeModelPrintsBackAsWritten)
{
    const std::string model = "const int N = 3;\n"
                              "int x = 1;\n"
                              "int[0,5] y;\n"
                              "bool b;\n"
                              "clock c;\n"
                              "chan ch;\n"
                              "urgent chan u;\n"
                              "broadcast chan bc;\n"
                              "int a[N][2];\n"
                              "typedef int[0,3] T;\n"
                              "T v = 2;\n"
                              "struct { int f; bool g[2]; } r;\n"
                              "process P(const int k) {\n"
                              "  int z = k;\n"
                              "  clock w;\n"
                              "  state s0 { w <= 3 }, s1;\n"
                              "  commit s1;\n"
                              "  init s0;\n"
                              "  trans s0 -> s1 { guard x > k && !b; sync ch!; assign x = x + 1, z = 0; }, "
                              "s1 -> s0 { }, s1 -> s1 { sync bc?; };\n"
                              "}\n"
                              "Q = P(2);\n"
                              "system Q < P;\n";
    // The text is read with nothing registered beforehand, and it must produce no errors and print
    // back byte for byte.
    ASSERT_EQ(0, readModel(model));
    EXPECT_EQ(Strings(), messages(system.getErrors()));
    EXPECT_EQ(model, ModelPrinter(system).print());
}

// Syntax errors leave begin callbacks without their ends and operands on the
// stacks; the builder must neither crash nor leak, and the reading goes on.
TEST_F(SystemBuilderTest, BrokenTextsAreSurvived)
{
    // Each text breaks a different construct: an if condition, a loop body, an edge guard,
    // parameter and argument lists with the system line, and nested blocks left open before
    // another function begins.
    const std::vector<const char*> texts = {
        "int x; int f() { if (x { return 1; } { while (x) { x++; } int y;",
        "int x; void f() { for (i : int[0,2]) { x = ; } } int y;",
        "int x; process P() { state a; init a; trans a -> a { select i : int[0,1]; guard x > ; }; } "
        "int y; system P;",
        "process P( { state a; init a; } P2 = P(1, ; system P2, ;",
        "int x; void f() { { { x = 1; } } void g() { return; } system;",
    };
    for (const char* text : texts) {
        TimedAutomataSystem model;
        {
            // The builder is scoped so that its destructor runs inside the no-throw check window,
            // before the model's errors are read.
            SystemBuilder builder(model);
            EXPECT_NO_THROW(parseModelText(text, &builder, true)) << text;
        }
        EXPECT_TRUE(model.hasErrors()) << text;
    }
}

TEST_F(SystemBuilderTest, AbandonedFunctionIsReleased)
{
    system.addSourcePosition(0, 0, 1, "");
    {
        // Opens a function with two nested blocks and an empty statement, then lets the builder go
        // out of scope with all of them still open.
        SystemBuilder builder(system);
        builder.typeVoid();
        builder.declFuncBegin("f");
        builder.blockBegin();
        builder.emptyStatement();
        builder.blockBegin();
        // The reading ends here, as after a refused callback.
    }
    // The function stays registered, and its body is empty: the empty statement belonged to the
    // inner block, which was never attached.
    ASSERT_EQ(1u, system.getGlobals().functions.size());
    EXPECT_TRUE(system.getGlobals().functions.front().body->empty());
}

// Regression: a function begun while another one's end was lost deleted the
// new function's body as if it were an open inner block.
TEST_F(SystemBuilderTest, FunctionBegunInsideAnUnfinishedOne)
{
    system.addSourcePosition(0, 0, 1, "");
    SystemBuilder builder(system);
    builder.typeVoid();
    // f's block is still open when g begins, as after a syntax error that lost f's end.
    builder.declFuncBegin("f");
    builder.blockBegin();
    builder.typeVoid();
    builder.declFuncBegin("g");
    builder.emptyStatement();
    builder.declFuncEnd();
    const auto& functions = system.getGlobals().functions;
    ASSERT_EQ(2u, functions.size());
    // g keeps its single empty statement, and f's body is left empty, so g's body was not treated
    // as one of f's open blocks.
    ASSERT_EQ(1u, functions.back().body->statements.size());
    EXPECT_TRUE(functions.front().body->empty());
    // Declarations after the function land in the global scope again.
    builder.typeInt(0);
    builder.declVar("after", false);
    EXPECT_EQ("after", system.getGlobals().variables.back().symbol.getName());
    // The later variable lands in the globals, not among g's locals.
    EXPECT_TRUE(functions.back().variables.empty());
}

// ---- the depth limit of types

namespace
{
    using zalmir_test::TYPE_TOO_DEEP;

    /// The text an error's range covers in a model read alone, whose
    /// positions start at 1.
    std::string rangeText(const std::string& model, const KIVO::error_t& error)
    {
        // Error positions count from 1, and the range ends before endPosition: start 8 and end 9
        // give the single character at index 7.
        return model.substr(static_cast<size_t>(error.startPosition) - 1,
                            static_cast<size_t>(error.endPosition - error.startPosition));
    }
}

// Regression: a chain of type names, each defined by the one before, built
// a type tree as deep as the chain, and the recursive walks of the builder
// and of later stages overflowed the stack (60,000 type names in an
// optimised build). Every way a declaration chains types is refused one
// level past the limit, where that level is built, and once however long
// the chain goes on; a shallow type of the same kind stands in.
TEST_F(SystemBuilderTest, TypesDeeperThanTheLimitAreRefusedOnce)
{
    using zalmir_test::TypeChain;
    struct Case
    {
        // The chain generator that declares the sequence of type names, each defined from the one
        // before.
        const TypeChain& chain;
        const char* declaration;  // of v, "@n" the chain's last name
        uint32_t chainDepth;      // of a use of that name, for v at the limit
        std::string refused;      // the text of the error's range, one level past the limit
        std::string standIn;
    };
    const std::string INT = "(range (int) \"-32767\" \"32767\")";
    // chainDepth is the chain length that puts v exactly at the limit, and it differs per
    // declaration form because each form adds its own levels. The refused text is the construct
    // where the one extra level is built: the bare name for a plain use, or the array suffix,
    // struct, const or meta wrapper otherwise.
    const std::vector<Case> cases = {
        {zalmir_test::RANGE_CHAIN, "@n v;", 1000, "N998", INT},
        {zalmir_test::RANGE_CHAIN, "@n v[1];", 999, "[1]", INT},
        {zalmir_test::RANGE_CHAIN, "struct { int x; @n f; } v;", 999, "struct { int x; N997 f; }", INT},
        {zalmir_test::RANGE_CHAIN, "const @n v = 1;", 999, "const N997", "(const " + INT + ")"},
        {zalmir_test::RANGE_CHAIN, "meta @n v;", 999, "meta N997", "(type(662) " + INT + ")"},
        {zalmir_test::ARRAY_CHAIN, "@n v;", 1000, "N499", INT},
        {zalmir_test::RECORD_CHAIN, "@n v;", 1000, "N499", INT},
        {zalmir_test::CONST_CHAIN, "@n v = 1;", 1000, "N499", "(const " + INT + ")"},
        {zalmir_test::CHANNEL_CHAIN, "@n v;", 1000, "N998", "(urgent (channel))"},
        {zalmir_test::SCALAR_CHAIN, "@n v;", 1000, "N997", INT},
    };
    for (const Case& c : cases) {
        const uint32_t limit = KIVO::MAX_TYPE_DEPTH;
        for (uint32_t past : {0u, 1u, 5 * limit}) {
            // At 0 the chain ends exactly at the limit, at 1 one level past it, and at 5 * limit
            // far beyond it.
            const auto [chain, name] = c.chain.build("N", c.chainDepth + past);
            const std::string model = chain + "\n" + zalmir_test::fillNames(c.declaration, "", name);
            TimedAutomataSystem built;
            {
                SystemBuilder builder(built);
                ASSERT_EQ(0, parseSystemText(model.c_str(), &builder, true, PART_DECLARATION, ""));
            }
            const type_t v = built.getGlobals().variables.back().symbol.getType();
            const std::string what = std::string(c.declaration) + " +" + std::to_string(past);
            if (past == 0) {
                EXPECT_EQ(Strings(), messages(built.getErrors())) << what;
                // At the limit no error is recorded, and v's depth equals the limit exactly.
                EXPECT_EQ(v.getDepth(), limit) << what;
                continue;
            }
            // Past the limit, exactly one error is recorded however far the chain goes on.
            ASSERT_EQ(Strings{TYPE_TOO_DEEP}, messages(built.getErrors())) << what;
            if (past == 1) {
                // The range is checked only one level past, where the error falls on the level
                // that crossed the limit.
                EXPECT_EQ(c.refused, rangeText(model, built.getErrors().front())) << what;
            }
            EXPECT_EQ(c.standIn, v.toString()) << what;
        }
    }
}

// A process set is an array of processes over its free parameters, one
// level each, on top of the process type (here 4 deep: the process, the
// constant, the range, the int); the compiler instantiates it one recursion
// level a parameter.
TEST_F(SystemBuilderTest, AProcessSetDeeperThanTheLimitIsRefusedOnTheSystemLine)
{
    // With limit - 4 parameters the process set is exactly at the limit; one more parameter takes
    // it one level past.
    for (uint32_t parameters : {KIVO::MAX_TYPE_DEPTH - 4, KIVO::MAX_TYPE_DEPTH - 3}) {
        std::string list;
        for (uint32_t i = 0; i < parameters; ++i) {
            // Builds "const int[0,0] a0, const int[0,0] a1, ..." with each parameter ranging over
            // a single value.
            list += (i == 0 ? "const int[0,0] a" : ", const int[0,0] a") + std::to_string(i);
        }
        const std::string model = "process PS(" + list + ") { state A; init A; }\nsystem PS;";
        TimedAutomataSystem built;
        {
            SystemBuilder builder(built);
            ASSERT_EQ(0, parseModelText(model.c_str(), &builder, true));
        }
        if (parameters + 4 <= KIVO::MAX_TYPE_DEPTH) {
            EXPECT_EQ(Strings(), messages(built.getErrors()));
            EXPECT_EQ(1u, built.getProcesses().size());
            continue;
        }
        ASSERT_EQ(Strings{TYPE_TOO_DEEP}, messages(built.getErrors()));
        // The error's range covers the process name on the system line, and no process is created
        // from the refused set.
        EXPECT_EQ("PS", rangeText(model, built.getErrors().front()));
        EXPECT_TRUE(built.getProcesses().empty());
    }
}

// Regression: every entry of a list repeating a location's name wrapped its
// type once more, in time quadratic in the list.
TEST_F(SystemBuilderTest, ALocationMarkedAgainKeepsOneMark)
{
    // Builds "A" followed by 100,000 repetitions of ", A", so the urgent list names A 100,001
    // times.
    std::string names = "A";
    for (int i = 0; i < 100000; ++i) {
        names += ", A";
    }
    ASSERT_EQ(0,
              readModel("process P() { state A, B; commit B, B; urgent " + names + "; init A; }\nsystem P;"));
    EXPECT_EQ(Strings(), messages(system.getErrors()));
    const template_t& p = onlyTemplate();
    // However many times A is listed, its type keeps a single urgent mark, and B listed twice
    // keeps a single committed mark, with no errors.
    EXPECT_EQ("(urgent (location))", p.locations[0].symbol.getType().toString());
    EXPECT_EQ("(committed (location))", p.locations[1].symbol.getType().toString());
}
