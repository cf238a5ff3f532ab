/*
 * Keeps each explored state as one variable-length block: a header, location ids packed as 16-bit
 * values, integers, metas and, unless the zone is empty, the minimal-graph encoding of the zone.
 * setPositions derives the word offsets of these parts from the process count. createNode lets
 * mingraph_encode allocate the block with zonePosition words reserved in front, then fills those
 * words. Each block's allocator placement is kept in its flags, so destroyNode can free it with
 * the size nodeWords recomputes.
 */
#include <cstring>

#include "base/check.h"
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
    using state_set_internal::normalTraceIndex;
    using state_set_internal::placementOf;

    // ---------------------------------------------------------------------------
    // SimpleStateSet

    SimpleStateSet::SimpleStateSet()
        : allocator(new base::DataAllocator()), scratch(size_t(dimension) * dimension)
    {
        // Lays out blocks for zero processes until a system or the first state fixes the process
        // count.
        setPositions(0);
    }

    SimpleStateSet::~SimpleStateSet()
    {
        destroyAllNodes();
    }

    void SimpleStateSet::setPositions(uint32_t processes)
    {
        processCount = processes;
        // (2 * processes + 3) / 4 words hold the 16-bit ids. For example, 5 processes take (10 +
        // 3) / 4 = 3 words, which leaves one slot spare. integerCount and metaCount are read at
        // the time of the call.
        integerPosition = HEADER_WORDS + (2 * processes + 3) / 4;
        metaPosition = integerPosition + integerCount;
        zonePosition = metaPosition + metaCount;
    }

    // A system with too many locations throws at once, because ids are stored in 16 bits. The
    // system and layout change only while no node exists, since existing blocks were laid out for
    // the old process count.
    void SimpleStateSet::setProperty(const char* key, void* value)
    {
        System* given = nullptr;
        if (pipeline::takeProperty(key, value, verifier::SYSTEM, given) && given != nullptr) {
            if (given->locationTable.size() > MAX_LOCATIONS) {
                throw RuntimeError(
                    "Cannot keep states of a system with more than 65535 locations in a simple state set");
            }
            if (allocated == 0) {
                system = given;
                setPositions(static_cast<uint32_t>(given->processes.size()));
            }
        }
        if (allocated == 0) {
            pipeline::takeProperty(key, value, verifier::REDUCE, reduce);
        }
        AbstractStateSet::setProperty(key, value);
    }

    StateSet<const void*>* SimpleStateSet::cloneEmpty()
    {
        SimpleStateSet* set = new SimpleStateSet();
        set->system = system;
        set->setPositions(processCount);
        set->reduce = reduce;
        set->reuseKeys = reuseKeys;
        return set;
    }

    // Allocation callback for mingraph_encode; it records the placement in lastPlacement, which
    // createNode copies into the node's flags.
    int32_t* SimpleStateSet::allocateBlock(size_t words, void* context)
    {
        SimpleStateSet* set = static_cast<SimpleStateSet*>(context);
        return storage::entry_memory::allocate(*set->allocator, words, &set->lastPlacement);
    }

    // Frees with lastPlacement, the placement of the most recent allocation.
    void SimpleStateSet::releaseBlock(int32_t* block, size_t words, void* context)
    {
        SimpleStateSet* set = static_cast<SimpleStateSet*>(context);
        storage::entry_memory::deallocate(*set->allocator, block, words, set->lastPlacement);
    }

    // The block size is not stored but recomputed: zonePosition words for an empty zone, plus the
    // encoding's own word count otherwise. It uses the current layout, which therefore must match
    // the one the block was built with.
    uint32_t SimpleStateSet::nodeWords(const Node* node) const
    {
        if ((node->flags & EMPTY_ZONE) != 0) {
            return zonePosition;
        }
        return zonePosition + mingraph_size_words(reinterpret_cast<const int32_t*>(node) + zonePosition);
    }

    AbstractStateSet::Node* SimpleStateSet::createNode(SymbolicState* state)
    {
        // Without a SYSTEM property the first state fixes the layout; after that, a state with
        // another process count fails the check.
        if (allocated == 0 && processCount != state->processCount) {
            setPositions(state->processCount);  // no "verifier:SYSTEM" was given
        }
        ZALMIR_CHECK(state->processCount == processCount);
        // Catches ids that do not fit 16 bits even when no system size check ran.
        for (uint32_t i = 0; i < processCount; ++i) {
            if (locationIds[i] > MAX_LOCATIONS) {
                throw RuntimeError(
                    "Cannot keep states of a system with more than 65535 locations in a simple state set");
            }
        }
        int32_t* block;
        const raw_t* dbm = firstDbm(*state);
        // mingraph_encode allocates the whole block through allocateBlock, leaving zonePosition
        // words in front for the header and discrete parts. Without a zone, the block is exactly
        // those words.
        if (dbm != nullptr) {
            block = mingraph_encode(dbm, dimension, reduce, true, this, allocateBlock, releaseBlock,
                                    zonePosition);
        } else {
            block = allocateBlock(zonePosition, this);
        }
        // Clears the flags and padding, such as the spare 16-bit slot when processCount is odd.
        std::memset(block, 0, size_t(zonePosition) * sizeof(int32_t));
        Node* node = reinterpret_cast<Node*>(block);
        // The placement sits above PLACEMENT_SHIFT in the flags, where destroyNode reads it back
        // through placementOf.
        node->flags = lastPlacement << PLACEMENT_SHIFT;
        if (dbm == nullptr) {
            node->flags |= EMPTY_ZONE;
        }
        uint16_t* packedIds = reinterpret_cast<uint16_t*>(block + HEADER_WORDS);
        for (uint32_t i = 0; i < processCount; ++i) {
            packedIds[i] = static_cast<uint16_t>(locationIds[i]);
        }
        std::memcpy(block + integerPosition, state->integers.getValues(), integerCount * sizeof(int32_t));
        std::memcpy(block + metaPosition, state->metas.getValues(), metaCount * sizeof(int32_t));
        // Header words 4 and 5 hold the trace index and cost; relateForAdd, covers and retrieve
        // read them back at the same indexes.
        block[4] = normalTraceIndex(state->traceIndex);
        block[5] = stateCost;
        node->flags |= persistentBit(*state);
        return node;
    }

    void SimpleStateSet::destroyNode(Node* node)
    {
        storage::entry_memory::deallocate(*allocator, reinterpret_cast<int32_t*>(node), nodeWords(node),
                                          placementOf(node->flags));
    }

    // Compares the packed ids with locationIds, then the integers; metas are not compared.
    bool SimpleStateSet::sameDiscrete(const Node* node, const SymbolicState& state) const
    {
        const int32_t* words = reinterpret_cast<const int32_t*>(node);
        const uint16_t* packedIds = reinterpret_cast<const uint16_t*>(words + HEADER_WORDS);
        for (uint32_t i = 0; i < processCount; ++i) {
            if (packedIds[i] != locationIds[i]) {
                return false;
            }
        }
        return std::memcmp(words + integerPosition, state.integers.getValues(),
                           integerCount * sizeof(int32_t))
               == 0;
    }

    // Same empty-zone rules as the shared set; otherwise the encoding is compared in place within
    // the block.
    dbm::relation_t SimpleStateSet::zoneRelation(const Node* node, const SymbolicState& state)
    {
        const raw_t* dbm = firstDbm(state);
        bool nodeEmpty = (node->flags & EMPTY_ZONE) != 0;
        if (dbm == nullptr) {
            return nodeEmpty ? dbm::EQUAL : dbm::SUBSET;
        }
        if (nodeEmpty) {
            return dbm::SUPERSET;
        }
        return mingraph_compare(dbm, dimension, reinterpret_cast<const int32_t*>(node) + zonePosition,
                                scratch.data());
    }

    AbstractStateSet::NodeRelation SimpleStateSet::relateForAdd(Node* node, SymbolicState* state)
    {
        if (!sameDiscrete(node, *state)) {
            return UNRELATED_TO_NODE;
        }
        int32_t nodeCost = reinterpret_cast<const int32_t*>(node)[5];
        return relateWithCost(node, zoneRelation(node, *state), nodeCost);
    }

    bool SimpleStateSet::covers(Node* node, SymbolicState* state)
    {
        int32_t nodeCost = reinterpret_cast<const int32_t*>(node)[5];
        return sameDiscrete(node, *state) && coversWithCost(zoneRelation(node, *state), nodeCost);
    }

    // Ids are read back as 16-bit values and mapped through the system's location table; the trace
    // index comes from header word 4.
    void SimpleStateSet::retrieve(const void* key, SymbolicState* state)
    {
        const Node* node = resolve(key);
        const int32_t* words = reinterpret_cast<const int32_t*>(node);
        const uint16_t* packedIds = reinterpret_cast<const uint16_t*>(words + HEADER_WORDS);
        LocationTable& locations = state->system->locationTable;
        for (uint32_t i = 0; i < processCount; ++i) {
            state->locations[i] = locations.at(packedIds[i]);
        }
        std::memcpy(state->integers.getValues(), words + integerPosition, integerCount * sizeof(int32_t));
        std::memcpy(state->metas.getValues(), words + metaPosition, metaCount * sizeof(int32_t));
        if ((node->flags & EMPTY_ZONE) != 0) {
            state->zone.make_empty_of(dimension);
        } else {
            mingraph_t encoded = words + zonePosition;
            loadZone(*state, dimension, [encoded](raw_t* out) { mingraph_decode(out, encoded); });
        }
        state->traceIndex = words[4];
        state->persistent = (node->flags & PERSISTENT) != 0 ? 1 : 0;
    }
}
