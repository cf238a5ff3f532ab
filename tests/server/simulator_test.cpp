#include "model/exceptions.h"
#include "model/network_fixture.h"
#include "redirected_io.h"
#include "server/engine_checker.h"
#include "server/model_checker_cache.h"
#include "server/protocol_error.h"
#include "server/simulator.h"
#include "server/state_text.h"
#include "verifier/search_properties.h"
#include "verifier/stages/transition_filter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using model::Bug;
using model::CannotEvaluateExpression;
using model::ChannelInfo;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::Edge;
using model::ExpressionHandle;
using model::Process;
using model::PublicState;
using model::SymbolicState;
using model::System;

using server::EngineChecker;
using server::getInitialState;
using server::getTransitions;
using server::modelCheckerCache;
using server::ProtocolError;
using server::readState;
using server::releaseModelChecker;
using server::SourceFilter;
using server::writeInitialState;
using server::writeTransitions;
using verifier::FilterConfiguration;
using verifier::newTransitionFilter;
using verifier::successor_t;

namespace
{
    using model_test::action;
    using model_test::constant;
    using model_test::constraints;

    constexpr uint32_t PRIMED = 16;

    /// P (locations 0, 1, 2; location 2 has the invariant x <= 0) and Q (one
    /// location) over one clock x and the binary channel c. P's edges from
    /// location 0: "0 1" to 1 when x >= 2; "0 2" to 2 when x <= 1; "0 3" to 1
    /// when x >= 10; "0 4" to 1 receiving on c. Q's edge "1 1" sends on c.
    /// The pool is primed with PRIMED states; every test ends with exactly
    /// that many in it.
    struct Simulator : model_test::Network
    {
        FilterConfiguration config;
        bool failGuard = false;

        void SetUp() override
        {
            Network::SetUp();
            ClockInfo::add("x");
            const int32_t c = ChannelInfo::add(false, false, "c");
            system = base::Ref<System>(new System(64));
            Process* p = addProcess("P", 3);
            Process* q = addProcess("Q", 1);
            p->locations[2]->setInvariant(constraints({{1, 0, dbm_bound_le(0)}}), "x <= 0");
            addEdge(*p, 0, 1)->setGuard(constant(1), constraints({{0, 1, dbm_bound_le(-2)}}), "x >= 2");
            addEdge(*p, 0, 2)->setGuard(constant(1), constraints({{1, 0, dbm_bound_le(1)}}), "x <= 1");
            addEdge(*p, 0, 1)->setGuard(constant(1), constraints({{0, 1, dbm_bound_le(-10)}}), "x >= 10");
            Edge* receive = addEdge(*p, 0, 1, -c);
            receive->setGuard(action([this](PublicState&) {
                                  if (failGuard) {
                                      throw CannotEvaluateExpression("$Index_out_of_range", 1, 2);
                                  }
                                  return 1;
                              }),
                              constant(1), "");
            addEdge(*q, 0, 0, c);
            system->finalise();
            std::vector<SymbolicState*> states;
            for (uint32_t i = 0; i < PRIMED; ++i) {
                states.push_back(system->allocateState());
            }
            for (SymbolicState* state : states) {
                state->release();
            }
        }

        void TearDown() override
        {
            EXPECT_EQ(system->getPoolSize(), PRIMED);
            Network::TearDown();
        }

        SymbolicState* read(const std::string& text)
        {
            std::istringstream in(text);
            return readState(*system,
                             [&](std::string& line) { return static_cast<bool>(std::getline(in, line)); });
        }

        /// The reply body for the state 1 <= x <= 5 with P and Q at 0.
        std::string transitions(const ExpressionHandle& deadlock, int32_t format = 1)
        {
            std::ostringstream out;
            writeTransitions(out, *system, config, deadlock, read(REQUESTED), format);
            return out.str();
        }

        static constexpr const char* REQUESTED = "0\n0\n.\n1\n0\n10\n.\n0\n1\n-2\n.\n.\n.\n";
    };

    // States in zone format 1, with no variables: locations, ".", the
    // constraints on x, ".", ".".
    std::string state(const std::string& locations, const std::string& constraints)
    {
        return locations + ".\n" + constraints + ".\n.\n";
    }
    const std::string X_1_5 = "0\n1\n-2\n.\n1\n0\n10\n.\n";  // 1 <= x <= 5
    const std::string X_2_5 = "0\n1\n-4\n.\n1\n0\n10\n.\n";  // 2 <= x <= 5
    const std::string X_1 = "0\n1\n-2\n.\n1\n0\n2\n.\n";     // x == 1
    const std::string X_FROM_1 = "0\n1\n-2\n.\n";            // x >= 1
    const std::string X_FROM_2 = "0\n1\n-4\n.\n";            // x >= 2
    const std::string X_FROM_0 = "0\n1\n0\n.\n";             // x >= 0
    const std::string X_4_5 = "0\n1\n-8\n.\n1\n0\n10\n.\n";  // 4 <= x <= 5

    TEST_F(Simulator, RecordsOfEveryTransitionThenTheDeadlockedPart)
    {
        const std::string expected =
            // x >= 2 holds on part of the zone: source and delayed target.
            "0\n" + state("0\n0\n", X_2_5) + "1\n0 1\n.\n" + state("1\n0\n", X_FROM_2) +
            // x <= 1 holds at x == 1, but the target's invariant refuses it.
            "2\n" + state("0\n0\n", X_1) + "1\n0 2\n.\n" +
            // x >= 10 never holds: no record. The handshake lists both edges.
            "0\n" + state("0\n0\n", X_1_5) + "2\n1 1\n0 4\n.\n" + state("1\n0\n", X_FROM_1) +
            // The deadlock predicate narrowed the zone to x >= 4.
            "1\n" + state("0\n0\n", X_4_5) + ".\n";
        EXPECT_EQ(transitions(constraints({{0, 1, dbm_bound_le(-4)}})), expected);
    }

    TEST_F(Simulator, WithoutDeadlockPredicateOrDeadlockedPartNoRecordOne)
    {
        const std::string withNone = transitions(ExpressionHandle());
        EXPECT_EQ(withNone.find("\n1\n0\n0\n.\n"), std::string::npos);
        // A predicate that leaves nothing adds nothing either.
        EXPECT_EQ(transitions(constraints({{0, 1, dbm_bound_le(-9)}})), withNone);
        EXPECT_EQ(withNone.substr(withNone.size() - 2), ".\n");
    }

    TEST_F(Simulator, EmptyZoneHasNoTransitions)
    {
        std::ostringstream out;
        SymbolicState* empty = read("0\n0\n.\n1\n0\n2\n.\n0\n1\n-6\n.\n.\n.\n");  // x <= 1 and x >= 3
        ASSERT_TRUE(empty->zone.isEmpty());
        writeTransitions(out, *system, config, constraints({}), empty, 1);
        EXPECT_EQ(out.str(), ".\n");
    }

    TEST_F(Simulator, OptionalStagesAreLeftOutWhenAbsentOrOfAnotherType)
    {
        // Without the delay stage the target is neither delayed nor checked
        // against its invariant, so the x <= 1 transition gets a record "0".
        const std::string expected = "0\n" + state("0\n0\n", X_2_5) + "1\n0 1\n.\n" + state("1\n0\n", X_2_5)
                                     + "0\n" + state("0\n0\n", X_1) + "1\n0 2\n.\n" + state("2\n0\n", X_1)
                                     + "0\n" + state("0\n0\n", X_1_5) + "2\n1 1\n0 4\n.\n"
                                     + state("1\n0\n", X_1_5) + ".\n";
        config.remove(verifier::DELAY_FILTER);
        EXPECT_EQ(transitions(ExpressionHandle()), expected);
        config.registerFactory(verifier::DELAY_FILTER, newTransitionFilter);  // states in, not pairs
        EXPECT_EQ(transitions(ExpressionHandle()), expected);
    }

    TEST_F(Simulator, TheCopyStageIsRequired)
    {
        // Without it the source stage would release the enumeration's own
        // state once per transition.
        config.remove(verifier::COPY_FILTER);
        EXPECT_THROW(transitions(ExpressionHandle()), Bug);
        config.remove(verifier::TRANSITION_FILTER);
        EXPECT_THROW(transitions(ExpressionHandle()), Bug);
    }

    TEST_F(Simulator, EvaluationFailureEndsTheReplyWithRecordThree)
    {
        failGuard = true;
        const std::string reply = transitions(constraints({{0, 1, dbm_bound_le(-4)}}));
        EXPECT_EQ(reply.substr(reply.size() - 4), "3\n.\n");
        EXPECT_EQ(reply.find("\n1\n0\n0\n.\n"), std::string::npos);  // no deadlock record after it
        failGuard = false;

        // A failing deadlock test keeps the transition records before it.
        const std::string before = transitions(ExpressionHandle());
        const std::string failing = transitions(
            action([](PublicState&) -> int32_t { throw CannotEvaluateExpression("$Failed", 3, 4); }));
        EXPECT_EQ(failing, before.substr(0, before.size() - 2) + "3\n.\n");
    }

    TEST_F(Simulator, SourceFilterReleasesWhatItReceives)
    {
        std::ostringstream out;
        SourceFilter source(out, 1);
        struct Refuse : pipeline::Sink<successor_t>
        {
            bool put(successor_t* pair) override
            {
                pair->state->release();
                return false;
            }
        } refuse;
        source.connect(&refuse);
        Edge* guarded = system->processes[0]->edges[0].get();  // x >= 2
        Edge* edges[] = {guarded, nullptr};
        successor_t pair{read(REQUESTED), ConstEdgeArray(edges)};
        EXPECT_FALSE(source.put(&pair));
        EXPECT_EQ(out.str(), "2\n" + state("0\n0\n", X_2_5) + "1\n0 1\n.\n");
        EXPECT_EQ(source.getSource(), nullptr);
    }

    /// The fixture's network as the cached checker, for the handlers.
    struct CachedChecker : EngineChecker
    {
        System& system;
        const FilterConfiguration& config;
        CachedChecker(System& system, const FilterConfiguration& config) : system(system), config(config) {}
        System& getSystem() override { return system; }
        const FilterConfiguration& getFilterConfiguration() override { return config; }
        ExpressionHandle makeDeadlockExpression() override { return constraints({{0, 1, dbm_bound_le(-4)}}); }
    };

    TEST_F(Simulator, HandlersReadTheStateBeforeAnsweringOk)
    {
        modelCheckerCache().hold(base::Ref<base::Object>(new CachedChecker(*system, config)));
        {
            RedirectedIo io("0\n7\n.\n.\n.\nversion\n");
            try {
                getTransitions();
                ADD_FAILURE() << "no error";
            } catch (const ProtocolError& e) {
                EXPECT_EQ(e.getMessage(), "State inconsistent with current system");
            }
            EXPECT_EQ(io.output(), "");
            EXPECT_EQ(io.rest(), ".\n.\n.\nversion\n");  // left to the command loop
        }
        std::ostringstream body;
        writeTransitions(body, *system, config, constraints({{0, 1, dbm_bound_le(-4)}}), read(REQUESTED), 1);
        {
            RedirectedIo io(std::string(REQUESTED) + "version\n");
            getTransitions();
            EXPECT_EQ(io.output(), "ok\n" + body.str());
            EXPECT_EQ(io.rest(), "version\n");
        }
        {
            // Lines are read whole: a location and a bound behind 200 blanks
            // ask for the same state (they were once cut after 98 characters).
            const std::string blanks(200, ' ');
            RedirectedIo io(blanks + "0\n0" + blanks + "\n.\n1\n0\n" + blanks
                            + "10\n.\n0\n1\n-2\n.\n.\n.\nversion\n");
            getTransitions();
            EXPECT_EQ(io.output(), "ok\n" + body.str());
            EXPECT_EQ(io.rest(), "version\n");
        }
        {
            RedirectedIo io("0\n0\n.\n1\n0\n2\n.\n0\n1\n-6\n.\n.\n.\n");  // an empty zone
            getTransitions();
            EXPECT_EQ(io.output(), "ok\n.\n");
        }
        {
            RedirectedIo io("");
            getInitialState();
            EXPECT_EQ(io.output(), "ok\n" + state("0\n0\n", X_FROM_0));
        }
        releaseModelChecker();
    }

    struct InitialState : model_test::Network
    {
        std::string initial(std::vector<std::pair<bool, bool>> flags, int32_t format)
        {
            ClockInfo::add("x");
            system = base::Ref<System>(new System(4));
            addProcess("P", 1, std::move(flags));
            system->finalise();
            std::ostringstream out;
            writeInitialState(out, *system, format);
            EXPECT_EQ(system->getPoolSize(), 1u);
            return out.str();
        }
    };

    TEST_F(InitialState, DelayedUnlessTimeMayNotPass)
    {
        EXPECT_EQ(initial({}, 1), "0\n.\n0\n1\n0\n.\n.\n.\n");
        TearDown();
        SetUp();
        EXPECT_EQ(initial({}, 0), "0\n.\n0\n0\n0\n.\n0\n1\n0\n.\n1\n1\n0\n.\n.\n.\n");
        TearDown();
        SetUp();
        EXPECT_EQ(initial({{true, false}}, 1), "0\n.\n0\n1\n0\n.\n1\n0\n0\n.\n.\n.\n");  // committed: x == 0
    }
}
