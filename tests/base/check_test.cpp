// The check macros: a failed check names file, line and condition and
// aborts; a check that is off costs nothing and evaluates nothing.

#include "base/check.h"

#include <gtest/gtest.h>

TEST(CheckDeathTest, FailedCheckReportsFileLineAndConditionAndAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int three = 3;
    EXPECT_DEATH(ZALMIR_CHECK_ALWAYS(1 + 1 == three),
                 "check_test\\.cpp:[0-9]+: check failed: 1 \\+ 1 == three");
    EXPECT_DEATH(base::checkFailed("a.cpp", 7, "i < dim"), "^a\\.cpp:7: check failed: i < dim\n$");
}

TEST(Check, ConditionRunsOnceWhenOnAndNeverWhenOff)
{
    int calls = 0;
    ZALMIR_CHECK_ALWAYS(++calls == 1);
    EXPECT_EQ(calls, 1);
    ZALMIR_CHECK_NEVER(++calls == 100);
    EXPECT_EQ(calls, 1) << "a check that is off must not evaluate its condition";
#ifdef NDEBUG
    ZALMIR_CHECK(++calls == 100);
    EXPECT_EQ(calls, 1);
#else
    ZALMIR_CHECK(++calls == 2);
    EXPECT_EQ(calls, 2);
#endif
}
