#ifndef ZALMIR_VERIFIER_LISTS_CSS_H
#define ZALMIR_VERIFIER_LISTS_CSS_H

// A labelled store of symbolic states that several passed/waiting lists can
// share. Every record carries a label (a small positive number the store
// hands out; 0 means removed) and each list works only on the records of its
// own labels; the store counts the records of every label.
//
// A record's key is the address of its trace-index field. While a key is
// held outside (in a waiting order, or handed out by get) the record's
// referenced bit is set, and a record removed meanwhile stays allocated with
// label 0 until its key is dropped. Every operation that drops a key clears
// the bit, so that a record removed later is freed at once.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "base/intrusive_hash_table.h"
#include "base/object.h"
#include "dbm/bound.h"
#include "model/symbolic_state.h"
#include "storage/discrete_storage.h"
#include "storage/zone_storage.h"

namespace verifier
{
    class CSS : public base::Object
    {
    public:
        /// Labels admitted by an operation; an empty set admits every label
        /// where an operation says so.
        using LabelSet = std::set<int32_t>;

        struct Record
        {
            IntrusiveHashTable::Node link;  ///< chain link and discrete hash
            storage::handle_t locations;
            storage::handle_t integers;
            storage::handle_t metas;
            storage::handle_t zone;  ///< unused when emptyZone
            int32_t cost;
            uint32_t labelWord;  ///< bits 0-30 the label (0: removed), bit 31 referenced
            int32_t traceIndex;  ///< the key is this field's address
            int32_t persistent;
            bool emptyZone;
        };
        static constexpr uint32_t REFERENCED = 0x80000000u;
        static constexpr uint32_t LABEL_MASK = 0x7fffffffu;

        /// Discrete and zone stores on one new allocator: compressed integers
        /// and minimal graphs when reduce is true, plain copies otherwise.
        /// Counts, clocks and processes are read from the process-wide tables.
        explicit CSS(bool reduce);
        /// Releases and frees every record still in the table.
        ~CSS() override;
        CSS(const CSS&) = delete;
        CSS& operator=(const CSS&) = delete;

        /// A new label (the first is 1) with count 0.
        int32_t newLabel();
        /// Stores the state's first DBM and discrete part in a new referenced
        /// record of label; returns its key. The caller writes trace index and
        /// persistent flag through the key.
        const void* insert(model::SymbolicState* state, uint32_t hash, int32_t label);
        /// Takes the record out of the table and its label's count; an
        /// unreferenced record is freed, a referenced one stays with label 0.
        void removeRecord(Record* record);
        /// Label 0 removes the record; otherwise moves its count to label. A
        /// record already removed is left as it is.
        void relabel(Record* record, int32_t label);
        /// relabel of every record whose label is in labels.
        void relabelAll(const LabelSet& labels, int32_t label);
        /// The first record of the state's chain with its hash, an admitted
        /// label (empty set: all) and the state's locations and integers; null when none.
        Record* findSameDiscrete(const model::SymbolicState& state, uint32_t hash, const LabelSet& labels);
        /// The next record of the chain with an admitted label and the same
        /// locations and integers handles as record; null when none.
        Record* nextSameDiscrete(Record* record, const LabelSet& labels);
        /// Table order (bucket, then chain) over the records of admitted labels.
        Record* findFirst(const LabelSet& labels);
        Record* nextRecord(Record* record, const LabelSet& labels);
        /// Relates the state to the records of its discrete part whose label is
        /// in searched: covered by a covering record (zone included or equal,
        /// cost value not lower); removable records it includes (at no lower
        /// record cost) or equals (at a lower state cost) are removed. With
        /// stopAtFirst the walk ends at the first cover. True when covered.
        bool relate(const model::SymbolicState& state, uint32_t hash, const LabelSet& removable,
                    const LabelSet& covering, const LabelSet& searched, bool stopAtFirst);
        /// Locations, integer and meta values and the zone (one DBM) of the key's record.
        void retrieve(const void* key, model::SymbolicState* state);
        /// The relation of the state's zone to the record's (dbm::SUPERSET: the
        /// state's zone includes the record's).
        dbm::relation_t zoneRelation(const model::SymbolicState& state, const void* key);
        /// The state's zone becomes its first DBM raised entrywise to the record's.
        void hullInto(model::SymbolicState* state, const void* key);
        /// The key's record is among the stored records of the state's discrete part.
        bool containsKey(const model::SymbolicState& state, uint32_t hash, const void* key);

        /// Records of a label (-1 for label 0).
        int32_t count(int32_t label) const;
        /// Records in the table.
        uint32_t size() const { return table.size(); }
        /// Records allocated, removed-but-referenced ones included.
        uint32_t allocatedRecords() const { return allocated; }

        static Record* recordOf(const void* key)
        {
            return reinterpret_cast<Record*>(reinterpret_cast<char*>(const_cast<void*>(key))
                                             - offsetof(Record, traceIndex));
        }
        static const void* keyOf(Record* record) { return &record->traceIndex; }
        static int32_t labelOf(const Record* record)
        {
            return static_cast<int32_t>(record->labelWord & LABEL_MASK);
        }
        static bool isReferenced(const Record* record) { return (record->labelWord & REFERENCED) != 0; }
        /// The key left the waiting order or was released: clears the
        /// referenced bit of a stored record, frees a removed one.
        void dropKey(Record* record);
        /// The state's discrete hash, as the state sets compute it.
        uint32_t hashOf(const model::SymbolicState& state);

    private:
        static bool admits(const LabelSet& labels, int32_t label) { return labels.count(label) != 0; }
        bool sameDiscrete(const Record* record, const model::SymbolicState& state);
        dbm::relation_t relationOf(const model::SymbolicState& state, const Record* record);
        void releaseHandles(Record* record);
        void free(Record* record);

        int32_t nextLabel = 1;
        uint32_t integerCount;
        uint32_t metaCount;
        uint32_t dimension;
        IntrusiveHashTable table;
        base::Ref<base::DataAllocator> allocator;
        base::Ref<storage::DiscreteStorage> discreteStore;
        base::Ref<storage::ZoneStorage> zoneStore;
        std::vector<int32_t> labelCounts;
        std::vector<uint32_t> locationIds;
        uint32_t allocated = 0;
    };
}

#endif
