// The stages of the liveness search over one clock x: the convex and the
// restricted delay filter on hand-computed zones, and the deadlock and
// unboundedness detectors on time-locks, deadlocks and unbounded zones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock_guards.h"
#include "stage_network.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/stages/liveness_stages.h"

using model::Bug;
using model::CannotEvaluateExpression;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::Edge;
using model::ExpressionHandle;
using model::Process;
using model::SymbolicState;

using namespace stage_test;
using verifier::ConvexDelayFilter;
using verifier::DeadlockDetector;
using verifier::FilterConfiguration;
using verifier::RestrictedDelayFilter;
using verifier::successor_t;
using verifier::trace_index_pair_t;
using verifier::UnboundednessDetector;

namespace
{
    /// Writes down every reported pair.
    struct PairLog : pipeline::Sink<trace_index_pair_t>
    {
        // Each report's first and second trace index, in arrival order, so a test can compare the
        // whole list with the pairs it expects.
        std::vector<std::pair<int32_t, int32_t>> pairs;
        bool put(trace_index_pair_t* pair) override
        {
            pairs.emplace_back(pair->first, pair->second);
            return false;  // the detectors answer true whatever the sink says
        }
    };

    // Stage network over one clock x. It holds the filter configuration that DeadlockDetector is
    // built with, and the StateLog that the delay filters pass their successors on to.
    struct LivenessNetwork : StageNetwork
    {
        FilterConfiguration registry;
        // Receives what a filter passes on: each entry keeps the zone as text, and its answer
        // field is what its put returns.
        StateLog log;

        void SetUp() override
        {
            StageNetwork::SetUp();
            // Clock x is added after the base setup, so every zone built by stateWith has it. The
            // cases that rerun TearDown and SetUp get it again each time.
            ClockInfo::add("x");
        }

        /// P: location 0 (flags and invariant given) and location 1.
        Process* automaton(bool committed, bool urgent, const ExpressionHandle& invariant)
        {
            // Location 0 takes the given committed and urgent flags; location 1 never has any.
            Process* p = addProcess("P", 2, {{committed, urgent}, {false, false}});
            // An empty handle means location 0 has no invariant.
            if (invariant) {
                p->locations[0]->setInvariant(invariant, "");
            }
            return p;
        }

        Edge* edge(Process& p, const ExpressionHandle& clockGuard)
        {
            Edge* e = addEdge(p, 0, 1);
            // The integer guard is the constant 1, so whether the edge is enabled depends only on
            // the clock guard.
            e->setGuard(constant(1), clockGuard, "");
            return e;
        }

        /// x in [lower, upper]; upper < 0 for no upper bound.
        SymbolicState* stateWith(int32_t lower, int32_t upper)
        {
            SymbolicState* s = takeState();
            // The zone is widened first, so only the bounds added next limit x.
            s->zone.make_unbounded();
            dbm::difference_constraint_t bounds[2] = {atLeast(lower), atMost(upper)};
            // With upper < 0 only the first constraint (x >= lower) is added. For example,
            // stateWith(0, -1) is x >= 0 with no upper bound. The check fails if the two bounds
            // leave the zone empty.
            EXPECT_TRUE(s->zone.add_constraints(bounds, upper < 0 ? 1 : 2));
            return s;
        }
    };

    /// Each case: the location's kind and invariant, psi, the successor's
    /// zone, and the zone passed on ("refused" when the filter refuses).
    struct DelayCase
    {
        const char* what;
        bool urgent;
        ExpressionHandle invariant;
        ExpressionHandle psi;
        // Bounds of the successor's zone, built by stateWith, so upper < 0 leaves it unbounded.
        int32_t lower, upper;
        std::string convex;      // ConvexDelayFilter, "-" when psi is not convex
        std::string restricted;  // RestrictedDelayFilter
    };

    TEST_F(LivenessNetwork, DelayFiltersKeepTheSuccessorInsidePsi)
    {
        ExpressionHandle none;
        const DelayCase cases[] = {
            {"x <= 3 from [1,2]", false, none, xAtMost(3), 1, 2, "[1,3]", "[1,3]"},
            {"x <= 3 from [1,2], urgent", true, none, xAtMost(3), 1, 2, "[1,2]", "[1,2]"},
            {"psi false on the zone", false, none, xAtLeast(5), 1, 2, "refused", "refused"},
            {"true under invariant x <= 2", false, xAtMost(2), constant(1), 1, 1, "[1,2]", "[1,2]"},
            {"false everywhere", false, none, constant(0), 0, 0, "refused", "refused"},
            {"x >= 1 from [0,2]: the part before is cut, the future kept", false, none, xAtLeast(1), 0, 2,
             "[1,inf)", "[1,inf)"},
            {"psi cut by the invariant to nothing", false, xAtMost(2), xAtLeast(3), 0, 5, "refused",
             "refused"},
            // Non-convex: the valuations x >= 3 lie behind the band (1,3) where psi fails.
            {"x <= 1 or x >= 3 from 0", false, none, either(xAtMost(1), xAtLeast(3)), 0, 0, "-", "[0,1]"},
            {"x <= 1 or x >= 3 from [3,4]", false, none, either(xAtMost(1), xAtLeast(3)), 3, 4, "-",
             "[3,inf)"},
            {"x <= 1 or x >= 3 from 0, urgent", true, none, either(xAtMost(1), xAtLeast(3)), 0, 0, "-",
             "[0,0]"},
        };
        for (const DelayCase& c : cases) {
            // Every case runs through both filters, each on a freshly built network.
            for (bool convex : {true, false}) {
                std::string expected = convex ? c.convex : c.restricted;
                // "-" skips the convex filter. The assertion makes sure it is skipped only where
                // psi really is non-convex.
                if (expected == "-") {
                    ASSERT_FALSE(c.psi->convex) << c.what;
                    continue;
                }
                TearDown();
                SetUp();
                // The log is a fixture member and outlives TearDown and SetUp, so earlier runs'
                // entries are cleared by hand.
                log.entries.clear();
                automaton(false, c.urgent, c.invariant);
                finish();
                ConvexDelayFilter convexFilter;
                RestrictedDelayFilter restrictedFilter;
                // Both filters are driven through their common base, so the same lines below
                // configure and feed either one.
                pipeline::AbstractFilter<successor_t, successor_t>& filter =
                    convex ? static_cast<pipeline::AbstractFilter<successor_t, successor_t>&>(convexFilter)
                           : restrictedFilter;
                filter.setProperty(verifier::EXPRESSION, c.psi.get());
                filter.connect(&log);
                successor_t pair{stateWith(c.lower, c.upper), ConstEdgeArray::empty()};
                bool accepted = filter.put(&pair);
                // A zone counts as passed on only when put accepted and exactly one entry arrived.
                // Anything else reads as "refused".
                std::string got = accepted && log.entries.size() == 1 ? log.entries[0].zone : "refused";
                EXPECT_EQ(expected, got) << c.what << (convex ? " (convex)" : " (restricted)");
                // The return value must match the verdict: put answers false exactly for the
                // refused cases.
                EXPECT_EQ(expected != "refused", accepted) << c.what;
                expectBalanced();
            }
        }
    }

    TEST_F(LivenessNetwork, DelayFiltersAnswerWhatTheNextStageAnswers)
    {
        automaton(false, false, ExpressionHandle());
        finish();
        ConvexDelayFilter convexFilter;
        RestrictedDelayFilter restrictedFilter;
        for (pipeline::AbstractFilter<successor_t, successor_t>* filter :
             {static_cast<pipeline::AbstractFilter<successor_t, successor_t>*>(&convexFilter),
              static_cast<pipeline::AbstractFilter<successor_t, successor_t>*>(&restrictedFilter)}) {
            filter->setProperty(verifier::EXPRESSION, constant(1).get());
            filter->connect(&log);
            // With a true psi and zone [0,0], both filters pass the state on, so their answer can
            // only come from the log.
            log.answer = false;
            successor_t pair{stateWith(0, 0), ConstEdgeArray::empty()};
            EXPECT_FALSE(filter->put(&pair));
            log.answer = true;
            pair = {stateWith(0, 0), ConstEdgeArray::empty()};
            EXPECT_TRUE(filter->put(&pair));
        }
        // Two filters times two puts. The puts the log answered false still reached it.
        EXPECT_EQ(4u, log.entries.size());
        // After psi was set, the restricted filter holds a negation of it.
        EXPECT_TRUE(restrictedFilter.getNegation());
        expectBalanced();
    }

    TEST_F(LivenessNetwork, DelayFiltersReleaseTheStateWhenAnExceptionPasses)
    {
        // Regression: the state was lost when psi, its negation or an
        // invariant could not be evaluated.
        struct Case
        {
            const char* what;
            ExpressionHandle invariant;
            ExpressionHandle psi;
        };
        const Case cases[] = {
            {"psi fails", ExpressionHandle(), failing()},
            {"invariant fails", failing(), constant(1)},
            {"second operand of a disjunction fails", ExpressionHandle(), either(xAtLeast(2), failing())},
        };
        for (const Case& c : cases) {
            TearDown();
            SetUp();
            automaton(false, false, c.invariant);
            finish();
            ConvexDelayFilter convexFilter;
            RestrictedDelayFilter restrictedFilter;
            for (pipeline::AbstractFilter<successor_t, successor_t>* filter :
                 {static_cast<pipeline::AbstractFilter<successor_t, successor_t>*>(&convexFilter),
                  static_cast<pipeline::AbstractFilter<successor_t, successor_t>*>(&restrictedFilter)}) {
                filter->setProperty(verifier::EXPRESSION, c.psi.get());
                filter->connect(&log);
                // Zone [0,5] lies under and above the x >= 2 operand, so each psi and invariant is
                // really evaluated on it.
                successor_t pair{stateWith(0, 5), ConstEdgeArray::empty()};
                // The exception leaves put. The balance check after it asks that the state taken
                // for the pair was not lost on the way out.
                EXPECT_THROW(filter->put(&pair), CannotEvaluateExpression) << c.what;
                expectBalanced();
            }
        }
        // Without psi the filters are used outside their contract.
        ConvexDelayFilter convexFilter;
        successor_t pair{stateWith(0, 5), ConstEdgeArray::empty()};
        EXPECT_THROW(convexFilter.put(&pair), Bug);
        RestrictedDelayFilter restrictedFilter;
        pair = {stateWith(0, 5), ConstEdgeArray::empty()};
        EXPECT_THROW(restrictedFilter.put(&pair), Bug);
        expectBalanced();
    }

    /// Each case: location kind and invariant, the guard of the only edge
    /// (none: no edge), the successor's zone, and what each detector reports.
    TEST_F(LivenessNetwork, DetectorsReportPathEnds)
    {
        struct Case
        {
            const char* what;
            bool committed;
            ExpressionHandle invariant;
            ExpressionHandle guard;
            int32_t lower, upper;  // upper < 0: unbounded
            bool deadlock;
            bool unbounded;
        };
        ExpressionHandle none;
        // For example, "invariant x <= 5, edge x in [1,2]": from zone [0,5] the valuations in
        // (2,5] can neither delay past 5 nor take the edge, so only the deadlock detector reports.
        // With zone [0,3] and no edge, delay leaves the zone, so neither detector reports.
        const Case cases[] = {
            {"no edge, no invariant, psi true", false, none, none, 0, -1, true, true},
            {"no edge, zone x <= 3: delay leaves the zone", false, none, none, 0, 3, false, false},
            {"time-lock: invariant x <= 5, edge x >= 7", false, xAtMost(5), xAtLeast(7), 0, 5, true, false},
            {"invariant x <= 5, edge x >= 3", false, xAtMost(5), xAtLeast(3), 0, 5, false, false},
            {"invariant x <= 5, edge x in [1,2]: (2,5] is stuck", false, xAtMost(5), xWithin(1, 2), 0, 5,
             true, false},
            {"edge x >= 3 reached by delay", false, none, xAtLeast(3), 0, -1, false, true},
            {"committed, unbounded, no edge", true, none, none, 0, -1, true, false},
            {"committed, edge enabled on the whole zone", true, none, xAtLeast(0), 0, -1, false, false},
        };
        for (const Case& c : cases) {
            TearDown();
            SetUp();
            Process* p = automaton(c.committed, false, c.invariant);
            if (c.guard) {
                edge(*p, c.guard);
            }
            finish();
            // Only the deadlock detector takes the configuration; the unboundedness detector is
            // built bare. Both get the system before prepare.
            DeadlockDetector deadlock(&registry);
            UnboundednessDetector unbounded;
            PairLog deadlocks;
            PairLog unboundeds;
            deadlock.setProperty(verifier::SYSTEM, system.get());
            unbounded.setProperty(verifier::SYSTEM, system.get());
            deadlock.connect(&deadlocks);
            unbounded.connect(&unboundeds);
            deadlock.prepare();
            unbounded.prepare();
            SymbolicState* s = stateWith(c.lower, c.upper);
            // A reported pair names the successor's trace index twice, hence the expected (7, 7).
            s->traceIndex = 7;
            std::string before = zoneText(s->zone);
            successor_t pair{s, ConstEdgeArray::empty()};
            // The same pair goes to both detectors. Each must answer true although its PairLog
            // answers false.
            EXPECT_TRUE(deadlock.put(&pair));
            EXPECT_TRUE(unbounded.put(&pair));
            using Pairs = std::vector<std::pair<int32_t, int32_t>>;
            EXPECT_EQ((c.deadlock ? Pairs{{7, 7}} : Pairs{}), deadlocks.pairs) << c.what;
            EXPECT_EQ((c.unbounded ? Pairs{{7, 7}} : Pairs{}), unboundeds.pairs) << c.what;
            // The zone text before and after is compared, so a detector that narrowed or extended
            // the successor's zone would fail here.
            EXPECT_EQ(before, zoneText(s->zone)) << c.what << ": the successor is only read";
            // The test releases the state itself, because neither detector takes it from the pair.
            s->release();
            deadlock.finish();
            expectBalanced();
        }
    }

    TEST_F(LivenessNetwork, DeadlockDetectorPassesFailuresOnWithABalancedPool)
    {
        Process* p = automaton(false, false, xAtMost(5));
        // The edge's guard cannot be evaluated. Deciding whether x in [0,5] has a way out then
        // throws, and the exception comes out of put.
        edge(*p, failing());
        finish();
        DeadlockDetector deadlock(&registry);
        PairLog deadlocks;
        deadlock.setProperty(verifier::SYSTEM, system.get());
        deadlock.connect(&deadlocks);
        deadlock.prepare();
        SymbolicState* s = stateWith(0, 5);
        successor_t pair{s, ConstEdgeArray::empty()};
        EXPECT_THROW(deadlock.put(&pair), CannotEvaluateExpression);
        // Nothing is reported for a state whose check failed.
        EXPECT_TRUE(deadlocks.pairs.empty());
        s->release();
        expectBalanced();
    }
}
