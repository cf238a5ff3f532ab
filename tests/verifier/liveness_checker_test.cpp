// The liveness checker ("E[]", "A<>") on compiled models with verdicts
// derived by hand, driven the way the model checker drives it: search
// properties, a sink that keeps the witness and stops the search, prepare,
// one put of the initial state, finish.

#include "liveness_search.h"

#include "verifier/dfs_stack.h"
#include "verifier/liveness_checker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace liveness_test;

namespace
{
    struct Case
    {
        const char* model;
        const char* property;
        bool found;  ///< a witness path exists
    };

    const char* const ONE_LOCATION = "clock x; process P() { state A; init A; } system P;";
    const char* const TIME_LOCK = "clock x; process P() { state A { x <= 5 }; init A; } system P;";
    const char* const RESET_LOOP =
        "clock x; process P() { state A { x <= 5 }; init A; trans A -> A { assign x = 0; }; } system P;";
    // The loop needs no time: from x in [2, 3] it can be taken forever, a
    // cycle in part of the entry's zone [0, 3] only.
    const char* const ZENO_PART =
        "clock x; process P() { state A; init A; trans A -> A { guard x >= 2; }; } system P;";
    // Every round takes a time unit and x is never reset: at most three
    // rounds inside x <= 3. The third successor meets the second on the
    // stack with a common point, but the backward refinement empties it.
    const char* const TIMED_ROUNDS = "clock x, y; process P() { state A; init A;"
                                     " trans A -> A { guard y >= 1; assign y = 0; }; } system P;";
    const char* const FORCED_EXIT = "clock x; process P() { state A { x <= 1 }, B; init A;"
                                    " trans A -> B { guard x == 1; }; } system P;";
    const char* const TWO_STEP_CYCLE =
        "clock x; process P() { state A { x <= 2 }, B { x <= 4 }; init A;"
        " trans A -> B { guard x >= 1; }, B -> A { guard x >= 3; assign x = 0; };"
        " } system P;";
}

TEST_F(LivenessSearch, VerdictsOfSmallModels)
{
    const Case cases[] = {
        // Nothing ever happens: the start state is both a deadlock and unbounded.
        {ONE_LOCATION, "E[] true", true},
        {ONE_LOCATION, "A<> x > 3", false},  // time cannot be kept below 3
        {TIME_LOCK, "E[] true", true},
        {TIME_LOCK, "E[] x <= 5", true},  // a time-lock at x = 5 with psi still true
        {TIME_LOCK, "E[] x < 5", false},  // time reaches 5 outside psi
        {RESET_LOOP, "E[] true", true},
        {RESET_LOOP, "A<> x >= 5", true},  // the loop resets x before 5 forever
        {ZENO_PART, "E[] x <= 3", true},
        {ZENO_PART, "E[] x <= 1", false},  // the loop needs x >= 2 and time leaves x <= 1
        {TIMED_ROUNDS, "E[] x <= 3", false},
        {TIMED_ROUNDS, "E[] x <= 3 && y <= 1", false},
        {FORCED_EXIT, "A<> P.B", false},
        {FORCED_EXIT, "E[] P.A", false},
        {TWO_STEP_CYCLE, "E[] P.A || P.B", true},
        {TWO_STEP_CYCLE, "A<> P.B", false},    // A must be left at x in [1, 2]
        {TWO_STEP_CYCLE, "E[] x <= 3", true},  // B is left at x = 3
        {TWO_STEP_CYCLE, "E[] x < 3", false},
        {TWO_STEP_CYCLE, "E[] P.A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + "  " + c.property);
        reset();
        load(c.model);
        const Outcome outcome = check(c.property);
        EXPECT_EQ(c.found, outcome.found);
    }
}
