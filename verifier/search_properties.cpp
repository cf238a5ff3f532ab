/*
 * Defines every filter name and every property key as a single constant object, and gathers them
 * all in one table. Filter names are looked up by their text, while keys are told apart by the
 * address of their object. The table holds the 15 filter names first and the 28 keys after them,
 * so a key's index is FILTER_NAME_COUNT plus its place among the keys. isPropertyKey scans only
 * that second part and compares pointers, never characters.
 */
#include "verifier/search_properties.h"

namespace verifier
{
    // Each name is one object; the filter registry uses its text to find the stage to make.
    const char* const EXTRAPOLATION_FILTER = "extrapolation-filter";
    const char* const DIFFERENCE_EXTRAPOLATION_FILTER = "difference-extrapolation-filter";
    const char* const LOCAL_EXTRAPOLATION_FILTER = "local-extrapolation-filter";
    const char* const LU_LOCAL_EXTRAPOLATION_FILTER = "lu-local-extrapolation-filter";
    const char* const DELAY_FILTER = "delay-filter";
    const char* const SUCCESSOR_FILTER = "successor-filter";
    const char* const TRANSITION_FILTER = "transition-filter";
    const char* const TRACESTORE_FILTER = "tracestore-filter";
    const char* const PROGRESS_FILTER = "progress-filter";
    const char* const SORTING_FILTER = "sorting-filter";
    const char* const COPY_FILTER = "copy-filter";
    const char* const PRIORITY_FILTER = "priority-filter";
    const char* const EXPANSION_FILTER = "expansion-filter";
    const char* const QUERY_FILTER = "query-filter";
    const char* const SYMMETRY_FILTER = "symmetry-filter";

    // The prefix keeps the text of keys apart from the filter names, but stages compare keys by
    // address only, so the text is only for reading.
    const char* const SYSTEM = "verifier:SYSTEM";
    const char* const PASSEDLISTFACTORY = "verifier:PASSEDLISTFACTORY";
    const char* const PASSEDLIST = "verifier:PASSEDLIST";
    const char* const PWLISTFACTORY = "verifier:PWLISTFACTORY";
    const char* const PWLIST = "verifier:PWLIST";
    const char* const EXPRESSION_INFO = "verifier:EXPRESSION_INFO";
    const char* const TRACESTORE = "verifier:TRACESTORE";
    const char* const STOP = "verifier:STOP";
    const char* const SILENT = "verifier:SILENT";
    const char* const REUSE = "verifier:REUSE";
    const char* const EXPRESSION = "verifier:EXPRESSION";
    const char* const MINCOST = "verifier:MINCOST";
    const char* const JOB = "verifier:JOB";
    const char* const INFCOST = "verifier:INFCOST";
    const char* const SUPCOST = "verifier:SUPCOST";
    const char* const PRUNING = "verifier:PRUNING";
    const char* const REMAINING = "verifier:REMAINING";
    const char* const PRUNE_SATISFYING_STATES = "verifier:PRUNE_SATISFYING_STATES";
    const char* const REDUCE = "verifier:REDUCE";
    const char* const PASSEDSIZE = "verifier:PASSEDSIZE";
    const char* const RANDOMISE = "verifier:RANDOMISE";
    const char* const PRIORITYFUNCTION = "verifier:PRIORITYFUNCTION";
    const char* const STATISTICS = "verifier:STATISTICS";
    const char* const EDGESELECTOR = "verifier:EDGESELECTOR";
    const char* const EXTRAPOLATE_LU = "verifier:EXTRAPOLATE_LU";
    const char* const REUSE_KEYS = "verifier:REUSE_KEYS";
    const char* const SCALARSET_INFO = "verifier:SCALARSET_INFO";
    const char* const SPACEOPT = "verifier:SPACEOPT";

    // Every call returns the same table. Its entries hold the same pointer values as the constants
    // above, so an entry compares equal to the key it came from.
    const char* const* nameAndKeyTable()
    {
        // A function-local table: static objects of other files may ask for it
        // while the process starts or ends.
        static const char* const table[FILTER_NAME_COUNT + PROPERTY_KEY_COUNT] = {
            EXTRAPOLATION_FILTER,
            DIFFERENCE_EXTRAPOLATION_FILTER,
            LOCAL_EXTRAPOLATION_FILTER,
            LU_LOCAL_EXTRAPOLATION_FILTER,
            DELAY_FILTER,
            SUCCESSOR_FILTER,
            TRANSITION_FILTER,
            TRACESTORE_FILTER,
            PROGRESS_FILTER,
            SORTING_FILTER,
            COPY_FILTER,
            PRIORITY_FILTER,
            EXPANSION_FILTER,
            QUERY_FILTER,
            SYMMETRY_FILTER,
            SYSTEM,
            PASSEDLISTFACTORY,
            PASSEDLIST,
            PWLISTFACTORY,
            PWLIST,
            EXPRESSION_INFO,
            TRACESTORE,
            STOP,
            SILENT,
            REUSE,
            EXPRESSION,
            MINCOST,
            JOB,
            INFCOST,
            SUPCOST,
            PRUNING,
            REMAINING,
            PRUNE_SATISFYING_STATES,
            REDUCE,
            PASSEDSIZE,
            RANDOMISE,
            PRIORITYFUNCTION,
            STATISTICS,
            EDGESELECTOR,
            EXTRAPOLATE_LU,
            REUSE_KEYS,
            SCALARSET_INFO,
            SPACEOPT};
        return table;
    }

    bool isPropertyKey(const char* key)
    {
        // The filter names are skipped, so a filter name passed as a key, such as QUERY_FILTER,
        // answers false.
        const char* const* keys = nameAndKeyTable() + FILTER_NAME_COUNT;
        for (size_t i = 0; i < PROPERTY_KEY_COUNT; ++i) {
            // A string with the same text as STOP but another address matches no entry. Null also
            // answers false, since no entry is null.
            if (keys[i] == key) {
                return true;
            }
        }
        return false;
    }
}
