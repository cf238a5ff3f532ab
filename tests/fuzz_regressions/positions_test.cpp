// Source positions in a long-running process: every system numbers its own
// texts, so a model read after any amount of other model text gets the
// positions a fresh process gives it, the texts added to a system later
// (properties) go on from that system's own, and no amount of text makes a
// position overflow (a 15-minute fuzzing run once passed 2^31 characters).

#include "fuzz/harness.h"

#include "kivo/parser/builder.h"
#include "kivo/parser/scanner.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace KIVO;

namespace
{
    /// One error, the unknown "w" on line 2 of the guard.
    const char* const FAULTY_MODEL =
        "<nta><declaration>int v;</declaration>"
        "<template><name>P</name><location id=\"a\"/><init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"a\"/>"
        "<label kind=\"guard\">v &gt; 0 &amp;&amp;\n   w == 1</label></transition></template>"
        "<system>system P;</system></nta>";

    /// Longer than FAULTY_MODEL, and clean.
    const char* const CLEAN_MODEL =
        "<nta><declaration>// A counter and a clock, declared with room to spare.\n"
        "int v;\nclock x;\n</declaration>"
        "<template><name>P</name><location id=\"a\"><name>A</name>"
        "<label kind=\"invariant\">x &lt;= 2</label></location><init ref=\"a\"/>"
        "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">x &gt;= 1</label>"
        "<label kind=\"assignment\">v = v + 1, x = 0</label></transition></template>"
        "<system>system P;</system></nta>";

    /// Every field of every diagnostic, raw positions included.
    std::vector<std::string> describe(const TimedAutomataSystem& system)
    {
        std::vector<std::string> lines;
        for (const std::vector<KIVO::error_t>* list : {&system.getErrors(), &system.getWarnings()}) {
            for (const KIVO::error_t& e : *list) {
                lines.push_back(e.message + " " + e.path() + " " + std::to_string(e.startLine()) + ":"
                                + std::to_string(e.startColumn()) + " " + std::to_string(e.endLine()) + ":"
                                + std::to_string(e.endColumn()) + " [" + std::to_string(e.startPosition) + ","
                                + std::to_string(e.endPosition) + ") " + e.end.path);
            }
        }
        return lines;
    }

    /// A text of its own that starts just below the largest position and
    /// runs past it: leaves the scanner's running counter at the limit.
    class NearTheLimit : public AbstractBuilder
    {
    public:
        void addSourcePosition(uint32_t, int32_t, int32_t, const std::string&) override {}
        void reportError(const std::string&) override {}
        void reportWarning(const std::string&) override {}
        int32_t sourceExtent() override { return INT32_MAX - 16; }
    };

    void moveCounterToTheLimit()
    {
        NearTheLimit builder;
        ScanPosition::setPath(&builder, "");
        ScanPosition::advance(&builder, 64);
        ASSERT_EQ(INT32_MAX, ScanPosition::position());
    }
}

TEST(Positions, aModelReadAtTheLimitGetsTheFreshProcessPositions)
{
    TimedAutomataSystem first;
    ASSERT_EQ(0, parseSystemXmlBuffer(FAULTY_MODEL, &first, true));
    ASSERT_EQ(1u, first.getErrors().size());
    const KIVO::error_t& error = first.getErrors()[0];
    EXPECT_EQ("/nta/template[1]/transition[1]/label[1]", error.path());
    EXPECT_EQ(2, error.startLine());
    EXPECT_EQ(3, error.startColumn());
    EXPECT_EQ(2, error.endLine());
    EXPECT_EQ(4, error.endColumn());
    // Counted by hand as a fresh process numbers them: the declaration text
    // holds 1 to 7, the template's name, begin, location and initial
    // location one-character texts 8 to 15, and the guard starts at 16.
    EXPECT_EQ(28, error.startPosition);
    EXPECT_EQ(29, error.endPosition);

    moveCounterToTheLimit();
    TimedAutomataSystem second;
    ASSERT_EQ(0, parseSystemXmlBuffer(FAULTY_MODEL, &second, true));
    EXPECT_EQ(describe(first), describe(second));
}

TEST(Positions, laterTextsOfASystemGoOnFromItsOwn)
{
    // The server keeps the current model when a new one fails to load, and
    // checks the current model's properties afterwards.
    TimedAutomataSystem current;
    ASSERT_EQ(0, parseSystemXmlBuffer(CLEAN_MODEL, &current, true));
    ASSERT_FALSE(current.hasErrors());
    const int32_t extent = current.getSourceExtent();
    {
        TimedAutomataSystem rejected;
        parseSystemXmlBuffer(FAULTY_MODEL, &rejected, true);
        ASSERT_TRUE(rejected.hasErrors());
        ASSERT_LT(rejected.getSourceExtent(), extent);
    }
    parseExpressionText("v +\n  nothing", &current, true);
    ASSERT_EQ(1u, current.getErrors().size());
    const KIVO::error_t& error = current.getErrors()[0];
    EXPECT_EQ("", error.path());
    EXPECT_EQ(2, error.startLine());
    EXPECT_EQ(2, error.startColumn());
    EXPECT_EQ(9, error.endColumn());
    EXPECT_EQ(extent + 7, error.startPosition);
}

TEST(Positions, aSystemWhoseTextsReachTheLimitStaysDefined)
{
    TimedAutomataSystem system;
    ASSERT_EQ(0, parseSystemXmlBuffer(CLEAN_MODEL, &system, true));
    system.extendSource(INT32_MAX - 12);
    // "nope" ends just below the limit; "another_unknown" lies past it.
    parseExpressionText("\n nope + 1 + another_unknown", &system, true);
    parseExpressionText("gone", &system, true);
    const std::vector<KIVO::error_t>& errors = system.getErrors();
    ASSERT_EQ(3u, errors.size());
    EXPECT_EQ(2, errors[0].startLine());
    EXPECT_EQ(1, errors[0].startColumn());
    EXPECT_EQ(5, errors[0].endColumn());
    EXPECT_EQ(INT32_MAX - 9, errors[0].startPosition);
    for (const KIVO::error_t& error : errors) {
        EXPECT_LE(error.startPosition, error.endPosition);
        EXPECT_GT(error.startPosition, INT32_MAX - 12);
    }
    EXPECT_EQ(INT32_MAX, errors[2].startPosition);
    EXPECT_EQ(INT32_MAX, system.getSourceExtent());
}

TEST(Positions, fuzzTargetsRunOnWithTheCounterAtTheLimit)
{
    // Where the long fuzzing run stopped: every target, after the process's
    // counter reached the limit, still sees its texts numbered from 1.
    moveCounterToTheLimit();
    const char* const text = "int x; // a comment\nx = 0x1F;\n";
    zalmir_fuzz::scanBytes(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    moveCounterToTheLimit();
    zalmir_fuzz::loadXmlModel(reinterpret_cast<const uint8_t*>(FAULTY_MODEL), std::strlen(FAULTY_MODEL));
    zalmir_fuzz::loadXmlModel(reinterpret_cast<const uint8_t*>(""), 0);
    moveCounterToTheLimit();
    const char declarations[] = "int y = v;\0E<> y == 1\nA[] y >= 0";
    zalmir_fuzz::parseDeclarationsAndProperties(reinterpret_cast<const uint8_t*>(declarations),
                                                sizeof(declarations) - 1);
}
