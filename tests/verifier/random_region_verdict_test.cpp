// Random small networks with strict and non-strict clock bounds, and
// queries of every kind whose clock bounds overlap, touch or are disjoint,
// checked against the exact region graph (region_graph.h) under every search
// order, exact representation and extrapolation, the reductions, reuse and
// traces: every exact verdict must be the region graph's, and every witness
// and counterexample must replay there (region_witness.h). Further rounds
// draw networks that enter one location in zones with gaps between them
// (gap networks), where the approximate representations may say "maybe" but
// never a wrong definite verdict. A table of tiny models pins the region
// graph and the checker to verdicts derived by hand, another the replay to
// traces made by hand.

#include "checker_fixture.h"
#include "region_witness.h"

#include "model/edge.h"
#include "model/location.h"
#include "model/process.h"
#include "model/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace region_test;
using checker_test::BudgetedJob;
using checker_test::makeJob;
using checker_test::resultName;
using checker_test::TestJob;
using verifier::CheckerOptions;
using verifier::JOB_MAYBE_SATISFIED;
using verifier::JOB_NOT_SATISFIED;
using verifier::JOB_SATISFIED;
using verifier::ModelChecker;

namespace
{
    constexpr int CLOCK_X = 0;
    constexpr int CLOCK_Y = 1;
    /// The largest constant of any network or query drawn here: the regions
    /// are those of this constant, which makes them exact for all of them.
    constexpr int LARGEST_CONSTANT = 3;

    struct Setting
    {
        int32_t order, representation, extrapolation, reduction;
        bool reuse;
        int32_t trace;
    };

    std::string settingText(const Setting& s)
    {
        return "order " + std::to_string(s.order) + " representation " + std::to_string(s.representation)
               + " extrapolation " + std::to_string(s.extrapolation) + " reduction "
               + std::to_string(s.reduction) + " reuse " + std::to_string(s.reuse) + " trace "
               + std::to_string(s.trace);
    }

    /// Where a verdict may be "maybe": the local (3) and lower/upper (4)
    /// extrapolations where they are not exact for the query (lower/upper
    /// for E[], A<>, --> and deadlock), the convex hull (representation 3)
    /// always, and bit-state hashing (2) where the search found nothing, for
    /// it may have missed a state. found: an exact search finds a witness or
    /// counterexample.
    bool mayApproximate(const Setting& s, bool found)
    {
        return s.extrapolation == 3 || s.extrapolation == 4 || s.representation == 3
               || (s.representation == 2 && !found);
    }

    /// The search looks for a witness (E<>, E[]) or counterexample (A[], A<>,
    /// -->) and finds one exactly when the verdict is this.
    bool foundWhen(Query::Kind kind)
    {
        return kind == Query::POSSIBLY || kind == Query::POTENTIALLY_ALWAYS;
    }

    /// The transitions of a trace as labels of the network's edges, each
    /// engine edge named by its process and its index among its template's
    /// edges; a fault when an edge does not match the network's.
    std::vector<Label> labelsOf(const base::Ref<verifier::Trace>& trace, const Network& network,
                                std::string* fault)
    {
        std::vector<Label> labels;
        if (!trace) {
            return labels;
        }
        for (trace->rewind(); !trace->atEnd(); trace->advance()) {
            const model::ConstEdgeArray transition = trace->current();
            Label label(network.processes.size(), -1);
            for (uint32_t k = 0; transition[k] != nullptr; ++k) {
                const model::Edge* edge = transition[k];
                const int process = edge->process->index;
                const int index = edge->index;
                if (process < 0 || static_cast<size_t>(process) >= network.processes.size() || index < 0
                    || static_cast<size_t>(index) >= network.processes[process].edges.size()
                    || edge->source->localIndex != network.processes[process].edges[index].source
                    || edge->target->localIndex != network.processes[process].edges[index].target) {
                    *fault = "a trace edge (process " + std::to_string(process) + ", index "
                             + std::to_string(index) + ") is none of the network's";
                    return labels;
                }
                label[static_cast<size_t>(process)] = index;
            }
            labels.push_back(label);
        }
        trace->rewind();
        return labels;
    }

    std::string traceText(const RegionGraph& graph, const std::vector<Label>& stem,
                          const std::vector<Label>& loop)
    {
        std::string text = "stem:";
        for (const Label& label : stem) {
            text += "\n  " + graph.labelText(label);
        }
        text += "\nloop:";
        for (const Label& label : loop) {
            text += "\n  " + graph.labelText(label);
        }
        return text;
    }

    /// What the sessions checked.
    struct Tally
    {
        int checked = 0;
        int witnesses = 0;
    };

    /// Far more states than a search of these networks explores (their
    /// region graphs have a few hundred nodes): a search that goes
    /// on past it (a wrong inclusion can make one run forever) fails here
    /// instead of hanging the suite.
    constexpr int64_t STATE_BUDGET = 200000;

    /// Runs every query in one session of the checker under the setting and
    /// checks each verdict against the region graph's truth and each witness
    /// and counterexample against the region graph.
    void checkSession(const Network& network, const RegionGraph& graph, const std::vector<Query>& queries,
                      const std::vector<bool>& truths, const Setting& s, Tally& tally)
    {
        const std::string text = network.text();
        // With reuse a query may go on with the search an earlier one left:
        // reproducing it takes the queries before it.
        std::string session;
        for (size_t q = 0; s.reuse && q < queries.size(); ++q) {
            session += "\n  " + queries[q].text(network);
        }
        SCOPED_TRACE("model:\n" + text + "setting: " + settingText(s)
                     + (s.reuse ? "\nthe session's queries in order:" + session : ""));
        KIVO::TimedAutomataSystem model;
        ASSERT_TRUE(parseSystemBuffer(text.c_str(), &model, true))
            << (model.getErrors().empty() ? "" : model.getErrors()[0].message);
        CheckerOptions options;
        options.order = s.order;
        options.representation = s.representation;
        options.extrapolation = s.extrapolation;
        options.reduction = s.reduction;
        options.reuse = s.reuse;
        options.traceKind = s.trace;
        options.hashsize = 20;   // bit-state hashing finds most states
        options.verbose = true;  // every explored state reaches the job's budget
        base::Ref<ModelChecker> checker(new ModelChecker(&model, &options));
        ASSERT_FALSE(model.hasErrors()) << model.getErrors()[0].message;
        for (size_t q = 0; q < queries.size(); ++q) {
            const Query& query = queries[q];
            const std::string queryText = query.text(network);
            std::string message;
            const base::Ref<TestJob> parsed = makeJob(*checker, queryText, &message);
            ASSERT_TRUE(parsed) << queryText << ": " << message;
            ASSERT_EQ(static_cast<int32_t>(query.kind), parsed->kind) << queryText;
            const base::Ref<BudgetedJob> job(new BudgetedJob(*parsed, *checker, STATE_BUDGET));
            checker->run(job.get());
            ASSERT_FALSE(job->exhausted)
                << queryText << ": the search went on past " << STATE_BUDGET << " states";
            ++tally.checked;
            const int32_t exact = truths[q] ? JOB_SATISFIED : JOB_NOT_SATISFIED;
            const bool found = truths[q] == foundWhen(query.kind);
            if (job->result == JOB_MAYBE_SATISFIED && mayApproximate(s, found)) {
                continue;
            }
            EXPECT_EQ(resultName(exact), std::string(resultName(job->result)))
                << "query: " << queryText << " (the region graph says "
                << (truths[q] ? "satisfied" : "not satisfied") << ")";
            if (job->result != exact || s.trace == 0 || !found) {
                continue;
            }
            if (!job->stem) {
                ADD_FAILURE() << queryText << ": no trace";
                continue;
            }
            std::string fault;
            const std::vector<Label> stem = labelsOf(job->stem, network, &fault);
            const std::vector<Label> loop = labelsOf(job->loop, network, &fault);
            if (fault.empty()) {
                fault = witnessFault(graph, query, stem, loop);
            }
            ++tally.witnesses;
            EXPECT_EQ("", fault) << "false " << (foundWhen(query.kind) ? "witness" : "counterexample")
                                 << " for " << queryText << "\n"
                                 << traceText(graph, stem, loop);
        }
    }

    // ------------------------------------------------------------------------
    // Random networks and queries

    class Draw
    {
    public:
        explicit Draw(std::mt19937& rng) : rng(rng) {}

        int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
        Compare anyCompare() { return static_cast<Compare>(pick(5)); }
        Compare lower() { return pick(2) == 0 ? Compare::GREATER : Compare::AT_LEAST; }
        Compare upper() { return pick(2) == 0 ? Compare::LESS : Compare::AT_MOST; }

        /// Two processes over x and y (and z when third), 3 or 4 locations
        /// each: upper-bound invariants (strict and not), now and then an
        /// urgent or a committed location, guards with atoms of every
        /// comparison and constants 0 to 3, integer guards, the channel a and
        /// the urgent channel u, resets, and updates of v that stay in
        /// int[0,3] (v = v + 1 only below 3, on an edge without a channel).
        Network network(bool third)
        {
            Network n;
            n.clocks = {"x", "y"};
            if (third) {
                n.clocks.push_back("z");
            }
            clocks = static_cast<int>(n.clocks.size());
            n.valueMax = 3;
            n.valueInitial = pick(3) == 0 ? pick(4) : 0;
            for (int process = 0; process < 2; ++process) {
                n.processes.push_back(randomProcess(process));
            }
            return n;
        }

        /// Process P<index> of network(), over the clocks drawn there.
        NetworkProcess randomProcess(int index)
        {
            NetworkProcess p;
            p.name = "P" + std::to_string(index);
            const int locations = 3 + pick(2);
            p.kinds.assign(static_cast<size_t>(locations), LocationKind::NORMAL);
            p.invariant.resize(static_cast<size_t>(locations));
            for (int l = 0; l < locations; ++l) {
                if (pick(3) == 0) {
                    p.invariant[static_cast<size_t>(l)].push_back(
                        ClockAtom{pick(clocks), upper(), 1 + pick(3)});
                }
            }
            if (pick(3) == 0) {
                const int l = pick(4) == 0 ? 0 : 1 + pick(locations - 1);
                p.kinds[static_cast<size_t>(l)] =
                    pick(2) == 0 ? LocationKind::URGENT : LocationKind::COMMITTED;
            }
            const int edges = locations + 1 + pick(3);
            for (int k = 0; k < edges; ++k) {
                NetworkEdge e;
                e.source = k < locations ? k : pick(locations);
                e.target = k < locations && pick(2) == 0 ? (k + 1) % locations : pick(locations);
                const int sync = pick(6);
                // An edge on u targets a location without invariant, so
                // that whether the synchronisation is enabled (and stops
                // time) never hangs on a target invariant.
                if (sync == 0 || (sync == 1 && !p.invariant[static_cast<size_t>(e.target)].empty())) {
                    e.channel = Channel::PLAIN;
                } else if (sync == 1) {
                    e.channel = Channel::URGENT;
                }
                e.send = pick(2) == 0;
                if (e.channel != Channel::URGENT) {
                    for (int g = pick(3); g > 0; --g) {
                        e.guard.push_back(ClockAtom{pick(clocks), anyCompare(), pick(4)});
                    }
                }
                if (pick(4) == 0) {
                    e.valueGuard.push_back(ValueAtom{anyCompare(), pick(4)});
                }
                for (int c = 0; c < clocks; ++c) {
                    if (pick(3) == 0) {
                        e.resets.push_back(c);
                    }
                }
                switch (pick(7)) {
                case 0:
                    e.update = Update{Update::SET, pick(4)};
                    break;
                case 3:  // guarded to stay in range; no partner's update runs first
                    if (e.channel == Channel::NONE) {
                        e.update = Update{Update::INCREMENT, 0};
                        e.valueGuard.push_back(ValueAtom{Compare::LESS, 3});
                    }
                    break;
                case 1:
                    e.update = Update{Update::CYCLE, 0};
                    break;
                case 2:
                    e.update = Update{Update::MIRROR, 0};
                    break;
                default:
                    break;
                }
                p.edges.push_back(e);
            }
            return p;
        }

        /// A network whose P0 enters one location in zones with gaps between
        /// them, alone or beside a process of network() that resets no clock
        /// but y. P0: l0 (x <= 3) goes to the urgent (now and then committed)
        /// l1 over edges whose guards are disjoint pieces of x (x <= a,
        /// a < x < b, x >= b, with either strictness at each cut), and at
        /// any x to the urgent l2, which goes on to l1; l1 leaves for l3 in
        /// one piece and for l4 in others, and l4 (x <= 3, or unbounded)
        /// comes back to l1 in one piece. A formula that keeps l2 only outside
        /// the middle piece (gapFormula) makes the successor l1 of l2 a zone
        /// of two DBMs with a gap, and along one path l1 is explored in zones
        /// apart; a witness may lie in the gap alone (l1 to l3 in the middle).
        Network gapNetwork()
        {
            Network n;
            n.clocks = {"x", "y"};
            clocks = 2;
            n.valueMax = 3;
            n.valueInitial = 0;
            n.processes.push_back(gapProcess());
            NetworkProcess beside;
            if (pick(2) == 0) {
                beside = randomProcess(1);
                // Resetting x would let P0 stay in l0 for ever.
                for (NetworkEdge& e : beside.edges) {
                    for (int& clock : e.resets) {
                        clock = CLOCK_Y;
                    }
                }
            } else {
                beside.name = "P1";
                beside.kinds = {LocationKind::NORMAL};
                beside.invariant.resize(1);
            }
            n.processes.push_back(beside);
            return n;
        }

        NetworkProcess gapProcess()
        {
            const int cutLow = pick(3);
            const int cutHigh = cutLow + 1 + pick(3 - cutLow);
            const bool lowClosed = cutLow == 0 || pick(2) == 0;
            const bool highClosed = pick(2) == 0;
            lowPiece = ClockAtom{CLOCK_X, lowClosed ? Compare::AT_MOST : Compare::LESS, cutLow};
            highPiece = ClockAtom{CLOCK_X, highClosed ? Compare::AT_LEAST : Compare::GREATER, cutHigh};
            const std::vector<ClockAtom> pieces[3] = {
                {lowPiece},
                {ClockAtom{CLOCK_X, lowClosed ? Compare::GREATER : Compare::AT_LEAST, cutLow},
                 ClockAtom{CLOCK_X, highClosed ? Compare::LESS : Compare::AT_MOST, cutHigh}},
                {highPiece}};
            NetworkProcess p;
            p.name = "P0";
            p.kinds = {LocationKind::NORMAL, pick(4) == 0 ? LocationKind::COMMITTED : LocationKind::URGENT,
                       LocationKind::URGENT, LocationKind::NORMAL, LocationKind::NORMAL};
            p.invariant.resize(5);
            p.invariant[0].push_back(ClockAtom{CLOCK_X, Compare::AT_MOST, 3});
            if (pick(2) == 0) {
                p.invariant[4].push_back(ClockAtom{CLOCK_X, Compare::AT_MOST, 3});
            }
            auto edge = [&](int source, int target, const std::vector<ClockAtom>& guard) {
                NetworkEdge e;
                e.source = source;
                e.target = target;
                e.guard = guard;
                p.edges.push_back(e);
            };
            const int middle = 1;
            size_t middleEdge = SIZE_MAX;  // l0 -> l1 in the middle piece
            for (int k = 0; k < 3; ++k) {
                if (pick(k == middle ? 4 : 2) != 0) {
                    if (k == middle) {
                        middleEdge = p.edges.size();
                    }
                    edge(0, 1, pieces[k]);
                }
            }
            edge(0, 2, {});
            edge(2, 1, {});
            const int toL3 = pick(2) == 0 ? middle : pick(3);
            edge(1, 3, pieces[toL3]);
            for (int k = 0; k < 3; ++k) {
                if (k != toL3 && pick(3) != 0) {
                    edge(1, 4, pieces[k]);
                }
            }
            edge(4, 1, pieces[pick(2) == 0 ? 2 : pick(3)]);
            if (pick(4) == 0) {
                edge(3, 0, {});
                p.edges.back().resets.push_back(CLOCK_X);
            }
            // The search tries the edges in reverse: half the time it enters
            // l1 in the middle piece from l0 last.
            const bool middleLast = middleEdge < p.edges.size() && pick(2) == 0;
            if (middleLast) {
                std::swap(p.edges[0], p.edges[middleEdge]);
            }
            for (size_t k = p.edges.size(); k > (middleLast ? 2 : 1); --k) {
                const size_t first = middleLast ? 1 : 0;
                std::swap(p.edges[k - 1],
                          p.edges[first + static_cast<size_t>(pick(static_cast<int>(k - first)))]);
            }
            return p;
        }

        // Every draw below is a statement of its own or a member of a braced
        // list, both evaluated in order: the rounds are the same whatever the
        // compiler (the order of function arguments is not fixed).

        /// op bound on the clock; lower and upper: a strict or non-strict bound.
        FormulaRef below(int clock, int bound) { return clockIs(ClockAtom{clock, upper(), bound}); }
        FormulaRef beyond(int clock, int bound) { return clockIs(ClockAtom{clock, lower(), bound}); }
        FormulaRef anyAtom(int clock) { return clockIs(ClockAtom{clock, anyCompare(), pick(4)}); }

        /// left || right in either order.
        FormulaRef either(FormulaRef left, FormulaRef right)
        {
            return pick(2) == 0 ? disjunction(left, right) : disjunction(right, left);
        }

        /// Bounds of either clock that meet: touching, most often both
        /// closed (x <= 1 || x >= 1), or overlapping (y < 2 || y >= 1).
        FormulaRef meeting()
        {
            const int clock = pick(clocks);
            const int k = pick(4);
            switch (pick(4)) {
            case 0:
            case 1:
                return either(clockIs(ClockAtom{clock, Compare::AT_MOST, k}),
                              clockIs(ClockAtom{clock, Compare::AT_LEAST, k}));
            case 2: {
                FormulaRef high = below(clock, std::max(k, 1));
                return either(high, beyond(clock, std::max(k, 1) - 1));
            }
            default: {
                FormulaRef high = below(clock, k);
                return either(high, beyond(clock, k));
            }
            }
        }

        /// A clock formula of one of the shapes whose bounds overlap, touch,
        /// are disjoint or are negated, or a plain convex one.
        FormulaRef clockPattern()
        {
            const int c = pick(clocks);
            const int a = pick(3);
            const int b = a + 1 + pick(3 - a);  // a < b <= 3
            switch (pick(12)) {
            case 0:
                return anyAtom(c);
            case 1: {  // overlapping: x <= 2 || x >= 1
                FormulaRef high = below(c, b);
                return either(high, beyond(c, a));
            }
            case 2: {  // touching: x <= 1 || x >= 1, x < 1 || x >= 1, x < 1 || x > 1
                FormulaRef high = below(c, b);
                return either(high, beyond(c, b));
            }
            case 3: {  // disjoint: x < 1 || x > 2
                FormulaRef low = below(c, a);
                return either(low, beyond(c, b));
            }
            case 4: {  // negated conjunction: !(y < 1 && y >= 2), !(y > 1 && y < 2)
                if (pick(2) == 0) {
                    FormulaRef high = below(c, a + pick(2));
                    return negation(conjunction(high, beyond(c, b)));
                }
                FormulaRef low = beyond(c, a);
                return negation(conjunction(low, below(c, b)));
            }
            case 5: {  // convex interval
                FormulaRef low = beyond(c, a);
                return conjunction(low, below(c, b));
            }
            case 6:
            case 7: {  // a bound narrowing meeting bounds: x <= 2 && (x <= 1 || x >= 1)
                FormulaRef bound = below(c, b);
                FormulaRef meet = meeting();
                return pick(2) == 0 ? conjunction(bound, meet) : conjunction(meet, bound);
            }
            case 8:
            case 9: {  // the negation's shape: x > 2 || !(x <= 1 || x >= 1)
                FormulaRef bound = beyond(c, b);
                return either(bound, negation(meeting()));
            }
            case 10: {  // both clocks
                if (pick(2) == 0) {
                    FormulaRef first = anyAtom(CLOCK_X);
                    return disjunction(first, anyAtom(CLOCK_Y));
                }
                FormulaRef first = below(CLOCK_X, 1 + pick(3));
                return conjunction(first, beyond(CLOCK_Y, pick(4)));
            }
            default:  // a tautology with overlapping bounds: y >= 3 || y <= 3
                return either(clockIs(ClockAtom{c, Compare::AT_LEAST, b}),
                              clockIs(ClockAtom{c, Compare::AT_MOST, b}));
            }
        }

        /// Locations and the value of v.
        FormulaRef place(const Network& n)
        {
            const int process = pick(2);
            auto location = [&](int p) {
                return inLocation(p, pick(n.processes[static_cast<size_t>(p)].locations()));
            };
            switch (pick(6)) {
            case 0:
            case 1:
                return location(process);
            case 2:
                return negation(location(process));
            case 3:
                return valueIs(ValueAtom{anyCompare(), pick(4)});
            case 4: {
                FormulaRef at = location(process);
                return conjunction(at, valueIs(ValueAtom{anyCompare(), pick(4)}));
            }
            default: {
                FormulaRef at = location(process);
                return disjunction(at, location(1 - process));
            }
            }
        }

        /// Places and clock patterns joined.
        FormulaRef formula(const Network& n)
        {
            const int shape = pick(6);
            if (shape == 2) {
                return clockPattern();
            }
            FormulaRef at = place(n);
            FormulaRef clocks = clockPattern();
            switch (shape) {
            case 0:
                return conjunction(at, clocks);
            case 1:
                return disjunction(at, clocks);
            case 3:
                return disjunction(negation(at), clocks);
            case 4:
                return disjunction(conjunction(at, clocks), place(n));
            default:
                return conjunction(at, disjunction(clocks, place(n)));
            }
        }

        /// A query of the family (deadlock: E<> or A[] over deadlock).
        /// For the formula that must hold forever (that of E[], the negation
        /// of that of A<> or of a conclusion): half the time the clock
        /// pattern narrows the places (E[]) or widens them (A<>, -->), so that
        /// the bounds decide whether time may diverge within it.
        FormulaRef liveness(const Network& n, bool forever)
        {
            if (pick(2) == 0) {
                return formula(n);
            }
            FormulaRef at = place(n);
            FormulaRef clocks = clockPattern();
            if (pick(3) == 0) {
                return clocks;
            }
            return forever ? conjunction(at, clocks) : disjunction(at, clocks);
        }

        Query query(int family, const Network& n)
        {
            switch (family) {
            case 0:
                return Query{Query::POSSIBLY, formula(n), nullptr};
            case 1:
                return Query{Query::ALWAYS, formula(n), nullptr};
            case 2:
                return Query{Query::POTENTIALLY_ALWAYS, liveness(n, true), nullptr};
            case 3:
                return Query{Query::EVENTUALLY, liveness(n, false), nullptr};
            case 4: {
                FormulaRef premise = pick(2) == 0 ? place(n) : formula(n);
                return Query{Query::LEADS_TO, premise, liveness(n, false)};
            }
            default:
                break;
            }
            const int with = pick(3);
            FormulaRef extra = with == 0 ? truth() : with == 1 ? clockPattern() : place(n);
            if (pick(2) == 0) {
                return Query{Query::POSSIBLY, with == 0 ? deadlock() : conjunction(deadlock(), extra),
                             nullptr};
            }
            return Query{Query::ALWAYS,
                         with == 0 ? negation(deadlock())
                                   : disjunction(negation(deadlock()), negation(extra)),
                         nullptr};
        }

        /// A formula that keeps P0's l2 (of the gap network drawn last) only
        /// in some pieces of a clock, most often outside the middle piece of
        /// x, P0's l0 whole, and l1, l3 and l4 whole or not at all.
        FormulaRef gapFormula()
        {
            FormulaRef kept = inLocation(0, 0);
            for (int l : {1, 3}) {
                if (pick(4) != 0) {
                    kept = disjunction(kept, inLocation(0, l));
                }
            }
            if (pick(3) == 0) {
                kept = disjunction(kept, inLocation(0, 4));
            }
            FormulaRef cut = pick(3) == 0 ? clockPattern() : either(clockIs(lowPiece), clockIs(highPiece));
            FormulaRef inL2 = conjunction(inLocation(0, 2), cut);
            return either(kept, inL2);
        }

        /// A query of the family on a gap network: for E[], A<> and -->,
        /// mostly one whose formula that must hold forever is a gapFormula.
        Query gapQuery(int family, const Network& n)
        {
            if (family < 2 || family > 4 || pick(4) == 0) {
                return query(family, n);
            }
            FormulaRef f = gapFormula();
            if (family == 2) {
                return Query{Query::POTENTIALLY_ALWAYS, f, nullptr};
            }
            if (family == 3) {
                return Query{Query::EVENTUALLY, negation(f), nullptr};
            }
            FormulaRef premise = pick(2) == 0 ? inLocation(0, 0) : place(n);
            return Query{Query::LEADS_TO, premise, negation(f)};
        }

    private:
        std::mt19937& rng;
        int clocks = 2;  ///< of the network drawn last
        /// The low and high pieces of x in the gap network drawn last.
        ClockAtom lowPiece{CLOCK_X, Compare::AT_MOST, 0};
        ClockAtom highPiece{CLOCK_X, Compare::AT_LEAST, 1};
    };

    /// The families of queries, for the count of verdicts.
    const char* const FAMILIES[] = {"E<>", "A[]", "E[]", "A<>", "-->", "deadlock"};
    constexpr int FAMILY_COUNT = 6;
    /// Queries of each family per round.
    constexpr int PER_FAMILY[FAMILY_COUNT] = {3, 3, 4, 4, 3, 2};
    /// Candidates drawn for a query until one has the verdict wanted (the
    /// verdicts alternate, so that both occur often for every family).
    constexpr int CANDIDATES = 40;

    /// Whether the verdict needs more than the initial node: the formula
    /// of E<> (A[]: its negation) fails there, and that of E[] (A<>: its
    /// negation) holds there; for -->, a reachable node satisfies the premise
    /// and not the conclusion.
    bool decidedBeyondStart(const RegionGraph& graph, const Query& query)
    {
        switch (query.kind) {
        case Query::POSSIBLY:
        case Query::EVENTUALLY:
            return !graph.holds(*query.first, 0);
        case Query::ALWAYS:
        case Query::POTENTIALLY_ALWAYS:
            return graph.holds(*query.first, 0);
        default:
            for (int id = 0; id < graph.size(); ++id) {
                if (graph.holds(*query.first, id) && !graph.holds(*query.second, id)) {
                    return true;
                }
            }
            return false;
        }
    }

    constexpr int ROUNDS = 32;
    constexpr int32_t EXTRAPOLATIONS[] = {0, 2, 3, 4};

    struct Round
    {
        Network network;
        std::shared_ptr<RegionGraph> graph;
        std::vector<Query> queries;
        std::vector<bool> truths;
        std::vector<int> families;
        std::vector<Setting> settings;
    };

    /// Draws the queries of a round on its network: each family's in turn,
    /// with alternating verdicts. gap: the queries of gap networks.
    void drawQueries(Draw& draw, Round& r, int round, bool gap)
    {
        auto drawOne = [&](int family) {
            return gap ? draw.gapQuery(family, r.network) : draw.query(family, r.network);
        };
        int slot = 0;
        for (int family = 0; family < FAMILY_COUNT; ++family) {
            for (int k = 0; k < PER_FAMILY[family]; ++k, ++slot) {
                const bool wanted = (round + slot) % 2 == 0;
                Query query = drawOne(family);
                bool satisfied = r.graph->truth(query);
                for (int tries = 1;
                     tries < CANDIDATES && (satisfied != wanted || !decidedBeyondStart(*r.graph, query));
                     ++tries) {
                    query = drawOne(family);
                    satisfied = r.graph->truth(query);
                }
                r.truths.push_back(satisfied);
                r.queries.push_back(query);
                r.families.push_back(family);
            }
        }
    }

    /// Every order and exact representation on each network, and every
    /// extrapolation among them; over eight rounds each pair of order and
    /// representation meets every extrapolation with and without a trace.
    /// Reuse and the reductions take turns. Then the approximate
    /// representations in turn: bit-state hashing with the extrapolations it
    /// takes (no approximate one), the convex hull with any.
    std::vector<Setting> settingsOf(int round)
    {
        std::vector<Setting> settings;
        for (int32_t order : {0, 1, 2}) {
            for (int32_t representation : {0, 1}) {
                const int turn = round + order + representation;
                settings.push_back(Setting{
                    order, representation, EXTRAPOLATIONS[(round + order + 2 * representation) % 4], turn % 3,
                    (round / 2 + representation) % 2 == 0, (round / 4 + order + representation) % 2});
            }
        }
        settings.push_back(
            Setting{round % 3, 2, (round / 3) % 2 == 0 ? 0 : 2, round % 3, round % 2 == 0, (round / 2) % 2});
        settings.push_back(Setting{(round + 1) % 3, 3, EXTRAPOLATIONS[round % 4], (round + 1) % 3,
                                   round % 2 == 1, (round / 2 + 1) % 2});
        return settings;
    }

    /// The settings of a gap round, whose stores meet zones with gaps between
    /// them: above all the approximate representations, the convex hull under
    /// every order, then bit-state hashing twice and each exact
    /// representation once.
    std::vector<Setting> gapSettingsOf(int round)
    {
        std::vector<Setting> settings;
        for (int32_t order : {0, 1, 2}) {
            const int turn = round + order;
            settings.push_back(Setting{order, 3, EXTRAPOLATIONS[turn % 4], turn % 3, turn % 2 == 0,
                                       (round / 2 + order) % 2});
        }
        for (int k = 0; k < 2; ++k) {
            settings.push_back(Setting{(round + k) % 3, 2, (round + k) % 2 == 0 ? 0 : 2, (round + k) % 3,
                                       k == 0, (round + k) % 2});
        }
        for (int32_t representation : {0, 1}) {
            const int turn = round + representation;
            settings.push_back(Setting{(turn + 2) % 3, representation, EXTRAPOLATIONS[(turn + 1) % 4],
                                       turn % 3, turn % 2 == 1, turn / 2 % 2});
        }
        return settings;
    }

    /// count rounds drawn in turn from one generator seeded with seed: on
    /// networks of Draw::network, or gap networks (Draw::gapNetwork).
    std::vector<Round> drawRounds(uint32_t seed, int count, bool gap)
    {
        std::mt19937 rng(seed);
        Draw draw(rng);
        std::vector<Round> drawn;
        for (int round = 0; round < count; ++round) {
            Round r;
            r.network = gap ? draw.gapNetwork() : draw.network(round % 4 == 3);
            r.graph = std::make_shared<RegionGraph>(r.network, LARGEST_CONSTANT);
            drawQueries(draw, r, round, gap);
            r.settings = gap ? gapSettingsOf(round) : settingsOf(round);
            drawn.push_back(std::move(r));
        }
        return drawn;
    }

    constexpr int GAP_ROUNDS = 24;

    const std::vector<Round>& rounds()
    {
        static const std::vector<Round> all = drawRounds(20270115, ROUNDS, false);
        return all;
    }

    const std::vector<Round>& gapRounds()
    {
        static const std::vector<Round> all = drawRounds(20261217, GAP_ROUNDS, true);
        return all;
    }

    /// Every setting of the round, each one session over all its queries.
    void checkRound(const Round& r)
    {
        Tally tally;
        for (const Setting& s : r.settings) {
            checkSession(r.network, *r.graph, r.queries, r.truths, s, tally);
        }
        EXPECT_EQ(static_cast<int>(r.queries.size() * r.settings.size()), tally.checked);
        EXPECT_GT(tally.witnesses, 0) << "no witness was replayed";
    }

    struct RandomRegionNetworks : ::testing::TestWithParam<int>
    {
        RandomRegionNetworks() { model::resetModelTables(); }
        ~RandomRegionNetworks() override { model::resetModelTables(); }
    };

    struct RandomGapNetworks : RandomRegionNetworks
    {
    };
}

TEST_P(RandomRegionNetworks, VerdictsAndWitnessesMatchTheRegionGraph)
{
    checkRound(rounds()[static_cast<size_t>(GetParam())]);
}

INSTANTIATE_TEST_SUITE_P(EveryRound, RandomRegionNetworks, ::testing::Range(0, ROUNDS));

// Regression: under the convex hull a liveness search stored hulls over
// zones of one location explored apart (the pieces of one successor, or
// zones met along one path), dropped a state in the gap as covered and
// answered a definite verdict that denied a witness.
TEST_P(RandomGapNetworks, VerdictsAndWitnessesMatchTheRegionGraph)
{
    checkRound(gapRounds()[static_cast<size_t>(GetParam())]);
}

INSTANTIATE_TEST_SUITE_P(EveryRound, RandomGapNetworks, ::testing::Range(0, GAP_ROUNDS));

// Both verdicts occur often for every family of queries, or the comparison
// would mean little.
TEST(RandomRegionQueries, BothVerdictsOccurOftenForEveryKind)
{
    int verdicts[FAMILY_COUNT][2] = {};
    int largest = 0;
    for (const std::vector<Round>* list : {&rounds(), &gapRounds()}) {
        for (const Round& r : *list) {
            largest = std::max(largest, r.graph->size());
            for (size_t q = 0; q < r.queries.size(); ++q) {
                ++verdicts[r.families[q]][r.truths[q] ? 1 : 0];
            }
        }
    }
    std::cout << "largest region graph: " << largest << " nodes\n";
    for (int family = 0; family < FAMILY_COUNT; ++family) {
        const int total = verdicts[family][0] + verdicts[family][1];
        std::cout << FAMILIES[family] << ": " << verdicts[family][1] << " satisfied, " << verdicts[family][0]
                  << " not satisfied\n";
        EXPECT_GE(3 * verdicts[family][0], total) << FAMILIES[family];
        EXPECT_GE(3 * verdicts[family][1], total) << FAMILIES[family];
    }
}

// ----------------------------------------------------------------------------
// The region graph against verdicts derived by hand

namespace
{
    /// One process P over the clock x, locations l0 ... with the given
    /// kinds, invariants and edges.
    Network oneProcess(std::vector<LocationKind> kinds, std::vector<std::vector<ClockAtom>> invariant,
                       std::vector<NetworkEdge> edges, int valueMax = 3, int valueInitial = 0)
    {
        Network n;
        n.clocks = {"x"};
        n.valueMax = valueMax;
        n.valueInitial = valueInitial;
        n.processes.push_back(NetworkProcess{"P", std::move(kinds), std::move(invariant), std::move(edges)});
        return n;
    }

    NetworkEdge edge(int source, int target)
    {
        NetworkEdge e;
        e.source = source;
        e.target = target;
        return e;
    }

    NetworkEdge withUpdate(NetworkEdge e, Update update)
    {
        e.update = update;
        return e;
    }

    NetworkEdge withGuard(NetworkEdge e, ClockAtom atom)
    {
        e.guard.push_back(atom);
        return e;
    }

    NetworkEdge withSync(NetworkEdge e, Channel channel, bool send)
    {
        e.channel = channel;
        e.send = send;
        return e;
    }

    constexpr LocationKind NORMAL = LocationKind::NORMAL;

    FormulaRef x(Compare op, int bound)
    {
        return clockIs(CLOCK_X, op, bound);
    }

    /// Two processes P0 and P1 over the clock x, two locations each.
    Network twoProcesses(std::vector<LocationKind> kinds0, std::vector<NetworkEdge> edges0,
                         std::vector<NetworkEdge> edges1, int valueInitial = 0)
    {
        Network n;
        n.clocks = {"x"};
        n.valueInitial = valueInitial;
        n.processes.push_back(NetworkProcess{"P0", std::move(kinds0), {{}, {}}, std::move(edges0)});
        n.processes.push_back(NetworkProcess{"P1", {NORMAL, NORMAL}, {{}, {}}, std::move(edges1)});
        return n;
    }

    struct HandCase
    {
        const char* why;
        Network network;
        const char* text;  ///< the query as written
        Query query;
        bool satisfied;
    };

    // l0 only, no edge, no invariant: the one maximal run delays forever.
    Network idleModel()
    {
        return oneProcess({NORMAL}, {{}}, {});
    }
    // l0 { x <= 2 } with an edge to l1: every run leaves l0 by x == 2.
    Network boundedModel()
    {
        return oneProcess({NORMAL, NORMAL}, {{ClockAtom{CLOCK_X, Compare::AT_MOST, 2}}, {}}, {edge(0, 1)});
    }
    // l0 { x < 2 } and no edge: runs stop in l0, short of x == 2.
    Network stuckModel()
    {
        return oneProcess({NORMAL}, {{ClockAtom{CLOCK_X, Compare::LESS, 2}}}, {});
    }
    // l1 { x < 1 } entered only once x >= 1: the invariant refuses the edge.
    Network refusedModel()
    {
        return oneProcess({NORMAL, NORMAL}, {{}, {ClockAtom{CLOCK_X, Compare::LESS, 1}}},
                          {withGuard(edge(0, 1), ClockAtom{CLOCK_X, Compare::AT_LEAST, 1})});
    }

    std::vector<HandCase> handCases()
    {
        using C = Compare;
        const Network idle = idleModel();
        // l0 urgent, left at once for l1 with v = v + 1 (3 to 4).
        const Network urgent = oneProcess({LocationKind::URGENT, NORMAL}, {{}, {}},
                                          {withUpdate(edge(0, 1), Update{Update::INCREMENT, 0})}, 4, 3);
        const Network bounded = boundedModel();
        const Network stuck = stuckModel();
        const Network refused = refusedModel();
        // The sender's update (v = 1) runs before the receiver's (v = 3 - v).
        const Network ordered = twoProcesses(
            {NORMAL, NORMAL},
            {withUpdate(withSync(edge(0, 1), Channel::PLAIN, true), Update{Update::SET, 1})},
            {withUpdate(withSync(edge(0, 1), Channel::PLAIN, false), Update{Update::MIRROR, 0})});
        // P0 starts committed: P1 may not move before P0 leaves l0.
        const Network committed = twoProcesses({LocationKind::COMMITTED, NORMAL}, {edge(0, 1)}, {edge(0, 1)});
        // An enabled synchronisation on u keeps time from passing.
        NetworkEdge guarded = withSync(edge(0, 1), Channel::URGENT, false);
        guarded.valueGuard.push_back(ValueAtom{C::EQUAL, 0});
        const Network hurried =
            twoProcesses({NORMAL, NORMAL}, {withSync(edge(0, 1), Channel::URGENT, true)}, {guarded});
        const Network unhurried =
            twoProcesses({NORMAL, NORMAL}, {withSync(edge(0, 1), Channel::URGENT, true)}, {guarded}, 1);

        const FormulaRef touching = disjunction(x(C::AT_MOST, 1), x(C::AT_LEAST, 1));
        return {
            {"the run leaves x <= 2", idle, "E[] x <= 2 && (x <= 1 || x >= 1)",
             Query{Query::POTENTIALLY_ALWAYS, conjunction(x(C::AT_MOST, 2), touching), nullptr}, false},
            {"the run leaves x <= 2", idle, "E[] x <= 2",
             Query{Query::POTENTIALLY_ALWAYS, x(C::AT_MOST, 2), nullptr}, false},
            {"x > 2 comes on every run", idle, "A<> x > 2 || !(x <= 1 || x >= 1)",
             Query{Query::EVENTUALLY, disjunction(x(C::GREATER, 2), negation(touching)), nullptr}, true},
            {"no edge: a deadlock though time passes", idle, "E<> deadlock",
             Query{Query::POSSIBLY, deadlock(), nullptr}, true},
            {"urgent l0 is left at once; time diverges in l1", urgent, "E[] x < 3 || x > 1",
             Query{Query::POTENTIALLY_ALWAYS, disjunction(x(C::LESS, 3), x(C::GREATER, 1)), nullptr}, true},
            {"urgent l0 is left at once", urgent, "E[] true",
             Query{Query::POTENTIALLY_ALWAYS, truth(), nullptr}, true},
            {"time may not pass in urgent l0", urgent, "E<> P.l0 && x > 0",
             Query{Query::POSSIBLY, conjunction(inLocation(0, 0), x(C::GREATER, 0)), nullptr}, false},
            {"the edge out of l0 is taken by x == 2", bounded, "E[] P.l0 && (x < 1 || x > 0)",
             Query{Query::POTENTIALLY_ALWAYS,
                   conjunction(inLocation(0, 0), disjunction(x(C::LESS, 1), x(C::GREATER, 0))), nullptr},
             false},
            {"the edge out of l0 is taken by x == 2", bounded, "E[] P.l0",
             Query{Query::POTENTIALLY_ALWAYS, inLocation(0, 0), nullptr}, false},
            {"l1 is reached on every run", bounded, "P.l0 --> P.l1",
             Query{Query::LEADS_TO, inLocation(0, 0), inLocation(0, 1)}, true},
            {"a run stuck before x == 2 stays below 2", stuck, "E[] x < 2",
             Query{Query::POTENTIALLY_ALWAYS, x(C::LESS, 2), nullptr}, true},
            {"a run stuck before x == 2 never sees it", stuck, "A<> x >= 2",
             Query{Query::EVENTUALLY, x(C::AT_LEAST, 2), nullptr}, false},
            {"the target's invariant refuses the edge", refused, "E<> P.l1",
             Query{Query::POSSIBLY, inLocation(0, 1), nullptr}, false},
            {"the sender updates first", ordered, "E<> v == 2",
             Query{Query::POSSIBLY, valueIs(C::EQUAL, 2), nullptr}, true},
            {"the sender updates first", ordered, "E<> v == 3",
             Query{Query::POSSIBLY, valueIs(C::EQUAL, 3), nullptr}, false},
            {"nothing but the committed process moves", committed, "E<> P0.l0 && P1.l1",
             Query{Query::POSSIBLY, conjunction(inLocation(0, 0), inLocation(1, 1)), nullptr}, false},
            {"an enabled urgent synchronisation stops time", hurried, "E<> P0.l0 && x > 0",
             Query{Query::POSSIBLY, conjunction(inLocation(0, 0), x(C::GREATER, 0)), nullptr}, false},
            {"a disabled urgent synchronisation does not", unhurried, "E<> P0.l0 && x > 0",
             Query{Query::POSSIBLY, conjunction(inLocation(0, 0), x(C::GREATER, 0)), nullptr}, true},
        };
    }

    struct HandDerivedVerdicts : ::testing::Test
    {
        HandDerivedVerdicts() { model::resetModelTables(); }
        ~HandDerivedVerdicts() override { model::resetModelTables(); }
    };
}

TEST_F(HandDerivedVerdicts, RegionGraphAndCheckerAgreeWithTheHand)
{
    // Cases on one model run in one session, as they are listed.
    std::vector<HandCase> cases = handCases();
    std::map<std::string, std::vector<size_t>> byModel;
    std::vector<std::string> modelOrder;
    for (size_t k = 0; k < cases.size(); ++k) {
        const HandCase& c = cases[k];
        const std::string text = c.network.text();
        EXPECT_EQ(c.text, c.query.text(c.network));
        const RegionGraph graph(c.network, std::max(c.network.maxConstant(), c.query.maxConstant()));
        EXPECT_EQ(c.satisfied, graph.truth(c.query)) << c.text << " (" << c.why << ") on\n" << text;
        if (byModel.find(text) == byModel.end()) {
            modelOrder.push_back(text);
        }
        byModel[text].push_back(k);
    }
    Tally tally;
    for (const std::string& text : modelOrder) {
        const std::vector<size_t>& members = byModel[text];
        const Network& network = cases[members[0]].network;
        std::vector<Query> queries;
        std::vector<bool> truths;
        int largest = network.maxConstant();
        for (size_t k : members) {
            queries.push_back(cases[k].query);
            truths.push_back(cases[k].satisfied);
            largest = std::max(largest, cases[k].query.maxConstant());
        }
        const RegionGraph graph(network, largest);
        int turn = 0;
        // Every order with every extrapolation; the representations, traces,
        // reuse and reductions take turns.
        for (int32_t order : {0, 1, 2}) {
            for (int32_t extrapolation : EXTRAPOLATIONS) {
                ++turn;
                checkSession(
                    network, graph, queries, truths,
                    Setting{order, turn % 2, extrapolation, turn % 3, turn / 2 % 2 == 0, turn / 4 % 2},
                    tally);
            }
        }
    }
}

// The replay itself, on traces made by hand: a path end must be stuck or
// let time diverge within the formula, a loop must be repeatable within it,
// and every transition must be enabled where the trace stands.
TEST(RegionWitness, ReplayJudgesHandMadeTraces)
{
    using C = Compare;
    // l0 { x <= 1 } with a self-loop at x >= 1 that resets x; entering: the
    // same loop in l1, entered from l0 without invariant.
    NetworkEdge again = withGuard(edge(0, 0), ClockAtom{CLOCK_X, C::AT_LEAST, 1});
    again.resets.push_back(CLOCK_X);
    const Network looping = oneProcess({NORMAL}, {{ClockAtom{CLOCK_X, C::AT_MOST, 1}}}, {again});
    again.source = again.target = 1;
    const Network entering =
        oneProcess({NORMAL, NORMAL}, {{}, {ClockAtom{CLOCK_X, C::AT_MOST, 1}}}, {edge(0, 1), again});
    const Label first{0};
    const Label second{1};
    struct Case
    {
        const char* why;
        Network network;
        Query query;
        std::vector<Label> stem, loop;
        bool genuine;
    };
    const Case cases[] = {
        {"stuck short of x == 2",
         stuckModel(),
         Query{Query::POTENTIALLY_ALWAYS, x(C::LESS, 2), nullptr},
         {},
         {},
         true},
        {"time diverges out of x <= 2",
         idleModel(),
         Query{Query::POTENTIALLY_ALWAYS, x(C::AT_MOST, 2), nullptr},
         {},
         {},
         false},
        {"time diverges", idleModel(), Query{Query::POTENTIALLY_ALWAYS, truth(), nullptr}, {}, {}, true},
        {"the edge out of l0 is enabled",
         boundedModel(),
         Query{Query::POTENTIALLY_ALWAYS, inLocation(0, 0), nullptr},
         {},
         {},
         false},
        {"time diverges in l1",
         boundedModel(),
         Query{Query::POTENTIALLY_ALWAYS, truth(), nullptr},
         {first},
         {},
         true},
        {"the loop at x == 1 keeps x <= 1",
         looping,
         Query{Query::POTENTIALLY_ALWAYS, x(C::AT_MOST, 1), nullptr},
         {},
         {first},
         true},
        {"the loop needs x == 1",
         looping,
         Query{Query::POTENTIALLY_ALWAYS, x(C::LESS, 1), nullptr},
         {},
         {first},
         false},
        {"the loop makes A<> x > 1 fail",
         looping,
         Query{Query::EVENTUALLY, x(C::GREATER, 1), nullptr},
         {},
         {first, first},
         true},
        {"every run reaches l1",
         boundedModel(),
         Query{Query::LEADS_TO, inLocation(0, 0), inLocation(0, 1)},
         {},
         {},
         false},
        {"the premise holds only after the first step",
         entering,
         Query{Query::LEADS_TO, inLocation(0, 1), x(C::GREATER, 1)},
         {first},
         {second},
         true},
        {"the conclusion holds at the premise",
         entering,
         Query{Query::LEADS_TO, inLocation(0, 1), x(C::AT_LEAST, 0)},
         {first},
         {second},
         false},
        {"the invariant refuses the edge",
         refusedModel(),
         Query{Query::POSSIBLY, inLocation(0, 1), nullptr},
         {first},
         {},
         false},
        {"l1 is reached",
         boundedModel(),
         Query{Query::POSSIBLY, inLocation(0, 1), nullptr},
         {first},
         {},
         true},
        {"no deadlock in l0", boundedModel(), Query{Query::POSSIBLY, deadlock(), nullptr}, {}, {}, false},
    };
    for (const Case& c : cases) {
        const RegionGraph graph(c.network, std::max(c.network.maxConstant(), c.query.maxConstant()));
        const std::string fault = witnessFault(graph, c.query, c.stem, c.loop);
        EXPECT_EQ(c.genuine, fault.empty()) << c.query.text(c.network) << " (" << c.why << "): " << fault;
    }
}

// The region partition itself: one clock up to 3 has 8 regions (0, (0,1),
// 1, ..., 3, above 3); two clocks up to 1 have 18 (4 corners, 9 open
// segments, 5 open areas). All are reached from 0 by delays and resets.
TEST(ClockRegions, DelaysAndResetsReachEveryRegion)
{
    struct Case
    {
        int clocks, maxConstant;
        size_t regions;
    };
    for (const Case& c : {Case{1, 3, 8}, Case{2, 1, 18}, Case{2, 2, 44}}) {
        std::vector<ClockRegion> seen{ClockRegion(c.clocks, c.maxConstant)};
        for (size_t k = 0; k < seen.size(); ++k) {
            std::vector<ClockRegion> next{seen[k].delayed()};
            for (int clock = 0; clock < c.clocks; ++clock) {
                next.push_back(seen[k].reset(clock));
            }
            for (const ClockRegion& r : next) {
                if (std::find(seen.begin(), seen.end(), r) == seen.end()) {
                    seen.push_back(r);
                }
            }
        }
        EXPECT_EQ(c.regions, seen.size()) << c.clocks << " clocks up to " << c.maxConstant;
    }
}
