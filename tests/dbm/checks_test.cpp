// Checked preconditions of the DBM library: a wrong index or dimension that
// stays inside a pooled matrix would go unnoticed by the sanitizers and give a
// wrong zone, so a Debug build stops at the entry with the failed condition.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"

namespace
{
    using dbm::dbm_ref_t;
    using dbm::fed_t;

    // The reference clock plus two clocks, so the valid indices are 0..2 and DIM is the first one
    // out of range.
    constexpr uint32_t DIM = 3;

    // Returns a dim by dim raw matrix filled in by dbm_init_unbounded; the vector owns the
    // storage.
    std::vector<raw_t> unbounded(uint32_t dim)
    {
        std::vector<raw_t> m(dim * dim);
        dbm_init_unbounded(m.data(), dim);
        return m;
    }

    // Pairs a label, the call expected to abort, and the pattern its report must match.
    struct Case
    {
        const char* name;
        std::function<void()> call;
        const char* message;  ///< regular expression of the expected report
    };
}

TEST(ChecksDeathTest, WrongIndexOrDimensionStopsWithTheFailedCondition)
{
#ifdef NDEBUG
    GTEST_SKIP() << "checks are off under NDEBUG";
#else
    // The threadsafe style makes each death test re-run the test binary instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Case cases[] = {
        {"core: index at the dimension",
         [] {
             std::vector<raw_t> m = unbounded(DIM);
             // Row DIM is one past the last row; the report must also name dbm.cpp.
             static_cast<void>(dbm_constrain_one(m.data(), DIM, DIM, 0, dbm_bound_le(5)));
         },
         "dbm\\.cpp:[0-9]+: check failed: i < dim && j < dim && i != j"},
        {"core: the same clock twice",
         [] {
             std::vector<raw_t> m = unbounded(DIM);
             static_cast<void>(dbm_constrain_one(m.data(), DIM, 1, 1, dbm_bound_le(5)));
         },
         "check failed: i < dim && j < dim && i != j"},
        {"core: reset of the reference clock",
         [] {
             std::vector<raw_t> m = unbounded(DIM);
             // Clock 0 is the reference clock, so it cannot be given a value.
             dbm_set_clock_value(m.data(), DIM, 0, 4);
         },
         "check failed: k != 0 && k < dim"},
        {"core: constraint array",
         [] {
             std::vector<raw_t> m = unbounded(DIM);
             // The first constraint is valid; the check refuses the column -1 of the second.
             const dbm::difference_constraint_t constraints[] = {{1, 0, dbm_bound_le(3)}, {2, -1, 1}};
             static_cast<void>(dbm_constrain_many(m.data(), DIM, constraints, 2));
         },
         "check failed: i < dim && j < dim"},
        {"handle: constraint beyond the dimension",
         [] {
             std::vector<raw_t> m = unbounded(DIM);
             dbm_ref_t ref(m.data(), DIM);
             // Column 7 lies past a dimension of 3.
             static_cast<void>(ref.add_constraint(1, 7, dbm_bound_le(2)));
         },
         "dbm_ref\\.cpp:[0-9]+: check failed: i < getDimension"},
        {"handle: entry beyond the dimension",
         [] {
             std::vector<raw_t> m = unbounded(DIM);
             static_cast<void>(dbm_ref_t(m.data(), DIM).at(0, DIM));
         },
         "check failed: !isEmpty"},
        {"handle: hull of two dimensions",
         [] {
             std::vector<raw_t> small = unbounded(2);
             std::vector<raw_t> large = unbounded(DIM);
             dbm_ref_t ref(large.data(), DIM);
             // A dimension 3 handle cannot take the hull with a dimension 2 one.
             ref.hull(dbm_ref_t(small.data(), 2));
         },
         "check failed: getDimension\\(\\) == other.getDimension\\(\\)"},
        {"federation: clock beyond the dimension",
         [] {
             fed_t fed(unbounded(DIM).data(), DIM);
             // Index DIM is one past the last clock of the federation.
             fed.release_clock(DIM);
         },
         "fed\\.cpp:[0-9]+: check failed: k < body->dim"},
        {"federation: union of two dimensions",
         [] {
             fed_t fed(unbounded(DIM).data(), DIM);
             fed.unite(fed_t(unbounded(2).data(), 2));
         },
         "check failed: body->dim == other.body->dim"},
        {"federation: subtraction of two dimensions",
         [] {
             fed_t fed(unbounded(DIM).data(), DIM);
             fed.subtract(fed_t(unbounded(2).data(), 2));
         },
         "fed_subtract\\.cpp:[0-9]+: check failed: body->dim == other.body->dim"},
        {"federation: compare_dbm trusts no other dimension",
         [] {
             fed_t fed(unbounded(DIM).data(), DIM);
             // The passed dimension is checked against the federation's own dimension rather than
             // used as given.
             static_cast<void>(fed.compare_dbm(unbounded(2).data(), 2));
         },
         "check failed: dim == body->dim"},
    };
    for (const Case& c : cases) {
        // Labels each failure with the case name, since every case runs in the same loop.
        SCOPED_TRACE(c.name);
        // The message is a regular expression matched against what the dying call writes to
        // stderr.
        EXPECT_DEATH(c.call(), c.message);
    }
#endif
}

TEST(ChecksDeathTest, ClosingOperationsCheckTheirResultWhenExpensiveChecksAreOn)
{
#if defined(NDEBUG) || !defined(ZALMIR_EXPENSIVE_CHECKS)
    GTEST_SKIP() << "expensive checks are off in this build";
#else
    // Entry [i * DIM + j] bounds x_i - x_j, so the first two writes give x1 <= 3 and x2 - x1 <= 1,
    // whose sum would tighten x2 <= 10 to x2 <= 4.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // x1 <= 3 and x2 - x1 <= 1 were written without closing, so x2 <= 4 is
    // missing; closing through the pair of x2 <= 10 cannot find it.
    EXPECT_DEATH(
        {
            std::vector<raw_t> m = unbounded(DIM);
            m[1 * DIM + 0] = dbm_bound_le(3);
            m[2 * DIM + 1] = dbm_bound_le(1);
            m[2 * DIM + 0] = dbm_bound_le(10);
            dbm_close_pair(m.data(), DIM, 2, 0);
        },
        "check failed: dbm_check_closed");
#endif
}

TEST(Checks, RightIndicesPassTheChecks)
{
    // The checked entries accept every index below the dimension.
    std::vector<raw_t> m = unbounded(DIM);
    // DIM - 1 = 2 is the last valid clock; this adds x2 <= 4.
    EXPECT_TRUE(dbm_constrain_one(m.data(), DIM, DIM - 1, 0, dbm_bound_le(4)));
    dbm_ref_t ref(m.data(), DIM);
    // x0 - x2 <= -1 means x2 >= 1.
    EXPECT_TRUE(ref.add_constraint(0, DIM - 1, dbm_bound_le(-1)));
    // The upper bound x2 <= 4 is untouched by the lower bound.
    EXPECT_EQ(ref.at(DIM - 1, 0), dbm_bound_le(4));
    fed_t fed(ref);
    // Once clock 2 is released, the federation holds every valuation of m and more, so the
    // comparison reports SUPERSET.
    fed.release_clock(DIM - 1);
    EXPECT_EQ(fed.compare_dbm(m.data(), DIM), dbm::SUPERSET);
}
