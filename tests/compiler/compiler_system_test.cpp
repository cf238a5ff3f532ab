#include "compiler_fixture.h"

#include "model/edge.h"
#include "model/exceptions.h"
#include "model/location.h"
#include "model/process.h"
#include "model/symbolic_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using model::Constant;
using model::ConstEdgeArray;
using model::Edge;
using model::EdgeList;
using model::Process;
using model::resetModelTables;
using model::SymbolicState;
using model::System;

using compiler::Compiler;

using namespace compiler_test;

namespace
{
    struct CompilerSystemTest : CompilerTest
    {
        base::Ref<System> system;

        void compile(const std::string& text)
        {
            load(text);
            system = compiler->compile();
        }

        void compileXml(const std::string& name)
        {
            std::ifstream file(std::string(ZALMIR_MODELS_DIR) + "/" + name);
            ASSERT_TRUE(file.good()) << name;
            std::stringstream document;
            document << file.rdbuf();
            loadXml(document.str());
            system = compiler->compile();
            system->finalise();
        }

        std::vector<std::string> processNames() const
        {
            std::vector<std::string> names;
            for (const auto& process : system->processes) {
                names.push_back(process->name);
            }
            return names;
        }

        static std::string stateText(const SymbolicState& state)
        {
            std::ostringstream out;
            state.writeProtocol(out, 0);
            return out.str();
        }

        /// The edge of the process leaving its current location whose
        /// channel set holds channel (0: no synchronisation) and whose
        /// discrete guard holds on the state.
        Edge* edgeOn(SymbolicState& state, uint32_t process, int32_t channel)
        {
            for (const base::Ref<Edge>& edge : system->processes[process]->edges) {
                const bool matches =
                    channel == 0 ? edge->channels.empty() : edge->channels.count(channel) != 0;
                if (edge->source == state.getLocation(static_cast<int32_t>(process)) && matches
                    && edge->evaluateGuard(state)) {
                    return edge.get();
                }
            }
            return nullptr;
        }

        /// The successor by the edges of one transition, applied by hand:
        /// clock guards, updates in order, targets, invariants.
        SymbolicState* fire(const SymbolicState& state, const std::vector<std::pair<uint32_t, Edge*>>& moves)
        {
            SymbolicState* next = state.clone();
            std::vector<Edge*> edges;
            for (const auto& move : moves) {
                EXPECT_TRUE(move.second->evaluateClockGuard(*next));
                edges.push_back(move.second);
            }
            edges.push_back(nullptr);
            system->applyUpdates(*next, ConstEdgeArray(edges.data()));
            for (const auto& move : moves) {
                next->locations[move.first] = move.second->target;
            }
            EXPECT_TRUE(next->applyInvariants());
            return next;
        }

        /// The initial state, delayed as the search starts from it.
        SymbolicState* delayedInitialState()
        {
            SymbolicState* state = system->getInitialState();
            state->delay();
            EXPECT_TRUE(state->applyInvariants());
            return state;
        }
    };

    const char* const TAIL = " state A; init A; }";

    /// The state text of locations, a zone of the dimension whose finite
    /// bounds are all "<= 0" (the pairs listed are unbounded), and values.
    std::string expectedState(const std::vector<int32_t>& locations, uint32_t dimension,
                              const std::set<std::pair<uint32_t, uint32_t>>& unbounded,
                              const std::vector<int32_t>& integers)
    {
        std::string text;
        for (int32_t location : locations) {
            text += std::to_string(location) + "\n";
        }
        text += ".\n";
        for (uint32_t i = 0; i < dimension; ++i) {
            for (uint32_t j = 0; j < dimension; ++j) {
                if (unbounded.count({i, j}) == 0) {
                    text += std::to_string(i) + "\n" + std::to_string(j) + "\n0\n.\n";
                }
            }
        }
        text += ".\n";
        for (int32_t value : integers) {
            text += std::to_string(value) + "\n";
        }
        return text + ".\n";
    }
}

// Free parameters: the first is the outer loop. Selects: the first changes fastest.
TEST_F(CompilerSystemTest, FreeParameterOrderAgainstSelectOrder)
{
    compile("process P(const int[0,1] a, const int[0,1] b) { state A; init A;"
            " trans A -> A { select i : int[0,1], j : int[0,2]; guard i != j; }; } system P;");
    EXPECT_EQ((std::vector<std::string>{"P(0,0)", "P(0,1)", "P(1,0)", "P(1,1)"}), processNames());
    const Process& p10 = *system->processes[2];
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "0"}}), p10.parameters);
    EXPECT_EQ("P", p10.templateName);
    std::vector<std::string> guards;
    for (const base::Ref<Edge>& edge : p10.edges) {
        guards.push_back(edge->guardText);
        EXPECT_EQ(0, edge->index);
    }
    EXPECT_EQ((std::vector<std::string>{"0 != 0", "1 != 0", "0 != 1", "1 != 1", "0 != 2", "1 != 2"}), guards);
}

TEST_F(CompilerSystemTest, ProcessNamesShowNegativeValues)
{
    compile(std::string("process P(const int[-1,0] i) {") + TAIL + " process Q() {" + TAIL + " system Q, P;");
    EXPECT_EQ((std::vector<std::string>{"Q", "P(-1)", "P(0)"}), processNames());
    EXPECT_TRUE(system->processes[0]->parameters.empty());
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"i", "-1"}}),
              system->processes[1]->parameters);
}

// An empty select range has no value: no edge, never one whose select
// variable lies outside its range.
TEST_F(CompilerSystemTest, EmptySelectRangeGivesNoEdge)
{
    compile("int v; process P() { state A; init A;"
            " trans A -> A { select k : int[1,0]; assign v = k; }, A -> A { assign v = 1; }; } system P;");
    const EdgeList& edges = system->processes[0]->edges;
    ASSERT_EQ(1u, edges.size());
    EXPECT_EQ(1, edges[0]->index);
    EXPECT_EQ("v := 1", edges[0]->updateText);
}

namespace
{

    /// "N edges" for the edges of the model's one process, or the compile
    /// error with the text it is placed at ("message @ text").
    std::string edgesOrError(const std::string& text)
    {
        return compileOutcome(text, [](const System& system) {
            return std::to_string(system.processes[0]->edges.size()) + " edges";
        });
    }
}

// Regression: an edge made one edge per select value however many there were
// (select i : int[0,100000000] took gigabytes and never answered); the
// values of its select variables, multiplied, are now counted first and
// refused beyond the limit, at the select label.
TEST(CompilerSelects, AnEdgeExpandsIntoAtMostTheLimitOfEdges)
{
    const int64_t all = Compiler::MAX_UNROLLED_COPIES;
    const std::string selectTooLarge = "Select range too large @ ";
    struct Case
    {
        int64_t limit;
        std::string select;
        std::string rest;  // of the edge
        std::string expected;
    };
    const Case cases[] = {
        {6, "i : int[0,5]", "", "6 edges"},
        {6, "i : int[1,7]", "", selectTooLarge + "int[1,7]"},
        {6, "i : int[0,1], j : int[0,2]", "", "6 edges"},
        {6, "i : int[0,1], j : int[0,3]", "", selectTooLarge + "int[0,1], j : int[0,3]"},
        {6, "i : int[0,1], j : const int[0,3]", "", selectTooLarge + "int[0,1], j : const int[0,3]"},
        // No combination at all: nothing to count.
        {6, "i : int[0,6], j : int[1,0]", "", "0 edges"},
        // Products that wrap: 2^32 in 32 bits, 2^64 in 64 bits.
        {all, "i : int[0,65535], j : int[0,65535]", "", selectTooLarge + "int[0,65535], j : int[0,65535]"},
        {all, "i : int[-2147483647 - 1,2147483647], j : int[-2147483647 - 1,2147483647]", "",
         selectTooLarge + "int[-2147483647 - 1,2147483647], j : int[-2147483647 - 1,2147483647]"},
        // Each edge made compiles the edge's quantifiers again: they multiply.
        {6, "i : int[0,1]", "guard forall (j : int[0,2]) v != j;", "2 edges"},
        {6, "i : int[0,1]", "guard forall (j : int[0,3]) v != j;",
         "Quantifier range too large @ forall (j : int[0,3]) v != j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select + "; " + c.rest);
        const UnrolledCopiesLimit limit(c.limit);
        EXPECT_EQ(c.expected, edgesOrError("int v; process P() { state A, B; init A; trans A -> B { select "
                                           + c.select + "; " + c.rest + " }; } system P;"));
    }
    resetModelTables();
}

TEST_F(CompilerSystemTest, ChannelSetsAndTextsOfEdges)
{
    compile("clock x; chan c[3]; chan d; int[0,2] v;"
            " process P() { state A { x <= 5 }, B; init A;"
            " trans A -> B { guard x > 2 && v == 1; sync c[v]?; assign x = 0, v = 2; },"
            "       B -> A { sync c[1]!; }, A -> A { sync d!; }, B -> B { }; } system P;");
    const EdgeList& edges = system->processes[0]->edges;
    ASSERT_EQ(4u, edges.size());
    EXPECT_EQ((std::set<int32_t>{-1, -2, -3}), edges[0]->channels);
    EXPECT_EQ("c[v]?", edges[0]->syncText);
    EXPECT_EQ("x > 2 && v == 1", edges[0]->guardText);
    EXPECT_EQ("x := 0, v := 2", edges[0]->updateText);
    EXPECT_EQ((std::set<int32_t>{1}), edges[0]->resetClocks);
    EXPECT_EQ((std::set<int32_t>{2}), edges[1]->channels);
    EXPECT_EQ((std::set<int32_t>{4}), edges[2]->channels);
    ASSERT_NE(nullptr, dynamic_cast<Constant*>(edges[2]->sync.get()));
    EXPECT_EQ(4, dynamic_cast<Constant*>(edges[2]->sync.get())->getValue());
    EXPECT_EQ("tau", edges[3]->syncText);
    EXPECT_TRUE(edges[3]->channels.empty());
    EXPECT_EQ("1", edges[3]->guardText);
    const Process& process = *system->processes[0];
    EXPECT_EQ("x <= 5", process.locations[0]->invariantText);
    EXPECT_EQ("", process.locations[1]->invariantText);
    EXPECT_EQ(process.locations[0], process.initialLocation);
}

TEST_F(CompilerSystemTest, NonZeroClockAssignments)
{
    struct Case
    {
        const char* update;
        bool nonZero;
    };
    const Case cases[] = {{"x = 0", false}, {"x = 5", true}, {"v = 1, x = v", true}, {"v = 3", false}};
    for (const Case& c : cases) {
        resetModelTables();
        KIVO::TimedAutomataSystem local;
        const std::string text = std::string("clock x; int[0,3] v; process P() { state A; init A;"
                                             " trans A -> A { assign ")
                                 + c.update + "; }; } system P;";
        ASSERT_TRUE(parseSystemBuffer(text.c_str(), &local, true)) << text;
        const base::Ref<Compiler> own(new Compiler(&local));
        own->compile();
        EXPECT_EQ(c.nonZero, own->hasNonZeroClockAssignment()) << c.update;
    }
}

// The project's test models compile into systems whose initial states and
// first successors are known.
// Zones: in the initial state every clock is 0; after the delay all clocks
// are equal and unbounded; a reset clock then lies at 0 below the others.
TEST_F(CompilerSystemTest, FischerInitialStateAndFirstStep)
{
    compileXml("fischer.xml");
    EXPECT_EQ((std::vector<std::string>{"P(1)", "P(2)", "P(3)", "P(4)"}), processNames());
    SymbolicState* initial = system->getInitialState();
    EXPECT_EQ(expectedState({0, 0, 0, 0}, 5, {}, {0}), stateText(*initial));
    initial->release();

    // P(2) (clock 2) takes A -> req: guard id == 0, x = 0.
    SymbolicState* delayed = delayedInitialState();
    EXPECT_EQ(expectedState({0, 0, 0, 0}, 5, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}, {0}), stateText(*delayed));
    Edge* edge = edgeOn(*delayed, 1, 0);
    ASSERT_NE(nullptr, edge);
    SymbolicState* next = fire(*delayed, {{1, edge}});
    EXPECT_EQ(expectedState({0, 1, 0, 0}, 5, {{1, 0}, {3, 0}, {4, 0}, {1, 2}, {3, 2}, {4, 2}}, {0}),
              stateText(*next));
    next->release();
    delayed->release();
}

TEST_F(CompilerSystemTest, TrainGateInitialStateAndFirstSynchronisation)
{
    compileXml("train_gate.xml");
    EXPECT_EQ((std::vector<std::string>{"Train(0)", "Train(1)", "Train(2)", "Train(3)", "Gate"}),
              processNames());
    SymbolicState* initial = system->getInitialState();
    // Integers: list[0] to list[4], len.
    EXPECT_EQ(expectedState({0, 0, 0, 0, 0}, 5, {}, {0, 0, 0, 0, 0, 0}), stateText(*initial));
    initial->release();

    // Train(0) appr[0]! (channel 1) with the Gate's appr[e]? for e = 0:
    // x of Train(0) (clock 1) := 0, enqueue(0) makes len 1.
    SymbolicState* delayed = delayedInitialState();
    Edge* send = edgeOn(*delayed, 0, 1);
    Edge* receive = edgeOn(*delayed, 4, -1);
    ASSERT_NE(nullptr, send);
    ASSERT_NE(nullptr, receive);
    EXPECT_EQ("appr[0]?", receive->syncText);
    EXPECT_EQ("enqueue(0)", receive->updateText);
    SymbolicState* next = fire(*delayed, {{0, send}, {4, receive}});
    EXPECT_EQ(expectedState({1, 0, 0, 0, 1}, 5, {{2, 0}, {3, 0}, {4, 0}, {2, 1}, {3, 1}, {4, 1}},
                            {0, 0, 0, 0, 0, 1}),
              stateText(*next));
    next->release();
    delayed->release();
}

TEST_F(CompilerSystemTest, CsmaCdInitialStateAndFirstSynchronisation)
{
    compileXml("csma_cd.xml");
    EXPECT_EQ((std::vector<std::string>{"Bus", "Sender(0)", "Sender(1)", "Sender(2)"}), processNames());
    SymbolicState* initial = system->getInitialState();
    EXPECT_EQ(expectedState({0, 0, 0, 0}, 5, {}, {0, 0, 0}), stateText(*initial));
    initial->release();

    // Sender(0) begin! (channel 1) with the Bus's begin?: both clocks reset.
    SymbolicState* delayed = delayedInitialState();
    Edge* send = edgeOn(*delayed, 1, 1);
    Edge* receive = edgeOn(*delayed, 0, -1);
    ASSERT_NE(nullptr, send);
    ASSERT_NE(nullptr, receive);
    SymbolicState* next = fire(*delayed, {{1, send}, {0, receive}});
    EXPECT_EQ(expectedState({1, 1, 0, 0}, 5, {{3, 0}, {4, 0}, {3, 1}, {4, 1}, {3, 2}, {4, 2}}, {0, 0, 0}),
              stateText(*next));
    next->release();
    delayed->release();
}
