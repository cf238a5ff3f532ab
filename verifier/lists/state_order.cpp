/*
 * Implements the waiting orders of the lists and the stages that reorder one state's successors.
 * Queue and stack orders push at the back of a deque and pop from the front or the back. The
 * priority order keeps one deque per priority in a map and serves the smallest priority first. The
 * sorting filters buffer successor pairs during one expansion and, on flush, pass them to the next
 * stage shuffled or by cost, holding their states until they are passed on. Every class is
 * instantiated for both state-set keys and bit keys.
 */
#include "verifier/lists/state_order.h"

#include <algorithm>
#include <cstdlib>

#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "verifier/checker_options.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
    template <class T>
    void QueueOrder<T>::push(SymbolicState* state, T key)
    {
        (void)state;
        keys.push_back(key);
    }

    template <class T>
    bool QueueOrder<T>::pop(T& key)
    {
        if (keys.empty()) {
            return false;
        }
        key = keys.front();
        keys.pop_front();
        return true;
    }

    template <class T>
    void StackOrder<T>::push(SymbolicState* state, T key)
    {
        (void)state;
        keys.push_back(key);
    }

    template <class T>
    bool StackOrder<T>::pop(T& key)
    {
        if (keys.empty()) {
            return false;
        }
        key = keys.back();
        keys.pop_back();
        return true;
    }

    template <class T>
    void PriorityOrder<T>::setProperty(const char* key, void* value)
    {
        // The key is compared by pointer, so only the RANDOMISE constant itself matches; a
        // non-null value turns randomising on and a null value turns it off.
        if (key == verifier::RANDOMISE) {
            randomise = value != nullptr;
        }
        pipeline::takeProperty(key, value, verifier::PRIORITYFUNCTION, priorityFunction);
    }

    template <class T>
    void PriorityOrder<T>::push(SymbolicState* state, T key)
    {
        if (priorityFunction == nullptr) {
            throw Bug("Priority order without priority function");
        }
        // The priority is computed on every push, and operator[] creates the deque for a new
        // priority. Without randomising, push_front paired with pop_front gives last in, first out
        // within one priority; with it, a rand() coin flip picks the end.
        std::deque<T>& list = lists[priorityFunction(state)];
        ++count;
        if (randomise && (std::rand() & 1) != 0) {
            list.push_back(key);
        } else {
            list.push_front(key);
        }
    }

    template <class T>
    bool PriorityOrder<T>::pop(T& key)
    {
        if (count == 0) {
            return false;
        }
        --count;
        // begin() is the smallest priority, and emptied deques are erased, so begin() holds a key
        // whenever count > 0. For example, with keys at priorities 3 and 1, priority 1 is served
        // first.
        auto smallest = lists.begin();
        key = smallest->second.front();
        smallest->second.pop_front();
        if (smallest->second.empty()) {
            lists.erase(smallest);
        }
        return true;
    }

    template class QueueOrder<const void*>;
    template class QueueOrder<bit_key_t>;
    template class StackOrder<const void*>;
    template class StackOrder<bit_key_t>;
    template class PriorityOrder<const void*>;
    template class PriorityOrder<bit_key_t>;

    ListDiscipline listDisciplineOf(int32_t order)
    {
        switch (order) {
        case ORDER_BREADTH_FIRST:
            return DISCIPLINE_QUEUE;
        case ORDER_SMALLEST_COST_FIRST:
            return DISCIPLINE_PRIORITY;
        default:
            return DISCIPLINE_STACK;
        }
    }

    template <class T>
    StateOrder<T>* newStateOrder(ListDiscipline discipline)
    {
        switch (discipline) {
        case DISCIPLINE_QUEUE:
            return new QueueOrder<T>();
        case DISCIPLINE_STACK:
            return new StackOrder<T>();
        case DISCIPLINE_PRIORITY:
            return new PriorityOrder<T>();
        // Any value outside the enum yields null.
        default:
            return nullptr;
        }
    }

    template StateOrder<const void*>* newStateOrder<const void*>(ListDiscipline discipline);
    template StateOrder<bit_key_t>* newStateOrder<bit_key_t>(ListDiscipline discipline);

    // ---------------------------------------------------------------------------
    // Sorting stages

    SortingFilter::~SortingFilter() = default;

    bool RandomSortingFilter::put(successor_t* pair)
    {
        buffer.push_back(*pair);
        return true;
    }

    bool RandomSortingFilter::flush(bool result)
    {
        (void)result;
        size_t n = buffer.size();
        // Fisher–Yates shuffle: each position i from 1 swaps with a random j in [0, i]. For n = 3,
        // i = 1 picks j from {0, 1} and i = 2 picks from {0, 1, 2}; n < 2 runs no step.
        for (size_t i = 1; i < n; ++i) {
            size_t j = static_cast<size_t>(std::rand()) % (i + 1);
            if (j != i) {
                std::swap(buffer[i], buffer[j]);
            }
        }
        // A pair passed on is no longer ours, even when a later stage throws:
        // then only the pairs not yet passed on go back to the pool.
        for (size_t i = 0; i < n; ++i) {
            try {
                (void)next->put(&buffer[i]);
            } catch (...) {
                for (size_t k = i + 1; k < n; ++k) {
                    buffer[k].state->release();
                }
                buffer.clear();
                throw;
            }
        }
        buffer.clear();
        // Returns true regardless of result, unlike the cost filter.
        return true;
    }

    void RandomSortingFilter::dropBuffered()
    {
        for (successor_t& pair : buffer) {
            pair.state->release();
        }
        buffer.clear();
    }

    void CostSortingFilter::setProperty(const char* key, void* value)
    {
        pipeline::takeProperty(key, value, verifier::PRUNING, costFunction);
    }

    bool CostSortingFilter::put(successor_t* pair)
    {
        // The tie-break is drawn before the cost function runs. held keeps ownership of the state
        // while the cost is computed and the record is stored, and handOver ends that once the
        // buffer holds the pair.
        uint32_t tieBreak = static_cast<uint32_t>(std::rand());
        PooledState held(pair->state);  // until it is buffered
        int32_t cost = costFunction != nullptr ? costFunction(pair->state) : 0;
        buffer.push_back(Record{cost, tieBreak, *pair});
        held.handOver();
        return true;
    }

    bool CostSortingFilter::flush(bool result)
    {
        // Ascending by cost, then tie-break. For example, records (cost 5, tie 9), (2, 4) and (2,
        // 1) sort as (2, 1), (2, 4), (5, 9), and the loop below passes on (5, 9) first and (2, 1)
        // last.
        std::sort(buffer.begin(), buffer.end(), [](const Record& a, const Record& b) {
            return a.cost != b.cost ? a.cost < b.cost : a.tieBreak < b.tieBreak;
        });
        // Walks from the back; on a throw, indexes below i have not been passed on yet, so only
        // they go back to the pool.
        for (size_t i = buffer.size(); i-- > 0;) {
            try {
                (void)next->put(&buffer[i].pair);
            } catch (...) {
                for (size_t k = 0; k < i; ++k) {
                    buffer[k].pair.state->release();
                }
                buffer.clear();
                throw;
            }
        }
        buffer.clear();
        return result;
    }

    void CostSortingFilter::dropBuffered()
    {
        // Releases every buffered state, since none of them has been passed on.
        for (Record& record : buffer) {
            record.pair.state->release();
        }
        buffer.clear();
    }

    pipeline::Connectable* newRandomSortingFilter()
    {
        return new RandomSortingFilter();
    }

    pipeline::Connectable* newCostSortingFilter()
    {
        return new CostSortingFilter();
    }
}
