// The optimal trace options under every search: a fastest trace adds a
// hidden clock that measures global time, a shortest trace a hidden
// transition counter. Neither may keep a search of a finite model from
// ending, nor change its verdict, for any query kind, order, extrapolation,
// representation or reduction. Each search runs under a budget of explored
// states, so a search that would never end fails here instead of hanging
// the suite.

#include "checker_fixture.h"

#include "dbm/print.h"
#include "model/tables.h"
#include "verifier/search_properties.h"
#include "verifier/stages/successor_filters.h"
#include "verifier/system_exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

using model::ClockInfo;
using model::ConstEdgeArray;
using model::resetModelTables;

using namespace checker_test;
using verifier::CheckerOptions;
using verifier::JOB_MAYBE_SATISFIED;
using verifier::JOB_NOT_SATISFIED;
using verifier::JOB_SATISFIED;
using verifier::ModelChecker;
using verifier::successor_t;
using verifier::SuccessorPairFilter;
using verifier::SystemException;

namespace
{
    // P waits in B (x <= 5), goes round B's loop when x >= 1 (resetting x)
    // and leaves for C when x >= 2. Under a fastest trace global time grows
    // with every turn of the loop.
    const char* const LOOP = "clock x;"
                             " process P() { state B { x <= 5 }, C; init B;"
                             " trans B -> C { guard x >= 2; }, B -> B { guard x >= 1; assign x = 0; }; }"
                             " system P;";

    // The same with a loop that may be taken without any delay: global time
    // need not grow, but the time it may have reached does.
    const char* const INSTANT_LOOP = "clock x;"
                                     " process P() { state B { x <= 5 }, C; init B;"
                                     " trans B -> C { guard x >= 2; }, B -> B { assign x = 0; }; }"
                                     " system P;";

    // P of LOOP beside Q, which must leave Q0 (y <= 3) at y == 3, setting i.
    // Without extrapolation the difference of x and y grows for ever once Q
    // is in Q1, whatever the trace option.
    const char* const TWO = "clock x, y; int[0,2] i;"
                            " process P() { state B { x <= 5 }, C; init B;"
                            " trans B -> C { guard x >= 2; }, B -> B { guard x >= 1; assign x = 0; }; }"
                            " process Q() { state Q0 { y <= 3 }, Q1; init Q0;"
                            " trans Q0 -> Q1 { guard y >= 3; assign i = 1; }; }"
                            " system P, Q;";

    // G is reached directly at x >= 10 (one transition) or through H at
    // x >= 2 (two transitions, no reset), and A may reset x at any time.
    const char* const PATHS = "clock x;"
                              " process P() { state A, H, G; init A;"
                              " trans A -> G { guard x >= 10; }, A -> H { guard x >= 1; },"
                              " H -> G { guard x >= 2; }, A -> A { assign x = 0; }; }"
                              " system P;";

    struct Model
    {
        const char* name;
        const char* text;
        bool finiteWithoutExtrapolation;
    };

    const Model MODELS[] = {{"loop", LOOP, true},
                            {"instant_loop", INSTANT_LOOP, true},
                            {"two", TWO, false},
                            {"paths", PATHS, true}};

    struct Case
    {
        const char* model;
        const char* property;
        bool satisfied;
    };

    // Derived by hand from the models above: every query kind, a witness
    // or counterexample found and none, and searches of the whole space.
    const Case CASES[] = {
        // P can go round B's loop for ever, each turn taking time.
        {"loop", "E[] P.B", true},
        {"loop", "A<> P.C", false},
        {"loop", "P.B --> P.C", false},
        {"loop", "A[] P.B imply x <= 5", true},
        {"loop", "E<> deadlock", true},  // C has no edge
        {"instant_loop", "E<> P.C", true},
        // Q must leave Q0 by time 3; P's turns take at least 1 each.
        {"two", "A<> Q.Q1", true},
        {"two", "Q.Q0 --> Q.Q1", true},
        {"two", "E[] Q.Q0", false},
        {"two", "E<> i == 2", false},
        {"two", "A[] not deadlock", false},  // P in C and Q in Q1
        {"paths", "E<> P.G", true},
    };

    /// The option words of a setting with an optimal trace; criterion 1 is
    /// the fastest trace, 3 the shortest.
    struct Setting
    {
        int32_t criterion, order, extrapolation, representation, reduction;
    };

    std::string name(const Setting& s)
    {
        std::ostringstream out;
        out << (s.criterion == 1 ? "fastest" : "shortest") << "_order" << s.order << "_extrapolation"
            << s.extrapolation << "_representation" << s.representation << "_reduction" << s.reduction;
        return out.str();
    }

    /// The fastest trace under every extrapolation and representation, the
    /// orders (including those by the criterion) and reductions taking turns
    /// so that each meets every extrapolation and every representation; the
    /// shortest trace, whose counter is no part of a state's identity, under
    /// every extrapolation with the rest taking turns.
    std::vector<Setting> allSettings()
    {
        std::vector<Setting> settings;
        for (int32_t extrapolation = 0; extrapolation <= 4; ++extrapolation) {
            for (int32_t representation = 0; representation <= 3; ++representation) {
                settings.push_back(Setting{1, (extrapolation + 2 * representation) % 5, extrapolation,
                                           representation, (extrapolation + representation) % 3});
            }
            settings.push_back(Setting{3, (extrapolation + 1) % 5, extrapolation, extrapolation % 4,
                                       (extrapolation + 1) % 3});
        }
        return settings;
    }

    /// Five times what any search here explores when it ends.
    constexpr int64_t STATE_BUDGET = 100;

    struct TraceCriterion : ::testing::TestWithParam<Setting>
    {
        TraceCriterion() { resetModelTables(); }
        ~TraceCriterion() override { resetModelTables(); }
    };
}

TEST_P(TraceCriterion, EverySearchEndsWithTheKnownVerdict)
{
    const Setting setting = GetParam();
    for (const Model& modelEntry : MODELS) {
        SCOPED_TRACE(modelEntry.name);
        if (setting.extrapolation == 1 && !modelEntry.finiteWithoutExtrapolation) {
            continue;
        }
        KIVO::TimedAutomataSystem model;
        ASSERT_TRUE(parseSystemBuffer(modelEntry.text, &model, true));
        CheckerOptions options;
        options.traceKind = 2;
        options.traceCriterion = setting.criterion;
        options.order = setting.order;
        options.extrapolation = setting.extrapolation;
        options.representation = setting.representation;
        options.reduction = setting.reduction;
        options.hashsize = 16;
        options.verbose = true;  // the searches report every explored state to the job
        // Bit-state hashing compares no zones, so global time in the state
        // would make every state new: the fastest criterion does not apply,
        // and with it go the orders that follow it.
        const bool fastest = setting.criterion == 1 && setting.representation != 2;
        if (setting.criterion == 1 && setting.representation == 2 && setting.order >= 3) {
            try {
                base::Ref<ModelChecker> refused(new ModelChecker(&model, &options));
                ADD_FAILURE() << "an order by a criterion that does not apply is accepted";
            } catch (const SystemException& e) {
                EXPECT_STREQ("$Cannot_use_search_order_based_on_an_optimality_criterion_without_an_"
                             "optimality_criterion",
                             e.what());
            }
            continue;
        }
        base::Ref<ModelChecker> checker(new ModelChecker(&model, &options));
        ASSERT_FALSE(model.hasErrors()) << model.getErrors()[0].message;
        EXPECT_EQ(fastest, ClockInfo::getHiddenClock() >= 0);

        for (const Case& c : CASES) {
            if (std::string(c.model) != modelEntry.name) {
                continue;
            }
            SCOPED_TRACE(c.property);
            const base::Ref<TestJob> parsed = makeJob(*checker, c.property);
            ASSERT_TRUE(parsed);
            base::Ref<BudgetedJob> job(new BudgetedJob(*parsed, *checker, STATE_BUDGET));
            const bool deadlockQuery = std::string(c.property).find("deadlock") != std::string::npos;
            // Lower/upper extrapolation is exact for "E<>" and "A[]" without deadlock.
            const bool lowerUpperExact = job->kind <= 1 && !deadlockQuery;
            try {
                checker->run(job.get());
            } catch (const std::runtime_error& e) {
                // Under-approximation refuses an approximate extrapolation.
                EXPECT_TRUE(setting.representation == 2 && setting.extrapolation == 4 && !lowerUpperExact)
                    << e.what();
                EXPECT_FALSE(job->exhausted);
                continue;
            }
            if (job->exhausted) {
                ADD_FAILURE() << "the search went on past " << STATE_BUDGET << " states";
                continue;
            }

            const bool found = (job->kind == 1 || job->kind == 2) == c.satisfied;
            const int32_t exact = c.satisfied ? JOB_SATISFIED : JOB_NOT_SATISFIED;
            if (job->result == JOB_MAYBE_SATISFIED) {
                const bool mayApproximate = (setting.representation == 2 && !found)
                                            || setting.representation == 3
                                            || (setting.extrapolation == 4 && !lowerUpperExact);
                EXPECT_TRUE(mayApproximate) << "maybe under an exact setting";
                continue;
            }
            ASSERT_EQ(resultName(exact), std::string(resultName(job->result)));
            if (found) {
                ASSERT_TRUE(job->stem) << "a witness without its trace";
            }
            if (std::string(c.property) == "E<> P.G") {
                // The fastest path to G goes through H (time 2), the shortest
                // one directly (time 10).
                if (fastest) {
                    EXPECT_EQ(2u, job->stem->size());
                } else if (setting.criterion == 3) {
                    EXPECT_EQ(1u, job->stem->size());
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EverySetting, TraceCriterion, ::testing::ValuesIn(allSettings()),
                         [](const ::testing::TestParamInfo<Setting>& info) { return name(info.param); });

namespace
{
    /// The one DBM over t(0), x and #tau with the constraints (every clock >= 0 besides).
    dbm::fed_t zoneOf(std::vector<dbm::difference_constraint_t> constraints)
    {
        raw_t m[9];
        dbm_init_unbounded(m, 3);
        EXPECT_TRUE(dbm_constrain_many(m, 3, constraints.data(), constraints.size()));
        return dbm::fed_t(m, 3);
    }

    std::string zoneText(const dbm::fed_t& zone)
    {
        return dbm::to_string(zone, dbm::ClockNameList({"t0", "x", "tau"}));
    }
}

// The hidden clock of the fastest trace is read only through its lower
// bound: whatever stands for "extrapolation-filter" (also with extrapolation
// off), and the local max-bounds stage, which the checker replaces by the
// lower/upper one for a fastest trace, keep its lower bounds and drop its
// upper ones, which would otherwise grow round every loop that takes time.
// x keeps its bounds, all below the constants it is compared with.
TEST(HiddenClock, EveryExtrapolationKeepsOnlyItsLowerBounds)
{
    constexpr int32_t X = 1, TAU = 2;
    // In B: 1 <= x <= 2 and 2 <= #tau - x <= 4.
    const dbm::fed_t reached = zoneOf({{X, 0, dbm_bound_le(2)},
                                       {0, X, dbm_bound_le(-1)},
                                       {TAU, X, dbm_bound_le(4)},
                                       {X, TAU, dbm_bound_le(-2)}});
    const dbm::fed_t expected =
        zoneOf({{X, 0, dbm_bound_le(2)}, {0, X, dbm_bound_le(-1)}, {X, TAU, dbm_bound_le(-2)}});
    for (int32_t extrapolation = 0; extrapolation <= 4; ++extrapolation) {
        for (const char* name : {verifier::EXTRAPOLATION_FILTER, verifier::LOCAL_EXTRAPOLATION_FILTER}) {
            SCOPED_TRACE(::testing::Message() << "extrapolation " << extrapolation << ", " << name);
            resetModelTables();
            KIVO::TimedAutomataSystem model;
            ASSERT_TRUE(parseSystemBuffer(LOOP, &model, true));
            CheckerOptions options;
            options.traceKind = 2;
            options.traceCriterion = 1;
            options.extrapolation = extrapolation;
            base::Ref<ModelChecker> checker(new ModelChecker(&model, &options));
            ASSERT_EQ(TAU, ClockInfo::getHiddenClock());

            std::unique_ptr<SuccessorPairFilter> stage(
                checker->getFilterConfiguration().createAs<SuccessorPairFilter>(name));
            if (!stage) {
                ADD_FAILURE() << "no stage";
                continue;
            }
            std::vector<std::string> seen;
            std::unique_ptr<pipeline::Sink<successor_t>> sink(
                pipeline::makeSinkAdapter<successor_t>([&seen](successor_t* item) {
                    seen.push_back(zoneText(item->state->zone));
                    item->state->release();
                    return true;
                }));
            checker->configureSearch(stage.get());
            stage->connect(sink.get());
            stage->prepare();
            successor_t item{checker->getSystem()->getInitialState(), ConstEdgeArray::empty()};
            item.state->zone = reached;
            (void)stage->put(&item);
            EXPECT_EQ(std::vector<std::string>{zoneText(expected)}, seen);
        }
    }
    resetModelTables();
}
