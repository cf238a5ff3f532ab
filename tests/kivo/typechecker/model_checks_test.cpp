/*
 * Loads whole models into a fresh CheckerSandbox, runs the full check and compares the exact,
 * ordered errors and warnings. Properties are checked one at a time against a model that must load
 * without errors. Some tests read back what checking stores on locations, such as an invariant
 * split from its rate. Model texts are kept in named strings so the C strings in the case tables
 * stay valid while the cases run.
 */
#include "checker_sandbox.h"

using namespace KIVO;
using namespace KIVO::Constants;

namespace
{
    struct Case
    {
        const char* text;  ///< a whole model
        std::vector<std::string> errors;
        std::vector<std::string> warnings;
    };

    void runCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            CheckerSandbox sandbox;
            sandbox.model(c.text);
            sandbox.checkAll();
            EXPECT_EQ(c.errors, sandbox.errors());
            EXPECT_EQ(c.warnings, sandbox.warnings());
        }
    }

    struct PropertyCase
    {
        const char* text;
        std::vector<std::string> messages;
    };

    /// Checks each property on its own load of the model.
    void runPropertyCases(const char* model, const std::vector<PropertyCase>& cases)
    {
        for (const PropertyCase& c : cases) {
            SCOPED_TRACE(c.text);
            CheckerSandbox sandbox;
            sandbox.model(model);
            // A model error would be mixed into the property's messages, so the model must load
            // cleanly before checkProperty runs.
            ASSERT_TRUE(sandbox.errors().empty());
            sandbox.checker().checkProperty(sandbox.parse(c.text));
            EXPECT_EQ(c.messages, sandbox.errors());
        }
    }
}

TEST(ModelChecks, LocationInvariants)
{
    // An invariant must be side-effect free and no higher than invariant kind: the guard x > 5 is
    // rejected by its kind, and x * 2 fails typing before any kind is judged.
    runCases({
        {"clock x; process P() { state A { x <= 5 }; init A; } system P;", {}, {}},
        {"clock x; process P() { state A { x > 5 }; init A; } system P;",
         {"$Expression_of_type (guard) $cannot_be_used_as_an_invariant @ x > 5"},
         {}},
        {"clock x; int i; process P() { state A { x <= i++ }; init A; } system P;",
         {"$Invariant_must_be_side-effect_free @ x <= i++"},
         {}},
        {"clock x; process P() { state A { x * 2 <= 5 }; init A; } system P;", {"Type error @ x * 2"}, {}},
    });
}

TEST(ModelChecks, InvariantIsSplitIntoBoundsAndRate)
{
    CheckerSandbox sandbox;
    sandbox.declareCost("z");
    sandbox.model("clock x, y; process P() { state A { x <= 5 && z' == 2 && y <= 3 },"
                  " B { z' == 4 }, C { x <= 1 }; init A; } system P;");
    sandbox.checkAll();
    EXPECT_TRUE(sandbox.errors().empty());
    template_t& process = sandbox.system.getTemplates().front();
    ASSERT_EQ(3u, process.locations.size());
    // The rate equation is removed from the invariant and its constant moves to rate. The clock
    // bounds stay joined by &&, and B, which has only a rate, is left with an empty invariant.
    EXPECT_EQ("x <= 5 && y <= 3", process.locations[0].invariant.toString());
    EXPECT_EQ("2", process.locations[0].rate.toString());
    EXPECT_TRUE(process.locations[1].invariant.empty());
    EXPECT_EQ("4", process.locations[1].rate.toString());
    EXPECT_EQ("x <= 1", process.locations[2].invariant.toString());
    EXPECT_TRUE(process.locations[2].rate.empty());
}

TEST(ModelChecks, Edges)
{
    const std::string head = "clock x; int i; urgent chan u; broadcast chan b; chan c, ca[2]; int a[2];\n"
                             "process P() { state A, B; init A; trans A -> B { ";
    const std::string tail = " }; } system P;";
    auto model = [&](const char* labels) { return head + labels + tail; };
    // The texts live in this vector so the c_str() pointers in the case table below stay valid for
    // the whole runCases call.
    const std::vector<std::string> texts = {
        model(""),
        model("guard x > 3; sync u!; assign x = 0;"),
        model("guard x > 3; sync b?;"),
        model("guard x > 3; sync b!;"),
        model("guard i > 3; sync u!;"),
        model("guard x > 3; sync i!;"),
        model("guard x < 3 || x > 5;"),
        model("guard i++ > 3;"),
        model("sync ca[i++]!;"),
        model("assign i == 1;"),
        model("assign c;"),
        model("select k : int[0,1]; guard a[k] > 0; assign i = k;"),
        model("select k : int[0,i]; assign i = k;"),
    };
    // Clock guards are refused on urgent edges and on broadcast receivers. They are allowed on a
    // broadcast sender (texts[3]), and an integer guard on an urgent edge is fine (texts[4]). A
    // comparison used as an assignment is only a warning, while a channel there gives both an
    // error and a warning.
    runCases({
        {texts[0].c_str(), {}, {}},
        {texts[1].c_str(), {"$Clock_guards_are_not_allowed_on_urgent_edges @ u!"}, {}},
        {texts[2].c_str(), {"$Clock_guards_are_not_allowed_on_broadcast_receivers @ b?"}, {}},
        {texts[3].c_str(), {}, {}},
        {texts[4].c_str(), {}, {}},
        {texts[5].c_str(), {"$Channel_expected @ i"}, {}},
        {texts[6].c_str(),
         {"$Expression_of_type (constraint) $cannot_be_used_as_a_guard @ x < 3 || x > 5"},
         {}},
        {texts[7].c_str(), {"$Guard_must_be_side-effect_free @ i++ > 3"}, {}},
        {texts[8].c_str(), {"$Synchronisation_must_be_side-effect_free @ ca[i++]!"}, {}},
        {texts[9].c_str(), {}, {"$Expression_does_not_have_any_effect @ i == 1"}},
        {texts[10].c_str(),
         {"$Invalid_assignment_expression @ c"},
         {"$Expression_does_not_have_any_effect @ c"}},
        {texts[11].c_str(), {}, {}},
        {texts[12].c_str(), {"$Must_be_computable_at_compile_time @ i"}, {}},
    });
}

TEST(ModelChecks, InstancesAndProcesses)
{
    const std::string templates = "const int N = 2; int i; int a[3]; typedef scalar[2] S;\n"
                                  "process V(int v) { state A; init A; }\n"
                                  "process R(int &r) { state A; init A; }\n"
                                  "process C(const int &k) { state A; init A; }\n"
                                  "process F(int[0,3] f) { state A; init A; }\n"
                                  "process U(const int[0,3] u) { int w[u + 1]; state A; init A; }\n"
                                  "process Q(S s) { state A; init A; }\n"
                                  "process K(const int k) { state A; init A; }\n";
    // R takes a reference: a constant-indexed a[2] passes, while a[i] and the literal 5 fail. The
    // const reference of C still rejects the variable i. Naming a template directly in system
    // makes its parameters free, which only a bounded integer or a scalar may be. A free parameter
    // may also not be used in an array size such as U's w.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"V1 = V(N); R1 = R(a[2]); C1 = C(N); system V1, R1, C1;", {}},
        {"V1 = V(i); system V1;", {"$Incompatible_argument @ i"}},
        {"R1 = R(a[i]); system R1;", {"$Incompatible_argument @ a[i]"}},
        {"R1 = R(5); system R1;", {"$Incompatible_argument @ 5"}},
        {"V1 = V(i++); system V1;", {"$Argument_ must_be_side-effect_free @ i++"}},
        {"C1 = C(i); system C1;", {"$Incompatible_argument @ i"}},
        // Free parameters of processes.
        {"system F, Q;", {}},
        {"system K;", {"$Free_process_parameters_must_be_a_bounded_integer_or_a_scalar @ const int"}},
        {"system R;", {"$Free_process_parameters_must_be_a_bounded_integer_or_a_scalar @ int"}},
        {"system U;",
         {"$Free_process_parameters_must_not_be_used_directly_or_indirectly_in_an_array_"
          "declaration_or_select_expression @ const int[0,3]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CheckerSandbox sandbox;
        sandbox.model(templates + c.first);
        sandbox.checkAll();
        EXPECT_EQ(c.second, sandbox.errors());
    }
}

TEST(ModelChecks, ChannelPriorities)
{
    const std::string head = "const int N = 1; int i; chan c[2], d, e; int k;\n"
                             "process P() { state A; init A; }\n";
    // An entry must be a channel, a whole channel array, or a channel array with a constant index.
    // default may stand in the list.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"chan priority c[N] < d, default < e;", {}},
        {"chan priority c[i] < d;", {"$Must_be_computable_at_compile_time @ i"}},
        {"chan priority d < k;", {"$Channel_expected @ k"}},
        {"chan priority c < d;", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CheckerSandbox sandbox;
        sandbox.model(head + c.first + "\nsystem P;");
        sandbox.checkAll();
        EXPECT_EQ(c.second, sandbox.errors());
    }
}

TEST(ModelChecks, ChannelPriorityIndexWithSideEffect)
{
    // The grammar keeps side effects out of priority lists; built by hand.
    CheckerSandbox sandbox;
    sandbox.model("const int N = 1; chan c[2]; process P() { state A; init A; } system P;");
    expression_t index = sandbox.parse("N");
    // Builds the entry c[N++] by hand and registers it as a priority after the model has loaded,
    // so checkAll meets it with the rest.
    expression_t entry = expression_t::createBinary(
        ARRAY, sandbox.parse("c"), expression_t::createUnary(POSTINCREMENT, sandbox.parse("N")));
    sandbox.system.beginChanPriority(entry);
    sandbox.checkAll();
    // N++ fails typing (N is no left value): the entry is not examined further.
    ASSERT_EQ(1u, sandbox.system.getErrors().size());
    EXPECT_EQ("$Left_hand_side_value_expected", sandbox.system.getErrors()[0].message);
    (void)index;
}

// Regression: progress measures were never examined, so a measure that
// wrote a variable changed the very states it measured (A[] i == 0 failed
// with no edge writing i), and a clock or a channel loaded as a measure.
TEST(ModelChecks, ProgressMeasures)
{
    // f writes i while g only reads it, so a call to g is a valid measure and a call to f is not.
    // The meta int m is accepted as a measure too.
    const std::string head =
        "clock x; chan c; int i; meta int m; int f() { i++; return i; } int g() { return i; }\n"
        "process P() { state A; init A; }\nsystem P;\n";
    // An entry is either a measure or a guard : measure pair. A guard must be a side-effect free
    // boolean and a measure a side-effect free integer, and each violation gives its own message
    // in list order.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"progress { i; i > 0 : i + 1; m; m < 2 : true; g(); }", {}},
        {"progress { i++; }", {"$Progress_measure_must_be_side-effect_free @ i++"}},
        {"progress { f(); }", {"$Progress_measure_must_be_side-effect_free @ f()"}},
        {"progress { i++ > 5 : 1; }", {"$Guard_must_be_side-effect_free @ i++ > 5"}},
        {"progress { x; c; }", {"$Integer_expected @ x", "$Integer_expected @ c"}},
        {"progress { x > 3 : i; c : i; }", {"$Boolean_expected @ x > 3", "$Boolean_expected @ c"}},
        // The guard and the measure are judged each on its own.
        {"progress { i = 1 : x; }", {"$Guard_must_be_side-effect_free @ i = 1", "$Integer_expected @ x"}},
        {"progress { i + c; }", {"Type error @ i + c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CheckerSandbox sandbox;
        sandbox.model(head + c.first);
        sandbox.checkAll();
        EXPECT_EQ(c.second, sandbox.errors());
    }
}

TEST(ModelChecks, Properties)
{
    // A property must be a side-effect free formula. i = 2 breaks both rules and gets both
    // messages, the side effect first. A path quantifier under E<> is refused, while --> stands
    // alone as a formula.
    runPropertyCases(
        "clock x; int i; process P() { state A; init A; } system P;",
        {
            {"E<> x > 3", {}},
            {"A[] i < 5", {}},
            {"x > 3", {"$Property_must_be_a_valid_formula @ x > 3"}},
            {"E<> (A[] i < 5)", {"$Nesting_of_path_quantifiers_is_not_allowed @ A[] i < 5"}},
            {"E<> i++ > 1", {"$Property_ must_be_side-effect_free @ E<> i++ > 1"}},
            {"i = 2",
             {"$Property_ must_be_side-effect_free @ i = 2", "$Property_must_be_a_valid_formula @ i = 2"}},
            {"(x > 1) --> (i > 2)", {}},
        });

    // A control objective may hold a path formula.
    CheckerSandbox sandbox;
    sandbox.model("clock x; int i; process P() { state A; init A; } system P;");
    expression_t control = expression_t::createUnary(CONTROL, sandbox.parse("A<> x > 2"));
    sandbox.checker().checkProperty(control);
    EXPECT_TRUE(sandbox.errors().empty());
    // Nothing at all is no formula either.
    sandbox.checker().checkProperty(expression_t());
    // The control check left no error, so the single error here comes from the empty expression.
    ASSERT_EQ(1u, sandbox.system.getErrors().size());
    EXPECT_EQ("$Property_must_be_a_valid_formula", sandbox.system.getErrors()[0].message);
}

TEST(ModelChecks, PropertiesMayNotWriteProcessMembers)
{
    // A process member names the process, which no variable set holds: the
    // side-effect test must still see the write, and a location is a test of
    // where the process is, never storage.
    runPropertyCases(
        "process T() { int v; state A, B; init A; } P1 = T(); P2 = T(); system P1, P2;",
        {
            {"E<> P1.v == 5 && P2.B", {}},
            {"E<> (P1.v = 5) == 5", {"$Property_ must_be_side-effect_free @ E<> (P1.v = 5) == 5"}},
            {"E<> P2.v++ > 1", {"$Property_ must_be_side-effect_free @ E<> P2.v++ > 1"}},
            {"E<> P1.B = true", {"$Left_hand_side_value_expected @ P1.B"}},
            {"E<> P1.B++", {"$Left_hand_side_value_expected @ P1.B"}},
        });
}

TEST(ModelChecks, RateEquationsAnywhereInTheInvariant)
{
    CheckerSandbox sandbox;
    sandbox.declareCost("z");
    // The rate equation comes first in A, sits inside a nested conjunction in B and has its sides
    // swapped in C. Each time the remaining clock bounds keep their order, and the rate takes the
    // constant.
    sandbox.model("clock x, y; process P() { state A { z' == 2 && x <= 5 },"
                  " B { x <= 5 && (y <= 3 && z' == 1) }, C { 3 == z' }; init A; } system P;");
    sandbox.checkAll();
    EXPECT_TRUE(sandbox.errors().empty());
    template_t& process = sandbox.system.getTemplates().front();
    EXPECT_EQ("x <= 5", process.locations[0].invariant.toString());
    EXPECT_EQ("2", process.locations[0].rate.toString());
    EXPECT_EQ("x <= 5 && y <= 3", process.locations[1].invariant.toString());
    EXPECT_EQ("1", process.locations[1].rate.toString());
    EXPECT_TRUE(process.locations[2].invariant.empty());
    EXPECT_EQ("3", process.locations[2].rate.toString());
}

TEST(ModelChecks, UrgencyThroughArraysAndCallsInLabels)
{
    // loc writes only its own locals (nested block and loop variable included).
    const std::string head = "clock x; int g; urgent chan ua[2]; urgent broadcast chan ub;\n"
                             "void setG() { g = 1; }\n"
                             "int loc() { int l; if (true) { int m; m = 2; l = m; }\n"
                             "  for (k : int[0,2]) { l = k; } return l; }\n"
                             "process P() { state A, B; init A; trans A -> B { ";
    const std::string tail = " }; } system P;";
    auto model = [&](const char* labels) { return head + labels + tail; };
    // ua[1] is an element of an urgent channel array, and ub is both urgent and broadcast. loc()
    // writes no global, while setG() writes g.
    const std::vector<std::string> texts = {
        model("guard x > 3; sync ua[1]!;"),
        model("guard x > 3; sync ub?;"),
        model("guard loc() > 1; assign setG();"),
        model("assign loc();"),
    };
    // loc() in a guard is accepted beside setG() as an assignment, and loc() alone as an
    // assignment only warns that it has no effect.
    runCases({
        {texts[0].c_str(), {"$Clock_guards_are_not_allowed_on_urgent_edges @ ua[1]!"}, {}},
        // Urgency is reported alone, even on a broadcast receiver.
        {texts[1].c_str(), {"$Clock_guards_are_not_allowed_on_urgent_edges @ ub?"}, {}},
        {texts[2].c_str(), {}, {}},
        {texts[3].c_str(), {}, {"$Expression_does_not_have_any_effect @ loc()"}},
    });
}
