/*
 * Exercises each kind of compiler Variable (regular, meta, clock, constant, location and static)
 * as created through a VariableTable, checking how each one reads and writes a TestState. It also
 * covers the table's indices, printed layout, set printing, collection by kind and the variable's
 * role as an expression. The fixture registers clocks and integers in the global model tables,
 * which the variables look up by index. Because those tables are global, they are reset before and
 * after each test so that indices start from 0 every time.
 */
#include "compiler/variable.h"
#include "compiler/variable_table.h"
#include "model/exceptions.h"
#include "model/location.h"
#include "model/tables.h"
#include "model/test_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>
#include <vector>

using model::Bug;
using model::ClauseList;
using model::ClockInfo;
using model::ExpressionHandle;
using model::Location;
using model::resetModelTables;
using model::VariableInfo;

using compiler::StaticVariable;
using compiler::Variable;
using compiler::VariableSet;
using compiler::VariableTable;

namespace
{
    using model_test::TestState;

    /// A model with clocks t(0) and x, integers a[0,3] (init 1), b, c[0,3]
    /// and meta m[-2,2], and a table of one cell of every kind.
    struct VariableTest : ::testing::Test
    {
        // Held through base::Ref; the truncate test reads the reference counts this produces.
        base::Ref<VariableTable> table = new VariableTable();
        TestState state;
        // With the trailing comment's order, the print test shows hurry (both flags) printed as
        // urgent, busy as committed and idle with an empty tag.
        Location idle{0, 0, 0, "idle", false, false};  // committed, urgent
        Location hurry{1, 0, 1, "hurry", true, true};
        Location busy{2, 0, 2, "busy", true, false};

        VariableTest()
        {
            // Resetting first makes the indices deterministic: clock t(0) is 0 and x is 1;
            // integers a, b and c are 0, 1 and 2; meta m is 0.
            resetModelTables();
            ClockInfo::add("t(0)");
            ClockInfo::add("x");
            VariableInfo::integers().add("a", 0, 3, 1);
            VariableInfo::integers().add("b", -5, 5, 0);
            VariableInfo::integers().add("c", 0, 3, 0);
            VariableInfo::metas().add("m", -2, 2, 0);
            // Mirrors the declared initial values, a = 1 and b = c = 0, so tests can compare
            // state.integers against {1, 0, 0}.
            state.integers = {1, 0, 0};
            state.metas = {0};
        }
        // Resets again so a test's extra declarations, such as wide, do not leak into the next
        // test.
        ~VariableTest() override { resetModelTables(); }

        // Captures the single layout line that operator<< writes for one variable.
        std::string printed(const Variable& variable)
        {
            std::ostringstream out;
            out << variable;
            return out.str();
        }
    };

    // a has the range [0, 3], and setValue reports whether it stored the value.
    TEST_F(VariableTest, RegularVariableStoresOnlyValuesInItsRange)
    {
        Variable* a = table->addRegular(0);
        struct Case
        {
            int32_t value;
            bool accepted;
        };
        for (Case c : std::vector<Case>{{0, true}, {3, true}, {-1, false}, {4, false}, {INT_MIN, false}}) {
            // Resets to 2 before each case, so a refused write shows up as an unchanged 2.
            state.integers[0] = 2;
            EXPECT_EQ(c.accepted, a->setValue(state, c.value)) << c.value;
            // A refused value such as 4 or INT_MIN must leave the 2 in place.
            EXPECT_EQ(c.accepted ? c.value : 2, state.integers[0]) << c.value;
            EXPECT_EQ(state.integers[0], a->evaluate(state));
        }
        state.integers[0] = 3;
        // 3 + 1 = 4 lies outside [0, 3], so the increment is refused and the 3 stays.
        EXPECT_FALSE(a->increment(state, 1));
        EXPECT_EQ(3, state.integers[0]);
        // 3 - 2 = 1 lies inside the range, so it is stored.
        EXPECT_TRUE(a->increment(state, -2));
        EXPECT_EQ(1, state.integers[0]);
        // The final 1 equals a's initial value, so the whole vector matches the starting state,
        // which proves that b and c were never written.
        EXPECT_EQ(std::vector<int32_t>({1, 0, 0}), state.integers) << "other integers untouched";
    }

    // The sum is formed with wrap-around: INT_MAX + 1 becomes INT_MIN, which lies in [INT_MIN,
    // INT_MAX], so the increment is accepted.
    TEST_F(VariableTest, IncrementWrapsBeforeTheRangeCheck)
    {
        VariableInfo::integers().add("wide", INT_MIN, INT_MAX, 0);
        // The fixture only sized three integers, so index 3 for wide is appended by hand.
        state.integers.push_back(INT_MAX);
        Variable* wide = table->addRegular(3);
        EXPECT_TRUE(wide->increment(state, 1));
        EXPECT_EQ(INT_MIN, state.integers[3]);
    }

    TEST_F(VariableTest, MetaVariableUsesTheMetaTableAndValues)
    {
        // Meta writes land in state.metas with the range [-2, 2]: 3 is refused, and -2 + -1 = -3
        // is refused too.
        Variable* m = table->addMeta(0);
        EXPECT_TRUE(m->setValue(state, -2));
        EXPECT_EQ(-2, state.metas[0]);
        EXPECT_FALSE(m->setValue(state, 3));
        EXPECT_FALSE(m->increment(state, -1));
        EXPECT_EQ(-2, m->evaluate(state));
        EXPECT_EQ(std::vector<int32_t>({1, 0, 0}), state.integers);
        EXPECT_EQ("m", m->getName());
    }

    TEST_F(VariableTest, ClockVariableIsItsNumberAndResetsTheClock)
    {
        // A clock evaluates to its own clock index (1 for x) and counts as constant.
        Variable* x = table->addClock(1);
        EXPECT_EQ(1, x->evaluate(state));
        EXPECT_TRUE(x->isConstant());
        // Beyond 1073741822 the zone's raw bound 2v + 1 would wrap.
        for (int32_t refused : {-1, 1073741823, 2000000000, INT_MAX, INT_MIN}) {
            EXPECT_FALSE(x->setValue(state, refused)) << refused;
        }
        // The refused values must not record any reset.
        EXPECT_TRUE(state.resets.empty());
        EXPECT_TRUE(x->setValue(state, 0));
        EXPECT_TRUE(x->setValue(state, 7));
        EXPECT_TRUE(x->setValue(state, 1073741822));
        // Each accepted write appends the pair (clock index, value), in call order.
        EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {1, 7}, {1, 1073741822}}), state.resets);
        EXPECT_EQ("x", x->getName());
    }

    TEST_F(VariableTest, ConstantsAndLocationsAreNeverAssigned)
    {
        // A constant and a location cell, along with a bare Variable, all refuse assignment by
        // throwing Bug.
        Variable* k = table->addConstant(42);
        Variable* at = table->addLocation(0, &idle);
        base::Ref<Variable> bare = new Variable();
        EXPECT_EQ(42, k->evaluate(state));
        EXPECT_TRUE(k->isConstant());
        EXPECT_FALSE(at->isConstant());
        EXPECT_FALSE(bare->isConstant());
        EXPECT_EQ("", k->getName());
        EXPECT_EQ("", bare->getName());
        for (Variable* v : {k, at, bare.get()}) {
            EXPECT_THROW(v->setValue(state, 1), Bug);
        }
        try {
            bare->evaluate(state);
            FAIL();
        } catch (const Bug& e) {
            // The message names the base Variable method exactly.
            EXPECT_STREQ("Variable::evaluate() should never be called.", e.what());
        }
        try {
            k->setValue(state, 0);
            FAIL();
        } catch (const Bug& e) {
            // Even the constant reports the base Variable::setValue message.
            EXPECT_STREQ("Variable::setValue() should never be called.", e.what());
        }
    }

    TEST_F(VariableTest, LocationVariableHoldsWhileItsProcessIsThere)
    {
        // Evaluates to 1 only when state.location points at the location given here, and to 0 for
        // any other location; the name is taken from that location.
        Variable* at = table->addLocation(2, &idle);
        state.location = &busy;
        EXPECT_EQ(0, at->evaluate(state));
        state.location = &idle;
        EXPECT_EQ(1, at->evaluate(state));
        EXPECT_EQ("idle", at->getName());
    }

    TEST_F(VariableTest, StaticVariableStartsAtZeroAndKeepsItsValueAcrossStates)
    {
        // The range is [-1, 9]. The value lives in the cell itself rather than in a TestState, so
        // it starts at 0 regardless of the state.
        StaticVariable* cell = table->addStatic("f.i", -1, 9);
        EXPECT_EQ(0, cell->evaluate(state));
        EXPECT_TRUE(cell->setValue(state, 5));
        // A fresh state sees the 5 written through the fixture's state.
        TestState other;
        EXPECT_EQ(5, cell->evaluate(other));
        EXPECT_FALSE(cell->setValue(other, 10));
        EXPECT_FALSE(cell->setValue(other, -2));
        // 5 - 6 = -1 is the lower end of the range, so it is accepted, and the original state then
        // reads -1.
        EXPECT_TRUE(cell->increment(other, -6));
        EXPECT_EQ(-1, cell->evaluate(state));
        // Static cells never touch the model integers.
        EXPECT_EQ(std::vector<int32_t>({1, 0, 0}), state.integers);
        EXPECT_EQ("f.i", cell->getName());
    }

    // Each line is made of the index, the kind and the kind's fields, ending with the name. The
    // static cell with an empty name ends in a bare colon, and a bare Variable prints as unknown.
    TEST_F(VariableTest, LayoutLinesOfEveryKind)
    {
        table->addConstant(-7);
        table->addClock(1);
        table->addRegular(0);
        table->addMeta(0);
        table->addLocation(0, &hurry);
        table->addLocation(0, &busy);
        table->addLocation(1, &idle);
        table->addStatic("", INT_MIN, INT_MAX);
        table->add(new Variable());
        // addCost returns nullptr and adds no cell, so the nine earlier adds account for a size of
        // 9.
        EXPECT_EQ(nullptr, table->addCost());
        EXPECT_EQ(9u, table->size());
        std::ostringstream out;
        table->print(out);
        // The table's printout ends with an extra empty line after the last cell.
        EXPECT_EQ("0:const:-7\n"
                  "1:clock:1:x\n"
                  "2:var:0:3:1:0:a\n"
                  "3:meta:-2:2:0:0:m\n"
                  "4:location:urgent:hurry\n"
                  "5:location:committed:busy\n"
                  "6:location::idle\n"
                  "7:static:-2147483648:2147483647:\n"
                  "8:unknown\n\n",
                  out.str());
        // A single variable prints the same line as in the table, without the newline.
        EXPECT_EQ("1:clock:1:x", printed(*table->at(1)));
    }

    // The set orders its members by table index whatever the insertion order, and writes each name
    // followed by a space.
    TEST_F(VariableTest, SetOfVariablesPrintsItsNamesInIndexOrder)
    {
        Variable* s = table->addStatic("s", 0, 3);    // 0
        Variable* a = table->addRegular(0);           // 1
        Variable* seven = table->addConstant(7);      // 2, nameless
        Variable* x = table->addClock(1);             // 3
        Variable* at = table->addLocation(0, &busy);  // 4
        struct Case
        {
            std::vector<Variable*> members;
            std::string expected;
        };
        for (const Case& c : std::vector<Case>{
                 {{}, ""}, {{x}, "x "}, {{at, x, a, s}, "s a x busy "}, {{x, seven, a, x}, "a  x "}}) {
            VariableSet set(c.members.begin(), c.members.end());
            std::ostringstream out;
            out << set << '|';
            EXPECT_EQ(c.expected + "|", out.str());
        }
    }

    TEST_F(VariableTest, TableIndicesTruncateAndClear)
    {
        // kept holds its own reference, so its count shows whether the table still holds the cell.
        base::Ref<Variable> kept = table->addConstant(1);
        table->addConstant(2);
        table->addConstant(3);
        // Each cell's index equals its position in the table.
        for (uint32_t i = 0; i < table->size(); ++i) {
            EXPECT_EQ(static_cast<int32_t>(i), table->at(i)->index);
        }
        // Truncating to the current size changes nothing.
        table->truncate(3);
        EXPECT_EQ(3u, table->size());
        table->truncate(1);
        EXPECT_EQ(1u, table->size());
        EXPECT_EQ(kept.get(), table->at(0));
        // After truncate(1), the local Ref and the table are the two holders.
        EXPECT_EQ(2, kept->getRefCount()) << "the truncated cells are released, the kept one is not";
        EXPECT_EQ(1, table->addConstant(4)->index) << "the next cell gets the first free index";
        table->clear();
        EXPECT_EQ(0u, table->size());
        // clear drops the table's reference, leaving only the local one.
        EXPECT_EQ(1, kept->getRefCount());
    }

    TEST_F(VariableTest, CollectClocksAndIntegersKeepOnlyTheirKind)
    {
        table->addMeta(0);             // 0
        table->addStatic("s", 0, 3);   // 1
        table->addRegular(2);          // 2
        table->addClock(1);            // 3
        table->addConstant(5);         // 4
        table->addLocation(0, &idle);  // 5
        table->addRegular(0);          // 6
        // Only cell 2 among 0..2 is regular, and it yields its integer index 2; the meta at cell 0
        // is not an integer.
        EXPECT_EQ(std::set<int32_t>({2}), table->collectIntegers({0, 1, 2}));
        // Cells 2 and 6 are the regular ones, giving integer indices 2 and 0. The 0 comes from
        // cell 6, not from the meta.
        EXPECT_EQ(std::set<int32_t>({0, 2}), table->collectIntegers({0, 1, 2, 3, 4, 5, 6}));
        // Only cell 3 is a clock, and it yields clock index 1.
        EXPECT_EQ(std::set<int32_t>({1}), table->collectClocks({0, 1, 2, 3, 4, 5, 6}));
        EXPECT_TRUE(table->collectClocks({}).empty());
    }

    TEST_F(VariableTest, VariablesAreTrivialExpressionsThatVisitorsSkip)
    {
        Variable* a = table->addRegular(0);
        // A variable is a trivial, convex expression.
        EXPECT_TRUE(a->trivial);
        EXPECT_TRUE(a->convex);
        ExpressionHandle negation = a->negate();
        // With a = 1 in the fixture state, the negation evaluates to 0.
        EXPECT_EQ(0, negation->evaluate(state)) << "a is 1";
        ClauseList clauses;
        a->normalise(clauses);
        ASSERT_EQ(1u, clauses.size());
        // The single clause holds the variable object itself, compared by pointer.
        EXPECT_EQ(a, clauses[0][0].get());
    }
}
