#ifndef ZALMIR_COMPILER_MODEL_LINKS_H
#define ZALMIR_COMPILER_MODEL_LINKS_H

// What compiled code needs of the model classes that own locations and
// zones (Location, SymbolicState) and that the compiler sees only as
// forward declarations. Each is a free function with a weak default in
// model_links.cpp; the model defines the real one beside the class, and the
// linker prefers it.

#include <cstdint>
#include <string>

class Location;
class SymbolicState;

/// True when some point of the state's zone satisfies clock i - clock j
/// within rawBound (a raw DBM bound). The default, used while no symbolic
/// state is linked, answers true, as for a view without a zone.
bool zoneSatisfies(SymbolicState* state, int32_t i, int32_t j, int32_t rawBound);

/// The location's name. The default throws Bug (no location class linked).
const std::string& getLocationName(const Location& location);
/// The location's urgent flag. The default throws Bug.
bool isUrgentLocation(const Location& location);
/// The location's committed flag. The default throws Bug.
bool isCommittedLocation(const Location& location);

#endif
