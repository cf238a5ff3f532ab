// The transitions of small networks compiled from the model language: the
// exact sequence the transition filter emits for the initial state.

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "model/edge.h"
#include "model/symbolic_state.h"
#include "verifier/pipeline.h"
#include "verifier/search_properties.h"
#include "verifier/stages/transition_filter.h"

using model::Edge;
using model::System;
using verifier::successor_t;
using verifier::TransitionFilter;

namespace
{
    /// "1 2, 0 1" for a transition: every edge as its writeId ("process
    /// edge+1"), followed by " (update)" when the edge has an update (an
    /// edge without one has the update 1), which tells apart the edges a
    /// select makes of one template edge; "end" for the end marker, whose
    /// state the log releases.
    struct EmissionLog : pipeline::Sink<successor_t>
    {
        std::vector<std::string> seen;

        bool put(successor_t* pair) override
        {
            if (pair->transition.isEmpty()) {
                seen.push_back("end");
                pair->state->release();
                return true;
            }
            std::string text;
            for (uint32_t i = 0; pair->transition[i] != nullptr; ++i) {
                const Edge& edge = *pair->transition[i];
                std::ostringstream id;
                edge.writeId(id);
                std::string one = id.str();
                if (!one.empty() && one.back() == '\n') {
                    one.pop_back();
                }
                if (edge.updateText != "1") {
                    one += " (" + edge.updateText + ")";
                }
                text += (i == 0 ? "" : ", ") + one;
            }
            seen.push_back(text);
            return true;
        }

        std::string text() const
        {
            std::string all;
            for (const std::string& one : seen) {
                all += (all.empty() ? "" : "; ") + one;
            }
            return all;
        }
    };

    struct EmissionCase
    {
        const char* name;
        const char* model;
        const char* expected;
    };

    void PrintTo(const EmissionCase& c, std::ostream* out)
    {
        *out << c.name;
    }

    struct CompiledEmission : compiler_test::CompilerTest, ::testing::WithParamInterface<EmissionCase>
    {
    };

    TEST_P(CompiledEmission, MatchesTheSynchronisationRules)
    {
        const EmissionCase& c = GetParam();
        load(c.model);
        const base::Ref<System> system = compiler->compile();
        system->finalise();
        // One pooled state: the initial state takes it, the end marker gives it back.
        system->allocateState()->release();

        TransitionFilter filter;
        EmissionLog log;
        filter.setProperty(verifier::SYSTEM, system.get());
        filter.connect(&log);
        filter.prepare();
        EXPECT_TRUE(filter.put(system->getInitialState()));
        EXPECT_EQ(c.expected, log.text()) << c.model;
        EXPECT_EQ(1u, system->getPoolSize()) << "states lost or released twice";
    }

    // Processes are numbered in the order of the system line, edges by their
    // place in the template from 1; the sender comes first in a transition.
    const EmissionCase emissionCases[] = {
        // Internal edges first; then the sender of R, whose only partner is
        // its own receiver, gives nothing, and S's enabled sender pairs with R.
        {"BinarySynchronisation",
         "chan a; int v;"
         " process R() { state A, B; init A; trans A -> B { sync a?; }, A -> B { sync a!; }; }"
         " process S() { state A, B; init A;"
         "   trans A -> B { guard v == 1; sync a!; }, A -> B { sync a!; }, A -> A { }; }"
         " system R, S;",
         "1 3; 1 2, 0 1; end"},
        {"BinaryChannelWithoutReceiver",
         "chan a; process S() { state A, B; init A; trans A -> B { sync a!; }; } system S;", "end"},
        {"BroadcastWithNoReceiverFiresAlone",
         "broadcast chan b; int v;"
         " process S() { state A, B; init A; trans A -> B { sync b!; }; }"
         " process R() { state A, B; init A; trans A -> B { guard v == 1; sync b?; }, B -> A { sync b?; }; }"
         " system S, R;",
         "0 1; end"},
        {"BroadcastWithOneReceiver",
         "broadcast chan b;"
         " process S() { state A, B; init A; trans A -> B { sync b!; }; }"
         " process R() { state A, B; init A; trans A -> B { sync b?; }; }"
         " system S, R;",
         "0 1, 1 1; end"},
        {"BroadcastWithTwoReceivers",
         "broadcast chan b;"
         " process R(const int[0,1] id) { state A, B; init A; trans A -> B { sync b?; }; }"
         " process S() { state A, B; init A; trans A -> B { sync b!; }; }"
         " system R, S;",
         "2 1, 0 1, 1 1; end"},
        {"BroadcastReceiverCombinationsLowestProcessFastest",
         "broadcast chan b;"
         " process S() { state A, B; init A; trans A -> B { sync b!; }; }"
         " process R(const int[0,1] id) { state A, B; init A;"
         "   trans A -> B { sync b?; }, A -> A { sync b?; }; }"
         " system S, R;",
         "0 1, 1 1, 2 1; 0 1, 1 2, 2 1; 0 1, 1 1, 2 2; 0 1, 1 2, 2 2; end"},
        // P and Q are not committed: P's internal edge and the handshake on
        // a are dropped; the broadcast counts, its receiver C being committed.
        {"CommittedReceiverKeepsTheBroadcastOnly",
         "chan a; broadcast chan b;"
         " process P() { state A, B; init A; trans A -> B { }, A -> B { sync a!; }, A -> B { sync b!; }; }"
         " process Q() { state A, B; init A; trans A -> B { sync a?; }; }"
         " process C() { state A, B; commit A; init A; trans A -> B { sync b?; }; }"
         " system P, Q, C;",
         "0 3, 2 1; end"},
        {"CommittedProcessKeepsItsOwnMoves",
         "chan a;"
         " process P() { state A, B; init A; trans A -> B { }, A -> B { sync a?; }; }"
         " process C() { state A, B; commit A; init A; trans A -> B { }, A -> B { sync a!; }; }"
         " system P, C;",
         "1 1; 1 2, 0 2; end"},
        {"CommittedBystanderBlocksEverythingElse",
         "chan a; broadcast chan b;"
         " process P() { state A, B; init A; trans A -> B { }, A -> B { sync a!; }, A -> B { sync b!; }; }"
         " process Q() { state A, B; init A; trans A -> B { sync a?; }, A -> B { sync b?; }; }"
         " process C() { state A, B; commit A; init A; trans B -> A { }; }"
         " system P, Q, C;",
         "end"},
        // c[v] with v = 1 sends on c[1] only, whatever else v could be.
        {"ChannelArrayIndexedByAVariable",
         "chan c[2]; int[0,1] v = 1;"
         " process S() { state A, B; init A; trans A -> B { sync c[v]!; }; }"
         " process R() { state A, B; init A; trans A -> B { sync c[0]?; }, A -> B { sync c[1]?; }; }"
         " system S, R;",
         "0 1, 1 2; end"},
        // One edge per select value, all with the template edge's number.
        {"SelectOneEdgePerValue",
         "int v; process P() { state A; init A; trans A -> A { select i : int[0,2]; assign v = i; }; } "
         "system P;",
         "0 1 (v := 0); 0 1 (v := 1); 0 1 (v := 2); end"},
        {"SelectFirstVariableChangesFastest",
         "int v; process P() { state A; init A;"
         "   trans A -> A { select i : int[0,1], j : int[0,1]; assign v = 2 * j + i; }, A -> A { }; }"
         " system P;",
         "0 1 (v := 2 * 0 + 0); 0 1 (v := 2 * 0 + 1); 0 1 (v := 2 * 1 + 0); 0 1 (v := 2 * 1 + 1); 0 2; end"},
        {"SelectValueInTheGuard",
         "int v; process P() { state A; init A;"
         "   trans A -> A { select i : int[0,2]; guard i != 1; assign v = i; }; } system P;",
         "0 1 (v := 0); 0 1 (v := 2); end"},
        // c[0], c[1], c[2] are channels 1, 2, 3; R receives on c[1] and c[2].
        {"SelectValueInTheSynchronisation",
         "chan c[3];"
         " process S() { state A, B; init A; trans A -> B { select i : int[0,2]; sync c[i]!; }; }"
         " process R() { state A, B; init A; trans A -> B { sync c[2]?; }, A -> B { sync c[1]?; }; }"
         " system S, R;",
         "0 1, 1 2; 0 1, 1 1; end"},
        {"EmptySelectRangeGivesNoEdge",
         "int v; process P() { state A; init A;"
         "   trans A -> A { select i : int[1,0]; assign v = i; }, A -> A { assign v = 5; }; } system P;",
         "0 2 (v := 5); end"},
    };

    INSTANTIATE_TEST_SUITE_P(Models, CompiledEmission, ::testing::ValuesIn(emissionCases),
                             [](const ::testing::TestParamInfo<EmissionCase>& info) {
                                 return info.param.name;
                             });
}
