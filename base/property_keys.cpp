/*
 * Gives each property key its one constant string object.
 */
#include "base/property_keys.h"

namespace base
{
    const char* const EXACT_RELATION = "base:EXACT_RELATION";
    const char* const FLAG = "base:FLAG";
    const char* const SIZE = "base:SIZE";
}
