/*
 * Prints the failed check's location and condition to standard error and flushes it before
 * std::abort ends the process.
 */
#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace base
{
    void checkFailed(const char* file, int line, const char* condition)
    {
        std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
        std::fflush(stderr);
        std::abort();
    }
}
