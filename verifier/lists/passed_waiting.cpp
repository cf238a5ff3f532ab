#include "verifier/lists/passed_waiting.h"

#include <cstring>

#include "model/exceptions.h"
#include "model/system.h"
#include "verifier/search_properties.h"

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
    records.remove_if([provider](const StatisticRecord& record) { return record.provider == provider; });
}

const StatisticRecord* DefaultStatisticsCollector::find(const std::string& name) const
{
    for (const StatisticRecord& record : records) {
        if (record.name == name) {
            return &record;
        }
    }
    return nullptr;
}

AbstractStatisticsProvider::~AbstractStatisticsProvider()
{
    if (collector) {
        collector->unregisterProvider(this);
    }
}

void AbstractStatisticsProvider::setCollector(StatisticsCollector* given)
{
    if (collector) {
        collector->unregisterProvider(this);
    }
    collector = base::Ref<StatisticsCollector>(given);
}

void AbstractStatisticsProvider::registerRecord(int32_t id, const char* group, const char* name,
                                                const char* unit)
{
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
    parts.add(passed);
    parts.add(waiting);
}

SimplePassedWaitingList::~SimplePassedWaitingList()
{
    clear();
}

void SimplePassedWaitingList::setProperty(const char* key, void* value)
{
    if (key == verifier::MINCOST && value != nullptr) {
        costBound = *static_cast<int32_t*>(value);
        if (costBound < NO_COST_BOUND) {
            rescanCountdown = rescanPeriod;
        }
    } else if (key == verifier::PRUNING) {
        pruning = reinterpret_cast<CostFunction>(value);
    } else if (key == verifier::SYSTEM) {
        system = static_cast<System*>(value);
    } else if (key == verifier::STATISTICS) {
        setCollector(static_cast<StatisticsCollector*>(value));
        registerRecord(1, PASSED_WAITING_GROUP, "Size", "states");
        registerRecord(2, PASSED_WAITING_GROUP, "Load", "states");
    }
    CompoundPassedWaitingList::setProperty(key, value);
}

bool SimplePassedWaitingList::putOne(successor_t* pair)
{
    SymbolicState* state = pair->state;
    int result;
    try {
        if (pruning != nullptr && costBound < NO_COST_BOUND && pruning(state) >= costBound) {
            state->release();
            return false;
        }
        const void* key = nullptr;
        result = passed->add(state, true, key, false);
        if ((result & 2) != 0) {
            waiting->push(state, key);
        }
    } catch (...) {
        // Until it is passed on, the state is ours.
        state->release();
        throw;
    }
    // A result 1 with a key: the state took over a key that already waits.
    if ((result & 1) != 0) {
        (void)next->put(pair);
        return true;
    }
    state->release();
    return false;
}

bool SimplePassedWaitingList::put(successor_t* pair)
{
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
    struct Held
    {
        SymbolicState* state;
        ~Held() { state->release(); }
    } held{system->allocateState()};
    base::Ref<Enumerator<const void*>> keys(passed->enumerate());
    const void* key;
    while (keys->next(key)) {
        passed->retrieve(key, held.state);
        if (pruning(held.state) >= costBound) {
            passed->remove(key);
        }
    }
}

void SimplePassedWaitingList::retrieve(SymbolicState* state)
{
    passed->retrieve(current, state);
}

void SimplePassedWaitingList::release(bool remove)
{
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
        return (passed->add(one, false, key, false) & 1) != 0;
    });
}

void SimplePassedWaitingList::clear()
{
    const void* key;
    while (waiting->pop(key)) {
        passed->unlock(key);
    }
    passed->purge();
    costBound = NO_COST_BOUND;
}

int SimplePassedWaitingList::getStatistic(int id)
{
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
    if (given < 5) {
        given = 5;
    } else if (given > 32) {
        given = 32;  // the index is a 32-bit hash: no more bits to index
    }
    if (given != exponent) {
        words.reset();
        exponent = given;
    }
}

void BitTable::ensure()
{
    if (!words) {
        words.reset(new uint32_t[size_t(byteSize() / sizeof(uint32_t))]());
    }
}

void BitTable::clear()
{
    if (words) {
        std::memset(words.get(), 0, size_t(byteSize()));
    }
}

bool BitTable::test(uint32_t index)
{
    ensure();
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
    clear();
}

void BitStateHashingPassedWaitingList::prepare()
{
    CompoundPassedWaitingList::prepare();
    bits.ensure();
}

void BitStateHashingPassedWaitingList::setProperty(const char* key, void* value)
{
    CompoundPassedWaitingList::setProperty(key, value);
    if (key == verifier::MINCOST && value != nullptr) {
        costBound = *static_cast<int32_t*>(value);
    } else if (key == verifier::PRUNING) {
        pruning = reinterpret_cast<CostFunction>(value);
    } else if (key == verifier::STATISTICS) {
        setCollector(static_cast<StatisticsCollector*>(value));
        registerRecord(1, PASSED_WAITING_GROUP, "Load", "states");
    } else if (key == verifier::PASSEDSIZE && value != nullptr) {
        bits.setExponent(static_cast<uint32_t>(*static_cast<int32_t*>(value)));
    }
}

uint32_t BitStateHashingPassedWaitingList::bitOf(const SymbolicState& state)
{
    return bits.indexOf(state.zone.hash(discreteHashOf(state, locationIds)));
}

bool BitStateHashingPassedWaitingList::putOne(successor_t* pair)
{
    SymbolicState* state = pair->state;
    int result;
    try {
        if (pruning != nullptr && costBound < SimplePassedWaitingList::NO_COST_BOUND
            && pruning(state) >= costBound) {
            state->release();
            return false;
        }
        const void* key = nullptr;
        result = waitingSet->add(state, true, key, false);
        if ((result & 2) != 0) {
            waiting->push(state, bit_key_t(bitOf(*state), key));
        }
    } catch (...) {
        // Until it is passed on, the state is ours.
        state->release();
        throw;
    }
    if ((result & 1) != 0) {
        (void)next->put(pair);
        return true;
    }
    state->release();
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
        current = entry;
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
    if (!remove) {
        bits.set(current.first);
    }
    waitingSet->remove(current.second);
    waitingSet->unlock(current.second);
}

bool BitStateHashingPassedWaitingList::addPassed(SymbolicState* state)
{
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

bool SimplePassedList::put(successor_t* pair)
{
    return putEachDbm(pair, [this](successor_t* one) {
        bool covered;
        try {
            covered = passed->contains(one->state);
        } catch (...) {
            one->state->release();  // not passed on yet: still ours
            throw;
        }
        if (covered) {
            one->state->release();
            return false;
        }
        (void)next->put(one);
        return true;
    });
}

void SimplePassedList::add(SymbolicState* state)
{
    (void)addEachDbm(state, [this](SymbolicState* one) {
        const void* key = nullptr;
        return (passed->add(one, false, key, false) & 1) != 0;
    });
}

void BitStatePassedList::setProperty(const char* key, void* value)
{
    if (key == verifier::PASSEDSIZE && value != nullptr) {
        bits.setExponent(static_cast<uint32_t>(*static_cast<int32_t*>(value)));
    }
}

uint32_t BitStatePassedList::bitOf(const SymbolicState& state)
{
    return bits.indexOf(state.zone.hash(discreteHashOf(state, locationIds)));
}

bool BitStatePassedList::put(successor_t* pair)
{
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

PassedWaitingList* newSimplePassedWaitingList(StateSet<const void*>* set, int32_t kind)
{
    StateOrder<const void*>* order = newStateOrder<const void*>(kind);
    if (order == nullptr) {
        delete set;
        return nullptr;
    }
    return new SimplePassedWaitingList(set, order);
}

PassedWaitingList* makeSimplePassedWaitingList(int32_t kind, int32_t hull)
{
    switch (hull) {
    case 0:
        return newSimplePassedWaitingList(newStorageStateSet(), kind);
    case 1:
        return newSimplePassedWaitingList(newConvexHullStateSet(), kind);
    default:
        return nullptr;
    }
}

PassedWaitingList* newBitStateHashingPassedWaitingList(int32_t kind)
{
    StateOrder<bit_key_t>* order = newStateOrder<bit_key_t>(kind);
    if (order == nullptr) {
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
