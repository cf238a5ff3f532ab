/*
 * These tests run Compiler::compile end to end on small model texts, each built from a header plus
 * the shared TAIL body. They check three things: a too-large location count is a RuntimeError, an
 * empty free-parameter range makes no instances, and channel and process priority declarations
 * fill the system's priority matrix (hasPriorities, priorityDimension, hasPriority). The fixture's
 * compile helper loads through CompilerTest::load, so a text that fails to parse fails the test
 * before compiling.
 */
#include "compiler_fixture.h"

#include "model/exceptions.h"
#include "model/location.h"
#include "model/process.h"

#include <gtest/gtest.h>

#include <string>

using model::CompileError;
using model::resetModelTables;
using model::RuntimeError;
using model::System;

using compiler::Compiler;

using namespace compiler_test;

namespace
{
    struct CompilerDriverTest : CompilerTest
    {
        // Loads into the fixture's model and compiles it; call it at most once per test, since
        // load builds its compiler over the same model.
        base::Ref<System> compile(const std::string& text)
        {
            load(text);
            return compiler->compile();
        }
    };

    // Gives each process exactly two locations, so every instance adds 2 to the location count the
    // limit is checked against.
    const char* const TAIL = " { state A, B; init A; trans A -> B {}; }";
}

// Location counts are computed in 64 bits with empty ranges counting 0, so
// neither an empty range nor a product that wraps 32 bits gives a short
// location table.
TEST_F(CompilerDriverTest, LocationCountBeyondTheLimitIsARuntimeError)
{
    const char* const models[] = {
        "process P(const int[0,16777215] i)",                     // 2^24 instances of 2 locations
        "process P(const int[0,65535] i, const int[0,65535] j)",  // 2^32 instances: wraps to 0 in 32 bits
        "process P(const int[-2147483647,2147483647] i)",         // a width that overflows 32 bits
    };
    for (const char* header : models) {
        SCOPED_TRACE(header);
        // Each header gets a fresh local model and compiler, and the process-wide tables are reset
        // first, so one header's symbols never leak into the next.
        resetModelTables();
        KIVO::TimedAutomataSystem local;
        const std::string text = std::string(header) + TAIL + " system P;";
        ASSERT_TRUE(parseSystemBuffer(text.c_str(), &local, true));
        const base::Ref<Compiler> own(new Compiler(&local));
        try {
            own->compile();
            // Compiling must throw for every header; returning normally fails the case that
            // SCOPED_TRACE names.
            FAIL() << "no error";
        } catch (const RuntimeError& e) {
            EXPECT_STREQ("Cannot handle systems with more than 16777216 locations", e.what());
        }
    }
}

TEST_F(CompilerDriverTest, EmptyFreeParameterRangeInstantiatesNothing)
{
    // The range [1,0] is empty, so P yields zero instances and only Q remains.
    const base::Ref<System> system =
        compile(std::string("process P(const int[1,0] i)") + TAIL + " process Q()" + TAIL + " system P, Q;");
    ASSERT_EQ(1u, system->processes.size());
    EXPECT_EQ("Q", system->processes[0]->name);
    // Capacity 2 is exactly Q's two locations, so the empty P adds nothing to the table.
    EXPECT_EQ(2u, system->locationTable.getCapacity());
}

TEST_F(CompilerDriverTest, WithoutPrioritiesTheMatrixStaysUnsized)
{
    // A channel with no priority declaration leaves the matrix off and its dimension 0.
    const base::Ref<System> system = compile(std::string("chan a;") + "process P()" + TAIL + " system P;");
    EXPECT_FALSE(system->hasPriorities);
    EXPECT_EQ(0u, system->priorityDimension);
}

TEST_F(CompilerDriverTest, ChannelPrioritiesGiveLaterLevelsPriority)
{
    // a = 1, b = 2, c = 3, d[0] = 4, d[1] = 5.
    const base::Ref<System> system = compile(std::string("chan a, b, c; chan d[2];"
                                                         " chan priority a < b < c; chan priority d, a < b;")
                                             + "process P()" + TAIL + " system P;");
    EXPECT_TRUE(system->hasPriorities);
    // 6 is the five channel ids plus entry 0, which the DefaultEntryIsChannelZero test shows is
    // the default entry.
    EXPECT_EQ(6u, system->priorityDimension);
    EXPECT_TRUE(system->hasPriority(2, 1));
    EXPECT_TRUE(system->hasPriority(3, 2));
    EXPECT_TRUE(system->hasPriority(3, 1));  // closure
    // In "d, a < b", both d cells share a's level, so b ranks above ids 4 and 5.
    EXPECT_TRUE(system->hasPriority(2, 4));
    EXPECT_TRUE(system->hasPriority(2, 5));
    EXPECT_FALSE(system->hasPriority(1, 2));
    // Channels on one level, such as d[0] and d[1], get no pair in either direction.
    EXPECT_FALSE(system->hasPriority(4, 5));
}

TEST_F(CompilerDriverTest, DefaultEntryIsChannelZero)
{
    const base::Ref<System> system = compile(std::string("chan a, b; chan priority a < default < b;")
                                             + "process P()" + TAIL + " system P;");
    // With a=1 and b=2, "a < default < b" puts default over a and b over default; the pair (2,1)
    // follows by closure.
    EXPECT_TRUE(system->hasPriority(0, 1));
    EXPECT_TRUE(system->hasPriority(2, 0));
    EXPECT_TRUE(system->hasPriority(2, 1));
}

TEST_F(CompilerDriverTest, InconsistentPrioritiesAreACompileError)
{
    try {
        compile(std::string("chan a, b; chan priority a < b; chan priority b < a;") + "process P()" + TAIL
                + " system P;");
        FAIL() << "no error";
    } catch (const CompileError& e) {
        // A find result of 0 means the message begins with the error key.
        EXPECT_EQ(0, std::string(e.what()).find("$Inconsistent_priorities_for_channels"));
        // (0,-1) ties the error to no text; compileOutcome in the fixture reports such a range as
        // "no text".
        EXPECT_EQ(std::make_pair(0, -1), e.getPosition());
    }
}

TEST_F(CompilerDriverTest, ProcessPrioritiesAloneSizeTheMatrixAndRecordNoPair)
{
    // Only processes are ordered here, yet the matrix still gets dimension 2 (one channel plus
    // entry 0) while no channel pair is set.
    const base::Ref<System> system =
        compile(std::string("chan a; process P()") + TAIL + " process Q()" + TAIL + " system P < Q;");
    EXPECT_TRUE(system->hasPriorities);
    EXPECT_EQ(2u, system->priorityDimension);
    EXPECT_FALSE(system->hasPriority(1, 0));
    EXPECT_FALSE(system->hasPriority(0, 1));
    // The later process in "P < Q" gets the larger priority value.
    EXPECT_LT(system->processes[0]->priority, system->processes[1]->priority);
}
