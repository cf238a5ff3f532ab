/*
 * A labelled store of symbolic states kept in an intrusive hash table chained by discrete hash.
 * Each record holds interned handles for locations, integers, metas and the first DBM, plus a cost
 * value and a label word. insert, relabel and removeRecord keep labelCounts in step with the
 * table. A key handed out sets the referenced bit, and a removed record lives on at label 0 until
 * dropKey frees it. relate carries the inclusion and cost rules that the passed/waiting lists
 * build on.
 */
#include "verifier/lists/css.h"

#include <type_traits>

#include "base/check.h"
#include "base/data_allocator.h"
#include "base/hash.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/lists/state_set.h"

using model::ClockInfo;
using model::evaluateProgressMeasure;
using model::LocationTable;
using model::SymbolicState;
using model::VariableInfo;

namespace verifier
{
    // recordOf subtracts offsetof(Record, traceIndex), which needs a standard-layout Record.
    static_assert(std::is_standard_layout<CSS::Record>::value, "a key is found back by offset");

    namespace
    {
        // link is Record's first member, so a chain node's address is its record's address.
        CSS::Record* asRecord(IntrusiveHashTable::Node* node)
        {
            return reinterpret_cast<CSS::Record*>(node);
        }

        // Null means the zone has no DBM, which is treated as an empty zone. Any DBM after the
        // first is ignored.
        const raw_t* firstDbm(const SymbolicState& state)
        {
            const dbm::dbm_node_t* list = state.zone.getList();
            return list != nullptr ? list->dbm.getEntries() : nullptr;
        }
    }

    // labelCounts starts with one slot holding -1, so count(0) answers -1 and label n's count sits
    // at index n.
    CSS::CSS(bool reduce)
        : integerCount(VariableInfo::integers().size()), metaCount(VariableInfo::metas().size()),
          dimension(ClockInfo::size()), table(12), allocator(new base::DataAllocator()),
          discreteStore(storage::createDiscreteStorage(allocator.get(), 0, reduce ? 1 : 0)),
          zoneStore(storage::createZoneStorage(allocator.get(), 0, reduce ? 4 : 2)), labelCounts(1, -1)
    {
    }

    // detachBucket hands over each chain; next is read before the node is freed. Only records
    // still in the table are reached here.
    CSS::~CSS()
    {
        for (uint32_t i = 0; i < table.getBucketCount(); ++i) {
            IntrusiveHashTable::Node* node = table.detachBucket(i);
            while (node != nullptr) {
                IntrusiveHashTable::Node* next = node->next;
                releaseHandles(asRecord(node));
                free(asRecord(node));
                node = next;
            }
        }
    }

    // The pushed slot keeps labelCounts.size() equal to nextLabel afterwards. For example, the
    // first call makes the size 2 and returns 1.
    int32_t CSS::newLabel()
    {
        labelCounts.push_back(0);
        return nextLabel++;
    }

    // A negative or never-issued label counts 0.
    int32_t CSS::count(int32_t label) const
    {
        if (label < 0 || static_cast<size_t>(label) >= labelCounts.size()) {
            return 0;
        }
        return labelCounts[static_cast<size_t>(label)];
    }

    // locationIds serves as a scratch buffer for the hash.
    uint32_t CSS::hashOf(const SymbolicState& state)
    {
        return discreteHashOf(state, locationIds);
    }

    // The label must be issued and not 0. The hash should be hashOf's, or later lookups, which
    // search only the chain of the state's own hash, miss the record.
    const void* CSS::insert(SymbolicState* state, uint32_t hash, int32_t label)
    {
        ZALMIR_CHECK(label > 0 && static_cast<size_t>(label) < labelCounts.size());
        Record* record = new Record();
        try {
            const int32_t* integers = state->integers.getValues();
            const int32_t* metas = state->metas.getValues();
            // locationIds only ever grows; it is reused across calls.
            if (locationIds.size() < state->processCount) {
                locationIds.resize(state->processCount);
            }
            state->getLocationIds(locationIds.data());
            // Location ids are stored as int32 words, reinterpreting the unsigned buffer.
            const int32_t* ids = reinterpret_cast<const int32_t*>(locationIds.data());
            record->integers =
                discreteStore->store(integers, integerCount, hash_words(integers, integerCount, 0));
            record->metas = discreteStore->store(metas, metaCount, hash_words(metas, metaCount, 0));
            record->locations =
                discreteStore->store(ids, state->processCount, hash_words(ids, state->processCount, 0));
            const raw_t* dbm = firstDbm(*state);
            // With no DBM the zone handle is left unset; emptyZone guards every later use.
            record->emptyZone = dbm == nullptr;
            if (dbm != nullptr) {
                record->zone = zoneStore->store(dbm, dimension, state->zone.hash(0));
            }
        } catch (...) {
            delete record;  // discrete handles need no release
            throw;
        }
        // allocated counts only records whose stores succeeded.
        ++allocated;
        record->cost = evaluateProgressMeasure(*state);
        // The key returned to the caller is held, so the record starts referenced. The trace index
        // stays -1 until the caller writes it through the key.
        record->labelWord = static_cast<uint32_t>(label) | REFERENCED;
        record->traceIndex = -1;
        record->link.hash = hash;
        table.insert(&record->link);
        ++labelCounts[static_cast<size_t>(label)];
        return keyOf(record);
    }

    // The zone handle is released only when one was stored.
    void CSS::releaseHandles(Record* record)
    {
        discreteStore->release(record->locations);
        discreteStore->release(record->integers);
        discreteStore->release(record->metas);
        if (!record->emptyZone) {
            zoneStore->release(record->zone);
        }
    }

    void CSS::free(Record* record)
    {
        delete record;
        --allocated;
    }

    // Label 0 means the record is already out of the table and its count, so a second removal does
    // nothing. Clearing the label bits keeps only REFERENCED; a record whose key is still held is
    // freed later by dropKey.
    void CSS::removeRecord(Record* record)
    {
        const int32_t label = labelOf(record);
        if (label == 0) {
            return;  // already out of the table
        }
        --labelCounts[static_cast<size_t>(label)];
        table.remove(&record->link);
        releaseHandles(record);
        record->labelWord &= REFERENCED;
        if (!isReferenced(record)) {
            free(record);
        }
    }

    // The count moves from the old label to the new one; label 0 is handed to removeRecord.
    void CSS::relabel(Record* record, int32_t label)
    {
        const int32_t old = labelOf(record);
        if (old == 0) {
            return;  // removed while its key was held: it has no count to move
        }
        if (label == 0) {
            removeRecord(record);
            return;
        }
        ZALMIR_CHECK(static_cast<size_t>(label) < labelCounts.size());
        --labelCounts[static_cast<size_t>(old)];
        ++labelCounts[static_cast<size_t>(label)];
        record->labelWord = (record->labelWord & REFERENCED) | static_cast<uint32_t>(label);
    }

    // Every record is visited once per bucket pass; relabelling to 0 may free the current node.
    void CSS::relabelAll(const LabelSet& labels, int32_t label)
    {
        for (uint32_t i = 0; i < table.getBucketCount(); ++i) {
            IntrusiveHashTable::Node* node = table.bucket(i);
            while (node != nullptr) {
                IntrusiveHashTable::Node* next = node->next;  // relabel may free node
                if (admits(labels, labelOf(asRecord(node)))) {
                    relabel(asRecord(node), label);
                }
                node = next;
            }
        }
    }

    // A stored record only loses its referenced bit. A removed one (label 0) has no other owner
    // and is freed.
    void CSS::dropKey(Record* record)
    {
        if (labelOf(record) != 0) {
            record->labelWord &= ~REFERENCED;
        } else {
            free(record);
        }
    }

    // Integers and locations are compared by content against the record's handles; metas take no
    // part in the match.
    bool CSS::sameDiscrete(const Record* record, const SymbolicState& state)
    {
        if (locationIds.size() < state.processCount) {
            locationIds.resize(state.processCount);
        }
        state.getLocationIds(locationIds.data());
        return discreteStore->equal(state.integers.getValues(), integerCount, record->integers)
               && discreteStore->equal(reinterpret_cast<const int32_t*>(locationIds.data()),
                                       state.processCount, record->locations);
    }

    // Only the chain of hash's bucket is searched. The cheap hash comparison runs before the
    // content comparison.
    CSS::Record* CSS::findSameDiscrete(const SymbolicState& state, uint32_t hash, const LabelSet& labels)
    {
        for (IntrusiveHashTable::Node* node = table.bucket(table.bucketOf(hash)); node != nullptr;
             node = node->next) {
            Record* record = asRecord(node);
            if (node->hash == hash && (labels.empty() || admits(labels, labelOf(record)))
                && sameDiscrete(record, state)) {
                return record;
            }
        }
        return nullptr;
    }

    // This continues in the same chain after record. Matches compare the handles themselves, not
    // contents, and the hash is not rechecked.
    CSS::Record* CSS::nextSameDiscrete(Record* record, const LabelSet& labels)
    {
        for (IntrusiveHashTable::Node* node = record->link.next; node != nullptr; node = node->next) {
            Record* next = asRecord(node);
            if ((labels.empty() || admits(labels, labelOf(next))) && next->locations == record->locations
                && next->integers == record->integers) {
                return next;
            }
        }
        return nullptr;
    }

    // Unlike findSameDiscrete, an empty set admits nothing here, since admits is applied directly.
    CSS::Record* CSS::findFirst(const LabelSet& labels)
    {
        for (uint32_t i = 0; i < table.getBucketCount(); ++i) {
            for (IntrusiveHashTable::Node* node = table.bucket(i); node != nullptr; node = node->next) {
                if (admits(labels, labelOf(asRecord(node)))) {
                    return asRecord(node);
                }
            }
        }
        return nullptr;
    }

    // The rest of record's chain is scanned first, then the buckets after record's own bucket, in
    // order.
    CSS::Record* CSS::nextRecord(Record* record, const LabelSet& labels)
    {
        for (IntrusiveHashTable::Node* node = record->link.next; node != nullptr; node = node->next) {
            if (admits(labels, labelOf(asRecord(node)))) {
                return asRecord(node);
            }
        }
        for (uint32_t i = table.bucketOf(record->link.hash) + 1; i < table.getBucketCount(); ++i) {
            for (IntrusiveHashTable::Node* node = table.bucket(i); node != nullptr; node = node->next) {
                if (admits(labels, labelOf(asRecord(node)))) {
                    return asRecord(node);
                }
            }
        }
        return nullptr;
    }

    // Empty zones are ordered below every zone: both empty gives EQUAL, an empty state gives
    // SUBSET, and an empty record gives SUPERSET.
    dbm::relation_t CSS::relationOf(const SymbolicState& state, const Record* record)
    {
        const raw_t* dbm = firstDbm(state);
        if (dbm == nullptr) {
            return record->emptyZone ? dbm::EQUAL : dbm::SUBSET;
        }
        if (record->emptyZone) {
            return dbm::SUPERSET;
        }
        return zoneStore->relation(dbm, dimension, record->zone);
    }

    dbm::relation_t CSS::zoneRelation(const SymbolicState& state, const void* key)
    {
        return relationOf(state, recordOf(key));
    }

    // The state's cost is computed once. Say the state has cost 5. A record including it with cost
    // 3 covers it (5 >= 3); with cost 7 it neither covers nor is removed. A record equal to it
    // with cost 7 does not cover but is removed if removable. A record it includes is removed when
    // that record's cost is 5 or more. Overlapping zones are ignored.
    bool CSS::relate(const SymbolicState& state, uint32_t hash, const LabelSet& removable,
                     const LabelSet& covering, const LabelSet& searched, bool stopAtFirst)
    {
        const int32_t cost = evaluateProgressMeasure(state);
        bool covered = false;
        for (IntrusiveHashTable::Node* node = table.bucket(table.bucketOf(hash)); node != nullptr;) {
            IntrusiveHashTable::Node* next = node->next;  // the record may be removed
            Record* record = asRecord(node);
            const int32_t label = labelOf(record);
            if (node->hash == hash && admits(searched, label) && sameDiscrete(record, state)) {
                const bool canRemove = admits(removable, label);
                const bool canCover = admits(covering, label);
                switch (relationOf(state, record)) {
                case dbm::SUBSET:
                    if (canCover && cost >= record->cost) {
                        covered = true;
                    }
                    break;
                case dbm::EQUAL:
                    if (canCover && cost >= record->cost) {
                        covered = true;
                    } else if (canRemove) {
                        removeRecord(record);
                    }
                    break;
                case dbm::SUPERSET:
                    if (canRemove && record->cost >= cost) {
                        removeRecord(record);
                    }
                    break;
                default:
                    break;
                }
                // With stopAtFirst the walk stops at the first cover, so records later in the
                // chain are neither examined nor removed.
                if (covered && stopAtFirst) {
                    return true;
                }
            }
            node = next;
        }
        return covered;
    }

    // The state must already carry processCount, system and value arrays of the right sizes.
    // Location ids are mapped back through the system's location table. The zone becomes one newly
    // allocated DBM. The trace index and persistent flag are not touched.
    void CSS::retrieve(const void* key, SymbolicState* state)
    {
        const Record* record = recordOf(key);
        if (locationIds.size() < state->processCount) {
            locationIds.resize(state->processCount);
        }
        int32_t* ids = reinterpret_cast<int32_t*>(locationIds.data());
        discreteStore->load(ids, record->locations);
        LocationTable& locations = state->system->locationTable;
        for (uint32_t i = 0; i < state->processCount; ++i) {
            state->locations[i] = locations.at(locationIds[i]);
        }
        discreteStore->load(state->integers.getValues(), record->integers);
        discreteStore->load(state->metas.getValues(), record->metas);
        if (record->emptyZone) {
            state->zone.make_empty_of(dimension);
            return;
        }
        dbm::matrix_t* matrix = dbm::newMatrix(dimension);
        zoneStore->load(matrix->getEntries(), record->zone);
        state->zone.assign(dbm::dbm_ref_t::adopt(matrix));
    }

    // Nothing changes when either zone is empty.
    void CSS::hullInto(SymbolicState* state, const void* key)
    {
        const Record* record = recordOf(key);
        const raw_t* dbm = firstDbm(*state);
        if (record->emptyZone || dbm == nullptr) {
            return;  // an empty zone adds nothing; an empty state zone is included anyway
        }
        // A private copy: the state's matrix may be shared with other states.
        dbm::dbm_ref_t hull(dbm, dimension);
        zoneStore->maxInto(hull.getWritable(), dimension, record->zone);
        state->zone.assign(hull);
    }

    // Every record of the state's discrete part counts, whatever its label, since the empty
    // LabelSet admits all in both walks. Records are matched by address.
    bool CSS::containsKey(const SymbolicState& state, uint32_t hash, const void* key)
    {
        const Record* wanted = recordOf(key);
        for (Record* record = findSameDiscrete(state, hash, LabelSet()); record != nullptr;
             record = nextSameDiscrete(record, LabelSet())) {
            if (record == wanted) {
                return true;
            }
        }
        return false;
    }
}
