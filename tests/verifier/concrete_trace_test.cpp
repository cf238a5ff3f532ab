// Concrete delays along symbolic paths. Every concrete trace is checked by
// replaying the model's edges with exact rational clock values, without the
// engine's zone operations: clock constraints of guards and invariants are
// tested at the point, resets land on it, and a state where time may not
// pass (committed or urgent location, urgent synchronisation enabled) must
// get delay 0. The traces come from the search itself, on the classic
// models, on small models with urgent channels, committed and urgent
// locations and strict bounds, and on random networks. Refinement is
// checked against hand-computed zones on a grid of sample points.

#include "checker_fixture.h"
#include "exact_number.h"

#include "dbm/bound.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/checkers/trace_generation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using model::Bug;
using model::ChannelInfo;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::Edge;
using model::ExpressionHandle;
using model::Location;
using model::Process;
using model::PublicState;
using model::resetModelTables;
using model::SymbolicState;
using model::System;
using model::VariableEntry;
using model::VariableInfo;

using namespace checker_test;
using verifier::backwardDelay;
using verifier::CheckerOptions;
using verifier::concatTraces;
using verifier::generateConcreteTrace;
using verifier::ModelChecker;
using verifier::Path;
using verifier::ProxyState;
using verifier::refinePath;
using verifier::ResetRecorder;

namespace
{
    /// The exact value of a finite double: its fraction as a 53-bit integer
    /// scaled by a power of two.
    Rational exact(double value)
    {
        int exponent = 0;
        const double fraction = std::frexp(value, &exponent);
        Rational result(static_cast<int64_t>(std::ldexp(fraction, 53)));
        exponent -= 53;
        if (exponent >= 0) {
            result *= Rational(Integer(1) << exponent);
        } else {
            result /= Rational(Integer(1) << -exponent);
        }
        return result;
    }

    /// One concrete state seen through the compiled guards, invariants and
    /// updates: a clock constraint holds or fails at the point, a reset sets
    /// the clock. No zone anywhere.
    class PointView : public PublicState
    {
    public:
        int32_t* getIntegers() override { return integers.data(); }
        int32_t* getMetaVariables() override { return metas.data(); }
        bool constrain(const dbm::difference_constraint_t* constraints, uint32_t n) override
        {
            for (uint32_t k = 0; k < n; ++k) {
                // value 2c + 1 is "<= c", 2c is "< c".
                const int32_t raw = constraints[k].value;
                const Rational bound((raw - (raw & 1)) / 2);
                const Rational difference = clocks[constraints[k].i] - clocks[constraints[k].j];
                if ((raw & 1) != 0 ? difference > bound : difference >= bound) {
                    return false;
                }
            }
            return true;
        }
        void resetClock(int32_t clock, int32_t value) override { clocks[clock] = value; }
        Location* getLocation(int32_t process) override { return locations[process]; }
        SymbolicState* getSymbolicState() override { return nullptr; }
        int32_t getTraceIndex() override { return -1; }

        std::vector<Rational> clocks;
        std::vector<int32_t> integers;
        std::vector<int32_t> metas;
        std::vector<Location*> locations;
    };

    /// A send and a receive on an urgent channel in two processes, or an
    /// urgent broadcast send, with their discrete guards true.
    bool urgentSynchronisationEnabled(PointView& view, const System& system)
    {
        std::vector<std::pair<int32_t, int32_t>> offers;  // (process, synchronisation value)
        for (const base::Ref<Process>& process : system.processes) {
            const Location* at = view.locations[static_cast<size_t>(process->index)];
            for (const base::Ref<Edge>& edge : process->outgoing[static_cast<size_t>(at->localIndex)]) {
                const int32_t sync = edge->sync->evaluate(view);
                if (sync == 0 || !ChannelInfo::get(std::abs(sync)).urgent || !edge->evaluateGuard(view)) {
                    continue;
                }
                if (sync > 0 && ChannelInfo::get(sync).broadcast) {
                    return true;
                }
                offers.emplace_back(process->index, sync);
            }
        }
        for (const auto& [p, s] : offers) {
            for (const auto& [q, t] : offers) {
                if (p != q && s + t == 0) {
                    return true;
                }
            }
        }
        return false;
    }

    bool invariantsHold(PointView& view)
    {
        for (Location* location : view.locations) {
            if (location->invariant && location->invariant->evaluate(view) == 0) {
                return false;
            }
        }
        return true;
    }

    std::string pointText(const std::vector<Rational>& clocks)
    {
        std::ostringstream out;
        for (size_t i = 1; i < clocks.size(); ++i) {
            out << (i > 1 ? ", " : "(") << ClockInfo::getName(static_cast<int32_t>(i)) << " = " << clocks[i];
        }
        out << ")";
        return out.str();
    }

    /// Replays the path's transitions from the initial locations and values
    /// with all clocks 0, spending each step's delay. Empty when the run is
    /// feasible and ends at valuation; otherwise the first fault, with the
    /// delays of the whole path.
    std::string replay(Path* last, System& system, const std::vector<double>& valuation)
    {
        std::vector<Path*> steps;
        for (Path* step = last->first(); step != nullptr; step = step->getSuccessor()) {
            steps.push_back(step);
        }
        std::ostringstream delays;
        for (Path* step : steps) {
            delays << " " << step->getDelay();
        }
        PointView view;
        view.clocks.assign(ClockInfo::size(), Rational(0));
        for (const VariableEntry& entry : VariableInfo::integers().getEntries()) {
            view.integers.push_back(entry.init);
        }
        for (const VariableEntry& entry : VariableInfo::metas().getEntries()) {
            view.metas.push_back(entry.init);
        }
        for (const base::Ref<Process>& process : system.processes) {
            view.locations.push_back(process->initialLocation);
        }
        for (size_t k = 0; k < steps.size(); ++k) {
            const Path& step = *steps[k];
            std::ostringstream where;
            where << "step " << k << " at " << pointText(view.clocks) << ", delays" << delays.str() << ": ";
            if (k > 0) {
                const ConstEdgeArray transition = step.getTransition();
                for (uint32_t i = 0; transition[i] != nullptr; ++i) {
                    const Edge& edge = *transition[i];
                    if (view.locations[static_cast<size_t>(edge.process->index)] != edge.source) {
                        return where.str() + "edge from another location";
                    }
                    if (!edge.evaluateGuard(view) || !edge.evaluateClockGuard(view)) {
                        return where.str() + "guard " + edge.guardText + " fails";
                    }
                }
                for (uint32_t i = 0; transition[i] != nullptr; ++i) {
                    view.locations[static_cast<size_t>(transition[i]->process->index)] =
                        transition[i]->target;
                }
                system.applyUpdates(view, transition);
            }
            SymbolicState& symbolic = *step.getState();
            for (size_t p = 0; p < view.locations.size(); ++p) {
                if (symbolic.locations[p] != view.locations[p]) {
                    return where.str() + "location differs from the path's";
                }
            }
            if (!std::equal(view.integers.begin(), view.integers.end(), symbolic.getIntegers())) {
                return where.str() + "values differ from the path's";
            }
            if (!invariantsHold(view)) {
                return where.str() + "invariant fails on entry";
            }
            const Rational delay = exact(step.getDelay());
            if (delay < 0) {
                return where.str() + "negative delay";
            }
            bool stopped = urgentSynchronisationEnabled(view, system);
            for (const Location* location : view.locations) {
                stopped = stopped || location->committed || location->urgent;
            }
            if (stopped && delay != 0) {
                return where.str() + "time passes where it may not";
            }
            for (size_t i = 1; i < view.clocks.size(); ++i) {
                view.clocks[i] += delay;
            }
            if (!invariantsHold(view)) {
                return where.str() + "invariant fails after the delay";
            }
        }
        for (size_t i = 1; i < view.clocks.size(); ++i) {
            if (view.clocks[i] != exact(valuation[i])) {
                return "the run ends at " + pointText(view.clocks) + ", delays" + delays.str();
            }
        }
        return "";
    }

    std::unique_ptr<KIVO::TimedAutomataSystem> loadText(const char* text)
    {
        auto model = std::make_unique<KIVO::TimedAutomataSystem>();
        EXPECT_TRUE(parseSystemBuffer(text, model.get(), true));
        EXPECT_FALSE(model->hasErrors());
        return model;
    }

    std::unique_ptr<KIVO::TimedAutomataSystem> loadFile(const std::string& file)
    {
        auto model = std::make_unique<KIVO::TimedAutomataSystem>();
        EXPECT_EQ(0, parseSystemXmlFile(file.c_str(), model.get(), true)) << file;
        EXPECT_FALSE(model->hasErrors()) << file;
        return model;
    }

    /// The symbolic path of the job's trace, as the server builds it.
    base::Ref<Path> pathOf(ModelChecker& checker, TestJob& job, ExpressionHandle* query)
    {
        *query = job.kind <= 3 ? checker.makeQuery(&job) : ExpressionHandle();
        SymbolicState* initial = checker.getSystem()->getInitialState();
        base::Ref<Path> last = checker.makePath(initial, concatTraces(job.stem, job.loop), *query);
        initial->release();
        return last;
    }

    /// A valuation of the last zone where the query holds (all of the zone
    /// without a query), from the zone library.
    std::vector<double> leavingValuation(Path* last, const ExpressionHandle& query)
    {
        SymbolicState* goal = last->getState()->clone();
        if (query && (query->evaluate(*goal) == 0 || goal->zone.isEmpty())) {
            goal->zone = last->getState()->zone;
        }
        std::vector<double> valuation(ClockInfo::size(), 0.0);
        goal->zone.clock_valuation(valuation);
        goal->release();
        return valuation;
    }

    /// Every trace the checker finds for the queries comes with concrete
    /// delays that replay; returns the number of traces checked.
    int32_t checkTraces(ModelChecker& checker, const std::vector<std::string>& queries)
    {
        int32_t checked = 0;
        for (const std::string& text : queries) {
            SCOPED_TRACE(text);
            base::Ref<TestJob> job = makeJob(checker, text);
            if (!job) {
                ADD_FAILURE() << "not a property";
                continue;
            }
            try {
                checker.run(job.get());
            } catch (const std::exception&) {
                continue;  // a search this trace option does not support
            }
            if (!job->stem) {
                continue;
            }
            ExpressionHandle query;
            base::Ref<Path> last = pathOf(checker, *job, &query);
            if (!last) {
                ADD_FAILURE() << "trace does not replay";
                continue;
            }
            const std::vector<double> valuation = leavingValuation(last.get(), query);
            try {
                generateConcreteTrace(last.get(), valuation);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "no concrete trace: " << e.what();
                continue;
            }
            EXPECT_EQ("", replay(last.get(), *checker.getSystem(), valuation));
            ++checked;
        }
        return checked;
    }

    /// The search's trace options: some trace in two orders, the shortest,
    /// the fastest.
    struct TraceSetting
    {
        const char* name;
        int32_t order;
        int32_t traceKind;
        int32_t traceCriterion;
    };

    const TraceSetting TRACE_SETTINGS[] = {
        {"some_breadth_first", 0, 1, 0},
        {"some_depth_first", 1, 1, 0},
        {"shortest", 0, 2, 3},
        {"fastest", 0, 2, 1},
    };

    struct ConcreteTrace : ::testing::TestWithParam<TraceSetting>
    {
        ConcreteTrace() { resetModelTables(); }
        ~ConcreteTrace() override { resetModelTables(); }

        /// A checker for the model under the parameter's trace option; null
        /// (after a skip note) when the option refuses the model.
        base::Ref<ModelChecker> checkerFor(KIVO::TimedAutomataSystem& model)
        {
            CheckerOptions options;
            options.order = GetParam().order;
            options.traceKind = GetParam().traceKind;
            options.traceCriterion = GetParam().traceCriterion;
            options.hashsize = 12;
            try {
                return base::Ref<ModelChecker>(new ModelChecker(&model, &options));
            } catch (const std::exception& e) {
                // The fastest trace refuses models with difference constraints.
                EXPECT_EQ(1, GetParam().traceCriterion) << e.what();
                return base::Ref<ModelChecker>();
            }
        }
    };

    // The classic models (and their variants) with every query of their
    // .queries file that has a witness or a counterexample.
    TEST_P(ConcreteTrace, SearchTracesOfTheModelsReplayWithTheirDelays)
    {
        const std::vector<std::string> files = {"generated/fischer_2",
                                                "generated/fischer_nonstrict_2",
                                                "generated/train_gate_2",
                                                "generated/csma_cd_2",
                                                "generated/csma_cd_binary_2",
                                                "generated/fddi_2",
                                                "generated/fischer_4",
                                                "generated/train_gate_4",
                                                "generated/csma_cd_4",
                                                "delayed_goal",
                                                "fischer_two",
                                                "train_gate_two",
                                                "zeno",
                                                "deadlock",
                                                "channel_priorities"};
        int32_t checked = 0;
        for (const std::string& file : files) {
            SCOPED_TRACE(file);
            resetModelTables();
            const std::string stem = std::string(ZALMIR_MODELS_DIR) + "/" + file;
            std::unique_ptr<KIVO::TimedAutomataSystem> model = loadFile(stem + ".xml");
            base::Ref<ModelChecker> checker = checkerFor(*model);
            if (!checker) {
                continue;
            }
            int64_t discreteStates = 0;
            std::vector<std::string> queries;
            for (const Query& query : readQueries(stem + ".queries", &discreteStates)) {
                // Only a witness or a counterexample has a trace.
                const bool existential =
                    query.text.compare(0, 3, "E<>") == 0 || query.text.compare(0, 3, "E[]") == 0;
                if (existential == query.satisfied) {
                    queries.push_back(query.text);
                }
            }
            checked += checkTraces(*checker, queries);
        }
        EXPECT_GE(checked, 20);
    }

    /// Time stops in the committed B, the urgent C and in D, where S may
    /// send on the urgent go and R may receive; x is set to 2 and y to 1;
    /// R waits in G for y in (2, 3). (A difference guard beside the
    /// non-zero resets would make every verdict "maybe", without a trace.)
    const char* const URGENT_MODEL =
        "urgent chan go; clock x, y; int[0,3] n;"
        " process S() { state A { x <= 5 }, B, C, D, E; commit B; urgent C; init A;"
        "   trans A -> B { guard x > 1; assign y = 0, n = n + 1; },"
        "         B -> C { assign x = 2; },"
        "         C -> D { guard y <= 0; },"
        "         D -> E { guard n == 1; sync go!; }; }"
        " process R() { state W, G { y < 3 }, F; init W;"
        "   trans W -> G { sync go?; assign y = 1; },"
        "         G -> F { guard y > 2 && x < 4; assign x = 0; }; }"
        " system S, R;";

    /// Strict bounds all the way: A is left in (0, 1), B is entered with y 0
    /// and left with y in (0, 1) and x in (1, 2); C is left with y in (1, 2)
    /// (x - y < 1 always holds), D exactly 3 after the start; n == 0 || x > 2
    /// is a guard with a discrete alternative.
    const char* const STRICT_MODEL =
        "clock x, y, z; int[0,1] n;"
        " process P() { state A { x < 1 }, B { y < 1 }, C { y < 2 }, D { z <= 3 }, E; init A;"
        "   trans A -> B { guard x > 0; assign y = 0; },"
        "         B -> C { guard x > 1 && y > 0; assign n = 1; },"
        "         C -> D { guard x - y < 1 && y > 1; assign y = 0; },"
        "         D -> E { guard z == 3 && (n == 0 || x > 2); }; }"
        " system P;";

    TEST_P(ConcreteTrace, SearchTracesThroughUrgentCommittedAndStrictStates)
    {
        struct Case
        {
            const char* model;
            std::vector<std::string> queries;
        };
        const std::vector<Case> cases = {
            {URGENT_MODEL,
             {"E<> R.F", "E<> R.G && y > 2", "E<> S.E && R.G", "A[] not (R.F && x == 0)", "E<> deadlock",
              "A[] R.G imply y < 2"}},
            {STRICT_MODEL, {"E<> P.E", "E<> P.C && x - y < 1 && y > 1", "A[] not P.D", "E<> P.B && y > 0"}},
        };
        int32_t checked = 0;
        for (const Case& c : cases) {
            resetModelTables();
            std::unique_ptr<KIVO::TimedAutomataSystem> model = loadText(c.model);
            base::Ref<ModelChecker> checker = checkerFor(*model);
            if (checker) {
                checked += checkTraces(*checker, c.queries);
            }
        }
        EXPECT_GE(checked, GetParam().traceCriterion == 1 ? 0 : 8);
    }

    /// A random network of two processes over clocks x, y, z: guards and
    /// invariants with strict and non-strict bounds up to 4, a committed or
    /// an urgent location, a channel and an urgent channel, and either
    /// difference guards or resets to 1 (both together make every verdict
    /// "maybe"). Each location's first edge leads on to the next, so that
    /// most are reached. The queries ask for every location, narrowed by a
    /// clock constraint or not, and for a safety property.
    struct RandomNetwork
    {
        std::string text;
        std::vector<std::string> queries;
    };

    RandomNetwork randomNetwork(std::mt19937& rng)
    {
        auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        const char* const clocks[] = {"x", "y", "z"};
        const char* const operators[] = {" < ", " <= ", " > ", " >= ", " == "};
        const bool differences = pick(2) == 0;
        auto atom = [&](bool difference) {
            const int i = pick(3);
            std::string text = clocks[i];
            if (difference) {
                text += std::string(" - ") + clocks[(i + 1 + pick(2)) % 3];
            }
            return text + operators[pick(4) == 0 ? 4 : pick(4)] + std::to_string(pick(4));
        };
        struct Shape
        {
            const char* name;
            const char* prefix;
            int locations;
            int edges;
            const char* direction;
        };
        const Shape shapes[] = {{"P", "L", 4, 6, "!"}, {"Q", "M", 3, 4, "?"}};
        RandomNetwork network;
        std::ostringstream text;
        text << "clock x, y, z; int[0,3] n; chan a; urgent chan u;";
        for (const Shape& shape : shapes) {
            text << " process " << shape.name << "() { state ";
            for (int l = 0; l < shape.locations; ++l) {
                text << (l > 0 ? ", " : "") << shape.prefix << l;
                if (pick(3) == 0) {
                    text << " { " << clocks[pick(3)] << (pick(2) == 0 ? " < " : " <= ") << 2 + pick(3)
                         << " }";
                }
            }
            text << ";";
            if (pick(3) == 0) {
                text << (pick(2) == 0 ? " commit " : " urgent ") << shape.prefix
                     << 1 + pick(shape.locations - 1) << ";";
            }
            text << " init " << shape.prefix << "0; trans ";
            for (int e = 0; e < shape.edges; ++e) {
                const int source = e < shape.locations ? e : pick(shape.locations);
                const int target = e < shape.locations ? (e + 1) % shape.locations : pick(shape.locations);
                const int sync = pick(8);  // 0: a, 1: u, else none
                text << (e > 0 ? ", " : "") << shape.prefix << source << " -> " << shape.prefix << target
                     << " {";
                std::vector<std::string> guard;
                if (sync != 1) {  // an urgent edge has no clock guard
                    for (int k = pick(3); k > 0; --k) {
                        guard.push_back(atom(differences && pick(3) == 0));
                    }
                }
                if (pick(5) == 0) {
                    guard.push_back("n != " + std::to_string(1 + pick(3)));
                }
                for (size_t g = 0; g < guard.size(); ++g) {
                    text << (g == 0 ? " guard " : " && ") << guard[g];
                }
                text << (guard.empty() ? "" : ";");
                if (sync < 2) {
                    text << " sync " << (sync == 0 ? "a" : "u") << shape.direction << ";";
                }
                std::vector<std::string> updates;
                for (const char* clock : clocks) {
                    if (pick(3) == 0) {
                        updates.push_back(std::string(clock)
                                          + (!differences && pick(3) == 0 ? " = 1" : " = 0"));
                    }
                }
                if (pick(3) == 0) {
                    updates.push_back("n = " + std::to_string(pick(4)));
                }
                for (size_t u = 0; u < updates.size(); ++u) {
                    text << (u == 0 ? " assign " : ", ") << updates[u];
                }
                text << (updates.empty() ? "" : ";") << " }";
            }
            text << "; }";
            for (int l = 1; l < shape.locations; ++l) {
                const std::string location = std::string(shape.name) + "." + shape.prefix + std::to_string(l);
                network.queries.push_back("E<> " + location);
                network.queries.push_back("E<> " + location + " && " + atom(pick(2) == 0));
            }
        }
        text << " system P, Q;";
        network.queries.push_back("A[] not (P.L3 && Q.M2)");
        network.text = text.str();
        return network;
    }

    // Every trace of random networks: their strict bounds, differences,
    // resets to 1 and time-stopping locations in every combination.
    TEST_P(ConcreteTrace, SearchTracesOfRandomNetworksReplayWithTheirDelays)
    {
        std::mt19937 rng(20240611);
        int32_t checked = 0;
        for (int n = 0; n < 30; ++n) {
            const RandomNetwork network = randomNetwork(rng);
            SCOPED_TRACE(network.text);
            resetModelTables();
            std::unique_ptr<KIVO::TimedAutomataSystem> model = loadText(network.text.c_str());
            if (model->hasErrors()) {
                continue;
            }
            base::Ref<ModelChecker> checker = checkerFor(*model);
            if (checker) {
                checked += checkTraces(*checker, network.queries);
            }
        }
        EXPECT_GE(checked, GetParam().traceCriterion == 1 ? 50 : 100);
    }

    INSTANTIATE_TEST_SUITE_P(EveryTraceOption, ConcreteTrace, ::testing::ValuesIn(TRACE_SETTINGS),
                             [](const ::testing::TestParamInfo<TraceSetting>& info) {
                                 return info.param.name;
                             });

    /// One checker with some trace over a model in the old syntax.
    struct PathFixture : ::testing::Test
    {
        std::unique_ptr<KIVO::TimedAutomataSystem> model;
        base::Ref<ModelChecker> checker;

        PathFixture() { resetModelTables(); }
        ~PathFixture() override
        {
            checker = base::Ref<ModelChecker>();
            resetModelTables();
        }

        /// The path of the query's trace.
        base::Ref<Path> pathTo(const char* text, const char* property)
        {
            model = loadText(text);
            CheckerOptions options;
            options.traceKind = 1;
            options.hashsize = 12;
            checker = new ModelChecker(model.get(), &options);
            base::Ref<TestJob> job = makeJob(*checker, property);
            EXPECT_TRUE(job);
            checker->run(job.get());
            EXPECT_TRUE(job->stem);
            ExpressionHandle query;
            return pathOf(*checker, *job, &query);
        }
    };

    /// A is left at x in [1, 3] with x reset, C is entered when x > 2 after
    /// B was entered.
    const char* const SIMPLE_MODEL =
        "clock x; process P() { state A { x <= 3 }, B, C; init A;"
        " trans A -> B { guard x >= 1; assign x = 0; }, B -> C { guard x > 2; }; }"
        " system P;";

    std::vector<double> delaysOf(Path* last)
    {
        std::vector<double> delays;
        for (Path* step = last->first(); step != nullptr; step = step->getSuccessor()) {
            delays.push_back(step->getDelay());
        }
        return delays;
    }

    // Leaving C at x = 5: C's entry needs x > 2 with B's zone unbounded, so
    // the largest delay below the strict bound, 2.5; B was entered at 0; A
    // is left at the lowest x its guard allows.
    TEST_F(PathFixture, DelaysAreWrittenFromTheLastStepBack)
    {
        base::Ref<Path> last = pathTo(SIMPLE_MODEL, "E<> P.C");
        ASSERT_TRUE(last);
        EXPECT_EQ(std::vector<double>({0, 0, 0}), delaysOf(last.get())) << "0 before the walk";
        generateConcreteTrace(last.get(), {0.0, 5.0});
        EXPECT_EQ(std::vector<double>({1, 2.5, 2.5}), delaysOf(last.get()));
        EXPECT_EQ("", replay(last.get(), *checker->getSystem(), {0.0, 5.0}));
        generateConcreteTrace(last.get(), {0.0, 2.25});
        EXPECT_EQ(std::vector<double>({1, 2.25, 0}), delaysOf(last.get())) << "left before x reaches 3";
        EXPECT_EQ("", replay(last.get(), *checker->getSystem(), {0.0, 2.25}));
    }

    // Regression: a valuation outside the last zone, or a guard that the
    // walk finds failing, gave delays anyway (leaving C at x = 2 gave delays
    // 1, 2 and 0, and B -> C taken at x = 2).
    TEST_F(PathFixture, InfeasibleTracesAreBugsAndKeepTheirDelays)
    {
        base::Ref<Path> last = pathTo(SIMPLE_MODEL, "E<> P.C");
        ASSERT_TRUE(last);
        generateConcreteTrace(last.get(), {0.0, 5.0});
        const std::vector<double> before = delaysOf(last.get());
        auto expectInfeasible = [&](const std::vector<double>& valuation, const char* message) {
            try {
                generateConcreteTrace(last.get(), valuation);
                ADD_FAILURE() << "no exception for " << valuation[1];
            } catch (const Bug& e) {
                EXPECT_STREQ(message, e.what());
            }
            EXPECT_EQ(before, delaysOf(last.get()));
        };
        expectInfeasible({0.0, 2.0}, "Trace appears to be infeasible");  // C needs x > 2
        expectInfeasible({0.0, -1.0}, "Trace appears to be infeasible");
        expectInfeasible({0.0, std::nan("")}, "Trace appears to be infeasible");
        expectInfeasible({0.0, 5.0, 1.0}, "Clock valuation of the wrong dimension");

        // A's zone cut above its guard: A -> B, which resets x, is never enabled.
        dbm::fed_t& zoneOfA = last->first()->getState()->zone;
        ASSERT_TRUE(zoneOfA.add_constraint(1, 0, dbm_bound_lt(1)));
        expectInfeasible({0.0, 5.0}, "Trace appears to be infeasible");
    }

    /// n passes of a loop that needs x > 1 and resets x; y counts the time.
    std::string loopModel(int32_t passes)
    {
        return "int[0,100] n; clock x, y; process P() { state A; init A;"
               " trans A -> A { guard x > 1 && n < "
               + std::to_string(passes) + "; assign x = 0, n = n + 1; }; } system P;";
    }

    // Leaving the last state at y = passes + 1 leaves each pass, walking
    // back, half of what is left above 1: 1.5, 1.25, 1.125, ... Some fifty
    // passes need more bits than a double holds; then the walk gets no value
    // for x where the guard and the entry meet, and says so rather than
    // give delays without a run.
    TEST_F(PathFixture, HalvingBelowAStrictBoundStopsAtTheDoublesLimit)
    {
        struct Case
        {
            int32_t passes;
            bool replays;
        };
        for (const Case c : {Case{3, true}, Case{49, true}, Case{60, false}}) {
            SCOPED_TRACE(c.passes);
            checker = base::Ref<ModelChecker>();
            resetModelTables();
            const std::string text = loopModel(c.passes);
            base::Ref<Path> last = pathTo(text.c_str(), ("E<> n == " + std::to_string(c.passes)).c_str());
            ASSERT_TRUE(last);
            const std::vector<double> valuation = {0.0, 0.0, c.passes + 1.0};
            if (c.replays) {
                generateConcreteTrace(last.get(), valuation);
                EXPECT_EQ("", replay(last.get(), *checker->getSystem(), valuation));
                EXPECT_EQ(1.5, last->getPredecessor()->getDelay()) << "the last pass";
            } else {
                EXPECT_THROW(generateConcreteTrace(last.get(), valuation), std::out_of_range);
                const std::vector<double> delays = delaysOf(last.get());
                EXPECT_TRUE(std::all_of(delays.begin(), delays.end(), [](double d) { return d == 0; }));
            }
        }
    }

    TEST_F(PathFixture, WithoutClocksNothingHappens)
    {
        base::Ref<Path> last = pathTo("int[0,2] i; process P() { state A, B; init A;"
                                      " trans A -> B { assign i = 2; }; } system P;",
                                      "E<> P.B");
        ASSERT_TRUE(last);
        ASSERT_EQ(1u, ClockInfo::size());
        generateConcreteTrace(last.get(), {});
        EXPECT_EQ(std::vector<double>({0, 0}), delaysOf(last.get()));
    }

    /// x <= 10 in A; A -> B at x >= 2 resets y; B (y <= 3) -> U at x <= 4;
    /// U is urgent; U -> C at y >= 1.
    const char* const REFINE_MODEL =
        "clock x, y; process P() { state A { x <= 10 }, B { y <= 3 }, U, C; urgent U; init A;"
        " trans A -> B { guard x >= 2; assign y = 0; }, B -> U { guard x <= 4; },"
        " U -> C { guard y >= 1; }; } system P;";

    // The refined zones, computed by hand: a step keeps the valuations from
    // which time (none in the urgent U) and the transition lead into the
    // next step's refined zone.
    TEST_F(PathFixture, RefinementKeepsExactlyTheValuationsThatReachTheGoal)
    {
        base::Ref<Path> last = pathTo(REFINE_MODEL, "E<> P.C");
        ASSERT_TRUE(last);
        using Zone = std::function<bool(double, double)>;
        const std::vector<Zone> forward = {
            [](double x, double y) { return x == y && x <= 10; },
            [](double x, double y) { return y <= 3 && x - y >= 2 && x - y <= 10; },
            [](double x, double y) { return x <= 4 && x - y >= 2 && y <= 2; },
            [](double x, double y) { return y >= 1 && x - y >= 2 && x - y <= 3; },
        };
        const std::vector<Zone> refined = {
            [](double x, double y) { return x == y && x <= 3; },
            [](double x, double y) { return x <= 4 && x - y >= 2 && x - y <= 3; },
            [](double x, double y) { return y >= 1 && y <= 2 && x <= 4 && x - y >= 2 && x - y <= 3; },
            forward[3],
        };
        auto compare = [&](const std::vector<Zone>& expected, const char* what) {
            int32_t k = 0;
            for (Path* step = last->first(); step != nullptr; step = step->getSuccessor(), ++k) {
                for (double x = 0; x <= 12; x += 0.25) {
                    for (double y = 0; y <= 12; y += 0.25) {
                        const double point[] = {0, x, y};
                        ASSERT_EQ(expected[static_cast<size_t>(k)](x, y),
                                  step->getState()->zone.contains_point(point, 3))
                            << what << " step " << k << " at x = " << x << ", y = " << y;
                    }
                }
            }
            EXPECT_EQ(4, k);
        };
        compare(forward, "forward");
        refinePath(last.get());
        compare(refined, "refined");
        // Every valuation of the refined first zone leads on: the concrete
        // trace from the goal's far corner starts there.
        generateConcreteTrace(last.get(), {0.0, 7.0, 4.0});
        EXPECT_EQ("", replay(last.get(), *checker->getSystem(), {0.0, 7.0, 4.0}));
    }

    // Over a single clock x, then over x and y: the delay that takes the
    // valuation back onto a non-strict lower bound, or, below a strict one,
    // halfway to the next whole value a clock reaches (none when the
    // valuation is nearer than that).
    TEST(BackwardDelay, SlackAboveTheLowerBoundsHalvedBelowAStrictOne)
    {
        struct Case
        {
            const char* name;
            std::vector<dbm::difference_constraint_t> zone;
            std::vector<double> valuation;  // its size is the dimension
            double expected;
        };
        const std::vector<Case> cases = {
            {"x >= 2", {{0, 1, dbm_bound_le(-2)}}, {0, 5}, 3},
            {"x > 2", {{0, 1, dbm_bound_lt(-2)}}, {0, 5}, 2.5},
            {"x > 2, before x reaches 3", {{0, 1, dbm_bound_lt(-2)}}, {0, 2.3}, 0},
            {"x > 2, nearer", {{0, 1, dbm_bound_lt(-2)}}, {0, 2.25}, 0},
            {"x in (1, 3)", {{0, 1, dbm_bound_lt(-1)}, {1, 0, dbm_bound_lt(3)}}, {0, 5}, 3.5},
            {"x in (1, 2)", {{0, 1, dbm_bound_lt(-1)}, {1, 0, dbm_bound_lt(2)}}, {0, 2.125}, 0.625},
            {"x <= 3 forces a delay", {{1, 0, dbm_bound_le(3)}}, {0, 4, 9}, 4},
            {"the smaller slack", {{0, 1, dbm_bound_le(-1)}, {0, 2, dbm_bound_le(-3)}}, {0, 6, 5}, 2},
            // From (2, 0.6) y reaches 1 first, after 0.4: the entry is 0.2 above.
            {"x > 2, y >= 0, y's fraction", {{0, 1, dbm_bound_lt(-2)}}, {0, 5, 3.6}, 2.8},
            {"equal slacks, the later bound strict",
             {{0, 1, dbm_bound_le(-2)}, {0, 2, dbm_bound_lt(-3)}},
             {0, 5, 6},
             2.5},
            {"equal slacks, the earlier bound strict",
             {{0, 1, dbm_bound_lt(-2)}, {0, 2, dbm_bound_le(-3)}},
             {0, 5, 6},
             2.5},
            {"equal slacks, both non-strict",
             {{0, 1, dbm_bound_le(-2)}, {0, 2, dbm_bound_le(-3)}},
             {0, 5, 6},
             3},
        };
        for (const Case& c : cases) {
            dbm::fed_t zone(static_cast<uint32_t>(c.valuation.size()));
            zone.make_unbounded();
            ASSERT_TRUE(zone.add_constraints(c.zone.data(), c.zone.size())) << c.name;
            EXPECT_DOUBLE_EQ(c.expected, backwardDelay(zone.getList()->dbm, c.valuation)) << c.name;
        }
        dbm::fed_t zone(3);
        zone.make_unbounded();
        try {
            (void)backwardDelay(zone.getList()->dbm, {0, 1});
            ADD_FAILURE() << "no exception";
        } catch (const Bug& e) {
            EXPECT_STREQ("Clock valuation of the wrong dimension", e.what());
        }
    }

    /// A state of a one-process model with clocks x, y and integers i, j.
    struct DecoratorFixture : PathFixture
    {
        SymbolicState* state = nullptr;

        void SetUp() override
        {
            model = loadText("clock x, y; int[0,9] i, j; process P() { state A; init A; } system P;");
            CheckerOptions options;
            checker = new ModelChecker(model.get(), &options);
            state = checker->getSystem()->getInitialState();
            state->delay();
            state->getIntegers()[0] = 4;
        }
        void TearDown() override { state->release(); }
    };

    TEST_F(DecoratorFixture, ProxyStateActsOnItsOwnZoneOnly)
    {
        const dbm::fed_t original = state->zone;
        dbm::fed_t own = state->zone;
        ProxyState proxy(*state, &own);
        const dbm::difference_constraint_t atLeastTwo{0, 1, dbm_bound_le(-2)};
        EXPECT_TRUE(proxy.constrain(&atLeastTwo, 1));
        proxy.resetClock(2, 3);
        EXPECT_TRUE((state->zone.relation_exact(original) == 3)) << "the wrapped zone is untouched";
        const double inside[] = {0, 2.5, 3};
        const double outside[] = {0, 1.5, 3};
        EXPECT_TRUE(own.contains_point(inside, 3));
        EXPECT_FALSE(own.contains_point(outside, 3));
        const dbm::difference_constraint_t belowOne{1, 0, dbm_bound_lt(1)};
        EXPECT_FALSE(proxy.constrain(&belowOne, 1));
        EXPECT_TRUE(own.isEmpty());
        // Values and locations are the wrapped state's, the symbolic state nobody's.
        EXPECT_EQ(state->getIntegers(), proxy.getIntegers());
        EXPECT_EQ(state->locations[0], proxy.getLocation(0));
        EXPECT_EQ(nullptr, proxy.getSymbolicState());
    }

    TEST_F(DecoratorFixture, ResetRecorderFlagsAndCountsEachClockOnce)
    {
        int32_t integers[2];
        int32_t metas[1];
        bool flags[3] = {false, false, false};
        int32_t count = 0;
        const dbm::fed_t original = state->zone;
        ResetRecorder recorder(*state, integers, metas, flags, &count);
        recorder.resetClock(2, 0);
        recorder.resetClock(2, 5);
        recorder.getIntegers()[1] = 7;
        const dbm::difference_constraint_t none{1, 0, dbm_bound_lt(0)};
        EXPECT_TRUE(recorder.constrain(&none, 1)) << "constraints are ignored";
        EXPECT_EQ(1, count);
        EXPECT_FALSE(flags[1]);
        EXPECT_TRUE(flags[2]);
        EXPECT_EQ(4, recorder.getIntegers()[0]);
        EXPECT_EQ(0, state->getIntegers()[1]) << "updates go to the copies";
        EXPECT_TRUE((state->zone.relation_exact(original) == 3));
        recorder.resetClock(1, 2);
        EXPECT_EQ(2, count);
    }
}
