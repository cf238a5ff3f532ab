/*
 * Checks how a position table maps a raw text position to the entry that covers it, and how a
 * timed automata system uses such a table to give recorded errors and warnings a path, line and
 * column. Entries go in with non-decreasing positions. find picks the last entry at or before a
 * position, and a position before every entry falls to the first one. The column is the position
 * minus the entry's position, so it is negative before the first entry. Adding out of order, or
 * finding or recording with no entries, throws std::logic_error and leaves nothing added.
 */
#include "kivo/position_table.h"
#include "kivo/system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace
{
    // Three lines of one text, as the scanner would record them.
    KIVO::PositionTable threeLines()
    {
        KIVO::PositionTable table;
        table.add(1, 0, 1, "/nta/declaration");
        table.add(10, 9, 2, "/nta/declaration");
        table.add(25, 24, 3, "/nta/declaration");
        return table;
    }

    // Runs the action and returns the text of a std::logic_error it throws, or "no exception" when
    // it returns normally, so one EXPECT_EQ checks both that it threw and what it said; exceptions
    // of other types pass through to the test.
    std::string messageOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const std::logic_error& error) {
            return error.what();
        }
        return "no exception";
    }
}

TEST(PositionTable, FindResolvesBeforeInsideAndAfterEntries)
{
    struct Case
    {
        uint32_t position;
        uint32_t entry;
        int32_t line;
        int64_t column;
    };
    const Case cases[] = {
        {0, 1, 1, -1},  // before the first entry
        {1, 1, 1, 0},
        {9, 1, 1, 8},
        {10, 10, 2, 0},
        {12, 10, 2, 2},
        {24, 10, 2, 14},
        {25, 25, 3, 0},
        {1000, 25, 3, 975},                     // after the last entry
        {static_cast<uint32_t>(-1), 25, 3, 0},  // end of the empty range: last entry
    };
    KIVO::PositionTable table = threeLines();
    for (const Case& c : cases) {
        const KIVO::position_entry_t& entry = table.find(c.position);
        EXPECT_EQ(entry.position, c.entry) << c.position;
        EXPECT_EQ(entry.line, c.line) << c.position;
        // The column is compared for every row but the one at the largest unsigned position.
        if (c.position != static_cast<uint32_t>(-1)) {
            EXPECT_EQ(static_cast<int64_t>(c.position) - entry.position, c.column) << c.position;
        }
    }
}

TEST(PositionTable, FindAgreesWithLinearScanOnRandomTables)
{
    // Oracle: the last entry at or before p, or the first entry when p lies
    // before all of them; many equal neighbours stress the tie rule.
    std::mt19937 random(7);
    // The fixed seed makes all 200 rounds the same on every run; each round builds 1 to 12
    // entries, starting at 0 to 4 and rising by 0 to 3 each time.
    for (int round = 0; round < 200; ++round) {
        KIVO::PositionTable table;
        std::vector<uint32_t> positions;
        uint32_t position = random() % 5;
        int count = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            position += random() % 4;  // 0 repeats the previous position
            positions.push_back(position);
            table.add(position, i, i + 1, "");
        }
        // Probing up to three past the last position covers before, between, on and after; line i
        // + 1 names entry i. Example: positions {2, 2, 5} expect index 0 for p = 1, index 1 for p
        // = 2 to 4 and index 2 from 5 on.
        for (uint32_t p = 0; p <= position + 3; ++p) {
            size_t expected = 0;
            for (size_t i = 0; i < positions.size(); ++i) {
                if (positions[i] <= p) {
                    expected = i;
                }
            }
            EXPECT_EQ(table.find(p).line, static_cast<int32_t>(expected) + 1)
                << "round " << round << " position " << p;
        }
    }
}

TEST(PositionTable, EqualPositionIsAcceptedAndWins)
{
    KIVO::PositionTable table = threeLines();
    table.add(25, 0, 1, "/nta/template[1]/declaration");
    EXPECT_EQ(table.size(), 4u);
    EXPECT_EQ(table.find(25).path, "/nta/template[1]/declaration");
    EXPECT_EQ(table.find(30).line, 1);
}

TEST(PositionTable, OutOfOrderAddThrowsAndLeavesTableUnchanged)
{
    KIVO::PositionTable table = threeLines();
    // 24 is below the last position 25, so add throws; the checks after it show that no entry was
    // appended and the last entry is still the old one.
    EXPECT_EQ(messageOf([&] { table.add(24, 0, 4, "other"); }), "Positions must be monotonically increasing");
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.find(1000).position, 25u);
    EXPECT_EQ(table.find(1000).path, "/nta/declaration");
}

TEST(PositionTable, ExtentFollowsEntriesAndTextsAndNeverGoesBack)
{
    KIVO::PositionTable table;
    EXPECT_EQ(table.extent(), 0);
    table = threeLines();
    EXPECT_EQ(table.extent(), 25);
    // extend only raises the extent, so 40 stays after extend(30).
    table.extend(40);  // a text ran on past its last line break
    table.extend(30);
    EXPECT_EQ(table.extent(), 40);
    table.add(41, 0, 1, "next");
    EXPECT_EQ(table.extent(), 41);
    // The position beyond INT32_MAX is stored, but the extent it reports is capped at INT32_MAX.
    table.add(0xFFFFFFF0u, 0, 1, "far");
    EXPECT_EQ(table.extent(), INT32_MAX);
}

TEST(PositionTable, EmptyTableThrowsAndSingleEntryTakesEverything)
{
    KIVO::PositionTable table;
    EXPECT_EQ(messageOf([&] { table.find(0); }), "No positions have been added");

    table.add(50, 0, 1, "p");
    // With a single entry at 50, every position resolves to it: before it, on it, after it and the
    // largest unsigned value.
    for (uint32_t p : {0u, 49u, 50u, 51u, 0xFFFFFFFFu}) {
        EXPECT_EQ(table.find(p).position, 50u) << p;
    }
}

TEST(SystemDiagnostics, ErrorsAndWarningsResolvePathLineAndColumn)
{
    KIVO::TimedAutomataSystem system;
    system.addSourcePosition(1, 0, 1, "/nta/template[2]/location[1]/name");
    system.addSourcePosition(10, 9, 2, "/nta/template[2]/location[1]/name");
    system.addSourcePosition(25, 0, 1, "/nta/system");

    system.addError(12, 27, "$Duplicate_definition_of L");
    system.addWarning(0, -1, "x $shadows_a_variable");
    system.addError(26, 26, "second");

    ASSERT_EQ(system.getErrors().size(), 2u);
    const KIVO::error_t& error = system.getErrors()[0];
    EXPECT_EQ(error.path(), "/nta/template[2]/location[1]/name");
    EXPECT_EQ(error.end.path, "/nta/system");
    EXPECT_EQ(error.startLine(), 2);
    EXPECT_EQ(error.startColumn(), 2);
    EXPECT_EQ(error.endLine(), 1);
    EXPECT_EQ(error.endColumn(), 2);
    EXPECT_EQ(error.startPosition, 12);
    EXPECT_EQ(error.endPosition, 27);
    EXPECT_EQ(system.getErrors()[1].message, "second");

    std::ostringstream text;
    // The printed form is the message, " in " with the start path, then the start and end line and
    // column; the end path is not printed.
    text << error;
    EXPECT_EQ(text.str(), "$Duplicate_definition_of L in /nta/template[2]/location[1]/name"
                          " at line 2 column 2 to line 1 column 2");

    // The missing position (0, -1): first entry at the start, last at the end.
    ASSERT_EQ(system.getWarnings().size(), 1u);
    const KIVO::error_t& warning = system.getWarnings()[0];
    EXPECT_EQ(warning.start.position, 1u);
    EXPECT_EQ(warning.end.position, 25u);
    EXPECT_EQ(warning.startColumn(), -1);
    // Columns come from the signed positions: start 0 - 1 = -1, and end -1 - 25 = -26.
    EXPECT_EQ(warning.endColumn(), -26);

    system.clearErrors();
    EXPECT_FALSE(system.hasErrors());
    EXPECT_TRUE(system.hasWarnings());
    EXPECT_EQ(system.findPosition(12).line, 2);
    system.clearWarnings();
    EXPECT_FALSE(system.hasWarnings());
}

TEST(SystemDiagnostics, RecordWithoutPathPrintsWithoutIn)
{
    KIVO::TimedAutomataSystem system;
    // Both entries have an empty path, so the printed record leaves out the " in " part; positions
    // 6 and 8 resolve to entry 5, giving columns 1 and 3.
    system.addSourcePosition(0, 0, 1, "");
    system.addSourcePosition(5, 5, 2, "");
    system.addError(6, 8, "$syntax_error");
    std::ostringstream text;
    text << system.getErrors()[0];
    EXPECT_EQ(text.str(), "$syntax_error at line 2 column 1 to line 2 column 3");
}

TEST(SystemDiagnostics, RecordingWithoutPositionsThrowsAndRecordsNothing)
{
    KIVO::TimedAutomataSystem system;
    // Both calls throw while resolving against the empty table, and neither leaves a record
    // behind.
    EXPECT_EQ(messageOf([&] { system.addError(0, -1, "e"); }), "No positions have been added");
    EXPECT_EQ(messageOf([&] { system.addWarning(0, -1, "w"); }), "No positions have been added");
    EXPECT_FALSE(system.hasErrors());
    EXPECT_FALSE(system.hasWarnings());
}
