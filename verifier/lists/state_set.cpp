#include "verifier/lists/state_set.h"

#include <cstring>
#include <new>

#include "base/check.h"
#include "base/hash.h"
#include "base/property_keys.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "dbm/mingraph.h"
#include "model/exceptions.h"
#include "model/system.h"
#include "model/tables.h"
#include "storage/entry_memory.h"
#include "verifier/search_properties.h"

using model::ClockInfo;
using model::evaluateProgressMeasure;
using model::LocationTable;
using model::RuntimeError;
using model::SymbolicState;
using model::System;
using model::VariableInfo;

namespace
{
    constexpr uint32_t INITIAL_BUCKET_BITS = 12;
    constexpr uint32_t NO_VECTOR = 0xffffffffu;

    uint32_t placementOf(uint32_t flags)
    {
        return (flags >> AbstractStateSet::PLACEMENT_SHIFT) & 3;
    }

    /// Node memory from the set's allocator, aligned for the link pointer.
    template <class N>
    N* allocateNode(base::DataAllocator& allocator)
    {
        static_assert(sizeof(N) % sizeof(int32_t) == 0, "nodes are whole words");
        storage::entry_memory::placement_t placement;
        int32_t* block = storage::entry_memory::allocate(allocator, sizeof(N) / sizeof(int32_t), &placement);
        std::memset(block, 0, sizeof(N));
        N* node = reinterpret_cast<N*>(block);
        node->flags = placement << AbstractStateSet::PLACEMENT_SHIFT;
        return node;
    }

    template <class N>
    void freeNode(base::DataAllocator& allocator, N* node)
    {
        storage::entry_memory::deallocate(allocator, reinterpret_cast<int32_t*>(node),
                                          sizeof(N) / sizeof(int32_t), placementOf(node->flags));
    }

    /// The zone store's hash of a matrix of n entries: only its buckets
    /// depend on it, so it takes two entries per multiplication rather than
    /// the general word hash.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr bool LITTLE_ENDIAN_WORDS = true;
#else
    constexpr bool LITTLE_ENDIAN_WORDS = false;
#endif

    uint32_t matrixHash(const raw_t* dbm, size_t n)
    {
        constexpr uint64_t MULTIPLIER = 0xff51afd7ed558ccdull;
        uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
        size_t k = 0;
        for (; k + 1 < n; k += 2) {
            // The first entry in the low half: one load on a little-endian machine.
            uint64_t pair;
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
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        h ^= h >> 33;
        return static_cast<uint32_t>(h);
    }

    /// Stored trace indices are -1 or not negative: any other negative index
    /// stands for no trace.
    int32_t normalTraceIndex(int32_t index)
    {
        return index < 0 ? -1 : index;
    }
}

static_assert(sizeof(AbstractStateSet::Node) == 16, "common node words");
static_assert(sizeof(SharedStateSet::SharedNode) == 40, "a shared-set node is 40 bytes");
static_assert(sizeof(StorageStateSet::StorageNode) == 40, "a storage-set node is 40 bytes");

// ---------------------------------------------------------------------------
// NodeTable

AbstractStateSet::NodeTable::NodeTable()
    : buckets(new Node*[size_t(1) << INITIAL_BUCKET_BITS]()), bucketTotal(1u << INITIAL_BUCKET_BITS),
      shift(32 - INITIAL_BUCKET_BITS)
{
}

AbstractStateSet::NodeTable::~NodeTable()
{
    delete[] buckets;
}

void AbstractStateSet::NodeTable::putBack(Node* node)
{
    Node** slot = &buckets[bucketOf(node->hash)];
    node->next = *slot;
    *slot = node;
}

void AbstractStateSet::NodeTable::remove(Node* node)
{
    Node** link = &buckets[bucketOf(node->hash)];
    while (*link != node) {
        ZALMIR_CHECK(*link != nullptr);
        link = &(*link)->next;
    }
    *link = node->next;
    node->next = nullptr;
}

AbstractStateSet::Node* AbstractStateSet::NodeTable::detach(uint32_t i)
{
    Node* head = buckets[i];
    buckets[i] = nullptr;
    return head;
}

void AbstractStateSet::NodeTable::grow()
{
    // Each chain splits into buckets 2i and 2i + 1 by the next hash bit.
    uint32_t newShift = shift - 1;
    Node** table = new Node*[2 * size_t(bucketTotal)]();
    for (uint32_t i = 0; i < bucketTotal; ++i) {
        Node* node = buckets[i];
        while (node != nullptr) {
            Node* next = node->next;
            Node** slot = &table[2 * i + ((node->hash >> newShift) & 1)];
            node->next = *slot;
            *slot = node;
            node = next;
        }
    }
    delete[] buckets;
    buckets = table;
    bucketTotal *= 2;
    shift = newShift;
}

// ---------------------------------------------------------------------------
// AbstractStateSet

class AbstractStateSet::SetEnumerator : public Enumerator<const void*>
{
public:
    explicit SetEnumerator(const NodeTable& table) : table(table), index(0), buckets(table.bucketCount())
    {
        current = table.bucket(0);
        while (current == nullptr && ++index < buckets) {
            current = table.bucket(index);
        }
    }

    bool next(const void*& out) override
    {
        if (current == nullptr) {
            return false;
        }
        out = current;
        current = current->next;
        while (current == nullptr && ++index < buckets) {
            current = table.bucket(index);
        }
        return true;
    }

private:
    const NodeTable& table;
    uint32_t index;
    uint32_t buckets;
    Node* current;
};

AbstractStateSet::AbstractStateSet()
    : integerCount(VariableInfo::integers().size()), metaCount(VariableInfo::metas().size()),
      dimension(ClockInfo::size())
{
}

AbstractStateSet::~AbstractStateSet() = default;

void AbstractStateSet::setProperty(const char* key, void* value)
{
    pipeline::takeProperty(key, value, verifier::REUSE_KEYS, reuseKeys);
}

void AbstractStateSet::checkState(const SymbolicState& state) const
{
    ZALMIR_CHECK(state.integers.getCount() == integerCount);
    ZALMIR_CHECK(state.metas.getCount() == metaCount);
    ZALMIR_CHECK(state.zone.isEmpty() || state.zone.getDimension() == dimension);
    ZALMIR_CHECK(processCount == 0 || state.processCount == processCount);
    (void)state;
}

uint32_t discreteHashOf(const SymbolicState& state, std::vector<uint32_t>& ids)
{
    if (ids.size() < state.processCount) {
        ids.resize(state.processCount);
    }
    state.getLocationIds(ids.data());
    uint32_t seed = hash_words(ids.data(), state.processCount, 0);
    return hash_words(state.integers.getValues(), state.integers.getCount(), seed);
}

uint32_t AbstractStateSet::discreteHash(const SymbolicState& state)
{
    ++lookup;
    if (locationIds.size() < state.processCount) {
        locationIds.resize(state.processCount);
    }
    state.getLocationIds(locationIds.data());
    locationHash = hash_words(locationIds.data(), state.processCount, 0);
    return hash_words(state.integers.getValues(), state.integers.getCount(), locationHash);
}

const raw_t* AbstractStateSet::firstDbm(const SymbolicState& state)
{
    const dbm::dbm_node_t* list = state.zone.getList();
    return list != nullptr ? list->dbm.getEntries() : nullptr;
}

template <class Load>
void AbstractStateSet::loadZone(SymbolicState& state, uint32_t dim, Load load)
{
    // The matrix comes from the library's free list of its dimension.
    dbm::matrix_t* matrix = dbm::newMatrix(dim);
    load(matrix->getEntries());
    state.zone.assign(dbm::dbm_ref_t::adopt(matrix));
}

AbstractStateSet::Node* AbstractStateSet::resolve(const void* key)
{
    Node* node = static_cast<Node*>(const_cast<void*>(key));
    while ((node->flags & FORWARDED) != 0) {
        node = node->next;
    }
    return node;
}

int AbstractStateSet::add(SymbolicState* state, bool lockKey, const void*& out, bool markIt)
{
    checkState(*state);
    // A pending key is meant for the node made by this add only: a later
    // add must never forward to or from a node that may be freed meanwhile.
    struct ClearPending
    {
        Node*& pending;
        ~ClearPending() { pending = nullptr; }
    } clearPending{pendingKey};

    mark = markIt;
    stateCost = evaluateProgressMeasure(*state);
    uint32_t h = discreteHash(*state);
    for (Node* node = table.bucket(table.bucketOf(h)); node != nullptr;) {
        Node* following = node->next;  // relateForAdd may remove node
        if (node->hash == h) {
            const NodeRelation r = relateForAdd(node, state);
            if (r == COVERED_BY_NODE) {
                if (mark) {
                    node->flags |= MARKED;
                }
                return ADD_COVERED;
            }
            if (r == MERGED_INTO_NODE) {
                if (mark) {
                    node->flags |= MARKED;
                }
                out = node;
                if ((node->flags & LOCKED) != 0 || !lockKey) {
                    return ADD_NEW;
                }
                node->flags |= LOCKED;
                return ADD_NEW | ADD_KEY_LOCKED;
            }
        }
        node = following;
    }

    Node* node = createNode(state);
    ++allocated;
    node->flags |= STORED;
    node->hash = h;
    ++count;
    table.insert(node, static_cast<uint32_t>(count));
    if (mark) {
        node->flags |= MARKED;
    }
    if (pendingKey != nullptr) {
        // The waiting key of the swallowed state now leads here; the caller
        // gets it so that it can find it among its own keys.
        node->flags |= LOCKED;
        pendingKey->next = node;
        pendingKey->flags = (pendingKey->flags & ~LOCKED) | FORWARDED;
        out = pendingKey;
        return ADD_NEW;
    }
    if (lockKey) {
        node->flags |= LOCKED;
        out = node;
        return ADD_NEW | ADD_KEY_LOCKED;
    }
    return ADD_NEW;
}

void AbstractStateSet::NodeTable::insert(Node* node, uint32_t nodes)
{
    putBack(node);
    if (nodes > 2 * bucketTotal) {
        grow();
    }
}

void AbstractStateSet::removeCovered(Node* node)
{
    node->flags &= ~STORED;
    table.remove(node);
    --count;
    if ((node->flags & MARKED) != 0) {
        mark = true;  // the state that replaces a marked one is marked too
    }
    if ((node->flags & LOCKED) == 0) {
        destroyNode(node);
        --allocated;
    } else if (reuseKeys && pendingKey == nullptr) {
        pendingKey = node;
    }
}

AbstractStateSet::NodeRelation AbstractStateSet::relateWithCost(Node* node, dbm::relation_t relation,
                                                                int32_t nodeCost)
{
    switch (relation) {
    case dbm::SUBSET:
        return stateCost >= nodeCost ? COVERED_BY_NODE : UNRELATED_TO_NODE;
    case dbm::EQUAL:
        if (stateCost >= nodeCost) {
            return COVERED_BY_NODE;
        }
        removeCovered(node);
        return UNRELATED_TO_NODE;
    case dbm::SUPERSET:
        if (nodeCost < stateCost) {
            return UNRELATED_TO_NODE;
        }
        removeCovered(node);
        return UNRELATED_TO_NODE;
    default:
        return UNRELATED_TO_NODE;
    }
}

bool AbstractStateSet::coversWithCost(dbm::relation_t relation, int32_t nodeCost) const
{
    return (relation == dbm::SUBSET || relation == dbm::EQUAL) && stateCost >= nodeCost;
}

bool AbstractStateSet::contains(SymbolicState* state)
{
    checkState(*state);
    stateCost = evaluateProgressMeasure(*state);
    uint32_t h = discreteHash(*state);
    for (Node* node = table.bucket(table.bucketOf(h)); node != nullptr; node = node->next) {
        if (node->hash == h && covers(node, state)) {
            return true;
        }
    }
    return false;
}

void AbstractStateSet::destroyForwards(Node*& node)
{
    while ((node->flags & FORWARDED) != 0) {
        Node* next = node->next;
        destroyNode(node);
        --allocated;
        node = next;
    }
}

void AbstractStateSet::remove(const void* key)
{
    Node* node = resolve(key);
    if ((node->flags & STORED) == 0) {
        return;  // already out; a node that is not stored is locked
    }
    node->flags &= ~STORED;
    table.remove(node);
    --count;
    if ((node->flags & LOCKED) != 0) {
        return;
    }
    Node* first = static_cast<Node*>(const_cast<void*>(key));
    destroyForwards(first);
    destroyNode(node);
    --allocated;
}

void AbstractStateSet::unlock(const void* key)
{
    Node* node = static_cast<Node*>(const_cast<void*>(key));
    destroyForwards(node);
    node->flags &= ~LOCKED;
    if ((node->flags & STORED) == 0) {
        destroyNode(node);
        --allocated;
    }
}

bool AbstractStateSet::isStored(const void* key)
{
    return (resolve(key)->flags & STORED) != 0;
}

bool AbstractStateSet::isMarked(const void* key)
{
    return (resolve(key)->flags & MARKED) != 0;
}

void AbstractStateSet::purge()
{
    for (uint32_t i = 0; i < table.bucketCount(); ++i) {
        Node* node = table.detach(i);
        while (node != nullptr) {
            Node* next = node->next;
            if ((node->flags & (LOCKED | MARKED)) != 0) {
                table.putBack(node);
            } else {
                node->flags &= ~STORED;
                destroyNode(node);
                --allocated;
                --count;
            }
            node = next;
        }
    }
}

Enumerator<const void*>* AbstractStateSet::enumerate()
{
    return new SetEnumerator(table);
}

void AbstractStateSet::destroyAllNodes()
{
    for (uint32_t i = 0; i < table.bucketCount(); ++i) {
        Node* node = table.detach(i);
        while (node != nullptr) {
            Node* next = node->next;
            destroyNode(node);
            --allocated;
            node = next;
        }
    }
    count = 0;
}

// ---------------------------------------------------------------------------
// StorageStateSet

StorageStateSet::StorageStateSet() = default;

StorageStateSet::~StorageStateSet()
{
    if (allocator) {
        destroyAllNodes();
    }
}

void StorageStateSet::setProperty(const char* key, void* value)
{
    System* given = nullptr;
    if (pipeline::takeProperty(key, value, verifier::SYSTEM, given) && given != nullptr) {
        system = given;
        processCount = static_cast<uint32_t>(system->processes.size());
    }
    // The handles of stored nodes name the current stores: once a node
    // exists the representation stays as it is.
    if (allocated == 0 && pipeline::takeProperty(key, value, verifier::REDUCE, reduce)) {
        discreteStore = base::Ref<storage::DiscreteStorage>();
        zoneStore = base::Ref<storage::ZoneStorage>();
        allocator = base::Ref<base::DataAllocator>();
    }
    AbstractStateSet::setProperty(key, value);
}

void StorageStateSet::makeStores()
{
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
    StorageStateSet* set = new StorageStateSet();
    copySettings(*set);
    return set;
}

void StorageStateSet::storeZone(StorageNode* node, const SymbolicState& state)
{
    const raw_t* dbm = firstDbm(state);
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
        if (matchLookup == lookup) {
            node->integers = matchIntegers;
            node->locations = matchLocations;
        } else {
            node->integers =
                discreteStore->store(integers, integerCount, hash_words(integers, integerCount, 0));
            node->locations = discreteStore->store(ids, state->processCount, locationHash);
        }
        node->metas = discreteStore->store(metas, metaCount, hash_words(metas, metaCount, 0));
        storeZone(node, *state);
    } catch (...) {
        freeNode(*allocator, node);  // discrete handles need no release
        throw;
    }
    node->traceIndex = normalTraceIndex(state->traceIndex);
    node->cost = stateCost;
    node->flags |= persistentBit(*state);
    return node;
}

void StorageStateSet::destroyNode(Node* base)
{
    StorageNode* node = static_cast<StorageNode*>(base);
    discreteStore->release(node->locations);
    discreteStore->release(node->integers);
    discreteStore->release(node->metas);
    releaseZone(node);
    freeNode(*allocator, node);
}

bool StorageStateSet::sameDiscrete(const StorageNode* node, const SymbolicState& state)
{
    if (matchLookup == lookup) {
        return node->integers == matchIntegers && node->locations == matchLocations;
    }
    // discreteHash left the state's location ids in locationIds.
    bool same = discreteStore->equal(state.integers.getValues(), integerCount, node->integers)
                && discreteStore->equal(reinterpret_cast<const int32_t*>(locationIds.data()),
                                        state.processCount, node->locations);
    if (same) {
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
    Precision precision = stateCost > node->cost ? INCLUSION : stateCost == node->cost ? UP_TO_EQUAL : EXACT;
    return relateWithCost(node, zoneRelation(node, *state, precision), node->cost);
}

bool StorageStateSet::covers(Node* base, SymbolicState* state)
{
    StorageNode* node = static_cast<StorageNode*>(base);
    return stateCost >= node->cost && sameDiscrete(node, *state)
           && coversWithCost(zoneRelation(node, *state, INCLUSION), node->cost);
}

void StorageStateSet::retrieve(const void* key, SymbolicState* state)
{
    const StorageNode* node = static_cast<const StorageNode*>(resolve(key));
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
    if ((node->flags & EMPTY_ZONE) != 0) {
        state->zone.make_empty_of(dimension);
    } else {
        storage::ZoneStorage* store = zoneStore.get();
        storage::handle_t zone = node->zone;
        loadZone(*state, dimension, [store, zone](raw_t* out) { store->load(out, zone); });
    }
    state->traceIndex = node->traceIndex;
    state->persistent = (node->flags & PERSISTENT) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// ConvexHullStateSet

void ConvexHullStateSet::makeStores()
{
    StorageStateSet::makeStores();
    bool exact = true;
    zoneStore->setProperty(base::EXACT_RELATION, &exact);
}

StateSet<const void*>* ConvexHullStateSet::cloneEmpty()
{
    ConvexHullStateSet* set = new ConvexHullStateSet();
    copySettings(*set);
    return set;
}

void ConvexHullStateSet::hullInto(StorageNode* node, SymbolicState& state)
{
    // A private copy: the state's matrix may be shared with other states.
    dbm::dbm_ref_t hull(firstDbm(state), dimension);
    zoneStore->maxInto(hull.getWritable(), dimension, node->zone);
    state.zone.assign(hull);
}

AbstractStateSet::NodeRelation ConvexHullStateSet::relateForAdd(Node* base, SymbolicState* state)
{
    StorageNode* node = static_cast<StorageNode*>(base);
    if (!sameDiscrete(node, *state)) {
        return UNRELATED_TO_NODE;
    }
    const dbm::relation_t relation = zoneRelation(node, *state);
    if (relation == dbm::SUBSET || relation == dbm::EQUAL) {
        return COVERED_BY_NODE;
    }
    if (relation == dbm::DIFFERENT) {
        hullInto(node, *state);
    }
    // Stored before the old zone goes, so that a failed store leaves the node whole.
    StorageNode replacement = *node;
    storeZone(&replacement, *state);
    releaseZone(node);
    node->zone = replacement.zone;
    node->flags = (node->flags & ~EMPTY_ZONE) | (replacement.flags & EMPTY_ZONE);
    return MERGED_INTO_NODE;
}

bool ConvexHullStateSet::covers(Node* base, SymbolicState* state)
{
    StorageNode* node = static_cast<StorageNode*>(base);
    if (!sameDiscrete(node, *state)) {
        return false;
    }
    const dbm::relation_t relation = zoneRelation(node, *state);
    if (relation == dbm::DIFFERENT) {
        hullInto(node, *state);
    }
    return relation == dbm::SUBSET || relation == dbm::EQUAL;
}

// ---------------------------------------------------------------------------
// SharedStateSet

uint32_t SharedStateSet::SharedVectorTable::intern(const int32_t* words, uint32_t n)
{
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
    if (entries.size() >= NO_VECTOR) {
        throw RuntimeError("Too many distinct vectors in a state set");
    }
    if (entries.size() == entries.capacity()) {
        // Grown before the allocation, so that a failure leaks nothing.
        entries.reserve(entries.empty() ? 64 : 2 * entries.size());
    }
    storage::entry_memory::placement_t placement;
    int32_t* block =
        storage::entry_memory::allocate(allocator, sizeof(Entry) / sizeof(int32_t) + n, &placement);
    Entry* entry = reinterpret_cast<Entry*>(block);
    entry->next = nullptr;
    entry->hash = hash;
    entry->info = n << 8;
    entry->index = static_cast<uint32_t>(entries.size());
    if (n != 0) {
        std::memcpy(entry->words(), words, n * sizeof(int32_t));
    }
    entries.push_back(entry);
    table.insert(entry);
    return entry->index;
}

bool SharedStateSet::SharedVectorTable::equals(uint32_t index, const int32_t* words, uint32_t n) const
{
    const Entry* entry = entries[index];
    return (entry->info >> 8) == n && std::memcmp(entry->words(), words, n * sizeof(int32_t)) == 0;
}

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

int32_t* SharedStateSet::encodeBufferFor(size_t words, void* context)
{
    std::vector<int32_t>& buffer = static_cast<SharedStateSet*>(context)->encodeBuffer;
    if (buffer.size() < words) {
        buffer.resize(words);
    }
    return buffer.data();
}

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
    if (const raw_t* dbm = firstDbm(*state)) {
        int32_t* encoded = mingraph_encode(dbm, dimension, reduce, true, this, encodeBufferFor, noRelease, 0);
        zone = zoneVectors.intern(encoded, mingraph_size_words(encoded));
    }
    uint32_t integers = integerVectors.intern(state->integers.getValues(), integerCount);
    uint32_t metas = metaVectors.intern(state->metas.getValues(), metaCount);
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

bool SharedStateSet::sameDiscrete(const SharedNode* node, const SymbolicState& state) const
{
    return integerVectors.equals(node->integers, state.integers.getValues(), integerCount)
           && locationVectors.equals(node->locations, reinterpret_cast<const int32_t*>(locationIds.data()),
                                     state.processCount);
}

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

// ---------------------------------------------------------------------------
// SimpleStateSet

SimpleStateSet::SimpleStateSet()
    : allocator(new base::DataAllocator()), scratch(size_t(dimension) * dimension)
{
    setPositions(0);
}

SimpleStateSet::~SimpleStateSet()
{
    destroyAllNodes();
}

void SimpleStateSet::setPositions(uint32_t processes)
{
    processCount = processes;
    integerPosition = HEADER_WORDS + (2 * processes + 3) / 4;
    metaPosition = integerPosition + integerCount;
    zonePosition = metaPosition + metaCount;
}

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

int32_t* SimpleStateSet::allocateBlock(size_t words, void* context)
{
    SimpleStateSet* set = static_cast<SimpleStateSet*>(context);
    return storage::entry_memory::allocate(*set->allocator, words, &set->lastPlacement);
}

void SimpleStateSet::releaseBlock(int32_t* block, size_t words, void* context)
{
    SimpleStateSet* set = static_cast<SimpleStateSet*>(context);
    storage::entry_memory::deallocate(*set->allocator, block, words, set->lastPlacement);
}

uint32_t SimpleStateSet::nodeWords(const Node* node) const
{
    if ((node->flags & EMPTY_ZONE) != 0) {
        return zonePosition;
    }
    return zonePosition + mingraph_size_words(reinterpret_cast<const int32_t*>(node) + zonePosition);
}

AbstractStateSet::Node* SimpleStateSet::createNode(SymbolicState* state)
{
    if (allocated == 0 && processCount != state->processCount) {
        setPositions(state->processCount);  // no "verifier:SYSTEM" was given
    }
    ZALMIR_CHECK(state->processCount == processCount);
    for (uint32_t i = 0; i < processCount; ++i) {
        if (locationIds[i] > MAX_LOCATIONS) {
            throw RuntimeError(
                "Cannot keep states of a system with more than 65535 locations in a simple state set");
        }
    }
    int32_t* block;
    const raw_t* dbm = firstDbm(*state);
    if (dbm != nullptr) {
        block =
            mingraph_encode(dbm, dimension, reduce, true, this, allocateBlock, releaseBlock, zonePosition);
    } else {
        block = allocateBlock(zonePosition, this);
    }
    std::memset(block, 0, size_t(zonePosition) * sizeof(int32_t));
    Node* node = reinterpret_cast<Node*>(block);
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

bool SimpleStateSet::sameDiscrete(const Node* node, const SymbolicState& state) const
{
    const int32_t* words = reinterpret_cast<const int32_t*>(node);
    const uint16_t* packedIds = reinterpret_cast<const uint16_t*>(words + HEADER_WORDS);
    for (uint32_t i = 0; i < processCount; ++i) {
        if (packedIds[i] != locationIds[i]) {
            return false;
        }
    }
    return std::memcmp(words + integerPosition, state.integers.getValues(), integerCount * sizeof(int32_t))
           == 0;
}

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

// ---------------------------------------------------------------------------
// Factories

StateSet<const void*>* newStorageStateSet()
{
    return new StorageStateSet();
}

StateSet<const void*>* newConvexHullStateSet()
{
    return new ConvexHullStateSet();
}

StateSet<const void*>* newSharedStateSet()
{
    return new SharedStateSet();
}

StateSet<const void*>* newSimpleStateSet()
{
    return new SimpleStateSet();
}
