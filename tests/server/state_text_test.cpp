/*
 * Tests the text form of symbolic states: readState builds a pooled state from lines supplied by a
 * LineReader, and the written text (zone formats 0 and 1) is compared with what reading gives
 * back. The fixture builds one small network; its read helper feeds prepared lines and reports how
 * many were consumed, even when reading throws, and failure turns a ProtocolError into its
 * message. The tests cover round trips, hidden fields reset on pooled states, the wire encoding of
 * bounds, contradictory zones, every error's message with its consumed count and a balanced pool,
 * padded standard input, the hidden clock and printState's format check.
 */
#include "model/network_fixture.h"
#include "model/exceptions.h"
#include "redirected_io.h"
#include "server/protocol_error.h"
#include "server/state_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using model::Bug;
using model::ClockInfo;
using model::SymbolicState;
using model::System;
using model::VariableInfo;

using server::LineReader;
using server::maxReadableBound;
using server::printState;
using server::ProtocolError;
using server::readState;
using server::standardInputLines;

namespace
{
    /// Two processes (P with 3 locations, Q with 2), clocks x and y, integers
    /// i and j, the meta variables "#depth" (initially 5) and m.
    struct StateText : model_test::Network
    {
        void SetUp() override
        {
            Network::SetUp();
            ClockInfo::add("x");
            ClockInfo::add("y");
            // The order of registration fixes the indices the tests use: integers[0] is i,
            // metas[0] is "#depth" and metas[1] is m; clock 1 is x and clock 2 is y, with 0 the
            // reference clock.
            VariableInfo::integers().add("i", -10, 10, 0);
            VariableInfo::integers().add("j", -10, 10, 0);
            // The initial value 5 is what a read state's "#depth" must hold, since the text never
            // carries it.
            VariableInfo::metas().add("#depth", 0, 100, 5);
            VariableInfo::metas().add("m", 0, 100, 0);
            system = base::Ref<System>(new System(64));
            addProcess("P", 3);
            addProcess("Q", 2);
        }

        /// Reads a state from the lines of text; consumed counts the lines read.
        SymbolicState* read(const std::string& text, size_t* consumed = nullptr)
        {
            // All lines are split up front so the reader can count exactly how many readState
            // asked for.
            std::vector<std::string> lines;
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
            size_t next = 0;
            LineReader reader = [&](std::string& line) {
                // Returning false at the end is how readState sees missing input; on empty text
                // that gives "Bad integer value" with nothing consumed.
                if (next == lines.size()) {
                    return false;
                }
                line = lines[next++];
                return true;
            };
            // The count is stored on both paths so the error cases can check where reading
            // stopped.
            try {
                SymbolicState* state = readState(*system, reader);
                if (consumed != nullptr) {
                    *consumed = next;
                }
                return state;
            } catch (...) {
                if (consumed != nullptr) {
                    *consumed = next;
                }
                throw;
            }
        }

        /// The message of the ProtocolError that reading text raises.
        std::string failure(const std::string& text, size_t* consumed = nullptr)
        {
            try {
                // A successful read is released at once, keeping the pool balanced; only
                // ProtocolError is caught, so any other exception reaches the test.
                read(text, consumed)->release();
            } catch (const ProtocolError& e) {
                return e.getMessage();
            }
            return "no error";
        }

        /// A state: P at 2, Q at 1, 1 <= x <= 4, 0 < y < 3, x - y <= 2,
        /// i = -3, j = 7, #depth = 11, m = 9, with bookkeeping set.
        SymbolicState* sample()
        {
            SymbolicState* state = takeState();
            state->locations[0] = system->processes[0]->locations[2];
            state->locations[1] = system->processes[1]->locations[1];
            // The zone is reset to unbounded so the sample's constraints alone define it, whatever
            // the pooled state held before.
            state->zone.make_unbounded();
            // Each entry {i, j, b} bounds clock i minus clock j by b; for example {0, 1,
            // dbm_bound_le(-1)} is 0 - x <= -1, that is x >= 1.
            dbm::difference_constraint_t c[] = {{1, 0, dbm_bound_le(4)},
                                                {0, 1, dbm_bound_le(-1)},
                                                {2, 0, dbm_bound_lt(3)},
                                                {0, 2, dbm_bound_lt(0)},
                                                {1, 2, dbm_bound_le(2)}};
            EXPECT_TRUE(state->zone.add_constraints(c, 5));
            state->integers[0] = -3;
            state->integers[1] = 7;
            state->metas[0] = 11;
            state->metas[1] = 9;
            // The trace index and persistent flag are set only so the tests can see that text
            // never carries them back.
            state->traceIndex = 4;
            state->persistent = 1;
            return state;
        }
    };

    TEST_F(StateText, RoundTripInBothZoneFormats)
    {
        for (int32_t format : {0, 1}) {
            SCOPED_TRACE(format);
            SymbolicState* original = sample();
            std::string written = text(*original, format);
            SymbolicState* back = read(written);
            EXPECT_EQ(back->locations[0], original->locations[0]);
            EXPECT_EQ(back->locations[1], original->locations[1]);
            EXPECT_EQ(back->zone.compare(original->zone), dbm::EQUAL);
            EXPECT_EQ(back->integers[0], -3);
            EXPECT_EQ(back->integers[1], 7);
            EXPECT_EQ(back->metas[1], 9);
            // What the text does not carry starts afresh.
            EXPECT_EQ(back->metas[0], 5);
            EXPECT_EQ(back->traceIndex, -1);
            EXPECT_EQ(back->persistent, 0);
            // Writing the read state again must give the very same text, so reading loses nothing
            // that writing emits.
            EXPECT_EQ(text(*back, format), written);
            original->release();
            back->release();
        }
    }

    TEST_F(StateText, HiddenFieldsDoNotLeakFromThePool)
    {
        SymbolicState* used = sample();  // trace index, flag and "#depth" set
        used->release();
        // Locations 0 and 0, no constraints, then i = 1, j = 2 and m = 3; "#depth" has no line of
        // its own.
        SymbolicState* state = read("0\n0\n.\n.\n1\n2\n3\n.\n");
        // The state just released is the one handed out next, so any field left over from sample()
        // would show here.
        EXPECT_EQ(state, used);         // the same pooled object...
        EXPECT_EQ(state->metas[0], 5);  // ...with nothing of its past
        EXPECT_EQ(state->traceIndex, -1);
        EXPECT_EQ(state->persistent, 0);
        EXPECT_EQ(state->metas[1], 3);
        state->release();
    }

    TEST_F(StateText, WireBoundsAreRawBoundsWithTheLowBitFlipped)
    {
        // x - 0 < 3 (odd wire 7), 0 - y <= -1 (even wire -2), y - x <= 0 (wire 0).
        SymbolicState* state = read("0\n0\n.\n1\n0\n7\n.\n0\n2\n-2\n.\n2\n1\n0\n.\n.\n0\n0\n0\n.\n");
        // A raw bound is twice the constant plus 1 when non-strict; the wire form flips that low
        // bit, so < 3 (raw 6) is sent as 7 and <= -1 (raw -1) as -2.
        const dbm::dbm_ref_t& dbm = state->zone.getList()->dbm;
        // The three constraints give a single DBM, read after closure.
        EXPECT_EQ(state->zone.size(), 1u);
        EXPECT_EQ(dbm.at(1, 0), dbm_bound_lt(3));
        EXPECT_EQ(dbm.at(0, 2), dbm_bound_le(-1));
        EXPECT_EQ(dbm.at(2, 1), dbm_bound_le(0));
        EXPECT_EQ(dbm.at(2, 0), dbm_bound_lt(3));   // closed: y <= x < 3
        EXPECT_EQ(dbm.at(0, 1), dbm_bound_le(-1));  // closed: x >= y >= 1
        state->release();
    }

    TEST_F(StateText, ContradictionsAndSelfConstraints)
    {
        const std::string head = "0\n0\n.\n1\n0\n9\n.\n";  // x < 4
        const std::string tail = ".\n0\n0\n0\n.\n";
        SymbolicState* plain = read(head + tail);
        struct Case
        {
            std::string block;
            bool empty;
        };
        // Self-constraints on a clock are accepted: one that holds anyway leaves the zone as it
        // was, and one that cannot hold empties it.
        const std::vector<Case> cases = {
            {"0\n1\n-9\n.\n", true},  // x > 4 against x < 4
            {"1\n1\n0\n.\n", false},  // x - x <= 0
            {"2\n2\n2\n.\n", false},  // y - y <= 1
            {"1\n1\n5\n.\n", false},  // x - x < 2
            {"1\n1\n1\n.\n", true},   // x - x < 0
            {"0\n0\n-1\n.\n", true},  // t0 - t0 < -1
            {"1\n1\n-2\n.\n", true},  // x - x <= -1
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.block);
            SymbolicState* state = read(head + c.block + tail);
            if (c.empty) {
                EXPECT_TRUE(state->zone.isEmpty());
            } else {
                EXPECT_EQ(state->zone.compare(plain->zone), dbm::EQUAL);
            }
            state->release();
        }
        plain->release();
    }

    TEST_F(StateText, EveryErrorLeavesThePoolBalancedAndTheRestUnread)
    {
        // The pool is given a state first so its size is a fixed reference that every failing read
        // must restore.
        system->allocateState()->release();
        const uint32_t pool = system->getPoolSize();
        // The wire texts of the raw bounds at and just beyond the limit.
        const raw_t limit = maxReadableBound(3);
        // Wire texts of the limit, one past it and one below its negation, each with the low bit
        // flipped as in the encoding test.
        const std::string bound = std::to_string(limit ^ 1);
        const std::string beyond = std::to_string((limit + 1) ^ 1);
        const std::string below = std::to_string((-limit - 1) ^ 1);
        struct Case
        {
            std::string text;
            std::string message;
            size_t consumed;
        };
        // The consumed count is the line at which readState gave up: for "0\n0\n0\n" the third
        // line had to be "." and reading stops there.
        const std::vector<Case> cases = {
            {"", "Bad integer value", 0},
            {"\n", "Bad integer value", 1},
            {"p\n", "Bad integer value", 1},
            {"-1\n", "Bad control state", 1},
            {"3\n", "State inconsistent with current system", 1},
            {"2\n2\n", "State inconsistent with current system", 2},
            {"0\n0\n0\n", "No terminating . after control state", 3},
            {"0\n0\n..\n", "No terminating . after control state", 3},
            {"0\n0\n.\n-1\n0\n0\n.\n", "Bad constraint", 4},
            {"0\n0\n.\n3\n0\n0\n.\n", "State inconsistent with current system", 4},
            {"0\n0\n.\n0\n-2\n0\n.\n", "Bad constraint", 5},
            {"0\n0\n.\n0\n3\n0\n.\n", "State inconsistent with current system", 5},
            {"0\n0\n.\n1\n0\nx\n.\n", "Bad integer value", 6},
            {"0\n0\n.\n1\n0\n99999999999\n.\n", "Bad integer value", 6},
            {"0\n0\n.\n1\n0\n2147483647\n.\n", "Bad constraint", 6},  // infinity
            {"0\n0\n.\n1\n0\n-2147483648\n.\n", "Bad constraint", 6},
            {"0\n0\n.\n1\n0\n" + beyond + "\n.\n", "Bad constraint", 6},
            {"0\n0\n.\n0\n1\n" + below + "\n.\n", "Bad constraint", 6},
            {"0\n0\n.\n1\n0\n4\n", "No terminating . after constraint", 6},
            {"0\n0\n.\n1\n0\n4\nx\n", "No terminating . after constraint", 7},
            // Once the zone is empty the rest is still checked.
            {"0\n0\n.\n1\n0\n-1\n.\n5\n0\n0\n.\n", "State inconsistent with current system", 8},
            {"0\n0\n.\n.\n1\n2\n", "Bad integer value", 6},
            {"0\n0\n.\n.\n1\n2\n3\n4\n", "No terminating . after integer assignment", 8},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            size_t consumed = 0;
            EXPECT_EQ(failure(c.text, &consumed), c.message);
            EXPECT_EQ(consumed, c.consumed);
            // A failing read must hand its state back to the pool whatever stage it reached.
            EXPECT_EQ(system->getPoolSize(), pool);
        }
        // The largest accepted bound is read as it stands.
        SymbolicState* state = read("0\n0\n.\n1\n0\n" + bound + "\n.\n0\n1\n"
                                    + std::to_string((2 - limit) ^ 1) + "\n.\n.\n0\n0\n0\n.\n");
        ASSERT_FALSE(state->zone.isEmpty());
        EXPECT_EQ(state->zone.getList()->dbm.at(1, 0), limit);
        EXPECT_EQ(state->zone.getList()->dbm.at(0, 1), 2 - limit);
        state->release();
    }

    // Lines of standard input were once cut after 98 characters, so a
    // location or bound behind 98 blanks read as a blank line.
    TEST_F(StateText, StandardInputLinesAreReadWholeSoPaddingChangesNothing)
    {
        SymbolicState* original = sample();
        const std::string written = text(*original, 0);
        original->release();
        struct Case
        {
            std::size_t before;
            std::size_t after;
        };
        // The paddings fall just before, at and just past 98 characters and far beyond, before and
        // after the value.
        const std::vector<Case> cases = {{97, 0}, {98, 0}, {99, 0}, {5000, 0}, {0, 5000}, {300, 300}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.before) + " blanks before, " + std::to_string(c.after) + " after");
            // Every line but the "." lines is padded: locations, clock
            // indices, wire bounds and values alike.
            std::string padded;
            std::istringstream lines(written);
            for (std::string line; std::getline(lines, line);) {
                // The "." terminators stay bare; every other line gets blanks around it.
                padded += line == "." ? line + "\n"
                                      : std::string(c.before, ' ') + line + std::string(c.after, ' ') + "\n";
            }
            // The padded state goes to standard input, and the trailing "version" line shows the
            // reader takes no line past the state.
            RedirectedIo io(padded + "version\n");
            SymbolicState* back = readState(*system, standardInputLines());
            EXPECT_EQ(text(*back, 0), written);
            EXPECT_EQ(io.rest(), "version\n");
            back->release();
        }
    }

    TEST_F(StateText, HiddenClockIsNeitherWrittenNorRead)
    {
        // The new clock gets index 3, after x and y, and is marked hidden before the sample is
        // built.
        ClockInfo::setHiddenClock(static_cast<int32_t>(ClockInfo::add("#tau")));
        SymbolicState* original = sample();
        const std::string written = text(*original, 0);
        // Format 0 writes one block per clock index, so a "3" line would mean the hidden clock was
        // written.
        EXPECT_EQ(written.find("\n3\n"), std::string::npos);  // no block of clock 3
        SymbolicState* back = read(written);
        EXPECT_EQ(text(*back, 0), written);
        // The format 1 text of the read state matches the original's, so the hidden clock left
        // unread does not change it.
        EXPECT_EQ(text(*back, 1), text(*original, 1));
        // The hidden clock is free in the read state.
        EXPECT_EQ(back->zone.getList()->dbm.at(3, 0), BOUND_INF);
        original->release();
        back->release();
    }

    TEST_F(StateText, PrintStateRefusesUnknownZoneFormats)
    {
        SymbolicState* state = sample();
        std::ostringstream out;
        // For the two known formats printState writes exactly the text the tests compare against
        // elsewhere.
        for (int32_t format : {0, 1}) {
            std::ostringstream mine;
            printState(mine, *state, format);
            EXPECT_EQ(mine.str(), text(*state, format));
        }
        EXPECT_THROW(printState(out, *state, 2), Bug);
        EXPECT_THROW(printState(out, *state, -1), Bug);
        // An unknown format throws before anything reaches the stream.
        EXPECT_EQ(out.str(), "");
        state->release();
    }
}
