#ifndef ZALMIR_VERIFIER_LISTS_PASSED_WAITING_H
#define ZALMIR_VERIFIER_LISTS_PASSED_WAITING_H

// Passed/waiting lists: the buffer at which the reachability search turns.
// Successor pairs flow in through put; a list keeps every new state, passes
// it on to its next sink, and hands the waiting states back one at a time
// through get in the order of its waiting order. Passed lists are the
// reduced form of the liveness search: a filter that drops covered states
// and stores states only when told to (add).
//
// A zone of several DBMs is split in front of the store: the lists' put (and
// add) treat it as one state per DBM, so no part of a zone is dropped; a
// passed list's put judges it DBM by DBM but passes what is new on whole.
//
// Protocol of the search (one line per call):
//   setProperty...; connect(next); prepare
//   put(pair)        -> true: new, passed on to next; false: covered or
//                       pruned, the state is back in its pool
//   get(&reference)  -> false: nothing waits; true: then exactly once
//   reference->retrieve(state); reference->release(remove)
//   finish

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/object.h"
#include "model/pooled_state.h"
#include "model/symbolic_state.h"
#include "verifier/items.h"
#include "verifier/lists/state_order.h"
#include "verifier/lists/state_set.h"
#include "verifier/pipeline.h"

namespace model
{
    class System;
}

namespace verifier
{
    /// Calls putOne with one pair per DBM of the pair's zone (the pair itself
    /// for a zone of at most one DBM); true when some call answered true. Each
    /// pair passed to putOne belongs to putOne; the pair's own state carries the
    /// last DBM. Lists split zones with it in front of their stores.
    template <class PutOne>
    bool putEachDbm(successor_t* pair, PutOne putOne);

    /// Calls addOne on the state narrowed to each DBM of its zone in turn; the
    /// zone is restored afterwards; true when some call answered true.
    template <class AddOne>
    bool addEachDbm(model::SymbolicState* state, AddOne addOne);

    /// The handle through which the search reads and releases the state it got.
    class SymbolicStateReference : public base::Object
    {
    public:
        /// Writes the referenced state over state.
        virtual void retrieve(model::SymbolicState* state) = 0;
        /// Done with the state; remove drops it from the passed store too.
        virtual void release(bool remove) = 0;
    };

    class StatisticsProvider;

    /// One statistic a provider offers. The two flags and the number are set to
    /// false, true and 1 by the lists and read by nobody.
    struct StatisticRecord
    {
        int32_t id;
        StatisticsProvider* provider;
        std::string group;
        std::string name;
        std::string unit;
        bool flag1 = false;
        bool flag2 = true;
        int32_t number = 1;
    };

    class StatisticsProvider
    {
    public:
        virtual ~StatisticsProvider() = default;
        virtual int getStatistic(int id) = 0;
    };

    class StatisticsCollector : public base::Object
    {
    public:
        virtual void registerStatistic(const StatisticRecord& record) = 0;
        /// Forgets every record of provider.
        virtual void unregisterProvider(StatisticsProvider* provider) = 0;
    };

    /// Keeps registered records in registration order.
    class DefaultStatisticsCollector : public StatisticsCollector
    {
    public:
        void registerStatistic(const StatisticRecord& record) override { records.push_back(record); }
        void unregisterProvider(StatisticsProvider* provider) override;
        /// The first record with that name; null when none.
        const StatisticRecord* find(const std::string& name) const;
        size_t size() const { return records.size(); }

    private:
        std::list<StatisticRecord> records;
    };

    /// A provider attached to at most one collector, which it holds counted.
    class AbstractStatisticsProvider : public StatisticsProvider
    {
    public:
        /// Unregisters from the collector and releases it.
        ~AbstractStatisticsProvider() override;
        /// Unregisters from the current collector first; holds the new one.
        void setCollector(StatisticsCollector* collector);

    protected:
        /// Registers one record of this provider with the collector.
        void registerRecord(int32_t id, const char* group, const char* name, const char* unit);

    private:
        base::Ref<StatisticsCollector> collector;
    };

    /// The list interface. next receives every new state.
    class PassedWaitingList : public pipeline::Generator<successor_t>,
                              public pipeline::Buffer<successor_t, SymbolicStateReference*>
    {
    public:
        void connect(pipeline::Sink<successor_t>* sink) override { next = sink; }
        /// A new source over the stored states (the caller deletes it), or null.
        virtual pipeline::Source<SymbolicStateReference*>* enumerate() = 0;
        /// Stores state as passed, not waiting; true when it was new. The state
        /// stays the caller's.
        virtual bool addPassed(model::SymbolicState* state) = 0;
        /// Empties the waiting part and drops every stored state not marked.
        virtual void clear() = 0;
        virtual int passedSize() { return 0; }

    protected:
        pipeline::Sink<successor_t>* next = nullptr;
    };

    /// A list made of owned parts: prepare, finish and setProperty go to every part.
    class CompoundPassedWaitingList : public PassedWaitingList
    {
    public:
        void prepare() override { parts.prepare(); }
        void finish() override { parts.finish(); }
        void setProperty(const char* key, void* value) override { parts.setProperty(key, value); }

    protected:
        pipeline::ConnectableCollection parts;
    };

    /// A state set as passed store and an order of its keys as waiting order.
    /// Keys: "verifier:MINCOST" (pointer to int; a bound below 0x3fffffff
    /// schedules one re-scan of the stored states 1000 gets later),
    /// "verifier:PRUNING" (CostFunction), "verifier:SYSTEM",
    /// "verifier:STATISTICS"; every key then goes to the parts.
    class SimplePassedWaitingList : public CompoundPassedWaitingList,
                                    public AbstractStatisticsProvider,
                                    public SymbolicStateReference
    {
    public:
        static constexpr int32_t NO_COST_BOUND = 0x3fffffff;

        /// Owns both parts.
        SimplePassedWaitingList(StateSet<const void*>* passed, StateOrder<const void*>* waiting);
        /// Clears first, so that no key is locked when the parts go.
        ~SimplePassedWaitingList() override;

        void setProperty(const char* key, void* value) override;
        bool put(successor_t* pair) override;
        /// Hands out the list itself as the reference, valid until the next get.
        bool get(SymbolicStateReference** out) override;
        int size() override { return waiting->size(); }
        void retrieve(model::SymbolicState* state) override;
        void release(bool remove) override;
        pipeline::Source<SymbolicStateReference*>* enumerate() override;
        bool addPassed(model::SymbolicState* state) override;
        void clear() override;
        int passedSize() override { return passed->size(); }
        /// 1: stored states; 2: waiting keys; otherwise Bug "Unknown statistics ID".
        int getStatistic(int id) override;

        int32_t getRescanCountdown() const { return rescanCountdown; }
        StateSet<const void*>* getPassed() const { return passed; }

        class Enum;

    private:
        bool putOne(successor_t* pair);
        void rescan();

        StateSet<const void*>* passed;
        StateOrder<const void*>* waiting;
        const void* current = nullptr;
        model::System* system = nullptr;
        model::CostFunction pruning = nullptr;
        int32_t rescanCountdown = -1;
        int32_t costBound = NO_COST_BOUND;
        int32_t rescanPeriod = 1000;
    };

    /// A table of 2^exponent bits, indexed by the top bits of a 32-bit hash.
    /// Exponents below 5 become 5 and above 32 become 32.
    class BitTable
    {
    public:
        /// Frees the table when the exponent changes; the next ensure makes it.
        void setExponent(uint32_t exponent);
        uint32_t getExponent() const { return exponent; }
        /// Allocates the table, zeroed, when absent.
        void ensure();
        /// Zeroes the table when it exists.
        void clear();
        void free() { words.reset(); }
        bool exists() const { return words != nullptr; }
        /// The bit of a hash: its top exponent bits.
        uint32_t indexOf(uint32_t hash) const { return exponent == 32 ? hash : hash >> (32 - exponent); }
        bool test(uint32_t index);
        void set(uint32_t index);
        /// Bytes of the table: 2^(exponent - 3).
        uint64_t byteSize() const { return uint64_t(1) << (exponent - 3); }

    private:
        uint32_t exponent = 27;
        std::unique_ptr<uint32_t[]> words;
    };

    /// Explored states as one bit each (a hash collision makes a new state look
    /// explored: the answer is "maybe"), waiting states in full in a shared state
    /// set. Keys: "verifier:PASSEDSIZE" (pointer to the exponent),
    /// "verifier:MINCOST", "verifier:PRUNING", "verifier:STATISTICS", after
    /// the parts.
    class BitStateHashingPassedWaitingList : public CompoundPassedWaitingList,
                                             public AbstractStatisticsProvider,
                                             public SymbolicStateReference
    {
    public:
        /// Owns both parts.
        BitStateHashingPassedWaitingList(StateSet<const void*>* waitingSet, StateOrder<bit_key_t>* waiting);
        ~BitStateHashingPassedWaitingList() override;

        void prepare() override;
        void setProperty(const char* key, void* value) override;
        bool put(successor_t* pair) override;
        bool get(SymbolicStateReference** out) override;
        int size() override { return waiting->size(); }
        void retrieve(model::SymbolicState* state) override;
        /// remove false sets the state's bit (explored for good).
        void release(bool remove) override;
        /// Null: the bit table cannot be enumerated.
        pipeline::Source<SymbolicStateReference*>* enumerate() override { return nullptr; }
        bool addPassed(model::SymbolicState* state) override;
        void clear() override;
        /// 1: waiting entries; otherwise Bug "Unknown statistics ID".
        int getStatistic(int id) override;

        const BitTable& getBits() const { return bits; }
        /// The bit of a state: its zone's hash seeded with its discrete hash.
        uint32_t bitOf(const model::SymbolicState& state);

    private:
        bool putOne(successor_t* pair);

        BitTable bits;
        StateSet<const void*>* waitingSet;
        StateOrder<bit_key_t>* waiting;
        /// The bits of states that took over a waiting key by swallowing its
        /// state: the entry of that key still carries the swallowed state's
        /// bit, which says nothing about the larger state now behind the key.
        std::unordered_map<const void*, uint32_t> grownBits;
        bit_key_t current{0, nullptr};
        int32_t costBound = SimplePassedWaitingList::NO_COST_BOUND;
        model::CostFunction pruning = nullptr;
        std::vector<uint32_t> locationIds;
    };

    /// The passed store of the liveness search.
    class PassedList : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        /// Drops every stored state.
        virtual void clear() = 0;
        /// Stores the state (which stays the caller's).
        virtual void add(model::SymbolicState* state) = 0;
    };

    /// A state set as passed store; put passes on what the set does not cover,
    /// as one state: a zone of several DBMs loses the DBMs the set covers and
    /// goes on with the rest (add stores it DBM by DBM).
    ///
    /// Over a ConvexHullStateSet the set stores only what went on: put turns a
    /// zone of several DBMs into their convex hull, which the set may widen
    /// further to its stored hull, and add never forms a hull of its own (a
    /// state explored further down the path may have stored a zone apart from
    /// the one added). An over-approximating search thus explores everything
    /// its store covers, and finding nothing stays a definite answer.
    class SimplePassedList : public PassedList
    {
    public:
        /// Owns the set.
        explicit SimplePassedList(StateSet<const void*>* passed);
        ~SimplePassedList() override { delete passed; }
        void prepare() override { passed->prepare(); }
        void finish() override { passed->finish(); }
        void setProperty(const char* key, void* value) override { passed->setProperty(key, value); }
        bool put(successor_t* pair) override;
        void clear() override { passed->purge(); }
        void add(model::SymbolicState* state) override;
        StateSet<const void*>* getSet() const { return passed; }

    private:
        StateSet<const void*>* passed;
        ConvexHullStateSet* hullSet;  ///< passed, when it is a hull set; else null
    };

    /// One bit per state. Key: "verifier:PASSEDSIZE".
    class BitStatePassedList : public PassedList
    {
    public:
        void prepare() override { bits.ensure(); }
        void setProperty(const char* key, void* value) override;
        bool put(successor_t* pair) override;
        void clear() override { bits.clear(); }
        void add(model::SymbolicState* state) override;
        const BitTable& getBits() const { return bits; }

    private:
        uint32_t bitOf(const model::SymbolicState& state);
        BitTable bits;
        std::vector<uint32_t> locationIds;
    };

    /// A list over set (owned) with an order of its keys by discipline; null
    /// (and set deleted) for an unknown discipline.
    PassedWaitingList* newSimplePassedWaitingList(StateSet<const void*>* set, ListDiscipline discipline);
    /// Over a new StorageStateSet (hull 0) or ConvexHullStateSet (hull 1); null otherwise.
    PassedWaitingList* makeSimplePassedWaitingList(ListDiscipline discipline, int32_t hull);
    /// Over a new SharedStateSet; null for an unknown discipline.
    PassedWaitingList* newBitStateHashingPassedWaitingList(ListDiscipline discipline);
    PassedList* newStoragePassedList();
    PassedList* newConvexHullPassedList();
    PassedList* newBitStatePassedList();

    // ---------------------------------------------------------------------------

    template <class PutOne>
    bool putEachDbm(successor_t* pair, PutOne putOne)
    {
        model::SymbolicState* original = pair->state;
        if (original->zone.size() <= 1) {
            return putOne(pair);
        }
        // Ours until the piece of the last DBM takes it over.
        model::PooledState held(original);
        // Held so that the DBMs stay while the original's zone is reassigned.
        const dbm::fed_t whole = original->zone;
        bool any = false;
        for (const dbm::dbm_node_t* node = whole.getList(); node != nullptr; node = node->next) {
            // The original carries the last DBM, so it is still whole while the
            // others are cloned from it.
            model::PooledState piece(node->next != nullptr ? original->cloneDiscrete() : held.handOver());
            piece->zone.assign(node->dbm);
            successor_t one{piece.handOver(), pair->transition};
            if (putOne(&one)) {
                any = true;
            }
        }
        return any;
    }

    template <class AddOne>
    bool addEachDbm(model::SymbolicState* state, AddOne addOne)
    {
        if (state->zone.size() <= 1) {
            return addOne(state);
        }
        dbm::fed_t whole = state->zone;
        bool any = false;
        try {
            for (const dbm::dbm_node_t* node = whole.getList(); node != nullptr; node = node->next) {
                state->zone.assign(node->dbm);
                if (addOne(state)) {
                    any = true;
                }
            }
        } catch (...) {
            state->zone = whole;
            throw;
        }
        state->zone = whole;
        return any;
    }
}

#endif
