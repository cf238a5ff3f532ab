/*
 * Interns null-terminated edge arrays in one process-wide intrusive hash table. Each node stores
 * its copy of the array directly after the node header. intern hashes the pointer bytes, including
 * the terminating null, and scans that bucket for a node with the same hash and equal contents.
 * Otherwise it allocates a node sized for the copy. Nodes are never freed, so the handles that
 * intern returns stay valid and equal arrays share one pointer.
 */
#include "model/edge_array.h"

#include <cstddef>
#include <new>

#include "base/hash.h"
#include "base/intrusive_hash_table.h"

namespace model
{
    namespace
    {
        // A node of the intern table: the table's two words, then the edges
        // with their terminating null.
        struct InternNode : IntrusiveHashTable::Node
        {
            Edge** edges() { return reinterpret_cast<Edge**>(this + 1); }
        };
        // Without this, edges() could return a misaligned address.
        static_assert(sizeof(InternNode) % alignof(Edge*) == 0, "edges follow the header unpadded");

        IntrusiveHashTable& internTable()
        {
            // Never deleting the table keeps every interned array readable until the process ends.
            static IntrusiveHashTable* table = new IntrusiveHashTable();  // never torn down
            return *table;
        }

        // n includes the terminating null. Pointer values are hashed, so equal arrays hash alike
        // only within one run.
        uint32_t hashEdges(Edge* const* edges, uint32_t n)
        {
            // The hash stays in this process, so the pointers' own bytes serve.
            return hash_bytes(edges, n * sizeof(Edge*), 0);
        }
    }

    uint32_t ConstEdgeArray::size() const
    {
        if (edges == nullptr) {
            return 0;
        }
        uint32_t n = 0;
        while (edges[n] != nullptr) {
            ++n;
        }
        // {a, b, null} gives 3.
        return n + 1;
    }

    bool ConstEdgeArray::operator==(const ConstEdgeArray& other) const
    {
        if (edges == other.edges) {
            return true;
        }
        if (edges == nullptr || other.edges == nullptr) {
            return false;
        }
        // The elements match up to this array's first null, so the other array ends at the same
        // index and is never read past its end.
        for (uint32_t i = 0;; ++i) {
            if (edges[i] != other.edges[i]) {
                return false;
            }
            if (edges[i] == nullptr) {
                return true;
            }
        }
    }

    ConstEdgeArray ConstEdgeArray::empty()
    {
        // One static terminator serves every empty array, so all interned empty arrays are this
        // same pointer.
        static Edge* const none[1] = {nullptr};
        return ConstEdgeArray(none);
    }

    ConstEdgeArray ConstEdgeArray::intern(ConstEdgeArray array)
    {
        if (array.edges == nullptr) {
            return array;
        }
        // Empty arrays go to the shared static array and never into the table.
        if (array.edges[0] == nullptr) {
            return empty();
        }
        uint32_t n = array.size();
        uint32_t hash = hashEdges(array.edges, n);
        IntrusiveHashTable& table = internTable();
        for (IntrusiveHashTable::Node* node = table.bucket(table.bucketOf(hash)); node != nullptr;
             node = node->next) {
            if (node->hash == hash) {
                ConstEdgeArray stored(static_cast<InternNode*>(node)->edges());
                if (stored == array) {
                    return stored;
                }
            }
        }
        // The node holds the header plus n pointers, null included, and is never released.
        void* memory = ::operator new(sizeof(InternNode) + n * sizeof(Edge*));
        InternNode* node = new (memory) InternNode();
        node->next = nullptr;
        node->hash = hash;
        Edge** copy = node->edges();
        for (uint32_t i = 0; i < n; ++i) {
            copy[i] = array.edges[i];
        }
        table.insert(node);
        // Returns the stored copy, so the caller's own storage may be reused afterwards.
        return ConstEdgeArray(copy);
    }
}
