#ifndef ZALMIR_FUZZ_HARNESS_SERVER_H
#define ZALMIR_FUZZ_HARNESS_SERVER_H

// What the server's fuzz targets do with one input: run one session of the
// command loop in-process, on a byte buffer, after a small model has been
// loaded through "newXMLSystem2". Shared by the libFuzzer entry points and
// the replay test, like harness.h.
//
// After every session the harness aborts unless the loop came back at rest:
// exit status 0 (an internal fault would have ended the real server), the
// greeting first and every reply ended by a newline, no model checker cached
// and no system current, the parser's globals at rest. The option record is
// then put back to its start values, so that no session sees another's.
//
// A session's work is bounded (fuzz/README.md lists the bounds): its
// searches explore a bounded number of states in all, weighed by their
// queries, and past that budget the harness stops the checker, so that a
// session asking for an infinite or vast zone graph ends soon (its answer
// then means nothing). A session makes a bounded number of checks, an
// expression unrolls into a bounded number of copies, and a query too heavy
// or past the session's budget of queries is refused: the check answers
// "E", as for a query that does not compile. Everything else runs as in the
// server.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zalmir_fuzz
{
    /// The model every session loads first: two processes of a Fischer-like
    /// template with one clock each and a parameter, and a third process with
    /// a committed and an urgent location that a channel wakes; two bounded
    /// integers, a meta integer, a channel. Clean in the new syntax.
    extern const char* const SESSION_MODEL;

    /// Runs one session of the command loop on input and returns everything
    /// it wrote; aborts when the loop is not back at rest afterwards (see
    /// above).
    std::string runServerSession(const std::string& input);

    /// The bytes, as they stand, after a "newXMLSystem2" request that loads
    /// SESSION_MODEL: every command's reader sees arbitrary text.
    void serveBytes(const uint8_t* data, size_t size);

    /// The bytes choose a session made of valid pieces with mutated fields:
    /// option lines with odd values, properties with a changed token, number
    /// or byte, state texts of SESSION_MODEL with a changed location, bound,
    /// clock index, value or terminator, other models (refused, undefined
    /// initial state, cut off), and raw chunks of the input itself.
    void serveStructuredSession(const uint8_t* data, size_t size);

    /// The session text that serveStructuredSession runs for the bytes.
    std::string buildStructuredSession(const uint8_t* data, size_t size);
}

#endif
