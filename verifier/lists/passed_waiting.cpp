/*
 * Implements statistics bookkeeping, the two passed/waiting lists, a bit table, the passed lists
 * of the liveness search and their factories. SimplePassedWaitingList keeps full states in a
 * StateSet and their keys in a StateOrder; a key on the waiting order stays locked until get skips
 * it or release unlocks it. BitStateHashingPassedWaitingList keeps only waiting states in full and
 * marks explored ones as bits in a BitTable, so two states with the same bit count as one. All put
 * methods split multi-DBM zones with putEachDbm and pass each new state on to next.
 */
#include "verifier/lists/passed_waiting.h"

#include <cstring>

#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/system.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
    namespace
    {
        const char* const PASSED_WAITING_GROUP = "Passed/Waiting set";

        [[noreturn]] void unknownStatistic()
        {
            throw Bug("Unknown statistics ID");
        }
    }

    // ---------------------------------------------------------------------------
    // Statistics

    void DefaultStatisticsCollector::unregisterProvider(StatisticsProvider* provider)
    {
        // Removes every record of provider, not only the first; the other records keep their
        // order.
        records.remove_if([provider](const StatisticRecord& record) { return record.provider == provider; });
    }

    const StatisticRecord* DefaultStatisticsCollector::find(const std::string& name) const
    {
        for (const StatisticRecord& record : records) {
            if (record.name == name) {
                // A pointer into the std::list, valid until that record is removed.
                return &record;
            }
        }
        return nullptr;
    }

    AbstractStatisticsProvider::~AbstractStatisticsProvider()
    {
        // Records point back at this provider, so they are dropped before it is destroyed.
        if (collector) {
            collector->unregisterProvider(this);
        }
    }

    void AbstractStatisticsProvider::setCollector(StatisticsCollector* given)
    {
        // Also runs when the same collector is given again, removing its records; callers
        // therefore register their records anew after each call.
        if (collector) {
            collector->unregisterProvider(this);
        }
        collector = base::Ref<StatisticsCollector>(given);
    }

    void AbstractStatisticsProvider::registerRecord(int32_t id, const char* group, const char* name,
                                                    const char* unit)
    {
        // Without a collector the record is dropped.
        if (!collector) {
            return;
        }
        StatisticRecord record;
        record.id = id;
        record.provider = this;
        record.group = group;
        record.name = name;
        record.unit = unit;
        collector->registerStatistic(record);
    }

    // ---------------------------------------------------------------------------
    // SimplePassedWaitingList

    class SimplePassedWaitingList::Enum : public pipeline::Source<SymbolicStateReference*>,
                                          public SymbolicStateReference
    {
    public:
        // One reference object serves every key: retrieve reads the key of the latest get.
        explicit Enum(StateSet<const void*>* passed) : passed(passed), keys(passed->enumerate()) {}

        bool get(SymbolicStateReference** out) override
        {
            if (!keys->next(key)) {
                return false;
            }
            *out = this;
            return true;
        }
        void retrieve(SymbolicState* state) override { passed->retrieve(key, state); }
        // Enumeration neither locks nor removes keys, so remove is ignored.
        void release(bool remove) override { (void)remove; }

    private:
        StateSet<const void*>* passed;
        base::Ref<Enumerator<const void*>> keys;
        const void* key = nullptr;
    };

    SimplePassedWaitingList::SimplePassedWaitingList(StateSet<const void*>* passed,
                                                     StateOrder<const void*>* waiting)
        : passed(passed), waiting(waiting)
    {
        // Registering both parts makes prepare, finish and setProperty reach them.
        parts.add(passed);
        parts.add(waiting);
    }

    SimplePassedWaitingList::~SimplePassedWaitingList()
    {
        // Unlocks every waiting key and purges the set before the parts go.
        clear();
    }

    void SimplePassedWaitingList::setProperty(const char* key, void* value)
    {
        // A finite bound re-arms the countdown to rescanPeriod, which means one rescan 1000 gets
        // later; a bound of NO_COST_BOUND or more leaves the countdown untouched.
        if (pipeline::takeProperty(key, value, verifier::MINCOST, costBound) && costBound < NO_COST_BOUND) {
            rescanCountdown = rescanPeriod;
        }
        pipeline::takeProperty(key, value, verifier::PRUNING, pruning);
        pipeline::takeProperty(key, value, verifier::SYSTEM, system);
        StatisticsCollector* collector = nullptr;
        // Registered after setCollector, which has just dropped any records held by an earlier
        // collector.
        if (pipeline::takeProperty(key, value, verifier::STATISTICS, collector)) {
            setCollector(collector);
            registerRecord(1, PASSED_WAITING_GROUP, "Size", "states");
            registerRecord(2, PASSED_WAITING_GROUP, "Load", "states");
        }
        // Every key, including the ones taken above, also goes to both parts.
        CompoundPassedWaitingList::setProperty(key, value);
    }

    bool SimplePassedWaitingList::putOne(successor_t* pair)
    {
        // Until it is passed on, the state is ours.
        PooledState held(pair->state);
        SymbolicState* state = held.get();
        // Pruning needs both a cost function and a finite bound; a state whose cost reaches the
        // bound is dropped, and held returns it to its pool.
        if (pruning != nullptr && costBound < NO_COST_BOUND && pruning(state) >= costBound) {
            return false;
        }
        const void* key = nullptr;
        // Only a result carrying ADD_KEY_LOCKED puts the key on waiting; get or release unlocks it
        // later.
        const int result = passed->add(state, true, key, false);
        if ((result & ADD_KEY_LOCKED) != 0) {
            waiting->push(state, key);
        }
        // ADD_NEW alone with a key: the state took over a key that already waits.
        if ((result & ADD_NEW) != 0) {
            // handOver stops held from releasing the state, since next now owns the pair.
            held.handOver();
            (void)next->put(pair);
            return true;
        }
        return false;
    }

    bool SimplePassedWaitingList::put(successor_t* pair)
    {
        // A zone of n DBMs makes n putOne calls; the result is true if any piece was new.
        return putEachDbm(pair, [this](successor_t* one) { return putOne(one); });
    }

    bool SimplePassedWaitingList::get(SymbolicStateReference** out)
    {
        // The countdown stops at -1: no re-scan is due until the next bound.
        if (rescanCountdown >= 0) {
            if (rescanCountdown-- == 0) {
                rescan();
            }
        }
        const void* key;
        while (waiting->pop(key)) {
            // Set before the check, so release and retrieve act on the key handed out.
            current = key;
            if (passed->isStored(key)) {
                *out = this;
                return true;
            }
            passed->unlock(key);  // swallowed or pruned meanwhile
        }
        return false;
    }

    void SimplePassedWaitingList::rescan()
    {
        if (pruning == nullptr || costBound >= NO_COST_BOUND || system == nullptr) {
            return;
        }
        // One scratch state from the system, reused for every key and returned to its pool when
        // rescan ends.
        const PooledState held(system->allocateState());
        base::Ref<Enumerator<const void*>> keys(passed->enumerate());
        const void* key;
        while (keys->next(key)) {
            passed->retrieve(key, held.get());
            // Removes stored states whose cost already reaches the bound; their waiting keys turn
            // stale and get later skips them.
            if (pruning(held.get()) >= costBound) {
                passed->remove(key);
            }
        }
    }

    void SimplePassedWaitingList::retrieve(SymbolicState* state)
    {
        // Only meaningful after get returned true; current is the key it handed out.
        passed->retrieve(current, state);
    }

    void SimplePassedWaitingList::release(bool remove)
    {
        // The key is unlocked in both cases and removed first when asked.
        if (remove) {
            passed->remove(current);
        }
        passed->unlock(current);
    }

    pipeline::Source<SymbolicStateReference*>* SimplePassedWaitingList::enumerate()
    {
        return new Enum(passed);
    }

    bool SimplePassedWaitingList::addPassed(SymbolicState* state)
    {
        return addEachDbm(state, [this](SymbolicState* one) {
            const void* key = nullptr;
            // Stores without locking and leaves waiting alone, so get never hands this state out.
            return (passed->add(one, false, key, false) & ADD_NEW) != 0;
        });
    }

    void SimplePassedWaitingList::clear()
    {
        const void* key;
        // Unlocks every waiting key before purge drops the stored states; costBound resets, but
        // rescanCountdown is left as it is.
        while (waiting->pop(key)) {
            passed->unlock(key);
        }
        passed->purge();
        costBound = NO_COST_BOUND;
    }

    int SimplePassedWaitingList::getStatistic(int id)
    {
        // The ids match those registered in setProperty: 1 is Size, 2 is Load.
        switch (id) {
        case 1:
            return passed->size();
        case 2:
            return waiting->size();
        default:
            unknownStatistic();
        }
    }

    // ---------------------------------------------------------------------------
    // BitTable

    void BitTable::setExponent(uint32_t given)
    {
        // Example: 3 becomes 5, a 4-byte table of one word; 40 becomes 32, a 512 MiB table.
        if (given < 5) {
            given = 5;
        } else if (given > 32) {
            given = 32;  // the index is a 32-bit hash: no more bits to index
        }
        // The same exponent keeps the table and its bits; a different one discards them.
        if (given != exponent) {
            words.reset();
            exponent = given;
        }
    }

    void BitTable::ensure()
    {
        if (!words) {
            // byteSize/4 words, zeroed by value-initialization; the default exponent 27 gives 16
            // MiB, or 4194304 words.
            words.reset(new uint32_t[size_t(byteSize() / sizeof(uint32_t))]());
        }
    }

    void BitTable::clear()
    {
        if (words) {
            // Keeps the allocation and only zeroes it; without a table there is nothing to clear.
            std::memset(words.get(), 0, size_t(byteSize()));
        }
    }

    bool BitTable::test(uint32_t index)
    {
        ensure();
        // index >> 5 picks the word and index & 31 the bit; index 70 is bit 6 of word 2.
        return ((words[index >> 5] >> (index & 31)) & 1) != 0;
    }

    void BitTable::set(uint32_t index)
    {
        ensure();
        words[index >> 5] |= uint32_t(1) << (index & 31);
    }

    // ---------------------------------------------------------------------------
    // BitStateHashingPassedWaitingList

    BitStateHashingPassedWaitingList::BitStateHashingPassedWaitingList(StateSet<const void*>* waitingSet,
                                                                       StateOrder<bit_key_t>* waiting)
        : waitingSet(waitingSet), waiting(waiting)
    {
        parts.add(waitingSet);
        parts.add(waiting);
    }

    BitStateHashingPassedWaitingList::~BitStateHashingPassedWaitingList()
    {
        // Unlocks waiting keys and zeroes the bits before the owned parts go.
        clear();
    }

    void BitStateHashingPassedWaitingList::prepare()
    {
        CompoundPassedWaitingList::prepare();
        // Allocated at prepare, so the first test does not pay for the allocation.
        bits.ensure();
    }

    void BitStateHashingPassedWaitingList::setProperty(const char* key, void* value)
    {
        // Unlike SimplePassedWaitingList, the parts receive each key before this list takes its
        // own.
        CompoundPassedWaitingList::setProperty(key, value);
        pipeline::takeProperty(key, value, verifier::MINCOST, costBound);
        pipeline::takeProperty(key, value, verifier::PRUNING, pruning);
        StatisticsCollector* collector = nullptr;
        int32_t exponent = 0;
        if (pipeline::takeProperty(key, value, verifier::STATISTICS, collector)) {
            setCollector(collector);
            registerRecord(1, PASSED_WAITING_GROUP, "Load", "states");
        } else if (pipeline::takeProperty(key, value, verifier::PASSEDSIZE, exponent)) {
            // A negative exponent becomes a large unsigned value, which setExponent clamps to 32.
            bits.setExponent(static_cast<uint32_t>(exponent));
        }
    }

    uint32_t BitStateHashingPassedWaitingList::bitOf(const SymbolicState& state)
    {
        return bits.indexOf(state.zone.hash(discreteHashOf(state, locationIds)));
    }

    bool BitStateHashingPassedWaitingList::putOne(successor_t* pair)
    {
        // Until it is passed on, the state is ours.
        PooledState held(pair->state);
        SymbolicState* state = held.get();
        if (pruning != nullptr && costBound < SimplePassedWaitingList::NO_COST_BOUND
            && pruning(state) >= costBound) {
            return false;
        }
        const void* key = nullptr;
        // The shared set holds waiting states only; release removes each one, and an explored
        // state survives only as its bit.
        const int result = waitingSet->add(state, true, key, false);
        if ((result & ADD_KEY_LOCKED) != 0) {
            // The entry carries the bit computed now, so get can test it without loading the
            // state.
            waiting->push(state, bit_key_t(bitOf(*state), key));
        } else if (result == ADD_NEW && key != nullptr) {
            grownBits[key] = bitOf(*state);  // the waiting key now leads to this state
        }
        if ((result & ADD_NEW) != 0) {
            held.handOver();
            (void)next->put(pair);
            return true;
        }
        return false;
    }

    bool BitStateHashingPassedWaitingList::put(successor_t* pair)
    {
        return putEachDbm(pair, [this](successor_t* one) { return putOne(one); });
    }

    bool BitStateHashingPassedWaitingList::get(SymbolicStateReference** out)
    {
        bit_key_t entry;
        while (waiting->pop(entry)) {
            // Skips the lookup while no key has grown.
            if (!grownBits.empty()) {
                // Looked up at every pop, so that no entry outlives its key.
                auto grown = grownBits.find(entry.second);
                if (grown != grownBits.end()) {
                    entry.first = grown->second;
                    grownBits.erase(grown);
                }
            }
            current = entry;
            // A state is handed out only while its key is stored and its bit is unset; an entry
            // whose bit some state already set counts as explored, hash collisions included.
            if (waitingSet->isStored(entry.second) && !bits.test(entry.first)) {
                *out = this;
                return true;
            }
            waitingSet->unlock(entry.second);
        }
        return false;
    }

    void BitStateHashingPassedWaitingList::retrieve(SymbolicState* state)
    {
        waitingSet->retrieve(current.second, state);
    }

    void BitStateHashingPassedWaitingList::release(bool remove)
    {
        // remove true discards the state unmarked, remove false marks it explored; either way the
        // full state leaves the shared set.
        if (!remove) {
            bits.set(current.first);
        }
        waitingSet->remove(current.second);
        waitingSet->unlock(current.second);
    }

    bool BitStateHashingPassedWaitingList::addPassed(SymbolicState* state)
    {
        // Touches only the bit table; a colliding bit makes the answer false.
        uint32_t bit = bitOf(*state);
        if (bits.test(bit)) {
            return false;
        }
        bits.set(bit);
        return true;
    }

    void BitStateHashingPassedWaitingList::clear()
    {
        bit_key_t entry;
        while (waiting->pop(entry)) {
            waitingSet->unlock(entry.second);
        }
        // Emptied together with the entries it amends; the bit table stays allocated but zeroed.
        grownBits.clear();
        waitingSet->purge();
        bits.clear();
        costBound = SimplePassedWaitingList::NO_COST_BOUND;
    }

    int BitStateHashingPassedWaitingList::getStatistic(int id)
    {
        if (id == 1) {
            return waiting->size();
        }
        unknownStatistic();
    }

    // ---------------------------------------------------------------------------
    // Passed lists

    SimplePassedList::SimplePassedList(StateSet<const void*>* passed)
        : passed(passed), hullSet(dynamic_cast<ConvexHullStateSet*>(passed))
    {
    }

    bool SimplePassedList::put(successor_t* pair)
    {
        PooledState held(pair->state);  // not passed on yet: still ours
        SymbolicState* state = held.get();
        if (hullSet != nullptr && state->zone.size() > 1) {
            state->zone.convex_hull();  // what goes on is what add will store
        }
        // A zone of at most one DBM is judged whole by contains.
        if (state->zone.size() <= 1) {
            if (passed->contains(state)) {
                return false;
            }
        } else {
            // The set judges one DBM at a time, but the state goes on whole:
            // its pieces must not reach the DFS stack as states of their own.
            // Covered DBMs are dropped; what the set widened (a hull) stays wide.
            dbm::fed_t uncovered(state->zone.getDimension());
            (void)addEachDbm(state, [&](SymbolicState* one) {
                // Gathers the uncovered DBMs; the lambda answers true so every DBM is visited, and
                // the result is ignored.
                if (!passed->contains(one)) {
                    uncovered.unite(one->zone);
                }
                return true;
            });
            // Every DBM is covered, so the state is dropped and held returns it to its pool.
            if (uncovered.isEmpty()) {
                return false;
            }
            // Example: a zone of three DBMs with one covered goes on as a zone of the other two.
            state->zone = uncovered;
        }
        held.handOver();
        (void)next->put(pair);
        return true;
    }

    void SimplePassedList::add(SymbolicState* state)
    {
        (void)addEachDbm(state, [this](SymbolicState* one) {
            if (hullSet != nullptr) {
                // Over a hull set each DBM goes through addExplored instead of add.
                return hullSet->addExplored(one);
            }
            const void* key = nullptr;
            // Stored without a lock, because a passed list keeps no waiting keys to unlock.
            return (passed->add(one, false, key, false) & ADD_NEW) != 0;
        });
    }

    void BitStatePassedList::setProperty(const char* key, void* value)
    {
        int32_t exponent = 0;
        // Only PASSEDSIZE is taken; there are no parts to forward other keys to.
        if (pipeline::takeProperty(key, value, verifier::PASSEDSIZE, exponent)) {
            bits.setExponent(static_cast<uint32_t>(exponent));
        }
    }

    uint32_t BitStatePassedList::bitOf(const SymbolicState& state)
    {
        return bits.indexOf(state.zone.hash(discreteHashOf(state, locationIds)));
    }

    bool BitStatePassedList::put(successor_t* pair)
    {
        // A set bit drops the state, new ones hit by a collision included; it is released here
        // because the pair goes no further.
        if (bits.test(bitOf(*pair->state))) {
            pair->state->release();
            return false;
        }
        (void)next->put(pair);
        return true;
    }

    void BitStatePassedList::add(SymbolicState* state)
    {
        bits.set(bitOf(*state));
    }

    // ---------------------------------------------------------------------------
    // Factories

    PassedWaitingList* newSimplePassedWaitingList(StateSet<const void*>* set, ListDiscipline discipline)
    {
        // A null order means the discipline is unknown; the set is deleted so the caller, who
        // handed it over, gets null and nothing stays allocated.
        StateOrder<const void*>* order = newStateOrder<const void*>(discipline);
        if (order == nullptr) {
            delete set;
            return nullptr;
        }
        return new SimplePassedWaitingList(set, order);
    }

    PassedWaitingList* makeSimplePassedWaitingList(ListDiscipline discipline, int32_t hull)
    {
        // Any value other than 0 or 1 returns null without creating a set.
        switch (hull) {
        case 0:
            return newSimplePassedWaitingList(newStorageStateSet(), discipline);
        case 1:
            return newSimplePassedWaitingList(newConvexHullStateSet(), discipline);
        default:
            return nullptr;
        }
    }

    PassedWaitingList* newBitStateHashingPassedWaitingList(ListDiscipline discipline)
    {
        StateOrder<bit_key_t>* order = newStateOrder<bit_key_t>(discipline);
        if (order == nullptr) {
            // Returns before the shared set is created, so nothing has to be deleted.
            return nullptr;
        }
        return new BitStateHashingPassedWaitingList(newSharedStateSet(), order);
    }

    PassedList* newStoragePassedList()
    {
        return new SimplePassedList(newStorageStateSet());
    }

    PassedList* newConvexHullPassedList()
    {
        return new SimplePassedList(newConvexHullStateSet());
    }

    PassedList* newBitStatePassedList()
    {
        return new BitStatePassedList();
    }
}
