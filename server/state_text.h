#ifndef ZALMIR_SERVER_STATE_TEXT_H
#define ZALMIR_SERVER_STATE_TEXT_H

// The state text in which states travel between the server and the front
// end's simulator, one item per line:
//   the local location index of every process; ".";
//   constraint blocks "i", "j", "w", "." (x_i - x_j < w / 2 for an odd wire
//   bound w, <= w / 2 for an even one: the raw bound with its low bit
//   flipped); ".";
//   the integer values, then the meta values whose names do not begin with
//   "#", in table order; ".".
// SymbolicState::writeProtocol writes it; readState reads it back.

#include "dbm/bound.h"
#include "model/symbolic_state.h"
#include "model/system.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace server
{
    /// Reads the next line into line (without its newline); false at the end of
    /// the input.
    using LineReader = std::function<bool(std::string& line)>;

    /// Lines of standard input, each read whole, of any length, so a padded line
    /// means what it means unpadded (readInt skips leading blanks and ignores
    /// what follows the integer).
    LineReader standardInputLines();

    /// The largest magnitude of a raw bound that readState accepts for a zone of
    /// dimension dim: small enough that no sum of two entries the closure forms
    /// leaves 32 bits, however the bounds chain up.
    raw_t maxReadableBound(uint32_t dim);

    /// Reads one state of system and returns it, taken from the system's pool.
    /// Its zone is the single DBM made of the unbounded zone and the constraints
    /// (empty when they contradict each other); "#" meta values start from their
    /// initial values, the trace index at -1 and the persistent flag at 0.
    /// Throws ProtocolError: "Bad integer value" (a line without an integer,
    /// also at the end of input), "Bad control state" (negative location),
    /// "State inconsistent with current system" (location or clock index too
    /// large), "Bad constraint" (negative clock index, or a bound beyond
    /// maxReadableBound), "No terminating . after control state", "No
    /// terminating . after constraint", "No terminating . after integer
    /// assignment". On failure the state goes back to the pool and the rest of
    /// the state's lines stay unread.
    model::SymbolicState* readState(model::System& system, const LineReader& readLine);

    /// Writes the state in zone format 0 (every finite bound) or 1 (minimal
    /// constraints); any other format throws Bug "Invalid zone format".
    void printState(std::ostream& out, const model::SymbolicState& state, int32_t zoneFormat);

    /// printState to standard output in the current zone format.
    void printState(const model::SymbolicState& state);

    /// The edges of a transition as the simulator and traces send them: the
    /// line with the number of edges (0 for a null transition), then for each
    /// edge in array order the line "<process index> <edge index + 1>"
    /// (Edge::writeId).
    void writeEdges(std::ostream& out, model::ConstEdgeArray transition);
}

#endif
