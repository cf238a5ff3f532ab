// Under representation 3 (the convex hull) a search approximates upwards: a
// witness or counterexample it finds is only "maybe", and finding none is a
// definite answer because the search explored everything its store covers.
// The store of the liveness search once held hulls over zones it had
// explored apart, covering a gap that nothing explored, and a state in that
// gap was dropped as covered: a definite wrong verdict.
//
// hull_gap: A (x <= 5) goes to the urgent B at x <= 1 and at 1 < x < 3, and
// at any x to the urgent W, which goes on to B; B goes to E (where time
// diverges) at 1 < x < 3 and to D otherwise. The formula keeps W only at
// x <= 1 or x >= 3, so the successor B of W is {x <= 1} and {3 <= x <= 5},
// one state of two DBMs. hull_gap_beside: the same beside an idle process.
// hull_gap_path: B entered at x <= 1 comes back through D (x <= 5) at
// x >= 3, two zones of B explored apart on one path, before A enters B at
// 1 < x < 3, whence E.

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

    const std::string GAP_FORMULA = "P.A || P.B || P.E || (P.W && (x <= 1 || x >= 3))";
    const std::string GAP_QUERIES[3] = {"E[] " + GAP_FORMULA, "A<> !(" + GAP_FORMULA + ")",
                                        "P.A --> !(" + GAP_FORMULA + ")"};
    const std::string PATH_QUERIES[3] = {"E[] !P.F", "A<> P.F", "P.A --> P.F"};

    const std::string ONE_PROCESS_LOADED = lines({"ok", ".", "1", ".", "t(0) x .", "P", "P", ".", "."});
    const std::string TWO_PROCESSES_LOADED =
        lines({"ok", ".", "1", ".", "t(0) x .", "P", "P", ".", "Q", "Q", ".", "."});

    /// Each model's three questions and their verdicts: the exact ones
    /// (representation 1), then the hull's, which found a witness (E[]) or
    /// counterexample (A<>, -->) and so may only say "maybe".
    struct Case
    {
        const char* model;
        const std::string& loaded;
        const std::string* queries;  ///< three
        const char* exact[3];
    };
}

// Regression: the hull's answers were F, T and T, denying a witness that exists.
TEST(OverApproximation, TheHullCoversOnlyWhatTheSearchExplored)
{
    const Case cases[] = {
        {"hull_gap", ONE_PROCESS_LOADED, GAP_QUERIES, {"T", "F", "F"}},
        {"hull_gap_beside", TWO_PROCESSES_LOADED, GAP_QUERIES, {"T", "F", "F"}},
        {"hull_gap_path", ONE_PROCESS_LOADED, PATH_QUERIES, {"T", "F", "F"}},
    };
    for (const Case& c : cases) {
        for (const char* representation : {"representation 1", "representation 3"}) {
            for (const char* more : {"", "\norder 1", "\norder 2", "\nreuse 1", "\nextrapolation 2"}) {
                const std::string options = std::string(representation) + more;
                SCOPED_TRACE(std::string(c.model) + ", " + options);
                const bool hull = std::string(representation) == "representation 3";
                std::string input = setOption(options) + loadModel(c.model);
                std::string output = GREETING + OPTIONS_SET + c.loaded;
                for (int q = 0; q < 3; ++q) {
                    input += modelCheck(c.queries[q]);
                    output += answer(hull ? "M" : c.exact[q]);
                }
                EXPECT_EQ(output, runQuietly(input));
            }
        }
    }
}
