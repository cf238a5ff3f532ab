#ifndef ZALMIR_VERIFIER_LISTS_STATE_ORDER_H
#define ZALMIR_VERIFIER_LISTS_STATE_ORDER_H

// Waiting orders of the passed/waiting lists, and the stages that reorder
// the successors of one explored state before they reach the list.

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "model/edge_array.h"
#include "model/symbolic_state.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace verifier
{
    /// The key a bit-state hashing list keeps for a waiting state: its bit index
    /// and the key of the state in the waiting set.
    using bit_key_t = std::pair<uint32_t, const void*>;

    /// The waiting part of a list: the keys of waiting states in search order.
    /// T is `const void*` (a state-set key) or bit_key_t.
    template <class T>
    class StateOrder : public pipeline::Connectable
    {
    public:
        /// Adds key; state is the one it stands for, read only for a priority.
        virtual void push(model::SymbolicState* state, T key) = 0;
        /// Moves the next key into key; false (key untouched) when empty.
        virtual bool pop(T& key) = 0;
        /// Number of keys held.
        virtual int size() = 0;
        /// An empty order of the same class, without the settings of this one.
        virtual StateOrder<T>* create() = 0;
    };

    /// First in, first out.
    template <class T>
    class QueueOrder : public StateOrder<T>
    {
    public:
        void push(model::SymbolicState* state, T key) override;
        bool pop(T& key) override;
        int size() override { return static_cast<int>(keys.size()); }
        StateOrder<T>* create() override { return new QueueOrder<T>(); }

    private:
        std::deque<T> keys;
    };

    /// Last in, first out.
    template <class T>
    class StackOrder : public StateOrder<T>
    {
    public:
        void push(model::SymbolicState* state, T key) override;
        bool pop(T& key) override;
        int size() override { return static_cast<int>(keys.size()); }
        StateOrder<T>* create() override { return new StackOrder<T>(); }

    private:
        std::deque<T> keys;
    };

    /// Smallest priority first; within one priority last in, first out, or a
    /// random order when "verifier:RANDOMISE" was given.
    /// "verifier:PRIORITYFUNCTION" (a CostFunction) must arrive before the first
    /// push; push without it throws Bug "Priority order without priority function".
    template <class T>
    class PriorityOrder : public StateOrder<T>
    {
    public:
        void setProperty(const char* key, void* value) override;
        void push(model::SymbolicState* state, T key) override;
        bool pop(T& key) override;
        int size() override { return count; }
        /// An empty priority order, not randomised, without priority function.
        StateOrder<T>* create() override { return new PriorityOrder<T>(); }

        /// Number of priorities that hold keys.
        size_t priorityCount() const { return lists.size(); }

    private:
        int count = 0;
        std::map<int32_t, std::deque<T>> lists;
        bool randomise = false;
        model::CostFunction priorityFunction = nullptr;
    };

    extern template class QueueOrder<const void*>;
    extern template class QueueOrder<bit_key_t>;
    extern template class StackOrder<const void*>;
    extern template class StackOrder<bit_key_t>;
    extern template class PriorityOrder<const void*>;
    extern template class PriorityOrder<bit_key_t>;

    /// The order kinds of the lists: which waiting key an order hands out next.
    enum ListDiscipline : int32_t
    {
        DISCIPLINE_QUEUE = 0,     ///< QueueOrder
        DISCIPLINE_STACK = 1,     ///< StackOrder
        DISCIPLINE_PRIORITY = 2,  ///< PriorityOrder
    };

    /// The discipline that serves a search order (CheckerOptions::order): a
    /// queue for breadth-first, a priority order for the smallest cost first,
    /// a stack for every other order (the random and the cheapest-successor
    /// orders reorder the successors before they reach the list). The one place
    /// where a search order becomes a list kind: the list factories build by
    /// it, and the model checker lets the state sets reuse keys by it.
    ListDiscipline listDisciplineOf(int32_t order);

    /// An order of keys by discipline; null for any other value.
    template <class T>
    StateOrder<T>* newStateOrder(ListDiscipline discipline);

    /// A stage that holds the successors of one explored state and releases
    /// them reordered when the expansion is over. It is both the filter in the
    /// chain and the observer of the chain's ObservableFilter, whose flush ends
    /// an expansion. Between two expansions the buffer is empty; while it holds
    /// pairs it owns their states.
    class SortingFilter : public pipeline::AbstractFilter<successor_t, successor_t>,
                          public pipeline::ObservableFilter<model::SymbolicState>::Observer
    {
    public:
        /// Pairs still buffered (an expansion cut short by an exception) return
        /// their states to the pool.
        ~SortingFilter() override;

    protected:
        /// Returns the states of the buffered pairs to their pool.
        virtual void dropBuffered() = 0;
    };

    /// Successors released in a random order ("sorting-filter" for search order 2).
    class RandomSortingFilter : public SortingFilter
    {
    public:
        /// Buffers the pair; true.
        bool put(successor_t* pair) override;
        /// Shuffles the buffer with rand() (none for fewer than two pairs),
        /// passes every pair on in buffer order and empties it; true.
        bool flush(bool result) override;
        ~RandomSortingFilter() override { dropBuffered(); }

    protected:
        void dropBuffered() override;

    private:
        std::vector<successor_t> buffer;
    };

    /// Successors released by cost, the cheapest last ("sorting-filter" for
    /// search order 4), so that a depth-first list explores it next.
    class CostSortingFilter : public SortingFilter
    {
    public:
        /// "verifier:PRUNING": the cost function (none: every cost is 0).
        void setProperty(const char* key, void* value) override;
        /// Draws a tie-break with rand(), then computes the cost; buffers; true.
        bool put(successor_t* pair) override;
        /// Sorts by cost, then tie-break (both ascending), passes the pairs on
        /// from the most expensive to the cheapest and empties the buffer;
        /// returns result.
        bool flush(bool result) override;
        ~CostSortingFilter() override { dropBuffered(); }

    protected:
        void dropBuffered() override;

    private:
        struct Record
        {
            int32_t cost;
            uint32_t tieBreak;
            successor_t pair;
        };
        std::vector<Record> buffer;
        model::CostFunction costFunction = nullptr;
    };

    pipeline::Connectable* newRandomSortingFilter();
    pipeline::Connectable* newCostSortingFilter();
}

#endif
