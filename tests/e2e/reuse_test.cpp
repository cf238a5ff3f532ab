// Sessions of many queries with "reuse" on, as a front end sends them: a
// search kept between queries must answer each one as a fresh search would,
// also where the model's progress measure makes the search forget the states
// it has passed, and with options changed between the queries.

#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // P counts i up to 2, falls back to i = 0 once (setting j = 1) and counts
    // up again: (i, j) takes the six values of {0, 1, 2} x {0, 1}, each on one
    // path only. The fall is a regress of the progress measure i.
    const std::string COUNTER = sourceFile("tests/verifier/models/progress_counter.xml");
    const std::string PROGRESS = " progress { i; }";

    std::string load(const std::string& document)
    {
        return "newXMLSystem2\n" + document + ".\n";
    }

    /// The model without its progress measure.
    std::string withoutProgress()
    {
        std::string document = COUNTER;
        const size_t at = document.find(PROGRESS);
        EXPECT_NE(std::string::npos, at);
        return document.erase(at, PROGRESS.size());
    }

    const std::string LOADED = lines({"ok", ".", "1", "i j .", "t(0) .", "P", "P", ".", "."});
    std::string answer(const char* letter)
    {
        return lines({"ok", letter}) + NO_TRACE;
    }

    std::string state(int i, int j)
    {
        return lines({"0", ".", ".", std::to_string(i), std::to_string(j), "."});
    }

    /// The one path from the initial state through the given (i, j) values:
    /// edge 1 counts up, edge 2 falls back.
    std::string trace(const std::vector<std::pair<int, int>>& values)
    {
        std::string text =
            std::to_string(values.size() - 1) + " 0\n" + state(values[0].first, values[0].second);
        for (size_t k = 1; k < values.size(); ++k) {
            const bool fall = values[k].second != values[k - 1].second;
            text += lines({"1", fall ? "0 2" : "0 1", "."}) + state(values[k].first, values[k].second);
        }
        return text + ".\n";
    }

    void expectSession(const std::string& input, const std::string& output)
    {
        EXPECT_EQ(GREETING + output, runQuietly(input));
    }
}

// Reuse over a sweep-line search answered F F F T: the first query's search
// had forgotten the layers it passed, and the later ones never saw them.
TEST(Reuse, LaterQueriesSeeTheStatesAnEarlierSweepPassed)
{
    expectSession(setOption("reuse 1") + load(COUNTER) + modelCheck("E<> j == 5")
                      + modelCheck("E<> i == 0 && j == 1") + modelCheck("E<> i == 1 && j == 1")
                      + modelCheck("A[] not (i == 0 && j == 1)"),
                  OPTIONS_SET + LOADED + answer("F") + answer("T") + answer("T") + answer("F"));
}

// Options changed between queries rebuild the search; the traces are the
// model's only paths whichever search found them.
TEST(Reuse, TracesAndVerdictsWithOptionsChangedBetweenQueries)
{
    const std::string toI1J1 = trace({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}});
    const std::string toI0J1 = trace({{0, 0}, {1, 0}, {2, 0}, {0, 1}});
    const std::string toI2J1 = trace({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}});
    for (const std::string& document : {COUNTER, withoutProgress()}) {
        SCOPED_TRACE(document);
        expectSession("setOptions\nreuse 1\ntrace 1\n.\n" + load(document) + modelCheck("E<> j == 5")
                          + modelCheck("E<> i == 1 && j == 1") + setOption("order 1")
                          + modelCheck("E<> i == 0 && j == 1") + modelCheck("A[] not (i == 2 && j == 1)")
                          + setOption("reuse 0") + modelCheck("E<> i == 2 && j == 0")
                          + setOption("representation 0") + setOption("reuse 1") + modelCheck("E<> j == 5")
                          + modelCheck("A[] not (i == 0 && j == 1)"),
                      OPTIONS_SET + LOADED + answer("F") + lines({"ok", "T"}) + toI1J1 + OPTIONS_SET
                          + lines({"ok", "T"}) + toI0J1 + lines({"ok", "F"}) + toI2J1 + OPTIONS_SET
                          + lines({"ok", "T"}) + trace({{0, 0}, {1, 0}, {2, 0}}) + OPTIONS_SET + OPTIONS_SET
                          + answer("F") + lines({"ok", "F"}) + toI0J1);
    }
}
