// The priority filter: the priority relation, the four procedures (total or
// partial order, with or without clocks) on small hand-built networks, and
// the state pool staying balanced, also when an evaluation fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "clock_guards.h"
#include "stage_network.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/stages/priority_filter.h"

using model::CannotEvaluateExpression;
using model::ChannelInfo;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::Edge;
using model::ExpressionHandle;
using model::Process;
using model::SymbolicState;

using namespace stage_test;
using verifier::FilterConfiguration;
using verifier::PriorityFilter;
using verifier::successor_t;

namespace
{
    /// A network of four processes P, Q, R, S (two locations each), three
    /// channels a, b, c (1, 2, 3), and a priority filter logging into a StateLog.
    struct PriorityNetwork : StageNetwork
    {
        PriorityFilter filter;
        StateLog log;
        bool clocks = false;
        bool finished = false;

        void build(bool withClock)
        {
            clocks = withClock;
            if (withClock) {
                ClockInfo::add("x");
            }
            for (const char* name : {"a", "b", "c"}) {
                ChannelInfo::add(false, false, name);
            }
            for (const char* name : {"P", "Q", "R", "S"}) {
                addProcess(name, 2);
            }
            system->initPriorities();
        }

        /// An edge of process p (0 = P, ...) with the synchronisation value and
        /// clock guard given (null: the edge has no clock guard).
        Edge* edge(uint32_t p, int32_t sync, const ExpressionHandle& clockGuard = constant(1))
        {
            Process& process = *system->processes[p];
            Edge* e = addEdgeWith(process, 0, 1, constant(sync),
                                  sync == 0 ? std::set<int32_t>{} : std::set<int32_t>{sync});
            e->setGuard(constant(1), clockGuard, "");
            return e;
        }

        static ConstEdgeArray transition(std::vector<Edge*> edges)
        {
            edges.push_back(nullptr);
            return ConstEdgeArray::intern(ConstEdgeArray(edges.data()));
        }

        /// Finalises the network (once) and sets the order flag.
        void prepare(bool total)
        {
            if (!finished) {
                finish();
                finished = true;
            }
            system->totalOrder = total;
            filter.setProperty(verifier::SYSTEM, system.get());
            ASSERT_EQ(!total, filter.isPartialOrder());
            filter.connect(&log);
            filter.prepare();
        }

        /// Puts every transition with s, then the end marker with s.
        void run(SymbolicState* s, const std::vector<ConstEdgeArray>& transitions)
        {
            for (ConstEdgeArray t : transitions) {
                successor_t pair{s, t};
                ASSERT_TRUE(filter.put(&pair));
            }
            successor_t marker{s, ConstEdgeArray::empty()};
            ASSERT_TRUE(filter.put(&marker));
            EXPECT_TRUE(filter.getCollected().empty());
        }

        /// A state whose zone is x in [lower, upper] (when there is a clock).
        SymbolicState* stateWith(int32_t lower, int32_t upper)
        {
            SymbolicState* s = takeState();
            if (clocks) {
                s->zone.make_unbounded();
                dbm::difference_constraint_t bounds[2] = {atLeast(lower), atMost(upper)};
                EXPECT_TRUE(s->zone.add_constraints(bounds, 2));
            }
            return s;
        }

        /// "P:0 [0,5]; Q:0 [0,10]" in the order passed on.
        std::string passed() const
        {
            std::string text;
            for (const StateLog::Entry& e : log.entries) {
                text += (text.empty() ? "" : "; ") + e.transition + (clocks ? " " + e.zone : "");
            }
            return text;
        }
    };

    TEST_F(PriorityNetwork, NegatedGuardOfATransitionWithoutClockGuardsIsFalseNeverEmpty)
    {
        build(true);
        Edge* trivial = edge(0, 0);
        Edge* none = edge(1, 0, ExpressionHandle());
        Edge* bounded = edge(2, 0, xAbove(5));
        finish();
        SymbolicState* s = stateWith(0, 10);
        struct Case
        {
            std::vector<Edge*> edges;
            int32_t value;
            std::string zone;
        };
        const Case cases[] = {
            {{trivial}, 0, "[0,10]"},
            {{none}, 0, "[0,10]"},
            {{bounded}, 1, "[0,5]"},
            // x > 5 and "true": the negation x <= 5 or false.
            {{bounded, trivial}, 1, "[0,5]"},
            {{none, trivial}, 0, "[0,10]"},
        };
        for (const Case& c : cases) {
            SymbolicState* copy = s->clone();
            ExpressionHandle negation = PriorityFilter::negateGuard(transition(c.edges));
            ASSERT_TRUE(negation);
            EXPECT_EQ(c.value, negation->evaluate(*copy)) << transitionText(transition(c.edges));
            EXPECT_EQ(c.zone, zoneText(copy->zone)) << transitionText(transition(c.edges));
            copy->release();
        }
        EXPECT_EQ(0, PriorityFilter::negateGuard(ConstEdgeArray::empty())->evaluate(*s));
        s->release();
    }

    /// Procedures without clocks: the table gives the order, the channel
    /// relation, the process priorities, the transitions in arrival order
    /// (process, channel) and what is passed on.
    TEST_F(PriorityNetwork, WithoutClocksTheHighestOrUnblockedTransitionsFire)
    {
        struct Case
        {
            const char* what;
            bool total;
            std::vector<std::pair<uint32_t, uint32_t>> channelOrder;  // (higher, lower)
            std::vector<int32_t> processPriorities;                   // P, Q, R, S
            std::vector<std::pair<uint32_t, int32_t>> transitions;    // (process, sync)
            std::string expected;
            int32_t receivedBy;  // index of the entry that gets s itself, -1 for none
        };
        const Case cases[] = {
            {"a < b: only b", true, {{2, 1}}, {0, 0, 0, 0}, {{0, 1}, {1, 2}}, "Q:0", -1},
            {"no channel relation: process priority decides",
             true,
             {},
             {0, 3, 0, 0},
             {{0, 1}, {1, 1}},
             "Q:0",
             -1},
            {"equal priorities: both fire", true, {}, {0, 0, 0, 0}, {{0, 1}, {1, 2}}, "P:0; Q:0", -1},
            {"the channel relation comes before process priorities",
             true,
             {{2, 1}},
             {9, 0, 0, 0},
             {{0, 1}, {1, 2}},
             "Q:0",
             -1},
            {"two on the higher channel fire",
             true,
             {{2, 1}},
             {0, 0, 0, 0},
             {{0, 1}, {1, 2}, {2, 2}},
             "Q:0; R:0",
             -1},
            {"without synchronisation below a", true, {{1, 0}}, {0, 0, 0, 0}, {{0, 0}, {1, 1}}, "Q:0", -1},
            {"nothing enabled", true, {}, {0, 0, 0, 0}, {}, "", -1},
            {"partial: a < b, c unrelated",
             false,
             {{2, 1}},
             {0, 0, 0, 0},
             {{0, 1}, {1, 2}, {2, 3}},
             "Q:0; R:0",
             1},
            {"partial: one unblocked transition gets s",
             false,
             {{2, 1}},
             {0, 0, 0, 0},
             {{0, 1}, {1, 2}},
             "Q:0",
             0},
            {"partial: same channel, equal priorities",
             false,
             {},
             {0, 0, 0, 0},
             {{0, 2}, {1, 2}},
             "P:0; Q:0",
             1},
            {"partial: process priorities", false, {}, {0, 2, 1, 0}, {{0, 3}, {1, 3}, {2, 1}}, "Q:0", 0},
            {"partial: nothing enabled", false, {}, {0, 0, 0, 0}, {}, "", -1},
        };
        for (const Case& c : cases) {
            TearDown();
            SetUp();
            log.entries.clear();
            finished = false;
            build(false);
            for (auto order : c.channelOrder) {
                system->addPriorities({order.first}, {order.second});
            }
            for (uint32_t p = 0; p < 4; ++p) {
                system->processes[p]->priority = c.processPriorities[p];
            }
            std::vector<ConstEdgeArray> transitions;
            for (auto t : c.transitions) {
                transitions.push_back(transition({edge(t.first, t.second)}));
            }
            prepare(c.total);
            SymbolicState* s = takeState();
            run(s, transitions);
            EXPECT_EQ(c.expected, passed()) << c.what;
            for (size_t i = 0; i < log.entries.size(); ++i) {
                EXPECT_EQ(static_cast<int32_t>(i) == c.receivedBy, log.entries[i].state == s)
                    << c.what << ": entry " << i;
            }
            expectBalanced();
        }
    }

    TEST_F(PriorityNetwork, TotalOrderWithClocksNarrowsEachLowerClass)
    {
        struct Case
        {
            const char* what;
            std::vector<ExpressionHandle> guards;  // one transition each, on channels c, b, a (highest first)
            std::string expected;
        };
        const Case cases[] = {
            {"higher x > 5 leaves x <= 5", {xAbove(5), constant(1)}, "R:0 [0,10]; Q:0 [0,5]"},
            {"higher guard holds everywhere", {xAtLeast(0), constant(1)}, "R:0 [0,10]"},
            {"higher without clock guard blocks everywhere", {constant(1), xAtMost(3)}, "R:0 [0,10]"},
            {"higher with no clock guard at all", {ExpressionHandle(), constant(1)}, "R:0 [0,10]"},
            {"three classes narrow in turn",
             {xAbove(5), xAbove(2), constant(1)},
             "R:0 [0,10]; Q:0 [0,5]; P:0 [0,2]"},
            {"higher never enabled in the zone", {xAbove(20), constant(1)}, "R:0 [0,10]; Q:0 [0,10]"},
        };
        for (const Case& c : cases) {
            TearDown();
            SetUp();
            log.entries.clear();
            finished = false;
            build(true);
            system->addPriorities({3}, {2, 1});
            system->addPriorities({2}, {1});
            std::vector<ConstEdgeArray> transitions;
            // Arrival order lowest first: the filter sorts.
            for (size_t i = c.guards.size(); i-- > 0;) {
                // guards[i] belongs to process 2 - i on channel 3 - i.
                transitions.push_back(transition(
                    {edge(static_cast<uint32_t>(2 - i), static_cast<int32_t>(3 - i), c.guards[i])}));
            }
            prepare(true);
            run(stateWith(0, 10), transitions);
            EXPECT_EQ(c.expected, passed()) << c.what;
            expectBalanced();
        }
    }

    TEST_F(PriorityNetwork, TotalOrderWithClocksPassesOneCopyPerDbm)
    {
        build(true);
        system->addPriorities({2}, {1});
        ConstEdgeArray high = transition({edge(1, 2, xAbove(5))});
        ConstEdgeArray low = transition({edge(0, 1)});
        prepare(true);
        SymbolicState* s = stateWith(0, 2);
        dbm::fed_t second = s->zone;
        second.make_unbounded();
        dbm::difference_constraint_t bounds[2] = {atLeast(4), atMost(10)};
        ASSERT_TRUE(second.add_constraints(bounds, 2));
        s->zone.unite(second);
        ASSERT_EQ(2u, s->zone.size());
        run(s, {low, high});
        std::vector<std::string> highZones;
        std::vector<std::string> lowZones;
        for (const StateLog::Entry& e : log.entries) {
            (e.transition == "Q:0" ? highZones : lowZones).push_back(e.zone);
        }
        std::sort(highZones.begin(), highZones.end());
        std::sort(lowZones.begin(), lowZones.end());
        EXPECT_EQ((std::vector<std::string>{"[0,2]", "[4,10]"}), highZones);
        EXPECT_EQ((std::vector<std::string>{"[0,2]", "[4,5]"}), lowZones);
        EXPECT_EQ("Q:0", log.entries[0].transition);
        expectBalanced();
    }

    TEST_F(PriorityNetwork, NegationOfATransitionIsTheDisjunctionOverItsEdges)
    {
        // The handshake on b is enabled for 5 < x < 8: below it a fires from
        // x <= 5 and from x >= 8.
        build(true);
        system->addPriorities({2}, {1});
        ConstEdgeArray high = transition({edge(1, 2, xAbove(5)), edge(2, -2, xBelow(8))});
        ConstEdgeArray low = transition({edge(0, 1)});
        prepare(true);
        run(stateWith(0, 10), {low, high});
        std::vector<std::string> lowZones;
        for (const StateLog::Entry& e : log.entries) {
            if (e.transition == "P:0") {
                lowZones.push_back(e.zone);
            }
        }
        std::sort(lowZones.begin(), lowZones.end());
        EXPECT_EQ((std::vector<std::string>{"[0,5]", "[8,10]"}), lowZones);
        expectBalanced();
    }

    // Regression: the negation of a transition was a chain one OrExpr an
    // edge long, and a broadcast to 100,000 receivers overflowed the stack
    // when the chain was evaluated or released. Many transitions above one
    // in a partial order join the same way.
    TEST_F(PriorityNetwork, ManyEdgesAndManyHigherTransitionsJoinShallow)
    {
        build(true);
        system->addPriorities({2}, {1});
        std::vector<Edge*> broadcast(100000, edge(2, -2, xBelow(8)));
        broadcast.front() = edge(1, 2, xAbove(5));
        ConstEdgeArray high = transition(broadcast);
        ConstEdgeArray low = transition({edge(0, 1)});
        // Below 2,000 handshakes on b, each enabled for 5 < x < 8 or for
        // x > 4 + k % 3: a fires where none is, x <= 5.
        std::vector<ConstEdgeArray> handshakes{low};
        Edge* sender = edge(1, 2, xAbove(5));
        for (int32_t k = 0; k < 2000; ++k) {
            handshakes.push_back(
                transition({sender, edge(2, -2, k % 2 == 0 ? xBelow(8) : xAbove(4 + k % 3))}));
        }

        prepare(true);
        run(stateWith(0, 10), {low, high});
        std::vector<std::string> lowZones;
        for (const StateLog::Entry& e : log.entries) {
            if (e.transition == "P:0") {
                lowZones.push_back(e.zone);
            }
        }
        std::sort(lowZones.begin(), lowZones.end());
        EXPECT_EQ((std::vector<std::string>{"[0,5]", "[8,10]"}), lowZones);
        expectBalanced();

        log.entries.clear();
        prepare(false);
        run(stateWith(0, 10), handshakes);
        ASSERT_EQ(2001u, log.entries.size());
        EXPECT_EQ("P:0 [0,5]", passed().substr(0, 9));
        expectBalanced();
    }

    TEST_F(PriorityNetwork, PartialOrderWithClocksRestrictsEachTransitionByEveryHigherOne)
    {
        struct Case
        {
            const char* what;
            ExpressionHandle bGuard;
            ExpressionHandle cGuard;
            std::string expected;
        };
        // Channel a is below b and c; b and c are unrelated.
        const Case cases[] = {
            {"below x > 5 and x > 7", xAbove(5), xAbove(7), "P:0 [0,5]; Q:0 [0,10]; R:0 [0,10]"},
            {"below x > 5 and x < 3", xAbove(5), xBelow(3), "P:0 [3,5]; Q:0 [0,10]; R:0 [0,10]"},
            {"below a guard without clocks", xAbove(5), constant(1), "Q:0 [0,10]; R:0 [0,10]"},
            {"below guards covering the zone", xAbove(5), xAtMost(6), "Q:0 [0,10]; R:0 [0,10]"},
        };
        for (const Case& c : cases) {
            TearDown();
            SetUp();
            log.entries.clear();
            finished = false;
            build(true);
            system->addPriorities({2, 3}, {1});
            ConstEdgeArray low = transition({edge(0, 1)});
            ConstEdgeArray b = transition({edge(1, 2, c.bGuard)});
            ConstEdgeArray cc = transition({edge(2, 3, c.cGuard)});
            prepare(false);
            SymbolicState* s = stateWith(0, 10);
            run(s, {low, b, cc});
            EXPECT_EQ(c.expected, passed()) << c.what;
            for (const StateLog::Entry& e : log.entries) {
                EXPECT_NE(s, e.state) << c.what << ": every transition gets a clone";
            }
            expectBalanced();
        }
    }

    TEST_F(PriorityNetwork, FailedEvaluationReturnsTheStatesAndForgetsTheTransitions)
    {
        build(true);
        system->addPriorities({2}, {1});
        // A synchronisation value that cannot be evaluated.
        Edge* broken = edge(3, 1);
        broken->setSync(failing(), {1}, "sync");
        ConstEdgeArray bad = transition({broken});
        // A blocking condition that cannot be evaluated: the negation of a
        // failing guard, evaluated before the lower class.
        ConstEdgeArray highFailing = transition({edge(1, 2, failing())});
        ConstEdgeArray low = transition({edge(0, 1)});
        ConstEdgeArray high = transition({edge(2, 2, xAbove(5))});

        for (bool total : {true, false}) {
            log.entries.clear();
            prepare(total);
            SymbolicState* s = stateWith(0, 10);
            successor_t pair{s, bad};
            ASSERT_TRUE(filter.put(&pair));
            successor_t marker{s, ConstEdgeArray::empty()};
            EXPECT_THROW(filter.put(&marker), CannotEvaluateExpression);
            EXPECT_TRUE(filter.getCollected().empty());
            expectBalanced();

            s = stateWith(0, 10);
            pair = {s, low};
            ASSERT_TRUE(filter.put(&pair));
            pair = {s, highFailing};
            ASSERT_TRUE(filter.put(&pair));
            marker = {s, ConstEdgeArray::empty()};
            EXPECT_THROW(filter.put(&marker), CannotEvaluateExpression);
            EXPECT_TRUE(filter.getCollected().empty());
            expectBalanced();

            // The next state is weighed on its own transitions only.
            log.entries.clear();
            run(stateWith(0, 10), {low, high});
            EXPECT_EQ(total ? "R:0 [0,10]; P:0 [0,5]" : "P:0 [0,5]; R:0 [0,10]", passed())
                << (total ? "total" : "partial");
            expectBalanced();
        }
    }

    /// Releases the state it receives and throws, as the successor stage
    /// does when a clock guard cannot be evaluated.
    struct ThrowingStage : pipeline::Sink<successor_t>
    {
        bool put(successor_t* pair) override
        {
            pair->state->release();
            throw CannotEvaluateExpression("failed", 0, 0);
        }
    };

    // Once the filter has handed s itself on (the last unblocked transition
    // of a partial order without clocks), s is no longer its to release when
    // an error comes back from downstream.
    TEST_F(PriorityNetwork, AStateHandedOnIsNotReleasedAgainWhenDownstreamFails)
    {
        build(false);
        system->addPriorities({2}, {1});
        ConstEdgeArray low = transition({edge(0, 1)});
        ConstEdgeArray high = transition({edge(1, 2)});
        ConstEdgeArray other = transition({edge(2, 3)});
        ThrowingStage throwing;
        for (bool total : {false, true}) {
            for (const std::vector<ConstEdgeArray>& transitions :
                 {std::vector<ConstEdgeArray>{low, high}, std::vector<ConstEdgeArray>{high, other}}) {
                prepare(total);
                filter.connect(&throwing);
                SymbolicState* s = takeState();
                for (ConstEdgeArray t : transitions) {
                    successor_t pair{s, t};
                    ASSERT_TRUE(filter.put(&pair));
                }
                successor_t marker{s, ConstEdgeArray::empty()};
                EXPECT_THROW(filter.put(&marker), CannotEvaluateExpression);
                EXPECT_TRUE(filter.getCollected().empty());
                expectBalanced();
            }
        }
    }

    TEST(PriorityFilterRegistry, CopyFilterAliasedToPriorityFilterMakesOne)
    {
        FilterConfiguration registry;
        std::unique_ptr<pipeline::Connectable> own(registry.create(verifier::PRIORITY_FILTER));
        EXPECT_NE(nullptr, dynamic_cast<PriorityFilter*>(own.get()));
        registry.alias(verifier::COPY_FILTER, verifier::PRIORITY_FILTER);
        std::unique_ptr<pipeline::Connectable> copy(registry.create(verifier::COPY_FILTER));
        EXPECT_NE(nullptr, dynamic_cast<PriorityFilter*>(copy.get()));
    }
}
