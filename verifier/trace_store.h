#ifndef ZALMIR_VERIFIER_TRACE_STORE_H
#define ZALMIR_VERIFIER_TRACE_STORE_H

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/object.h"
#include "model/edge_array.h"
#include "verifier/trace.h"

namespace verifier
{
    /// The records from which diagnostic traces are rebuilt. Every kept state
    /// carries the index of its record (its trace index); a record holds the
    /// transition that produced the state and the index of its predecessor's
    /// record, so the records form a tree rooted at initial states (parent -1).
    class TraceStore : public base::Object
    {
    public:
        /// Appends (transition, parent) and returns its index: the number of
        /// records before the call. parent is -1 (a root) or the index of a record.
        virtual int32_t push(model::ConstEdgeArray transition, int32_t parent) = 0;
        /// Removes the last record.
        virtual void pop() = 0;
        /// The transitions from the root of the record's chain to the record, in
        /// order from the root (the root's own transition is never included).
        /// A NullTrace for a negative index or one at or beyond the record count.
        virtual base::Ref<Trace> createTrace(int32_t index) = 0;
        /// The transitions of the records strictly after from up to and including
        /// to: the steps from the state of from to the state of to. A NullTrace
        /// when from == to, when to is negative, or when either index is at or
        /// beyond the record count. Throws Bug "Invalid arguments in call to
        /// MemoryTraceStore::createTrace" when from is not a proper ancestor of
        /// to (from = -1 included); the store is unchanged.
        virtual base::Ref<Trace> createTrace(int32_t from, int32_t to) = 0;
    };

    /// The trace store of the engine: records in a deque, so that push and pop
    /// at the end and access by index are constant time and growth never moves
    /// a record. Traces it creates copy their transitions and hold no reference
    /// to the store.
    class MemoryTraceStore : public TraceStore
    {
    public:
        /// The largest number of records: indices are signed 32-bit.
        static constexpr uint32_t MAX_RECORDS = 2147483647u;

        /// Throws Bug when parent is neither -1 nor the index of a record, and
        /// RuntimeError "Cannot handle more than 2147483647 trace records" when
        /// the store is full; nothing is added then.
        int32_t push(model::ConstEdgeArray transition, int32_t parent) override;
        /// Throws Bug on an empty store.
        void pop() override;
        base::Ref<Trace> createTrace(int32_t index) override;
        base::Ref<Trace> createTrace(int32_t from, int32_t to) override;

        /// The number of records.
        uint32_t size() const { return static_cast<uint32_t>(records.size()); }

    private:
        struct Record
        {
            model::ConstEdgeArray transition;  ///< null for an initial state's record
            int32_t parent;                    ///< -1 for a root; always below the record's own index
        };

        /// index is in range (the parents of stored records always are).
        bool holds(int32_t index) const { return index >= 0 && static_cast<size_t>(index) < records.size(); }

        std::deque<Record> records;
    };
}

#endif
