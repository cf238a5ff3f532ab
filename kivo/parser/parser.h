#ifndef ZALMIR_KIVO_PARSER_PARSER_H
#define ZALMIR_KIVO_PARSER_PARSER_H

// Entry points of the model-language parser. Every entry point reads one
// text, delivers what it recognises as callbacks on the builder, and returns
// 0 when the parser reached the end of the text and accepted it, -1 when it
// gave up. A result of 0 does not mean the text was free of errors: syntax
// errors the parser recovered from and every error a callback reported are
// recorded through the builder's reportError, and callers judge by that.
//
// A KIVO::TypeException from a callback is recorded at the callback's range
// and the parse goes on. Any other exception from a callback (for instance
// NotSupportedException), and the scanner's fatal TypeExceptions, end the
// parse and reach the caller; the scanner's buffer, start condition and start
// token and the current builder are reset first, so the next text parses
// from a clean state.
//
// The scanner and the parser keep their state in globals: one parse at a
// time, and a callback must not start another parse.

#include "kivo/parser/builder.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace KIVO
{
    /// The part codes: the kind of text a parse reads. With the syntax flag they
    /// select the grammar's start token.
    enum : int32_t
    {
        PART_MODEL = 0,          ///< a whole model
        PART_DECLARATION = 1,    ///< global or template declarations
        PART_LOCAL_DECL = 2,     ///< local declarations of a template
        PART_INSTANTIATION = 3,  ///< an instantiation text
        PART_SYSTEM = 4,         ///< the system text (declarations and system line)
        PART_PARAMETERS = 5,     ///< template parameters
        PART_INVARIANT = 6,      ///< a location invariant
        PART_SELECT = 7,         ///< an edge's select label
        PART_GUARD = 8,          ///< an edge's guard
        PART_SYNC = 9,           ///< an edge's synchronisation
        PART_ASSIGN = 10,        ///< an edge's update
        PART_EXPRESSION = 11,    ///< a single expression
        PART_PROPERTY = 12       ///< a property list
    };

    /// Parses a whole model from an open file (read through a 16384-byte
    /// scanner buffer), with an empty element path. The file stays open.
    int32_t parseModelFile(FILE* file, ParserBuilder* builder, bool newSyntax);

    /// parseSystemText with PART_MODEL and an empty path.
    int32_t parseModelText(const char* text, ParserBuilder* builder, bool newSyntax);

    /// Parses a copy of the zero-terminated text as the given part; `path`
    /// names the text in the position table (the XML element path, or empty).
    /// A part code outside 0 to 12 selects no start token: the text fails at
    /// its first token with a syntax error and -1.
    int32_t parseSystemText(const char* text, ParserBuilder* builder, bool newSyntax, int32_t part,
                            const std::string& path);

    /// The common core over the current scanner buffer, which the caller
    /// creates and deletes.
    int32_t parseScannerInput(ParserBuilder* builder, bool newSyntax, int32_t part, const std::string& path);

    /// Parses a property list from the current scanner buffer (created and
    /// deleted by the caller), with an empty path: one property per line, each
    /// built by expression callbacks and announced by `property`; empty lines
    /// are ignored.
    int32_t parsePropertyText(ParserBuilder* builder);

    /// parsePropertyText over a copy of the zero-terminated text.
    int32_t parsePropertyString(const char* text, ParserBuilder* builder);

    /// Stores the start token of (part, syntax) for the scanner to deliver
    /// first; a part outside 0 to 12 leaves the stored token unchanged.
    void selectStartToken(int32_t part, bool newSyntax);
}

/// Runs the generated parser over the current scanner buffer: 0 when the text
/// was accepted, 1 when it gave up after a syntax error, 2 when its stacks of
/// 200 entries were exhausted. Use the entry points above.
int kivo_parse();

#endif
