/*
 * Implements the in-memory record tree. push appends a record whose parent is already stored, and
 * pop removes the newest record. Both createTrace overloads walk parent links from a record back
 * toward a root, prepending each transition so that the trace reads from the root forward.
 */
#include "verifier/trace_store.h"

#include "model/exceptions.h"

using model::Bug;
using model::ConstEdgeArray;
using model::RuntimeError;

namespace verifier
{
    int32_t MemoryTraceStore::push(ConstEdgeArray transition, int32_t parent)
    {
        // A parent must already be stored: parents then always lie below their
        // children, so every walk towards a root stays inside the store and ends.
        if (parent != -1 && !holds(parent)) {
            throw Bug("Invalid parent in call to MemoryTraceStore::push");
        }
        if (records.size() >= MAX_RECORDS) {
            throw RuntimeError("Cannot handle more than 2147483647 trace records");
        }
        records.push_back(Record{transition, parent});
        // The new index is the old size. The MAX_RECORDS check keeps it within int32_t.
        return static_cast<int32_t>(records.size() - 1);
    }

    void MemoryTraceStore::pop()
    {
        if (records.empty()) {
            throw Bug("MemoryTraceStore::pop on an empty store");
        }
        records.pop_back();
    }

    base::Ref<Trace> MemoryTraceStore::createTrace(int32_t index)
    {
        if (!holds(index)) {
            return base::Ref<Trace>(new NullTrace);
        }
        base::Ref<MTSTrace> trace(new MTSTrace);
        // The walk stops at the root without adding the root's transition. For example, records 0
        // (root), 1 (parent 0) and 2 (parent 1) give createTrace(2) the transitions of 1 then 2.
        for (int32_t at = index; records[static_cast<size_t>(at)].parent != -1;) {
            const Record& record = records[static_cast<size_t>(at)];
            trace->pushFront(record.transition);
            at = record.parent;
        }
        trace->rewind();
        return base::Ref<Trace>(trace.get());
    }

    base::Ref<Trace> MemoryTraceStore::createTrace(int32_t from, int32_t to)
    {
        if (from == to || !holds(to) || (from >= 0 && !holds(from))) {
            return base::Ref<Trace>(new NullTrace);
        }
        base::Ref<MTSTrace> trace(new MTSTrace);
        int32_t at = to;
        do {
            const Record& record = records[static_cast<size_t>(at)];
            // Reaching a root before from means from is not a proper ancestor of to.
            if (record.parent == -1) {
                // The counted handle releases the partial trace on the way out.
                throw Bug("Invalid arguments in call to MemoryTraceStore::createTrace");
            }
            trace->pushFront(record.transition);
            at = record.parent;
        } while (at != from);
        trace->rewind();
        return base::Ref<Trace>(trace.get());
    }
}
