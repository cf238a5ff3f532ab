// Random small networks of two processes, checked under every search order,
// representation, extrapolation and reduction against an independent
// truth: the networks use only non-strict clock constraints, so the discrete
// states reachable with dense time are exactly those reachable with integer
// delays, which a plain breadth-first search over integer clock values
// (capped above the largest constant) finds here. The queries have no clock
// constraints: every verdict of an exact representation is exact, and those
// of bit-state hashing and the convex hull are what their approximations
// allow. The same executable also runs with the byte-code optimiser off (see
// CMakeLists.txt).

#include "checker_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using model::Edge;

using namespace checker_test;
using verifier::CheckerOptions;
using verifier::JOB_NOT_SATISFIED;
using verifier::JOB_SATISFIED;
using verifier::ModelChecker;

namespace
{
    constexpr int LOCATIONS = 3;
    constexpr int CLOCK_CAP = 4;  // one above the largest constant (3)

    /// The discrete part and the integer clock values.
    struct Point
    {
        std::array<int, 2> location;
        int v;
        std::array<int, 2> w;
        std::array<int, 2> clock;  // x, y
        bool operator<(const Point& o) const
        {
            return std::tie(location, v, w, clock) < std::tie(o.location, o.v, o.w, o.clock);
        }
    };

    struct ClockTest
    {
        int clock;  // -1: none
        int op;     // 0 <=, 1 >=, 2 ==
        int bound;
        bool holds(const Point& p) const
        {
            if (clock < 0) {
                return true;
            }
            const int c = p.clock[clock];
            return op == 0 ? c <= bound : op == 1 ? c >= bound : c == bound;
        }
        std::string text() const
        {
            static const char* const ops[] = {" &lt;= ", " &gt;= ", " == "};
            return std::string(clock == 0 ? "x" : "y") + ops[op] + std::to_string(bound);
        }
    };

    struct Edge
    {
        int source, target;
        ClockTest guard;
        int intGuard;  // -1 none, else v == intGuard
        int sync;      // 0 none, 1 a! or a? (by process)
        std::array<bool, 2> reset;
        int update;  // -1 none; process 0: 0..3 v = k, 4 v = (v + 1) % 4, 5 w[0] = v; process 1: 0..3 w[1] = k
    };

    struct Network
    {
        std::array<std::array<ClockTest, LOCATIONS>, 2> invariant;
        std::array<std::vector<Edge>, 2> edges;

        bool invariantsHold(const Point& p) const
        {
            return invariant[0][p.location[0]].holds(p) && invariant[1][p.location[1]].holds(p);
        }

        /// Guards are read before either update; the sender updates first.
        void take(int process, const Edge& e, Point& p) const
        {
            p.location[process] = e.target;
            for (int c = 0; c < 2; ++c) {
                if (e.reset[c]) {
                    p.clock[c] = 0;
                }
            }
            if (e.update < 0) {
                return;
            }
            if (process == 1) {
                p.w[1] = e.update;
            } else if (e.update < 4) {
                p.v = e.update;
            } else if (e.update == 4) {
                p.v = (p.v + 1) % 4;
            } else {
                p.w[0] = p.v;
            }
        }

        bool enabled(int process, const Edge& e, const Point& p) const
        {
            return e.source == p.location[process] && e.guard.holds(p)
                   && (e.intGuard < 0 || p.v == e.intGuard);
        }

        /// Every point reachable with integer delays.
        std::set<Point> reachable() const
        {
            std::set<Point> seen;
            std::vector<Point> work{Point{{0, 0}, 0, {0, 0}, {0, 0}}};
            seen.insert(work[0]);
            auto visit = [&](const Point& p) {
                if (invariantsHold(p) && seen.insert(p).second) {
                    work.push_back(p);
                }
            };
            while (!work.empty()) {
                const Point p = work.back();
                work.pop_back();
                Point later = p;
                for (int c = 0; c < 2; ++c) {
                    later.clock[c] = std::min(p.clock[c] + 1, CLOCK_CAP);
                }
                visit(later);
                for (int process = 0; process < 2; ++process) {
                    for (const Edge& e : edges[process]) {
                        if (e.sync == 0 && enabled(process, e, p)) {
                            Point next = p;
                            take(process, e, next);
                            visit(next);
                        }
                    }
                }
                for (const Edge& send : edges[0]) {
                    for (const Edge& receive : edges[1]) {
                        if (send.sync != 0 && receive.sync != 0 && enabled(0, send, p)
                            && enabled(1, receive, p)) {
                            Point next = p;
                            take(0, send, next);
                            take(1, receive, next);
                            visit(next);
                        }
                    }
                }
            }
            return seen;
        }

        /// The document; progress (a progress clause, or empty) ends the system
        /// line, and extra declarations follow the network's own.
        std::string xml(const std::string& progress = "", const std::string& extra = "") const
        {
            std::ostringstream out;
            out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta>\n<declaration>clock x, y; int[0,3] v; "
                   "int[0,3] w[2]; chan a;"
                << extra << "</declaration>\n";
            for (int process = 0; process < 2; ++process) {
                out << "<template><name>P" << process << "</name>\n";
                for (int l = 0; l < LOCATIONS; ++l) {
                    out << "<location id=\"l" << l << "\"><name>L" << l << "</name>";
                    if (invariant[process][l].clock >= 0) {
                        out << "<label kind=\"invariant\">" << invariant[process][l].text() << "</label>";
                    }
                    out << "</location>\n";
                }
                out << "<init ref=\"l0\"/>\n";
                for (const Edge& e : edges[process]) {
                    out << "<transition><source ref=\"l" << e.source << "\"/><target ref=\"l" << e.target
                        << "\"/>";
                    std::string guard;
                    if (e.guard.clock >= 0) {
                        guard = e.guard.text();
                    }
                    if (e.intGuard >= 0) {
                        guard += (guard.empty() ? "" : " &amp;&amp; ") + std::string("v == ")
                                 + std::to_string(e.intGuard);
                    }
                    if (!guard.empty()) {
                        out << "<label kind=\"guard\">" << guard << "</label>";
                    }
                    if (e.sync != 0) {
                        out << "<label kind=\"synchronisation\">a" << (process == 0 ? "!" : "?")
                            << "</label>";
                    }
                    std::vector<std::string> updates;
                    if (e.reset[0]) {
                        updates.push_back("x = 0");
                    }
                    if (e.reset[1]) {
                        updates.push_back("y = 0");
                    }
                    if (e.update >= 0) {
                        if (process == 1) {
                            updates.push_back("w[1] = " + std::to_string(e.update));
                        } else if (e.update < 4) {
                            updates.push_back("v = " + std::to_string(e.update));
                        } else if (e.update == 4) {
                            updates.push_back("v = (v + 1) % 4");
                        } else {
                            updates.push_back("w[0] = v");
                        }
                    }
                    if (!updates.empty()) {
                        out << "<label kind=\"assignment\">";
                        for (size_t k = 0; k < updates.size(); ++k) {
                            out << (k == 0 ? "" : ", ") << updates[k];
                        }
                        out << "</label>";
                    }
                    out << "</transition>\n";
                }
                out << "</template>\n";
            }
            out << "<system>system P0, P1;" << (progress.empty() ? "" : " ") << progress
                << "</system>\n</nta>\n";
            return out.str();
        }
    };

    /// With widening, one process also gets a loop that widens a zone on each
    /// pass: L (l1 or l2) has the invariant c <= 1 and a self-loop resetting c
    /// only, so the bound of the other clock d grows by one a pass. L is
    /// entered from l0 with both clocks reset and left for the other location
    /// when d >= 3, which only the zone after the second pass reaches: the
    /// third of a chain of states of one discrete part, each swallowing the
    /// one before once that was explored.
    Network randomNetwork(std::mt19937& rng, bool widening = false)
    {
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        auto clockTest = [&](bool upperOnly) {
            ClockTest t{pick(2), upperOnly ? 0 : pick(3), upperOnly ? 1 + pick(3) : pick(4)};
            return t;
        };
        Network n;
        for (int process = 0; process < 2; ++process) {
            for (int l = 0; l < LOCATIONS; ++l) {
                n.invariant[process][l] = pick(3) == 0 && l != 0 ? clockTest(true) : ClockTest{-1, 0, 0};
            }
            const int count = 3 + pick(3);
            for (int k = 0; k < count; ++k) {
                Edge e;
                e.source = k < LOCATIONS ? k : pick(LOCATIONS);
                e.target = pick(LOCATIONS);
                e.guard = pick(3) != 0 ? clockTest(false) : ClockTest{-1, 0, 0};
                e.intGuard = pick(4) == 0 ? pick(4) : -1;
                e.sync = pick(4) == 0 ? 1 : 0;
                e.reset = {pick(2) == 0, pick(3) == 0};
                e.update = pick(2) == 0 ? (process == 0 ? pick(6) : pick(4)) : -1;
                n.edges[process].push_back(e);
            }
        }
        if (widening) {
            const int process = pick(2), loop = 1 + pick(2), c = pick(2);
            const ClockTest none{-1, 0, 0};
            n.invariant[process][loop] = ClockTest{c, 0, 1};
            auto& edges = n.edges[process];
            edges.push_back(Edge{0, loop, none, -1, 0, {true, true}, -1});
            edges.push_back(Edge{loop, loop, none, -1, 0, {c == 0, c == 1}, -1});
            edges.push_back(Edge{loop, 3 - loop, ClockTest{1 - c, 1, 3}, -1, 0, {false, false}, -1});
        }
        return n;
    }

    /// Reachability, safety and quantified queries with their verdicts on
    /// the reachable points.
    std::vector<Query> queriesFor(const std::set<Point>& reachable, std::mt19937& rng)
    {
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
        auto exists = [&](const std::function<bool(const Point&)>& f) {
            for (const Point& p : reachable) {
                if (f(p)) {
                    return true;
                }
            }
            return false;
        };
        std::vector<Query> queries;
        for (int process = 0; process < 2; ++process) {
            for (int l = 1; l < LOCATIONS; ++l) {
                queries.push_back({"E<> P" + std::to_string(process) + ".L" + std::to_string(l),
                                   exists([=](const Point& p) { return p.location[process] == l; })});
            }
        }
        for (int k = 0; k < 3; ++k) {
            const int l0 = pick(LOCATIONS), l1 = pick(LOCATIONS), value = pick(4);
            queries.push_back({"E<> P0.L" + std::to_string(l0) + " && P1.L" + std::to_string(l1)
                                   + " && v == " + std::to_string(value),
                               exists([=](const Point& p) {
                                   return p.location[0] == l0 && p.location[1] == l1 && p.v == value;
                               })});
            queries.push_back(
                {"A[] !(P0.L" + std::to_string(l0) + " && P1.L" + std::to_string(l1) + ")",
                 !exists([=](const Point& p) { return p.location[0] == l0 && p.location[1] == l1; })});
            // A premise part free of the bound variable, then one that is not.
            const int a = pick(4), b = pick(4), c = pick(4);
            queries.push_back({"A[] forall (i : int[0,1]) !(v == " + std::to_string(a) + " && w[i] == "
                                   + std::to_string(b) + ") || w[1 - i] != " + std::to_string(c),
                               !exists([=](const Point& p) {
                                   for (int i = 0; i < 2; ++i) {
                                       if (p.v == a && p.w[i] == b && p.w[1 - i] == c) {
                                           return true;
                                       }
                                   }
                                   return false;
                               })});
            queries.push_back({"E<> exists (i : int[0,1]) w[i] == " + std::to_string(b) + " && !(v != "
                                   + std::to_string(a) + " || P" + std::to_string(k % 2) + ".L0)",
                               exists([=](const Point& p) {
                                   return (p.w[0] == b || p.w[1] == b) && p.v == a && p.location[k % 2] != 0;
                               })});
        }
        return queries;
    }

    struct Setting
    {
        int32_t order, extrapolation, representation, reduction;
    };

    constexpr int ROUNDS = 30;

    /// Progress measures change only the order in which a search meets the
    /// states (the sweep-line list), never a verdict. v and w[0] fall back
    /// as well as rise, so every measure here meets regress edges; a guarded
    /// measure is minus infinity where its guard is false.
    const char* const PROGRESS_CLAUSES[] = {
        "progress { v; }",
        "progress { 3 - v; }",
        "progress { v == 2 : w[0]; w[1]; }",
        "progress { w[0]; v &gt;= 1 : 3 - v; }",
    };

    /// One random network with its truth.
    struct Round
    {
        std::string document;
        std::string progressDocument;  ///< the same network with a progress clause
        std::vector<Query> queries;
        std::vector<Setting> settings;
    };

    /// Every round, drawn once per process from one generator in turn: a
    /// round's network and queries depend on the draws of the rounds before
    /// it, and drawing them with the integer-time search is cheap next to
    /// checking them.
    const std::vector<Round>& rounds()
    {
        static const std::vector<Round> all = [] {
            std::mt19937 rng(20261214);
            std::vector<Round> drawn;
            for (int round = 0; round < ROUNDS; ++round) {
                const Network network = randomNetwork(rng);
                Round r;
                r.document = network.xml();
                r.progressDocument = network.xml(PROGRESS_CLAUSES[round % 4]);
                r.queries = queriesFor(network.reachable(), rng);
                // Every order and exact representation on each network; the
                // extrapolations and reductions take turns.
                for (int32_t order : {0, 1, 2}) {
                    for (int32_t representation : {0, 1}) {
                        r.settings.push_back(Setting{order, std::array<int32_t, 3>{0, 2, 4}[round % 3],
                                                     representation, (round / 3) % 2});
                    }
                }
                drawn.push_back(std::move(r));
            }
            return drawn;
        }();
        return all;
    }

    /// A search on these networks explores fewer than a hundred states; one
    /// that goes on far beyond that (a wrong inclusion answer can make it run
    /// forever) fails here instead of hanging the suite.
    constexpr int64_t STATE_BUDGET = 100000;

    /// The verdict of every query of the round, in order, on one checker built
    /// for the document under the setting: with reuse a later query may run on
    /// the search an earlier one left.
    std::vector<std::string> verdictsInOneSession(const std::vector<Query>& queries,
                                                  const std::string& document, const Setting& s, bool reuse,
                                                  int32_t hashsize = 12)
    {
        std::vector<std::string> verdicts;
        KIVO::TimedAutomataSystem model;
        EXPECT_EQ(0, parseSystemXmlBuffer(document.c_str(), &model, true));
        if (model.hasErrors()) {
            ADD_FAILURE() << model.getErrors()[0].message;
            return verdicts;
        }
        CheckerOptions options;
        options.order = s.order;
        options.extrapolation = s.extrapolation;
        options.representation = s.representation;
        options.reduction = s.reduction;
        options.hashsize = hashsize;
        options.reuse = reuse;
        options.verbose = true;  // every explored state reaches the job's budget
        base::Ref<ModelChecker> checker(new ModelChecker(&model, &options));
        if (model.hasErrors()) {
            ADD_FAILURE() << model.getErrors()[0].message;
            return verdicts;
        }
        for (const Query& query : queries) {
            std::string message;
            const base::Ref<TestJob> parsed = makeJob(*checker, query.text, &message);
            if (!parsed) {
                ADD_FAILURE() << query.text << ": " << message;
                return verdicts;
            }
            const base::Ref<BudgetedJob> job(new BudgetedJob(*parsed, *checker, STATE_BUDGET));
            checker->run(job.get());
            if (job->exhausted) {
                ADD_FAILURE() << query.text << ": the search went on past " << STATE_BUDGET << " states";
                return verdicts;
            }
            verdicts.push_back(resultName(job->result));
        }
        return verdicts;
    }

    std::string settingText(const Setting& s, bool reuse)
    {
        return "order " + std::to_string(s.order) + " extrapolation " + std::to_string(s.extrapolation)
               + " representation " + std::to_string(s.representation) + " reduction "
               + std::to_string(s.reduction) + (reuse ? " reuse" : "");
    }

    /// Each verdict against the expected one, named by its query.
    void expectSameVerdicts(const std::vector<Query>& queries, const std::vector<std::string>& expected,
                            const std::vector<std::string>& actual)
    {
        ASSERT_EQ(expected.size(), actual.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(expected[k], actual[k]) << queries[k].text;
        }
    }

    struct RandomNetworks : ::testing::TestWithParam<int>
    {
    };

    void expectTruthInOneSession(const Round& r, const std::string& document, const Setting& s, bool reuse)
    {
        SCOPED_TRACE(settingText(s, reuse));
        std::vector<std::string> truth;
        for (const Query& query : r.queries) {
            truth.push_back(resultName(query.satisfied ? JOB_SATISFIED : JOB_NOT_SATISFIED));
        }
        expectSameVerdicts(r.queries, truth, verdictsInOneSession(r.queries, document, s, reuse));
    }

    // ------------------------------------------------------------------------
    // Networks with a loop that widens a zone on each pass (see randomNetwork)

    constexpr int WIDENING_ROUNDS = 24;

    /// Measures under which every state lies in one layer of the sweep-line
    /// search: the plain search and the sweep must meet the same states in the
    /// same order. u is declared for its measure and never changed.
    const char* const CONSTANT_MEASURES[] = {"progress { 1; }", "progress { u; }"};
    const char* const UNCHANGED_VARIABLE = " int[0,3] u = 2;";

    /// Large enough that no two states of one search share a bit, so that
    /// bit-state hashing finds every reachable state.
    constexpr int32_t WIDE_HASHSIZE = 22;

    struct WideningRound
    {
        std::string document;
        std::vector<std::string> measuredDocuments;  ///< one per constant measure
        std::vector<Query> queries;
        /// Each with the reuse it runs under.
        std::vector<std::pair<Setting, bool>> settings;
    };

    const std::vector<WideningRound>& wideningRounds()
    {
        static const std::vector<WideningRound> all = [] {
            std::mt19937 rng(20261216);
            std::vector<WideningRound> drawn;
            for (int round = 0; round < WIDENING_ROUNDS; ++round) {
                const Network network = randomNetwork(rng, true);
                WideningRound r;
                r.document = network.xml();
                for (const char* measure : CONSTANT_MEASURES) {
                    r.measuredDocuments.push_back(network.xml(measure, UNCHANGED_VARIABLE));
                }
                r.queries = queriesFor(network.reachable(), rng);
                // Every order and representation on each network, reuse on for
                // half of them (in turns across rounds); the reductions and
                // extrapolations take turns.
                for (int32_t order : {0, 1, 2}) {
                    for (int32_t representation : {0, 1, 2, 3}) {
                        r.settings.emplace_back(Setting{order,
                                                        std::array<int32_t, 3>{0, 2, 4}[(round / 3) % 3],
                                                        representation, round % 3},
                                                (round + order + representation) % 2 == 0);
                    }
                }
                drawn.push_back(std::move(r));
            }
            return drawn;
        }();
        return all;
    }

    /// Whether verdict may answer a query whose exact verdict is truth under
    /// the representation: bit-state hashing (2) may miss states, so it answers
    /// "maybe" where a search that found nothing would answer; it finds every
    /// reachable state here (WIDE_HASHSIZE). The convex hull (3) may find
    /// states that are not reachable, so whatever it finds is "maybe".
    bool admits(int32_t representation, const Query& query, const std::string& verdict)
    {
        const bool safety = query.text.compare(0, 3, "A[]") == 0;
        const bool found = safety != query.satisfied;  // a state reached that the query asks for
        const std::string exact = resultName(query.satisfied ? JOB_SATISFIED : JOB_NOT_SATISFIED);
        const std::string maybe = resultName(verifier::JOB_MAYBE_SATISFIED);
        switch (representation) {
        case 2:
            return verdict == (found ? exact : maybe);
        case 3:
            return verdict == maybe || (!found && verdict == exact);
        default:
            return verdict == exact;
        }
    }

    struct WideningNetworks : ::testing::TestWithParam<int>
    {
    };
}

TEST_P(RandomNetworks, VerdictsMatchTheIntegerTimeSearchInEveryExactSetting)
{
    const int round = GetParam();
    const Round& r = rounds()[static_cast<size_t>(round)];
    SCOPED_TRACE(r.document);
    for (const Setting& s : r.settings) {
        expectTruthInOneSession(r, r.document, s, (round + s.order) % 2 == 0);
    }
}

// With a progress measure the exact representations search with the
// sweep-line list, which forgets the layers it has passed: a later query of
// the same session, with reuse on or off, must still see every state.
TEST_P(RandomNetworks, ProgressMeasuresKeepEveryVerdictWithReuseOnAndOff)
{
    const Round& r = rounds()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(r.progressDocument);
    for (const Setting& s : r.settings) {
        for (bool reuse : {true, false}) {
            expectTruthInOneSession(r, r.progressDocument, s, reuse);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRound, RandomNetworks, ::testing::Range(0, ROUNDS));

// Regression: a breadth-first search lost the state of a loop's third pass
// (and bit-state hashing the wider states of its later passes): reachable
// locations were answered not reachable, under a progress measure even a
// constant one, where the plain search found them.
TEST_P(WideningNetworks, ConstantMeasuresKeepThePlainVerdictsInEverySetting)
{
    const WideningRound& r = wideningRounds()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(r.document);
    for (const auto& [s, reuse] : r.settings) {
        SCOPED_TRACE(settingText(s, reuse));
        const std::vector<std::string> plain =
            verdictsInOneSession(r.queries, r.document, s, reuse, WIDE_HASHSIZE);
        ASSERT_EQ(r.queries.size(), plain.size());
        for (size_t k = 0; k < plain.size(); ++k) {
            EXPECT_TRUE(admits(s.representation, r.queries[k], plain[k]))
                << r.queries[k].text << ": " << plain[k] << " where the truth is "
                << (r.queries[k].satisfied ? "satisfied" : "not satisfied");
        }
        for (size_t m = 0; m < r.measuredDocuments.size(); ++m) {
            SCOPED_TRACE(CONSTANT_MEASURES[m]);
            expectSameVerdicts(
                r.queries, plain,
                verdictsInOneSession(r.queries, r.measuredDocuments[m], s, reuse, WIDE_HASHSIZE));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRound, WideningNetworks, ::testing::Range(0, WIDENING_ROUNDS));

// Both verdicts occur often enough for the comparison to mean something.
TEST(RandomNetworkQueries, BothVerdictsOccurOften)
{
    int verdicts[2] = {0, 0};
    for (const Round& r : rounds()) {
        for (const Query& query : r.queries) {
            verdicts[query.satisfied ? 1 : 0] += static_cast<int>(r.settings.size());
        }
    }
    EXPECT_GT(verdicts[0], 300) << verdicts[1];
    EXPECT_GT(verdicts[1], 300) << verdicts[0];
}
