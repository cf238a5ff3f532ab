// Verdicts of the reachability search on the small models of models/,
// compiled from their XML documents, against their .queries files: every
// "E<>" and "A[]" property without the deadlock predicate ("A[] p" is
// decided as "not E<> not p"), and the number of reachable discrete states
// where the file gives it. The same truth must hold in every search order
// and reduction, with a fresh search per query and with one search kept
// for all the queries of a model.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/compiler.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/checker_options.h"
#include "verifier/checkers/reachability_filter.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/lists/state_order.h"
#include "verifier/property_builder.h"
#include "verifier/search_fixture.h"
#include "verifier/search_properties.h"
#include "verifier/stages/expansion_filter.h"
#include "verifier/stages/extrapolation_info.h"
#include "verifier/stages/filter_configuration.h"

using model::Constant;
using model::ExpressionHandle;
using model::resetModelTables;
using model::setProgressMeasure;
using model::SymbolicState;
using model::System;

using compiler::Compiler;
using verifier::DISCIPLINE_QUEUE;
using verifier::DISCIPLINE_STACK;
using verifier::ExtrapolationInfo;
using verifier::FilterConfiguration;
using verifier::makeSimplePassedWaitingList;
using verifier::newRandomSortingFilter;
using verifier::newReachabilityFilter;
using verifier::ORDER_BREADTH_FIRST;
using verifier::ORDER_RANDOM_DEPTH_FIRST;
using verifier::PassedWaitingList;
using verifier::PassedWaitingListFactory;
using verifier::Property;
using verifier::PROPERTY_AG;
using verifier::PropertyBuilder;
using verifier::ReachabilityFilter;

namespace
{
    using search_test::StopSink;

    // One query line of a .queries file: its text and whether the file marks it satisfied.
    struct Query
    {
        std::string text;
        // True only when the text after the tab is exactly "satisfied".
        bool satisfied;
    };

    struct QueryFile
    {
        std::vector<Query> queries;
        // Stays -1 when the file has no states comment. DiscreteStateCount requires a positive
        // value.
        long discreteStates = -1;
    };

    const std::string STATES_COMMENT = "# discrete states: ";

    // Reads ZALMIR_MODELS_DIR/name.queries line by line. A line starting with STATES_COMMENT sets
    // discreteStates from the number after it, so "# discrete states: 12" gives 12. That line,
    // like every empty or '#' line, is then skipped. Every other line is split at its first tab
    // into text and verdict.
    QueryFile readQueries(const std::string& name)
    {
        QueryFile file;
        std::ifstream in(std::string(ZALMIR_MODELS_DIR) + "/" + name + ".queries");
        // The check is non-fatal, so a missing file is reported as a failure and an empty
        // QueryFile is returned.
        EXPECT_TRUE(in.good()) << name;
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, STATES_COMMENT.size(), STATES_COMMENT) == 0) {
                file.discreteStates = std::atol(line.c_str() + STATES_COMMENT.size());
            }
            if (line.empty() || line[0] == '#') {
                continue;
            }
            const size_t tab = line.find('\t');
            // With no tab, find gives npos. The text is then the whole line, and because npos + 1
            // wraps to 0, the verdict is also compared against the whole line.
            file.queries.push_back({line.substr(0, tab), line.substr(tab + 1) == "satisfied"});
        }
        return file;
    }

    /// Writes down the discrete part of every state it receives.
    struct DiscreteSink : pipeline::Sink<SymbolicState>
    {
        // Each key is the location id of every process followed by every integer variable. States
        // that agree on these collapse into one entry, so the set's size counts discrete states.
        std::set<std::vector<int32_t>> states;
        bool put(SymbolicState* state) override
        {
            std::vector<int32_t> key;
            for (uint32_t i = 0; i < state->processCount; ++i) {
                key.push_back(state->locations[i]->id);
            }
            for (uint32_t i = 0; i < state->integers.getCount(); ++i) {
                key.push_back(state->integers[i]);
            }
            states.insert(key);
            // Accepting every state, the sink never asks the search to stop.
            return true;
        }
    };

    // Both factories pass a second argument of 0. The queue list serves breadth-first, and the
    // stack list serves both depth-first orders.
    PassedWaitingList* newQueueList()
    {
        return makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 0);
    }
    PassedWaitingList* newStackList()
    {
        return makeSimplePassedWaitingList(DISCIPLINE_STACK, 0);
    }

    /// (model, search order 0, 1 or 2, reduction 0, 1 or 2)
    using Configuration = std::tuple<const char*, int32_t, int32_t>;

    struct ReachabilityVerdicts : ::testing::TestWithParam<Configuration>
    {
        KIVO::TimedAutomataSystem model;
        base::Ref<Compiler> compiler;
        base::Ref<System> system;
        FilterConfiguration filters;
        // Taken from the parameters in SetUp. order selects the list discipline and the sorting
        // stage, and reduction is handed to the search as SPACEOPT.
        int32_t order = 0;
        int32_t reduction = 0;

        void SetUp() override
        {
            // The model tables and progress measure are shared, so they are reset before parsing,
            // and each parameterised run starts from a fresh model.
            resetModelTables();
            setProgressMeasure(nullptr);
            order = std::get<1>(GetParam());
            reduction = std::get<2>(GetParam());
            const std::string file = std::string(ZALMIR_MODELS_DIR) + "/" + std::get<0>(GetParam()) + ".xml";
            // A parse or type error aborts SetUp, and the test body is then skipped.
            ASSERT_EQ(0, parseSystemXmlFile(file.c_str(), &model, true));
            ASSERT_FALSE(model.hasErrors()) << model.getErrors()[0].message;
            compiler = new Compiler(&model);
            system = compiler->compile();
            system->finalise();
            // The random depth-first order is the stack list with the random sorting stage added
            // to the configuration.
            if (order == ORDER_RANDOM_DEPTH_FIRST) {
                filters.registerFactory(verifier::SORTING_FILTER, newRandomSortingFilter);
            }
            if (system->hasPriorities) {
                // Models with priorities have their copy stage served by the priority stage.
                filters.alias(verifier::COPY_FILTER, verifier::PRIORITY_FILTER);
            }
        }

        void TearDown() override
        {
            // The system is dropped before the compiler that produced it, and the shared tables
            // are reset last.
            system = base::Ref<System>();
            compiler = base::Ref<Compiler>();
            resetModelTables();
        }

        /// The state formula to search for: p for "E<> p", not p for "A[] p".
        ExpressionHandle compileQuery(const std::string& text)
        {
            PropertyBuilder builder(model);
            EXPECT_EQ(0, builder.parse(text.c_str()));
            if (builder.getProperties().size() != 1) {
                ADD_FAILURE() << "not one property: " << text;
                return ExpressionHandle();
            }
            const Property& property = builder.getProperties()[0];
            ExpressionHandle formula = compiler->compileFormula(property.formula[0], ExpressionHandle());
            return property.kind == PROPERTY_AG ? formula->negate() : formula;
        }

        /// A search as the model checker configures it.
        std::unique_ptr<ReachabilityFilter> newSearch(ExtrapolationInfo& info)
        {
            // Every setting except the query is fixed here. Breadth-first alone turns on
            // REUSE_KEYS, and the other two orders differ only by the sorting stage chosen in
            // SetUp.
            std::unique_ptr<ReachabilityFilter> search(newReachabilityFilter(&filters));
            bool reuse = true;
            bool silent = true;
            bool reuseKeys = order == ORDER_BREADTH_FIRST;
            int32_t hashSize = 27;
            bool lowerUpper = false;
            const PassedWaitingListFactory factory =
                order == ORDER_BREADTH_FIRST ? newQueueList : newStackList;
            search->setProperty(verifier::REUSE, &reuse);
            search->setProperty(verifier::PWLISTFACTORY, reinterpret_cast<void*>(factory));
            search->setProperty(verifier::SYSTEM, system.get());
            search->setProperty(verifier::TRACESTORE, nullptr);
            search->setProperty(verifier::EXPRESSION_INFO, &info);
            search->setProperty(verifier::SILENT, &silent);
            search->setProperty(verifier::REUSE_KEYS, &reuseKeys);
            search->setProperty(verifier::PASSEDSIZE, &hashSize);
            search->setProperty(verifier::SPACEOPT, &reduction);
            search->setProperty(verifier::SCALARSET_INFO, compiler->getScalarsetInfo());
            search->setProperty(verifier::EXTRAPOLATE_LU, &lowerUpper);
            return search;
        }

        /// Runs the search from the initial state with the query into sink.
        void run(ReachabilityFilter& search, const ExpressionHandle& query,
                 pipeline::Sink<SymbolicState>& sink)
        {
            // The pool size is read before the run. After finish and releasing the initial state,
            // the pool must not be smaller, which would mean the search kept states.
            const uint32_t poolBefore = system->getPoolSize();
            search.connect(&sink);
            search.setProperty(verifier::EXPRESSION, query.get());
            search.prepare();
            SymbolicState* initial = system->getInitialState();
            try {
                search.put(initial);
            } catch (...) {
                // The initial state is released on the failure path as well, before the exception
                // continues.
                initial->release();
                throw;
            }
            search.finish();
            initial->release();
            EXPECT_GE(system->getPoolSize(), poolBefore) << "states lost";
        }

        /// Whether the search finds a state satisfying the query.
        bool reachable(ReachabilityFilter& search, const ExpressionHandle& query)
        {
            StopSink sink;
            // The sink targets the search itself, so the search stops at the first goal, and its
            // found flag gives the result.
            sink.target = &search;
            run(search, query, sink);
            return sink.found;
        }

        // Keeps, in file order, the queries starting with "E<>" or "A[]" whose text does not
        // mention deadlock. "E<> p" is kept, and "A[] not deadlock" is dropped.
        std::vector<Query> reachabilityQueries(const QueryFile& file)
        {
            std::vector<Query> queries;
            for (const Query& query : file.queries) {
                const bool kind =
                    query.text.compare(0, 3, "E<>") == 0 || query.text.compare(0, 3, "A[]") == 0;
                if (kind && query.text.find("deadlock") == std::string::npos) {
                    queries.push_back(query);
                }
            }
            return queries;
        }

        /// The verdict of an "E<>" or "A[]" query from whether its search found a state.
        static bool verdict(const Query& query, bool found)
        {
            // The search for "A[] p" looks for not p. If it finds nothing (found false), the
            // verdict is true, meaning satisfied. "E<> p" is satisfied exactly when found.
            return query.text.compare(0, 3, "A[]") == 0 ? !found : found;
        }
    };

    TEST_P(ReachabilityVerdicts, FreshSearchPerQuery)
    {
        const QueryFile file = readQueries(std::get<0>(GetParam()));
        // The deadlock model has none: its queries all use the predicate.
        const std::vector<Query> queries = reachabilityQueries(file);
        for (const Query& query : queries) {
            SCOPED_TRACE(query.text);
            const ExpressionHandle compiled = compileQuery(query.text);
            ASSERT_TRUE(compiled);
            ExtrapolationInfo info;
            // The formula's bounds are collected into info before newSearch, which hands info to
            // the search as EXPRESSION_INFO.
            compiled->accept(info);
            std::unique_ptr<ReachabilityFilter> search = newSearch(info);
            EXPECT_EQ(query.satisfied, verdict(query, reachable(*search, compiled)));
        }
    }

    TEST_P(ReachabilityVerdicts, OneSearchKeptForEveryQuery)
    {
        // Every query after the first starts from the states the earlier
        // ones stored; the bounds of all the queries are known from the start.
        const QueryFile file = readQueries(std::get<0>(GetParam()));
        const std::vector<Query> queries = reachabilityQueries(file);
        std::vector<ExpressionHandle> compiled;
        ExtrapolationInfo info;
        for (const Query& query : queries) {
            compiled.push_back(compileQuery(query.text));
            ASSERT_TRUE(compiled.back()) << query.text;
            // Every formula visits the same info before the single search is built.
            compiled.back()->accept(info);
        }
        std::unique_ptr<ReachabilityFilter> search = newSearch(info);
        // Queries run in file order on the same search, each reusing what the earlier runs stored.
        for (size_t i = 0; i < queries.size(); ++i) {
            SCOPED_TRACE(queries[i].text);
            EXPECT_EQ(queries[i].satisfied, verdict(queries[i], reachable(*search, compiled[i])));
        }
    }

    /// The hand-written models, which give their number of discrete states.
    struct ReachabilityStateCounts : ReachabilityVerdicts
    {
    };

    TEST_P(ReachabilityStateCounts, DiscreteStateCount)
    {
        const QueryFile file = readQueries(std::get<0>(GetParam()));
        // Fatal, so every model listed in HAND_WRITTEN needs the states comment in its .queries
        // file.
        ASSERT_GT(file.discreteStates, 0);
        ExtrapolationInfo info;
        std::unique_ptr<ReachabilityFilter> search = newSearch(info);
        DiscreteSink sink;
        // A constant 1 query makes every reached state a goal. DiscreteSink never stops the
        // search, so it sees every state that reaches the sink.
        run(*search, ExpressionHandle(new Constant(1)), sink);
        EXPECT_EQ(file.discreteStates, static_cast<long>(sink.states.size()));
    }

    // Builds a gtest-safe name by dropping everything up to the first slash. For example,
    // ("generated/fischer_2", 1, 1) becomes "fischer_2_depth_first_reduction1".
    std::string configurationName(const ::testing::TestParamInfo<Configuration>& info)
    {
        // Indexed by the order parameter, whose values are 0 to 2.
        static const char* const orders[] = {"breadth_first", "depth_first", "random_depth_first"};
        std::string model = std::get<0>(info.param);
        const size_t slash = model.find('/');
        if (slash != std::string::npos) {
            model = model.substr(slash + 1);
        }
        return model + "_" + orders[std::get<1>(info.param)] + "_reduction"
               + std::to_string(std::get<2>(info.param));
    }

    // Six models times three orders times three reductions give 54 configurations. Both
    // hand-written suites share them.
    const auto HAND_WRITTEN =
        ::testing::Combine(::testing::Values("fischer_two", "train_gate_two", "deadlock", "delayed_goal",
                                             "channel_priorities", "zeno"),
                           ::testing::Values(0, 1, 2), ::testing::Values(0, 1, 2));
    INSTANTIATE_TEST_SUITE_P(Models, ReachabilityVerdicts, HAND_WRITTEN, configurationName);
    // Only the hand-written models are counted. The generated instantiation below covers verdicts
    // alone, in two orders with reduction 1.
    INSTANTIATE_TEST_SUITE_P(Models, ReachabilityStateCounts, HAND_WRITTEN, configurationName);

    // The benchmark models at the sizes the tests use, in the server's
    // default reduction.
    INSTANTIATE_TEST_SUITE_P(
        Generated, ReachabilityVerdicts,
        ::testing::Combine(::testing::Values("generated/fischer_2", "generated/fischer_4",
                                             "generated/fischer_nonstrict_2", "generated/fischer_nonstrict_4",
                                             "generated/train_gate_2", "generated/train_gate_4",
                                             "generated/critical_region_2", "generated/critical_region_4",
                                             "generated/csma_cd_2", "generated/csma_cd_4",
                                             "generated/csma_cd_binary_2", "generated/csma_cd_binary_4",
                                             "generated/fddi_2", "generated/fddi_4"),
                           ::testing::Values(0, 1), ::testing::Values(1)),
        configurationName);
}
