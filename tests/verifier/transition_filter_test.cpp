/*
 * Checks the transition filter on hand-built stage networks. Each test declares channels,
 * processes and edges through the fixture, calls wire, feeds one taken state to the filter, and
 * compares the log's text of emissions with an exact expected order ending in "end". The
 * parameterised table covers ordering and synchronisation: internal edges first, then channels,
 * binary handshakes sender first, broadcast receiver combinations, and committed locations. The
 * single tests cover downstream refusals, overflow, failing guards, downstream exceptions, the
 * allowSync hook, bucket sizing and the SYSTEM property. Most finish with expectBalanced.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/fatal_exception.h"
#include "model/tables.h"
#include "stage_network.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/stages/transition_filter.h"

using model::Bug;
using model::CannotEvaluateExpression;
using model::ChannelInfo;
using model::Process;
using model::PublicState;
using model::RuntimeError;
using model::SymbolicState;
using model::VariableInfo;

using namespace stage_test;
using verifier::FilterConfiguration;
using verifier::successor_t;
using verifier::TransitionFilter;

namespace
{
    // Fixture shared by the table and the single tests: build the network with its helpers first,
    // then call wire once, then run or put states; the filter reads the system only when prepared.
    struct TransitionNetwork : StageNetwork
    {
        TransitionFilter filter;
        TransitionLog log;

        /// Connects the filter to the log and prepares it (finishes the network first).
        void wire()
        {
            // The order matters: prepare without the SYSTEM property throws Bug (see the last
            // fixture test), so the property and the sink are set before it.
            finish();
            filter.setProperty(verifier::SYSTEM, system.get());
            filter.connect(&log);
            filter.prepare();
        }

        /// Puts a fresh initial state through the filter, after setup adjusts it.
        std::string run(const std::function<void(SymbolicState&)>& setup = nullptr)
        {
            // The result of put is ignored; only the log's text is returned, and it holds
            // everything logged so far, so a second run would repeat earlier entries unless
            // log.seen is cleared.
            SymbolicState* s = takeState();
            if (setup) {
                setup(*s);
            }
            (void)filter.put(s);
            return log.text();
        }

        // The returned number stands for a send on the channel; its negation is used as the
        // receive, as in addEdge(..., -a). The second flag of ChannelInfo::add marks a broadcast
        // channel.
        int32_t binary(const char* name) { return ChannelInfo::add(false, false, name); }
        int32_t broadcast(const char* name) { return ChannelInfo::add(false, true, name); }
        /// A process in one location with flags {committed, urgent}.
        Process* single(const std::string& name, bool committed = false)
        {
            // With committed set, the process starts in a committed location, which the committed
            // cases below depend on.
            return addProcess(name, 2, {{committed, false}});
        }
    };

    /// One hand-built network and the exact sequence of emissions for its
    /// initial state.
    struct EmissionCase
    {
        // Used as the test name and, through PrintTo, as the printed parameter.
        const char* name;
        std::function<void(TransitionNetwork&)> build;
        // Emissions joined by "; ", each "Process:edge" with the edge's index among that process's
        // edges in the order added, parts of one transition joined by "+".
        const char* expected;
        // Null leaves the taken state unchanged before the put.
        std::function<void(SymbolicState&)> setup;
    };

    // Lets googletest print a case by its name instead of dumping the bytes of its function
    // objects.
    void PrintTo(const EmissionCase& c, std::ostream* out)
    {
        *out << c.name;
    }

    struct EmissionSequence : TransitionNetwork, ::testing::WithParamInterface<EmissionCase>
    {
    };

    TEST_P(EmissionSequence, MatchesTheSynchronisationRules)
    {
        const EmissionCase& c = GetParam();
        // Building must precede wire, because wire finishes the network and prepares the filter on
        // what was built.
        c.build(*this);
        wire();
        EXPECT_EQ(c.expected, run(c.setup));
        // Every emission carries the received state and the filter's one array.
        for (size_t i = 0; i < log.states.size(); ++i) {
            // Comparing with entry 0 shows the filter reuses one state and one transition array
            // for a put, filling the array anew before each emission.
            EXPECT_EQ(log.states[0], log.states[i]);
            EXPECT_EQ(log.arrays[0], log.arrays[i]);
        }
        expectBalanced();
    }

    const EmissionCase emissionCases[] = {
        {"NoEnabledEdgeOnlyTheEndMarker",
         [](TransitionNetwork& n) {
             Process* p = n.single("P");
             // A guard that evaluates to zero disables P's only edge, so nothing but the end
             // marker is emitted.
             n.addEdge(*p, 0, 1)->setGuard(constant(0), constant(1), "false");
         },
         "end", nullptr},
        {"InternalEdgesInProcessThenEdgeOrder",
         [](TransitionNetwork& n) {
             Process* p = n.single("P");
             Process* q = n.single("Q");
             n.addEdge(*p, 0, 1);
             n.addEdge(*p, 0, 0);
             n.addEdge(*p, 1, 0);  // not at the current location
             n.addEdge(*q, 0, 1);
         },
         "P:0; P:1; Q:0; end", nullptr},
        {"BinaryHandshakeSenderFirst",
         [](TransitionNetwork& n) {
             int32_t a = n.binary("a");
             Process* q = n.single("Q");
             Process* p = n.single("P");
             // Q is added before P, yet P, the sender, is listed first.
             n.addEdge(*q, 0, 1, -a);
             n.addEdge(*p, 0, 1, a);
         },
         "P:0+Q:0; end", nullptr},
        {"BinaryHandshakeEverySenderWithEveryReceiver",
         [](TransitionNetwork& n) {
             int32_t a = n.binary("a");
             Process* s = n.single("A");
             Process* b = n.single("B");
             Process* c = n.single("C");
             n.addEdge(*s, 0, 1, a);
             // Sender edges form the outer loop and receivers the inner: 2 sends times 2 receivers
             // gives the 4 emissions in this order.
             n.addEdge(*s, 0, 0, a);
             n.addEdge(*b, 0, 1, -a);
             n.addEdge(*c, 0, 1, -a);
         },
         "A:0+B:0; A:0+C:0; A:1+B:0; A:1+C:0; end", nullptr},
        {"SendAndReceiveOfOneProcessNeverSynchronise",
         [](TransitionNetwork& n) {
             int32_t a = n.binary("a");
             Process* p = n.single("P");
             // The only possible receiver belongs to the sender itself, so no pair forms.
             n.addEdge(*p, 0, 1, a);
             n.addEdge(*p, 0, 1, -a);
         },
         "end", nullptr},
        {"BinaryChannelWithoutReceiverNothing",
         [](TransitionNetwork& n) {
             int32_t a = n.binary("a");
             n.addEdge(*n.single("P"), 0, 1, a);
         },
         "end", nullptr},
        {"BroadcastWithNoReceiverFiresAlone",
         [](TransitionNetwork& n) {
             int32_t b = n.broadcast("b");
             n.addEdge(*n.single("S"), 0, 1, b);
             // R's receive starts at location 1 while R is at 0, so it is no receiver and S's
             // broadcast fires alone; a binary send without a receiver would give nothing.
             n.addEdge(*n.single("R"), 1, 0, -b);  // not at the current location
         },
         "S:0; end", nullptr},
        {"BroadcastWithOneReceiver",
         [](TransitionNetwork& n) {
             int32_t b = n.broadcast("b");
             n.addEdge(*n.single("S"), 0, 1, b);
             n.addEdge(*n.single("R"), 0, 1, -b);
         },
         "S:0+R:0; end", nullptr},
        {"BroadcastWithTwoReceivers",
         [](TransitionNetwork& n) {
             int32_t b = n.broadcast("b");
             n.addEdge(*n.single("S"), 0, 1, b);
             n.addEdge(*n.single("R1"), 0, 1, -b);
             n.addEdge(*n.single("R2"), 0, 1, -b);
         },
         "S:0+R1:0+R2:0; end", nullptr},
        {"BroadcastCombinationsLowestProcessFastest",
         [](TransitionNetwork& n) {
             int32_t b = n.broadcast("b");
             n.addEdge(*n.single("S"), 0, 1, b);
             Process* a = n.single("A");
             n.addEdge(*a, 0, 1, -b);
             n.addEdge(*a, 0, 0, -b);
             // X's internal edge is emitted before any broadcast although X is added after S and
             // A.
             n.addEdge(*n.single("X"), 0, 1);
             Process* c = n.single("C");
             // A has 2 receive edges and C has 3, one of each is chosen per emission: 2 × 3 = 6
             // combinations, A's choice changing fastest.
             n.addEdge(*c, 0, 1, -b);
             n.addEdge(*c, 0, 0, -b);
             n.addEdge(*c, 0, 1, -b);
         },
         "X:0; S:0+A:0+C:0; S:0+A:1+C:0; S:0+A:0+C:1; S:0+A:1+C:1; S:0+A:0+C:2; S:0+A:1+C:2; end", nullptr},
        {"BroadcastLeavesOutTheSendersOwnReceivers",
         [](TransitionNetwork& n) {
             int32_t b = n.broadcast("b");
             Process* s = n.single("S");
             n.addEdge(*s, 0, 1, -b);
             // S's own receive edge is left out of its broadcast, so only R joins S:1.
             n.addEdge(*s, 0, 1, b);
             n.addEdge(*n.single("R"), 0, 1, -b);
         },
         "S:1+R:0; end", nullptr},
        {"ChannelsInIncreasingNumberAfterInternalEdges",
         [](TransitionNetwork& n) {
             int32_t a = n.binary("a");
             int32_t b = n.broadcast("b");
             Process* p = n.single("P");
             Process* q = n.single("Q");
             // Q's internal edge comes first, then channel a, created before b, paired with Q:0;
             // last the broadcast b, which has no receiver.
             n.addEdge(*p, 0, 1, b);
             n.addEdge(*p, 0, 1, a);
             n.addEdge(*q, 0, 1, -a);
             n.addEdge(*q, 0, 1);
         },
         "Q:1; P:1+Q:0; P:0; end", nullptr},
        {"CommittedLocationKeepsOnlyItsOwnInternalEdges",
         [](TransitionNetwork& n) {
             Process* p = n.single("P");
             // C is in a committed location, so P's internal edge is dropped and only C:0 remains.
             Process* c = n.single("C", true);
             n.addEdge(*p, 0, 1);
             n.addEdge(*c, 0, 1);
         },
         "C:0; end", nullptr},
        {"CommittedLocationDropsHandshakesWithoutACommittedPartner",
         [](TransitionNetwork& n) {
             int32_t a = n.binary("a");
             // C has no edges yet its committed location still removes the handshake between S and
             // R.
             n.single("C", true);
             n.addEdge(*n.single("S"), 0, 1, a);
             n.addEdge(*n.single("R"), 0, 1, -a);
         },
         "end", nullptr},
        {"CommittedSenderKeepsItsHandshake",
         [](TransitionNetwork& n) {
             int32_t a = n.binary("a");
             n.addEdge(*n.single("Q"), 0, 1);
             // The committed sender keeps its handshake; Q's internal edge is dropped.
             n.addEdge(*n.single("S", true), 0, 1, a);
             n.addEdge(*n.single("R"), 0, 1, -a);
         },
         "S:0+R:0; end", nullptr},
        {"CommittedReceiverKeepsItsHandshake",
         [](TransitionNetwork& n) {
             int32_t a = n.binary("a");
             n.addEdge(*n.single("S"), 0, 1, a);
             n.addEdge(*n.single("R", true), 0, 1, -a);
         },
         "S:0+R:0; end", nullptr},
        {"CommittedReceiverKeepsTheBroadcast",
         [](TransitionNetwork& n) {
             int32_t b = n.broadcast("b");
             n.addEdge(*n.single("Q"), 0, 1);
             n.addEdge(*n.single("S"), 0, 1, b);
             n.addEdge(*n.single("R"), 0, 1, -b);
             // The committed receiver C keeps the broadcast, and the non-committed R still joins
             // it; Q's internal edge is dropped.
             n.addEdge(*n.single("C", true), 0, 1, -b);
         },
         "S:0+R:0+C:0; end", nullptr},
        {"CommittedBystanderDropsTheBroadcast",
         [](TransitionNetwork& n) {
             int32_t b = n.broadcast("b");
             // A committed process that takes no part removes the broadcast as well.
             n.single("C", true);
             n.addEdge(*n.single("S"), 0, 1, b);
             n.addEdge(*n.single("R"), 0, 1, -b);
         },
         "end", nullptr},
        {"ChannelArrayPairsOnlyEqualEvaluatedChannels",
         [](TransitionNetwork& n) {
             int32_t a1 = n.binary("a[0]");
             int32_t a2 = n.binary("a[1]");
             VariableInfo::integers().add("i", 0, 1, 0);
             Process* p = n.single("P");
             Process* q = n.single("Q");
             // a[i]! with i = 1 sends on channel a2, whatever its static set says.
             n.addEdgeWith(*p, 0, 1, action([a1](PublicState& s) { return a1 + s.getIntegers()[0]; }),
                           {a1, a2});
             // Q's edge 0 receives on a1 and edge 1 on a2; "P:0+Q:1" shows the partner was chosen
             // by the evaluated channel, with the setup below making the integer 1.
             n.addEdge(*q, 0, 1, -a1);
             n.addEdge(*q, 0, 1, -a2);
         },
         "P:0+Q:1; end", [](SymbolicState& s) { s.integers[0] = 1; }},
        {"BucketsSizedByTheLargestLocation",
         [](TransitionNetwork& n) {
             int32_t b = n.broadcast("b");
             n.addEdge(*n.single("S"), 0, 1, b);
             Process* r = n.single("R");
             n.addEdge(*r, 0, 1, -b);
             // R gets one receive from location 0 and three from location 1; the setup moves R
             // (process 1) to location 1, so the buckets must hold three receivers there.
             for (int i = 0; i < 3; ++i) {
                 n.addEdge(*r, 1, 0, -b);
             }
         },
         "S:0+R:1; S:0+R:2; S:0+R:3; end",
         [](SymbolicState& s) { s.locations[1] = s.system->processes[1]->locations[1]; }},
    };

    // Each instance is named after its case, so a failure names the network.
    INSTANTIATE_TEST_SUITE_P(Networks, EmissionSequence, ::testing::ValuesIn(emissionCases),
                             [](const ::testing::TestParamInfo<EmissionCase>& info) {
                                 return info.param.name;
                             });

    // The log refuses every transition, and the end marker too at first; the filter still emits
    // all of them, and its own answer follows the end marker's answer only.
    TEST_F(TransitionNetwork, RefusalsDownstreamNeverShortenTheEnumeration)
    {
        int32_t a = binary("a");
        Process* p = single("P");
        addEdge(*p, 0, 1);
        addEdge(*p, 0, 1, a);
        addEdge(*single("Q"), 0, 1, -a);
        wire();
        log.answer = false;
        log.endAnswer = false;
        EXPECT_EQ("P:0; P:1+Q:0; end", run());
        EXPECT_FALSE(filter.put(takeState()));
        log.endAnswer = true;
        EXPECT_TRUE(filter.put(takeState()));
        // The end marker is the same array with a null first entry.
        EXPECT_EQ(log.arrays.front(), log.arrays.back());
        expectBalanced();
    }

    TEST_F(TransitionNetwork, BroadcastOverflowIsAnExceptionAndReleasesTheState)
    {
        // Eleven receiving processes of eight edges each: 8^11 = 2^33 combinations.
        int32_t b = broadcast("b");
        addEdge(*single("P"), 0, 1);
        addEdge(*single("S"), 0, 1, b);
        for (int r = 0; r < 11; ++r) {
            Process* receiver = single("R" + std::to_string(r));
            for (int e = 0; e < 8; ++e) {
                addEdge(*receiver, 0, 1, -b);
            }
        }
        wire();
        // P's internal edge is emitted before the sender's combinations are counted, and the
        // overflow stops the put before any of them.
        try {
            (void)filter.put(takeState());
            ADD_FAILURE() << "no exception";
        } catch (const base::FatalException& error) {
            EXPECT_STREQ("$Combinatorial_explosion_caused_overflow", error.what());
        }
        // What came before the overflow went on; nothing of the sender, no end marker.
        EXPECT_EQ("P:0", log.text());
        expectBalanced();
        // The filter is usable again: the grouping table was cleared on the way out.
        log.seen.clear();
        // A second put fails the same way and logs the same internal edge again, so nothing left
        // from the failed put changes the result.
        EXPECT_THROW((void)filter.put(takeState()), base::FatalException);
        EXPECT_EQ("P:0", log.text());
        expectBalanced();
    }

    TEST_F(TransitionNetwork, GuardThatCannotBeEvaluatedReleasesTheState)
    {
        Process* p = single("P");
        addEdge(*p, 0, 1);
        // The first edge is emitted before the second edge's guard throws.
        addEdge(*p, 0, 1)->setGuard(failing(), constant(1), "1/0");
        wire();
        EXPECT_THROW((void)filter.put(takeState()), CannotEvaluateExpression);
        EXPECT_EQ("P:0", log.text());
        expectBalanced();
    }

    TEST_F(TransitionNetwork, ExceptionDownstreamReleasesTheStateUntilTheEndMarker)
    {
        // The sink releases the state only for the end marker; for any other emission it throws
        // without releasing, so the filter must give the state back itself.
        struct Throwing : pipeline::Sink<successor_t>
        {
            bool put(successor_t* pair) override
            {
                if (pair->transition.isEmpty()) {
                    pair->state->release();  // the state is ours: give it back before failing
                }
                throw RuntimeError("downstream");
            }
        } throwing;
        addEdge(*single("P"), 0, 1);
        wire();
        filter.connect(&throwing);
        EXPECT_THROW((void)filter.put(takeState()), RuntimeError);
        expectBalanced();
        // Removing P's only edge leaves the end marker as the sole emission, so the exception now
        // comes from the put where the sink already released the state.
        system->processes[0]->outgoing[0].clear();
        filter.connect(&throwing);
        EXPECT_THROW((void)filter.put(takeState()), RuntimeError);  // the end marker's own put
        expectBalanced();
    }

    TEST_F(TransitionNetwork, AllowSyncLeavesEdgesOut)
    {
        struct SendersOnly : TransitionFilter
        {
            // Receives are negative and are all refused; sends and the internal edge pass. P:1
            // finds no receiver and is dropped, while the broadcast P:2 fires alone.
            bool allowSync(int32_t value) override { return value >= 0; }
        } senders;
        int32_t a = binary("a");
        int32_t b = broadcast("b");
        Process* p = single("P");
        addEdge(*p, 0, 1);
        addEdge(*p, 0, 1, a);
        addEdge(*p, 0, 1, b);
        Process* q = single("Q");
        addEdge(*q, 0, 1, -a);
        addEdge(*q, 0, 1, -b);
        finish();
        senders.setProperty(verifier::SYSTEM, system.get());
        senders.connect(&log);
        senders.prepare();
        (void)senders.put(takeState());
        EXPECT_EQ("P:0; P:2; end", log.text());
        expectBalanced();
    }

    TEST_F(TransitionNetwork, BucketsAreSizedPerProcessByItsLargestLocation)
    {
        int32_t a = binary("a");
        int32_t b = broadcast("b");
        // Created with addProcess directly, without the location flags single passes.
        Process* p = addProcess("P", 2);
        addEdge(*p, 0, 1, a);
        addEdge(*p, 0, 1, a);
        for (int i = 0; i < 3; ++i) {
            addEdge(*p, 1, 0, a);
        }
        Process* q = addProcess("Q", 2);
        addEdge(*q, 0, 1, -a);
        addEdge(*q, 1, 0, -a);
        addEdge(*q, 1, 0, -a);
        for (int i = 0; i < 4; ++i) {
            addEdge(*q, 0, 0, -b);
        }
        wire();
        // Sends on a: max(2, 3) of P; receives on a: max(1, 2) of Q; receives on b: 4.
        EXPECT_EQ(3u + 2u + 4u, filter.getBucketCapacity());
        EXPECT_EQ(4u, filter.getMaxReceiversPerLocation());
        // Preparing again recomputes the sizes: still 9, not 18.
        filter.prepare();  // again: the same sizes, nothing kept from before
        EXPECT_EQ(9u, filter.getBucketCapacity());
        expectBalanced();
    }

    TEST_F(TransitionNetwork, SynchronisationOutsideTheChannelSetIsABug)
    {
        // A compiler fault must not overrun the buckets sized from the static sets.
        int32_t a = binary("a");
        binary("b");
        // The sync action yields a value that is not in the edge's static set {a}, so putting a
        // state must throw Bug instead of writing past buckets sized from that set.
        addEdgeWith(*single("P"), 0, 1, constant(2), {a});
        addEdge(*single("Q"), 0, 1, -a);
        wire();
        EXPECT_THROW((void)filter.put(takeState()), Bug);
        expectBalanced();
    }

    TEST_F(TransitionNetwork, SystemKeyIsRequiredAndComparedByIdentity)
    {
        addEdge(*single("P"), 0, 1);
        finish();
        TransitionFilter unprepared;
        // A copy with the same text but another address: the filter matches the key by pointer, so
        // the system is not taken and prepare throws.
        std::string copy = verifier::SYSTEM;
        unprepared.setProperty(copy.c_str(), system.get());
        EXPECT_THROW(unprepared.prepare(), Bug);
        unprepared.connect(&log);
        // Putting through a filter whose prepare failed throws Bug as well.
        EXPECT_THROW((void)unprepared.put(takeState()), Bug);
        expectBalanced();
        // The filter holds a counted reference.
        int32_t before = system->getRefCount();
        // Setting the property with the real key adds one reference to the system.
        unprepared.setProperty(verifier::SYSTEM, system.get());
        EXPECT_EQ(before + 1, system->getRefCount());
    }

    TEST(TransitionFilterRegistry, DefaultNameMakesTheFilter)
    {
        FilterConfiguration registry;
        // The registry returns a new stage owned by the caller, held here in unique_ptr.
        std::unique_ptr<pipeline::Connectable> stage(registry.create(verifier::TRANSITION_FILTER));
        EXPECT_NE(nullptr, dynamic_cast<TransitionFilter*>(stage.get()));
    }
}
