#include "verifier/checkers/dfs_stack.h"

#include <algorithm>

#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/symbolic_state.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/lists/state_set.h"
#include "verifier/search_properties.h"
#include "verifier/stages/deadlock_predicate.h"

using model::Bug;
using model::ConstEdgeArray;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
    bool WaitingStack::put(successor_t* pair)
    {
        if (pair->transition.isNull() || pair->transition.isEmpty()) {
            return true;
        }
        pairs.push_back({pair->state, ConstEdgeArray::intern(pair->transition)});
        return true;
    }

    bool WaitingStack::get(successor_t* out)
    {
        if (pairs.empty()) {
            return false;
        }
        *out = pairs.back();
        pairs.pop_back();
        return true;
    }

    DFSStack::DFSStack() : table(12) {}

    DFSStack::~DFSStack()
    {
        clear();
        for (Node* node : spareNodes) {
            delete node;
        }
    }

    void DFSStack::setProperty(const char* key, void* value)
    {
        pipeline::takeProperty(key, value, verifier::SYSTEM, system);
        pipeline::takeProperty(key, value, verifier::PASSEDLIST, passedList);
    }

    DFSStack::Node* DFSStack::newNode()
    {
        if (spareNodes.empty()) {
            return new Node;
        }
        Node* node = spareNodes.back();
        spareNodes.pop_back();
        return node;
    }

    void DFSStack::freeNode(Node* node)
    {
        node->state = nullptr;
        spareNodes.push_back(node);
    }

    SymbolicState* DFSStack::topState() const
    {
        return top != nullptr ? top->state : nullptr;
    }

    void DFSStack::disownTop()
    {
        if (top != nullptr) {
            top->state = nullptr;
        }
    }

    void DFSStack::releaseClosing()
    {
        if (closing != nullptr) {
            SymbolicState* state = closing;
            closing = nullptr;
            state->release();
        }
    }

    void DFSStack::pop()
    {
        if (top == nullptr) {
            throw Bug("Pop from an empty DFS stack");
        }
        Node* node = top;
        top = node->below;
        table.remove(node);
        const PooledState state(node->state);
        freeNode(node);
        if (state.get() != nullptr && passedList != nullptr) {
            passedList->add(state.get());
        }
    }

    void DFSStack::clear()
    {
        while (top != nullptr) {
            Node* node = top;
            top = node->below;
            table.remove(node);
            if (node->state != nullptr) {
                node->state->release();
            }
            freeNode(node);
        }
        releaseClosing();
        records.clear();
    }

    bool DFSStack::put(successor_t* pair)
    {
        // Ours until a node or the closing slot takes it.
        PooledState held(pair->state);
        SymbolicState* state = held.get();
        const uint32_t hash = discreteHashOf(*state, locationIds);

        // Candidate entries: same discrete part, zones with a common point. The
        // table's growth reverses chains, so the order of the bucket is no
        // guide: the highest node on the path is tried first.
        candidates.clear();
        for (IntrusiveHashTable::Node* link = table.bucket(table.bucketOf(hash)); link != nullptr;
             link = link->next) {
            Node* node = static_cast<Node*>(link);
            if (node->hash == hash && node->state != nullptr && state->equalsDiscrete(*node->state)
                && state->zone.intersects(node->state->zone)) {
                candidates.push_back(node);
            }
        }
        std::sort(candidates.begin(), candidates.end(),
                  [](const Node* a, const Node* b) { return a->depth > b->depth; });
        Node* cycleEntry = nullptr;
        try {
            for (Node* entry : candidates) {
                if (closesCycle(entry, state, pair->transition)) {
                    cycleEntry = entry;
                    break;
                }
            }
        } catch (...) {
            records.clear();
            throw;
        }
        if (cycleEntry != nullptr) {
            releaseClosing();
            closing = held.handOver();
            if (next == nullptr) {
                throw Bug("DFS stack without an output");
            }
            trace_index_pair_t witness{cycleEntry->state->getTraceIndex(), state->getTraceIndex()};
            (void)next->put(&witness);
            return true;
        }

        Node* node = newNode();
        node->hash = hash;
        node->next = nullptr;
        node->state = held.handOver();
        node->transition = pair->transition;
        node->below = top;
        node->depth = top != nullptr ? top->depth + 1 : 0;
        table.insert(node);
        top = node;
        return true;
    }

    bool DFSStack::closesCycle(Node* entry, SymbolicState* successor, ConstEdgeArray transition)
    {
        if (!system) {
            throw Bug("DFS stack without a system");
        }
        // The cheap test first: the successor covers the entry, so every
        // valuation of the entry comes back.
        if (entry->state->zone.is_included_in(successor->zone)) {
            return true;
        }
        dbm::fed_t common = successor->zone;
        common.intersect_with(entry->state->zone);
        if (common.isEmpty()) {
            return false;
        }

        // Walk the path backwards from the successor to just above the entry:
        // each record keeps the part of its node's zone that leads into the
        // record before it. An empty part is not tested here; it empties the
        // first record in the refinement below.
        records.clear();
        records.push_back({successor, transition, common, timeMayPass(*successor)});
        for (Node* node = top; node != entry; node = node->below) {
            if (node == nullptr || node->state == nullptr) {
                throw Bug("Cycle entry not on the DFS stack");
            }
            dbm::fed_t zone = records.back().zone;
            if (records.back().mayDelay) {
                zone.past();
            }
            ConstEdgeArray into = records.back().transition;
            (void)system->stepBack(*node->state, into, zone);
            zone.intersect_with(node->state->zone);
            records.push_back({node->state, node->transition, zone, timeMayPass(*node->state)});
        }

        // Refine around the cycle until every record's zone leads into the next
        // one's (stable) or one becomes empty. Zones only shrink. The last
        // record's transition leaves the entry, whose discrete part the first
        // record's state shares, so the first record serves as its source.
        const size_t count = records.size();
        size_t p = count - 1;
        size_t q = 0;
        bool stable = false;
        for (;;) {
            dbm::fed_t from = records[p].zone;
            if (records[p].mayDelay) {
                from.past();
            }
            (void)system->stepBack(*records[q].state, records[p].transition, from);
            if (records[q].zone.is_included_in(from)) {
                stable = true;
                break;
            }
            records[q].zone.intersect_with(from);
            if (records[q].zone.isEmpty()) {
                break;
            }
            p = q;
            q = q + 1 == count ? 0 : q + 1;
        }
        records.clear();
        return stable;
    }
}
