// The clock bounds and difference constraints collected from clock
// constraints, hand-built networks and formulas.

#include "verifier/stages/extrapolation_info.h"

#include "dbm/extrapolation.h"
#include "model/clock_expression.h"
#include "model/exceptions.h"
#include "model/network_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using model::AndExpr;
using model::Bug;
using model::ClockConstraint;
using model::ClockExpr;
using model::ClockInfo;
using model::conjoin;
using model::Edge;
using model::ExpressionHandle;
using model::OrExpr;
using model::Process;
using model::resetModelTables;
using model::RuntimeError;
using verifier::DifferenceConstraintSet;
using verifier::ExtrapolationInfo;

namespace
{
    constexpr int32_t NONE = BOUND_ARRAY_MINUS_INF;
    // Clock indices; 0 is the reference clock.
    constexpr int32_t X = 1;
    constexpr int32_t Y = 2;
    constexpr int32_t Z = 3;

    /// x - y < or <= a bound in [lower, upper]; an empty set is the reference side.
    ExpressionHandle clockExpr(std::set<int32_t> left, std::set<int32_t> right, bool strict, int32_t lower,
                               int32_t upper)
    {
        // Only the first clock of each set becomes an operand constant; the sets give every clock
        // the constraint names, and [lower, upper] is the range of its bound.
        ExpressionHandle x = model_test::constant(left.empty() ? 0 : *left.begin());
        ExpressionHandle y = model_test::constant(right.empty() ? 0 : *right.begin());
        return ExpressionHandle(new ClockExpr(
            ClockConstraint(x, y, model_test::constant(lower), strict, left, right, lower, upper)));
    }

    // Prints each constraint as {i,j,raw}, raw being twice the bound plus one when non-strict, so
    // x - y <= 2 prints {1,2,5} and x - y < 0 prints {1,2,0}.
    std::string listed(const DifferenceConstraintSet& set)
    {
        std::string result;
        for (const dbm::difference_constraint_t& c : set) {
            result +=
                "{" + std::to_string(c.i) + "," + std::to_string(c.j) + "," + std::to_string(c.value) + "}";
        }
        return result;
    }

    /// Three clocks x, y, z besides the reference clock.
    struct Info : model_test::Network
    {
        void SetUp() override
        {
            // Declaring x, y and z gives every ExtrapolationInfo four entries, entry 0 being the
            // reference clock.
            Network::SetUp();
            ClockInfo::add("x");
            ClockInfo::add("y");
            ClockInfo::add("z");
        }
    };
}

TEST(ExtrapolationInfoEmpty, WithoutClocksOnlyTheReferenceClock)
{
    // resetModelTables clears the declared clocks, so only entry 0, holding 0, remains.
    resetModelTables();
    ExtrapolationInfo info;
    EXPECT_EQ(std::vector<int32_t>{0}, info.lowerBounds);
    EXPECT_EQ(std::vector<int32_t>{0}, info.upperBounds);
    EXPECT_TRUE(info.differenceConstraints.empty());
}

TEST_F(Info, EachConstraintShapeRaisesItsBounds)
{
    struct Case
    {
        const char* name;
        std::set<int32_t> left, right;
        bool strict;
        int32_t lower, upper;
        std::vector<int32_t> lowerBounds, upperBounds;
        std::string constraints;
    };
    // The range cases record one constraint for each integer in the range: x - y <= e over [-1, 2]
    // gives raws -1, 1, 3, 5 and the strict complements on y - x.
    const Case cases[] = {
        {"x <= 5", {X}, {}, false, 5, 5, {0, NONE, NONE, NONE}, {0, 5, NONE, NONE}, ""},
        {"x > 3 as 0 - x < -3", {}, {X}, true, -3, -3, {0, 3, NONE, NONE}, {0, NONE, NONE, NONE}, ""},
        {"x - y <= 2", {X}, {Y}, false, 2, 2, {0, 2, NONE, NONE}, {0, 2, NONE, NONE}, "{1,2,5}"},
        {"x - y < 0", {X}, {Y}, true, 0, 0, {0, 0, 0, NONE}, {0, 0, 0, NONE}, "{1,2,0}{2,1,1}"},
        {"x - y <= e, e in [-1, 2]",
         {X},
         {Y},
         false,
         -1,
         2,
         {0, 2, 1, NONE},
         {0, 2, 1, NONE},
         "{1,2,-1}{1,2,1}{1,2,3}{1,2,5}{2,1,-4}{2,1,-2}{2,1,0}{2,1,2}"},
        {"x - y < e, e in [1, 2]",
         {X},
         {Y},
         true,
         1,
         2,
         {0, 2, NONE, NONE},
         {0, 2, NONE, NONE},
         "{1,2,2}{1,2,4}"},
        {"c[i] <= 4 for i in 0..2", {X, Y, Z}, {}, false, 4, 4, {0, NONE, NONE, NONE}, {0, 4, 4, 4}, ""},
        {"a range given upside down: max and min, no constraint",
         {X},
         {Y},
         false,
         3,
         -2,
         {0, 3, 2, NONE},
         {0, 3, 2, NONE},
         ""},
        // A clock minus itself is 0 in every zone: no constraint of a clock
        // with itself, which no zone operation takes.
        {"x - x <= 2", {X}, {X}, false, 2, 2, {0, 2, NONE, NONE}, {0, 2, NONE, NONE}, ""},
        {"c[i] - c[j] < 1 for i, j over x and y",
         {X, Y},
         {X, Y},
         true,
         1,
         1,
         {0, 1, 1, NONE},
         {0, 1, 1, NONE},
         "{1,2,2}{2,1,2}"},
        {"x - 0 <= 7 with clock 0 named on the right",
         {X},
         {0},
         false,
         7,
         7,
         {0, 7, NONE, NONE},
         {0, 7, NONE, NONE},
         "{1,0,15}"},
        {"0 - x <= -7 with clock 0 named on the left",
         {0},
         {X},
         false,
         -7,
         -7,
         {0, 7, NONE, NONE},
         {0, 7, NONE, NONE},
         "{1,0,14}"},
    };
    // Each case gets a fresh ExtrapolationInfo, so the expectations show that case's bounds and
    // constraints alone.
    for (const Case& c : cases) {
        ExtrapolationInfo info;
        clockExpr(c.left, c.right, c.strict, c.lower, c.upper)->accept(info);
        EXPECT_EQ(c.lowerBounds, info.lowerBounds) << c.name;
        EXPECT_EQ(c.upperBounds, info.upperBounds) << c.name;
        EXPECT_EQ(c.constraints, listed(info.differenceConstraints)) << c.name;
    }
}

TEST_F(Info, TheNetworkAndFormulasAreVisitedThroughout)
{
    Process* p = addProcess("P", 2);
    p->locations[0]->setInvariant(clockExpr({X}, {}, false, 5, 5), "x <= 5");
    Edge* edge = addEdge(*p, 0, 1);
    edge->setGuard(model_test::constant(1), clockExpr({}, {Y}, false, -2, -2), "y >= 2");
    edge->setUpdate(model_test::constant(0), "x = 0");  // resets contribute nothing
    Edge* back = addEdge(*p, 1, 0);
    back->setGuard(model_test::constant(1), clockExpr({Y}, {X}, true, 1, 1), "y - x < 1");
    system->finalise();

    ExtrapolationInfo whole;
    system->accept(whole);
    // y's lower bound 2 comes from y >= 2, x's upper 5 from the invariant, y's upper 1 from y - x
    // < 1, whose constraint is {2,1,2}.
    EXPECT_EQ((std::vector<int32_t>{0, NONE, 2, NONE}), whole.lowerBounds);
    EXPECT_EQ((std::vector<int32_t>{0, 5, 1, NONE}), whole.upperBounds);
    EXPECT_EQ("{2,1,2}", listed(whole.differenceConstraints));

    ExtrapolationInfo location;
    // Visiting one location collects only its invariant, x <= 5.
    p->locations[0]->accept(location);
    EXPECT_EQ((std::vector<int32_t>{0, 5, NONE, NONE}), location.upperBounds);
    EXPECT_EQ((std::vector<int32_t>{0, NONE, NONE, NONE}), location.lowerBounds);

    // A query: composite formulas reach every clock conjunction inside them.
    ExpressionHandle formula(new AndExpr(
        model_test::constant(1),
        ExpressionHandle(new OrExpr(clockExpr({Z}, {}, false, 9, 9), clockExpr({}, {Z}, true, -4, -4)))));
    ExtrapolationInfo query;
    formula->accept(query);
    // Through And and Or both z comparisons are reached: z > 4 raises the lower bound, z <= 9 the
    // upper.
    EXPECT_EQ((std::vector<int32_t>{0, NONE, NONE, 4}), query.lowerBounds);
    EXPECT_EQ((std::vector<int32_t>{0, NONE, NONE, 9}), query.upperBounds);
}

TEST_F(Info, JoinKeepsEntryZeroAndTheCommonLength)
{
    ExtrapolationInfo a;
    clockExpr({X}, {}, false, 5, 5)->accept(a);
    ExtrapolationInfo b;
    // As a table case, x - 0 <= 7 gives x lower and upper 7.
    clockExpr({X}, {0}, false, 7, 7)->accept(b);   // raises nothing of clock 0: min > 0
    clockExpr({0}, {X}, false, -3, 2)->accept(b);  // raises entry 0 to 2
    clockExpr({Z}, {}, false, 1, 1)->accept(b);
    ASSERT_EQ(2, b.upperBounds[0]);

    a.join(b);
    // Join keeps the larger entry per clock: x rises from 5 to 7, and z's upper becomes 1 from b.
    EXPECT_EQ((std::vector<int32_t>{0, 7, NONE, NONE}), a.lowerBounds);
    EXPECT_EQ((std::vector<int32_t>{0, 7, NONE, 1}), a.upperBounds);
    // a had no constraints, so after the join it lists exactly b's.
    EXPECT_EQ(listed(b.differenceConstraints), listed(a.differenceConstraints));

    ExtrapolationInfo shorter(a);
    shorter.lowerBounds.resize(2);
    shorter.upperBounds.resize(2);
    ExtrapolationInfo c;
    c.join(shorter);
    // c keeps its four entries and takes the maximum only over the two both objects have.
    EXPECT_EQ((std::vector<int32_t>{0, 7, NONE, NONE}), c.upperBounds);
    shorter.join(b);
    // A shorter object stays short after a join and ignores b's entries beyond its length.
    EXPECT_EQ((std::vector<int32_t>{0, 7}), shorter.upperBounds);
}

TEST_F(Info, EqualityComparesBoundsAndConstraints)
{
    ExtrapolationInfo a;
    clockExpr({X}, {Y}, false, 2, 2)->accept(a);
    ExtrapolationInfo copy(a);
    EXPECT_TRUE(a == copy);

    ExtrapolationInfo b;
    b = a;
    // x - y <= 1 lies below the bound 2 already held, so only the constraint set grows.
    clockExpr({X}, {Y}, false, 1, 1)->accept(b);  // a constraint, no higher bound
    EXPECT_EQ(a.lowerBounds, b.lowerBounds);
    EXPECT_EQ(a.upperBounds, b.upperBounds);
    EXPECT_FALSE(a == b);

    ExtrapolationInfo shorter(a);
    shorter.lowerBounds.pop_back();
    shorter.upperBounds.pop_back();
    // Vectors of different length make the objects unequal.
    EXPECT_TRUE(shorter != a);
}

TEST_F(Info, TextOutputListsBoundsAndConstraints)
{
    ExtrapolationInfo info;
    clockExpr({X}, {Y}, true, 0, 0)->accept(info);
    std::ostringstream out;
    out << info;
    // Both rows show x and y raised to 0 and z at NONE; constraints print with clock indices,
    // strict x - y < 0 and its complement y - x <= 0.
    EXPECT_EQ("Maximum lower bounds: 0 0 0 -1073741823 \n"
              "Maximum upper bounds: 0 0 0 -1073741823 \n"
              "Difference constraints: x1-x2<0 x2-x1<=0 \n",
              out.str());
}

// Regression: a variable bound added one set element per integer of its
// range with 32-bit arithmetic, so a full int range exhausted memory and
// -min overflowed.
TEST_F(Info, WideRangesStopAtTheLimitAndSaturate)
{
    ExtrapolationInfo full;
    try {
        // The full int range would need one constraint per integer, so the visit must throw once
        // the set reaches the limit.
        clockExpr({X}, {Y}, false, INT32_MIN, INT32_MAX)->accept(full);
        ADD_FAILURE() << "no limit";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ("Cannot handle more than 1048576 difference constraints", e.what());
    }
    // The set is left holding exactly MAX_DIFFERENCE_CONSTRAINTS entries when the visit throws.
    EXPECT_EQ(ExtrapolationInfo::MAX_DIFFERENCE_CONSTRAINTS, full.differenceConstraints.size());

    // Exactly the limit is accepted; one element more is refused.
    ExtrapolationInfo limit;
    // The range 1..1048576 has 1048576 integers, one new constraint each, exactly the limit.
    clockExpr({X}, {Y}, false, 1, 1048576)->accept(limit);
    EXPECT_EQ(1048576u, limit.differenceConstraints.size());
    // y - x is a new constraint and would pass the limit.
    EXPECT_THROW(clockExpr({Y}, {X}, false, 1, 1)->accept(limit), RuntimeError);
    clockExpr({X}, {Y}, false, 7, 7)->accept(limit);  // already present: no growth
    // The join is refused because it would bring z - y as one more constraint into a full copy.
    EXPECT_THROW(ExtrapolationInfo(limit).join([&] {
        ExtrapolationInfo other;
        clockExpr({Z}, {Y}, false, 1, 1)->accept(other);
        return other;
    }()),
                 RuntimeError);

    // Bounds saturate at the value that never extrapolates; constraints are
    // kept only for the bounds an evaluation can apply.
    ExtrapolationInfo edge;
    // INT32_MIN on the right side is negated into x's lower bound and saturates instead of
    // overflowing.
    clockExpr({}, {X}, false, INT32_MIN, INT32_MIN)->accept(edge);
    clockExpr({Y}, {}, false, INT32_MAX, INT32_MAX)->accept(edge);
    // Only bounds 1073741820 through 1073741822 keep constraints, raws 2147483641, 43 and 45;
    // higher bounds in the range add none.
    clockExpr({Z}, {X}, false, 1073741820, 1073741830)->accept(edge);
    EXPECT_EQ(1073741823, edge.lowerBounds[X]);
    EXPECT_EQ(1073741823, edge.upperBounds[Y]);
    EXPECT_EQ(1073741823, edge.upperBounds[Z]);
    EXPECT_EQ("{3,1,2147483641}{3,1,2147483643}{3,1,2147483645}", listed(edge.differenceConstraints));
}

TEST_F(Info, RepeatedAndOverlappingRangesCollectWhatEachDoesAlone)
{
    // Copies of quantified constraints repeat, overlap, touch and contain one
    // another's ranges. The truth: each constraint visited on its own object,
    // the objects joined.
    std::mt19937 random(7);
    auto draw = [&random](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    const std::set<int32_t> sides[][2] = {{{X}, {Y}}, {{Y}, {X}}, {{X, Z}, {Y}}, {{Z}, {X}}};
    std::vector<ExpressionHandle> constraints;
    for (int k = 0; k < 300; ++k) {
        const std::set<int32_t>* pair = sides[draw(0, 3)];
        const int32_t lower = draw(-40, 40);
        // About one draw in four reuses an earlier handle, so constraints repeat exactly as well
        // as overlapping.
        const bool repeat = !constraints.empty() && draw(0, 3) == 0;
        constraints.push_back(repeat
                                  ? constraints[static_cast<size_t>(draw(0, k - 1))]
                                  : clockExpr(pair[0], pair[1], draw(0, 1) == 1, lower, lower + draw(0, 25)));
    }
    // The expected set joins one fresh object per constraint, so no constraint can affect
    // another's result.
    ExtrapolationInfo expected;
    for (const ExpressionHandle& c : constraints) {
        ExtrapolationInfo alone;
        c->accept(alone);
        expected.join(alone);
    }

    // One object visited by every constraint in turn must collect the same set as the join.
    ExtrapolationInfo oneByOne;
    for (const ExpressionHandle& c : constraints) {
        c->accept(oneByOne);
    }
    EXPECT_EQ(listed(expected.differenceConstraints), listed(oneByOne.differenceConstraints));

    // A single conjunction of all 300 constraints must yield the same set as well.
    ExpressionHandle all = constraints.front();
    for (size_t k = 1; k < constraints.size(); ++k) {
        all = conjoin(all, constraints[k]);
    }
    ExtrapolationInfo together;
    all->accept(together);
    EXPECT_EQ(listed(expected.differenceConstraints), listed(together.differenceConstraints));
}

TEST_F(Info, AClockOutsideTheTableIsABug)
{
    ExtrapolationInfo info;
    // Only x, y and z are declared, so clock 4 and clock -1 fall outside the table and both throw
    // Bug.
    EXPECT_THROW(clockExpr({4}, {}, false, 1, 1)->accept(info), Bug);
    EXPECT_THROW(clockExpr({}, {-1}, false, 1, 1)->accept(info), Bug);
}
