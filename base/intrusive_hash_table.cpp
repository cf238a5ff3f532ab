/*
 * Chains caller-owned nodes by the top bits of each stored hash. init allocates 2^k buckets and
 * sets shift to 32-k; insert pushes on the chain head and calls grow once count exceeds twice the
 * bucket count; grow doubles the array using one more hash bit.
 */
#include "base/intrusive_hash_table.h"

#include <cstring>

IntrusiveHashTable::IntrusiveHashTable(uint32_t k)
{
    init(k);
}

IntrusiveHashTable::~IntrusiveHashTable()
{
    delete[] buckets;
}

void IntrusiveHashTable::init(uint32_t k)
{
    // Allocating before freeing leaves the old array and fields unchanged if new throws.
    Node** table = new Node*[size_t(1) << k];
    delete[] buckets;
    buckets = table;
    bucketCount = uint32_t(1) << k;
    // For k=12, shift 20 maps a hash to its top 12 bits, 0 to 4095; k=0 gives shift 32, which
    // bucketOf maps to bucket 0.
    shift = 32 - k;
    growLimit = 2 * bucketCount;
    clear();
}

void IntrusiveHashTable::clear()
{
    std::memset(buckets, 0, bucketCount * sizeof(Node*));
    count = 0;
}

void IntrusiveHashTable::insert(Node* node)
{
    Node** slot = &buckets[bucketOf(node->hash)];
    node->next = *slot;
    *slot = node;
    if (++count > growLimit) {
        grow();
    }
}

void IntrusiveHashTable::remove(Node* node)
{
    Node** link = &buckets[bucketOf(node->hash)];
    while (*link != node) {
        link = &(*link)->next;
    }
    *link = node->next;
    node->next = nullptr;
    --count;
}

IntrusiveHashTable::Node* IntrusiveHashTable::detachBucket(uint32_t i)
{
    Node* head = buckets[i];
    buckets[i] = nullptr;
    // Detached nodes keep their next links; only the count drops, by the chain's length.
    for (Node* node = head; node != nullptr; node = node->next) {
        --count;
    }
    return head;
}

void IntrusiveHashTable::grow()
{
    const uint32_t newShift = shift - 1;
    Node** table = new Node*[2 * size_t(bucketCount)];
    std::memset(table, 0, 2 * size_t(bucketCount) * sizeof(Node*));
    // Each chain splits into buckets 2i and 2i+1 by the next hash bit, so no
    // key is rehashed; nodes of a chain end up in reverse relative order.
    for (uint32_t i = 0; i < bucketCount; ++i) {
        Node* node = buckets[i];
        while (node != nullptr) {
            Node* next = node->next;
            Node** slot = &table[2 * i + ((node->hash >> newShift) & 1)];
            node->next = *slot;
            *slot = node;
            node = next;
        }
    }
    delete[] buckets;
    buckets = table;
    bucketCount *= 2;
    growLimit *= 2;
    shift = newShift;
}
