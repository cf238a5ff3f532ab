#ifndef ZALMIR_VERIFIER_SEARCH_PROPERTIES_H
#define ZALMIR_VERIFIER_SEARCH_PROPERTIES_H

// The vocabulary shared by all stages: the names under which the filter
// registry makes stages, and the keys of setProperty.
//
// Every key is ONE constant object of the engine and is compared by
// address, never by text: a stage tests `key == verifier::STOP`, and every
// caller, the server included, passes these objects. A string built
// elsewhere with the same text is a different key and is ignored.
// Filter names, in contrast, are looked up by their text in the registry.

#include <cstddef>

namespace verifier
{
    // Filter names.
    extern const char* const EXTRAPOLATION_FILTER;             ///< "extrapolation-filter"
    extern const char* const DIFFERENCE_EXTRAPOLATION_FILTER;  ///< "difference-extrapolation-filter"
    extern const char* const LOCAL_EXTRAPOLATION_FILTER;       ///< "local-extrapolation-filter"
    extern const char* const LU_LOCAL_EXTRAPOLATION_FILTER;    ///< "lu-local-extrapolation-filter"
    extern const char* const DELAY_FILTER;                     ///< "delay-filter"
    extern const char* const SUCCESSOR_FILTER;                 ///< "successor-filter"
    extern const char* const TRANSITION_FILTER;                ///< "transition-filter"
    extern const char* const TRACESTORE_FILTER;                ///< "tracestore-filter"
    extern const char* const PROGRESS_FILTER;                  ///< "progress-filter"
    extern const char* const SORTING_FILTER;                   ///< "sorting-filter"
    extern const char* const COPY_FILTER;                      ///< "copy-filter"
    extern const char* const PRIORITY_FILTER;                  ///< "priority-filter"
    extern const char* const EXPANSION_FILTER;                 ///< "expansion-filter"
    extern const char* const QUERY_FILTER;                     ///< "query-filter"
    extern const char* const SYMMETRY_FILTER;                  ///< "symmetry-filter"

    // Property keys: what the value of setProperty points to.
    extern const char* const SYSTEM;  ///< "verifier:SYSTEM": System* (counted): the compiled network
    extern const char* const
        PASSEDLISTFACTORY;  ///< "verifier:PASSEDLISTFACTORY": factory without arguments returning a new PassedList
    extern const char* const PASSEDLIST;  ///< "verifier:PASSEDLIST": the PassedList just made
    extern const char* const
        PWLISTFACTORY;  ///< "verifier:PWLISTFACTORY": factory without arguments returning a new PassedWaitingList
    extern const char* const PWLIST;  ///< "verifier:PWLIST": the PassedWaitingList just made
    extern const char* const
        EXPRESSION_INFO;  ///< "verifier:EXPRESSION_INFO": ExtrapolationInfo* of the model checker
    extern const char* const
        TRACESTORE;  ///< "verifier:TRACESTORE": TraceStore* or null; not null switches trace recording on
    extern const char* const
        STOP;  ///< "verifier:STOP": pointer to a bool holding true; receivers do not read it
    extern const char* const
        SILENT;  ///< "verifier:SILENT": pointer to bool; true leaves the progress stage out
    extern const char* const REUSE;  ///< "verifier:REUSE": pointer to the bool reuse option
    extern const char* const
        EXPRESSION;  ///< "verifier:EXPRESSION": Expression* (counted): the compiled query
    extern const char* const
        MINCOST;  ///< "verifier:MINCOST": pointer to int: the cost of the best goal found so far
    extern const char* const JOB;        ///< "verifier:JOB": AbstractJob*: the job of the query
    extern const char* const INFCOST;    ///< "verifier:INFCOST": cost function: SymbolicState* to int
    extern const char* const SUPCOST;    ///< "verifier:SUPCOST": cost function
    extern const char* const PRUNING;    ///< "verifier:PRUNING": cost function
    extern const char* const REMAINING;  ///< "verifier:REMAINING": no value; nothing sets or reads it
    extern const char* const
        PRUNE_SATISFYING_STATES;  ///< "verifier:PRUNE_SATISFYING_STATES": no value; nothing sets or reads it
    extern const char* const
        REDUCE;  ///< "verifier:REDUCE": pointer to bool: the representation option is 1 (compact)
    extern const char* const
        PASSEDSIZE;  ///< "verifier:PASSEDSIZE": pointer to int: the hash-size exponent option
    extern const char* const RANDOMISE;  ///< "verifier:RANDOMISE": any non-null value means true
    extern const char* const
        PRIORITYFUNCTION;  ///< "verifier:PRIORITYFUNCTION": cost function, the same one as PRUNING
    extern const char* const STATISTICS;    ///< "verifier:STATISTICS": StatisticsCollector*
    extern const char* const EDGESELECTOR;  ///< "verifier:EDGESELECTOR": no value; nothing sets or reads it
    extern const char* const
        EXTRAPOLATE_LU;  ///< "verifier:EXTRAPOLATE_LU": pointer to bool: lower/upper extrapolation asked for
    extern const char* const
        REUSE_KEYS;  ///< "verifier:REUSE_KEYS": pointer to bool: true for breadth-first search
    extern const char* const SCALARSET_INFO;  ///< "verifier:SCALARSET_INFO": ScalarsetInfo* of the compiler
    extern const char* const
        SPACEOPT;  ///< "verifier:SPACEOPT": pointer to int: the reduction option, 0, 1 or 2

    constexpr size_t FILTER_NAME_COUNT = 15;
    constexpr size_t PROPERTY_KEY_COUNT = 28;

    /// The table of every name and key: the filter names first, then the
    /// property keys, in the order above. Built on first use.
    const char* const* nameAndKeyTable();

    /// True when key is one of the property key objects (by address).
    bool isPropertyKey(const char* key);
}

#endif
