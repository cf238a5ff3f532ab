#ifndef ZALMIR_VERIFIER_CHECKERS_DFS_STACK_H
#define ZALMIR_VERIFIER_CHECKERS_DFS_STACK_H

// The two stacks of the liveness search: the path of the depth-first search
// (DFSStack), whose put also tests whether a new successor closes a cycle
// back onto the path, and the transitions still to try (WaitingStack).

#include <cstdint>
#include <vector>

#include "base/intrusive_hash_table.h"
#include "base/object.h"
#include "dbm/fed.h"
#include "model/edge_array.h"
#include "model/system.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace model
{
    class SymbolicState;
}

namespace verifier
{
    class PassedList;

    /// The transitions still to try, taken last in, first out.
    ///
    /// Stage protocol:
    ///   put(pair)   ignores a pair without edges (the transition stage's end
    ///               marker); otherwise pushes (state, interned transition).
    ///               Always true. The states are not owned: they belong to the
    ///               DFS stack.
    ///   get(&pair)  pops the pair put last; false when none is left.
    class WaitingStack : public pipeline::Buffer<successor_t, successor_t>
    {
    public:
        bool put(successor_t* pair) override;
        bool get(successor_t* out) override;
        int size() override { return static_cast<int>(pairs.size()); }
        bool isEmpty() const { return pairs.empty(); }
        void clear() { pairs.clear(); }

    private:
        std::vector<successor_t> pairs;
    };

    /// The current path of the depth-first search. Every node owns its state.
    ///
    /// Stage protocol:
    ///   setProperty(SYSTEM, System*)        kept (counted) for the step back
    ///   setProperty(PASSEDLIST, PassedList*) where popped states go (not owned)
    ///   put(pair)   takes the pair's state. When a node with the same discrete
    ///               part and an intersecting zone closes a cycle with it
    ///               (closesCycle, tried on the highest such node first), puts
    ///               (the node's trace index, the state's trace index) to next
    ///               and keeps the state aside as the closing successor instead
    ///               of pushing it; otherwise pushes it. Always true.
    ///
    /// The closing successor stays owned by the stack until releaseClosing or
    /// clear; it is not on the path, so its transitions are not to be tried.
    class DFSStack : public pipeline::AbstractFilter<successor_t, trace_index_pair_t>
    {
    public:
        DFSStack();
        /// clear.
        ~DFSStack() override;

        void setProperty(const char* key, void* value) override;
        bool put(successor_t* pair) override;

        bool isEmpty() const { return top == nullptr; }
        /// The state of the top node; null when the stack is empty or the top
        /// node's state was disowned.
        model::SymbolicState* topState() const;
        /// The node below becomes the top; the popped state is added to the
        /// passed list (when there is one) and released. Requires: not empty.
        void pop();
        /// Pops every node, releasing the states without adding them to the
        /// passed list, and releases the closing successor.
        void clear();

        /// The top node no longer owns its state: something else has released
        /// it (the transition stage does so when an exception passes it).
        void disownTop();
        /// True when state is the closing successor kept aside by the last put.
        bool isClosing(const model::SymbolicState* state) const
        {
            return state != nullptr && state == closing;
        }
        /// Releases the closing successor, if any.
        void releaseClosing();

        /// The number of nodes (for tests).
        uint32_t depth() const { return top != nullptr ? top->depth + 1 : 0; }

    private:
        struct Node : IntrusiveHashTable::Node
        {
            model::SymbolicState* state;  ///< owned; null once disowned
            model::ConstEdgeArray transition;
            Node* below;
            uint32_t depth;  ///< 0 for the bottom node
        };

        /// One step of the cycle: a state, the transition into it, and the part
        /// of its zone from which the cycle can be followed.
        struct Record
        {
            model::SymbolicState* state;
            model::ConstEdgeArray transition;
            dbm::fed_t zone;
            bool mayDelay;
        };

        /// The nodes from the top down to just above entry, together with
        /// successor (same discrete part as entry's state, reached by
        /// transition from the top), close a cycle back to entry: true when
        /// some valuations can go round it again and again (no time divergence
        /// is required).
        bool closesCycle(Node* entry, model::SymbolicState* successor, model::ConstEdgeArray transition);

        Node* newNode();
        void freeNode(Node* node);

        IntrusiveHashTable table;
        Node* top = nullptr;
        base::Ref<model::System> system;
        PassedList* passedList = nullptr;
        model::SymbolicState* closing = nullptr;

        std::vector<Node*> spareNodes;
        std::vector<uint32_t> locationIds;  ///< scratch of the discrete hash
        std::vector<Node*> candidates;      ///< scratch of put
        std::vector<Record> records;        ///< scratch of closesCycle
    };
}

#endif
