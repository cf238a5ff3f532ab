#ifndef ZALMIR_VERIFIER_CHECKER_OPTIONS_H
#define ZALMIR_VERIFIER_CHECKER_OPTIONS_H

#include <cstdint>

namespace verifier
{
    /// Values of CheckerOptions::representation: how the passed states are kept.
    enum RepresentationOption : int32_t
    {
        REPRESENTATION_DBM = 0,                  ///< every zone as a copy of its DBM
        REPRESENTATION_COMPACT = 1,              ///< zones as minimal graphs, integers compressed
        REPRESENTATION_UNDER_APPROXIMATION = 2,  ///< bit-state hashing: states may be missed
        REPRESENTATION_OVER_APPROXIMATION = 3,   ///< one convex hull per discrete part
    };

    /// Values of CheckerOptions::order: the order in which the search explores.
    enum OrderOption : int32_t
    {
        ORDER_BREADTH_FIRST = 0,
        ORDER_DEPTH_FIRST = 1,
        ORDER_RANDOM_DEPTH_FIRST = 2,        ///< depth-first, each state's successors shuffled
        ORDER_SMALLEST_COST_FIRST = 3,       ///< by the pruning cost; needs an optimality criterion
        ORDER_CHEAPEST_SUCCESSOR_FIRST = 4,  ///< depth-first, cheapest successor first; needs a criterion
    };

    /// Values of CheckerOptions::traceKind.
    enum TraceKindOption : int32_t
    {
        TRACE_NONE = 0,
        TRACE_SOME = 1,
        TRACE_OPTIMAL = 2,  ///< optimal by traceCriterion
    };

    /// Values of CheckerOptions::traceCriterion. The protocol never asks for
    /// the slowest trace; the checker still refuses it where it refuses the fastest.
    enum TraceCriterionOption : int32_t
    {
        CRITERION_NONE = 0,
        CRITERION_FASTEST = 1,  ///< least global time, kept by the hidden clock "#tau"
        CRITERION_SLOWEST = 2,
        CRITERION_SHORTEST = 3,  ///< fewest transitions, counted by the meta variable "#depth"
    };

    /// Values of CheckerOptions::reduction: which states the search may leave
    /// out of the passed list.
    enum ReductionOption : int32_t
    {
        REDUCTION_NONE = 0,
        REDUCTION_CONSERVATIVE = 1,  ///< transient states where a process is committed
        REDUCTION_AGGRESSIVE = 2,    ///< every transient state
    };

    /// Values of CheckerOptions::extrapolation.
    enum ExtrapolationOption : int32_t
    {
        EXTRAPOLATION_AUTOMATIC = 0,    ///< by the model and the query, see ModelChecker::setup
        EXTRAPOLATION_NONE = 1,         ///< only the hidden clock loses its upper bounds
        EXTRAPOLATION_DIFFERENCE = 2,   ///< sound with difference constraints
        EXTRAPOLATION_LOCAL = 3,        ///< maximal bounds per location
        EXTRAPOLATION_LOWER_UPPER = 4,  ///< lower and upper bounds per location
    };

    /// The option record through which the server configures a model checker.
    /// The server keeps one instance for the whole process and changes it with
    /// "setOptions"; a ModelChecker copies it when it is constructed, so later
    /// changes never reach a checker that already exists. Copied by value.
    ///
    /// The start values are the server's, not the defaults that "getOptionsInfo"
    /// advertises (representation 0 and reuse true there). The option words are
    /// plain numbers, as the protocol gives them; the enums above name them.
    struct CheckerOptions
    {
        /// State representation (RepresentationOption).
        int32_t representation = REPRESENTATION_COMPACT;
        /// Search order (OrderOption).
        int32_t order = ORDER_BREADTH_FIRST;
        /// Trace requested (TraceKindOption).
        int32_t traceKind = TRACE_NONE;
        /// Criterion of an optimal trace (TraceCriterionOption).
        int32_t traceCriterion = CRITERION_NONE;
        /// State-space reduction (ReductionOption).
        int32_t reduction = REDUCTION_CONSERVATIVE;
        /// Base-2 logarithm of the size in bits of the search's hash table, 5 to 32.
        int32_t hashsize = 27;
        /// Reuse of the explored state space between queries.
        bool reuse = false;
        /// Never changed by the server; the search runs silently unless it is set.
        bool verbose = false;
        /// Extrapolation (ExtrapolationOption).
        int32_t extrapolation = EXTRAPOLATION_AUTOMATIC;
    };
}

#endif
