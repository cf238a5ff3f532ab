#ifndef ZALMIR_FUZZ_HARNESS_H
#define ZALMIR_FUZZ_HARNESS_H

// What each fuzz target does with one input. The libFuzzer entry points and
// the regression tests under tests/fuzz_regressions share these functions, so
// an input that once crashed a target is replayed along the very same path.
//
// Every function takes arbitrary bytes. It returns normally for any input the
// loader is meant to survive (model faults are recorded on a system, XML
// structure faults are thrown as std::runtime_error and caught here) and
// calls abort() when the loader breaks a promise the harness can see: a
// scanner token outside its text, parser globals left set after a parse, a
// fixed model that stops loading cleanly. Sanitizer reports and uncaught
// exceptions end the process by themselves.

#include <cstddef>
#include <cstdint>

namespace zalmir_fuzz
{
    /// Scans the bytes to their end in each of the new, old and property
    /// syntaxes, checking every token's range and text.
    void scanBytes(const uint8_t* data, size_t size);

    /// The input is a declarations text, optionally followed by a NUL byte
    /// and a property list (anything after a second NUL is ignored). The
    /// declarations are parsed as global declarations of a small fixed model
    /// on a fresh system, which is then type-checked. When that model is
    /// clean the properties are parsed and checked against it. Empty
    /// declarations leave the fixed model as it is. The printer and the
    /// grammar must agree: every global initialiser of the clean model and
    /// every property that type-checks is printed, read back and compared
    /// with the original tree.
    void parseDeclarationsAndProperties(const uint8_t* data, size_t size);

    /// Loads the bytes as an XML model document through the server's entry
    /// point, in the new and then the old syntax, each on a fresh system, and
    /// writes every diagnostic as the server would. Bytes after a NUL are not
    /// part of the document. The global initialisers of a clean model read
    /// back from their printed text as equal trees.
    void loadXmlModel(const uint8_t* data, size_t size);

    /// Runs the bytes as a short program of federation operations (constrain,
    /// delay, past, resets, union, intersection, subtraction, extrapolation,
    /// reductions, timed predecessors, queries, sharing) over four
    /// federations of one dimension up to 4, and checks every result
    /// against the point-set oracle of the DBM tests (harness_fed.cpp).
    void runFederationOperations(const uint8_t* data, size_t size);

    /// Aborts unless the parser's globals are back in their resting state
    /// and a short text scans as it should: no parse may leak its builder,
    /// start token or start condition into the next one.
    void checkParserAtRest();
}

#endif
