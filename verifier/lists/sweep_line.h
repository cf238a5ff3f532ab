#ifndef ZALMIR_VERIFIER_LISTS_SWEEP_LINE_H
#define ZALMIR_VERIFIER_LISTS_SWEEP_LINE_H

// The sweep-line passed/waiting list: waiting states are sorted into layers
// by their progress value and the layers are explored in increasing order.
// A layer the search has moved past is forgotten: its states leave the
// passed store, which holds only the layers not yet passed and the marked
// states. A state whose value falls behind the layer being explored is
// marked (kept for good) and explored when the search comes back to the
// earlier layers.
//
// Protocol: that of every passed/waiting list (verifier/lists/passed_waiting.h).

#include <cstdint>
#include <list>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/expression.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/lists/state_order.h"
#include "verifier/lists/state_set.h"
#include "verifier/progress.h"

namespace verifier
{
    /// One layer: its progress value, its own waiting order (owned) and the keys
    /// of the states taken from it and kept, all locked in the shared set.
    class SweepLineLayer
    {
    public:
        /// order is owned; set is shared and not owned.
        SweepLineLayer(ProgressValue value, StateOrder<const void*>* order, StateSet<const void*>* set);
        ~SweepLineLayer();
        SweepLineLayer(const SweepLineLayer&) = delete;
        SweepLineLayer& operator=(const SweepLineLayer&) = delete;

        /// The set's add (locking the key); a new key is pushed on the order.
        /// Returns the set's result: ADD_NEW alone hands back a key that
        /// already waits or was explored (see reexplore).
        int add(model::SymbolicState* state, const void*& key, bool mark);
        /// Whether key was explored from this layer and kept.
        bool hasExplored(const void* key) const { return explored.count(key) != 0; }
        /// Pushes a key that was explored from some layer on this layer's
        /// order, so that the state it now leads to, which grew, is explored
        /// again; from (which may be this layer) drops it from its explored keys.
        void reexplore(model::SymbolicState* state, const void* key, SweepLineLayer& from);
        /// Pops keys until one whose node is stored; keys of nodes gone are
        /// unlocked and skipped. False when the order runs empty.
        bool pop(const void*& key);
        /// After exploration: a marked node is unlocked (kept for good); else,
        /// remove false keeps the key locked in the explored set; remove true
        /// removes the node and unlocks the key.
        void release(const void* key, bool remove);
        /// Forgets every unmarked state of the layer (waiting or explored) and
        /// unlocks every key; the order is deleted.
        void retire();

        void prepare() { order->prepare(); }
        void finish() { order->finish(); }
        void setProperty(const char* key, void* value) { order->setProperty(key, value); }

        const ProgressValue& getValue() const { return value; }
        int size() const { return order != nullptr ? order->size() : 0; }
        size_t exploredCount() const { return explored.size(); }

    private:
        ProgressValue value;
        StateOrder<const void*>* order;
        StateSet<const void*>* set;
        std::unordered_set<const void*> explored;
    };

    /// The sweep-line list over one state set (StorageStateSet or
    /// ConvexHullStateSet). Keys: those of the set and the orders, then
    /// "verifier:STATISTICS", "verifier:MINCOST" (no re-scan follows) and
    /// "verifier:PRUNING".
    class SharedSweepLinePassedWaitingList : public PassedWaitingList,
                                             public AbstractStatisticsProvider,
                                             public SymbolicStateReference
    {
    public:
        static constexpr int32_t NO_COST_BOUND = 0x3fffffff;

        /// Owns the order prototype (never filled) and the set; one progress
        /// expression per (guard, measure) pair. Clears the list.
        SharedSweepLinePassedWaitingList(
            StateOrder<const void*>* prototype, StateSet<const void*>* set,
            const std::vector<std::pair<model::ExpressionHandle, model::ExpressionHandle>>& measures);
        ~SharedSweepLinePassedWaitingList() override;

        /// Null: the list cannot be enumerated.
        pipeline::Source<SymbolicStateReference*>* enumerate() override { return nullptr; }
        /// Throws Bug "Not implemented".
        bool addPassed(model::SymbolicState* state) override;
        /// Retires every layer and leaves one first layer of minus infinity
        /// (its order not prepared) as the current one; no cost bound.
        void clear() override;
        void retrieve(model::SymbolicState* state) override;
        void release(bool remove) override;
        /// Waiting keys over all layers.
        int size() override;
        bool put(successor_t* pair) override;
        bool get(SymbolicStateReference** out) override;
        void setProperty(const char* key, void* value) override;
        void prepare() override;
        void finish() override;
        /// 1: the set's size; 2: waiting keys; otherwise Bug "Unknown statistics ID".
        int getStatistic(int id) override;

        /// The values of the layers in list order (for tests and diagnostics).
        std::vector<ProgressValue> layerValues() const;
        /// Index of the current layer in the list; the layer count when past the end.
        size_t currentLayerIndex() const;
        StateSet<const void*>* getSet() const { return set; }

    private:
        using Layers = std::list<SweepLineLayer>;

        bool putOne(successor_t* pair);
        /// The state that key now leads to grew: when the key was explored, it
        /// is pushed again on layer, the layer of the state's value.
        void reexplore(Layers::iterator layer, model::SymbolicState* state, const void* key);
        Layers::iterator insertLayer(Layers::iterator before, const ProgressValue& value);
        void retireAll();
        /// A new order from the prototype, given the priority settings received so far.
        StateOrder<const void*>* makeOrder();

        const void* currentKey = nullptr;
        StateOrder<const void*>* prototype;
        StateSet<const void*>* set;
        std::vector<model::ExpressionHandle> progressExpressions;
        Layers layers;
        Layers::iterator currentLayer;
        int32_t costBound = NO_COST_BOUND;
        model::CostFunction pruning = nullptr;
        /// Settings of the orders, replayed to the orders of layers made later.
        model::CostFunction priorityFunction = nullptr;
        void* randomise = nullptr;
        ProgressValue scratch;
    };

    /// The list over a new StorageStateSet (hull 0) or ConvexHullStateSet (hull
    /// 1); null for another hull flag or an unknown discipline.
    PassedWaitingList* newSharedSweepLinePassedWaitingList(
        ListDiscipline discipline, int32_t hull,
        const std::vector<std::pair<model::ExpressionHandle, model::ExpressionHandle>>& measures);
    /// The list over set (owned) with a prototype order of the discipline; null
    /// (and set deleted) for an unknown discipline.
    PassedWaitingList* makeSharedSweepLinePassedWaitingList(
        ListDiscipline discipline, StateSet<const void*>* set,
        const std::vector<std::pair<model::ExpressionHandle, model::ExpressionHandle>>& measures);
}

#endif
