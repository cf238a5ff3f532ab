#ifndef ZALMIR_VERIFIER_STAGES_TRACE_STORE_FILTER_H
#define ZALMIR_VERIFIER_STAGES_TRACE_STORE_FILTER_H

#include "base/object.h"
#include "model/edge_array.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"
#include "verifier/trace_store.h"

namespace verifier
{
    /// Records every successor that passes in the trace store and gives its
    /// state the index of the new record.
    ///
    ///   setProperty(TRACESTORE, TraceStore* or null): holds a counted
    ///       reference to the store, releasing the previous one; other keys are
    ///       ignored and nothing is passed on.
    ///   put(pair): push (transition, state's trace index); the state's trace
    ///       index := the new record; next->put(pair); pop the record when next
    ///       answered false. Returns next's answer.
    ///
    /// The stages behind it must not push records before they answer, so that
    /// the record popped is the one pushed. Without a store the pair is passed
    /// on unrecorded. The filter owns the pair's state until it hands it to next:
    /// when the push throws, the state goes back to the pool first.
    class TraceStoreFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        void setProperty(const char* key, void* value) override;
        bool put(successor_t* item) override;

    private:
        base::Ref<TraceStore> store;
    };

    /// The registry's factory for "tracestore-filter": no next stage, no store.
    pipeline::Connectable* newTraceStoreFilter();
}

#endif
