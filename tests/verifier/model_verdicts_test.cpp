// Every model under models/ (hand-written and generated) with the verdicts
// of its .queries file, through the property builder and the model checker,
// under every search order, extrapolation, representation and reduction:
// the verdict is the known one wherever the setting is exact, "maybe" only
// where the setting may approximate, the traces replay, and the number of
// reachable discrete states is the known one for the exact representations.
// Every search runs on a budget of explored states: one that never ends
// fails within seconds, naming its model, query and setting.

#include "checker_fixture.h"

#include "model/tables.h"
#include "verifier/checkers/trace_generation.h"
#include "verifier/search_properties.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using model::ExpressionHandle;
using model::resetModelTables;
using model::SymbolicState;
using verifier::CheckerOptions;
using verifier::concatTraces;
using verifier::ExtrapolationInfo;
using verifier::JOB_ERROR;
using verifier::JOB_MAYBE_SATISFIED;
using verifier::JOB_NOT_SATISFIED;
using verifier::JOB_SATISFIED;
using verifier::ModelChecker;
using verifier::Path;
using verifier::SearchOutcome;
using verifier::StatisticRecord;
using verifier::Trace;

namespace fs = std::filesystem;
using namespace checker_test;

namespace
{
    struct Setting
    {
        int32_t order, extrapolation, representation, reduction;
    };

    std::string name(const Setting& s)
    {
        std::ostringstream out;
        out << "order" << s.order << "_extrapolation" << s.extrapolation << "_representation"
            << s.representation << "_reduction" << s.reduction;
        return out.str();
    }

    std::vector<Setting> allSettings()
    {
        std::vector<Setting> settings;
        for (int32_t order : {0, 1, 2}) {
            for (int32_t extrapolation : {0, 1, 2, 3, 4}) {
                for (int32_t representation : {0, 1, 2, 3}) {
                    for (int32_t reduction : {0, 1, 2}) {
                        settings.push_back(Setting{order, extrapolation, representation, reduction});
                    }
                }
            }
        }
        return settings;
    }

    std::vector<fs::path> modelFiles()
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(ZALMIR_MODELS_DIR)) {
            if (entry.path().extension() == ".xml") {
                files.push_back(entry.path());
            }
        }
        for (const auto& entry : fs::directory_iterator(ZALMIR_MODELS_DIR "/generated")) {
            const std::string stem = entry.path().stem().string();
            if (entry.path().extension() == ".xml" && stem.size() > 2
                && stem.compare(stem.size() - 2, 2, "_2") == 0) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    /// The most states one search of the model may explore before the test
    /// calls it a runaway (a store that never recognises a state again sends
    /// a search round a cycle forever: the suite would hang instead of
    /// failing). Ten times the most that any search of this file explores on
    /// the model under any setting, a leads-to search with all its inner
    /// searches, as measured; the models not listed explore at most 200. It
    /// counts states, not time, so a busy machine never reaches it.
    int64_t stateBudget(const std::string& stem)
    {
        static const std::map<std::string, int64_t> largestSearch = {
            {"csma_cd_2", 1722},
            {"csma_cd_4", 2022},
            {"csma_cd_binary_2", 2678},
            {"csma_cd_binary_4", 2286},
            {"fddi_4", 357},
            {"fischer_2", 5247},
            {"fischer_4", 1201},
            {"fischer_nonstrict_2", 6432},
            {"fischer_nonstrict_4", 6353},
            {"fischer_two", 5244},
            {"train_gate_2", 3302},
            {"train_gate_4", 413},
            {"train_gate_two", 3302},
        };
        const auto entry = largestSearch.find(stem);
        return 10 * (entry == largestSearch.end() ? 200 : entry->second);
    }

    /// The counting search runs outside any job, so it must report no
    /// progress (there is nobody to report to); its query keeps the budget.
    void countSilently(ModelChecker& checker)
    {
        bool silent = true;
        checker.getSearch()->setProperty(verifier::SILENT, &silent);
    }

    std::string runaway(const std::string& query, const std::string& model, const std::string& setting,
                        int64_t budget)
    {
        return "the search of \"" + query + "\" on " + model + " under " + setting + " went on past "
               + std::to_string(budget) + " states";
    }

    struct ModelVerdicts : ::testing::TestWithParam<Setting>
    {
        ModelVerdicts() { resetModelTables(); }
        ~ModelVerdicts() override { resetModelTables(); }
    };
}

TEST_P(ModelVerdicts, KnownVerdictsStateCountsAndReplayableTraces)
{
    const Setting setting = GetParam();
    for (const fs::path& file : modelFiles()) {
        SCOPED_TRACE(file.filename().string());
        if (setting.extrapolation == 1 && file.stem().string().compare(0, 15, "critical_region") == 0) {
            continue;  // its clock differences grow forever: without extrapolation the search never ends
        }
        KIVO::TimedAutomataSystem model;
        ASSERT_EQ(0, parseSystemXmlFile(file.c_str(), &model, true));
        ASSERT_FALSE(model.hasErrors());
        fs::path queryFile = file;
        queryFile.replace_extension(".queries");
        int64_t discreteStates;
        const std::vector<Query> queries = readQueries(queryFile.string(), &discreteStates);

        CheckerOptions options;
        options.order = setting.order;
        options.extrapolation = setting.extrapolation;
        options.representation = setting.representation;
        options.reduction = setting.reduction;
        options.hashsize = 20;
        options.traceKind = 1;
        options.verbose = true;  // every explored state reaches the job's budget
        // Half the settings keep the prepared search between queries where
        // they may, so stored states are re-examined for the next query.
        options.reuse = (setting.order + setting.extrapolation + setting.reduction) % 2 == 0;
        base::Ref<ModelChecker> checker(new ModelChecker(&model, &options));
        ASSERT_FALSE(model.hasErrors()) << model.getErrors()[0].message;
        const int64_t budget = stateBudget(file.stem().string());

        for (const Query& query : queries) {
            SCOPED_TRACE(query.text);
            const base::Ref<TestJob> parsed = makeJob(*checker, query.text);
            ASSERT_TRUE(parsed);
            const base::Ref<BudgetedJob> job(new BudgetedJob(*parsed, *checker, budget));
            const int32_t kind = job->kind;
            try {
                checker->run(job.get());
            } catch (const std::runtime_error& e) {
                // Under-approximation refuses approximate extrapolations.
                EXPECT_EQ(2, setting.representation) << e.what();
                EXPECT_EQ(JOB_ERROR, job->result);
                continue;
            }
            ASSERT_FALSE(job->exhausted)
                << runaway(query.text, file.filename().string(), name(setting), budget);
            const bool found = (kind == 1 || kind == 2) == query.satisfied;
            const int32_t exact = query.satisfied ? JOB_SATISFIED : JOB_NOT_SATISFIED;
            if (job->result == JOB_MAYBE_SATISFIED) {
                // Under-approximation may miss a goal; over-approximation and
                // the local and lower/upper extrapolations (where they are not
                // exact for the query) may find one that is not reachable.
                const bool mayApproximate = (setting.representation == 2 && !found)
                                            || setting.representation == 3 || setting.extrapolation == 3
                                            || setting.extrapolation == 4;
                EXPECT_TRUE(mayApproximate) << "maybe under an exact setting";
            } else {
                // Bit-state hashing may have missed a state: finding nothing
                // proves nothing.
                EXPECT_FALSE(setting.representation == 2 && !found)
                    << "exact without a witness under bit-state";
                EXPECT_EQ(resultName(exact), std::string(resultName(job->result)));
            }
            if (job->result == exact && found) {
                // A counterexample or witness comes with a trace that replays
                // into a state satisfying the search's query.
                ASSERT_TRUE(job->stem);
                SymbolicState* initial = checker->getSystem()->getInitialState();
                // As the server does: the search's query for kinds 0 to 3, none for leads-to.
                const ExpressionHandle searchQuery =
                    kind <= 3 ? checker->makeQuery(job.get()) : ExpressionHandle();
                const base::Ref<Trace> whole = concatTraces(job->stem, job->loop);
                base::Ref<Path> last = checker->makePath(initial, whole, searchQuery);
                initial->release();
                ASSERT_TRUE(last) << "trace does not replay";
                uint32_t steps = 1;
                for (Path* step = last->first(); step != last.get(); step = step->getSuccessor()) {
                    ++steps;
                }
                EXPECT_EQ(whole->size() + 1, steps);
            } else if (job->result != exact) {
                EXPECT_FALSE(job->stem);
            }
        }

        if (discreteStates > 0 && setting.representation <= 1) {
            checker->setup(ExtrapolationInfo(), true);
            countSilently(*checker);
            auto* counter = new DiscreteStateCounter(*checker, budget);
            ExpressionHandle query(counter);
            const SearchOutcome outcome = checker->checkReachability(query);
            ASSERT_FALSE(counter->exhausted)
                << runaway("every reachable state", file.filename().string(), name(setting), budget);
            EXPECT_FALSE(outcome.found);
            EXPECT_EQ(discreteStates, static_cast<int64_t>(counter->seen.size())) << "discrete states";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EverySetting, ModelVerdicts, ::testing::ValuesIn(allSettings()),
                         [](const ::testing::TestParamInfo<Setting>& info) { return name(info.param); });

namespace
{
    struct LargerModels : ::testing::TestWithParam<std::pair<int32_t, int32_t>>
    {
        LargerModels() { resetModelTables(); }
        ~LargerModels() override { resetModelTables(); }
    };

    std::vector<std::pair<int32_t, int32_t>> ordersAndExtrapolations()
    {
        std::vector<std::pair<int32_t, int32_t>> settings;
        for (int32_t order : {0, 1, 2}) {
            for (int32_t extrapolation : {0, 2, 3, 4}) {
                settings.emplace_back(order, extrapolation);
            }
        }
        return settings;
    }
}

// The classic models with four processes: mutual exclusion of Fischer's
// protocol (and its failure with a non-strict comparison), the train gate,
// CSMA/CD, the FDDI token ring, the critical region, and the deadlock
// property on each, in every search order and extrapolation; and the
// reachable discrete states where their number is known.
TEST_P(LargerModels, ReachabilityVerdictsWithFourProcesses)
{
    const auto [order, extrapolation] = GetParam();
    for (const char* stem : {"fischer_4", "fischer_nonstrict_4", "train_gate_4", "csma_cd_4",
                             "csma_cd_binary_4", "fddi_4", "critical_region_4"}) {
        SCOPED_TRACE(stem);
        const std::string base = std::string(ZALMIR_MODELS_DIR "/generated/") + stem;
        KIVO::TimedAutomataSystem model;
        ASSERT_EQ(0, parseSystemXmlFile((base + ".xml").c_str(), &model, true));
        int64_t discreteStates;
        const std::vector<Query> queries = readQueries(base + ".queries", &discreteStates);
        CheckerOptions options;
        options.order = order;
        options.extrapolation = extrapolation;
        options.verbose = true;  // every explored state reaches the job's budget
        base::Ref<ModelChecker> checker(new ModelChecker(&model, &options));
        const int64_t budget = stateBudget(stem);
        const std::string setting =
            "order" + std::to_string(order) + "_extrapolation" + std::to_string(extrapolation);
        for (const Query& query : queries) {
            SCOPED_TRACE(query.text);
            const base::Ref<TestJob> parsed = makeJob(*checker, query.text);
            ASSERT_TRUE(parsed);
            if (parsed->kind >= 2) {
                continue;  // the small models cover the path properties
            }
            const base::Ref<BudgetedJob> job(new BudgetedJob(*parsed, *checker, budget));
            checker->run(job.get());
            ASSERT_FALSE(job->exhausted) << runaway(query.text, std::string(stem) + ".xml", setting, budget);
            const int32_t exact = query.satisfied ? JOB_SATISFIED : JOB_NOT_SATISFIED;
            // Lower/upper extrapolation is not exact for the deadlock
            // predicate: a deadlock it finds may be spurious, hence "maybe".
            if (!(job->result == JOB_MAYBE_SATISFIED && extrapolation >= 3)) {
                EXPECT_EQ(resultName(exact), std::string(resultName(job->result)));
            }
        }
        if (discreteStates > 0) {
            checker->setup(ExtrapolationInfo(), true);
            countSilently(*checker);
            auto* counter = new DiscreteStateCounter(*checker, budget);
            ExpressionHandle query(counter);
            const bool found = checker->checkReachability(query).found;
            ASSERT_FALSE(counter->exhausted)
                << runaway("every reachable state", std::string(stem) + ".xml", setting, budget);
            EXPECT_FALSE(found);
            EXPECT_EQ(discreteStates, static_cast<int64_t>(counter->seen.size())) << "discrete states";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOrderAndExtrapolation, LargerModels,
                         ::testing::ValuesIn(ordersAndExtrapolations()),
                         [](const ::testing::TestParamInfo<std::pair<int32_t, int32_t>>& info) {
                             return "order" + std::to_string(info.param.first) + "_extrapolation"
                                    + std::to_string(info.param.second);
                         });

// The whole zone graph: a search that finds no deadlock stores every
// maximal reachable zone once, under the classical maximal-constant
// extrapolation, in every order and exact representation, with no reduction
// or (but for committed locations) the conservative one. The counts come
// from bench/models/count_zones.py, an independent exploration
// (location-based maximal constants, clocks freed where they are reset
// before being read, only maximal zones kept). CSMA/CD with two stations by
// hand: one zone for each of the nine discrete states, but two in Active
// with one station in Retry (backed off before or after the transmitter's
// begin) and two in Collision (either station first).
TEST(GeneratedModels, SearchStoresEveryMaximalZone)
{
    struct Case
    {
        const char* stem;
        int64_t zones;
        bool committed;  ///< has committed locations
    };
    const Case cases[] = {{"csma_cd_2", 12, false},
                          {"csma_cd_4", 298, false},
                          {"csma_cd_binary_2", 13, true},
                          {"csma_cd_binary_4", 339, true},
                          {"fddi_2", 26, false},
                          {"fddi_4", 90, false},
                          {"fischer_2", 21, false},
                          {"fischer_4", 1169, false},
                          {"fischer_nonstrict_2", 29, false},
                          {"fischer_nonstrict_4", 1547, false},
                          {"critical_region_2", 12, false},
                          {"critical_region_4", 96, false},
                          {"train_gate_2", 21, true},
                          {"train_gate_4", 413, true}};
    for (const auto& [stem, zones, committed] : cases) {
        const std::string file = std::string(ZALMIR_MODELS_DIR "/generated/") + stem + ".xml";
        for (int32_t order : {0, 1, 2}) {
            for (int32_t representation : {0, 1}) {
                for (int32_t reduction : {0, 1}) {  // the aggressive one leaves states out
                    if (reduction == 1 && committed) {
                        continue;  // the conservative one leaves committed states out
                    }
                    SCOPED_TRACE(std::string(stem) + " "
                                 + name(Setting{order, 2, representation, reduction}));
                    resetModelTables();
                    KIVO::TimedAutomataSystem model;
                    ASSERT_EQ(0, parseSystemXmlFile(file.c_str(), &model, true));
                    CheckerOptions options;
                    options.order = order;
                    options.extrapolation = 2;
                    options.representation = representation;
                    options.reduction = reduction;
                    options.verbose = true;  // every explored state reaches the job's budget
                    base::Ref<ModelChecker> checker(new ModelChecker(&model, &options));
                    const base::Ref<TestJob> parsed = makeJob(*checker, "A[] not deadlock");
                    ASSERT_TRUE(parsed);
                    const int64_t budget = stateBudget(stem);
                    const base::Ref<BudgetedJob> job(new BudgetedJob(*parsed, *checker, budget));
                    checker->run(job.get());
                    ASSERT_FALSE(job->exhausted)
                        << runaway("A[] not deadlock", std::string(stem) + ".xml",
                                   name(Setting{order, 2, representation, reduction}), budget);
                    EXPECT_EQ(JOB_SATISFIED, job->result);
                    const StatisticRecord* size = job->statistics->find("Size");
                    ASSERT_TRUE(size);
                    EXPECT_EQ(zones, static_cast<int64_t>(size->provider->getStatistic(size->id)));
                }
            }
        }
    }
    resetModelTables();
}
