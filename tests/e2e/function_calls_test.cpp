// Model functions seen through the simulator and the search: calls whose
// arguments call functions, and ints given where a bool is expected, with
// the byte-code optimiser on and off.

#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace
{
    /// A state of a model without clocks: the location, no constraints, the values.
    std::string state(int location, std::initializer_list<int> values)
    {
        std::string text = std::to_string(location) + "\n.\n.\n";
        for (int value : values) {
            text += std::to_string(value) + "\n";
        }
        return text + ".\n";
    }

    /// The session answers output (after the greeting), with the byte-code
    /// optimiser on and off.
    void expectWithAndWithoutOptimiser(const std::string& input, const std::string& output)
    {
        const std::vector<std::vector<std::pair<std::string, std::string>>> environments = {
            {}, {{"ZALMIR_DISABLE_OPTIMISER", "1"}}};
        for (const auto& environment : environments) {
            SCOPED_TRACE(environment.empty() ? "optimised" : "not optimised");
            const SessionResult result = runSession(input, environment);
            EXPECT_EQ(GREETING + output, result.output);
            EXPECT_EQ("", result.errors);
            EXPECT_EQ(0, result.exitStatus);
        }
    }
}

// An argument that called the same function (directly or through another)
// moved the callee's result slot and overwrote its parameters: r1 to r4 came
// out 0. An int variable given to a bool parameter was stored as it was and
// failed the parameter's range: the simulator answered record 3 for A.
TEST(FunctionCalls, NestedCallsAndIntsGivenAsBoolsInTheSimulatorAndTheSearch)
{
    const std::string model = xmlSystem("int[0,30000] r1, r2, r3, r4; int r5; int x = 2;\n"
                                        "int f(int p) { return p + 10; }\n"
                                        "int g(int p, int q) { return p * 100 + q; }\n"
                                        "int h(int p) { return f(p) * 2; }\n"
                                        "int isT(bool p) { return p == true; }\n"
                                        "process P() { state A, B, C; init A;\n"
                                        "  trans A -> B { assign r1 = f(f(1)), r2 = g(1, g(2, 3)),"
                                        " r3 = g(g(2, 3), 1), r4 = f(h(1)); },\n"
                                        "        A -> C { assign r5 = isT(x); }; }\n"
                                        "system P;");
    const std::string initial = state(0, {0, 0, 0, 0, 0, 2});
    const std::string input = model + "getTransitions\n" + initial
                              + modelCheck("E<> P.B && r1 == 21 && r2 == 303 && r3 == 20301 && r4 == 32")
                              + modelCheck("E<> P.C && r5 == 1");
    const std::string output = lines({"ok", ".", "1", "r1 r2 r3 r4 r5 x .", "t(0) .", "P", "P", ".", "."})
                               + lines({"ok", "0"}) + initial + lines({"1", "0 1", "."})
                               + state(1, {21, 303, 20301, 32, 0, 2}) + lines({"0"}) + initial
                               + lines({"1", "0 2", "."}) + state(2, {0, 0, 0, 0, 1, 2}) + lines({"."})
                               + lines({"ok", "T", "-1 0 ", "ok", "T", "-1 0 "});
    expectWithAndWithoutOptimiser(input, output);
}

// A reference to S bound to a T (int where S has a bool) read the T's 5 as
// the bool: the guard ps.b == true never held, and g(t) gave 0.
TEST(FunctionCalls, ABoolReadThroughAReferenceToAnotherRecordTypeIsZeroOrOne)
{
    const std::string model =
        xmlSystem("typedef struct { int a; bool b; } S; typedef struct { int a; int b; } T;\n"
                  "T t = {1, 5}; int r;\n"
                  "int g(S &s) { return s.b == true; }\n"
                  "process P(S &ps) { state A, B; init A;\n"
                  "  trans A -> B { guard ps.b == true; assign r = g(t) * 10 + ps.b,"
                  " ps.b = false; }; }\n"
                  "Q = P(t);\n"
                  "system Q;");
    const std::string initial = state(0, {1, 5, 0});
    const std::string input =
        model + "getTransitions\n" + initial + modelCheck("E<> Q.B && r == 11 && t.b == 0");
    const std::string output =
        lines({"ok", ".", "1", "t.a t.b r .", "t(0) .", "Q", "P", "ps", "t.", ".", "."}) + lines({"ok", "0"})
        + initial + lines({"1", "0 1", "."}) + state(1, {1, 0, 11}) + lines({"."})
        + lines({"ok", "T", "-1 0 "});
    expectWithAndWithoutOptimiser(input, output);
}
