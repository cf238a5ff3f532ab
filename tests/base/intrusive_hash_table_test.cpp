/*
 * Checks IntrusiveHashTable, which chains caller-owned nodes into buckets by the high bits of
 * their hash. It covers when the table grows and where nodes land, the order grow leaves inside a
 * chain, and remove, detachBucket and clear. reachable walks every bucket, checks that each node
 * sits in the bucket bucketOf names, and collects the nodes it finds.
 */
#include "base/intrusive_hash_table.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
    using Node = IntrusiveHashTable::Node;

    std::vector<Node> makeNodes(size_t n)
    {
        std::vector<Node> nodes(n);
        for (size_t k = 0; k < n; ++k) {
            nodes[k].next = nullptr;
            // The cast keeps the low 32 bits of the product.
            nodes[k].hash = static_cast<uint32_t>(k * 2654435761u + 12345u);
        }
        return nodes;
    }

    std::set<const Node*> reachable(const IntrusiveHashTable& table)
    {
        std::set<const Node*> found;
        for (uint32_t i = 0; i < table.getBucketCount(); ++i) {
            for (const Node* node = table.bucket(i); node != nullptr; node = node->next) {
                EXPECT_EQ(table.bucketOf(node->hash), i);
                // A set counts each node once, so comparing its size with the node count shows
                // that no node was lost.
                found.insert(node);
            }
        }
        return found;
    }
}

TEST(IntrusiveHashTable, GrowsOnTheNodePastTwiceTheBucketCount)
{
    const uint32_t k = 3;
    // The constructor argument 3 gives 2^3 = 8 buckets.
    IntrusiveHashTable table(k);
    std::vector<Node> nodes = makeNodes(2 * 8 + 1);
    for (size_t n = 0; n < 16; ++n) {
        table.insert(&nodes[n]);
    }
    EXPECT_EQ(table.getBucketCount(), 8u);
    // The seventeenth node, more than twice the 8 buckets, doubles the table to 16.
    table.insert(&nodes[16]);
    EXPECT_EQ(table.getBucketCount(), 16u);
    EXPECT_EQ(table.size(), 17u);
    for (const Node& node : nodes) {
        // With 16 buckets the index is the top four bits, hash >> 28; for example 0xc0000000 goes
        // to bucket 12.
        EXPECT_EQ(table.bucketOf(node.hash), node.hash >> (31 - k));
    }
    EXPECT_EQ(reachable(table).size(), nodes.size());
}

TEST(IntrusiveHashTable, GrowReversesTheOrderWithinASplitChain)
{
    IntrusiveHashTable table(1);
    // Same top bit, same next bit: both land in one new bucket.
    Node first{nullptr, 0xc0000000u};
    Node second{nullptr, 0xc0000001u};
    table.insert(&first);
    table.insert(&second);  // chain: second, first
    // Grow relinks each node at the head of its new chain. The pair in bucket 1 (top bit 1) both
    // move to bucket 3 (top bits 11), and their order reverses.
    table.grow();
    EXPECT_EQ(table.bucket(3), &first);
    EXPECT_EQ(first.next, &second);
    EXPECT_EQ(second.next, nullptr);
}

TEST(IntrusiveHashTable, RemoveDetachAndClear)
{
    // Four buckets by the top two bits: two nodes in bucket 0, two in 1,
    // none in 2, two in 3.
    IntrusiveHashTable table(2);
    std::vector<Node> nodes = {{nullptr, 0x00000001u}, {nullptr, 0x20000000u}, {nullptr, 0x40000000u},
                               {nullptr, 0x5fffffffu}, {nullptr, 0xc0000000u}, {nullptr, 0xffffffffu}};
    for (Node& node : nodes) {
        table.insert(&node);
    }
    ASSERT_EQ(table.getBucketCount(), 4u);
    // Six nodes never pass twice the four buckets, so no growth shifts the bucket layout.
    table.remove(&nodes[2]);
    EXPECT_EQ(nodes[2].next, nullptr);
    EXPECT_EQ(table.size(), 5u);
    EXPECT_EQ(reachable(table).count(&nodes[2]), 0u);
    EXPECT_EQ(table.bucket(1), &nodes[3]) << "the other node of bucket 1 stays";

    ASSERT_EQ(table.bucket(2), nullptr);
    EXPECT_EQ(table.detachBucket(2), nullptr);
    EXPECT_EQ(table.size(), 5u) << "detaching an empty bucket removes nothing";

    size_t length = 0;
    // detachBucket returns the whole chain with its links intact and lowers size by the chain's
    // length.
    for (Node* node = table.detachBucket(0); node != nullptr; node = node->next) {
        ++length;
    }
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.bucket(0), nullptr);

    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_TRUE(reachable(table).empty());
}
