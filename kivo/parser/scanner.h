#ifndef ZALMIR_KIVO_PARSER_SCANNER_H
#define ZALMIR_KIVO_PARSER_SCANNER_H

// The scanner of the model language and the state it shares with the parser
// and the XML reader. All of it is global: one text is scanned at a time.

#include "kivo/parser/builder.h"
#include "kivo/position.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace KIVO
{
    /// Identifiers are delivered with at most this many characters.
    constexpr int32_t MAX_IDENTIFIER_LENGTH = 4000;
    /// Room for an identifier and its terminating zero.
    constexpr size_t IDENTIFIER_BUFFER_SIZE = MAX_IDENTIFIER_LENGTH + 1;

    /// Bits of the syntax mask: the keyword sets the scanner recognises.
    enum : int32_t
    {
        SYNTAX_OLD = 1,
        SYNTAX_NEW = 2,
        SYNTAX_PROPERTY = 4,
        SYNTAX_MODEL = 8,
        SYNTAX_NEVER = 16  ///< carried only by "control", never a keyword for the scanner
    };

    /// One entry of the keyword table.
    struct keyword_t
    {
        const char* name;
        int token;     ///< the parser's token code
        int32_t mask;  ///< the syntaxes in which the word is a keyword
    };

    /// The keyword whose word is exactly text[0, length), or nullptr.
    /// One hash computation and one comparison; no allocation.
    const keyword_t* lookupKeyword(const char* text, size_t length);

    /// True when `name` is a keyword whose mask shares a bit with `mask`.
    /// Unlike the scanner, it does not exclude SYNTAX_NEVER.
    bool isKeyword(const char* name, int32_t mask);

    /// The running position state shared by the scanner and the XML reader.
    /// The counter numbers every character of the texts read. The texts of
    /// one model are numbered on their own (ParserBuilder::sourceExtent):
    /// a new model starts again from 0, later texts of the same model
    /// (properties) go on from its furthest position. Counter, offset and
    /// line stop at INT32_MAX rather than overflow. A null builder is allowed
    /// and then only the counters move.
    class ScanPosition
    {
    public:
        /// Starts a new text one position past the end of the previous text
        /// of the builder's model (of the previous text read, for a builder
        /// without a model): line 1, offset 0, path stored; adds the text's
        /// first position entry.
        static void setPath(ParserBuilder* builder, const std::string& path);
        /// Adds `lines` line breaks and a position entry just behind them.
        static void addLines(ParserBuilder* builder, int32_t lines);
        /// Moves `length` characters on and sets the builder's current range
        /// to them. Returns the counter before the call.
        static int32_t advance(ParserBuilder* builder, int32_t length);
        /// Reports `message` (model text is never used as a format) on the
        /// current builder at the range of the last token.
        static void reportTokenError(const char* message);

        static int32_t position();  ///< global position of the next character
        static int32_t line();      ///< line within the current text, from 1
        static int32_t offset();    ///< characters consumed since the text began
        static const std::string& path();
    };
}

/// The builder of the running parse; set by the parser's entry points.
extern KIVO::ParserBuilder* kivo_builder;
/// Syntax mask: 10 for a new-syntax text, 9 for an old-syntax one, 4 for
/// a property list.
extern int32_t kivo_syntax;
/// Token delivered before the first real token of the next text, then cleared; 0 for none.
extern int kivo_start_token;
/// Range of the token delivered last: (position of its first character,
/// position just behind it); (0, -1) until the first token. Each parse
/// starts it as the empty range at its text's start, which is also where an
/// empty text ends.
extern KIVO::position_t kivo_token_range;

/// The next token of the current buffer; 0 at the end of the text. Sets
/// kivo_token_range and, for T_ID, T_TYPENAME and T_NAT, kivo_lval.
/// Fatal errors of the input buffers throw KIVO::TypeException.
int kivo_lex();
/// Asked at the end of the input: 1, there is no further input.
extern "C" int kivo_wrap();
/// Deletes every buffer and returns the scanner to its initial state; 0.
int kivo_lex_release();
/// Returns the start condition to normal (after a text ended inside a
/// comment or a parse was left by an exception) and drops a pending start token.
void kivo_reset_state();

// Input buffers. Memory exhaustion throws KIVO::TypeException.
#ifndef YY_TYPEDEF_YY_BUFFER_STATE
#define YY_TYPEDEF_YY_BUFFER_STATE
typedef struct yy_buffer_state* YY_BUFFER_STATE;
#endif

/// A buffer of `size` characters over `file`; not made current.
YY_BUFFER_STATE kivo__create_buffer(FILE* file, int size);
/// Deletes the buffer (nullptr is ignored); empties its slot when current.
void kivo__delete_buffer(YY_BUFFER_STATE buffer);
void kivo__flush_buffer(YY_BUFFER_STATE buffer);
/// Makes the buffer current, replacing the top of the buffer stack.
void kivo__switch_to_buffer(YY_BUFFER_STATE buffer);
void kivo_push_buffer_state(YY_BUFFER_STATE buffer);
void kivo_pop_buffer_state();
/// A buffer over the caller's array, whose last two characters must be NUL
/// (else nullptr); made current.
YY_BUFFER_STATE kivo__scan_buffer(char* base, size_t size);
/// A buffer over a copy of the bytes; made current.
YY_BUFFER_STATE kivo__scan_bytes(const char* bytes, int length);
/// A buffer over a copy of the zero-terminated text; made current.
YY_BUFFER_STATE kivo__scan_string(const char* text);
void kivo_restart(FILE* file);

int kivo_get_lineno();
void kivo_set_lineno(int line);
FILE* kivo_get_in();
void kivo_set_in(FILE* file);
FILE* kivo_get_out();
void kivo_set_out(FILE* file);
int kivo_get_debug();
void kivo_set_debug(int flag);
int kivo_get_leng();
char* kivo_get_text();

#endif
