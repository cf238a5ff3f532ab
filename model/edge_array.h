#ifndef ZALMIR_MODEL_EDGE_ARRAY_H
#define ZALMIR_MODEL_EDGE_ARRAY_H

#include <cstdint>

namespace model
{
    class Edge;

    /// A transition: a one-word handle to a null-terminated array of Edge
    /// pointers, one per participating process, in the order the engine built
    /// it. Arrays reached through intern are shared, never change and never go
    /// away (they outlive every model), so interned transitions compare and hash
    /// by pointer. The handle of value 0 is "no array".
    class ConstEdgeArray
    {
    public:
        ConstEdgeArray() = default;
        explicit ConstEdgeArray(Edge* const* edges) : edges(edges) {}

        /// The number of edges plus one (the terminating null counts); 0 for no array.
        uint32_t size() const;
        /// Same array, or equal element by element up to and including this
        /// array's first null. No array equals only no array.
        bool operator==(const ConstEdgeArray& other) const;
        bool operator!=(const ConstEdgeArray& other) const { return !(*this == other); }

        bool isNull() const { return edges == nullptr; }
        /// True for an array without edges (false for no array).
        bool isEmpty() const { return edges != nullptr && edges[0] == nullptr; }
        Edge* operator[](uint32_t i) const { return edges[i]; }
        Edge* const* get() const { return edges; }

        /// The shared copy of an array equal to the given one, added when new.
        /// Every array without edges interns to empty(); no array stays no array.
        static ConstEdgeArray intern(ConstEdgeArray array);
        /// The process-wide transition without edges.
        static ConstEdgeArray empty();

    private:
        Edge* const* edges = nullptr;
    };
}

#endif
