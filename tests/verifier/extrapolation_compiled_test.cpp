// The extrapolation constants of small networks compiled from the model
// language: the bounds per clock of the whole model, the lower and upper
// bounds per clock and location, and the difference constraints in order.

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/compiler_fixture.h"
#include "dbm/extrapolation.h"
#include "dbm/print.h"
#include "model/location.h"
#include "model/process.h"
#include "verifier/search_properties.h"
#include "verifier/stages/extrapolation_filter.h"
#include "verifier/stages/extrapolation_info.h"

using model::Location;
using model::System;
using verifier::ClockBound;
using verifier::ExtrapolationFilter;
using verifier::ExtrapolationInfo;
using verifier::LULocalExtrapolationFilter;

namespace
{
    constexpr int32_t NONE = BOUND_ARRAY_MINUS_INF;

    struct ExtrapolationCase
    {
        const char* name;
        const char* model;
        std::vector<int32_t> lowerBounds;  ///< by clock number, the reference clock first
        std::vector<int32_t> upperBounds;
        const char* constraints;  ///< the set in order, as the text output writes it
        std::vector<int32_t> maxBounds;
        /// Every location in table order: "process.location{clock:lower,upper ...}"
        /// with the lower/upper records of that location, "-" for no bound.
        const char* locationBounds;
    };

    void PrintTo(const ExtrapolationCase& c, std::ostream* out)
    {
        *out << c.name;
    }

    std::string boundText(int32_t bound)
    {
        return bound == NONE ? "-" : std::to_string(bound);
    }

    /// The text output of an ExtrapolationInfo holding the vectors and constraints.
    std::string infoText(const std::vector<int32_t>& lower, const std::vector<int32_t>& upper,
                         const std::string& constraints)
    {
        std::ostringstream out;
        out << "Maximum lower bounds: ";
        for (int32_t bound : lower) {
            out << bound << " ";
        }
        out << "\nMaximum upper bounds: ";
        for (int32_t bound : upper) {
            out << bound << " ";
        }
        out << "\nDifference constraints: " << constraints << "\n";
        return out.str();
    }

    struct CompiledExtrapolation : compiler_test::CompilerTest,
                                   ::testing::WithParamInterface<ExtrapolationCase>
    {
        base::Ref<System> system;

        void SetUp() override
        {
            load(GetParam().model);
            system = compiler->compile();
            system->finalise();
        }
    };

    TEST_P(CompiledExtrapolation, BoundsAndDifferenceConstraints)
    {
        const ExtrapolationCase& c = GetParam();
        ExtrapolationInfo model;
        system->accept(model);
        std::ostringstream text;
        text << model;
        EXPECT_EQ(infoText(c.lowerBounds, c.upperBounds, c.constraints), text.str()) << c.model;

        // The global stage takes the greater bound of each clock and the
        // constraints in set order; the query adds nothing here.
        ExtrapolationInfo query;
        ExtrapolationFilter global;
        global.setProperty(verifier::SYSTEM, system.get());
        global.setProperty(verifier::EXPRESSION_INFO, &query);
        global.prepare();
        EXPECT_EQ(c.maxBounds, global.getMaxBounds());
        std::ostringstream constraints;
        for (const dbm::difference_constraint_t& constraint : global.getConstraints()) {
            print_constraint(constraints, constraint) << " ";
        }
        EXPECT_EQ(c.constraints, constraints.str());

        bool lowerUpper = true;
        LULocalExtrapolationFilter local;
        local.setProperty(verifier::SYSTEM, system.get());
        local.setProperty(verifier::EXPRESSION_INFO, &query);
        local.setProperty(verifier::EXTRAPOLATE_LU, &lowerUpper);
        local.prepare();
        std::string locations;
        for (uint32_t id = 0; id < system->locationTable.size(); ++id) {
            const Location& location = *system->locationTable.at(id);
            locations += locations.empty() ? "" : " ";
            locations += system->processes[static_cast<size_t>(location.processIndex)]->name + "."
                         + location.name + "{";
            std::string records;
            for (const ClockBound& bound : local.getBounds(id)) {
                records += records.empty() ? "" : " ";
                records +=
                    std::to_string(bound.clock) + ":" + boundText(bound.lower) + "," + boundText(bound.upper);
            }
            locations += records + "}";
        }
        EXPECT_EQ(c.locationBounds, locations);
    }

    const ExtrapolationCase extrapolationCases[] = {
        {"NoClockComparedOnlyTheReferenceClock",
         "clock x, y; process P() { state A; init A; trans A -> A { assign x = 0; }; } system P;",
         {0, NONE, NONE},
         {0, NONE, NONE},
         "",
         {0, NONE, NONE},
         "P.A{}"},
        // x > 3 is 0 - x < -3: a lower bound. The reset adds nothing.
        {"InvariantAndGuard",
         "clock x; process P() { state A { x <= 5 }, B; init A; trans A -> B { guard x > 3; assign x = 0; }; "
         "}"
         " system P;",
         {0, 3},
         {0, 5},
         "",
         {0, 5},
         "P.A{1:3,5} P.B{}"},
        {"EqualityBoundsBothWays",
         "clock x, y; process P() { state A; init A; trans A -> A { guard y == 3; }; } system P;",
         {0, NONE, 3},
         {0, NONE, 3},
         "",
         {0, NONE, 3},
         "P.A{2:3,3}"},
        // The bound of a ranged variable is the end of its range, not its
        // value: n is 0 initially. x > n - 2 is 0 - x < 2 - n, in [-5, 2].
        {"RangedVariableBound",
         "clock x; int[0,7] n;"
         " process P() { state A, B; init A; trans A -> B { guard x <= n; }, B -> A { guard x > n - 2; }; }"
         " system P;",
         {0, 5},
         {0, 7},
         "",
         {0, 7},
         "P.A{1:5,7} P.B{1:5,7}"},
        {"ConstantExpressions",
         "clock x; const int N = 2 * 3 + 1;"
         " process P() { state A { x <= N - 2 }; init A; trans A -> A { guard x >= 2 * 4; }; } system P;",
         {0, 8},
         {0, 5},
         "",
         {0, 8},
         "P.A{1:8,5}"},
        // Each edge of the select has its value as a constant bound.
        {"SelectValuesAsBounds",
         "clock x; process P() { state A, B; init A; trans A -> B { select i : int[1,3]; guard x < i; }; }"
         " system P;",
         {0, NONE},
         {0, 3},
         "",
         {0, 3},
         "P.A{1:-,3} P.B{}"},
        {"ClockArrayElementBoundsEveryElementItMayDenote",
         "clock y, c[3]; int[0,2] i; process P() { state A { c[i] <= 4 }; init A; } system P;",
         {0, NONE, NONE, NONE, NONE},
         {0, NONE, 4, 4, 4},
         "",
         {0, NONE, 4, 4, 4},
         "P.A{2:-,4 3:-,4 4:-,4}"},
        // Each process instance has its own clock and its own parameter value.
        {"LocalClocksOfInstances",
         "process P(const int[0,1] id) { clock x; state A { x <= 2 + id }; init A; } system P;",
         {0, NONE, NONE},
         {0, 2, 3},
         "",
         {0, 2, 3},
         "P(0).A{1:-,2} P(1).A{2:-,3}"},
        // min = 2 > 0: no constraint in the other direction.
        {"DifferenceConstraintOneWay",
         "clock x, y; process P() { state A; init A; trans A -> A { guard x - y <= 2; assign y = 0; }; } "
         "system P;",
         {0, 2, NONE},
         {0, 2, NONE},
         "x1-x2<=2 ",
         {0, 2, NONE},
         "P.A{1:2,2}"},
        // A bound in [0, 2]: one constraint per value in each direction, in
        // set order (i, then j, then the raw bound).
        {"DifferenceConstraintWithRangedBoundBothWays",
         "clock x, y; int[0,2] n; process P() { state A; init A; trans A -> A { guard x - y < n; }; } system "
         "P;",
         {0, 2, 0},
         {0, 2, 0},
         "x1-x2<0 x1-x2<1 x1-x2<2 x2-x1<=-2 x2-x1<=-1 x2-x1<=0 ",
         {0, 2, 0},
         "P.A{1:2,2 2:0,0}"},
        // max = -1 < 0: only the negated constraint y - x < 1, and only y's bounds.
        {"DifferenceConstraintWithNegativeBound",
         "clock x, y; process P() { state A; init A; trans A -> A { guard x - y <= -1; }; } system P;",
         {0, NONE, 1},
         {0, NONE, 1},
         "x2-x1<1 ",
         {0, NONE, 1},
         "P.A{2:1,1}"},
        // x == y is x - y <= 0 and y - x <= 0, each taking both branches.
        {"EqualityOfTwoClocks",
         "clock x, y; process P() { state A; init A; trans A -> A { guard x == y; }; } system P;",
         {0, 0, 0},
         {0, 0, 0},
         "x1-x2<0 x1-x2<=0 x2-x1<0 x2-x1<=0 ",
         {0, 0, 0},
         "P.A{1:0,0 2:0,0}"},
        // A range below zero: x <= m bounds x by -1 from above; x >= m is
        // 0 - x <= -m with -m in [1, 3], so x's lower bound is -1 as well.
        {"NegativeRangeOfAVariable",
         "clock x; int[-3,-1] m = -2;"
         " process P() { state A, B; init A; trans A -> B { guard x <= m; }, B -> A { guard x >= m; }; }"
         " system P;",
         {0, -1},
         {0, -1},
         "",
         {0, -1},
         "P.A{1:-1,-1} P.B{1:-1,-1}"},
        // B's bound on x reaches A (A -> B keeps x) and C (C -> A keeps x),
        // but not through B -> C, which resets x; y stays at B, reset on A -> B.
        {"LocationBoundsFollowEdgesBackUntilAReset",
         "clock x, y; process P() { state A, B { x <= 4 }, C; init A;"
         "   trans A -> B { assign y = 0; }, B -> C { guard y >= 2; assign x = 0; }, C -> A { }; }"
         " system P;",
         {0, NONE, 2},
         {0, 4, NONE},
         "",
         {0, 4, 2},
         "P.A{1:-,4} P.B{1:-,4 2:2,-} P.C{1:-,4}"},
    };

    INSTANTIATE_TEST_SUITE_P(Models, CompiledExtrapolation, ::testing::ValuesIn(extrapolationCases),
                             [](const ::testing::TestParamInfo<ExtrapolationCase>& info) {
                                 return info.param.name;
                             });
}
