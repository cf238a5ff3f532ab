#ifndef ZALMIR_VERIFIER_CHECKER_OPTIONS_H
#define ZALMIR_VERIFIER_CHECKER_OPTIONS_H

#include <cstdint>

/// The option record through which the server configures a model checker.
/// The server keeps one instance for the whole process and changes it with
/// "setOptions"; a ModelChecker copies it when it is constructed, so later
/// changes never reach a checker that already exists. Copied by value.
///
/// The start values are the server's, not the defaults that "getOptionsInfo"
/// advertises (representation 0 and reuse true there).
struct CheckerOptions
{
    /// State representation: 0 DBM, 1 compact, 2 under-approximation, 3 over-approximation.
    int32_t representation = 1;
    /// Search order: 0 breadth-first, 1 depth-first, 2 random depth-first.
    int32_t order = 0;
    /// 0 no trace, 1 some trace, 2 optimal trace.
    int32_t traceKind = 0;
    /// Criterion of an optimal trace: 0 none, 1 fastest, 3 shortest.
    int32_t traceCriterion = 0;
    /// State-space reduction: 0 none, 1 conservative, 2 aggressive.
    int32_t reduction = 1;
    /// Base-2 logarithm of the size in bits of the search's hash table, 5 to 32.
    int32_t hashsize = 27;
    /// Reuse of the explored state space between queries.
    bool reuse = false;
    /// Never changed by the server; the search runs silently unless it is set.
    bool verbose = false;
    /// 0 automatic, 1 none, 2 difference, 3 local, 4 lower/upper.
    int32_t extrapolation = 0;
};

#endif
