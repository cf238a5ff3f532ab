#ifndef ZALMIR_TESTS_VERIFIER_CHECKER_FIXTURE_H
#define ZALMIR_TESTS_VERIFIER_CHECKER_FIXTURE_H

// Running queries through the property builder and the model checker, the
// way the server does: a job per property, its result and traces kept.

#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "model/expression.h"
#include "model/public_state.h"
#include "model/symbolic_state.h"
#include "model/tables.h"
#include "verifier/checkers/model_checker.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/property_builder.h"
#include "verifier/trace.h"

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace checker_test
{
    class TestJob : public verifier::AbstractJob
    {
    public:
        TestJob(int32_t kind, KIVO::expression_t formula) : kind(kind), formula(formula) {}

        void setTrace(const base::Ref<verifier::Trace>& newStem,
                      const base::Ref<verifier::Trace>& newLoop) override
        {
            stem = newStem;
            loop = newLoop;
        }
        void setResult(int32_t code) override { result = code; }
        int32_t getKind() const override { return kind; }
        KIVO::expression_t getFormula() const override { return formula; }
        verifier::StatisticsCollector* getStatistics() override { return statistics.get(); }
        void progress() override { ++explored; }
        void error(const std::string& message) override { throw std::runtime_error(message); }

        int32_t kind;
        KIVO::expression_t formula;
        int32_t result = verifier::JOB_NOT_RUN;
        base::Ref<verifier::Trace> stem;
        base::Ref<verifier::Trace> loop;
        base::Ref<verifier::DefaultStatisticsCollector> statistics{
            new verifier::DefaultStatisticsCollector()};
        int64_t explored = 0;
    };

    /// A job that stops its checker once the search has reported more than
    /// budget states, and again at every later report (a leads-to search
    /// starts a new liveness search for each state it hands over); exhausted
    /// tells whether it did.
    class BudgetedJob : public TestJob
    {
    public:
        BudgetedJob(const TestJob& job, verifier::ModelChecker& checker, int64_t budget)
            : TestJob(job.kind, job.formula), checker(checker), budget(budget)
        {
        }
        void progress() override
        {
            if (++explored > budget) {
                exhausted = true;
                checker.stop();
            }
        }

        bool exhausted = false;

    private:
        verifier::ModelChecker& checker;
        int64_t budget;
    };

    /// The one property of text as a job; null (and the builder's first
    /// error in message) when text is not exactly one accepted property.
    inline base::Ref<TestJob> makeJob(verifier::ModelChecker& checker, const std::string& text,
                                      std::string* message = nullptr)
    {
        base::Ref<verifier::PropertyBuilder> builder = checker.getPropertyBuilder();
        builder->parse(text.c_str());
        KIVO::TimedAutomataSystem* model = checker.getTimedAutomataSystem();
        if (model->hasErrors() || builder->getProperties().size() != 1) {
            if (message != nullptr) {
                *message = model->hasErrors() ? model->getErrors()[0].message : "not one property";
            }
            model->clearErrors();
            model->clearWarnings();
            return base::Ref<TestJob>();
        }
        const verifier::Property& property = builder->getProperties()[0];
        return base::Ref<TestJob>(new TestJob(property.kind, property.formula));
    }

    /// A verdict of a .queries file.
    struct Query
    {
        std::string text;
        bool satisfied;
    };

    /// The queries of a .queries file and its discrete state count (-1 when not given).
    inline std::vector<Query> readQueries(const std::string& file, int64_t* discreteStates)
    {
        static const std::string STATES = "# discrete states: ";
        std::vector<Query> queries;
        std::ifstream in(file);
        std::string line;
        *discreteStates = -1;
        while (std::getline(in, line)) {
            if (line.compare(0, STATES.size(), STATES) == 0) {
                *discreteStates = std::atol(line.c_str() + STATES.size());
            }
            if (line.empty() || line[0] == '#') {
                continue;
            }
            const size_t tab = line.find('\t');
            queries.push_back(Query{line.substr(0, tab), line.substr(tab + 1) == "satisfied"});
        }
        return queries;
    }

    /// Result letters as the server writes them, for messages.
    inline const char* resultName(int32_t result)
    {
        static const char* const names[] = {"not run",       "running", "satisfied",
                                            "not satisfied", "maybe",   "error"};
        return result >= 0 && result <= 5 ? names[result] : "?";
    }

    /// A query that holds nowhere and records the discrete part of every
    /// state the search tests (each new state reaches the query stage), and
    /// counts the symbolic states it is asked about. Made with a checker and
    /// a budget, it stops the checker once it has been asked about more than
    /// budget states; exhausted tells whether it did.
    class DiscreteStateCounter : public model::TrivialExpression
    {
    public:
        DiscreteStateCounter() = default;
        DiscreteStateCounter(verifier::ModelChecker& checker, int64_t budget)
            : checker(&checker), budget(budget)
        {
        }

        void accept(model::ExpressionVisitor&) override {}
        int32_t evaluate(model::PublicState& view) override
        {
            model::SymbolicState* state = view.getSymbolicState();
            std::vector<int32_t> key;
            for (uint32_t p = 0; p < state->processCount; ++p) {
                key.push_back(state->locations[p]->id);
            }
            const int32_t* integers = state->getIntegers();
            key.insert(key.end(), integers, integers + model::VariableInfo::integers().size());
            seen.insert(key);
            if (++symbolic > budget && checker != nullptr) {
                exhausted = true;
                checker->stop();
            }
            return 0;
        }
        std::set<std::vector<int32_t>> seen;
        int64_t symbolic = 0;
        bool exhausted = false;

    private:
        verifier::ModelChecker* checker = nullptr;
        int64_t budget = 0;
    };
}

#endif
