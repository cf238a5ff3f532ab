#include "compiler/model_links.h"

#include "model/exceptions.h"

// Weak defaults: replaced by the definitions that come with the model's
// Location and SymbolicState classes.

__attribute__((weak)) bool zoneSatisfies(SymbolicState*, int32_t, int32_t, int32_t)
{
    return true;
}

__attribute__((weak)) const std::string& getLocationName(const Location&)
{
    throw Bug("Location details are not linked.");
}

__attribute__((weak)) bool isUrgentLocation(const Location&)
{
    throw Bug("Location details are not linked.");
}

__attribute__((weak)) bool isCommittedLocation(const Location&)
{
    throw Bug("Location details are not linked.");
}
