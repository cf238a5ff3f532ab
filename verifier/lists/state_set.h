#ifndef ZALMIR_VERIFIER_LISTS_STATE_SET_H
#define ZALMIR_VERIFIER_LISTS_STATE_SET_H

// State sets: the passed stores of the lists. A set keeps symbolic states in
// compact form and tells whether a new state is covered by one it holds.
//
// Every stored state lives in one node of a chained hash table keyed by the
// state's discrete hash; the node's address, seen from outside as an opaque
// `const void*`, is the state's key. Waiting orders hold keys, and a locked
// key stays valid after its state has left the set, until it is unlocked.
//
// Hashes and stored location vectors use the 32-bit global location ids, so
// no result, order or collision depends on an address. A set stores the
// FIRST DBM of a state's zone only: the lists split zones of several DBMs
// into one state per DBM before they reach a set. An empty zone is included
// in every zone and includes none but another empty one.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/data_allocator.h"
#include "base/intrusive_hash_table.h"
#include "base/object.h"
#include "dbm/bound.h"
#include "dbm/dbm.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "storage/discrete_storage.h"
#include "storage/zone_storage.h"
#include "verifier/pipeline.h"

namespace model
{
    class System;
}

namespace verifier
{
    /// The discrete hash of a state: hash_words over its integer values, seeded
    /// with hash_words (seed 0) over its location ids, which are left in ids.
    /// Meta values and the zone take no part.
    uint32_t discreteHashOf(const model::SymbolicState& state, std::vector<uint32_t>& ids);

    /// Hands out the keys of a set one by one.
    template <class Key>
    class Enumerator : public base::Object
    {
    public:
        /// Writes the next key; false when nothing is left.
        virtual bool next(Key& out) = 0;
    };

    /// The bits of the result of StateSet::add.
    enum StateSetAddResult : int
    {
        ADD_COVERED = 0,     ///< no bit: a stored state covers the state
        ADD_NEW = 1,         ///< the state is new: pass it on
        ADD_KEY_LOCKED = 2,  ///< out holds a key that the add locked for the waiting order
    };

    /// The interface of the state sets.
    template <class Key>
    class StateSet : public pipeline::Connectable
    {
    public:
        /// Adds state unless a stored state covers it (ADD_COVERED). ADD_NEW:
        /// the state is new (pass it on); with ADD_KEY_LOCKED, out holds a key
        /// that this call locked and that the caller gives to its waiting order.
        /// ADD_NEW alone with out written: the state was merged into a node whose
        /// key is already locked, or it took over the key of a waiting state it
        /// swallowed; out is then the key as its holder has it (a key forwarded
        /// before stays the same key), and it now leads to the new state.
        /// mark marks the node that stores or covers the state. The state is not
        /// kept (a hull set may enlarge its zone).
        virtual int add(model::SymbolicState* state, bool lockKey, Key& out, bool mark) = 0;
        /// A stored state covers state (a hull set may enlarge its zone).
        virtual bool contains(model::SymbolicState* state) = 0;
        /// Takes the key's node out of the set; a locked node stays allocated until unlocked.
        virtual void remove(Key key) = 0;
        /// Writes the stored state of key over state (locations, values, zone of
        /// one DBM in a pooled matrix, trace index, persistent flag). Location
        /// ids become Location objects through the state's own system.
        virtual void retrieve(Key key, model::SymbolicState* state) = 0;
        /// Drops the lock; the node goes when it is no longer stored.
        virtual void unlock(Key key) = 0;
        virtual bool isStored(Key key) = 0;
        virtual bool isMarked(Key key) = 0;
        /// Drops every node that is neither locked nor marked.
        virtual void purge() = 0;
        /// A new enumerator over the stored keys (counted; the caller holds it).
        virtual Enumerator<Key>* enumerate() = 0;
        /// A new empty set of the same kind and settings.
        virtual StateSet<Key>* cloneEmpty() = 0;
        /// Number of stored states.
        virtual int size() { return 0; }
    };

    /// The hash table, node flags, key locking and forwarding, and the generic
    /// add, look-up, removal and enumeration. Keys: "verifier:REUSE_KEYS"
    /// (pointer to bool).
    class AbstractStateSet : public StateSet<const void*>
    {
    public:
        /// Every node begins with these words.
        struct Node
        {
            Node* next;  ///< chain link, or the successor of a forwarded node
            uint32_t hash;
            uint32_t flags;
        };
        static constexpr uint32_t LOCKED = 1;
        static constexpr uint32_t FORWARDED = 2;
        static constexpr uint32_t STORED = 4;
        static constexpr uint32_t MARKED = 8;
        /// The state's persistent flag (0 or 1) is kept as this bit.
        static constexpr uint32_t PERSISTENT = 16;
        /// The stored zone is empty (no zone handle or vector).
        static constexpr uint32_t EMPTY_ZONE = 32;
        /// Two bits: where the node lies in its allocator block.
        static constexpr uint32_t PLACEMENT_SHIFT = 6;
        /// A forwarded key leads to this node: its holder knows the node by
        /// that key (forwardedKeys), not by the node's own address.
        static constexpr uint32_t FORWARD_TARGET = 256;

        AbstractStateSet();
        ~AbstractStateSet() override;

        void setProperty(const char* key, void* value) override;
        int add(model::SymbolicState* state, bool lockKey, const void*& out, bool mark) override;
        bool contains(model::SymbolicState* state) override;
        void remove(const void* key) override;
        void unlock(const void* key) override;
        bool isStored(const void* key) override;
        bool isMarked(const void* key) override;
        void purge() override;
        Enumerator<const void*>* enumerate() override;
        int size() override { return count; }

        /// Nodes allocated: stored ones and those kept for a locked key.
        uint32_t allocatedNodes() const { return allocated; }

        /// Enumerates the table bucket by bucket, each chain from its head. It
        /// moves past a node before handing out its key, so the caller may remove
        /// the key just returned; no other change is allowed meanwhile.
        class SetEnumerator;

    protected:
        /// The table of nodes: 2^12 buckets at first, indexed by the top bits of
        /// the hash, doubled when the nodes exceed twice the buckets.
        class NodeTable
        {
        public:
            NodeTable();
            ~NodeTable();
            NodeTable(const NodeTable&) = delete;
            NodeTable& operator=(const NodeTable&) = delete;
            uint32_t bucketOf(uint32_t hash) const { return hash >> shift; }
            Node* bucket(uint32_t i) const { return buckets[i]; }
            uint32_t bucketCount() const { return bucketTotal; }
            /// Pushes on its bucket; nodes is the node count with it, and the
            /// table doubles when that exceeds twice the buckets.
            void insert(Node* node, uint32_t nodes);
            /// Pushes on its bucket without growing (purge).
            void putBack(Node* node);
            void remove(Node* node);
            Node* detach(uint32_t i);

        private:
            void grow();
            Node** buckets;
            uint32_t bucketTotal;
            uint32_t shift;
        };

        /// What relateForAdd found out about a node and the state being added.
        enum NodeRelation
        {
            MERGED_INTO_NODE = 0,   ///< the state was merged into the node
            COVERED_BY_NODE = 1,    ///< the node covers the state
            UNRELATED_TO_NODE = 2,  ///< neither (the node may have been removed)
        };

        /// A node with every kind-specific field filled (flags: placement and
        /// persistent only).
        virtual Node* createNode(model::SymbolicState* state) = 0;
        /// Releases the node's handles or memory.
        virtual void destroyNode(Node* node) = 0;
        virtual NodeRelation relateForAdd(Node* node, model::SymbolicState* state) = 0;
        virtual bool covers(Node* node, model::SymbolicState* state) = 0;

        /// Destroys every node of the table; the most derived destructor runs it.
        void destroyAllNodes();
        /// Takes a covered node out of the table (see add).
        void removeCovered(Node* node);
        /// The relation rules of every kind but the hull set, for the relation
        /// of the state's zone to the node's.
        NodeRelation relateWithCost(Node* node, dbm::relation_t relation, int32_t nodeCost);
        bool coversWithCost(dbm::relation_t relation, int32_t nodeCost) const;

        /// hash_words over the integer values seeded with hash_words over the
        /// location ids; leaves the ids in locationIds and their own hash (seed
        /// 0) in locationHash, and counts one more look-up.
        uint32_t discreteHash(const model::SymbolicState& state);
        /// Resolves a key through forwarded nodes.
        static Node* resolve(const void* key);
        /// The key by which the holder of a locked node knows it.
        Node* heldKeyOf(Node* node) const;
        /// First DBM of the state's zone, null when the zone is empty.
        static const raw_t* firstDbm(const model::SymbolicState& state);
        /// Makes the state's zone one DBM of dimension dim in a pooled matrix
        /// that load fills.
        template <class Load>
        static void loadZone(model::SymbolicState& state, uint32_t dim, Load load);
        /// The flag bit that records the state's persistent flag.
        static uint32_t persistentBit(const model::SymbolicState& state)
        {
            return state.persistent != 0 ? PERSISTENT : 0;
        }
        void checkState(const model::SymbolicState& state) const;

        NodeTable table;
        bool reuseKeys = false;
        Node* pendingKey = nullptr;
        /// For every FORWARD_TARGET node, the forwarded key that leads to it:
        /// linear probing over a power-of-two array, removal by shifting back,
        /// so that a forward allocates nothing but now and then a larger array,
        /// and a removal nothing at all.
        class ForwardedKeys
        {
        public:
            /// Requires: target is present.
            Node* find(const Node* target) const;
            /// Throws std::bad_alloc when the array must grow and cannot; then
            /// nothing changed.
            void insert(const Node* target, Node* key);
            /// Requires: target is present.
            void erase(const Node* target);
            size_t size() const { return live; }

        private:
            struct Slot
            {
                const Node* target;
                Node* key;
            };
            size_t home(const Node* target) const;
            size_t indexOf(const Node* target) const;
            /// Into the first free slot from its home; there is one.
            void place(const Slot& slot);
            std::vector<Slot> slots;
            uint32_t shift = 64;
            size_t live = 0;
        };

        /// A forward goes straight from the held key to the newest node, so a
        /// key swallowed again and again is handed back as the key its holder
        /// has, and no chain of dead nodes grows behind it.
        ForwardedKeys forwardedKeys;
        bool mark = false;
        int32_t count = 0;
        uint32_t allocated = 0;
        /// Cost value of the state being added or looked up.
        int32_t stateCost = 0;

        uint32_t processCount = 0;
        uint32_t integerCount;
        uint32_t metaCount;
        uint32_t dimension;
        bool reduce = true;
        model::System* system = nullptr;  ///< from "verifier:SYSTEM"; not counted
        std::vector<uint32_t> locationIds;
        uint32_t locationHash = 0;
        /// Counts the adds and look-ups, so that a kind can tell what it learnt
        /// about the current state from what it learnt about an earlier one.
        uint64_t lookup = 0;

    private:
        void destroyForwards(Node*& node);
    };

    /// Locations, integer values, meta values and the zone as handles into a
    /// discrete store and a zone store on one allocator, which also holds the
    /// nodes. Keys: "verifier:SYSTEM", "verifier:REDUCE" (pointer to bool;
    /// ignored once nodes exist, since their handles name the current stores).
    class StorageStateSet : public AbstractStateSet
    {
    public:
        /// 40 bytes: the common words, the four 32-bit handles, trace index and cost.
        struct StorageNode : Node
        {
            storage::handle_t locations;
            storage::handle_t integers;
            storage::handle_t metas;
            storage::handle_t zone;
            int32_t traceIndex;
            int32_t cost;
        };

        StorageStateSet();
        ~StorageStateSet() override;
        void setProperty(const char* key, void* value) override;
        /// Makes the missing stores: compressed integers and minimal graphs when
        /// reduce is set, plain copies otherwise.
        void prepare() override;
        void retrieve(const void* key, model::SymbolicState* state) override;
        StateSet<const void*>* cloneEmpty() override;

        /// The allocator of the nodes and both stores; null until prepared.
        const base::DataAllocator* getAllocator() const { return allocator.get(); }

    protected:
        Node* createNode(model::SymbolicState* state) override;
        void destroyNode(Node* node) override;
        NodeRelation relateForAdd(Node* node, model::SymbolicState* state) override;
        bool covers(Node* node, model::SymbolicState* state) override;

        /// The first node found with the state's discrete part names its
        /// vectors: the store keeps one handle per vector, so for every further
        /// node of the same look-up comparing handles is enough.
        bool sameDiscrete(const StorageNode* node, const model::SymbolicState& state);
        /// How closely the zone relation must be told.
        enum Precision
        {
            EXACT,
            UP_TO_EQUAL,  ///< equal may come out as subset
            INCLUSION     ///< subset (or equal) against the rest
        };
        dbm::relation_t zoneRelation(const StorageNode* node, const model::SymbolicState& state,
                                     Precision precision = EXACT);
        /// Stores the state's first DBM (or marks the zone empty) in the node.
        void storeZone(StorageNode* node, const model::SymbolicState& state);
        void releaseZone(StorageNode* node);
        virtual void makeStores();
        void copySettings(StorageStateSet& to) const;

        base::Ref<base::DataAllocator> allocator;
        base::Ref<storage::DiscreteStorage> discreteStore;
        base::Ref<storage::ZoneStorage> zoneStore;

    private:
        uint64_t matchLookup = ~uint64_t(0);  ///< the look-up in which the handles below were found
        storage::handle_t matchLocations = 0;
        storage::handle_t matchIntegers = 0;
    };

    /// At most one zone per discrete part: a zone that neither includes nor is
    /// included in the stored one is merged with it into their convex hull.
    /// Cost values are recorded but never compared; no node is ever removed.
    class ConvexHullStateSet : public StorageStateSet
    {
    public:
        StateSet<const void*>* cloneEmpty() override;
        /// Stores the state's first DBM as an explored zone: as add (no key, no
        /// mark), but a stored zone of its discrete part that neither includes
        /// nor is included in it stays as it is, since their hull would cover
        /// valuations that were never explored. True when the set changed.
        bool addExplored(model::SymbolicState* state);

    protected:
        NodeRelation relateForAdd(Node* node, model::SymbolicState* state) override;
        bool covers(Node* node, model::SymbolicState* state) override;
        /// Exact relations in the zone store.
        void makeStores() override;

    private:
        /// The state's zone becomes its first DBM raised to the node's zone.
        void hullInto(StorageNode* node, model::SymbolicState& state);
        /// Set while addExplored runs: no hull is formed.
        bool keepStoredZones = false;
    };

    /// The four parts of each state as hash-consed word vectors of the set's
    /// own, named in the node by 32-bit indices. Keys: "verifier:SYSTEM",
    /// "verifier:REDUCE" (minimal graphs).
    class SharedStateSet : public AbstractStateSet
    {
    public:
        /// 40 bytes: the common words, four vector indices, trace index, cost.
        struct SharedNode : Node
        {
            uint32_t locations;
            uint32_t integers;
            uint32_t metas;
            uint32_t zone;
            int32_t traceIndex;
            int32_t cost;
        };

        SharedStateSet();
        ~SharedStateSet() override;
        void setProperty(const char* key, void* value) override;
        void retrieve(const void* key, model::SymbolicState* state) override;
        StateSet<const void*>* cloneEmpty() override;

        /// Interned vectors of the four tables together.
        uint32_t sharedVectorCount() const;

    protected:
        Node* createNode(model::SymbolicState* state) override;
        void destroyNode(Node* node) override;
        NodeRelation relateForAdd(Node* node, model::SymbolicState* state) override;
        bool covers(Node* node, model::SymbolicState* state) override;

    private:
        /// Word vectors interned by hash, never removed while the set lives.
        class SharedVectorTable
        {
        public:
            explicit SharedVectorTable(base::DataAllocator& allocator) : allocator(allocator) {}
            /// The index of the entry equal to the n words, added if new.
            uint32_t intern(const int32_t* words, uint32_t n);
            const int32_t* words(uint32_t index) const { return entries[index]->words(); }
            uint32_t length(uint32_t index) const { return entries[index]->info >> 8; }
            bool equals(uint32_t index, const int32_t* words, uint32_t n) const;
            uint32_t size() const { return static_cast<uint32_t>(entries.size()); }

        private:
            struct Entry : IntrusiveHashTable::Node
            {
                uint32_t info;  ///< length << 8
                uint32_t index;
                const int32_t* words() const { return reinterpret_cast<const int32_t*>(this + 1); }
                int32_t* words() { return reinterpret_cast<int32_t*>(this + 1); }
            };
            base::DataAllocator& allocator;
            IntrusiveHashTable table;
            std::vector<Entry*> entries;
        };

        dbm::relation_t zoneRelation(const SharedNode* node, const model::SymbolicState& state);
        bool sameDiscrete(const SharedNode* node, const model::SymbolicState& state) const;
        static int32_t* encodeBufferFor(size_t words, void* context);
        static void noRelease(int32_t* block, size_t words, void* context);

        base::Ref<base::DataAllocator> allocator;  ///< nodes and vectors
        SharedVectorTable locationVectors;
        SharedVectorTable zoneVectors;
        SharedVectorTable metaVectors;
        SharedVectorTable integerVectors;
        std::vector<raw_t> scratch;
        std::vector<int32_t> encodeBuffer;
    };

    /// A whole state in one block: the common words, trace index and cost, the
    /// location ids as 16-bit values, the integer and meta values, then the
    /// encoded zone. Refuses ("verifier:SYSTEM") a system of more than 65535
    /// locations with RuntimeError. No factory of the system makes one.
    class SimpleStateSet : public AbstractStateSet
    {
    public:
        static constexpr uint32_t MAX_LOCATIONS = 65535;

        SimpleStateSet();
        ~SimpleStateSet() override;
        void setProperty(const char* key, void* value) override;
        void retrieve(const void* key, model::SymbolicState* state) override;
        StateSet<const void*>* cloneEmpty() override;

    protected:
        Node* createNode(model::SymbolicState* state) override;
        void destroyNode(Node* node) override;
        NodeRelation relateForAdd(Node* node, model::SymbolicState* state) override;
        bool covers(Node* node, model::SymbolicState* state) override;

    private:
        static constexpr uint32_t HEADER_WORDS = 6;  // next (2), hash, flags, trace index, cost
        void setPositions(uint32_t processes);
        dbm::relation_t zoneRelation(const Node* node, const model::SymbolicState& state);
        bool sameDiscrete(const Node* node, const model::SymbolicState& state) const;
        uint32_t nodeWords(const Node* node) const;
        static int32_t* allocateBlock(size_t words, void* context);
        static void releaseBlock(int32_t* block, size_t words, void* context);

        uint32_t integerPosition;
        uint32_t metaPosition;
        uint32_t zonePosition;
        base::Ref<base::DataAllocator> allocator;
        uint32_t lastPlacement = 0;
        std::vector<raw_t> scratch;
        std::vector<uint16_t> packed;
    };

    StateSet<const void*>* newStorageStateSet();
    StateSet<const void*>* newConvexHullStateSet();
    StateSet<const void*>* newSharedStateSet();
    StateSet<const void*>* newSimpleStateSet();
}

#endif
