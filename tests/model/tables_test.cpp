/*
 * Tests the process-wide model tables: clock names and the hidden clock, channel ids and urgent
 * counts, the integer and meta variable tables, and ValueArray. The Tables fixture calls
 * resetModelTables before and after each test, so indices always start from an empty table. A
 * debug-only death test checks that an index below or past a table's range stops the program with
 * the failed condition.
 */
#include "model/tables.h"

#include <gtest/gtest.h>

#include <functional>

#include "model/exceptions.h"

using model::Bug;
using model::ChannelInfo;
using model::ClockInfo;
using model::resetModelTables;
using model::ValueArray;
using model::VariableEntry;
using model::VariableInfo;

namespace
{
    // Every test starts and ends with empty process-wide tables, as after the engine's reset.
    struct Tables : ::testing::Test
    {
        void SetUp() override { resetModelTables(); }
        void TearDown() override { resetModelTables(); }
    };

    // A wrong index into a table or a state's values stays inside memory the
    // sanitizers call valid (the next entry, the next pooled state's array),
    // so the entries check it.
    using TablesDeathTest = Tables;

    TEST_F(TablesDeathTest, IndexOutsideATableStopsWithTheFailedCondition)
    {
#ifdef NDEBUG
        // The bounds checks exist only in builds without NDEBUG, so there is nothing to observe
        // here.
        GTEST_SKIP() << "checks are off under NDEBUG";
#else
        // The threadsafe style runs each death statement in a freshly started child process
        // instead of a fork of the current one.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // One clock, one integer, one channel (id 1) and two values. Each case below asks for the
        // index just past the last valid one, or just below the first.
        ClockInfo::add("t(0)");
        VariableInfo::integers().add("i", 0, 5, 0);
        ChannelInfo::add(false, false, "a");
        ValueArray values;
        values.allocate(2);
        const ValueArray& readOnly = values;
        struct Case
        {
            const char* name;
            std::function<void()> call;
            const char* message;  ///< regular expression of the expected report
        };
        const Case cases[] = {
            {"clock at the size", [] { ClockInfo::getName(1); },
             "tables\\.cpp:[0-9]+: check failed: index >= 0 && .* < clockTable"},
            {"negative variable", [] { VariableInfo::integers().at(-1); },
             "tables\\.h:[0-9]+: check failed: index >= 0 && .* < entries.size"},
            {"variable at the size", [] { VariableInfo::integers().at(1); }, "check failed: index >= 0"},
            {"channel id 0", [] { ChannelInfo::get(0); }, "tables\\.cpp:[0-9]+: check failed: id >= 1"},
            {"channel id past the last", [] { ChannelInfo::get(2); }, "check failed: id >= 1"},
            {"value at the count", [&values] { values[2] = 1; },
             "tables\\.h:[0-9]+: check failed: i < count"},
            {"value read at the count", [&readOnly] { static_cast<void>(readOnly[2]); },
             "check failed: i < count"},
        };
        // SCOPED_TRACE names the case, so a failed death check says which access did not stop as
        // expected.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_DEATH(c.call(), c.message);
        }
#endif
    }

    TEST_F(Tables, IndicesRestartAfterReset)
    {
        // Running the same adds twice shows that resetModelTables restores the numbering. Clocks
        // start at index 0 and channels at id 1, and the hidden clock added third gets index 2.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(0, ClockInfo::add("t(0)"));
            EXPECT_EQ(1, ClockInfo::add("x"));
            EXPECT_EQ(1, ChannelInfo::add(false, false, "a"));
            EXPECT_EQ(0, VariableInfo::integers().add("i", 0, 5, 0));
            EXPECT_EQ(0, VariableInfo::metas().add("m", 0, 5, 0));
            ClockInfo::setHiddenClock(ClockInfo::add("#tau"));
            EXPECT_EQ(2, ClockInfo::getHiddenClock());

            resetModelTables();
            EXPECT_EQ(0u, ClockInfo::size());
            EXPECT_EQ(0u, ChannelInfo::size());
            EXPECT_EQ(0u, VariableInfo::integers().size());
            EXPECT_EQ(0u, VariableInfo::metas().size());
            EXPECT_EQ(-1, VariableInfo::integers().find("i"));
            // The hidden clock's index would name some other clock of the next model.
            EXPECT_EQ(-1, ClockInfo::getHiddenClock());
        }
    }

    // Clearing only the clock table also drops the hidden clock index, back to -1.
    TEST_F(Tables, ClearingTheClockTableForgetsTheHiddenClock)
    {
        ClockInfo::add("t(0)");
        ClockInfo::setHiddenClock(ClockInfo::add("#tau"));
        ClockInfo::clear();
        EXPECT_EQ(-1, ClockInfo::getHiddenClock());
    }

    TEST_F(Tables, ClocksKeepNamesByIndex)
    {
        ClockInfo::add("t(0)");
        ClockInfo::add("x");
        ASSERT_EQ(2u, ClockInfo::size());
        EXPECT_EQ("x", ClockInfo::getName(1));
        EXPECT_EQ(1, ClockInfo::getEntries()[1].index);
    }

    // A repeated name keeps both entries, and find returns the latest index. With "v" at 0 and 2,
    // find gives 2, and after a fourth add it gives 3.
    TEST_F(Tables, DuplicateVariableNamesKeepBothEntriesAndFindTheLater)
    {
        VariableInfo table;
        EXPECT_EQ(-1, table.find("v"));
        EXPECT_EQ(0, table.add("v", 0, 1, 0));
        EXPECT_EQ(1, table.add("w", 0, 1, 0));
        EXPECT_EQ(2, table.add("v", -3, 3, 2));
        EXPECT_EQ(3u, table.size());
        EXPECT_EQ(2, table.find("v"));
        EXPECT_EQ(1, table.find("w"));
        const VariableEntry& entry = table.at(2);
        EXPECT_EQ(-3, entry.min);
        EXPECT_EQ(3, entry.max);
        EXPECT_EQ(2, entry.init);
        EXPECT_EQ("v", entry.name);
        // Names are indexed at look-up: adds after a look-up are found too.
        EXPECT_EQ(3, table.add("v", 0, 1, 0));
        EXPECT_EQ(3, table.find("v"));
        // clear empties the table and its name lookup, and the next add starts again at index 0.
        table.clear();
        EXPECT_EQ(0u, table.size());
        EXPECT_EQ(-1, table.find("v"));
        EXPECT_EQ(0, table.add("w", 0, 1, 0));
        EXPECT_EQ(0, table.find("w"));
        EXPECT_EQ(-1, table.find("v"));
    }

    TEST_F(Tables, IntegerAndMetaTablesAreSeparate)
    {
        // The integer and meta tables keep separate names and indices, so "#depth" takes meta
        // index 0 even while integer index 0 is taken.
        VariableInfo::integers().add("a", 0, 1, 0);
        EXPECT_EQ(-1, VariableInfo::metas().find("a"));
        EXPECT_EQ(0, VariableInfo::metas().add("#depth", 0, 2147483647, 0));
    }

    TEST_F(Tables, ChannelIdsStartAtOneAndCountUrgentChannels)
    {
        // The first flag marks a channel urgent and the second marks it broadcast. a and c are
        // urgent, so the count is 2, and clear sets it back to 0 while ids restart at 1.
        EXPECT_EQ(1, ChannelInfo::add(true, false, "a"));
        EXPECT_EQ(2, ChannelInfo::add(false, true, "b"));
        EXPECT_EQ(3, ChannelInfo::add(true, true, "c"));
        EXPECT_EQ(2, ChannelInfo::getUrgentCount());
        EXPECT_EQ("b", ChannelInfo::get(2).name);
        EXPECT_TRUE(ChannelInfo::get(2).broadcast);
        EXPECT_FALSE(ChannelInfo::get(2).urgent);
        EXPECT_EQ(3, ChannelInfo::get(3).id);
        ChannelInfo::clear();
        EXPECT_EQ(0, ChannelInfo::getUrgentCount());
        EXPECT_EQ(1, ChannelInfo::add(false, false, "d"));
    }

    TEST_F(Tables, InitialiseWritesInitialValuesAtTheirIndices)
    {
        VariableInfo table;
        table.add("a", 0, 5, 3);
        table.add("b", -1, 1, -1);
        ValueArray values;
        values.allocate(2);
        // The 99s show that initialise overwrites each value at its variable's index.
        values[0] = 99;
        values[1] = 99;
        table.initialise(values);
        EXPECT_EQ(3, values[0]);
        EXPECT_EQ(-1, values[1]);

        ValueArray shorter;
        shorter.allocate(1);
        // An array with fewer slots than the table has variables throws Bug instead of writing
        // past its end.
        EXPECT_THROW(table.initialise(shorter), Bug);
    }

    TEST(ValueArray, EqualityAndAssignAcrossTheBlockCopyThreshold)
    {
        // The sizes cover empty, one element, and sizes on both sides of 180, the block copy
        // threshold the test is named for.
        for (uint32_t n : {0u, 1u, 179u, 180u, 500u}) {
            ValueArray a, b;
            a.allocate(n);
            b.allocate(n);
            for (uint32_t i = 0; i < n; ++i) {
                // i * 7 - 3 gives each index a distinct value, and b is zeroed first, so only a
                // complete copy makes a and b equal.
                a[i] = static_cast<int32_t>(i * 7) - 3;
                b[i] = 0;
            }
            b.assign(a);
            EXPECT_TRUE(a == b) << n;
            if (n > 0) {
                // Changing only the last element catches a comparison that stops before the end.
                b[n - 1] += 1;
                EXPECT_TRUE(a != b) << n;
            }
        }
        // Arrays of different lengths compare unequal even when the slots they share hold the same
        // values.
        ValueArray one, two;
        one.allocate(1);
        two.allocate(2);
        one[0] = two[0] = two[1] = 0;
        EXPECT_FALSE(one == two);
    }
}
