// Loops whose every pass widens a zone, searched breadth-first through the
// real server: each pass gives a state that swallows the one before and
// takes over its key, and the search must go on from the widest of them.
//
// widening_loop: A (x <= 3) loops resetting x while c grows, so the zone of
// A widens by 3 on each pass; B needs c > 9, three passes away. It declares
// a progress measure over v, which no edge changes: one layer of the
// sweep-line search holds every state. widening_loop_meta: the same loop
// with a progress measure over a meta variable that the loop sets, so the
// widened state lies in a later layer than the one it swallows; B needs
// c > 4. urgent_reset_loop: A (c <= 5) goes to the urgent U and back, and
// from c >= 4 also resets c; B needs x >= 8, so only the wider returns to A
// lead on, and the first return is equal to a state already explored.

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
}

// Regression: the third pass was stored but never explored when a progress
// measure was declared (B "not reachable", c > 8 reachable but not c > 9).
TEST(GrowingZones, TheSweepLineSearchExploresTheWidestPass)
{
    expectSession(loadModel("widening_loop") + modelCheck("E<> P.B"),
                  lines({"ok", ".", "1", "v .", "t(0) c P.x .", "P", "T", ".", "."}) + answer("T"));

    // Under every setting that searched breadth-first and answered F.
    std::string input = loadModel("widening_loop");
    std::string output = lines({"ok", ".", "1", "v .", "t(0) c P.x .", "P", "T", ".", "."});
    for (const char* option : {"reduction 0", "reduction 2", "representation 0", "extrapolation 1",
                               "extrapolation 2", "reuse 1"}) {
        input += setOption(option) + modelCheck("E<> c > 9") + modelCheck("A[] !P.B");
        output += OPTIONS_SET + answer("T") + answer("F");
    }
    expectSession(input, output);
}

// Regression: a widened state whose meta value put it in a later layer than
// the explored state it swallowed was never explored.
TEST(GrowingZones, AWidenedStateInAnotherLayerIsExplored)
{
    expectSession(loadModel("widening_loop_meta") + modelCheck("E<> P.B"),
                  lines({"ok", ".", "1", "m .", "t(0) c P.x .", "P", "T", ".", "."}) + answer("T"));
}

// Regression: bit-state hashing answered M at every table size: the waiting
// entry kept the bit of the state it was queued with, which was set, so the
// wider state that took over its key was skipped.
TEST(GrowingZones, BitStateHashingExploresAWidenedStateUnderItsOwnBit)
{
    std::string input = setOption("representation 2") + loadModel("urgent_reset_loop");
    std::string output = OPTIONS_SET + lines({"ok", ".", "1", ".", "t(0) c P.x .", "P", "T", ".", "."});
    for (const char* size : {"hashsize 12", "hashsize 27"}) {
        input += setOption(size) + modelCheck("E<> P.B");
        output += OPTIONS_SET + answer("T");
    }
    expectSession(input, output);
}
