/*
 * Implements the machinery that every state set kind shares: a chained hash table of nodes keyed
 * by discrete hash, a lifecycle for each node driven by its flag bits (stored, locked, marked,
 * forwarded), and an open-addressing map from forward targets back to the key their holder has.
 * add hashes the state and asks the kind's relateForAdd about each node with an equal hash. It
 * then reports coverage, hands back a merged node's key, or creates a node; a locked node removed
 * as covered during that scan may become pendingKey, which the new node takes over. remove, unlock
 * and purge free a node only once it is neither stored nor locked, and keys pass through resolve
 * to reach the node a forward leads to.
 */
#include "verifier/lists/state_set.h"

#include "base/check.h"
#include "base/hash.h"
#include "dbm/fed.h"
#include "model/tables.h"
#include "verifier/search_properties.h"

using model::ClockInfo;
using model::evaluateProgressMeasure;
using model::SymbolicState;
using model::VariableInfo;

namespace verifier
{
    namespace
    {
        // 12 bits give 4096 buckets and a shift of 20, so bucketOf takes the top 12 bits of the
        // 32-bit hash.
        constexpr uint32_t INITIAL_BUCKET_BITS = 12;
    }

    // The kind-specific nodes extend Node, and SimpleStateSet counts this header as four 32-bit
    // words (pointer, hash, flags) before its trace index and cost, so the layout must stay 8 + 4
    // + 4 bytes.
    static_assert(sizeof(AbstractStateSet::Node) == 16, "common node words");

    // ---------------------------------------------------------------------------
    // NodeTable

    AbstractStateSet::NodeTable::NodeTable()
        : buckets(new Node*[size_t(1) << INITIAL_BUCKET_BITS]()), bucketTotal(1u << INITIAL_BUCKET_BITS),
          shift(32 - INITIAL_BUCKET_BITS)
    {
    }

    // The table owns only its bucket array; the nodes are released through destroyNode by
    // destroyAllNodes.
    AbstractStateSet::NodeTable::~NodeTable()
    {
        delete[] buckets;
    }

    // Pushes at the chain head and never grows, so purge can refill a bucket while it walks the
    // buckets by index.
    void AbstractStateSet::NodeTable::putBack(Node* node)
    {
        Node** slot = &buckets[bucketOf(node->hash)];
        node->next = *slot;
        *slot = node;
    }

    // Walks link pointers so that a head node and an inner node unlink the same way; reaching the
    // end of the chain means the node was not in its bucket, which the check rejects.
    void AbstractStateSet::NodeTable::remove(Node* node)
    {
        Node** link = &buckets[bucketOf(node->hash)];
        while (*link != node) {
            ZALMIR_CHECK(*link != nullptr);
            link = &(*link)->next;
        }
        *link = node->next;
        // Clears the stale link so that the removed node no longer points into the chain.
        node->next = nullptr;
    }

    // Empties bucket i and returns its chain, so a caller can walk the old chain while putBack
    // pushes survivors onto the same, now empty, bucket.
    AbstractStateSet::Node* AbstractStateSet::NodeTable::detach(uint32_t i)
    {
        Node* head = buckets[i];
        buckets[i] = nullptr;
        return head;
    }

    // Because bucketOf uses the top bits, lowering the shift by one appends the next hash bit to
    // the index: hash 0x00300000 is bucket 3 at shift 20 and bucket 6 (2*3 + 0) at shift 19.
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
    // ForwardedKeys

    size_t AbstractStateSet::ForwardedKeys::home(const Node* target) const
    {
        // Multiplies the address by a fixed 64-bit constant and keeps the top 64 - shift bits,
        // which index an array of 2^(64 - shift) slots; with 16 slots the shift is 60 and the top
        // 4 bits are used.
        const uint64_t mixed = uint64_t(reinterpret_cast<uintptr_t>(target)) * 0x9e3779b97f4a7c15ull;
        return static_cast<size_t>(mixed >> shift);
    }

    // Linear probing from the home slot; hitting an empty slot means the target is absent, which
    // breaks the precondition and fails the check.
    size_t AbstractStateSet::ForwardedKeys::indexOf(const Node* target) const
    {
        const size_t mask = slots.size() - 1;
        size_t i = home(target);
        while (slots[i].target != target) {
            ZALMIR_CHECK(slots[i].target != nullptr);
            i = (i + 1) & mask;
        }
        return i;
    }

    AbstractStateSet::Node* AbstractStateSet::ForwardedKeys::find(const Node* target) const
    {
        return slots[indexOf(target)].key;
    }

    void AbstractStateSet::ForwardedKeys::insert(const Node* target, Node* key)
    {
        // Grows before the new entry would pass half the slots: with 16 slots and 8 live, 2 * 9 >
        // 16 gives 32 slots.
        if (2 * (live + 1) > slots.size()) {
            // At most half full, so that probes stay short.
            const size_t size = slots.empty() ? 16 : 2 * slots.size();
            // The new array is allocated before anything is touched, so a bad_alloc leaves slots,
            // shift and live as they were.
            std::vector<Slot> old(size, Slot{nullptr, nullptr});
            old.swap(slots);
            // shift becomes 64 - log2(size): for 32 slots the loop runs five times and leaves 59.
            shift = 64;
            for (size_t n = size; n > 1; n >>= 1) {
                --shift;
            }
            // Every home depends on the shift, so each old entry is placed again in the new array.
            for (const Slot& slot : old) {
                if (slot.target != nullptr) {
                    place(slot);
                }
            }
        }
        place(Slot{target, key});
        ++live;
    }

    // The half-full rule guarantees a free slot, so this probe ends.
    void AbstractStateSet::ForwardedKeys::place(const Slot& slot)
    {
        const size_t mask = slots.size() - 1;
        size_t i = home(slot.target);
        while (slots[i].target != nullptr) {
            i = (i + 1) & mask;
        }
        slots[i] = slot;
    }

    // Example with mask 15: hole 3, slot 5 with home 4 stays, since 3 < 4 <= 5; with home 2 it
    // moves into 3. When the run wraps (hole 14, slot 1), it stays only when its home is above 14
    // or at most 1.
    void AbstractStateSet::ForwardedKeys::erase(const Node* target)
    {
        // Later slots of the run move back into the hole when their home does
        // not lie cyclically between the hole and themselves.
        const size_t mask = slots.size() - 1;
        size_t hole = indexOf(target);
        for (size_t j = (hole + 1) & mask; slots[j].target != nullptr; j = (j + 1) & mask) {
            const size_t k = home(slots[j].target);
            const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
            if (!stays) {
                slots[hole] = slots[j];
                hole = j;
            }
        }
        slots[hole] = Slot{nullptr, nullptr};
        --live;
    }

    // ---------------------------------------------------------------------------
    // AbstractStateSet

    class AbstractStateSet::SetEnumerator : public Enumerator<const void*>
    {
    public:
        // Starts at the first non-empty bucket. The bucket count is copied now, so a table that
        // grows meanwhile would not be walked correctly.
        explicit SetEnumerator(const NodeTable& table) : table(table), index(0), buckets(table.bucketCount())
        {
            current = table.bucket(0);
            while (current == nullptr && ++index < buckets) {
                current = table.bucket(index);
            }
        }

        // Returns false once every bucket has been passed.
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

    // The counts of integers, metas and clocks are taken from the model tables once; checkState
    // compares each added or looked-up state against them.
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
        // A processCount of 0 disables the process check.
        ZALMIR_CHECK(processCount == 0 || state.processCount == processCount);
        (void)state;
    }

    // The same computation as discreteHash, but into a buffer owned by the caller, with no look-up
    // counted and no locationHash kept.
    uint32_t discreteHashOf(const SymbolicState& state, std::vector<uint32_t>& ids)
    {
        if (ids.size() < state.processCount) {
            ids.resize(state.processCount);
        }
        state.getLocationIds(ids.data());
        uint32_t seed = hash_words(ids.data(), state.processCount, 0);
        return hash_words(state.integers.getValues(), state.integers.getCount(), seed);
    }

    // Bumping lookup tells the kinds that cache facts per look-up (such as StorageStateSet's
    // matchLookup) that the current state is new.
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

    // A forwarded node has left the table, and its next field holds the node it leads to rather
    // than a chain link.
    AbstractStateSet::Node* AbstractStateSet::resolve(const void* key)
    {
        Node* node = static_cast<Node*>(const_cast<void*>(key));
        while ((node->flags & FORWARDED) != 0) {
            node = node->next;
        }
        return node;
    }

    // A node that a forward leads to is known to its holder by the forwarded key, not by its own
    // address.
    AbstractStateSet::Node* AbstractStateSet::heldKeyOf(Node* node) const
    {
        if ((node->flags & FORWARD_TARGET) == 0) {
            return node;
        }
        return forwardedKeys.find(node);
    }

    int AbstractStateSet::add(SymbolicState* state, bool lockKey, const void*& out, bool markIt)
    {
        checkState(*state);
        // A pending key is meant for the node made by this add only: a later
        // add must never forward to or from a node that may be freed meanwhile.
        struct ClearPending
        {
            // The destructor resets pendingKey on every way out of add, including exceptions.
            Node*& pending;
            ~ClearPending() { pending = nullptr; }
        } clearPending{pendingKey};

        // Kept in a member so that removeCovered can turn it on when the scan removes a marked
        // node.
        mark = markIt;
        stateCost = evaluateProgressMeasure(*state);
        uint32_t h = discreteHash(*state);
        for (Node* node = table.bucket(table.bucketOf(h)); node != nullptr;) {
            Node* following = node->next;  // relateForAdd may remove node
            if (node->hash == h) {
                const NodeRelation r = relateForAdd(node, state);
                // Covered: out is left unwritten and no key is locked.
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
                    out = heldKeyOf(node);
                    // An already locked node has its key held already, so out is written but
                    // ADD_KEY_LOCKED is not set.
                    if ((node->flags & LOCKED) != 0 || !lockKey) {
                        return ADD_NEW;
                    }
                    node->flags |= LOCKED;
                    return ADD_NEW | ADD_KEY_LOCKED;
                }
            }
            node = following;
        }

        // count goes up before the insert so that the insert sees the node count with the new
        // node: with 4096 buckets, the 8193rd node doubles the table.
        Node* node = createNode(state);
        ++allocated;
        node->flags |= STORED;
        node->hash = h;
        ++count;
        table.insert(node, static_cast<uint32_t>(count));
        if (mark) {
            node->flags |= MARKED;
        }
        // Set only by removeCovered during this add's scan, for a locked node when reuseKeys is
        // on.
        if (pendingKey != nullptr) {
            // The waiting key of the swallowed state now leads here; the caller
            // gets that key as it holds it, so that it can find it among its own.
            Node* held;
            if ((pendingKey->flags & FORWARD_TARGET) != 0) {
                // Swallowed again: the held key skips the node it led to, which
                // nothing else names.
                held = forwardedKeys.find(pendingKey);
                // The insert comes before the erase and the free, so a throw leaves the earlier
                // forward as it was.
                forwardedKeys.insert(node, held);  // the one step that may throw
                forwardedKeys.erase(pendingKey);
                // The old target is no longer named by anything once the held key leads straight
                // here.
                destroyNode(pendingKey);
                --allocated;
            } else {
                held = pendingKey;
                forwardedKeys.insert(node, held);  // the one step that may throw
                // The held key keeps its memory but gives its lock to the new node.
                held->flags = (held->flags & ~LOCKED) | FORWARDED;
            }
            // The next field of a forwarded node serves as the forward link.
            held->next = node;
            node->flags |= LOCKED | FORWARD_TARGET;
            out = held;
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

    // A locked node stays allocated for its key holder. Only the first locked node removed in one
    // add becomes pendingKey; any later one just waits for unlock.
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

    // The relation is that of the state's zone to the node's. Example with equal zones: stateCost
    // 5 against nodeCost 3 is covered; stateCost 2 removes the node and adds the state. This
    // function never returns MERGED_INTO_NODE, and after a removal it answers UNRELATED so that
    // the scan goes on.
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

    // Unlike add, this changes only stateCost and the look-up counter.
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

    // Frees each forwarded node from the given key up to the first node that is not forwarded, and
    // leaves node pointing at that one.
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
        // A forwarded key is first resolved to the node it leads to.
        Node* node = resolve(key);
        if ((node->flags & STORED) == 0) {
            return;  // already out; a node that is not stored is locked
        }
        node->flags &= ~STORED;
        table.remove(node);
        --count;
        // A locked node stays allocated, with any forwards before it, until unlock.
        if ((node->flags & LOCKED) != 0) {
            return;
        }
        // After the target goes, the forwarded nodes from the caller's key are freed as well.
        Node* first = static_cast<Node*>(const_cast<void*>(key));
        destroyForwards(first);
        destroyNode(node);
        --allocated;
    }

    // The key is the one the holder has. Its forwards are freed, its forwardedKeys entry is
    // dropped, and the node is freed here only if remove already took it out of the table.
    void AbstractStateSet::unlock(const void* key)
    {
        Node* node = static_cast<Node*>(const_cast<void*>(key));
        destroyForwards(node);
        if ((node->flags & FORWARD_TARGET) != 0) {
            forwardedKeys.erase(node);
            node->flags &= ~FORWARD_TARGET;
        }
        node->flags &= ~LOCKED;
        if ((node->flags & STORED) == 0) {
            destroyNode(node);
            --allocated;
        }
    }

    // Both queries resolve the key, so a forwarded key answers for the node it leads to.
    bool AbstractStateSet::isStored(const void* key)
    {
        return (resolve(key)->flags & STORED) != 0;
    }

    bool AbstractStateSet::isMarked(const void* key)
    {
        return (resolve(key)->flags & MARKED) != 0;
    }

    // Survivors go back through putBack, which never grows, so the bucket count stays fixed during
    // the loop.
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

    // A new enumerator each call; the caller holds it.
    Enumerator<const void*>* AbstractStateSet::enumerate()
    {
        return new SetEnumerator(table);
    }

    // Reaches only the nodes still in the table, each through destroyNode, with allocated
    // decreased for each.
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
    // Factories

    StateSet<const void*>* newStorageStateSet()
    {
        // Each factory returns a new empty set of its kind.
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
}
