// Text output of bounds, constraints, matrices and federations: exact texts.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "dbm/print.h"

namespace
{
    using dbm::dbm_ref_t;
    using dbm::fed_t;

    // Runs a stream printer into a fresh string stream and returns exactly what it wrote, so each
    // expectation compares whole texts, separators and trailing newlines included.
    std::string text(const std::function<void(std::ostream&)>& print)
    {
        std::ostringstream out;
        print(out);
        return out.str();
    }

    /// What a FILE printer wrote, read back from a temporary file.
    std::string fileText(const std::function<void(FILE*)>& print)
    {
        FILE* file = std::tmpfile();
        // EXPECT_NE only records a failure and carries on, so the null check after it is what
        // keeps the printer and the reads away from a null file.
        EXPECT_NE(file, nullptr);
        if (file == nullptr) {
            return "";
        }
        print(file);
        // Writing leaves the position at the end; without rewinding, the first fgetc would hit EOF
        // and every case would read back an empty text.
        std::rewind(file);
        std::string result;
        int c;
        while ((c = std::fgetc(file)) != EOF) {
            result += static_cast<char>(c);
        }
        // A file from tmpfile is removed when it is closed, so nothing is left behind.
        std::fclose(file);
        return result;
    }

    /// A closed zone from constraints on the unbounded zone of dimension dim.
    std::vector<raw_t> zone(uint32_t dim, const std::vector<dbm::difference_constraint_t>& constraints)
    {
        std::vector<raw_t> m(dim * dim);
        dbm_init_unbounded(m.data(), dim);
        for (const dbm::difference_constraint_t& c : constraints) {
            // Each constraint must leave the zone non-empty, so a case whose constraints
            // contradict each other fails here rather than at the text comparison.
            EXPECT_TRUE(dbm_constrain_one(m.data(), dim, c.i, c.j, c.value));
        }
        return m;
    }

    TEST(PrintBounds, ValuesAndRawBounds)
    {
        struct Case
        {
            int32_t value;
            const char* expected;
        };
        // Plain values print as decimals; exactly 1073741823 and its negation print as INF and
        // -INF, and anything past them in either direction is illegal, as the neighbouring cases
        // 1073741822 and 1073741824 pin down.
        const Case values[] = {
            {0, "0"},
            {5, "5"},
            {-3, "-3"},
            {1073741823, "INF"},
            {-1073741823, "-INF"},
            {1073741822, "1073741822"},
            {-1073741822, "-1073741822"},
            {1073741824, "illegal"},
            {-1073741824, "illegal"},
            {INT32_MIN, "illegal"},
        };
        for (const Case& c : values) {
            EXPECT_EQ(text([&](std::ostream& out) { print_bound_value(out, c.value); }), c.expected)
                << c.value;
        }
        // A raw bound is twice the value plus one for <= and plus zero for <: 11 = 2*5+1 is <=5,
        // 10 is <5, and -5 = 2*(-3)+1 is <=-3 while -6 is <-3.
        const Case raws[] = {
            {11, "<=5"}, {10, "<5"},   {BOUND_INF, "<INF"}, {1, "<=0"},
            {0, "<0"},   {-5, "<=-3"}, {-6, "<-3"},         {BOUND_FINITE_MAX, "<=1073741822"},
        };
        for (const Case& c : raws) {
            EXPECT_EQ(text([&](std::ostream& out) { print_raw_bound(out, c.value); }), c.expected) << c.value;
        }
    }

    TEST(PrintBounds, ArraysAndConstraints)
    {
        const int32_t values[] = {1, 1073741823, -2};
        EXPECT_EQ(text([&](std::ostream& out) { print_bound_array(out, values, 3); }), "[1 INF -2]");
        EXPECT_EQ(text([&](std::ostream& out) { print_bound_array(out, values, 0); }), "[]");
        const raw_t raws[] = {11, 10, BOUND_INF};
        EXPECT_EQ(text([&](std::ostream& out) { print_raw_bound_array(out, raws, 3); }), "[<=5 <5 <INF]");

        const dbm::difference_constraint_t constraints[] = {{1, 0, 11}, {2, 1, 6}, {0, 2, -3}};
        EXPECT_EQ(text([&](std::ostream& out) { print_constraint(out, constraints[0]); }), "x1-x0<=5");
        // Raw -3 is 2*(-2)+1, so this constraint reads x0-x2<=-2.
        EXPECT_EQ(text([&](std::ostream& out) { print_constraint(out, constraints[2]); }), "x0-x2<=-2");
        // The plural form names clocks as (i) rather than xi and separates constraints by single
        // spaces; raw 6 is 2*3, so the middle one is <3.
        EXPECT_EQ(text([&](std::ostream& out) { print_constraints(out, constraints, 3); }),
                  "(1)-(0)<=5 (2)-(1)<3 (0)-(2)<=-2");
        EXPECT_EQ(text([&](std::ostream& out) { print_constraints(out, constraints, 0); }), "");
    }

    TEST(PrintMatrices, RowsEndWithTabBackslashNewline)
    {
        const raw_t one[] = {1};
        // Every entry is followed by a tab and every row by a backslash and a newline, even for a
        // one-entry matrix.
        EXPECT_EQ(text([&](std::ostream& out) { print_dbm(out, one, 1); }), "<=0\t\\\n");
        const raw_t two[] = {1, 0, 11, 1};
        EXPECT_EQ(text([&](std::ostream& out) { print_dbm(out, two, 2); }), "<=0\t<0\t\\\n<=5\t<=0\t\\\n");
        // A null matrix or a dimension of zero prints nothing, not even a newline.
        EXPECT_EQ(text([&](std::ostream& out) { print_dbm(out, nullptr, 2); }), "");
        EXPECT_EQ(text([&](std::ostream& out) { print_dbm(out, two, 0); }), "");

        EXPECT_EQ(text([&](std::ostream& out) { print_dbm_ref(out, dbm_ref_t(two, 2)); }),
                  "<=0\t<0\t\\\n<=5\t<=0\t\\\n");
        // A reference made from a dimension alone prints nothing; the zone-text tests read the
        // same kind of reference as false.
        EXPECT_EQ(text([&](std::ostream& out) { print_dbm_ref(out, dbm_ref_t(2)); }), "");
    }

    TEST(PrintMatrices, DiffMarksDifferingEntriesInBoth)
    {
        const raw_t a[] = {1, 0, 11, 1};
        const raw_t b[] = {1, 0, BOUND_INF, 1};
        // Only the lower-left entry differs (raw 11, <=5, against <INF), so only it carries a
        // star, in both matrices; an empty line separates them and, unlike print_dbm, rows end in
        // a bare newline.
        EXPECT_EQ(text([&](std::ostream& out) { print_dbm_diff(out, a, b, 2); }), "DBM diff 2x2:\n"
                                                                                  "<=0\t<0\n<=5*\t<=0\n"
                                                                                  "\n"
                                                                                  "<=0\t<0\n<INF*\t<=0\n");
        // With dimension zero only the header and the separating empty line remain.
        EXPECT_EQ(text([&](std::ostream& out) { print_dbm_diff(out, a, b, 0); }), "DBM diff 0x0:\n\n");
    }

    TEST(PrintMatrices, ClosureDiffMarksEveryEntryTheClosureTightens)
    {
        // x1 <= 2 and x2 - x1 <= 1, not closed: the closure adds x1 - x2 <= 2
        // and x2 <= 3.
        const raw_t open[] = {1, 1, 1, 5, 1, BOUND_INF, BOUND_INF, 3, 1};
        // The first matrix is the input as given and the second its closure; the stars fall on the
        // two entries the closure lowers, 2+0=2 for x1-x2 and 1+2=3 for x2-x0.
        EXPECT_EQ(text([&](std::ostream& out) { print_dbm_closure_diff(out, open, 3); }),
                  "DBM diff 3x3:\n"
                  "<=0\t<=0\t<=0\n<=2\t<=0\t<INF*\n<INF*\t<=1\t<=0\n"
                  "\n"
                  "<=0\t<=0\t<=0\n<=2\t<=0\t<=2*\n<=3*\t<=1\t<=0\n");

        // x1 <= 2 and x1 >= 3: empty.
        const raw_t empty[] = {1, -5, 5, 1};
        std::string written = text([&](std::ostream& out) { print_dbm_closure_diff(out, empty, 2); });
        // x0-x1<=-3 and x1-x0<=2 sum to a negative cycle; rfind at position 0 tests only the
        // prefix, so whatever follows the warning and header is left free.
        EXPECT_EQ(written.rfind("Warning: empty DBM! DBM diff 2x2:\n", 0), 0u) << written;
    }

    TEST(PrintFederations, CountDimensionAndMatrices)
    {
        // Without matrices the count is 0 and the braces hold only a newline; the noun is DBM for
        // counts 0 and 1 and DBMs for 2.
        EXPECT_EQ(text([&](std::ostream& out) { print_federation(out, fed_t(3)); }), "0 DBM 3x3 {\n}");
        EXPECT_EQ(text([&](std::ostream& out) { print_federation(out, fed_t(dbm::sharedDimensionOne())); }),
                  "1 DBM 1x1 {\n<=0\n}");
        EXPECT_EQ(text([&](std::ostream& out) { print_federation(out, fed_t(1)); }), "0 DBM 1x1 {\n}");

        const raw_t low[] = {1, 1, 3, 1};            // x <= 1
        const raw_t high[] = {1, -3, BOUND_INF, 1};  // x >= 2
        fed_t fed(low, 2);
        fed.add_matrix(high);
        // x<=1 and x>=2 share no point, so both matrices stay; the assertion stops the test before
        // the list is walked if they were merged.
        ASSERT_EQ(fed.size(), 2u);
        // The order of the list is not fixed here, so the expected texts are built from each
        // matrix as the list holds it.
        std::string first = text([&](std::ostream& out) { print_dbm_ref(out, fed.getList()->dbm); });
        std::string second = text([&](std::ostream& out) { print_dbm_ref(out, fed.getList()->next->dbm); });
        // The federation separates its matrices with a comma and a newline; the list form below
        // uses only a newline and ends with one after the brace.
        EXPECT_EQ(text([&](std::ostream& out) { print_federation(out, fed); }),
                  "2 DBMs 2x2 {\n" + first + ",\n" + second + "}");
        EXPECT_EQ(text([&](std::ostream& out) { print_dbm_list(out, fed.getList(), 2); }),
                  "{\n" + first + "\n" + second + "}\n");
        // A null list still prints its braces.
        EXPECT_EQ(text([&](std::ostream& out) { print_dbm_list(out, nullptr, 2); }), "{\n}\n");
    }

    TEST(PrintFiles, FileFormsWriteWhatTheStreamFormsWrite)
    {
        const raw_t m[] = {1, 1, 1, 5, 1, BOUND_INF, BOUND_INF, 3, 1};
        const int32_t values[] = {4, -1073741823};
        const dbm::difference_constraint_t constraints[] = {{1, 0, 11}, {2, 1, 6}};
        fed_t fed(3);
        // Made unbounded so that the list holds a matrix and print_dbm_list has something to
        // write.
        fed.make_unbounded();
        struct Case
        {
            std::function<void(std::ostream&)> stream;
            std::function<void(FILE*)> file;
        };
        const Case cases[] = {
            {[&](std::ostream& o) { print_bound_value(o, -7); }, [&](FILE* f) { print_bound_value(f, -7); }},
            {[&](std::ostream& o) { print_raw_bound(o, 10); }, [&](FILE* f) { print_raw_bound(f, 10); }},
            {[&](std::ostream& o) { print_bound_array(o, values, 2); },
             [&](FILE* f) { print_bound_array(f, values, 2); }},
            {[&](std::ostream& o) { print_raw_bound_array(o, m, 9); },
             [&](FILE* f) { print_raw_bound_array(f, m, 9); }},
            {[&](std::ostream& o) { print_constraints(o, constraints, 2); },
             [&](FILE* f) { print_constraints(f, constraints, 2); }},
            {[&](std::ostream& o) { print_dbm(o, m, 3); }, [&](FILE* f) { print_dbm(f, m, 3); }},
            {[&](std::ostream& o) { print_dbm_diff(o, m, m, 3); },
             [&](FILE* f) { print_dbm_diff(f, m, m, 3); }},
            {[&](std::ostream& o) { print_dbm_closure_diff(o, m, 3); },
             [&](FILE* f) { print_dbm_closure_diff(f, m, 3); }},
            {[&](std::ostream& o) { print_dbm_list(o, fed.getList(), 3); },
             [&](FILE* f) { print_dbm_list(f, fed.getList(), 3); }},
        };
        for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
            std::string expected = text(cases[k].stream);
            // A case that wrote nothing on both sides would match trivially; this check keeps
            // every case meaningful.
            EXPECT_FALSE(expected.empty()) << k;
            EXPECT_EQ(fileText(cases[k].file), expected) << "case " << k;
        }
        // The printer hands the file back, flushed and still open.
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(print_raw_bound(file, 11), file);
        // 3 is the length of "<=5", the text of raw 11, so the whole bound was written before the
        // printer returned.
        EXPECT_EQ(std::ftell(file), 3);
        std::fclose(file);
    }

    TEST(PrintZoneText, ConjunctionsOverClockNames)
    {
        // Clock 0 is named t0 and clocks 1 and 2 x and y; bounds against clock 0 appear in the
        // expected texts as bounds on the other clock alone.
        const dbm::ClockNameList names({"t0", "x", "y"});
        struct Case
        {
            std::vector<dbm::difference_constraint_t> constraints;
            const char* expected;
        };
        // Bounds that meet become equalities: raw 5 (y<=2) and raw -3 (y>=2) give y==2; x-y<=2
        // with y-x<=-2 gives x-y==2, and closure adds 2<=x because y is at least 0. An upper bound
        // of 0 reads as ==0, and two clocks both at 0 become x==y && y==0.
        const Case cases[] = {
            {{}, "true"},
            {{{2, 0, 5}, {0, 2, -3}}, "(y==2)"},
            {{{0, 2, -4}, {1, 0, 11}, {2, 1, 6}}, "(2<y && x<=5 && y-x<3)"},
            {{{0, 1, 0}, {1, 0, 6}}, "(0<x && x<3)"},
            {{{0, 1, -1}, {1, 0, 6}}, "(1<=x && x<3)"},
            {{{1, 2, 1}, {2, 1, 1}}, "(x==y)"},
            {{{1, 2, 5}, {2, 1, -3}}, "(2<=x && x-y==2)"},
            {{{1, 2, 0}}, "(x<y)"},
            {{{2, 1, 1}}, "(y<=x)"},
            {{{1, 2, 7}}, "(x-y<=3)"},
            {{{1, 0, 1}}, "(x==0)"},
            {{{1, 0, 1}, {2, 0, 1}}, "(x==y && y==0)"},
        };
        for (const Case& c : cases) {
            std::vector<raw_t> m = zone(3, c.constraints);
            // On failure the matrix is printed, so the closed zone behind a wrong text can be
            // read.
            EXPECT_EQ(dbm::to_string(dbm_ref_t(m.data(), 3), names), c.expected)
                << text([&](std::ostream& out) { print_dbm(out, m.data(), 3); });
        }
        EXPECT_EQ(dbm::to_string(dbm_ref_t(3), names), "false");
        EXPECT_EQ(dbm::to_string(dbm::sharedDimensionOne(), names), "true");
        // A clock beyond the list of names.
        std::vector<raw_t> m = zone(4, {{3, 0, 3}});
        // Clock 3 has no name in the list and is written as x3; raw 3 is <=1.
        EXPECT_EQ(dbm::to_string(dbm_ref_t(m.data(), 4), names), "(x3<=1)");
    }

    TEST(PrintZoneText, FederationsAreDisjunctions)
    {
        const dbm::ClockNameList names({"t0", "x"});
        // A federation with no matrices reads as false, an unbounded one as true.
        EXPECT_EQ(fed_t(2).to_string(names), "false");
        fed_t unbounded(2);
        unbounded.make_unbounded();
        EXPECT_EQ(unbounded.to_string(names), "true");

        std::vector<raw_t> low = zone(2, {{1, 0, 3}});
        std::vector<raw_t> high = zone(2, {{0, 1, -3}});
        fed_t fed(low.data(), 2);
        fed.add_matrix(high.data());
        ASSERT_EQ(fed.size(), 2u);
        std::string first = dbm::to_string(fed.getList()->dbm, names);
        std::string second = dbm::to_string(fed.getList()->next->dbm, names);
        // Either order of the two matrices is accepted; only the joining below must follow the
        // list's own order, with " || " between the terms.
        EXPECT_TRUE((first == "(x<=1)" && second == "(2<=x)") || (first == "(2<=x)" && second == "(x<=1)"))
            << first << " / " << second;
        EXPECT_EQ(fed.to_string(names), first + " || " + second);
    }
}
