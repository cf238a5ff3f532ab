/*
 * Keeps explored symbolic states by interning each part of a state (location ids, integer values,
 * meta values and the minimal-graph encoding of its first zone) into four per-set tables of
 * distinct word vectors. A node then holds only four vector indexes, a trace index, a cost and
 * flags. createNode interns every part before it allocates the node. sameDiscrete, zoneRelation,
 * relateForAdd and covers compare a state with a node through the tables, and retrieve rebuilds a
 * state from them. Entries and nodes all come from the one allocator the set creates, and intern
 * only appends, so an index it returns stays usable.
 */
#include <cstring>

#include "base/hash.h"
#include "dbm/fed.h"
#include "dbm/mingraph.h"
#include "model/exceptions.h"
#include "model/system.h"
#include "model/tables.h"
#include "storage/entry_memory.h"
#include "verifier/lists/state_set.h"
#include "verifier/lists/state_set_internal.h"
#include "verifier/search_properties.h"

using model::LocationTable;
using model::RuntimeError;
using model::SymbolicState;
using model::System;

namespace verifier
{
    using state_set_internal::allocateNode;
    using state_set_internal::freeNode;
    using state_set_internal::normalTraceIndex;

    namespace
    {
        // Index that intern never hands out, because it throws before reaching it; a node uses it
        // as its zone index when the state has no DBM.
        constexpr uint32_t NO_VECTOR = 0xffffffffu;
    }

    // Pins the node layout at compile time, so any change to the SharedNode fields fails the
    // build.
    static_assert(sizeof(SharedStateSet::SharedNode) == 40, "a shared-set node is 40 bytes");

    // ---------------------------------------------------------------------------
    // SharedStateSet

    uint32_t SharedStateSet::SharedVectorTable::intern(const int32_t* words, uint32_t n)
    {
        // Walks only the bucket for this hash. A match needs an equal hash, an equal length (kept
        // in info above its low 8 bits) and equal words; the first word is checked before the full
        // memcmp as a cheap reject. An empty vector (n == 0) matches on hash and length alone.
        uint32_t hash = hash_words(words, n, 0);
        for (IntrusiveHashTable::Node* node = table.bucket(table.bucketOf(hash)); node != nullptr;
             node = node->next) {
            Entry* entry = static_cast<Entry*>(node);
            if (entry->hash == hash && (entry->info >> 8) == n
                && (n == 0
                    || (entry->words()[0] == words[0]
                        && std::memcmp(entry->words(), words, n * sizeof(int32_t)) == 0))) {
                return entry->index;
            }
        }
        // Stops before an index could equal NO_VECTOR, the zone sentinel.
        if (entries.size() >= NO_VECTOR) {
            throw RuntimeError("Too many distinct vectors in a state set");
        }
        if (entries.size() == entries.capacity()) {
            // Grown before the allocation, so that a failure leaks nothing.
            entries.reserve(entries.empty() ? 64 : 2 * entries.size());
        }
        // One block holds the Entry header (sizeof(Entry) in words) followed by the n payload
        // words.
        storage::entry_memory::placement_t placement;
        int32_t* block =
            storage::entry_memory::allocate(allocator, sizeof(Entry) / sizeof(int32_t) + n, &placement);
        Entry* entry = reinterpret_cast<Entry*>(block);
        entry->next = nullptr;
        entry->hash = hash;
        // The length goes above the low 8 bits of info, matching the >> 8 reads. The index is the
        // entry's position in entries, so entries[index] finds it again, as equals does.
        entry->info = n << 8;
        entry->index = static_cast<uint32_t>(entries.size());
        if (n != 0) {
            std::memcpy(entry->words(), words, n * sizeof(int32_t));
        }
        // The reserve above left room, so this push_back does not reallocate after the block is
        // taken.
        entries.push_back(entry);
        table.insert(entry);
        return entry->index;
    }

    // Checks length, then content, without hashing; index must be one this table returned.
    bool SharedStateSet::SharedVectorTable::equals(uint32_t index, const int32_t* words, uint32_t n) const
    {
        const Entry* entry = entries[index];
        return (entry->info >> 8) == n && std::memcmp(entry->words(), words, n * sizeof(int32_t)) == 0;
    }

    // scratch has room for one full dimension-by-dimension DBM, which zoneRelation lends to
    // mingraph_compare.
    SharedStateSet::SharedStateSet()
        : allocator(new base::DataAllocator()), locationVectors(*allocator), zoneVectors(*allocator),
          metaVectors(*allocator), integerVectors(*allocator), scratch(size_t(dimension) * dimension)
    {
    }

    SharedStateSet::~SharedStateSet()
    {
        destroyAllNodes();
        // The vectors go with the allocator.
    }

    // A non-null SYSTEM replaces the system and process count at any time. REDUCE is taken only
    // while no node exists, so every stored zone shares one reduce setting.
    void SharedStateSet::setProperty(const char* key, void* value)
    {
        System* given = nullptr;
        if (pipeline::takeProperty(key, value, verifier::SYSTEM, given) && given != nullptr) {
            system = given;
            processCount = static_cast<uint32_t>(system->processes.size());
        }
        if (allocated == 0) {
            pipeline::takeProperty(key, value, verifier::REDUCE, reduce);
        }
        AbstractStateSet::setProperty(key, value);
    }

    // Copies the settings but none of the contents: the clone has its own allocator and empty
    // tables.
    StateSet<const void*>* SharedStateSet::cloneEmpty()
    {
        SharedStateSet* set = new SharedStateSet();
        set->processCount = processCount;
        set->system = system;
        set->reduce = reduce;
        set->reuseKeys = reuseKeys;
        return set;
    }

    uint32_t SharedStateSet::sharedVectorCount() const
    {
        return locationVectors.size() + zoneVectors.size() + metaVectors.size() + integerVectors.size();
    }

    // Allocation callback for mingraph_encode. It hands out the set's reusable encodeBuffer,
    // growing it when too small, so an encoding lasts only until the next encode and must be
    // interned before then.
    int32_t* SharedStateSet::encodeBufferFor(size_t words, void* context)
    {
        std::vector<int32_t>& buffer = static_cast<SharedStateSet*>(context)->encodeBuffer;
        if (buffer.size() < words) {
            buffer.resize(words);
        }
        return buffer.data();
    }

    // Release callback paired with encodeBufferFor; the buffer belongs to the set and is reused,
    // so nothing is freed.
    void SharedStateSet::noRelease(int32_t* block, size_t words, void* context)
    {
        (void)block;
        (void)words;
        (void)context;
    }

    AbstractStateSet::Node* SharedStateSet::createNode(SymbolicState* state)
    {
        // Everything is interned before the node is allocated: interned vectors
        // stay with the set, so a failure leaks nothing.
        uint32_t zone = NO_VECTOR;
        // A state without a first DBM keeps zone NO_VECTOR. Otherwise its zone is encoded with no
        // reserved leading words and interned by its encoded word count.
        if (const raw_t* dbm = firstDbm(*state)) {
            int32_t* encoded =
                mingraph_encode(dbm, dimension, reduce, true, this, encodeBufferFor, noRelease, 0);
            zone = zoneVectors.intern(encoded, mingraph_size_words(encoded));
        }
        uint32_t integers = integerVectors.intern(state->integers.getValues(), integerCount);
        uint32_t metas = metaVectors.intern(state->metas.getValues(), metaCount);
        // Location ids come from locationIds, read as int32 words, one per process of the state.
        uint32_t locations =
            locationVectors.intern(reinterpret_cast<const int32_t*>(locationIds.data()), state->processCount);
        SharedNode* node = allocateNode<SharedNode>(*allocator);
        node->locations = locations;
        node->integers = integers;
        node->metas = metas;
        node->zone = zone;
        if (zone == NO_VECTOR) {
            node->flags |= EMPTY_ZONE;
        }
        node->traceIndex = normalTraceIndex(state->traceIndex);
        node->cost = stateCost;
        node->flags |= persistentBit(*state);
        return node;
    }

    void SharedStateSet::destroyNode(Node* node)
    {
        freeNode(*allocator, static_cast<SharedNode*>(node));
    }

    // Only integers and locations are compared, so two states differing only in metas count as one
    // discrete state.
    bool SharedStateSet::sameDiscrete(const SharedNode* node, const SymbolicState& state) const
    {
        return integerVectors.equals(node->integers, state.integers.getValues(), integerCount)
               && locationVectors.equals(
                   node->locations, reinterpret_cast<const int32_t*>(locationIds.data()), state.processCount);
    }

    // Empty zones are settled without decoding: both empty gives EQUAL, only the state's empty
    // gives SUBSET, only the node's empty gives SUPERSET. Otherwise the state's DBM is compared
    // with the interned encoding.
    dbm::relation_t SharedStateSet::zoneRelation(const SharedNode* node, const SymbolicState& state)
    {
        const raw_t* dbm = firstDbm(state);
        bool nodeEmpty = (node->flags & EMPTY_ZONE) != 0;
        if (dbm == nullptr) {
            return nodeEmpty ? dbm::EQUAL : dbm::SUBSET;
        }
        if (nodeEmpty) {
            return dbm::SUPERSET;
        }
        return mingraph_compare(dbm, dimension, zoneVectors.words(node->zone), scratch.data());
    }

    // A different discrete part makes the node unrelated whatever the zones; otherwise the zone
    // relation is weighed with the node's stored cost.
    AbstractStateSet::NodeRelation SharedStateSet::relateForAdd(Node* base, SymbolicState* state)
    {
        SharedNode* node = static_cast<SharedNode*>(base);
        if (!sameDiscrete(node, *state)) {
            return UNRELATED_TO_NODE;
        }
        return relateWithCost(node, zoneRelation(node, *state), node->cost);
    }

    bool SharedStateSet::covers(Node* base, SymbolicState* state)
    {
        SharedNode* node = static_cast<SharedNode*>(base);
        return sameDiscrete(node, *state) && coversWithCost(zoneRelation(node, *state), node->cost);
    }

    // Rebuilds the state from the key's node. Location ids map back through the system's location
    // table, integers and metas are copied, the zone is decoded or made empty, and the trace index
    // and persistence flag are restored. The loop reads state->processCount ids from the stored
    // location vector.
    void SharedStateSet::retrieve(const void* key, SymbolicState* state)
    {
        const SharedNode* node = static_cast<const SharedNode*>(resolve(key));
        const int32_t* ids = locationVectors.words(node->locations);
        LocationTable& locations = state->system->locationTable;
        for (uint32_t i = 0; i < state->processCount; ++i) {
            state->locations[i] = locations.at(static_cast<uint32_t>(ids[i]));
        }
        std::memcpy(state->integers.getValues(), integerVectors.words(node->integers),
                    integerCount * sizeof(int32_t));
        std::memcpy(state->metas.getValues(), metaVectors.words(node->metas), metaCount * sizeof(int32_t));
        if ((node->flags & EMPTY_ZONE) != 0) {
            state->zone.make_empty_of(dimension);
        } else {
            mingraph_t encoded = zoneVectors.words(node->zone);
            loadZone(*state, dimension, [encoded](raw_t* out) { mingraph_decode(out, encoded); });
        }
        state->traceIndex = node->traceIndex;
        state->persistent = (node->flags & PERSISTENT) != 0 ? 1 : 0;
    }
}
