#ifndef ZALMIR_BASE_INTRUSIVE_HASH_TABLE_H
#define ZALMIR_BASE_INTRUSIVE_HASH_TABLE_H

#include <cstddef>
#include <cstdint>

/// Chained hash table of caller-owned nodes, indexed by the top k bits of the
/// stored hash. The table never allocates or frees nodes; it owns only its
/// bucket array. Callers walk chains and compare keys themselves.
class IntrusiveHashTable
{
public:
    /// A node starts with these two words; the caller's data follows.
    struct Node
    {
        Node* next;
        uint32_t hash;
    };

    explicit IntrusiveHashTable(uint32_t k = 12);
    ~IntrusiveHashTable();
    IntrusiveHashTable(const IntrusiveHashTable&) = delete;
    IntrusiveHashTable& operator=(const IntrusiveHashTable&) = delete;

    /// Allocates 2^k empty buckets (replacing the current array).
    void init(uint32_t k);

    /// Pushes node (hash already stored) on its bucket; grows when the count
    /// exceeds twice the bucket count.
    void insert(Node* node);

    /// Unlinks node, clears its link, decrements the count.
    /// Requires: node is in the table.
    void remove(Node* node);

    /// Takes bucket i's whole chain out and returns its head (null if empty).
    Node* detachBucket(uint32_t i);

    /// Empties every bucket.
    void clear();

    /// Doubles the bucket array, splitting each chain by the stored hash.
    void grow();

    uint32_t bucketOf(uint32_t hash) const { return shift == 32 ? 0 : hash >> shift; }
    Node* bucket(uint32_t i) const { return buckets[i]; }
    uint32_t getBucketCount() const { return bucketCount; }
    uint32_t size() const { return count; }

private:
    Node** buckets = nullptr;
    uint32_t bucketCount = 0;
    uint32_t growLimit = 0;
    uint32_t shift = 32;
    uint32_t count = 0;
};

#endif
