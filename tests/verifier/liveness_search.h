#ifndef ZALMIR_TESTS_VERIFIER_LIVENESS_SEARCH_H
#define ZALMIR_TESTS_VERIFIER_LIVENESS_SEARCH_H

// A compiled model and the liveness checker run on it the way the model
// checker runs a query: the search properties in the model checker's
// order, a sink that keeps the witness and stops the search, prepare, put
// of the initial state, finish. The state pool is primed and must hold
// exactly as many states after every search.

#include "compiler/compiler.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "model/clock_expression.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/checkers/liveness_checker.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/property_builder.h"
#include "verifier/search_properties.h"
#include "verifier/stages/deadlock_predicate.h"
#include "verifier/stages/extrapolation_info.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/trace_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace liveness_test
{
    /// The folder of the model files with known verdicts (ZALMIR_MODELS_DIR,
    /// defined for the tests that read them).
    inline std::string modelsDir()
    {
#ifdef ZALMIR_MODELS_DIR
        return ZALMIR_MODELS_DIR;
#else
        return "tests/verifier/models";
#endif
    }

    /// Keeps the last witness and stops its target, as the model checker's sink does.
    struct WitnessSink : pipeline::Sink<verifier::trace_index_pair_t>
    {
        pipeline::Connectable* target = nullptr;
        bool found = false;
        int32_t first = -1;
        int32_t second = -1;
        int reports = 0;
        bool stops = true;

        bool put(verifier::trace_index_pair_t* pair) override
        {
            found = true;
            first = pair->first;
            second = pair->second;
            ++reports;
            if (stops && target != nullptr) {
                bool yes = true;
                target->setProperty(verifier::STOP, &yes);
            }
            return true;
        }
    };

    struct Outcome
    {
        bool found;
        int32_t first;
        int32_t second;
        int32_t initial;  ///< trace index of the initial state
    };

    /// The verdict of a property kind from the search outcome.
    inline bool satisfied(int32_t kind, bool found)
    {
        return kind == verifier::PROPERTY_EG || kind == verifier::PROPERTY_EF ? found : !found;
    }

    inline verifier::PassedWaitingList* breadthFirstList()
    {
        return verifier::makeSimplePassedWaitingList(verifier::DISCIPLINE_QUEUE, 0);
    }

    struct LivenessSearch : ::testing::Test
    {
        static constexpr uint32_t POOL = 512;

        std::unique_ptr<KIVO::TimedAutomataSystem> model;
        base::Ref<compiler::Compiler> compiler;
        base::Ref<model::System> system;
        base::Ref<verifier::FilterConfiguration> filters;
        base::Ref<verifier::MemoryTraceStore> store;
        verifier::ExtrapolationInfo info;
        verifier::PassedListFactory passedListFactory = verifier::newStoragePassedList;
        bool traces = true;
        int32_t reduction = 0;

        LivenessSearch() { model::resetModelTables(); }
        ~LivenessSearch() override { reset(); }

        void reset()
        {
            system = base::Ref<model::System>();
            compiler = base::Ref<compiler::Compiler>();
            filters = base::Ref<verifier::FilterConfiguration>();
            store = base::Ref<verifier::MemoryTraceStore>();
            model.reset();
            model::resetModelTables();
        }

        void compile()
        {
            compiler = new compiler::Compiler(model.get());
            system = compiler->compile();
            system->finalise();
            filters = new verifier::FilterConfiguration;
            std::vector<model::SymbolicState*> primed;
            for (uint32_t i = 0; i < POOL; ++i) {
                primed.push_back(system->allocateState());
            }
            for (model::SymbolicState* state : primed) {
                state->release();
            }
            ASSERT_EQ(POOL, system->getPoolSize());
        }

        /// Model text in the new syntax.
        void load(const std::string& text)
        {
            model.reset(new KIVO::TimedAutomataSystem);
            ASSERT_TRUE(parseSystemBuffer(text.c_str(), model.get(), true))
                << (model->getErrors().empty() ? "" : model->getErrors()[0].message);
            compile();
        }

        void loadFile(const std::string& name)
        {
            std::ifstream file(modelsDir() + "/" + name);
            ASSERT_TRUE(file.good()) << name;
            std::stringstream document;
            document << file.rdbuf();
            model.reset(new KIVO::TimedAutomataSystem);
            ASSERT_EQ(0, parseSystemXmlBuffer(document.str().c_str(), model.get(), true));
            ASSERT_FALSE(model->hasErrors()) << model->getErrors()[0].message;
            compile();
        }

        /// The property parsed and checked over the model.
        verifier::Property property(const std::string& text)
        {
            verifier::PropertyBuilder builder(*model);
            EXPECT_EQ(0, builder.parse(text.c_str())) << text;
            EXPECT_FALSE(model->hasErrors()) << text << ": " << model->getErrors()[0].message;
            EXPECT_EQ(1u, builder.getProperties().size()) << text;
            return builder.getProperties().at(0);
        }

        /// The query as the model checker compiles it: "A<>" negated, "-->"
        /// an OrExpr of premise and conclusion.
        model::ExpressionHandle query(const verifier::Property& p)
        {
            model::ExpressionHandle deadlock(new verifier::DeadlockExpr(filters.get(), system.get()));
            model::ExpressionHandle first = compiler->compileFormula(p.formula[0], deadlock);
            switch (p.kind) {
            case verifier::PROPERTY_EG:
            case verifier::PROPERTY_EF:
                return first;
            case verifier::PROPERTY_AF:
            case verifier::PROPERTY_AG:
                return first->negate();
            default:
                return model::ExpressionHandle(
                    new model::OrExpr(first, compiler->compileFormula(p.formula[1], deadlock)));
            }
        }

        /// configureSearch's keys, in its order.
        void configure(pipeline::Connectable& search, const model::ExpressionHandle& expression)
        {
            info = verifier::ExtrapolationInfo();
            expression->accept(info);
            bool no = false;
            bool yes = true;
            int32_t hashsize = 27;
            search.setProperty(verifier::REUSE, &no);
            search.setProperty(verifier::PWLISTFACTORY, reinterpret_cast<void*>(breadthFirstList));
            search.setProperty(verifier::PASSEDLISTFACTORY, reinterpret_cast<void*>(passedListFactory));
            search.setProperty(verifier::SYSTEM, system.get());
            search.setProperty(verifier::TRACESTORE, store.get());
            search.setProperty(verifier::EXPRESSION_INFO, &info);
            search.setProperty(verifier::SILENT, &yes);
            search.setProperty(verifier::REUSE_KEYS, &yes);
            search.setProperty(verifier::PASSEDSIZE, &hashsize);
            search.setProperty(verifier::SPACEOPT, &reduction);
            search.setProperty(verifier::EXTRAPOLATE_LU, &no);
        }

        /// The initial state with its trace record.
        model::SymbolicState* initialState()
        {
            store = traces ? base::Ref<verifier::MemoryTraceStore>(new verifier::MemoryTraceStore)
                           : base::Ref<verifier::MemoryTraceStore>();
            model::SymbolicState* initial = system->getInitialState();
            initial->traceIndex = store ? store->push(model::ConstEdgeArray(), -1) : -1;
            return initial;
        }

        /// Runs search (configured, connected, given the query, prepared,
        /// put, finished) from the initial state.
        Outcome run(pipeline::Filter<model::SymbolicState, verifier::trace_index_pair_t>& search,
                    const model::ExpressionHandle& expression, WitnessSink& sink)
        {
            model::SymbolicState* initial = initialState();
            Outcome outcome{false, -1, -1, initial->traceIndex};
            sink.target = &search;
            configure(search, expression);
            search.connect(&sink);
            search.setProperty(verifier::EXPRESSION, expression.get());
            search.prepare();
            EXPECT_TRUE(search.put(initial));
            search.finish();
            initial->release();
            outcome.found = sink.found;
            outcome.first = sink.first;
            outcome.second = sink.second;
            return outcome;
        }

        /// An "E[]" or "A<>" property through a new liveness checker.
        Outcome check(const std::string& text)
        {
            const verifier::Property p = property(text);
            EXPECT_TRUE(p.kind == verifier::PROPERTY_EG || p.kind == verifier::PROPERTY_AF) << text;
            const model::ExpressionHandle expression = query(p);
            std::unique_ptr<verifier::LivenessChecker> checker(verifier::newLivenessChecker(filters.get()));
            WitnessSink sink;
            Outcome outcome = run(*checker, expression, sink);
            EXPECT_TRUE(checker->getDFSStack().isEmpty());
            EXPECT_TRUE(checker->getWaitingStack().isEmpty());
            checker.reset();
            EXPECT_EQ(POOL, system->getPoolSize()) << text << ": states lost or released twice";
            if (outcome.found && store) {
                // Both indices name records, and a cycle's entry lies on the
                // path to the state that closes it.
                EXPECT_NO_THROW(store->createTrace(outcome.first)) << text;
                if (outcome.first != outcome.second) {
                    EXPECT_NO_THROW(store->createTrace(outcome.first, outcome.second)) << text;
                }
            }
            return outcome;
        }
    };
}

#endif
