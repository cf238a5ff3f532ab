// Liveness formulas whose clock bounds overlap or touch ("x <= 1 || x >= 1")
// restrict a successor to a zone of several DBMs. The search must take each
// successor whole: its pieces share their discrete part and, where they
// meet, their valuations, and once closed a false cycle with each other.
// Through the real server, the verdicts must be those of the same set of
// valuations written without the overlap.
//
// idle: one location, no edge, no invariant. urgent_increment: the urgent
// l0 goes to l1 with v = v + 1 (int[0,4] v = 3). forced_exit: l0 (x <= 2)
// must go on to l1. reset_loop_two_clocks: l0 (x <= 3) goes to l1 with
// y = 0, and l1 loops at y >= 1 resetting y. split_witness: A (x <= 5) goes
// to the urgent B, and B to C (where time diverges) at x >= 3 and to D at
// x <= 1. split_covered: the same with a second edge A -> B at x <= 1.

#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    std::string answer(const char* letter)
    {
        return lines({"ok", letter}) + NO_TRACE;
    }

    void expectSession(const std::string& input, const std::string& output)
    {
        EXPECT_EQ(GREETING + output, runQuietly(input));
    }

    const std::string IDLE_LOADED = lines({"ok", ".", "1", ".", "t(0) x .", "P", "P", ".", "."});
    const std::string URGENT_LOADED = lines({"ok", ".", "1", "v .", "t(0) x .", "P", "P", ".", "."});
    const std::string TWO_CLOCKS_LOADED = lines({"ok", ".", "1", ".", "t(0) x y .", "P", "P", ".", "."});

    // The witness of "E[] x < 3 || x > 1" (a tautology): from l0 at x = 0,
    // where time may not pass, to l1, where time diverges inside it.
    const std::string URGENT_WITNESS = lines({"1 0"}) + state({0}, {{0, 1, 0}, {1, 0, 0}}, {3})
                                       + lines({"1", "0 1", "."}) + state({1}, {{0, 1, 0}}, {4})
                                       + lines({"."});
}

// Regression: the pieces {x <= 1} and {x >= 1} of one successor met on the
// stack and closed a cycle, so "E[]" over a set that time leaves answered T
// with a path end at the initial state as its witness, and "A<>" answered F.
TEST(OverlappingBounds, VerdictsAreThoseOfTheSetWrittenWithoutOverlap)
{
    for (const char* option : {"", "order 1", "extrapolation 2", "trace 1"}) {
        SCOPED_TRACE(option);
        const std::string prefix = *option == 0 ? "" : setOption(option);
        const std::string set = *option == 0 ? "" : OPTIONS_SET;
        expectSession(prefix + loadModel("idle") + modelCheck("E[] x <= 2 && (x <= 1 || x >= 1)")
                          + modelCheck("E[] x <= 2") + modelCheck("A<> x > 2 || !(x <= 1 || x >= 1)"),
                      set + IDLE_LOADED + answer("F") + answer("F") + answer("T"));

        // Stepping back through l0 -> l1 ran v = v + 1 a second time, on v = 4.
        const std::string witness = std::string(option) == "trace 1" ? URGENT_WITNESS : NO_TRACE;
        expectSession(prefix + loadModel("urgent_increment") + modelCheck("E[] x < 3 || x > 1")
                          + modelCheck("E[] true"),
                      set + URGENT_LOADED + lines({"ok", "T"}) + witness + lines({"ok", "T"}) + witness);

        expectSession(prefix + loadModel("forced_exit") + modelCheck("E[] P.l0 && (x < 1 || x > 0)")
                          + modelCheck("E[] P.l0"),
                      set + IDLE_LOADED + answer("F") + answer("F"));

        // The extrapolation with difference constraints cuts zones into one
        // state per DBM; with two clocks they stay apart.
        expectSession(prefix + loadModel("reset_loop_two_clocks")
                          + modelCheck("E[] x <= 2 && (x <= 1 || x >= 1)")
                          + modelCheck("A<> x > 2 || !(y <= 1 || y >= 1)")
                          + modelCheck("P.l0 --> x > 5 || !(x <= 1 || x >= 1)")
                          + modelCheck("P.l1 --> x > 5 || !(y <= 1 || y >= 1)"),
                      set + TWO_CLOCKS_LOADED + answer("F") + answer("T") + answer("T") + answer("T"));
    }
}

// The witness of "E[] P.A || P.C || (P.B && (x <= 1 || x >= 3))" lies in one
// piece of B's zone {x <= 1} and {3 <= x <= 5}: the pieces are joined whole,
// not kept one alone, and a zone of two DBMs whose first the search already
// stored (B at x <= 1, split_covered) goes on with its second.
TEST(OverlappingBounds, AWitnessInOnePieceOfASplitSuccessorIsFound)
{
    const std::string query = modelCheck("E[] P.A || P.C || (P.B && (x <= 1 || x >= 3))");
    // A at x in [0, 5], B there (the first edge), C from x >= 3 on.
    auto witness = [](const char* edgeToC) {
        return lines({"2 0"}) + state({0}, {{0, 1, 0}, {1, 0, 10}}, {}) + lines({"1", "0 1", "."})
               + state({1}, {{0, 1, 0}, {1, 0, 10}}, {}) + lines({"1", edgeToC, "."})
               + state({2}, {{0, 1, -6}}, {}) + lines({"."});
    };
    for (const char* option : {"", "extrapolation 2", "order 1", "reuse 1", "extrapolation 2\ntrace 1"}) {
        SCOPED_TRACE(option);
        const std::string prefix = *option == 0 ? "" : setOption(option);
        const std::string set = *option == 0 ? "" : OPTIONS_SET;
        const bool traced = std::string(option).find("trace") != std::string::npos;
        const std::string satisfied = lines({"ok", "T"});
        expectSession(prefix + loadModel("split_witness") + query,
                      set + IDLE_LOADED + satisfied + (traced ? witness("0 2") : NO_TRACE));
        expectSession(prefix + loadModel("split_covered") + query,
                      set + IDLE_LOADED + satisfied + (traced ? witness("0 3") : NO_TRACE));
    }
}
