/*
 * Runs a sweep-line passed/waiting list. States are grouped into layers by the value of their
 * progress measures, and all layers share one state set, while each layer has its own waiting
 * order and its own explored keys. put evaluates a state's progress, finds or inserts the layer
 * with that value and adds the state there. get pops from the current layer and moves forward past
 * empty layers, retiring each one, and a retired layer removes its unmarked states from the set.
 * States found behind the current layer are added marked so they survive retirement, and get
 * returns to the first layer for them once the layers ahead run out.
 */
#include "verifier/lists/sweep_line.h"

#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::ExpressionHandle;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
    // ---------------------------------------------------------------------------
    // SweepLineLayer

    SweepLineLayer::SweepLineLayer(ProgressValue value, StateOrder<const void*>* order,
                                   StateSet<const void*>* set)
        : value(std::move(value)), order(order), set(set)
    {
    }

    SweepLineLayer::~SweepLineLayer()
    {
        // The layer owns its order but not the shared set; retire deletes and nulls the order, so
        // this delete covers layers never retired.
        delete order;
    }

    int SweepLineLayer::add(SymbolicState* state, const void*& key, bool mark)
    {
        int result = set->add(state, true, key, mark);
        // Only when the result carries ADD_KEY_LOCKED is the key queued in this layer's order.
        if ((result & ADD_KEY_LOCKED) != 0) {
            order->push(state, key);
        }
        return result;
    }

    void SweepLineLayer::reexplore(SymbolicState* state, const void* key, SweepLineLayer& from)
    {
        order->push(state, key);  // first: when it throws, the key stays where it was
        from.explored.erase(key);
    }

    bool SweepLineLayer::pop(const void*& key)
    {
        const void* next;
        // Keys whose state the set no longer stores are unlocked and dropped, so the caller only
        // receives stored keys.
        while (order->pop(next)) {
            if (set->isStored(next)) {
                key = next;
                return true;
            }
            set->unlock(next);
        }
        return false;
    }

    void SweepLineLayer::release(const void* key, bool remove)
    {
        // A marked key is unlocked and stays stored. Without remove, an unmarked key stays locked
        // in explored, where retire or reexplore finds it. With remove, it is taken out of the set
        // and unlocked.
        if (set->isMarked(key)) {
            set->unlock(key);
        } else if (!remove) {
            explored.insert(key);
        } else {
            set->remove(key);
            set->unlock(key);
        }
    }

    void SweepLineLayer::retire()
    {
        // Every key still waiting or explored is unlocked, and unmarked stored ones are removed,
        // so leaving a layer frees its states unless they were marked.
        auto forget = [this](const void* key) {
            if (set->isStored(key) && !set->isMarked(key)) {
                set->remove(key);
            }
            set->unlock(key);
        };
        // order is null after a first retire, so a second call only walks explored, which is empty
        // by then.
        if (order != nullptr) {
            const void* key;
            while (order->pop(key)) {
                forget(key);
            }
        }
        for (const void* key : explored) {
            forget(key);
        }
        explored.clear();
        // Nulling the pointer keeps the destructor's delete from freeing the order twice.
        delete order;
        order = nullptr;
    }

    // ---------------------------------------------------------------------------
    // SharedSweepLinePassedWaitingList

    namespace
    {
        const char* const PASSED_WAITING_GROUP = "Passed/Waiting set";
    }

    SharedSweepLinePassedWaitingList::SharedSweepLinePassedWaitingList(
        StateOrder<const void*>* prototype, StateSet<const void*>* set,
        const std::vector<std::pair<ExpressionHandle, ExpressionHandle>>& measures)
        : prototype(prototype), set(set)
    {
        progressExpressions.reserve(measures.size());
        for (const auto& measure : measures) {
            progressExpressions.push_back(makeProgressExpression(measure));
        }
        currentLayer = layers.end();
        // clear builds the starting layer that get and putOne rely on.
        clear();
    }

    SharedSweepLinePassedWaitingList::~SharedSweepLinePassedWaitingList()
    {
        // Layers are retired before the set is deleted, because retiring removes and unlocks keys
        // in that set.
        retireAll();
        delete prototype;
        delete set;
    }

    void SharedSweepLinePassedWaitingList::retireAll()
    {
        for (SweepLineLayer& layer : layers) {
            layer.retire();
        }
        layers.clear();
        currentLayer = layers.end();
    }

    StateOrder<const void*>* SharedSweepLinePassedWaitingList::makeOrder()
    {
        StateOrder<const void*>* order = prototype->create();
        // A fresh order knows none of the settings given before it existed.
        if (priorityFunction != nullptr) {
            order->setProperty(verifier::PRIORITYFUNCTION, reinterpret_cast<void*>(priorityFunction));
        }
        if (randomise != nullptr) {
            order->setProperty(verifier::RANDOMISE, randomise);
        }
        return order;
    }

    void SharedSweepLinePassedWaitingList::clear()
    {
        retireAll();
        // The first layer's value is minus infinity over every measure, and get never retires it.
        layers.emplace_back(ProgressValue::minusInfinity(progressExpressions.size()), makeOrder(), set);
        currentLayer = layers.begin();
        // Resetting to NO_COST_BOUND turns pruning off until a MINCOST setting arrives.
        costBound = NO_COST_BOUND;
    }

    bool SharedSweepLinePassedWaitingList::addPassed(SymbolicState*)
    {
        throw Bug("Not implemented");
    }

    void SharedSweepLinePassedWaitingList::retrieve(SymbolicState* state)
    {
        // currentKey is the key the last successful get returned.
        set->retrieve(currentKey, state);
    }

    void SharedSweepLinePassedWaitingList::release(bool remove)
    {
        // After a get that found nothing, currentLayer is end and there is no key to release.
        if (currentLayer != layers.end()) {
            currentLayer->release(currentKey, remove);
        }
    }

    int SharedSweepLinePassedWaitingList::size()
    {
        int total = 0;
        for (const SweepLineLayer& layer : layers) {
            total += layer.size();
        }
        return total;
    }

    SharedSweepLinePassedWaitingList::Layers::iterator
    SharedSweepLinePassedWaitingList::insertLayer(Layers::iterator before, const ProgressValue& value)
    {
        // A layer made during the search gets its prepare call here, since prepare on the list
        // only reached the layers that existed then.
        auto layer = layers.emplace(before, value, makeOrder(), set);
        layer->prepare();
        return layer;
    }

    bool SharedSweepLinePassedWaitingList::putOne(successor_t* pair)
    {
        // held keeps the state until handOver passes it, with the pair, to the next stage.
        PooledState held(pair->state);
        SymbolicState* state = held.get();
        // After a get that found nothing no layer is current: the sweep starts
        // over at the first layer, so the state counts as ahead of it.
        if (currentLayer == layers.end()) {
            currentLayer = layers.begin();
        }
        // Pruning applies only once a cost bound is set: a state whose pruning value reaches the
        // bound is dropped.
        if (pruning != nullptr && costBound <= NO_COST_BOUND - 1 && pruning(state) >= costBound) {
            return false;
        }
        scratch.evaluate(progressExpressions, *state);
        // For example, with the current layer at progress 5, a state at 7 is ahead and is looked
        // for from the current layer to the end; a state at 3 is looked for from the first layer
        // up to the current one.
        const bool ahead = ProgressValue::isAtLeast(scratch, currentLayer->getValue());
        Layers::iterator scan = ahead ? currentLayer : layers.begin();
        const Layers::iterator stop = ahead ? layers.end() : currentLayer;
        // The scan stops at the first layer whose value is at least the state's. An equal value
        // makes that the state's layer; otherwise a new layer goes in before it, so the layers
        // stay ordered by value.
        while (scan != stop && !ProgressValue::isAtLeast(scan->getValue(), scratch)) {
            ++scan;
        }
        Layers::iterator layer;
        if (scan != stop && !ProgressValue::differs(scan->getValue(), scratch)) {
            layer = scan;
        } else {
            layer = insertLayer(scan, scratch);
        }
        const void* key = nullptr;
        // States behind the sweep are added marked, which keeps them stored when their layer
        // retires.
        const int result = layer->add(state, key, !ahead);
        // A plain ADD_NEW has no ADD_KEY_LOCKED bit, so add queued nothing; if a key still came
        // back, reexplore requeues it in case it had already been explored.
        if (result == ADD_NEW && key != nullptr) {
            reexplore(layer, state, key);
        }
        if ((result & ADD_NEW) != 0) {
            // Any result with the ADD_NEW bit passes the state on to the next stage, whose own
            // result is ignored.
            held.handOver();
            (void)next->put(pair);
            return true;
        }
        return false;
    }

    void SharedSweepLinePassedWaitingList::reexplore(Layers::iterator layer, SymbolicState* state,
                                                     const void* key)
    {
        // The key lives on in some layer's order (nothing to do: it leads to
        // the grown state) or among some layer's explored keys. That is most
        // often this layer, but states of one discrete part may differ in their
        // meta values, and so in their progress values.
        if (layer->hasExplored(key)) {
            layer->reexplore(state, key, *layer);
            return;
        }
        // The key moves into this layer's order from whichever layer explored it; a key explored
        // nowhere is left alone.
        for (SweepLineLayer& other : layers) {
            if (other.hasExplored(key)) {
                layer->reexplore(state, key, other);
                return;
            }
        }
    }

    bool SharedSweepLinePassedWaitingList::put(successor_t* pair)
    {
        return putEachDbm(pair, [this](successor_t* one) { return putOne(one); });
    }

    bool SharedSweepLinePassedWaitingList::get(SymbolicStateReference** out)
    {
        // Round 0 continues from the current layer; round 1 restarts at the first layer.
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                // Everything ahead is done: go back for the states left behind.
                currentLayer = layers.begin();
            }
            while (currentLayer != layers.end()) {
                const void* key;
                if (currentLayer->pop(key)) {
                    currentKey = key;
                    *out = this;
                    return true;
                }
                // An exhausted layer other than the first is retired and erased, and erase yields
                // the next layer to try.
                if (currentLayer == layers.begin()) {
                    ++currentLayer;  // the first layer is never retired
                } else {
                    currentLayer->retire();
                    currentLayer = layers.erase(currentLayer);
                }
            }
        }
        // Both rounds found nothing, so currentLayer is end, which putOne and release both handle.
        return false;
    }

    void SharedSweepLinePassedWaitingList::setProperty(const char* key, void* value)
    {
        // Settings reach the prototype, the set and each existing layer; layers made later get the
        // ordering settings from makeOrder.
        prototype->setProperty(key, value);
        set->setProperty(key, value);
        for (SweepLineLayer& layer : layers) {
            layer.setProperty(key, value);
        }
        StatisticsCollector* collector = nullptr;
        if (pipeline::takeProperty(key, value, verifier::STATISTICS, collector)) {
            setCollector(collector);
            // The ids 1 and 2 are those getStatistic answers: the set's size and the states held
            // across all layers.
            registerRecord(1, PASSED_WAITING_GROUP, "Size", "states");
            registerRecord(2, PASSED_WAITING_GROUP, "Load", "states");
        }
        pipeline::takeProperty(key, value, verifier::MINCOST, costBound);
        pipeline::takeProperty(key, value, verifier::PRUNING, pruning);
        pipeline::takeProperty(key, value, verifier::PRIORITYFUNCTION, priorityFunction);
        // randomise is kept so that makeOrder can pass it to the orders of later layers.
        if (key == verifier::RANDOMISE) {
            randomise = value;
        }
    }

    void SharedSweepLinePassedWaitingList::prepare()
    {
        set->prepare();
        for (SweepLineLayer& layer : layers) {
            layer.prepare();
        }
    }

    void SharedSweepLinePassedWaitingList::finish()
    {
        set->finish();
        for (SweepLineLayer& layer : layers) {
            layer.finish();
        }
    }

    int SharedSweepLinePassedWaitingList::getStatistic(int id)
    {
        switch (id) {
        case 1:
            return set->size();
        case 2:
            return size();
        default:
            throw Bug("Unknown statistics ID");
        }
    }

    std::vector<ProgressValue> SharedSweepLinePassedWaitingList::layerValues() const
    {
        std::vector<ProgressValue> values;
        for (const SweepLineLayer& layer : layers) {
            values.push_back(layer.getValue());
        }
        return values;
    }

    size_t SharedSweepLinePassedWaitingList::currentLayerIndex() const
    {
        size_t index = 0;
        // Counts the layers before the current one, which equals the layer count when no layer is
        // current.
        for (auto layer = layers.begin();
             layer != layers.end() && layer != Layers::const_iterator(currentLayer); ++layer) {
            ++index;
        }
        return index;
    }

    // ---------------------------------------------------------------------------
    // Factories

    PassedWaitingList* makeSharedSweepLinePassedWaitingList(
        ListDiscipline discipline, StateSet<const void*>* set,
        const std::vector<std::pair<ExpressionHandle, ExpressionHandle>>& measures)
    {
        StateOrder<const void*>* prototype = newStateOrder<const void*>(discipline);
        // With no order for the discipline, the set is deleted here because no list takes
        // ownership of it.
        if (prototype == nullptr) {
            delete set;
            return nullptr;
        }
        // The list owns prototype and set and deletes both in its destructor.
        return new SharedSweepLinePassedWaitingList(prototype, set, measures);
    }

    PassedWaitingList* newSharedSweepLinePassedWaitingList(
        ListDiscipline discipline, int32_t hull,
        const std::vector<std::pair<ExpressionHandle, ExpressionHandle>>& measures)
    {
        // hull 0 selects the storage set and 1 the convex-hull set; any other value gives null.
        switch (hull) {
        case 0:
            return makeSharedSweepLinePassedWaitingList(discipline, newStorageStateSet(), measures);
        case 1:
            return makeSharedSweepLinePassedWaitingList(discipline, newConvexHullStateSet(), measures);
        default:
            return nullptr;
        }
    }
}
