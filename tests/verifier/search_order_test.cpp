// The search order option through the real checker: the order in which the
// search first meets the states of a small tree tells the waiting
// disciplines apart (breadth-first, depth-first, random depth-first,
// smallest cost first, cheapest successor first), under every state
// representation, and the first trace found breadth-first is a shortest one.

#include "checker_fixture.h"

#include "model/location.h"
#include "verifier/system_exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

using model::ExpressionHandle;
using model::ExpressionVisitor;
using model::PublicState;
using model::resetModelTables;
using model::TrivialExpression;

using namespace checker_test;
using verifier::CheckerOptions;
using verifier::JOB_SATISFIED;
using verifier::ModelChecker;
using verifier::SystemException;

namespace
{
    /// A tree whose edges are listed cheapest first: R -> A (x >= 1),
    /// R -> B (x >= 2), A -> A1 -> D and B -> B1 -> C. The clock is never
    /// reset, so the guard of the last edge taken is the fastest time to a
    /// location (A 1, B 2, B1 3, C 4, A1 6, D 7). Every location is one
    /// state, reached by one path.
    const char* const TREE = "clock x;"
                             " process P() { state R, A, B, A1, B1, C, D; init R;"
                             " trans R -> A { guard x >= 1; }, R -> B { guard x >= 2; },"
                             " A -> A1 { guard x >= 6; }, B -> B1 { guard x >= 3; },"
                             " B1 -> C { guard x >= 4; }, A1 -> D { guard x >= 7; }; } system P;";

    /// Two ways to G: R -> S -> G (the first edge of R) and R -> L1 -> L2 ->
    /// L3 -> G.
    const char* const SHORT_AND_LONG = "process P() { state R, S, L1, L2, L3, G; init R;"
                                       " trans R -> S {}, R -> L1 {}, S -> G {},"
                                       " L1 -> L2 {}, L2 -> L3 {}, L3 -> G {}; } system P;";

    /// Holds nowhere, so the search explores everything; writes the location
    /// of every state it is asked about, which is every new state in the
    /// order the search meets it.
    class Recorder : public TrivialExpression
    {
    public:
        void accept(ExpressionVisitor&) override {}
        int32_t evaluate(PublicState& view) override
        {
            met += (met.empty() ? "" : " ") + view.getSymbolicState()->locations[0]->name;
            return 0;
        }
        std::string met;
    };

    struct SearchOrder : ::testing::Test
    {
        KIVO::TimedAutomataSystem model;
        CheckerOptions options;
        base::Ref<ModelChecker> checker;

        SearchOrder()
        {
            resetModelTables();
            options.hashsize = 10;  // the bit table of representation 2: these models are tiny
        }
        ~SearchOrder() override
        {
            checker = base::Ref<ModelChecker>();
            resetModelTables();
        }

        void load(const char* text)
        {
            ASSERT_TRUE(parseSystemBuffer(text, &model, true))
                << (model.getErrors().empty() ? "" : model.getErrors()[0].message);
        }

        /// The locations in the order a fresh checker's search met them.
        std::string exploration()
        {
            checker = base::Ref<ModelChecker>();
            checker = new ModelChecker(&model, &options);
            EXPECT_FALSE(model.hasErrors());
            auto* recorder = new Recorder();
            ExpressionHandle query(recorder);
            EXPECT_FALSE(checker->checkReachability(query).found);
            return recorder->met;
        }

        /// The number of transitions of the trace the checker answers to
        /// "E<> P.G"; -1 when there is none.
        int32_t traceLength()
        {
            checker = base::Ref<ModelChecker>();
            checker = new ModelChecker(&model, &options);
            base::Ref<TestJob> job = makeJob(*checker, "E<> P.G");
            if (!job) {
                ADD_FAILURE() << "no job";
                return -1;
            }
            checker->run(job.get());
            EXPECT_EQ(JOB_SATISFIED, job->result) << resultName(job->result);
            return job->stem ? static_cast<int32_t>(job->stem->size()) : -1;
        }
    };

    /// Breadth-first meets a level before the next; depth-first expands the
    /// last state met first (B before A); smallest cost first takes the
    /// cheapest waiting state over all levels (fastest: B1 at 3 and C at 4
    /// before A1 at 6; shortest: depth 1, then depth 2 last in first out);
    /// cheapest successor first goes depth-first into A (cost 1) before B
    /// (cost 2), and passes the dearer successor on first.
    const char* const BREADTH_FIRST = "R A B A1 B1 D C";
    const char* const DEPTH_FIRST = "R A B B1 C A1 D";
    const char* const CHEAPEST_SUCCESSOR_FIRST = "R B A A1 D B1 C";
}

TEST_F(SearchOrder, EachOrderMeetsTheStatesInItsDiscipline)
{
    load(TREE);
    struct Case
    {
        int32_t order, traceKind, criterion;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, 0, BREADTH_FIRST},
        {0, 2, 1, BREADTH_FIRST},
        {1, 0, 0, DEPTH_FIRST},
        {1, 1, 0, DEPTH_FIRST},
        {1, 2, 1, DEPTH_FIRST},
        {3, 2, 1, "R A B A1 B1 C D"},  // smallest time first
        {3, 2, 3, "R A B B1 A1 D C"},  // smallest depth first
        {4, 2, 1, CHEAPEST_SUCCESSOR_FIRST},
    };
    for (int32_t representation = 0; representation <= 3; ++representation) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "order " << c.order << " trace " << c.traceKind << "/"
                                              << c.criterion << " representation " << representation);
            options.representation = representation;
            options.order = c.order;
            options.traceKind = c.traceKind;
            options.traceCriterion = c.criterion;
            if (representation == 2 && c.criterion == 1 && c.order >= 3) {
                // Bit-state hashing drops the fastest criterion, and with it
                // go the orders by cost.
                checker = base::Ref<ModelChecker>();
                EXPECT_THROW(ModelChecker refused(&model, &options), SystemException);
                continue;
            }
            EXPECT_EQ(c.expected, exploration());
        }
    }
}

// Random depth-first is depth-first over a shuffle of each state's
// successors: R's two successors are met either in edge order (and B is
// expanded first, as depth-first does) or swapped (A first), and both
// occur over a handful of seeds.
TEST_F(SearchOrder, RandomDepthFirstShufflesTheSuccessorsOfEachState)
{
    load(TREE);
    options.order = 2;
    for (int32_t representation = 0; representation <= 3; ++representation) {
        SCOPED_TRACE(::testing::Message() << "representation " << representation);
        options.representation = representation;
        std::set<std::string> seen;
        for (unsigned seed = 1; seed <= 16; ++seed) {
            std::srand(seed);
            const std::string met = exploration();
            EXPECT_TRUE(met == DEPTH_FIRST || met == CHEAPEST_SUCCESSOR_FIRST)
                << "seed " << seed << ": " << met;
            seen.insert(met);
        }
        EXPECT_EQ(2u, seen.size());
    }
    std::srand(1);
}

// The first goal met breadth-first ends a shortest trace; depth-first runs
// down the last edge first and reports the long way. (Over-approximation
// answers "maybe" to a reachability property, without a trace.)
TEST_F(SearchOrder, BreadthFirstFindsAShortestTraceAndDepthFirstTheLongWay)
{
    load(SHORT_AND_LONG);
    struct Case
    {
        int32_t order, traceKind, criterion, length;
    };
    // Breadth-first, depth-first, and smallest depth first under the
    // shortest criterion.
    const Case cases[] = {{0, 1, 0, 2}, {1, 1, 0, 4}, {3, 2, 3, 2}};
    for (int32_t representation = 0; representation <= 2; ++representation) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "order " << c.order << " representation " << representation);
            options.representation = representation;
            options.order = c.order;
            options.traceKind = c.traceKind;
            options.traceCriterion = c.criterion;
            EXPECT_EQ(c.length, traceLength());
        }
    }
}
