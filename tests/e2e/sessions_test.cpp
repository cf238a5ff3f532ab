// Whole sessions with the real server over the small models of
// tests/e2e/models/, compared byte for byte.

#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace
{
    /// Runs the session and compares what follows the greeting; the server
    /// must end cleanly and write nothing to standard error.
    void expectSession(const std::string& input, const std::string& output)
    {
        EXPECT_EQ(GREETING + output, runQuietly(input));
    }

    // counter: P goes A -> B when x >= 2 (x = 0, i = 1), B -> C when x <= 1 (i = 2).
    const std::string COUNTER_LOADED = lines({"ok", ".", "1", "i .", "t(0) x .", "P", "P", ".", "."});
    // The only path to C, every state delayed (x has no upper bound).
    const std::string COUNTER_TRACE = lines({"2 0"}) + state({0}, {{0, 1, 0}}, {0}) + lines({"1", "0 1", "."})
                                      + state({1}, {{0, 1, 0}}, {1}) + lines({"1", "0 2", "."})
                                      + state({2}, {{0, 1, 0}}, {2}) + lines({"."});

    // simulator: P in A may go to B when x >= 2 (B has the invariant x <= 1),
    // or to the committed C by sending on c, which Q receives when i == 0;
    // C -> D sets i = 1; D -> D has the guard a[i + 1] == 0 (a has two cells).
    const std::string SIMULATOR_LOADED =
        lines({"ok", ".", "1", "i a[0] a[1] .", "t(0) x .", "P", "P", ".", "Q", "Q", ".", "."});

    // paths: A -> G when x >= 10, or A -> B when x >= 1 and B -> G when x >= 2.
    const std::string PATHS_LOADED = lines({"ok", ".", "1", ".", "t(0) x .", "P", "P", ".", "."});
}

TEST(Load, TheThreeReplyShapesAndThePreviousModelKept)
{
    const std::string refused =
        lines({"ok", "error", "/nta/declaration.", "1 9 1 10", "syntax error, unexpected ';'.", "warning",
               "/nta/template[1]/location[2].", "1 1 1 2", "$Duplicate_location_id.", ".", "0"});
    const std::string undefined =
        lines({"ok", "error", "/nta.", "0 0 0 0", "The initial state is undefined.", ".", "0"});
    expectSession(
        loadModel("counter") + loadModel("syntax_error") + modelCheck("E<> P.C") + "getInitialState\n"
            + loadModel("undefined_initial_state") + modelCheck("E<> P.C") + "getInitialState\n",
        COUNTER_LOADED + refused + lines({"ok", "T"}) + NO_TRACE + "ok\n" + state({0}, {{0, 1, 0}}, {0})
            + undefined + errorFrame("No system received") + errorFrame("No system received"));
}

TEST(Load, AModelBodyThatNeverEndsIsAProtocolViolation)
{
    expectSession("newXMLSystem2\n<nta>\n", errorFrame("Protocol violation when receiving system"));
}

// A document the reader cannot walk once ended the server with status 1.
// libxml2 reports its own parse error on standard error.
TEST(Load, AStructurallyBrokenDocumentIsAFrameAndThePreviousModelStays)
{
    const SessionResult result = runSession(
        loadModel("counter") + "newXMLSystem2\n<nta><template><name>P</name>\n.\n" + modelCheck("E<> P.C"));
    EXPECT_EQ(GREETING + COUNTER_LOADED + errorFrame("Unexpected end of XML document") + lines({"ok", "T"})
                  + NO_TRACE,
              result.output);
    EXPECT_EQ(0, result.exitStatus);
}

// A load that failed with an error frame once left its model current
// without a checker: the front end took the load as failed, and the next
// query was judged on the new model.
TEST(Load, AnErrorFrameLeavesThePreviousModelCurrent)
{
    // initial_division_by_zero: int z, clocks x and y, P in A with the
    // invariant x <= 1 / z; it has the locations A, B and C too. A fastest
    // trace is refused for difference while its checker is built.
    const std::string divisionByZero = errorFrame("Division by zero");
    const std::string fastestRefused =
        errorFrame("$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints");
    const std::string counterInitial = "ok\n" + state({0}, {{0, 1, 0}}, {0});
    const std::string counterFromB = state({1}, {{0, 1, 0}, {1, 0, 2}}, {1});
    const std::string counterRecords =
        lines({"0"}) + counterFromB + lines({"1", "0 2", "."}) + state({2}, {{0, 1, 0}}, {2}) + lines({"."});
    expectSession(loadModel("counter") + modelCheck("E<> P.C") + loadModel("initial_division_by_zero")
                      + modelCheck("E<> P.C") + "getInitialState\n" + "getTransitions\n" + counterFromB
                      + setOption("trace 3") + loadModel("difference") + setOption("trace 0")
                      + modelCheck("A[] not P.C") + "getInitialState\n" + loadModel("counter"),
                  COUNTER_LOADED + lines({"ok", "T"}) + NO_TRACE + divisionByZero + lines({"ok", "T"})
                      + NO_TRACE + counterInitial + "ok\n" + counterRecords + OPTIONS_SET + fastestRefused
                      + OPTIONS_SET + lines({"ok", "F"}) + NO_TRACE + counterInitial + COUNTER_LOADED);
    // Without a model before, none is current afterwards.
    expectSession(loadModel("initial_division_by_zero") + modelCheck("E<> P.C") + "getInitialState\n"
                      + loadModel("initial_division_by_zero"),
                  divisionByZero + errorFrame("No system received") + errorFrame("No system received")
                      + divisionByZero);
}

TEST(Load, ACrlfBodyLoadsAsItsLfTwin)
{
    std::string crlf;
    for (char c : loadModel("counter") + modelCheck("E<> P.C")) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    expectSession(crlf, COUNTER_LOADED + lines({"ok", "T"}) + NO_TRACE);
}

TEST(Simulator, InitialStateInBothZoneFormats)
{
    expectSession(loadModel("simulator") + "getInitialState\n" + setOption("zoneFormat 0")
                      + "getInitialState\n",
                  SIMULATOR_LOADED + "ok\n" + state({0, 0}, {{0, 1, 0}}, {0, 0, 0}) + OPTIONS_SET + "ok\n"
                      + state({0, 0}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 0, 0}));
}

// The initial state is delayed only where time may pass: an urgent
// synchronisation that both sides could take holds time at zero, as an urgent
// or committed location does.
TEST(Simulator, InitialStateIsDelayedOnlyWhereTimeMayPass)
{
    const auto model = [](const std::string& channel, const std::string& receiverGuard,
                          const std::string& senderLocation) {
        return "clock x; int i; " + channel + " u; process P() { state A, B; " + senderLocation
               + "init A; trans A -> B { sync u!; }; } process Q() { state Q0, Q1; init Q0; trans Q0 -> Q1 { "
               + receiverGuard + "sync u?; }; } system P, Q;";
    };
    const std::string loaded = lines({"ok", ".", "1", "i .", "t(0) x .", "P", "P", ".", "Q", "Q", ".", "."});
    const std::string held = state({0, 0}, {{0, 1, 0}, {1, 0, 0}}, {0});
    const std::string delayed = state({0, 0}, {{0, 1, 0}}, {0});
    struct Case
    {
        const char* what;
        std::string model;
        const std::string& initial;
    };
    const std::vector<Case> cases = {
        {"an urgent channel both sides are ready for", model("urgent chan", "", ""), held},
        {"an urgent channel whose receiver's guard is false", model("urgent chan", "guard i == 1; ", ""),
         delayed},
        {"an urgent broadcast send needs no receiver", model("urgent broadcast chan", "guard i == 1; ", ""),
         held},
        {"a plain channel both sides are ready for", model("chan", "", ""), delayed},
        {"an urgent location", model("chan", "guard i == 1; ", "urgent A; "), held},
        {"a committed location", model("chan", "guard i == 1; ", "commit A; "), held},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSession(xmlSystem(c.model) + "getInitialState\n", loaded + "ok\n" + c.initial);
    }
}

TEST(Simulator, TransitionRecords)
{
    // 0 <= x <= 3 in A and Q0: A -> B is refused by B's invariant once its
    // guard has narrowed the source; the synchronisation lists both edges and
    // its committed target is not delayed. The state sent comes back as the
    // source of the record of a transition without clock guard.
    const std::string start = state({0, 0}, {{0, 1, 0}, {1, 0, 6}}, {0, 0, 0});
    const std::string records = lines({"2"}) + state({0, 0}, {{0, 1, -4}, {1, 0, 6}}, {0, 0, 0})
                                + lines({"1", "0 1", ".", "0"}) + start + lines({"2", "0 2", "1 1", "."})
                                + state({2, 1}, {{0, 1, 0}, {1, 0, 6}}, {0, 0, 0}) + lines({"."});
    // From the committed C only C -> D; D is delayed.
    const std::string committed = state({2, 1}, {{0, 1, 0}, {1, 0, 6}}, {0, 0, 0});
    const std::string fromCommitted = lines({"0"}) + committed + lines({"1", "0 3", "."})
                                      + state({3, 1}, {{0, 1, 0}}, {1, 0, 0}) + lines({"."});
    // B and Q1 have no edges: the whole state is deadlocked.
    const std::string stuck = state({1, 1}, {{0, 1, 0}, {1, 0, 2}}, {0, 0, 0});
    // In D with i = 1 the guard reads a[2]: record "3" ends the reply, and
    // the server goes on.
    expectSession(loadModel("simulator") + "getTransitions\n" + start + "getTransitions\n" + committed
                      + "getTransitions\n" + stuck + "getTransitions\n"
                      + state({3, 1}, {{0, 1, 0}}, {1, 0, 0}) + "getInitialState\n",
                  SIMULATOR_LOADED + "ok\n" + records + "ok\n" + fromCommitted + "ok\n" + lines({"1"}) + stuck
                      + lines({"."}) + "ok\n" + lines({"3", "."}) + "ok\n"
                      + state({0, 0}, {{0, 1, 0}}, {0, 0, 0}));
}

TEST(Simulator, ASelectOverOneValueIsOneTransitionWithThatValue)
{
    // The verifier's model tests/verifier/models/select_one_value.xml: every
    // edge selects from one value (k : int[2,2], i over scalar[1], j over
    // int[3,3] on both sides of c[j]). A in 0 <= x <= 3 goes to B when
    // x >= k, with v = k; B to C marks seen[i]; C and Q0 meet on c[3], and Q
    // adds j to v. B and C keep x <= 3, D does not; in D and Q1 nothing is
    // enabled, so the whole state is deadlocked.
    const std::string load =
        "newXMLSystem2\n" + sourceFile("tests/verifier/models/select_one_value.xml") + ".\n";
    const std::string loaded =
        lines({"ok", ".", "1", "v seen[0] .", "t(0) x .", "P", "P", ".", "Q", "Q", ".", "."});
    const std::string initial = state({0, 0}, {{0, 1, 0}, {1, 0, 6}}, {0, 0});
    const std::string inB = state({1, 0}, {{0, 1, -4}, {1, 0, 6}}, {2, 0});
    const std::string inC = state({2, 0}, {{0, 1, -4}, {1, 0, 6}}, {2, 1});
    const std::string inD = state({3, 1}, {{0, 1, -4}}, {5, 1});
    expectSession(load + "getInitialState\n" + "getTransitions\n" + initial + "getTransitions\n" + inB
                      + "getTransitions\n" + inC + "getTransitions\n" + inD,
                  loaded + "ok\n" + initial + "ok\n" + lines({"0"})
                      + state({0, 0}, {{0, 1, -4}, {1, 0, 6}}, {0, 0}) + lines({"1", "0 1", "."}) + inB
                      + lines({"."}) + "ok\n" + lines({"0"}) + inB + lines({"1", "0 2", "."}) + inC
                      + lines({"."}) + "ok\n" + lines({"0"}) + inC + lines({"2", "0 3", "1 1", "."}) + inD
                      + lines({"."}) + "ok\n" + lines({"1"}) + inD + lines({"."}));
}

TEST(Simulator, InitialStateTextReadBackUnchanged)
{
    // getInitialState's text, sent back, is the source of the synchronisation.
    const std::string initial = state({0, 0}, {{0, 1, 0}}, {0, 0, 0});
    const SessionResult result = runSession(loadModel("simulator") + "getTransitions\n" + initial);
    EXPECT_NE(result.output.find("ok\n2\n"), std::string::npos);
    EXPECT_NE(result.output.find(".\n0\n" + initial + "2\n0 2\n1 1\n"), std::string::npos) << result.output;
}

TEST(Simulator, EachStateReadingErrorLeavesTheRestAsCommandLines)
{
    struct Case
    {
        const char* what;
        std::string state;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"not an integer", lines({"x"}), errorFrame("Bad integer value")},
        {"end of input", "", errorFrame("Bad integer value")},
        {"negative location", lines({"-1", "0"}),
         errorFrame("Bad control state") + errorFrame("0: Unknown command")},
        {"location out of range", lines({"4", "0", "."}),
         errorFrame("State inconsistent with current system") + errorFrame("0: Unknown command")
             + errorFrame(".: Unknown command")},
        {"too many locations", lines({"0", "0", "0"}), errorFrame("No terminating . after control state")},
        {"clock index equal to the number of clocks", lines({"0", "0", ".", "2", "0", "0", "."}),
         errorFrame("State inconsistent with current system") + errorFrame("0: Unknown command")
             + errorFrame("0: Unknown command") + errorFrame(".: Unknown command")},
        {"negative clock index", lines({"0", "0", ".", "-1", "0", "0", "."}),
         errorFrame("Bad constraint") + errorFrame("0: Unknown command") + errorFrame("0: Unknown command")
             + errorFrame(".: Unknown command")},
        {"constraint not closed", lines({"0", "0", ".", "0", "1", "0", "0"}),
         errorFrame("No terminating . after constraint")},
        // A line is read as the integer it begins with: the rest of a block
        // written on one line is lost, and its "." is read as the column.
        {"a constraint block on one line", lines({"0", "0", ".", "0 1 0", ".", ".", "0", "0", "0", "."}),
         errorFrame("Bad integer value") + errorFrame(".: Unknown command") + errorFrame("0: Unknown command")
             + errorFrame("0: Unknown command") + errorFrame("0: Unknown command")
             + errorFrame(".: Unknown command")},
        {"too many values", lines({"0", "0", ".", ".", "0", "0", "0", "0", "."}),
         errorFrame("No terminating . after integer assignment") + errorFrame(".: Unknown command")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSession(loadModel("simulator") + "getTransitions\n" + c.state, SIMULATOR_LOADED + c.reply);
    }
}

TEST(ModelCheck, LettersWithoutTrace)
{
    // Over-approximation answers M for a goal it finds; a property whose
    // expression fails (a division by zero) answers E.
    expectSession(
        loadModel("counter") + modelCheck("E<> P.C") + modelCheck("A[] i < 3") + modelCheck("A[] i < 2")
            + modelCheck("E<> i == 5") + modelCheck("A[] P.A imply 1 / (10 - 10) == 0")
            + setOption("representation 3") + modelCheck("E<> P.C") + modelCheck("E<> i == 5"),
        COUNTER_LOADED + lines({"ok", "T"}) + NO_TRACE + lines({"ok", "T"}) + NO_TRACE + lines({"ok", "F"})
            + NO_TRACE + lines({"ok", "F"}) + NO_TRACE + lines({"ok", "E"}) + NO_TRACE + OPTIONS_SET
            + lines({"ok", "M"}) + NO_TRACE + lines({"ok", "F"}) + NO_TRACE);
}

// The search stops at the first failure of the model's own code and answers
// E, without a trace whatever the trace option says; what it decides before
// it meets the failing code keeps its own letter. Arithmetic wraps in 32
// bits, and only a value stored outside its variable's range fails.
TEST(ModelCheck, AFailureOfTheModelDuringTheSearchIsAnE)
{
    // A -> B at x >= 1 sets i = 1; B -> C runs the update of the case; C -> D.
    const auto model = [](const std::string& update) {
        return xmlSystem("int i; int z; int a[2]; int[-2147483647 - 1, 2147483647] w = 2147483647; clock x;\n"
                         "process P() { state A, B, C, D; init A;\n"
                         "  trans A -> B { guard x >= 1; assign i = 1; }, B -> C { assign "
                         + update + "; }, C -> D { }; }\nsystem P;");
    };
    const std::string loaded = lines({"ok", ".", "1", "i z a[0] a[1] w .", "t(0) x .", "P", "P", ".", "."});
    const int32_t max = 2147483647;
    const int32_t min = -max - 1;
    const std::string inB = state({1}, {{0, 1, -2}}, {1, 0, 0, 0, max});
    const std::string session = modelCheck("E<> P.D") + modelCheck("E<> P.B") + modelCheck("A[] i < 5")
                                + setOption("trace 1") + modelCheck("E<> P.D") + "getTransitions\n" + inB;
    // B is reached before B -> C is tried; record 3 marks the failure.
    const std::string fails = lines({"ok", "E"}) + NO_TRACE + lines({"ok", "T"}) + NO_TRACE
                              + lines({"ok", "E"}) + NO_TRACE + OPTIONS_SET + lines({"ok", "E"}) + NO_TRACE
                              + lines({"ok", "3", "."});
    const auto step = [&](const char* edge, int location, int32_t w) {
        return lines({"1", edge, "."}) + state({location}, {{0, 1, -2}}, {1, 0, 0, 0, w});
    };
    // No failure: w after B -> C as the case leaves it.
    const auto holds = [&](int32_t w) {
        return lines({"ok", "T"}) + NO_TRACE + lines({"ok", "T"}) + NO_TRACE + lines({"ok", "T"}) + NO_TRACE
               + OPTIONS_SET + lines({"ok", "T", "3 0"}) + state({0}, {{0, 1, 0}}, {0, 0, 0, 0, max})
               + step("0 1", 1, max) + step("0 2", 2, w) + step("0 3", 3, w) + lines({"."})
               + lines({"ok", "0"}) + inB + lines({"1", "0 2", "."})
               + state({2}, {{0, 1, -2}}, {1, 0, 0, 0, w}) + lines({"."});
    };
    struct Case
    {
        const char* update;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"i = i / z", fails},
        {"a[i + 1] = 1", fails},
        {"i = i * 40000", fails},  // int is [-32767, 32767]
        {"i = 1 << -i", fails},
        {"w = w + i", holds(min)},
        {"i = 65536 * 65536 + i", holds(max)},  // the product wraps to 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        expectSession(model(c.update) + session, loaded + c.reply);
    }
}

TEST(ModelCheck, LettersWithSomeTrace)
{
    // A reachable goal and a reachable violation carry the path; a
    // satisfied safety property, an unreachable goal, an error and a maybe
    // carry none. Traces are written in zone format 1 whatever zoneFormat says.
    expectSession(loadModel("counter") + setOption("trace 1") + setOption("zoneFormat 0")
                      + modelCheck("E<> P.C") + modelCheck("A[] i < 2") + modelCheck("A[] i < 3")
                      + modelCheck("E<> i == 5") + modelCheck("A[] P.A imply 1 / (10 - 10) == 0")
                      + setOption("representation 3") + modelCheck("E<> P.C"),
                  COUNTER_LOADED + OPTIONS_SET + OPTIONS_SET + lines({"ok", "T"}) + COUNTER_TRACE
                      + lines({"ok", "F"}) + COUNTER_TRACE + lines({"ok", "T"}) + NO_TRACE
                      + lines({"ok", "F"}) + NO_TRACE + lines({"ok", "E"}) + NO_TRACE + OPTIONS_SET
                      + lines({"ok", "M"}) + NO_TRACE);
}

TEST(ModelCheck, ShortestAndFastestTrace)
{
    const std::string shortest = lines({"1 0"}) + state({0}, {{0, 1, 0}}, {}) + lines({"1", "0 1", "."})
                                 + state({2}, {{0, 1, -20}}, {}) + lines({"."});
    const std::string fastest = lines({"2 0"}) + state({0}, {{0, 1, 0}}, {}) + lines({"1", "0 2", "."})
                                + state({1}, {{0, 1, -2}}, {}) + lines({"1", "0 3", "."})
                                + state({2}, {{0, 1, -4}}, {}) + lines({"."});
    expectSession(loadModel("paths") + setOption("trace 2") + modelCheck("E<> P.G") + setOption("trace 3")
                      + modelCheck("E<> P.G"),
                  PATHS_LOADED + OPTIONS_SET + lines({"ok", "T"}) + shortest + OPTIONS_SET
                      + lines({"ok", "T"}) + fastest);
}

TEST(ModelCheck, RefusedRequestsAndQueriesThatDoNotInfluenceEachOther)
{
    // Each query is judged on its own text, whatever came before it: an
    // error, a refusal, another verdict, a reused state space.
    expectSession(modelCheck("E<> P.C") + loadModel("counter") + modelCheck("E<> P.D") + modelCheck("E<> P.C")
                      + modelCheck("E<> P.C\nA[] true") + modelCheck("E<> i == 5")
                      + modelCheck("A[ P.A U P.C ]") + modelCheck("E<> (") + modelCheck("E<> P.C")
                      + modelCheck("A[] P.A imply 1 / (10 - 10) == 0") + modelCheck("E<> P.C")
                      + setOption("reuse 1") + modelCheck("E<> P.C") + modelCheck("E<> i == 5")
                      + modelCheck("E<> P.B") + "modelCheck\nE<> P.C\n",
                  errorFrame("No system received") + COUNTER_LOADED + errorFrame("P $has_no_member_named D")
                      + lines({"ok", "T"}) + NO_TRACE + errorFrame("Can only handle one property at a time")
                      + lines({"ok", "F"}) + NO_TRACE + errorFrame("$Cannot_handle_this_kind_of_formula")
                      + errorFrame("syntax error, unexpected '\\n'") + lines({"ok", "T"}) + NO_TRACE
                      + lines({"ok", "E"}) + NO_TRACE + lines({"ok", "T"}) + NO_TRACE + OPTIONS_SET
                      + lines({"ok", "T"}) + NO_TRACE + lines({"ok", "F"}) + NO_TRACE + lines({"ok", "T"})
                      + NO_TRACE + errorFrame("Protocol violation when receiving property"));
}

TEST(Readme, TheSessionOfTheReadme)
{
    // The reply file holds everything the server writes, the greeting included.
    EXPECT_EQ(sourceFile("examples/session.out"), runQuietly(sourceFile("examples/session.txt")));
}

TEST(ModelCheck, SearchSettingsRefusedForTheModelAreFramesAndTheModelStays)
{
    // difference: A -> B when x - y < 2, setting y = 3. A fastest trace is
    // refused already while the model loads, which then loads no model; with
    // other options it loads and they serve it. Difference constraints with a
    // clock set above 0 make a found goal a maybe, and under-approximation is
    // refused, the model staying loaded.
    const std::string fastest =
        errorFrame("$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints");
    const std::string loaded = lines({"ok", ".", "1", ".", "t(0) x y .", "P", "P", ".", "."});
    expectSession(setOption("trace 3") + loadModel("difference") + modelCheck("E<> P.B")
                      + setOption("trace 1") + loadModel("difference") + modelCheck("E<> P.B")
                      + setOption("representation 2") + modelCheck("E<> P.B") + setOption("representation 1")
                      + modelCheck("A[] P.A"),
                  OPTIONS_SET + fastest + errorFrame("No system received") + OPTIONS_SET + loaded
                      + lines({"ok", "M"}) + NO_TRACE + OPTIONS_SET
                      + errorFrame("$Cannot_use_under-approximation_for_system_with_expressions_over_clock_"
                                   "differences_and_non-zero_assignments_to_clocks")
                      + OPTIONS_SET + lines({"ok", "M"}) + NO_TRACE);
}

TEST(Load, EntitiesOfTheDocumentAreNeverExpanded)
{
    // The declaration is read as "int a = " whether the entity names a file
    // or a text: nothing from outside the document reaches the model.
    const std::string tail =
        "<nta><declaration>int a = &e;</declaration><template><name>P</name>"
        "<location id=\"id0\"/><init ref=\"id0\"/></template><system>system P;</system></nta>\n.\n";
    const std::string refused =
        lines({"ok", "error", "/nta/declaration.", "1 8 1 9", "syntax error, unexpected $end.", ".", "0"});
    expectSession("newXMLSystem2\n<!DOCTYPE nta [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>\n" + tail
                      + "newXMLSystem2\n<!DOCTYPE nta [<!ENTITY e \"1\">]>\n" + tail,
                  refused + refused);
}

TEST(ModelCheck, ALoopTraceFollowsItsStem)
{
    // loop: P alternates A -> B -> A at x == 1 (both locations have x <= 1),
    // the first move setting i = 1. The witness of "E[] i < 2" and the
    // counterexample of "A<> i == 5" are the stem A -> B and the loop
    // B -> A -> B: 3 transitions, 2 of them in the loop.
    const std::string trace = lines({"3 2"}) + state({0}, {{0, 1, 0}, {1, 0, 2}}, {0})
                              + lines({"1", "0 1", "."}) + state({1}, {{0, 1, 0}, {1, 0, 2}}, {1})
                              + lines({"1", "0 2", "."}) + state({0}, {{0, 1, 0}, {1, 0, 2}}, {1})
                              + lines({"1", "0 1", "."}) + state({1}, {{0, 1, 0}, {1, 0, 2}}, {1})
                              + lines({"."});
    expectSession(loadModel("loop") + modelCheck("A<> P.B") + setOption("trace 1") + modelCheck("E[] i < 2")
                      + modelCheck("A<> i == 5") + modelCheck("P.A --> P.B"),
                  lines({"ok", ".", "1", "i .", "t(0) x .", "P", "P", ".", "."}) + lines({"ok", "T"})
                      + NO_TRACE + OPTIONS_SET + lines({"ok", "T"}) + trace + lines({"ok", "F"}) + trace
                      + lines({"ok", "T"}) + NO_TRACE);
}

// State lines were once cut after 98 characters: a location or a bound
// behind 98 blanks read as a blank line ("Bad integer value"), and the rest
// of the request came back as commands.
TEST(Simulator, PaddedStateLinesAreReadWhole)
{
    // counter: P in B with 0 <= x <= 3 and i = 1. B -> C (x <= 1) is taken
    // from 0 <= x <= 1 and its target is delayed; from 1 < x <= 3 nothing is
    // ever enabled.
    const std::string records = lines({"0"}) + state({1}, {{0, 1, 0}, {1, 0, 2}}, {1})
                                + lines({"1", "0 2", "."}) + state({2}, {{0, 1, 0}}, {2}) + lines({"1"})
                                + state({1}, {{0, 1, -1}, {1, 0, 6}}, {1}) + lines({"."});
    struct Case
    {
        std::size_t before;
        std::size_t after;
    };
    for (const Case& c : std::vector<Case>{{0, 0}, {97, 0}, {98, 0}, {4096, 0}, {0, 4096}, {300, 300}}) {
        SCOPED_TRACE(std::to_string(c.before) + " blanks before, " + std::to_string(c.after) + " after");
        const auto pad = [&](const std::string& line) {
            return std::string(c.before, ' ') + line + std::string(c.after, ' ');
        };
        expectSession(loadModel("counter") + "getTransitions\n"
                          + lines({pad("1"), ".", "0", "1", "0", ".", "1", "0", pad("6"), ".", ".", "1", "."})
                          + "getInitialState\n",
                      COUNTER_LOADED + "ok\n" + records + "ok\n" + state({0}, {{0, 1, 0}}, {0}));
    }
}

// Regression: a clock set beyond 1073741822 wrapped its bound in the zone,
// and "E<> P.B && x < 5" answered T. A value that can never fit refuses the
// model; one that is out of range only at run time fails the query and the
// simulator step; the value at the limit is kept exactly.
TEST(ModelCheck, ClockResetsOutsideTheClockRange)
{
    auto model = [](const std::string& declarations, const std::string& reset) {
        return "clock x; " + declarations + "process P() { state A, B; init A; trans A -> B { assign " + reset
               + "; }; } system P;";
    };
    const std::string beyond = model("", "x = 2000000000");
    const std::string column = std::to_string(beyond.find("x = 2000000000") + 1);
    const std::string endColumn = std::to_string(beyond.find("x = 2000000000") + 1 + 14);
    const std::string refused = lines({"ok", "error", "/nta/system.", "1 " + column + " 1 " + endColumn,
                                       "$Out_of_range_clock_assignment.", ".", "0"});

    const std::string loaded = lines({"ok", ".", "1", ".", "t(0) x .", "P", "P", ".", "."});
    const std::string loadedWithV = lines({"ok", ".", "1", "v .", "t(0) x .", "P", "P", ".", "."});
    const std::string initial = state({0}, {{0, 1, 0}}, {});
    const std::string initialWithV = state({0}, {{0, 1, 0}}, {2147483647});
    // x >= 1073741822 after the delay in B: the raw bound -2147483643 on the wire.
    const std::string atTheLimit =
        lines({"0"}) + initial + lines({"1", "0 1", "."}) + state({1}, {{0, 1, -2147483644}}, {}) + ".\n";

    struct Case
    {
        const char* what;
        std::string model;
        std::string requests;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"a value that can never fit is a load diagnostic", beyond, modelCheck("E<> P.B && x < 5"),
         refused + errorFrame("No system received")},
        {"a value out of range at run time fails the query and the step, and the server goes on",
         model("int[0,2147483647] v = 2147483647; ", "x = v"),
         modelCheck("E<> P.B && x < 5") + "getTransitions\n" + initialWithV + modelCheck("E<> P.A"),
         loadedWithV + lines({"ok", "E"}) + NO_TRACE + lines({"ok", "3", "."}) + lines({"ok", "T"})
             + NO_TRACE},
        {"the value at the limit is kept exactly", model("", "x = 1073741822"),
         modelCheck("E<> P.B && x < 5") + modelCheck("E<> P.B && x == 1073741822") + "getTransitions\n"
             + initial,
         loaded + lines({"ok", "F"}) + NO_TRACE + lines({"ok", "T"}) + NO_TRACE + "ok\n" + atTheLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectSession(xmlSystem(c.model) + c.requests, c.reply);
    }
}
