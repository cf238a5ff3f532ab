#ifndef ZALMIR_VERIFIER_INTERIM_REACHABILITY_H
#define ZALMIR_VERIFIER_INTERIM_REACHABILITY_H

// INTERIM: a plain forward search that stands in for the reachability
// search while that one is being written; the model checker makes its
// search only through newInterimReachabilityFilter, so swapping it is one
// line. It wires the registry's stages like the full search:
//
//   [observable] -> [progress] -> transition -> copy -> successor -> [sorting]
//     -> [trace store] -> delay -> [symmetry] -> [extrapolation] -> list
//   list -> successor-to-state -> query -> sink
//
// Unlike the full search it never re-examines the states a previous run
// stored (it has no transient-step expansion): every put empties the list
// first, so a kept search explores anew and its verdict stays exact.

#include "verifier/pipeline.h"

class FilterConfiguration;
class SymbolicState;

/// A new search over the registry's stages; the caller owns it.
pipeline::Filter<SymbolicState, SymbolicState>*
newInterimReachabilityFilter(FilterConfiguration* configuration);

#endif
