/*
 * Tests clock expressions of the model: ClockExpr with its list of ClockConstraint, the AndExpr
 * and OrExpr nodes over it, and how they evaluate against a state view, negate, normalise into
 * clauses, merge through conjoin and joinBalanced, and release their operands. Evaluation is
 * watched in two ways. A RecordingView without a symbolic state logs the raw triples of each
 * constrain call and answers as told. The ClockFormulas fixture puts a zone into a real
 * SymbolicState and compares the zone afterwards with a predicate over a grid of points. Helpers
 * at the top build constraints from constant clock numbers and bounds, so each case reads like the
 * formula in its comment.
 */
#include "model/clock_expression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbm/bound.h"
#include "dbm/print.h"
#include "model/exceptions.h"
#include "network_fixture.h"

using model::AndExpr;
using model::Bug;
using model::CannotEvaluateExpression;
using model::Clause;
using model::ClauseList;
using model::ClockConstraint;
using model::ClockExpr;
using model::ClockInfo;
using model::conjoin;
using model::conjoinClockExprs;
using model::Constant;
using model::ConstStateDecorator;
using model::Expression;
using model::ExpressionHandle;
using model::ExpressionVisitor;
using model::joinBalanced;
using model::NotExpression;
using model::OrExpr;
using model::Product;
using model::PublicState;
using model::SimulatingStateDecorator;
using model::StateDecorator;
using model::SymbolicState;

using namespace model_test;

// Found by argument-dependent lookup from the vector comparisons below.
namespace dbm
{
    // Triples compare field by field: first clock, second clock and raw value.
    static bool operator==(const dbm::difference_constraint_t& a, const dbm::difference_constraint_t& b)
    {
        return a.i == b.i && a.j == b.j && a.value == b.value;
    }

    // Printed as (i, j, value) when an expectation on triples fails.
    static std::ostream& operator<<(std::ostream& out, const dbm::difference_constraint_t& c)
    {
        return out << "(" << c.i << ", " << c.j << ", " << c.value << ")";
    }
}

namespace
{
    // Clock 0 is the reference, which is why clockSet gives it no clock and the fixture's name
    // list calls it t(0).
    constexpr int32_t X = 1;  // clock numbers in the fixture
    constexpr int32_t Y = 2;

    std::set<int32_t> clockSet(int32_t clock)
    {
        return clock == 0 ? std::set<int32_t>{} : std::set<int32_t>{clock};
    }

    /// left - right (< | <=) bound with constant operands and the range [bound, bound].
    ClockConstraint constraint(int32_t left, int32_t right, int32_t bound, bool strict)
    {
        // The bounds range is [bound, bound], and each side's clock set holds its clock unless
        // that side is the reference.
        return ClockConstraint(constant(left), constant(right), constant(bound), strict, clockSet(left),
                               clockSet(right), bound, bound);
    }

    ExpressionHandle clockExpr(int32_t left, int32_t right, int32_t bound, bool strict)
    {
        return ExpressionHandle(new ClockExpr(constraint(left, right, bound, strict)));
    }

    ExpressionHandle lessThan(int32_t clock, int32_t bound)
    {
        // x < b is built as x - 0 < b.
        return clockExpr(clock, 0, bound, true);
    }

    ExpressionHandle greaterThan(int32_t clock, int32_t bound)
    {
        // x > b is built as 0 - x < -b; greaterThan(X, 5) reaches a view as the triple (0, 1,
        // -10).
        return clockExpr(0, clock, -bound, true);
    }

    ExpressionHandle both(const ExpressionHandle& a, const ExpressionHandle& b)
    {
        return ExpressionHandle(new AndExpr(a, b));
    }

    ExpressionHandle either(const ExpressionHandle& a, const ExpressionHandle& b)
    {
        return ExpressionHandle(new OrExpr(a, b));
    }

    ClockExpr& asClockExpr(const ExpressionHandle& e)
    {
        // A failed cast throws, so a wrong node type ends the test with a message rather than a
        // null dereference.
        auto* clock = dynamic_cast<ClockExpr*>(e.get());
        if (clock == nullptr) {
            throw std::logic_error("not a ClockExpr");
        }
        return *clock;
    }

    /// A view without a symbolic state that logs every constrain call and
    /// answers as told.
    struct RecordingView : TestState
    {
        // One entry per constrain call, holding the number of triples it received; a merged
        // conjunction shows up as a single entry.
        std::vector<uint32_t> calls;  ///< the number of constraints of each call
        bool answer = true;
        // Appends every triple to the constraints member of TestState, so several calls pile up in
        // one vector, and returns answer as the view's verdict.
        bool constrain(const dbm::difference_constraint_t* given, uint32_t n) override
        {
            calls.push_back(n);
            constraints.insert(constraints.end(), given, given + n);
            return answer;
        }
        // With no symbolic state, clock parts reach this view only through constrain, which is
        // what lets it log them.
        SymbolicState* getSymbolicState() override { return nullptr; }
    };

    /// The read-only view in its plainest form.
    struct ReadOnlyView : ConstStateDecorator
    {
        // Adds nothing, so evaluating through it shows ConstStateDecorator's own behaviour.
        explicit ReadOnlyView(PublicState& state) : ConstStateDecorator(state) {}
    };

    /// Clocks x and y, one process, and a state whose zone the tests set.
    struct ClockFormulas : Network
    {
        // Taken in SetUp once the clocks and the process exist, and released in TearDown before
        // the network itself.
        SymbolicState* state = nullptr;
        // Entry k names clock k, matching X and Y, for printing zones in failure messages.
        dbm::ClockNameList names{{"t(0)", "x", "y"}};

        void SetUp() override
        {
            Network::SetUp();
            // X and Y take x and y to be clocks 1 and 2, so they are added in this order.
            ClockInfo::add("x");
            ClockInfo::add("y");
            addProcess("P", 1);
            state = takeState();
        }
        void TearDown() override
        {
            state->release();
            Network::TearDown();
        }

        /// The DBM of the constraints, every clock non-negative.
        static dbm::fed_t dbmOf(const std::vector<dbm::difference_constraint_t>& list)
        {
            // Dimension 3 covers the reference and the two clocks. make_unbounded leaves only
            // non-negativity before the list narrows the zone.
            dbm::fed_t zone(3);
            zone.make_unbounded();
            static_cast<void>(zone.add_constraints(list.data(), list.size()));  // may be empty on purpose
            return zone;
        }

        /// Checks after == before restricted to holds, point by point on a
        /// half-unit grid (so that strict and non-strict boundaries differ).
        void expectRestriction(const dbm::fed_t& before, const dbm::fed_t& after,
                               const std::function<bool(double, double)>& holds)
        {
            // 51 steps of 0.5 span 0 to 25 on each axis, which covers every zone used here. Points
            // that lie exactly on a bound, such as x = 4, are sampled, so a wrong strictness shows
            // up. Only the first mismatch is reported.
            for (int32_t i = 0; i <= 50; ++i) {
                for (int32_t j = 0; j <= 50; ++j) {
                    double point[3] = {0, i / 2.0, j / 2.0};
                    bool expected = before.contains_point(point, 3) && holds(point[1], point[2]);
                    if (after.contains_point(point, 3) != expected) {
                        ADD_FAILURE() << "at x = " << point[1] << ", y = " << point[2] << " expected "
                                      << expected << "\nbefore: " << before.to_string(names)
                                      << "\nafter: " << after.to_string(names);
                        return;
                    }
                }
            }
        }
    };

    TEST(ClockExprTriples, RawBoundsAndOneCallPerConjunction)
    {
        struct Case
        {
            ExpressionHandle expression;
            std::vector<dbm::difference_constraint_t> triples;
        };
        // A raw value is twice the bound, plus one when the bound is not strict. x - y <= 3 gives
        // 7, 0 - x < -5 gives -10, x < 4 gives 8 and y - x <= -2 gives -3. The merged pair reaches
        // the view in a single call of two triples.
        Case cases[] = {
            {clockExpr(X, Y, 3, false), {{1, 2, 7}}},    // x - y <= 3
            {clockExpr(0, X, -5, true), {{0, 1, -10}}},  // 0 - x < -5
            {conjoin(clockExpr(X, 0, 4, true), clockExpr(Y, X, -2, false)), {{1, 0, 8}, {2, 1, -3}}},
        };
        for (const Case& c : cases) {
            RecordingView view;
            // evaluate returns the view's answer: 1 when it accepts and 0 when it refuses.
            EXPECT_EQ(1, c.expression->evaluate(view));
            EXPECT_EQ(std::vector<uint32_t>{static_cast<uint32_t>(c.triples.size())}, view.calls);
            EXPECT_EQ(c.triples, view.constraints);
            view.answer = false;
            EXPECT_EQ(0, c.expression->evaluate(view));
        }
    }

    TEST(ClockExprTriples, OperandsAreEvaluatedAnewOnTheView)
    {
        // The operand reads the view's integers when it is evaluated, not when it is built.
        auto integer = [](int32_t index) {
            return action([index](PublicState& s) { return s.getIntegers()[index]; });
        };
        ExpressionHandle e(
            new ClockExpr(ClockConstraint(integer(0), integer(1), integer(2), true, {1, 2}, {}, 0, 9)));
        RecordingView view;
        view.integers = {2, 0, 9};
        e->evaluate(view);
        view.integers = {1, 2, -4};
        e->evaluate(view);
        EXPECT_EQ((std::vector<dbm::difference_constraint_t>{{2, 0, 18}, {1, 2, -8}}), view.constraints);
    }

    // A bound beyond the finite raw range used to wrap into a wrong (or "no") bound.
    TEST(ClockExprTriples, BoundOutOfRangeIsAnEvaluationError)
    {
        struct Case
        {
            int32_t bound;
            bool strict;
            raw_t raw;  // 0 when out of range
        };
        // Accepted bounds follow the same encoding. 1073741822 non-strict is 2·1073741822 + 1 =
        // 2147483645, or 0x7ffffffd, and one less when strict. -1073741822 strict is -2147483644.
        // Any bound of magnitude 1073741823 or more is expected to be rejected whatever its
        // strictness, the int32 limits included.
        Case cases[] = {
            {1073741822, false, 0x7ffffffd}, {1073741822, true, 0x7ffffffc}, {-1073741822, true, -2147483644},
            {1073741823, false, 0},          {1073741823, true, 0},          {-1073741823, false, 0},
            {2147483647, false, 0},          {-2147483647 - 1, true, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.bound);
            RecordingView view;
            // The first constraint is fine: nothing may reach the view when the second fails.
            ExpressionHandle e = conjoin(clockExpr(X, 0, 3, false), clockExpr(X, Y, c.bound, c.strict));
            if (c.raw == 0) {
                try {
                    e->evaluate(view);
                    ADD_FAILURE() << "no exception";
                } catch (const CannotEvaluateExpression& error) {
                    EXPECT_STREQ("Clock bound out of range", error.what());
                    // The error carries this message and the position pair (0, -1).
                    EXPECT_EQ(std::make_pair(0, -1), error.getPosition());
                }
                // No call at all shows every bound of the conjunction is checked before the first
                // constrain.
                EXPECT_TRUE(view.calls.empty());
            } else {
                EXPECT_EQ(1, e->evaluate(view));
                ASSERT_EQ(2u, view.constraints.size());
                // The first triple is x <= 3; the second holds the bound under test.
                EXPECT_EQ(c.raw, view.constraints[1].value);
            }
        }
    }

    TEST_F(ClockFormulas, ConjunctionNarrowsEveryDbmOfTheZone)
    {
        // Two DBMs: a box with x, y <= 3, and a strip with 5 <= x <= 8 and y <= 10. The formulas
        // below narrow each one separately.
        dbm::fed_t zone = dbmOf({{X, 0, dbm_bound_le(3)}, {Y, 0, dbm_bound_le(3)}});
        zone.unite(dbmOf({{0, X, dbm_bound_le(-5)}, {X, 0, dbm_bound_le(8)}, {Y, 0, dbm_bound_le(10)}}));
        ASSERT_EQ(2u, zone.size());
        state->zone = zone;

        // x - y <= 1 && y < 6
        ExpressionHandle e = conjoin(clockExpr(X, Y, 1, false), clockExpr(Y, 0, 6, true));
        EXPECT_EQ(1, e->evaluate(*state));
        // Both DBMs keep points, such as (0, 0) in the first and (5, 4) in the second, so there
        // are still two.
        EXPECT_EQ(2u, state->zone.size());
        expectRestriction(zone, state->zone, [](double x, double y) { return x - y <= 1 && y < 6; });

        // x < 4 empties the second DBM only.
        dbm::fed_t narrowed = state->zone;
        EXPECT_EQ(1, lessThan(X, 4)->evaluate(*state));
        EXPECT_EQ(1u, state->zone.size());
        expectRestriction(narrowed, state->zone, [](double x, double) { return x < 4; });

        // After x < 4 only x <= 3 is left, so x > 3 empties the zone and the result is 0.
        EXPECT_EQ(0, greaterThan(X, 3)->evaluate(*state));
        EXPECT_TRUE(state->zone.isEmpty());
        EXPECT_EQ(0, clockExpr(X, 0, 100, false)->evaluate(*state));  // an empty zone stays false
    }

    // c[i] - c[j] with i == j at run time: a clock minus itself is 0, so the
    // constraint holds everywhere or nowhere, and no DBM operation may see a
    // constraint of a clock with itself.
    TEST_F(ClockFormulas, AClockMinusItselfHoldsEverywhereOrNowhere)
    {
        const dbm::fed_t zone = dbmOf({{X, 0, dbm_bound_le(10)}});
        struct Case
        {
            const char* name;
            ExpressionHandle expression;
            int32_t result;
            std::function<bool(double, double)> zone;
        };
        // x - x is 0, so each row is decided by comparing 0 with the bound: 0 <= 0 and 0 < 1 hold,
        // while 0 < 0 and 0 <= -1 do not. A true self-difference leaves the zone as it was and a
        // false one empties it, also when it is conjoined with a real constraint.
        const Case cases[] = {
            {"x - x <= 0", clockExpr(X, X, 0, false), 1, [](double, double) { return true; }},
            {"x - x < 1", clockExpr(X, X, 1, true), 1, [](double, double) { return true; }},
            {"x - x < 0", clockExpr(X, X, 0, true), 0, [](double, double) { return false; }},
            {"x - x <= -1", clockExpr(X, X, -1, false), 0, [](double, double) { return false; }},
            {"y - y <= 2 && x < 4", conjoin(clockExpr(Y, Y, 2, false), lessThan(X, 4)), 1,
             [](double x, double) { return x < 4; }},
            {"x < 4 && y - y < 0", conjoin(lessThan(X, 4), clockExpr(Y, Y, 0, true)), 0,
             [](double, double) { return false; }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Every row starts from the same zone.
            state->zone = zone;
            EXPECT_EQ(c.result, c.expression->evaluate(*state));
            expectRestriction(zone, state->zone, c.zone);
        }
        // An empty zone stays false when nothing is left to constrain.
        state->zone.make_empty();
        EXPECT_EQ(0, clockExpr(X, X, 0, false)->evaluate(*state));
        // A recording view never receives a clock paired with itself.
        RecordingView view;
        // The false x - x < -1 reaches the view as one triple of x against the reference with
        // BOUND_LT_0, which no non-negative clock meets. The true y - y <= 3 sends nothing. The
        // view still answers 1 as told.
        EXPECT_EQ(1, conjoin(clockExpr(X, X, -1, true), clockExpr(Y, Y, 3, false))->evaluate(view));
        EXPECT_EQ((std::vector<dbm::difference_constraint_t>{{X, 0, BOUND_LT_0}}), view.constraints);
    }

    TEST_F(ClockFormulas, ConjunctionOfTwoExpressions)
    {
        const dbm::fed_t zone = dbmOf({{X, 0, dbm_bound_le(10)}});
        int32_t rightEvaluations = 0;
        // The comma operator counts the call and yields 1, so a count of 0 at the end proves the
        // operand never ran.
        ExpressionHandle counted = action([&](PublicState&) { return ++rightEvaluations, 1; });
        struct Case
        {
            ExpressionHandle expression;
            int32_t result;
            std::function<bool(double, double)> zone;
        };
        // Evaluation goes left to right. A false constant on the left skips the right side and
        // leaves the zone alone. A false right side keeps the left's narrowing. Any non-zero
        // constant counts as true. A clock part that empties the zone, as x > 12 does under x <=
        // 10, stops before the right side runs.
        Case cases[] = {
            {both(constant(0), lessThan(X, 4)), 0, [](double, double) { return true; }},     // untouched
            {both(lessThan(X, 4), constant(0)), 0, [](double x, double) { return x < 4; }},  // left stays
            {both(lessThan(X, 4), greaterThan(Y, 1)), 1, [](double x, double y) { return x < 4 && y > 1; }},
            {both(lessThan(X, 4), constant(7)), 1, [](double x, double) { return x < 4; }},
            {both(greaterThan(X, 12), counted), 0, [](double, double) { return false; }},
        };
        for (const Case& c : cases) {
            state->zone = zone;
            EXPECT_EQ(c.result, c.expression->evaluate(*state));
            expectRestriction(zone, state->zone, c.zone);
        }
        EXPECT_EQ(0, rightEvaluations);
    }

    TEST_F(ClockFormulas, DisjunctionUnitesTheParts)
    {
        const dbm::fed_t zone = dbmOf({{X, 0, dbm_bound_le(10)}});
        struct Case
        {
            ExpressionHandle expression;
            int32_t result;
            uint32_t dbms;
            std::function<bool(double, double)> zone;
        };
        // dbms is the DBM count after evaluation. A part that is empty in this zone, such as x >
        // 20 or x > 12 under x <= 10, adds none, so the union of x < 2 with it stays one DBM.
        Case cases[] = {
            {either(lessThan(X, 2), greaterThan(X, 5)), 1, 2,
             [](double x, double) { return x < 2 || x > 5; }},
            {either(lessThan(X, 2), greaterThan(X, 20)), 1, 1, [](double x, double) { return x < 2; }},
            {either(greaterThan(X, 20), lessThan(X, 2)), 1, 1, [](double x, double) { return x < 2; }},
            {either(greaterThan(X, 12), greaterThan(X, 20)), 0, 0, [](double, double) { return false; }},
            // A part included in the other is not kept as a DBM of its own.
            {either(lessThan(X, 3), lessThan(X, 5)), 1, 1, [](double x, double) { return x < 5; }},
            {either(lessThan(X, 5), lessThan(X, 3)), 1, 1, [](double x, double) { return x < 5; }},
            // Trivial operands decide first and constrain nothing.
            {either(constant(1), greaterThan(X, 20)), 1, 1, [](double, double) { return true; }},
            {either(greaterThan(X, 20), constant(1)), 1, 1, [](double, double) { return true; }},
            {either(constant(0), lessThan(X, 2)), 1, 1, [](double x, double) { return x < 2; }},
            {either(lessThan(X, 2), constant(0)), 1, 1, [](double x, double) { return x < 2; }},
            {either(constant(0), greaterThan(X, 20)), 0, 0, [](double, double) { return false; }},
            {either(constant(0), constant(5)), 1, 1, [](double, double) { return true; }},
            // Both operands start from the whole zone, whatever the left one did.
            {either(both(lessThan(X, 2), greaterThan(Y, 3)), lessThan(Y, 1)), 1, 2,
             [](double x, double y) { return (x < 2 && y > 3) || y < 1; }},
        };
        // The loop is indexed so SCOPED_TRACE can name the failing row.
        for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
            SCOPED_TRACE(k);
            const Case& c = cases[k];
            state->zone = zone;
            EXPECT_EQ(c.result, c.expression->evaluate(*state));
            EXPECT_EQ(c.dbms, state->zone.size());
            expectRestriction(zone, state->zone, c.zone);
        }
    }

    TEST_F(ClockFormulas, DisjunctionThroughAForwardingViewActsOnTheStateBehindIt)
    {
        const dbm::fed_t zone = dbmOf({{X, 0, dbm_bound_le(10)}});
        state->zone = zone;
        // StateDecorator forwards to the state, so the union lands in the state's own zone as two
        // DBMs.
        StateDecorator view(*state);
        EXPECT_EQ(1, either(lessThan(X, 2), greaterThan(X, 5))->evaluate(view));
        EXPECT_EQ(2u, state->zone.size());
        expectRestriction(zone, state->zone, [](double x, double) { return x < 2 || x > 5; });
    }

    // Regression: a disjunction of two clock parts asked a view for a symbolic
    // state it does not have and used the null answer.
    TEST_F(ClockFormulas, ReadOnlyViewsAnswerTrueAndNeverNarrow)
    {
        const dbm::fed_t zone = dbmOf({{X, 0, dbm_bound_le(10)}});
        state->zone = zone;
        // Several of these formulas are false on this zone or would split it. Through either view
        // each is expected to give 1, to leave the zone as relation_exact finds the original, and
        // to keep it one DBM.
        ExpressionHandle formulas[] = {
            greaterThan(X, 20),
            conjoin(lessThan(X, 2), greaterThan(X, 5)),
            both(greaterThan(X, 20), constant(1)),
            either(greaterThan(X, 20), greaterThan(Y, 30)),
            either(lessThan(X, 2), greaterThan(X, 5)),
            either(constant(0), greaterThan(X, 20)),
            conjoin(lessThan(X, 2), greaterThan(X, 5))->negate(),
        };
        // Four integers and four metas back the simulating decorator.
        std::vector<int32_t> integers(4), metas(4);
        SimulatingStateDecorator simulating(*state, integers.data(), metas.data());
        ReadOnlyView readOnly(*state);
        for (PublicState* view :
             {static_cast<PublicState*>(&simulating), static_cast<PublicState*>(&readOnly)}) {
            for (const ExpressionHandle& formula : formulas) {
                EXPECT_EQ(1, formula->evaluate(*view));
                EXPECT_EQ(3u, state->zone.relation_exact(zone)) << state->zone.to_string(names);
                EXPECT_EQ(1u, state->zone.size());
            }
        }
    }

    TEST(DisjunctionOnAView, LeftFirstAndRightOnlyWhenNeededOnTheViewItself)
    {
        // x < 2 is the triple (1, 0, 4) and y > 5 is (0, 2, -10).
        ExpressionHandle e = either(lessThan(X, 2), greaterThan(Y, 5));
        RecordingView view;
        EXPECT_EQ(1, e->evaluate(view));
        // An accepted left part ends the disjunction, so the right one is never sent.
        EXPECT_EQ((std::vector<dbm::difference_constraint_t>{{1, 0, 4}}), view.constraints);

        RecordingView refusing;
        refusing.answer = false;
        EXPECT_EQ(0, e->evaluate(refusing));
        // A refused left part lets the right one be sent to the same view, and refusing that as
        // well gives 0.
        EXPECT_EQ((std::vector<dbm::difference_constraint_t>{{1, 0, 4}, {0, 2, -10}}), refusing.constraints);
    }

    TEST_F(ClockFormulas, NegationIsTheComplement)
    {
        // The start zone is the square 0..10 by 0..10.
        const dbm::fed_t zone = dbmOf({{X, 0, dbm_bound_le(10)}, {Y, 0, dbm_bound_le(10)}});
        struct Case
        {
            ExpressionHandle expression;
            std::function<bool(double, double)> holds;
        };
        Case cases[] = {
            {clockExpr(X, Y, 3, false), [](double x, double y) { return x - y <= 3; }},
            {clockExpr(X, Y, 3, true), [](double x, double y) { return x - y < 3; }},
            {conjoin(lessThan(X, 4), greaterThan(Y, 2)), [](double x, double y) { return x < 4 && y > 2; }},
            {either(lessThan(X, 4), greaterThan(Y, 7)), [](double x, double y) { return x < 4 || y > 7; }},
            {both(clockExpr(X, 0, 5, false), either(lessThan(Y, 1), greaterThan(Y, 6))),
             [](double x, double y) { return x <= 5 && (y < 1 || y > 6); }},
        };
        for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
            SCOPED_TRACE(k);
            const Case& c = cases[k];
            state->zone = zone;
            // The results are not compared here. The test only checks that an expression and its
            // negation narrow the start zone into complements.
            c.expression->evaluate(*state);
            expectRestriction(zone, state->zone, c.holds);
            state->zone = zone;
            c.expression->negate()->evaluate(*state);
            expectRestriction(zone, state->zone, [&](double x, double y) { return !c.holds(x, y); });
        }
    }

    TEST(ClockNegation, ConstraintSwapsSidesFlipsStrictnessAndNegatesTheRange)
    {
        ExpressionHandle x = constant(X), y = constant(Y), b = constant(4);
        // c is x - y < 4 with clock sets {1, 3} and {2} and range [2, 7].
        ClockConstraint c(x, y, b, true, {1, 3}, {2}, 2, 7);
        // n is y - x <= -4. The sides and clock sets are swapped, the strictness is flipped, the
        // range becomes [-7, -2], and the bound is wrapped as Product(-1, b) around b's own node
        // rather than folded.
        ClockConstraint n = c.negate();
        EXPECT_EQ(y.get(), n.x.get());
        EXPECT_EQ(x.get(), n.y.get());
        EXPECT_FALSE(n.strict);
        EXPECT_EQ(std::set<int32_t>{2}, *n.xClocks);
        EXPECT_EQ((std::set<int32_t>{1, 3}), *n.yClocks);
        EXPECT_EQ(-7, n.lower);
        EXPECT_EQ(-2, n.upper);
        auto* product = dynamic_cast<Product*>(n.bound.get());
        ASSERT_NE(nullptr, product);
        auto* minusOne = dynamic_cast<Constant*>(product->getFirst().get());
        ASSERT_NE(nullptr, minusOne);
        EXPECT_EQ(-1, minusOne->getValue());
        EXPECT_EQ(b.get(), product->getSecond().get());
        // Negating twice restores strictness, while c itself is left unchanged, so negate builds a
        // new constraint.
        EXPECT_TRUE(n.negate().strict);
        EXPECT_TRUE(c.strict);  // the original is untouched
    }

    TEST(ClockNegation, ShapesOfNegatedConjunctionsAndDisjunctions)
    {
        ExpressionHandle bounds[] = {constant(3), constant(5), constant(8)};
        ClockConstraint c0(constant(X), constant(0), bounds[0], true, {X}, {}, 3, 3);
        ClockConstraint c1(constant(Y), constant(X), bounds[1], false, {Y}, {X}, 5, 5);
        ClockConstraint c2(constant(0), constant(Y), bounds[2], true, {}, {Y}, 8, 8);
        ExpressionHandle all =
            conjoin(conjoin(ExpressionHandle(new ClockExpr(c0)), ExpressionHandle(new ClockExpr(c1))),
                    ExpressionHandle(new ClockExpr(c2)));
        ASSERT_EQ(3u, asClockExpr(all).constraints.size());

        // not (c0 && c1 && c2) == (not c0 || not c1) || not c2, leaning left.
        ExpressionHandle negated = all->negate();
        auto* outer = dynamic_cast<OrExpr*>(negated.get());
        ASSERT_NE(nullptr, outer);
        auto* inner = dynamic_cast<OrExpr*>(outer->left.get());
        ASSERT_NE(nullptr, inner);
        const ClockConstraint* original[] = {&c0, &c1, &c2};
        const ExpressionHandle* leaves[] = {&inner->left, &inner->right, &outer->right};
        // Each leaf holds one negated constraint, in the order of the originals.
        for (int k = 0; k < 3; ++k) {
            const ClockExpr& leaf = asClockExpr(*leaves[k]);
            ASSERT_EQ(1u, leaf.constraints.size());
            EXPECT_EQ(original[k]->y.get(), leaf.constraints[0].x.get());
            EXPECT_EQ(!original[k]->strict, leaf.constraints[0].strict);
        }
        // The negation is a disjunction of clock parts and is neither trivial nor convex.
        EXPECT_FALSE(negated->trivial);
        EXPECT_FALSE(negated->convex);

        // Negating back merges the three into one conjunction, in their order,
        // with the bound negated twice and never folded.
        ExpressionHandle back = negated->negate();
        const ClockExpr& merged = asClockExpr(back);
        ASSERT_EQ(3u, merged.constraints.size());
        for (int k = 0; k < 3; ++k) {
            const ClockConstraint& c = merged.constraints[k];
            EXPECT_EQ(original[k]->x.get(), c.x.get());
            EXPECT_EQ(original[k]->y.get(), c.y.get());
            EXPECT_EQ(original[k]->strict, c.strict);
            EXPECT_EQ(*original[k]->xClocks, *c.xClocks);
            EXPECT_EQ(*original[k]->yClocks, *c.yClocks);
            EXPECT_EQ(original[k]->lower, c.lower);
            EXPECT_EQ(original[k]->upper, c.upper);
            // Each bound comes back as Product(-1, Product(-1, b)), with b's node at the bottom.
            auto* outerProduct = dynamic_cast<Product*>(c.bound.get());
            ASSERT_NE(nullptr, outerProduct);
            auto* innerProduct = dynamic_cast<Product*>(outerProduct->getSecond().get());
            ASSERT_NE(nullptr, innerProduct);
            EXPECT_EQ(bounds[k].get(), innerProduct->getSecond().get());
        }

        // not (a && b) is an OrExpr of the negations, a trivial one included.
        ExpressionHandle conjunction = both(constant(0), lessThan(X, 2));
        ExpressionHandle disjunction = conjunction->negate();
        auto* orExpr = dynamic_cast<OrExpr*>(disjunction.get());
        ASSERT_NE(nullptr, orExpr);
        EXPECT_NE(nullptr, dynamic_cast<NotExpression*>(orExpr->left.get()));
        EXPECT_EQ(1u, asClockExpr(orExpr->right).constraints.size());
        // and not (a || b) with a trivial operand is an AndExpr.
        EXPECT_NE(nullptr, dynamic_cast<AndExpr*>(disjunction->negate().get()));
    }

    TEST(Conjoin, MergesOnlyTwoClockConjunctions)
    {
        // conjoin of two ClockExprs returns a new ClockExpr with the left constraints followed by
        // the right ones. It shares their bound handles and leaves both operands unchanged.
        // Conjoining one with itself keeps both copies.
        ExpressionHandle one = lessThan(X, 1);
        ExpressionHandle two = conjoin(lessThan(Y, 2), greaterThan(X, 3));
        ExpressionHandle three = conjoin(one, two);
        const ClockExpr& merged = asClockExpr(three);
        ASSERT_EQ(3u, merged.constraints.size());
        EXPECT_EQ(asClockExpr(one).constraints[0].bound.get(), merged.constraints[0].bound.get());
        EXPECT_EQ(asClockExpr(two).constraints[0].bound.get(), merged.constraints[1].bound.get());
        EXPECT_EQ(asClockExpr(two).constraints[1].bound.get(), merged.constraints[2].bound.get());
        EXPECT_EQ(1u, asClockExpr(one).constraints.size());
        EXPECT_EQ(2u, asClockExpr(two).constraints.size());
        EXPECT_EQ(2u, asClockExpr(conjoin(one, one)).constraints.size());  // no duplicate is removed

        // If either operand is not a ClockExpr, conjoin falls back to an AndExpr that holds the
        // operands themselves.
        ExpressionHandle mixed = conjoin(one, constant(1));
        auto* andExpr = dynamic_cast<AndExpr*>(mixed.get());
        ASSERT_NE(nullptr, andExpr);
        EXPECT_EQ(one.get(), andExpr->left.get());
        EXPECT_NE(nullptr, dynamic_cast<AndExpr*>(conjoin(both(one, one), one).get()));
        // A null operand throws Bug, both from conjoin and from the OrExpr constructor.
        EXPECT_THROW(conjoin(one, ExpressionHandle()), Bug);
        EXPECT_THROW(OrExpr(ExpressionHandle(), one), Bug);
        EXPECT_EQ(2, one->getRefCount());  // its own and mixed's: the refused operands keep none
    }

    TEST(ClockFlags, TrivialAndConvex)
    {
        ExpressionHandle clock = lessThan(X, 1);
        ExpressionHandle trivial = constant(1);
        ExpressionHandle nonConvex(new ClockPart(1));
        struct Case
        {
            const char* name;
            ExpressionHandle expression;
            bool trivial;
            bool convex;
        };
        // An AndExpr is trivial only when both sides are, and convex unless a side is non-convex.
        // An OrExpr is trivial only when both sides are, and convex only when its left side is
        // trivial and its right side convex.
        Case cases[] = {
            {"clock", clock, false, true},
            {"clock && trivial", both(clock, trivial), false, true},
            {"trivial && trivial", both(trivial, trivial), true, true},
            {"clock && clock", both(clock, clock), false, true},
            {"clock && non-convex", both(clock, nonConvex), false, false},
            {"trivial || clock", either(trivial, clock), false, true},
            {"clock || trivial", either(clock, trivial), false, false},
            {"clock || clock", either(clock, clock), false, false},
            {"trivial || trivial", either(trivial, trivial), true, true},
            {"trivial || non-convex", either(trivial, nonConvex), false, false},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.trivial, c.expression->trivial) << c.name;
            EXPECT_EQ(c.convex, c.expression->convex) << c.name;
        }
    }

    TEST(ClockNormalForm, ClausesAreAppendedInOrder)
    {
        ExpressionHandle a = lessThan(X, 1), b = lessThan(X, 2), c = lessThan(Y, 3), d = lessThan(Y, 4);
        auto expectClauses = [](const ClauseList& clauses,
                                const std::vector<std::vector<Expression*>>& expected) {
            ASSERT_EQ(expected.size(), clauses.size());
            for (size_t k = 0; k < expected.size(); ++k) {
                ASSERT_EQ(expected[k].size(), clauses[k].size()) << "clause " << k;
                for (size_t m = 0; m < expected[k].size(); ++m) {
                    EXPECT_EQ(expected[k][m], clauses[k][m].get()) << "clause " << k << " element " << m;
                }
            }
        };

        ClauseList clauses;
        // normalise appends to the list it is given and never clears it.
        clauses.push_back(Clause{d});  // already there: stays first
        // (a || b) && (c || d) distributes into one clause per pairing, in the order a c, a d, b
        // c, b d.
        both(either(a, b), either(c, d))->normalise(clauses);
        expectClauses(
            clauses,
            {{d.get()}, {a.get(), c.get()}, {a.get(), d.get()}, {b.get(), c.get()}, {b.get(), d.get()}});

        ClauseList nested;
        // A chain of conjunctions flattens into one clause.
        both(a, both(b, c))->normalise(nested);
        expectClauses(nested, {{a.get(), b.get(), c.get()}});

        ClauseList flat;
        // A disjunction of disjunctions gives one clause per disjunct.
        either(either(a, b), both(c, c))->normalise(flat);  // duplicates stay
        expectClauses(flat, {{a.get()}, {b.get()}, {c.get(), c.get()}});

        ClauseList single;
        ExpressionHandle conjunction = conjoin(a, c);
        // A merged ClockExpr stays one element of one clause; its constraints are not split into
        // clauses.
        conjunction->normalise(single);
        expectClauses(single, {{conjunction.get()}});
    }

    TEST(ClockVisitor, OperandsBeforeParentsAndNothingInsideConstraints)
    {
        // Only these four visits are logged, each by the node's kind and a number.
        struct Recorder : ExpressionVisitor
        {
            std::vector<std::string> calls;
            void visitConstant(Constant& c) override
            {
                calls.push_back("constant " + std::to_string(c.getValue()));
            }
            void visitClockExpr(ClockExpr& e) override
            {
                calls.push_back("clock " + std::to_string(e.constraints.size()));
            }
            void visitAndExpr(AndExpr&) override { calls.push_back("and"); }
            void visitOrExpr(OrExpr&) override { calls.push_back("or"); }
        };
        ExpressionHandle tree =
            either(both(conjoin(lessThan(X, 1), lessThan(Y, 2)), constant(7)), lessThan(X, 3));
        Recorder recorder;
        // The walk is post-order: operands before their node, left before right. The constants
        // inside a ClockExpr's constraints are not visited, so the only constant logged is 7.
        tree->accept(recorder);
        EXPECT_EQ((std::vector<std::string>{"clock 2", "constant 7", "and", "clock 1", "or"}),
                  recorder.calls);
    }

    TEST(ClockDestruction, OperandsAndConstraintHandlesAreReleased)
    {
        std::vector<int32_t> order;
        // Logs its value when destroyed, so the order of release can be checked.
        struct Logged : Constant
        {
            std::vector<int32_t>* order;
            Logged(int32_t v, std::vector<int32_t>* order) : Constant(v), order(order) {}
            ~Logged() override { order->push_back(getValue()); }
        };
        auto logged = [&](int32_t v) { return ExpressionHandle(new Logged(v, &order)); };
        {
            ExpressionHandle clock(new ClockExpr(ClockConstraint(
                logged(1), logged(2), logged(3), true, std::set<int32_t>(), std::set<int32_t>(), 0, 0)));
        }
        // Releasing the ClockExpr drops the bound, then the second operand, then the first: 3, 2,
        // 1.
        EXPECT_EQ((std::vector<int32_t>{3, 2, 1}), order);
        order.clear();
        {
            ExpressionHandle e = either(logged(4), logged(5));
            ExpressionHandle f = both(logged(6), logged(7));
        }
        // f, declared later, is destroyed first, and each node releases its right operand before
        // its left: 7, 6, 5, 4.
        EXPECT_EQ((std::vector<int32_t>{7, 6, 5, 4}), order);
    }

    // Merging a span of conjunctions in one pass must give what conjoin gives
    // over it, constraints in order; anything but a ClockExpr in the span
    // leaves the grouping to the caller.
    TEST(ClockConjunction, ASpanOfConjunctionsMergesLikeConjoin)
    {
        const std::vector<ExpressionHandle> items = {
            lessThan(X, 4), conjoin(clockExpr(Y, X, 1, false), greaterThan(Y, 2)), lessThan(Y, 9),
            both(lessThan(X, 1), lessThan(Y, 1)), lessThan(X, 7)};
        // The span is half-open, [0, 3) here, covering one, two and one constraints, four in all.
        const ExpressionHandle merged = conjoinClockExprs(items, 0, 3);
        const ExpressionHandle folded = conjoin(conjoin(items[0], items[1]), items[2]);
        const auto& got = asClockExpr(merged).constraints;
        const auto& expected = asClockExpr(folded).constraints;
        ASSERT_EQ(4u, got.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(expected[k].x.get(), got[k].x.get());
            EXPECT_EQ(expected[k].y.get(), got[k].y.get());
            EXPECT_EQ(expected[k].bound.get(), got[k].bound.get());
            EXPECT_EQ(expected[k].strict, got[k].strict);
        }
        EXPECT_FALSE(merged->trivial);
        EXPECT_TRUE(merged->convex);

        // A span that holds any AndExpr, or no item at all, gives a null handle. A single
        // ClockExpr gives a ClockExpr of its one constraint.
        EXPECT_FALSE(conjoinClockExprs(items, 2, 5));  // an AndExpr inside
        EXPECT_FALSE(conjoinClockExprs(items, 3, 4));
        EXPECT_FALSE(conjoinClockExprs(items, 1, 1));  // nothing to merge
        EXPECT_EQ(1u, asClockExpr(conjoinClockExprs(items, 4, 5)).constraints.size());
    }

    /// The longest path from e down through AndExpr and OrExpr nodes, walked
    /// without recursion.
    size_t joinDepth(const ExpressionHandle& e)
    {
        // Each stack entry is a node and its depth, with the root counting as 1. Only AndExpr and
        // OrExpr nodes are expanded, so a merged ClockExpr counts as a single leaf.
        size_t deepest = 0;
        std::vector<std::pair<const Expression*, size_t>> open{{e.get(), 1}};
        while (!open.empty()) {
            const auto [node, depth] = open.back();
            open.pop_back();
            deepest = std::max(deepest, depth);
            if (const auto* a = dynamic_cast<const AndExpr*>(node)) {
                open.push_back({a->left.get(), depth + 1});
                open.push_back({a->right.get(), depth + 1});
            } else if (const auto* o = dynamic_cast<const OrExpr*>(node)) {
                open.push_back({o->left.get(), depth + 1});
                open.push_back({o->right.get(), depth + 1});
            }
        }
        return deepest;
    }

    // Tens of thousands of items (a broadcast's edges, the transitions above
    // one in a priority order) join into a tree of logarithmic depth that
    // means what the chain means; evaluation and release stay shallow.
    TEST_F(ClockFormulas, BalancedJoinsOfManyItems)
    {
        const size_t n = 100000;
        const dbm::fed_t zone = dbmOf({{X, 0, dbm_bound_le(25)}, {Y, 0, dbm_bound_le(25)}});

        // x > 20 || false || x > 20 || ... with x < 2 in the middle.
        std::vector<ExpressionHandle> items;
        for (size_t k = 0; k < n; ++k) {
            // Item n / 2 = 50000 is even, so x < 2 takes the place of one x > 20 there. The odd
            // items are false constants.
            items.push_back(k == n / 2 ? lessThan(X, 2) : k % 2 == 0 ? greaterThan(X, 20) : constant(0));
        }
        // The last argument picks a disjunction when false and a conjunction when true.
        ExpressionHandle disjunction = joinBalanced(items, 0, n, false);
        // A balanced tree over 100000 leaves is 17 levels deep below the root, since 2^17 =
        // 131072. With the root counted as 1, that gives at most 18.
        EXPECT_LE(joinDepth(disjunction), 18u);
        state->zone = zone;
        EXPECT_EQ(1, disjunction->evaluate(*state));
        expectRestriction(zone, state->zone, [](double x, double) { return x > 20 || x < 2; });
        // Item 1 is constant(0), so the one-item span returns it and evaluates to 0.
        EXPECT_EQ(0, joinBalanced(items, 1, 2, false)->evaluate(*state));  // one item: itself

        // x < 20 + k % 5 && (true && y > 1) && ...: clock conjunctions merge
        // only where no other item stands between them.
        items.clear();
        for (size_t k = 0; k < n; ++k) {
            items.push_back(k % 2 == 0 ? lessThan(X, 20 + int32_t(k % 5))
                                       : both(constant(1), greaterThan(Y, 1)));
        }
        // Each odd item is an AndExpr standing between two clock items, so no pair merges and the
        // tree keeps all n items.
        ExpressionHandle conjunction = joinBalanced(items, 0, n, true);
        EXPECT_LE(joinDepth(conjunction), 19u);  // one more for each item's own AndExpr
        state->zone = zone;
        EXPECT_EQ(1, conjunction->evaluate(*state));
        // The tightest x bound is 20, from k = 0. The y > 1 inside each AndExpr holds throughout.
        expectRestriction(zone, state->zone, [](double x, double y) { return x < 20 && y > 1; });

        // Clock conjunctions all through are one, their constraints in order.
        items.clear();
        for (size_t k = 0; k < n; ++k) {
            // Items bound x and y in turn with k % 7 + 3. The smallest bound, 3, reaches both
            // clocks: x at k = 0 and y at k = 7.
            items.push_back(lessThan(k % 2 == 0 ? X : Y, int32_t(k % 7) + 3));
        }
        // Because every item is a clock conjunction, the whole span merges into one ClockExpr of n
        // constraints, and there is no tree left to measure.
        const ExpressionHandle all = joinBalanced(items, 0, n, true);
        const ClockExpr& merged = asClockExpr(all);
        ASSERT_EQ(n, merged.constraints.size());
        // The last merged constraint shares the last item's bound, so the order holds across all
        // 100000 items.
        EXPECT_EQ(asClockExpr(items[n - 1]).constraints[0].bound.get(),
                  merged.constraints[n - 1].bound.get());
        state->zone = zone;
        EXPECT_EQ(1, all->evaluate(*state));
        expectRestriction(zone, state->zone, [](double x, double y) { return x < 3 && y < 3; });

        // An empty span throws Bug.
        EXPECT_THROW(joinBalanced(items, 5, 5, true), Bug);
        items[1] = ExpressionHandle();
        // With items[1] nulled, the span [0, 3) holds a null handle and joinBalanced throws Bug.
        EXPECT_THROW(joinBalanced(items, 0, 3, false), Bug);
    }
}
