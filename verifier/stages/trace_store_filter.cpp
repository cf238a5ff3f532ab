/*
 * Pushes each passing successor onto the trace store as its transition plus its state's previous
 * trace index, gives the state the new record's index, and pops that record when the next stage
 * refuses it.
 */
#include "verifier/stages/trace_store_filter.h"

#include "model/pooled_state.h"
#include "model/symbolic_state.h"
#include "verifier/search_properties.h"

using model::PooledState;

namespace verifier
{
    void TraceStoreFilter::setProperty(const char* key, void* value)
    {
        pipeline::takeProperty(key, value, verifier::TRACESTORE, store);
    }

    bool TraceStoreFilter::put(successor_t* item)
    {
        if (!store) {
            return next->put(item);
        }
        PooledState held(item->state);
        held->traceIndex = store->push(item->transition, held->getTraceIndex());
        held.handOver();
        if (next->put(item)) {
            return true;
        }
        store->pop();
        return false;
    }

    pipeline::Connectable* newTraceStoreFilter()
    {
        return new TraceStoreFilter;
    }
}
