/*
 * Keeps a state set's states as 40-byte nodes whose fields are handles into two stores: a discrete
 * store for the integer, meta and location-id vectors, and a zone store for each zone's matrix.
 * createNode stores a state's parts and destroyNode releases them. relateForAdd and covers first
 * match the discrete part and then relate the zones, with a precision chosen from the two costs.
 * retrieve rebuilds a state from a node. The stores and their allocator are made on first use, and
 * the match fields remember the handles last matched during one lookup so later steps compare or
 * reuse handles.
 */
#include <cstring>

#include "base/check.h"
#include "base/hash.h"
#include "dbm/fed.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/lists/state_set.h"
#include "verifier/lists/state_set_internal.h"
#include "verifier/search_properties.h"

using model::LocationTable;
using model::SymbolicState;
using model::System;

namespace verifier
{
    using state_set_internal::allocateNode;
    using state_set_internal::freeNode;
    using state_set_internal::normalTraceIndex;

    namespace
    {
        /// The zone store's hash of a matrix of n entries: only its buckets
        /// depend on it, so it takes two entries per multiplication rather than
        /// the general word hash.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        constexpr bool LITTLE_ENDIAN_WORDS = true;
#else
        constexpr bool LITTLE_ENDIAN_WORDS = false;
#endif

        // Mixes the entries two at a time into a 64-bit value, then folds it to 32 bits. For a
        // dimension-3 zone n is 9: the loop takes the pairs at 0, 2, 4 and 6, and entry 8 goes in
        // alone after it.
        uint32_t matrixHash(const raw_t* dbm, size_t n)
        {
            constexpr uint64_t MULTIPLIER = 0xff51afd7ed558ccdull;
            // Seeding with n makes the result depend on the entry count as well as on the entries.
            uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
            size_t k = 0;
            for (; k + 1 < n; k += 2) {
                // The first entry in the low half: one load on a little-endian machine.
                uint64_t pair;
                // Both branches build the same value, with dbm[k] in the low 32 bits and dbm[k+1]
                // in the high, so the hash is the same on either byte order.
                if (LITTLE_ENDIAN_WORDS) {
                    std::memcpy(&pair, dbm + k, sizeof pair);
                } else {
                    pair = uint64_t(static_cast<uint32_t>(dbm[k]))
                           | (uint64_t(static_cast<uint32_t>(dbm[k + 1])) << 32);
                }
                h = (h ^ pair) * MULTIPLIER;
                h ^= h >> 29;
            }
            if (k < n) {
                h = (h ^ static_cast<uint32_t>(dbm[k])) * MULTIPLIER;
            }
            // The closing shifts and multiply spread the high bits into the low 32 that are
            // returned.
            h ^= h >> 33;
            h *= 0xc4ceb9fe1a85ec53ull;
            h ^= h >> 33;
            return static_cast<uint32_t>(h);
        }
    }

    // allocateNode and freeNode size the block in 32-bit words from sizeof, so any change to
    // StorageNode's fields changes the memory taken by each node.
    static_assert(sizeof(StorageStateSet::StorageNode) == 40, "a storage-set node is 40 bytes");

    // ---------------------------------------------------------------------------
    // StorageStateSet

    StorageStateSet::StorageStateSet() = default;

    StorageStateSet::~StorageStateSet()
    {
        // Nodes are only allocated after makeStores has made the allocator, so without one there
        // is nothing to free.
        if (allocator) {
            destroyAllNodes();
        }
    }

    void StorageStateSet::setProperty(const char* key, void* value)
    {
        System* given = nullptr;
        // A null system is ignored, leaving the previous system and process count in place.
        if (pipeline::takeProperty(key, value, verifier::SYSTEM, given) && given != nullptr) {
            system = given;
            processCount = static_cast<uint32_t>(system->processes.size());
        }
        // The handles of stored nodes name the current stores: once a node
        // exists the representation stays as it is.
        if (allocated == 0 && pipeline::takeProperty(key, value, verifier::REDUCE, reduce)) {
            // Dropping the stores makes the next prepare or createNode build them again with the
            // new reduce setting.
            discreteStore = base::Ref<storage::DiscreteStorage>();
            zoneStore = base::Ref<storage::ZoneStorage>();
            allocator = base::Ref<base::DataAllocator>();
        }
        // The base class still sees every key, including the ones handled here.
        AbstractStateSet::setProperty(key, value);
    }

    void StorageStateSet::makeStores()
    {
        // Both stores draw on the same allocator as the nodes; reduce picks the last argument
        // passed to each factory.
        allocator = base::Ref<base::DataAllocator>(new base::DataAllocator());
        discreteStore = base::Ref<storage::DiscreteStorage>(
            storage::createDiscreteStorage(allocator.get(), 0, reduce ? 1 : 0));
        zoneStore =
            base::Ref<storage::ZoneStorage>(storage::createZoneStorage(allocator.get(), 0, reduce ? 4 : 2));
    }

    void StorageStateSet::prepare()
    {
        if (!discreteStore || !zoneStore) {
            ZALMIR_CHECK(allocated == 0);
            makeStores();
        }
    }

    void StorageStateSet::copySettings(StorageStateSet& to) const
    {
        to.processCount = processCount;
        to.system = system;
        to.reduce = reduce;
        to.reuseKeys = reuseKeys;
    }

    StateSet<const void*>* StorageStateSet::cloneEmpty()
    {
        // Only settings are copied; the clone makes its own allocator and stores on first use.
        StorageStateSet* set = new StorageStateSet();
        copySettings(*set);
        return set;
    }

    void StorageStateSet::storeZone(StorageNode* node, const SymbolicState& state)
    {
        const raw_t* dbm = firstDbm(state);
        // A state with no matrix is marked EMPTY_ZONE with handle 0, and releaseZone and
        // zoneRelation test the flag rather than the handle.
        if (dbm == nullptr) {
            node->flags |= EMPTY_ZONE;
            node->zone = 0;
            return;
        }
        node->zone = zoneStore->store(dbm, dimension, matrixHash(dbm, size_t(dimension) * dimension));
        node->flags &= ~EMPTY_ZONE;
    }

    void StorageStateSet::releaseZone(StorageNode* node)
    {
        if ((node->flags & EMPTY_ZONE) == 0) {
            zoneStore->release(node->zone);
        }
    }

    AbstractStateSet::Node* StorageStateSet::createNode(SymbolicState* state)
    {
        if (!discreteStore || !zoneStore) {
            prepare();
        }
        StorageNode* node = allocateNode<StorageNode>(*allocator);
        try {
            const int32_t* integers = state->integers.getValues();
            const int32_t* metas = state->metas.getValues();
            const int32_t* ids = reinterpret_cast<const int32_t*>(locationIds.data());
            // When sameDiscrete matched a node in this same lookup, the new node shares that
            // node's integer and location handles instead of storing the vectors again.
            if (matchLookup == lookup) {
                node->integers = matchIntegers;
                node->locations = matchLocations;
            } else {
                node->integers =
                    discreteStore->store(integers, integerCount, hash_words(integers, integerCount, 0));
                node->locations = discreteStore->store(ids, state->processCount, locationHash);
            }
            // Metas are always stored anew, since sameDiscrete never compares them.
            node->metas = discreteStore->store(metas, metaCount, hash_words(metas, metaCount, 0));
            storeZone(node, *state);
        } catch (...) {
            freeNode(*allocator, node);  // discrete handles need no release
            throw;
        }
        node->traceIndex = normalTraceIndex(state->traceIndex);
        // The node keeps the cost of the state being added, which relateForAdd and covers later
        // compare against.
        node->cost = stateCost;
        node->flags |= persistentBit(*state);
        return node;
    }

    void StorageStateSet::destroyNode(Node* base)
    {
        StorageNode* node = static_cast<StorageNode*>(base);
        // Releases every handle createNode took, then returns the node's words to the allocator.
        discreteStore->release(node->locations);
        discreteStore->release(node->integers);
        discreteStore->release(node->metas);
        releaseZone(node);
        freeNode(*allocator, node);
    }

    bool StorageStateSet::sameDiscrete(const StorageNode* node, const SymbolicState& state)
    {
        if (matchLookup == lookup) {
            // Within one lookup, handles are compared instead of vector contents.
            return node->integers == matchIntegers && node->locations == matchLocations;
        }
        // discreteHash left the state's location ids in locationIds.
        bool same = discreteStore->equal(state.integers.getValues(), integerCount, node->integers)
                    && discreteStore->equal(reinterpret_cast<const int32_t*>(locationIds.data()),
                                            state.processCount, node->locations);
        if (same) {
            // Recording the match lets later nodes in this lookup, and createNode, use handles
            // instead of contents.
            matchLookup = lookup;
            matchIntegers = node->integers;
            matchLocations = node->locations;
        }
        return same;
    }

    dbm::relation_t StorageStateSet::zoneRelation(const StorageNode* node, const SymbolicState& state,
                                                  Precision precision)
    {
        const raw_t* dbm = firstDbm(state);
        bool nodeEmpty = (node->flags & EMPTY_ZONE) != 0;
        // An empty state zone is EQUAL to an empty node zone and a SUBSET of any other; a
        // non-empty state zone is a SUPERSET of an empty node zone.
        if (dbm == nullptr) {
            return nodeEmpty ? dbm::EQUAL : dbm::SUBSET;
        }
        if (nodeEmpty) {
            return dbm::SUPERSET;
        }
        switch (precision) {
        case INCLUSION:
            return zoneStore->inclusion(dbm, dimension, node->zone);
        case UP_TO_EQUAL:
            return zoneStore->relationUpToEqual(dbm, dimension, node->zone);
        default:
            return zoneStore->relation(dbm, dimension, node->zone);
        }
    }

    AbstractStateSet::NodeRelation StorageStateSet::relateForAdd(Node* base, SymbolicState* state)
    {
        StorageNode* node = static_cast<StorageNode*>(base);
        if (!sameDiscrete(node, *state)) {
            return UNRELATED_TO_NODE;
        }
        // With a higher cost than the node's only inclusion decides; with the
        // same cost equal and subset both leave the node as it is.
        Precision precision = stateCost > node->cost    ? INCLUSION
                              : stateCost == node->cost ? UP_TO_EQUAL
                                                        : EXACT;
        // For example, with stateCost 7 and node cost 5 only inclusion is asked; with 5 and 5 the
        // store may stop at equal; with 3 and 5 the exact relation is needed.
        return relateWithCost(node, zoneRelation(node, *state, precision), node->cost);
    }

    bool StorageStateSet::covers(Node* base, SymbolicState* state)
    {
        StorageNode* node = static_cast<StorageNode*>(base);
        // The cost test runs first, so a node costing more than the state is rejected without
        // touching the discrete store or the match fields.
        return stateCost >= node->cost && sameDiscrete(node, *state)
               && coversWithCost(zoneRelation(node, *state, INCLUSION), node->cost);
    }

    void StorageStateSet::retrieve(const void* key, SymbolicState* state)
    {
        const StorageNode* node = static_cast<const StorageNode*>(resolve(key));
        // locationIds only grows, so it may hold more entries than processCount.
        if (locationIds.size() < state->processCount) {
            locationIds.resize(state->processCount);
        }
        int32_t* ids = reinterpret_cast<int32_t*>(locationIds.data());
        discreteStore->load(ids, node->locations);
        LocationTable& locations = state->system->locationTable;
        for (uint32_t i = 0; i < state->processCount; ++i) {
            state->locations[i] = locations.at(locationIds[i]);
        }
        discreteStore->load(state->integers.getValues(), node->integers);
        discreteStore->load(state->metas.getValues(), node->metas);
        // An empty node zone becomes an empty zone of the set's dimension rather than a loaded
        // matrix.
        if ((node->flags & EMPTY_ZONE) != 0) {
            state->zone.make_empty_of(dimension);
        } else {
            storage::ZoneStorage* store = zoneStore.get();
            storage::handle_t zone = node->zone;
            // The lambda captures the store and handle by value, and loadZone hands it the entries
            // of a fresh matrix to fill.
            loadZone(*state, dimension, [store, zone](raw_t* out) { store->load(out, zone); });
        }
        state->traceIndex = node->traceIndex;
        // Only the PERSISTENT flag bit is restored, as 1 or 0.
        state->persistent = (node->flags & PERSISTENT) != 0 ? 1 : 0;
    }
}
