/*
 * Supplies processor time and a terminal spinner whose dumb-terminal flag and counter live in
 * function-local statics, so both are set up on first call and callers may overwrite them through
 * the returned references.
 */
#include "base/timing.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

double cpu_time()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

bool& dumbTerminal()
{
    static bool dumb = [] {
        const char* term = std::getenv("TERM");
        return term != nullptr && std::strcmp(term, "dumb") == 0;
    }();
    return dumb;
}

uint32_t& spinnerCounter()
{
    static uint32_t counter = 0;
    return counter;
}

void spinner_step(FILE* file)
{
    static const char characters[] = "|/-\\";
    if (dumbTerminal() || !isatty(fileno(file))) {
        return;
    }
    uint32_t& counter = spinnerCounter();
    std::fprintf(file, "%c\b", characters[counter % 4]);
    ++counter;
    std::fflush(file);
}
