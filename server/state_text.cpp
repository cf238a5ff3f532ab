/*
 * Reads and writes the state text described in state_text.h. StateReader wraps a LineReader and
 * reads the end of input as an empty line. A missing line therefore fails the same integer or "."
 * check that a malformed line fails. readState fills a pooled state in three sections: locations,
 * zone, then values. Each section must end with ".", and the state is handed over only after all
 * three have parsed. printState and writeEdges write the same text in the other direction.
 */
#include "server/state_text.h"

#include "dbm/dbm_ref.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/process.h"
#include "model/tables.h"
#include "server/options.h"
#include "server/protocol.h"
#include "server/protocol_error.h"

#include <algorithm>
#include <iostream>

using model::Bug;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::PooledState;
using model::Process;
using model::SymbolicState;
using model::System;
using model::VariableEntry;
using model::VariableInfo;

namespace server
{
    LineReader standardInputLines()
    {
        return [](std::string& line) { return readLine(line); };
    }

    // For dim 3 the bound is BOUND_INF / 4 / 3. A dimension of 1 also divides by 2, like dimension
    // 2.
    raw_t maxReadableBound(uint32_t dim)
    {
        // A closed entry is a path of at most dim - 1 bounds, so it stays below
        // dim times the largest one; the closure adds two such entries.
        return (BOUND_INF / 4) / std::max<uint32_t>(dim, 2);
    }

    namespace
    {
        class StateReader
        {
        public:
            // Holds the LineReader by reference, so the caller's reader must outlive the
            // StateReader.
            StateReader(const LineReader& reader) : reader(reader) {}

            /// The next line; the end of the input reads as an empty line, which
            /// holds neither an integer nor the terminating ".".
            const std::string& next()
            {
                // At the end of input, readInt fails on the empty line, and expectDot fails
                // because it is not ".".
                if (!reader(line)) {
                    line.clear();
                }
                return line;
            }

            int32_t nextInt() { return readInt(next()); }

            void expectDot(const char* message)
            {
                if (next() != ".") {
                    throw ProtocolError(message);
                }
            }

            /// The line last read.
            const std::string& current() const { return line; }

            /// A clock index read from text: below 0 is a bad constraint, not
            /// below the number of clocks a clock this system does not have.
            int32_t clockIn(const std::string& text, uint32_t clocks)
            {
                // With 3 clocks: "-1" is a bad constraint, "3" is inconsistent with the system,
                // and "2" is accepted.
                int32_t clock = readInt(text);
                if (clock < 0) {
                    throw ProtocolError("Bad constraint");
                }
                // The cast is sound only because negative indices were refused just above.
                if (static_cast<uint32_t>(clock) >= clocks) {
                    throw ProtocolError("State inconsistent with current system");
                }
                return clock;
            }

        private:
            const LineReader& reader;
            std::string line;
        };

        bool isHidden(const VariableEntry& entry)
        {
            // An empty name compares unequal to "#", so it counts as visible.
            return entry.name.compare(0, 1, "#") == 0;
        }

        void readLocations(StateReader& in, System& system, SymbolicState& state)
        {
            // One line per process, in process order. A process with 4 locations accepts indices 0
            // to 3; 4 is inconsistent with the system.
            for (uint32_t p = 0; p < state.processCount; ++p) {
                int32_t index = in.nextInt();
                if (index < 0) {
                    throw ProtocolError("Bad control state");
                }
                const Process& process = *system.processes[p];
                if (static_cast<uint32_t>(index) >= process.locations.size()) {
                    throw ProtocolError("State inconsistent with current system");
                }
                state.locations[p] = process.locations[static_cast<uint32_t>(index)];
            }
            in.expectDot("No terminating . after control state");
        }

        void readZone(StateReader& in, SymbolicState& state)
        {
            const uint32_t dim = state.zone.getDimension();
            const uint32_t clocks = ClockInfo::size();
            const raw_t limit = maxReadableBound(dim);
            dbm::dbm_ref_t zone(dim);
            // Starts from the unbounded zone; each block can only tighten it.
            zone.make_unbounded();
            // The loop test reads each block's first line, which current() then returns as clock
            // i.
            while (in.next() != ".") {
                const int32_t i = in.clockIn(in.current(), clocks);
                const int32_t j = in.clockIn(in.next(), clocks);
                const int32_t wire = in.nextInt();
                // Wire 7 (x_i - x_j < 3) becomes raw 6, and wire 6 (<= 3) becomes raw 7.
                const raw_t raw = wire ^ 1;
                // The limit is checked after the low bit is flipped, in both directions.
                if (raw > limit || raw < -limit) {
                    throw ProtocolError("Bad constraint");
                }
                // Once the zone is empty the rest is still read and checked.
                if (!zone.isEmpty()) {
                    // The diagonal is never passed to add_constraint; a bound below BOUND_LE_0
                    // alone empties the zone.
                    if (i == j) {
                        // x_i - x_i is 0: "<= c" holds for c >= 0, "< c" for c > 0.
                        if (raw < BOUND_LE_0) {
                            zone.setEmpty();
                        }
                    } else {
                        (void)zone.add_constraint(static_cast<uint32_t>(i), static_cast<uint32_t>(j), raw);
                    }
                }
                in.expectDot("No terminating . after constraint");
            }
            // Replaces the state's zone with this single DBM, which may be empty.
            state.zone.assign(zone);
        }

        void readValues(StateReader& in, SymbolicState& state)
        {
            const VariableInfo& integers = VariableInfo::integers();
            for (uint32_t k = 0; k < integers.size(); ++k) {
                state.integers[k] = in.nextInt();
            }
            const VariableInfo& metas = VariableInfo::metas();
            // Hidden metas read no line and keep the initial values set in readState, so their
            // count must match what the writer leaves out.
            for (uint32_t k = 0; k < metas.size(); ++k) {
                if (!isHidden(metas.at(static_cast<int32_t>(k)))) {
                    state.metas[k] = in.nextInt();
                }
            }
            in.expectDot("No terminating . after integer assignment");
        }
    }

    SymbolicState* readState(System& system, const LineReader& readLine)
    {
        // Pooled, so any ProtocolError from the sections below returns the state to its pool.
        PooledState state(system.allocateState());
        // What the text does not carry starts as in a fresh state.
        state->traceIndex = -1;
        state->persistent = 0;
        // Initialised before parsing, so hidden metas keep their initial values.
        VariableInfo::integers().initialise(state->integers);
        VariableInfo::metas().initialise(state->metas);
        StateReader in(readLine);
        readLocations(in, system, *state);
        readZone(in, *state);
        readValues(in, *state);
        // Ownership passes to the caller only after all three sections have parsed.
        return state.handOver();
    }

    void printState(std::ostream& out, const SymbolicState& state, int32_t zoneFormat)
    {
        // Checked before anything is written, so a bad format leaves out untouched.
        if (zoneFormat != 0 && zoneFormat != 1) {
            throw Bug("Invalid zone format");
        }
        state.writeProtocol(out, zoneFormat);
    }

    void printState(const SymbolicState& state)
    {
        printState(std::cout, state, serverOptions().zoneFormat);
    }

    void writeEdges(std::ostream& out, ConstEdgeArray transition)
    {
        if (transition.isNull()) {
            out << "0\n";
            return;
        }
        // size() counts the terminating null entry: two edges and the terminator give size 3, and
        // the line "2".
        out << transition.size() - 1 << '\n';
        for (uint32_t i = 0; transition[i] != nullptr; ++i) {
            transition[i]->writeId(out);
        }
    }
}
