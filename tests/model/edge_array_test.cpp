/*
 * Tests ConstEdgeArray, a view over a null-terminated array of edge pointers. Its size counts the
 * terminating null. Interning returns one shared copy for each distinct content, and the empty
 * array is a single static instance. Equality compares entries up to the first null. Each test
 * builds arrays on the stack from the fixture's edges, so only the edges' addresses matter.
 */
#include "model/edge_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/edge.h"

using model::ConstEdgeArray;
using model::Edge;

namespace
{
    struct EdgeArrays : ::testing::Test
    {
        // Three distinct edges whose addresses are used as array entries; nothing else about them
        // is read.
        Edge a, b, c;
    };

    TEST_F(EdgeArrays, SizeCountsTheTerminatingNull)
    {
        Edge* two[] = {&a, &b, nullptr};
        // {&a, &b, nullptr} holds two edges plus the terminator, so its size is 3. The empty array
        // holds only the null, so its size is 1. A default-constructed array has no storage and
        // reports 0.
        EXPECT_EQ(3u, ConstEdgeArray(two).size());
        EXPECT_EQ(1u, ConstEdgeArray::empty().size());
        EXPECT_EQ(0u, ConstEdgeArray().size());
    }

    TEST_F(EdgeArrays, InternIdentity)
    {
        Edge* first[] = {&a, &b, nullptr};
        Edge* same[] = {&a, &b, nullptr};
        Edge* lastDiffers[] = {&a, &c, nullptr};
        Edge* longer[] = {&a, &b, &c, nullptr};
        ConstEdgeArray x = ConstEdgeArray::intern(ConstEdgeArray(first));
        EXPECT_NE(first, x.get());  // a copy, not the caller's array
        // A different stack array with equal contents must intern to the same pointer, and
        // interning an already interned array must return that array unchanged.
        EXPECT_EQ(x.get(), ConstEdgeArray::intern(ConstEdgeArray(same)).get());
        EXPECT_EQ(x.get(), ConstEdgeArray::intern(x).get());
        EXPECT_NE(x.get(), ConstEdgeArray::intern(ConstEdgeArray(lastDiffers)).get());
        // A difference in the last entry, or in length alone, must each yield a separate interned
        // copy.
        EXPECT_NE(x.get(), ConstEdgeArray::intern(ConstEdgeArray(longer)).get());
        first[0] = &c;  // the interned copy does not follow the caller's array
        EXPECT_EQ(&a, x[0]);
        EXPECT_TRUE(x == ConstEdgeArray(same));
    }

    TEST_F(EdgeArrays, EmptyTransitionIsTheOneStaticArray)
    {
        Edge* none[] = {nullptr};
        ConstEdgeArray interned = ConstEdgeArray::intern(ConstEdgeArray(none));
        EXPECT_EQ(ConstEdgeArray::empty().get(), interned.get());
        EXPECT_EQ(ConstEdgeArray::empty().get(), ConstEdgeArray::empty().get());
        EXPECT_TRUE(interned.isEmpty());
        // Interning a null array keeps it null rather than turning it into the empty array.
        EXPECT_TRUE(ConstEdgeArray::intern(ConstEdgeArray()).isNull());
    }

    TEST_F(EdgeArrays, EqualityComparesUpToTheFirstNull)
    {
        Edge* ab[] = {&a, &b, nullptr};
        Edge* abc[] = {&a, &b, &c, nullptr};
        Edge* abAgain[] = {&a, &b, nullptr};
        EXPECT_TRUE(ConstEdgeArray(ab) == ConstEdgeArray(abAgain));
        // Both directions are checked so that a matching prefix is never taken as equality.
        EXPECT_FALSE(ConstEdgeArray(ab) == ConstEdgeArray(abc));
        EXPECT_FALSE(ConstEdgeArray(abc) == ConstEdgeArray(ab));
        EXPECT_TRUE(ConstEdgeArray() == ConstEdgeArray());
        EXPECT_FALSE(ConstEdgeArray() == ConstEdgeArray(ab));
        EXPECT_FALSE(ConstEdgeArray(ab) == ConstEdgeArray());
    }

    // 200 by 60 pairs give 12000 distinct arrays. Each is interned once and then looked up again,
    // and identical pointers on the second pass show that table growth kept every earlier entry
    // reachable.
    TEST_F(EdgeArrays, ManyInternedArraysStayDistinctAcrossTableGrowth)
    {
        // Enough arrays to double the table several times.
        std::vector<Edge> edges(200);
        std::vector<ConstEdgeArray> interned;
        for (size_t i = 0; i < edges.size(); ++i) {
            for (size_t j = 0; j < 60; ++j) {
                Edge* pair[] = {&edges[i], &edges[j], nullptr};
                interned.push_back(ConstEdgeArray::intern(ConstEdgeArray(pair)));
            }
        }
        size_t k = 0;
        for (size_t i = 0; i < edges.size(); ++i) {
            for (size_t j = 0; j < 60; ++j, ++k) {
                Edge* pair[] = {&edges[i], &edges[j], nullptr};
                ASSERT_EQ(interned[k].get(), ConstEdgeArray::intern(ConstEdgeArray(pair)).get());
                // Reading element 1 checks that the interned copy still holds its own second edge
                // and not one from a neighbouring entry.
                ASSERT_EQ(&edges[j], interned[k][1]);
            }
        }
    }
}
