/*
 * Tests the system model: the location table's capacity and stable addresses, and the bounds
 * checks on location ids and channel bits. It also checks the channel sets and urgent-edge lists
 * that finalise derives for each location, and the loop-entry marks set by finalise. The last
 * tests cover edge ids, replacing an expression by itself, and visitor order. Most tests build a
 * network through the Network fixture, call finalise, then read what it filled into locations and
 * processes.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "model/exceptions.h"
#include "network_fixture.h"

using model::Bug;
using model::ChannelInfo;
using model::ChannelSet;
using model::Edge;
using model::Expression;
using model::ExpressionHandle;
using model::Location;
using model::LocationTable;
using model::ModelVisitor;
using model::Process;
using model::resetModelTables;
using model::RuntimeError;
using model::System;

using namespace model_test;

namespace
{
    TEST(LocationTable, CapacityLimit)
    {
        // 16777216 locations is the largest table accepted. One more throws RuntimeError from the
        // table, and System with the same count throws too.
        EXPECT_NO_THROW(LocationTable(16777216));
        try {
            LocationTable table(16777217);
            ADD_FAILURE() << "no exception";
        } catch (const RuntimeError& error) {
            EXPECT_STREQ("Cannot handle systems with more than 16777216 locations", error.what());
        }
        EXPECT_THROW(System(16777217), RuntimeError);
    }

    TEST(LocationTable, FullTableAddsNothingAndLocationsNeverMove)
    {
        LocationTable table(1000);
        Location* first = table.add(0, 0, "a", false, true);
        ASSERT_NE(nullptr, first);
        EXPECT_EQ(0, first->id);
        EXPECT_TRUE(first->urgent);
        for (int i = 1; i < 1000; ++i) {
            ASSERT_NE(nullptr, table.add(0, i, "l", false, false));
        }
        // Once 1000 locations are in, add returns null instead of growing, and the size stays at
        // 1000.
        EXPECT_EQ(nullptr, table.add(0, 1000, "over", false, false));
        EXPECT_EQ(1000u, table.size());
        // The first location's address is unchanged after 999 more adds, so pointers handed out
        // earlier stay valid.
        EXPECT_EQ(first, table.at(0));
        EXPECT_EQ("a", first->name);
        EXPECT_EQ(999, table.at(999)->id);
    }

    // Location ids and channel bits index storage the sanitizers do not
    // bound tightly (the table's blocks, a set's words): the entries check.
    TEST(LocationTableDeathTest, IdOrChannelOutsideTheTableStops)
    {
#ifdef NDEBUG
        GTEST_SKIP() << "checks are off under NDEBUG";
#else
        // The threadsafe style runs the death statement in a freshly started child process instead
        // of a plain fork.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        LocationTable table(10);
        ASSERT_NE(nullptr, table.add(0, 0, "a", false, false));
        // Only id 0 exists, so id 1 fails the check. The pattern matches the check message
        // together with its file name and line.
        EXPECT_DEATH(table.at(1), "location\\.h:[0-9]+: check failed: i < locations.size");
        ChannelSet set;
        set.resize(32);
        // Channel 31 is the last bit of the first 32-bit word, so it fits in a set resized to 32.
        set.addSend(31);
        EXPECT_TRUE(set.hasSend(31));
        // Channel 32 needs a second word, since 32 >> 5 is 1. A set sized for 32 channels has no
        // second word, on the receive side or the send side.
        EXPECT_DEATH(set.addReceive(32), "location\\.h:[0-9]+: check failed: \\(i >> 5\\) < receive.size");
        EXPECT_DEATH(static_cast<void>(set.hasSend(32)), "check failed: \\(i >> 5\\) < send.size");
#endif
    }

    struct Channels : Network
    {
        Process* p = nullptr;
        void SetUp() override
        {
            Network::SetUp();
            // Channel ids start at 1, and in the sets channel n uses bit n - 1. That is why the
            // send on channel 3 below shows up as bit 2.
            ChannelInfo::add(false, false, "plain");  // 1
            ChannelInfo::add(true, true, "ubroad");   // 2
            ChannelInfo::add(true, false, "urgent");  // 3
            p = addProcess("P", 4);
        }
    };

    TEST_F(Channels, UrgentChannelBitsAndLists)
    {
        // A positive sync sends on the channel with that number, and a negative one receives on
        // it.
        Edge* send = addEdge(*p, 0, 1, 3);
        Edge* receive = addEdge(*p, 1, 0, -3);
        Edge* broadcastSend = addEdge(*p, 2, 0, 2);
        Edge* broadcastReceive = addEdge(*p, 3, 0, -2);
        Edge* plain = addEdge(*p, 3, 0, 1);
        Edge* silent = addEdge(*p, 0, 3);
        system->finalise();

        Location* l0 = p->locations[0];
        // Channel 3 is urgent and not broadcast, so location 0 gets send bit 2 in both channel
        // sets. Its only urgent channel edge is that send.
        EXPECT_TRUE(l0->channels.hasSend(2));
        EXPECT_TRUE(l0->urgentChannels.hasSend(2));
        EXPECT_FALSE(l0->channels.hasReceive(2));
        ASSERT_EQ(1u, l0->urgentChannelEdges.size());
        EXPECT_EQ(send, l0->urgentChannelEdges[0].get());

        Location* l1 = p->locations[1];
        EXPECT_TRUE(l1->channels.hasReceive(2));
        EXPECT_TRUE(l1->urgentChannels.hasReceive(2));
        EXPECT_EQ(receive, l1->urgentChannelEdges[0].get());

        // Broadcast channels never enter the sets; only urgent broadcast senders are listed.
        Location* l2 = p->locations[2];
        EXPECT_FALSE(l2->channels.any());
        EXPECT_TRUE(l2->urgentChannelEdges.empty());
        ASSERT_EQ(1u, l2->urgentBroadcastSends.size());
        EXPECT_EQ(broadcastSend, l2->urgentBroadcastSends[0].get());

        Location* l3 = p->locations[3];
        // Channel 1 is plain, so it takes bit 0. Being non-urgent, it leaves the urgent set empty.
        EXPECT_TRUE(l3->channels.hasSend(0));  // the plain channel
        EXPECT_FALSE(l3->urgentChannels.any());
        EXPECT_TRUE(l3->urgentChannelEdges.empty());
        EXPECT_TRUE(l3->urgentBroadcastSends.empty());
        (void)broadcastReceive;
        (void)plain;

        // Every edge is in its lists and belongs to the process, the silent one too.
        ASSERT_EQ(2u, p->outgoing[0].size());
        // The silent edge is the second edge leaving location 0, after the send, because the lists
        // keep the order in which edges were added.
        EXPECT_EQ(silent, p->outgoing[0][1].get());
        EXPECT_EQ(silent, p->incoming[3][0].get());
        // Location 0 is the target of the receive, both broadcast edges and the plain edge, four
        // in all.
        EXPECT_EQ(4u, p->incoming[0].size());
        for (const base::Ref<Edge>& edge : p->edges) {
            EXPECT_EQ(p, edge->process);
        }
        // Three channels fit in a single 32-bit word.
        EXPECT_EQ(1u, l0->channels.getWordCount());
    }

    TEST_F(Channels, UnknownChannelIsABug)
    {
        // Channel 4 was never registered, so finalise throws Bug.
        addEdge(*p, 0, 1, 4);
        EXPECT_THROW(system->finalise(), Bug);
    }

    TEST(ChannelSet, SharesChannelPairsASendWithAReceive)
    {
        ChannelSet sends, receives, alsoSends;
        for (ChannelSet* set : {&sends, &receives, &alsoSends}) {
            // 40 channels need two words, so bit 35 lands in the second word.
            set->resize(40);
        }
        sends.addSend(0);
        receives.addReceive(0);
        alsoSends.addSend(0);
        EXPECT_TRUE(Location::sharesChannel(sends, receives));
        EXPECT_TRUE(Location::sharesChannel(receives, sends));
        // Two sends on the same channel share nothing. Only a send paired with a receive counts,
        // in either argument order.
        EXPECT_FALSE(Location::sharesChannel(sends, alsoSends));
        ChannelSet high, highReceive;
        high.resize(40);
        highReceive.resize(40);
        high.addSend(35);  // second word
        highReceive.addReceive(35);
        EXPECT_TRUE(Location::sharesChannel(high, highReceive));
        // A send on channel 35 finds no partner in a set that only receives on channel 0.
        EXPECT_FALSE(Location::sharesChannel(high, receives));
    }

    struct Loops : Network
    {
        // Runs finalise, which sets the flags, then returns each location's loopEntry flag in
        // location order.
        std::vector<bool> entries(Process& process)
        {
            system->finalise();
            std::vector<bool> flags;
            for (Location* location : process.locations) {
                flags.push_back(location->loopEntry);
            }
            return flags;
        }
    };

    TEST_F(Loops, CycleClosedAtTheInitialLocation)
    {
        Process* p = addProcess("P", 4);
        addEdge(*p, 0, 1);
        addEdge(*p, 1, 2);
        addEdge(*p, 2, 0);
        // The cycle 0 -> 1 -> 2 -> 0 closes at 0, so only the initial location is marked.
        EXPECT_EQ((std::vector<bool>{true, false, false, false}), entries(*p));
    }

    TEST_F(Loops, SelfLoopAndUnreachableLocations)
    {
        Process* p = addProcess("P", 5);
        addEdge(*p, 0, 1);
        addEdge(*p, 1, 2);
        addEdge(*p, 2, 0);
        // The self loop closes at 1, so location 1 is marked as well.
        addEdge(*p, 1, 1);
        addEdge(*p, 3, 4);  // 3 is unreachable, so 4 is never searched
        addEdge(*p, 4, 3);
        EXPECT_EQ((std::vector<bool>{true, true, false, false, false}), entries(*p));
    }

    TEST_F(Loops, EdgeOrderDecidesWhichTargetIsTheEntry)
    {
        // 0 -> 2 first, then 2 -> 1 -> 2 closes the cycle at 2; the later
        // edge 0 -> 1 finds 1 finished.
        Process* p = addProcess("P", 3);
        addEdge(*p, 0, 2);
        addEdge(*p, 0, 1);
        addEdge(*p, 2, 1);
        addEdge(*p, 1, 2);
        EXPECT_EQ((std::vector<bool>{false, false, true}), entries(*p));
    }

    // Regression: the search was recursive, one frame per location on the path.
    TEST(LoopEntries, LongChainDoesNotExhaustTheStack)
    {
        resetModelTables();
        // 300000 locations form one cycle whose last edge returns to 0. Only location 0 is
        // expected to be marked.
        const uint32_t n = 300000;
        System system(n);
        base::Ref<Process> p(new Process(n, "Chain"));
        system.addProcess(p);
        for (uint32_t i = 0; i < n; ++i) {
            // Each location's local number is i, matching its index in the process.
            p->setLocation(i, system.locationTable.add(0, static_cast<int32_t>(i), "l", false, false));
        }
        p->initialLocation = p->locations[0];
        for (uint32_t i = 0; i < n; ++i) {
            base::Ref<Edge> edge(new Edge);
            edge->source = p->locations[i];
            edge->target = p->locations[(i + 1) % n];
            p->edges.push_back(edge);
        }
        system.finalise();
        EXPECT_TRUE(p->locations[0]->loopEntry);
        EXPECT_FALSE(p->locations[n - 1]->loopEntry);
    }

    TEST_F(Network, WriteIdIsProcessIndexAndEdgeNumberPlusOne)
    {
        addProcess("A", 1);
        addProcess("B", 1);
        Process* c = addProcess("C", 2);
        Edge* edge = addEdge(*c, 0, 1);
        // The number written is the index plus one, so index 0 in C, process 2, prints as "2 1".
        edge->index = 0;
        std::ostringstream out;
        EXPECT_THROW(edge->writeId(out), Bug);  // no process before finalise
        system->finalise();
        edge->writeId(out);
        EXPECT_EQ("2 1\n", out.str());
    }

    TEST_F(Network, ReplacingAnExpressionByItselfKeepsIt)
    {
        Process* p = addProcess("P", 1);
        Edge* edge = addEdge(*p, 0, 0);
        ExpressionHandle update = constant(5);
        edge->setUpdate(update, "x := 5");
        Expression* raw = update.get();
        update = ExpressionHandle();
        // The edge's own expression and text are passed back in. The expression must survive with
        // a count of 1, held only by the edge.
        edge->setUpdate(edge->update, edge->updateText);
        ASSERT_EQ(raw, edge->update.get());
        EXPECT_EQ(1, raw->getRefCount());
        // After the call, resetClocks holds only the second set's clock, 3; clocks 1 and 2 from
        // the first set are absent.
        edge->setResetClocks({1, 2}, {3});
        EXPECT_EQ((std::set<int32_t>{3}), edge->resetClocks);
        p->locations[0]->setInvariant(constant(1), "x <= 1");
        // The same self-replacement check for a location invariant.
        p->locations[0]->setInvariant(p->locations[0]->invariant, "x <= 1");
        EXPECT_EQ(1, p->locations[0]->invariant->getRefCount());
    }

    struct OrderVisitor : ModelVisitor
    {
        std::vector<std::string> calls;
        void visitSystem(System&) override { calls.push_back("system"); }
        void visitProcess(Process& p) override { calls.push_back("process " + p.name); }
        void visitLocation(Location& l) override { calls.push_back("location " + l.name); }
        void visitEdge(Edge& e) override { calls.push_back("edge " + std::to_string(e.index)); }
    };

    TEST_F(Network, VisitorSeesChildrenBeforeTheirElement)
    {
        Process* a = addProcess("A", 2);
        addEdge(*a, 0, 1);
        addProcess("B", 1);
        OrderVisitor visitor;
        system->accept(visitor);
        // Each process's locations come first, then its edges, then the process itself. Processes
        // appear in the order they were added, and the system comes last.
        EXPECT_EQ((std::vector<std::string>{"location A.0", "location A.1", "edge 0", "process A",
                                            "location B.0", "process B", "system"}),
                  visitor.calls);
    }
}
