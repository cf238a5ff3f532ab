#include "verifier/stages/trace_store_filter.h"

#include "model/symbolic_state.h"
#include "verifier/search_properties.h"

void TraceStoreFilter::setProperty(const char* key, void* value)
{
    if (key == verifier::TRACESTORE) {
        store = base::Ref<TraceStore>(static_cast<TraceStore*>(value));
    }
}

bool TraceStoreFilter::put(successor_t* item)
{
    if (!store) {
        return next->put(item);
    }
    SymbolicState* state = item->state;
    try {
        state->traceIndex = store->push(item->transition, state->getTraceIndex());
    } catch (...) {
        state->release();
        throw;
    }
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
