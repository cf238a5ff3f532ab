/*
 * Tests the kivo scanner through its flex-style buffer functions. Each scan points the globals
 * kivo_syntax and kivo_builder at a RecordingBuilder, installs a buffer, and calls kivo_lex until
 * it returns 0, turning every token into text with describe and tokenName. The builder records
 * source-position entries, errors and type-name queries, which the tests compare with expected
 * strings. ScanPosition keeps position, line, offset and path across the whole process, so helpers
 * subtract a base, and ModelBuilder supplies its own numbering through sourceExtent and
 * extendSource. The keyword tests check lookupKeyword and isKeyword against a fixed table.
 */
#include "kivo/parser/scanner.h"

#include "kivo/parser/parser.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace KIVO;

namespace
{
    // Maps a token code to the spelling of its enumerator, or "?" for codes missing from the map;
    // describe reaches it only for codes that are not single characters.
    const char* tokenName(int token)
    {
// Expands to the pair {t, "t"}, so one list gives both the code and its printed name; it is
// undefined right after the map.
#define NAMED(t)                                                                                             \
    {                                                                                                        \
        t, #t                                                                                                \
    }
        // A function-local static, built on the first call and reused by every later call.
        static const std::map<int, const char*> names = {
            NAMED(T_ASSIGNMENT),
            NAMED(T_ASSPLUS),
            NAMED(T_ASSMINUS),
            NAMED(T_ASSMULT),
            NAMED(T_ASSDIV),
            NAMED(T_ASSMOD),
            NAMED(T_ASSOR),
            NAMED(T_ASSAND),
            NAMED(T_ASSXOR),
            NAMED(T_ASSLSHIFT),
            NAMED(T_ASSRSHIFT),
            NAMED(T_EXCLAM),
            NAMED(T_INCREMENT),
            NAMED(T_DECREMENT),
            NAMED(T_PLUS),
            NAMED(T_MINUS),
            NAMED(T_MULT),
            NAMED(T_DIV),
            NAMED(T_MIN),
            NAMED(T_MAX),
            NAMED(T_MOD),
            NAMED(T_OR),
            NAMED(T_XOR),
            NAMED(T_LSHIFT),
            NAMED(T_RSHIFT),
            NAMED(T_BOOL_AND),
            NAMED(T_BOOL_OR),
            NAMED(T_KW_AND),
            NAMED(T_KW_OR),
            NAMED(T_KW_IMPLY),
            NAMED(T_KW_NOT),
            NAMED(T_FORALL),
            NAMED(T_EXISTS),
            NAMED(T_LT),
            NAMED(T_LEQ),
            NAMED(T_EQ),
            NAMED(T_NEQ),
            NAMED(T_GEQ),
            NAMED(T_GT),
            NAMED(T_FOR),
            NAMED(T_WHILE),
            NAMED(T_DO),
            NAMED(T_IF),
            NAMED(T_ELSE),
            NAMED(T_DEFAULT),
            NAMED(T_RETURN),
            NAMED(T_PRIORITY),
            NAMED(T_TYPEDEF),
            NAMED(T_STRUCT),
            NAMED(T_CONST),
            NAMED(T_OLDCONST),
            NAMED(T_URGENT),
            NAMED(T_BROADCAST),
            NAMED(T_TRUE),
            NAMED(T_FALSE),
            NAMED(T_META),
            NAMED(T_SYSTEM),
            NAMED(T_PROCESS),
            NAMED(T_STATE),
            NAMED(T_COMMIT),
            NAMED(T_INIT),
            NAMED(T_TRANS),
            NAMED(T_SELECT),
            NAMED(T_GUARD),
            NAMED(T_SYNC),
            NAMED(T_ASSIGN),
            NAMED(T_BEFORE),
            NAMED(T_AFTER),
            NAMED(T_PROGRESS),
            NAMED(T_ARROW),
            NAMED(T_UNCONTROL_ARROW),
            NAMED(T_DEADLOCK),
            NAMED(T_EF),
            NAMED(T_EG),
            NAMED(T_AF),
            NAMED(T_AG),
            NAMED(T_LEADSTO),
            NAMED(T_CONTROL),
            NAMED(T_ERROR),
            NAMED(T_ID),
            NAMED(T_TYPENAME),
            NAMED(T_NAT),
            NAMED(T_BOOL),
            NAMED(T_INT),
            NAMED(T_CHAN),
            NAMED(T_CLOCK),
            NAMED(T_VOID),
            NAMED(T_SCALAR),
            NAMED(T_NEW),
            NAMED(T_PROPERTY),
        };
#undef NAMED
        // Lookup by code; a duplicate code in the list would keep only its first spelling, since
        // map initialisation ignores repeated keys.
        auto found = names.find(token);
        return found == names.end() ? "?" : found->second;
    }

    // Records what the scanner tells its builder, with positions relative to
    // the first character of the current text (the global counter keeps
    // growing from test to test).
    class RecordingBuilder : public AbstractBuilder
    {
    public:
        // Global position of the current text's first character; subtracting it makes positions
        // start at 0 however far earlier tests moved the counter.
        int32_t base = 0;
        // Source-position entries, errors and warnings in arrival order; error messages begin with
        // '$', which is how TokenStreamsAndReports separates them from the "line ..." entries.
        std::vector<std::string> events;
        // The only names isTypeName answers true for.
        std::set<std::string> typeNames;
        // Every name the scanner asked about, in order, so a test can show that keywords are
        // decided without a query.
        std::vector<std::string> typeQueries;
        // Counts every call, including calls for matches that produce no token.
        int setPositionCalls = 0;

        void addSourcePosition(uint32_t position, int32_t offset, int32_t line,
                               const std::string& path) override
        {
            events.push_back("line " + std::to_string(line) + " at "
                             + std::to_string(int32_t(position) - base) + " offset " + std::to_string(offset)
                             + " " + path);
        }
        void setPosition(int32_t start, int32_t end) override
        {
            ++setPositionCalls;
            // Forwarding keeps the inherited `position` current; reportError reads its start and
            // end.
            AbstractBuilder::setPosition(start, end);
        }
        void reportError(const std::string& message) override
        {
            // Appends the half-open token range relative to base, so "x=<5" yields
            // "$Unknown_symbol [1,3)" for the two-character "=<".
            events.push_back(message + " [" + std::to_string(position.start - base) + ","
                             + std::to_string(position.end - base) + ")");
        }
        void reportWarning(const std::string& message) override { events.push_back("warning " + message); }
        bool isTypeName(const char* name) override
        {
            typeQueries.push_back(name);
            return typeNames.count(name) != 0;
        }
    };

    // Reads kivo_lval, which holds the text or number of the token just scanned, so it must run
    // before the next kivo_lex call.
    std::string describe(int token)
    {
        if (token == T_ID || token == T_TYPENAME) {
            return std::string(tokenName(token)) + "(" + kivo_lval.text + ")";
        }
        if (token == T_NAT) {
            return "T_NAT(" + std::to_string(kivo_lval.number) + ")";
        }
        // Checked before the single-character case so the line feed is printed escaped rather than
        // as a raw break.
        if (token == '\n') {
            return "'\\n'";
        }
        // Codes 1 to 255 are single-character tokens and print quoted, e.g. '('; larger codes are
        // named tokens.
        if (token > 0 && token < 256) {
            return std::string("'") + char(token) + "'";
        }
        return tokenName(token);
    }

    // Starts a new text for `builder` and scans the current buffer to its end.
    std::string scanCurrentBuffer(RecordingBuilder& builder, int32_t mask, const std::string& path)
    {
        // The syntax mask and builder are globals read by kivo_lex, so both must be set before the
        // first token.
        kivo_syntax = mask;
        kivo_builder = &builder;
        // The next text begins one past the current global position; PositionsAcrossTwoTexts
        // checks that a 7-character text moves this base by 8.
        builder.base = ScanPosition::position() + 1;
        // Starts the new text for this builder under the given path.
        ScanPosition::setPath(&builder, path);
        std::string tokens;
        // kivo_lex returns 0 at the end of the current buffer.
        for (int token = kivo_lex(); token != 0; token = kivo_lex()) {
            tokens += (tokens.empty() ? "" : " ") + describe(token);
        }
        // The builder is usually a local of the calling test, so the global must not keep pointing
        // at it afterwards.
        kivo_builder = nullptr;
        return tokens;
    }

    std::string scan(RecordingBuilder& builder, const std::string& text, int32_t mask,
                     const std::string& path = "")
    {
        // Takes the length explicitly, so texts holding a NUL, as in
        // CharactersThatStartNoTokenAreReported, are scanned whole.
        YY_BUFFER_STATE buffer = kivo__scan_bytes(text.data(), int(text.size()));
        std::string tokens = scanCurrentBuffer(builder, mask, path);
        // Deleted only after scanning; kivo_lex reads from this buffer until it returns 0.
        kivo__delete_buffer(buffer);
        return tokens;
    }

    /// Numbers its texts on its own, as a builder that fills a model does,
    /// going on from `extent`.
    class ModelBuilder : public RecordingBuilder
    {
    public:
        // Furthest position this model has numbered; extendSource asserts it never moves
        // backwards.
        int32_t extent = 0;

        int32_t sourceExtent() override { return extent; }
        void extendSource(int32_t position) override
        {
            EXPECT_GE(position, extent);
            extent = position;
        }
    };

    /// Scans the text in a new text of the builder; the token ranges, with
    /// the builder's events at absolute positions.
    std::vector<std::pair<int32_t, int32_t>> rangesOf(RecordingBuilder& builder, const char* text)
    {
        // One half-open [start,end) pair per token, taken from kivo_token_range right after each
        // kivo_lex.
        std::vector<std::pair<int32_t, int32_t>> ranges;
        YY_BUFFER_STATE buffer = kivo__scan_string(text);
        // 10 is the NEW mask; base 0 keeps recorded positions absolute, which the model-numbering
        // tests rely on.
        kivo_syntax = 10;
        kivo_builder = &builder;
        builder.base = 0;
        ScanPosition::setPath(&builder, "");
        while (kivo_lex() != 0) {
            ranges.emplace_back(kivo_token_range.start, kivo_token_range.end);
        }
        kivo_builder = nullptr;
        kivo__delete_buffer(buffer);
        return ranges;
    }

    using Ranges = std::vector<std::pair<int32_t, int32_t>>;

    // Syntax masks assigned to kivo_syntax; the cases show their effect, e.g. "select" is T_SELECT
    // under NEW but an identifier under OLD, and "deadlock" is a keyword only under PROPERTY.
    constexpr int32_t NEW = 10;
    constexpr int32_t OLD = 9;
    constexpr int32_t PROPERTY = 4;

    // One scan: the text, the mask, the expected token string, and the expected '$' errors in
    // order.
    struct Case
    {
        const char* text;
        int32_t mask;
        const char* tokens;
        std::vector<std::string> errors;
    };
}

// Each case gets a fresh builder, so events never carry over from one text to the next.
TEST(Scanner, TokenStreamsAndReports)
{
    const Case cases[] = {
        // Longest match decides the cut.
        {"x-->y", NEW, "T_ID(x) T_LEADSTO T_ID(y)", {}},
        {"x--y", NEW, "T_ID(x) T_DECREMENT T_ID(y)", {}},
        {"x->y", NEW, "T_ID(x) T_ARROW T_ID(y)", {}},
        {"a-u->b", NEW, "T_ID(a) T_UNCONTROL_ARROW T_ID(b)", {}},
        {"a-uv", NEW, "T_ID(a) T_MINUS T_ID(uv)", {}},
        {"A[]", PROPERTY, "T_AG", {}},
        {"A[ ]", PROPERTY, "'A' '[' ']'", {}},
        {"A", NEW, "'A'", {}},
        {"A", OLD, "'A'", {}},
        {"A<b", PROPERTY, "'A' T_LT T_ID(b)", {}},
        {"A<>p E<>p E[]p", PROPERTY, "T_AF T_ID(p) T_EF T_ID(p) T_EG T_ID(p)", {}},
        {"Ab E U W", PROPERTY, "T_ID(Ab) T_ID(E) 'U' 'W'", {}},
        {"12ab 007", NEW, "T_NAT(12) T_ID(ab) T_NAT(7)", {}},
        {"_a$1#b", NEW, "T_ID(_a$1#b)", {}},
        // Operators and punctuation.
        {"+= -= *= /= %= |= &= ^= <<= >>=",
         NEW,
         "T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR T_ASSAND T_ASSXOR "
         "T_ASSLSHIFT T_ASSRSHIFT",
         {}},
        {"<? >? + - * / % | ^ << >> & || && <= >= < > == != ++ -- !",
         NEW,
         "T_MIN T_MAX T_PLUS T_MINUS T_MULT T_DIV T_MOD T_OR T_XOR T_LSHIFT T_RSHIFT '&' "
         "T_BOOL_OR T_BOOL_AND T_LEQ T_GEQ T_LT T_GT T_EQ T_NEQ T_INCREMENT T_DECREMENT T_EXCLAM",
         {}},
        {".,;:{}[]()?'", NEW, "'.' ',' ';' ':' '{' '}' '[' ']' '(' ')' '?' '''", {}},
        {"x:=y=z", OLD, "T_ID(x) T_ASSIGNMENT T_ID(y) T_ASSIGNMENT T_ID(z)", {}},
        // Keywords per syntax.
        {"const", NEW, "T_CONST", {}},
        {"const", OLD, "T_OLDCONST", {}},
        {"select", NEW, "T_SELECT", {}},
        {"select", OLD, "T_ID(select)", {}},
        {"deadlock", PROPERTY, "T_DEADLOCK", {}},
        {"deadlock", NEW, "T_ID(deadlock)", {}},
        {"control", PROPERTY, "T_ID(control)", {}},
        {"control", NEW, "T_ID(control)", {}},
        {"control", OLD, "T_ID(control)", {}},
        {"forall exists", PROPERTY, "T_FORALL T_EXISTS", {}},
        {"forall exists", OLD, "T_ID(forall) T_ID(exists)", {}},
        {"int bool", PROPERTY, "T_INT T_ID(bool)", {}},
        {"before_update after_update imply", NEW, "T_BEFORE T_AFTER T_KW_IMPLY", {}},
        {"x=<5 y=>6", OLD, "T_ID(x) T_LEQ T_NAT(5) T_ID(y) T_GEQ T_NAT(6)", {}},
        {"x=<5", NEW, "T_ID(x) T_ERROR T_NAT(5)", {"$Unknown_symbol [1,3)"}},
        // Comments.
        {"a // b */ c\nd", NEW, "T_ID(a) T_ID(d)", {}},
        {"a/* x */b", NEW, "T_ID(a) T_ID(b)", {}},
        {"/* a // b */ c", NEW, "", {"$Comment_not_closed [5,14)"}},
        {"/* a\n// */ b\n*/ c", NEW, "T_ID(c)", {}},
        // Line breaks and continuation.
        {"a\n\n\nb", PROPERTY, "T_ID(a) '\\n' T_ID(b)", {}},
        {"a\n\n\nb", NEW, "T_ID(a) T_ID(b)", {}},
        {"a\r\n\r\nb", PROPERTY, "T_ID(a) '\\n' T_ID(b)", {}},
        {"a \\ \t\nb", PROPERTY, "T_ID(a) T_ID(b)", {}},
        {"a\rb", NEW, "T_ID(a) T_ERROR T_ID(b)", {"$Unknown_symbol [1,2)"}},
        {"\\ \r\nx", NEW, "T_ERROR T_ID(x)", {"$Unknown_symbol [0,1)"}},
        // Numbers beyond the int range are reported and delivered as the largest int.
        {"2147483647", NEW, "T_NAT(2147483647)", {}},
        {"2147483648", NEW, "T_NAT(2147483647)", {"$Number_is_too_large [0,10)"}},
        {"x 99999999999999999999999", NEW, "T_ID(x) T_NAT(2147483647)", {"$Number_is_too_large [2,25)"}},
    };
    for (const Case& c : cases) {
        RecordingBuilder builder;
        EXPECT_EQ(c.tokens, scan(builder, c.text, c.mask)) << c.text << " mask " << c.mask;
        std::vector<std::string> errors;
        for (const std::string& event : builder.events) {
            // Every recorded event is non-empty ("line ...", "warning ..." or a message with a
            // range), so reading the first character is in bounds.
            if (event[0] == '$') {
                errors.push_back(event);
            }
        }
        EXPECT_EQ(c.errors, errors) << c.text << " mask " << c.mask;
    }
}

// Each character is placed between two identifiers; it must give exactly one T_ERROR and leave
// both neighbours intact.
TEST(Scanner, CharactersThatStartNoTokenAreReported)
{
    // Includes NUL and bytes above 0x7f, which reach the scanner only because scan passes an
    // explicit length.
    const char unknown[] = {'\f', '\v', '@', '"', '`', '~', '#', '$', '\0', '\x80', '\xff'};
    for (char c : unknown) {
        RecordingBuilder builder;
        std::string text = std::string("x ") + c + "y";
        EXPECT_EQ("T_ID(x) T_ERROR T_ID(y)", scan(builder, text, NEW)) << int(c);
        // Exactly two events: the entry for the start of the text and the error on the single
        // character at [2,3).
        EXPECT_EQ(std::vector<std::string>({"line 1 at 0 offset 0 ", "$Unknown_symbol [2,3)"}),
                  builder.events)
            << int(c);
    }
}

// Lengths at, one past and far past the 4000-character limit; only the last two give an error.
TEST(Scanner, OverlongIdentifierIsReportedOnceAndCut)
{
    // Regression: the identifier used to be copied without a bound.
    for (size_t length : {size_t(4000), size_t(4001), size_t(20000)}) {
        RecordingBuilder builder;
        const std::string word(length, 'q');
        // ASSERT stops the test at the first mismatch; the delivered text is always cut to 4000
        // characters whatever the input length.
        ASSERT_EQ("T_ID(" + std::string(4000, 'q') + ") T_NAT(1)", scan(builder, word + " 1", NEW)) << length;
        std::vector<std::string> expected = {"line 1 at 0 offset 0 "};
        if (length > 4000) {
            // The error range covers the whole word, e.g. [0,4001) for length 4001, not just the
            // part beyond the limit.
            expected.push_back("$Identifier_is_too_long._Limit_length_is_4000. [0," + std::to_string(length)
                               + ")");
        }
        EXPECT_EQ(expected, builder.events) << length;
    }
}

TEST(Scanner, OverlongIdentifierIsJudgedWholeByTheBuilder)
{
    // Only the delivered text is cut: a type named by the first 4000
    // characters does not make the longer word a type name.
    RecordingBuilder builder;
    const std::string prefix(4000, 't');
    builder.typeNames = {prefix};
    EXPECT_EQ("T_ID(" + prefix + ")", scan(builder, prefix + "t", NEW));
    // The query carries all 4001 characters, so the 4000-character type name does not match.
    EXPECT_EQ(std::vector<std::string>{prefix + "t"}, builder.typeQueries);
    builder.typeQueries.clear();
    // At exactly the limit nothing is cut, the name matches, and the token becomes T_TYPENAME.
    EXPECT_EQ("T_TYPENAME(" + prefix + ")", scan(builder, prefix, NEW));
}

// Repeats scanCurrentBuffer by hand so each token range can be recorded relative to base.
TEST(Scanner, PositionsAcrossTwoTexts)
{
    RecordingBuilder builder;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    YY_BUFFER_STATE buffer = kivo__scan_string("ab\n\n\ncd");
    kivo_syntax = NEW;
    kivo_builder = &builder;
    builder.base = ScanPosition::position() + 1;
    ScanPosition::setPath(&builder, "/nta/declaration");
    while (kivo_lex() != 0) {
        ranges.emplace_back(kivo_token_range.start - builder.base, kivo_token_range.end - builder.base);
    }
    kivo__delete_buffer(buffer);
    // One entry per run of line feeds, at the second identifier, counting all of them.
    EXPECT_EQ(std::vector<std::string>(
                  {"line 1 at 0 offset 0 /nta/declaration", "line 4 at 5 offset 5 /nta/declaration"}),
              builder.events);
    // "ab" spans 0 to 2, the three line feeds occupy 2, 3 and 4, and "cd" spans 5 to 7.
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {5, 7}}), ranges);
    // Every match reaches setPosition, the skipped line feeds included.
    EXPECT_EQ(3, builder.setPositionCalls);
    // After the text the line is 4 and the offset 7, its full length.
    EXPECT_EQ(4, ScanPosition::line());
    EXPECT_EQ(7, ScanPosition::offset());

    // The next text begins one position after the end of the first.
    const int32_t firstBase = builder.base;
    builder.events.clear();
    EXPECT_EQ("T_ID(x)", scan(builder, "x", NEW, "/nta/system"));
    // The first text ends at firstBase + 7, so the next one begins at firstBase + 8.
    EXPECT_EQ(firstBase + 8, builder.base);
    EXPECT_EQ(std::vector<std::string>{"line 1 at 0 offset 0 /nta/system"}, builder.events);
    EXPECT_EQ("/nta/system", ScanPosition::path());
}

// Interleaves two models and plain texts to show that each ModelBuilder numbers from its own
// extent, not from the global counter.
TEST(Scanner, EachModelNumbersItsOwnTexts)
{
    // Whatever else the process read, a model's first text starts at 1 and
    // its later texts go on one past its own furthest position.
    RecordingBuilder plain;
    // Moves only the global counter; the models below are unaffected.
    rangesOf(plain, "text of no model");
    ModelBuilder first;
    // The model starts at 1: "ab" is [1,3), the line feed at 3, "cd" [4,6), and the extent becomes
    // 6.
    EXPECT_EQ((Ranges{{1, 3}, {4, 6}}), rangesOf(first, "ab\ncd"));
    EXPECT_EQ((std::vector<std::string>{"line 1 at 1 offset 0 ", "line 2 at 4 offset 3 "}), first.events);
    EXPECT_EQ(6, first.extent);

    ModelBuilder second;
    EXPECT_EQ((Ranges{{1, 2}}), rangesOf(second, "q"));
    // Continues one past the first model's extent of 6, untouched by the second model's text.
    EXPECT_EQ((Ranges{{7, 8}}), rangesOf(first, "e"));
    // The second model's extent was 2 after "q", so "r" starts at 3.
    EXPECT_EQ((Ranges{{3, 4}}), rangesOf(second, "r"));
    // An empty text still takes its position: the next one starts past it.
    EXPECT_EQ(Ranges{}, rangesOf(first, ""));
    // "e" ended at 8, the empty text took 9, so "f" starts at 10.
    EXPECT_EQ((Ranges{{10, 11}}), rangesOf(first, "f"));
    // A text of no model goes on from the text read last.
    EXPECT_EQ((Ranges{{12, 13}}), rangesOf(plain, "g"));
}

// Starts a model four below INT32_MAX so the second word crosses the limit.
TEST(Scanner, NumberingStopsAtTheLargestPosition)
{
    // Positions, offsets and lines never overflow: they stay at INT32_MAX.
    constexpr int32_t MAX = INT32_MAX;
    ModelBuilder model;
    model.extent = MAX - 4;
    // The text starts at MAX-3: "ab" is [MAX-3,MAX-1), the space takes MAX-1, then "cd" and "ef"
    // would pass MAX and are both clamped to [MAX,MAX].
    EXPECT_EQ((Ranges{{MAX - 3, MAX - 1}, {MAX, MAX}, {MAX, MAX}}), rangesOf(model, "ab cd\nef"));
    EXPECT_EQ((std::vector<std::string>{"line 1 at " + std::to_string(MAX - 3) + " offset 0 ",
                                        "line 2 at " + std::to_string(MAX) + " offset 6 "}),
              model.events);
    EXPECT_EQ(MAX, model.extent);
    // Line and offset stay far from the limit here, so the offset still counts all 8 characters.
    EXPECT_EQ(2, ScanPosition::line());
    EXPECT_EQ(8, ScanPosition::offset());
    model.events.clear();
    // A further text of the saturated model would start past MAX and stays there too.
    EXPECT_EQ((Ranges{{MAX, MAX}}), rangesOf(model, "g"));
    EXPECT_EQ(std::vector<std::string>{"line 1 at " + std::to_string(MAX) + " offset 0 "}, model.events);

    // The process-wide counter of texts without a model stops there too.
    RecordingBuilder plain;
    EXPECT_EQ((Ranges{{MAX, MAX}}), rangesOf(plain, "h"));
    // A null builder starts a text of no model, so the global counter is the one pushed to its
    // limit.
    ScanPosition::setPath(nullptr, "");
    // Adding INT32_MAX lines from a line of at least 1 would overflow; the line stays at MAX
    // instead.
    ScanPosition::addLines(nullptr, MAX);
    EXPECT_EQ(MAX, ScanPosition::line());
    // advance returns the resulting position, here held at MAX.
    EXPECT_EQ(MAX, ScanPosition::advance(nullptr, MAX));
    EXPECT_EQ(MAX, ScanPosition::position());
    EXPECT_EQ(MAX, ScanPosition::offset());

    // A new model still starts at 1 (and takes the counter back with it).
    ModelBuilder fresh;
    EXPECT_EQ((Ranges{{1, 2}}), rangesOf(fresh, "i"));
    // After "i" at [1,2), the global position is 2, far below its earlier MAX.
    EXPECT_EQ(2, ScanPosition::position());
}

TEST(Scanner, LineContinuationAndCommentLinesAddEntries)
{
    RecordingBuilder builder;
    // The backslash-newline joins "a" and "b"; the comment spans two line feeds but delivers no
    // token.
    EXPECT_EQ("T_ID(a) T_ID(b) T_ID(c)", scan(builder, "a\\\nb/*\n\n*/c", NEW));
    // An entry follows each line feed: after the continuation at "b" (3), and inside the comment
    // at 7 and 8, the characters after each of its two line feeds.
    EXPECT_EQ(std::vector<std::string>({"line 1 at 0 offset 0 ", "line 2 at 3 offset 3 ",
                                        "line 3 at 7 offset 7 ", "line 4 at 8 offset 8 "}),
              builder.events);
}

TEST(Scanner, CrLfIsOneLineBreakInAPlainText)
{
    // The line of the word after the breaks, in a text without a path; a
    // scanner that counted each CRLF as two breaks would say 3 and 5.
    struct Row
    {
        const char* text;
        const char* entry;
    };
    // In each row the position of "b" grows by the length of the CR characters, while the line
    // number counts one break per pair.
    const Row rows[] = {
        {"a\nb", "line 2 at 2 offset 2 "},
        {"a\r\nb", "line 2 at 3 offset 3 "},
        {"a\r\n\r\nb", "line 3 at 5 offset 5 "},
    };
    for (const Row& row : rows) {
        RecordingBuilder builder;
        EXPECT_EQ("T_ID(a) T_ID(b)", scan(builder, row.text, NEW)) << row.text;
        EXPECT_EQ(std::vector<std::string>({"line 1 at 0 offset 0 ", row.entry}), builder.events) << row.text;
    }
}

TEST(Scanner, UnterminatedCommentDoesNotLeakIntoTheNextText)
{
    RecordingBuilder builder;
    EXPECT_EQ("T_ID(x)", scan(builder, "x /* open", NEW));
    // The error is raised at the end of the text, where the comment is still open.
    EXPECT_EQ("$Comment_not_closed [8,9)", builder.events.back());
    EXPECT_EQ("T_ID(y) T_MULT T_DIV", scan(builder, "y */", NEW));
}

TEST(Scanner, TypeNamesComeFromTheBuilder)
{
    RecordingBuilder builder;
    builder.typeNames = {"T"};
    // "T" is answered by the builder, "x" is asked and refused, and "int" is a keyword.
    EXPECT_EQ("T_TYPENAME(T) T_ID(x) T_INT", scan(builder, "T x int", NEW));
    // Keywords are decided without asking.
    EXPECT_EQ(std::vector<std::string>({"T", "x"}), builder.typeQueries);
}

TEST(Scanner, StartTokenComesFirstWithoutReading)
{
    RecordingBuilder builder;
    YY_BUFFER_STATE buffer = kivo__scan_string("a");
    kivo_builder = &builder;
    kivo_syntax = NEW;
    ScanPosition::setPath(&builder, "");
    // Saved to show that delivering the start token leaves the token range unchanged.
    const position_t before = kivo_token_range;
    // A pending start token is returned by the next kivo_lex before any input is read, then
    // cleared.
    kivo_start_token = T_NEW;
    EXPECT_EQ(T_NEW, kivo_lex());
    EXPECT_EQ(before, kivo_token_range);
    EXPECT_EQ(0, kivo_start_token);
    EXPECT_EQ(T_ID, kivo_lex());
    EXPECT_EQ(0, kivo_lex());

    // Setting a start token and then resetting the state discards it, so the exhausted buffer
    // yields 0 at once.
    kivo_start_token = T_PROPERTY;
    kivo_reset_state();
    EXPECT_EQ(0, kivo_lex());
    kivo__delete_buffer(buffer);
    kivo_builder = nullptr;
}

TEST(Scanner, FileInputRefillsAcrossLongTokensAndReadsNul)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    // 20000 characters exceed the 16384-byte buffer, so the identifier is matched across refills;
    // the NUL byte must reach the scanner as an unknown symbol.
    std::string content = std::string(20000, 'b') + " 5 ";
    content += '\0';
    content += " y\n";
    ASSERT_EQ(content.size(), std::fwrite(content.data(), 1, content.size(), file));
    std::rewind(file);

    RecordingBuilder builder;
    YY_BUFFER_STATE buffer = kivo__create_buffer(file, 16384);
    kivo__switch_to_buffer(buffer);
    EXPECT_EQ("T_ID(" + std::string(4000, 'b') + ") T_NAT(5) T_ERROR T_ID(y)",
              scanCurrentBuffer(builder, NEW, "/file"));
    kivo__delete_buffer(buffer);
    std::fclose(file);
    // The final entry sits at 20007, the full file length, after the trailing line feed.
    EXPECT_EQ(std::vector<std::string>(
                  {"line 1 at 0 offset 0 /file", "$Identifier_is_too_long._Limit_length_is_4000. [0,20000)",
                   "$Unknown_symbol [20003,20004)", "line 2 at 20007 offset 20007 /file"}),
              builder.events);
}

// The flex contract: a buffer given to scan_buffer must end with two NUL bytes, otherwise no
// buffer is created.
TEST(Scanner, ScanBufferNeedsTwoTrailingNuls)
{
    char bad[] = {'a', 'b', '\0', 'x'};
    // The last two bytes are not both NUL.
    EXPECT_EQ(nullptr, kivo__scan_buffer(bad, sizeof(bad)));
    char tooSmall[] = {'\0'};
    // A single byte cannot hold two terminating NULs.
    EXPECT_EQ(nullptr, kivo__scan_buffer(tooSmall, sizeof(tooSmall)));

    char good[] = {'a', 'b', '\0', '\0'};
    YY_BUFFER_STATE buffer = kivo__scan_buffer(good, sizeof(good));
    ASSERT_NE(nullptr, buffer);
    RecordingBuilder builder;
    EXPECT_EQ("T_ID(ab)", scanCurrentBuffer(builder, NEW, ""));
    kivo__delete_buffer(buffer);
}

TEST(Scanner, ReleaseReturnsToTheInitialState)
{
    kivo__scan_string("a b");
    // After release, the next scan starts from the initial state rather than from the unfinished
    // "a b".
    EXPECT_EQ(0, kivo_lex_release());
    RecordingBuilder builder;
    EXPECT_EQ("T_ID(c)", scan(builder, "c", NEW));
}

// A message with printf conversions must be recorded literally, so reportTokenError passes it as
// data, not as a format.
TEST(Scanner, TokenErrorsNeverUseModelTextAsFormat)
{
    RecordingBuilder builder;
    kivo_builder = &builder;
    builder.base = 0;
    // The range is set directly because no token was scanned.
    kivo_token_range = position_t(3, 5);
    ScanPosition::reportTokenError("%s%n%d");
    kivo_builder = nullptr;
    EXPECT_EQ(std::vector<std::string>{"%s%n%d [3,5)"}, builder.events);
}

TEST(Keywords, LookupAgreesWithALinearSearch)
{
    struct Entry
    {
        const char* word;
        int token;
        int32_t mask;
    };
    const Entry keywords[] = {
        {"or", T_KW_OR, 7},
        {"and", T_KW_AND, 7},
        {"not", T_KW_NOT, 7},
        {"imply", T_KW_IMPLY, 7},
        {"int", T_INT, 7},
        {"scalar", T_SCALAR, 7},
        {"true", T_TRUE, 7},
        {"false", T_FALSE, 7},
        {"trans", T_TRANS, 3},
        {"state", T_STATE, 3},
        {"const", T_CONST, 3},
        {"sync", T_SYNC, 3},
        {"process", T_PROCESS, 3},
        {"init", T_INIT, 3},
        {"clock", T_CLOCK, 3},
        {"priority", T_PRIORITY, 3},
        {"bool", T_BOOL, 3},
        {"system", T_SYSTEM, 3},
        {"chan", T_CHAN, 3},
        {"assign", T_ASSIGN, 3},
        {"void", T_VOID, 3},
        {"broadcast", T_BROADCAST, 3},
        {"guard", T_GUARD, 3},
        {"urgent", T_URGENT, 3},
        {"commit", T_COMMIT, 3},
        {"do", T_DO, 2},
        {"else", T_ELSE, 2},
        {"for", T_FOR, 2},
        {"select", T_SELECT, 2},
        {"if", T_IF, 2},
        {"return", T_RETURN, 2},
        {"meta", T_META, 2},
        {"struct", T_STRUCT, 2},
        {"typedef", T_TYPEDEF, 2},
        {"progress", T_PROGRESS, 2},
        {"while", T_WHILE, 2},
        {"default", T_DEFAULT, 2},
        {"before_update", T_BEFORE, 2},
        {"after_update", T_AFTER, 2},
        {"forall", T_FORALL, 6},
        {"exists", T_EXISTS, 6},
        {"deadlock", T_DEADLOCK, 4},
        {"control", T_CONTROL, 20},
    };
    // Every keyword, and near misses of each: truncated, extended, one letter changed.
    std::vector<std::string> words;
    // Each keyword plus near misses: one character shorter, "s" or "_" appended, and every
    // position replaced by each of six characters.
    for (const Entry& k : keywords) {
        std::string w = k.word;
        words.push_back(w);
        words.push_back(w.substr(0, w.size() - 1));
        words.push_back(w + "s");
        words.push_back(w + "_");
        for (size_t i = 0; i < w.size(); ++i) {
            for (char c : {'a', 'e', 'z', 'A', '_', '1'}) {
                std::string changed = w;
                changed[i] = c;
                words.push_back(changed);
            }
        }
    }
    // A word longer than any keyword.
    words.push_back(std::string(100, 'l'));
    for (const std::string& word : words) {
        const Entry* truth = nullptr;
        for (const Entry& k : keywords) {
            // Table words are distinct, so at most one entry matches.
            if (word == k.word) {
                truth = &k;
            }
        }
        const keyword_t* found = lookupKeyword(word.c_str(), word.size());
        // ASSERT, not EXPECT, because `found` is dereferenced below when truth is set.
        ASSERT_EQ(truth != nullptr, found != nullptr) << word;
        if (truth != nullptr) {
            EXPECT_STREQ(truth->word, found->name);
            EXPECT_EQ(truth->token, found->token) << word;
            EXPECT_EQ(truth->mask, found->mask) << word;
        }
    }
}

TEST(Keywords, IsKeywordDoesNotExcludeControl)
{
    // isKeyword reports control and deadlock under mask 5 and not select, even though the scanner
    // returned T_ID(control) under every mask above.
    EXPECT_TRUE(isKeyword("control", 5));
    EXPECT_TRUE(isKeyword("deadlock", 5));
    EXPECT_TRUE(isKeyword("const", 5));
    EXPECT_FALSE(isKeyword("select", 5));
    EXPECT_FALSE(isKeyword("x", 7));
}
