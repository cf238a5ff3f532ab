/*
 * Tests the line-protocol helpers against streams redirected by RedirectedIo. On the output side
 * these are dot escaping, name lists, error frames and the 255-character cut of exception
 * messages. On the input side they are integer and boolean parsing, line reading with
 * carriage-return removal and a length limit, and block reading up to a "." line. Most tests run
 * one helper per case against fresh redirected streams, then compare the written text, the parsed
 * value or thrown message, or the input left unread.
 */
#include "redirected_io.h"
#include "server/protocol.h"
#include "server/protocol_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

using server::inputEnded;
using server::InputError;
using server::ProtocolError;
using server::readBlock;
using server::readBool;
using server::readInt;
using server::readLine;
using server::writeErrorFrame;
using server::writeEscaped;
using server::writeList;

using namespace std::string_literals;

namespace
{
    /// The ProtocolError message that call throws, or nothing when it returns.
    template <class F>
    std::optional<std::string> protocolErrorOf(F call)
    {
        // Only ProtocolError is caught. Any other exception leaves the helper and fails the test
        // that called it.
        try {
            call();
        } catch (const ProtocolError& e) {
            return e.getMessage();
        }
        return std::nullopt;
    }
}

TEST(Protocol, WriteEscapedDoublesEveryDotAndClosesBehindTheLastCharacter)
{
    struct Case
    {
        std::string text;
        std::string written;
    };
    // Each dot is doubled, then "." and a newline follow the last character directly. For example
    // "a.b" becomes "a..b.\n". Text that ends in "\n" therefore gets its closing dot on a line of
    // its own. The "s" literals keep the embedded NUL, which passes through unchanged.
    const std::vector<Case> cases = {
        {"", ".\n"},
        {"a.b", "a..b.\n"},
        {".", "...\n"},
        {"..", ".....\n"},
        {"line\n", "line\n.\n"},
        {"x\n.\ny", "x\n..\ny.\n"},
        {"</server>", "</server>.\n"},
        {"a\0.b"s, "a\0..b.\n"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RedirectedIo io("");
        writeEscaped(c.text);
        EXPECT_EQ(c.written, io.output());
    }
}

TEST(Protocol, WriteListLeavesNamesUnchangedEachFollowedByABlank)
{
    struct Case
    {
        std::vector<std::string> names;
        std::string written;
    };
    // Names are written without dot doubling, each followed by a blank. An empty list writes only
    // the closing ".\n".
    const std::vector<Case> cases = {
        {{}, ".\n"},
        {{"x", "y"}, "x y .\n"},
        {{"t(0)", "a.b"}, "t(0) a.b .\n"},
    };
    for (const Case& c : cases) {
        RedirectedIo io("");
        writeList(c.names);
        EXPECT_EQ(c.written, io.output());
    }
}

TEST(Protocol, ErrorFrameWritesTheMessageUnchangedAndCutAt255)
{
    {
        RedirectedIo io("");
        // The % signs are written verbatim, so the message never goes through a format.
        writeErrorFrame("Bad %s value. 100%");
        EXPECT_EQ("error\nBad %s value. 100%\n.\n", io.output());
    }
    {
        RedirectedIo io("");
        writeErrorFrame(std::string(300, 'm'));
        // A 300-character message keeps only its first 255 characters in the frame.
        EXPECT_EQ("error\n" + std::string(255, 'm') + "\n.\n", io.output());
    }
}

TEST(Protocol, ExceptionMessagesArePlainTextCutAt255)
{
    // A message with conversion specifiers is never formatted.
    EXPECT_EQ("%s%n%d: Unknown command", ProtocolError("%s%n%d: Unknown command").getMessage());
    EXPECT_STREQ("%s", InputError("%s").what());
    const std::string longText(1000, 'x');
    // The cut applies to the whole message. With 1000 x's, the ": Unknown command" suffix falls
    // outside the first 255 characters and is lost.
    EXPECT_EQ(longText.substr(0, 255), ProtocolError(longText + ": Unknown command").getMessage());
    EXPECT_EQ(longText.substr(0, 255), InputError(longText).getMessage());
    // A message of exactly 255 characters is kept whole.
    EXPECT_EQ(std::string(255, 'y'), ProtocolError(std::string(255, 'y')).getMessage());
}

TEST(Protocol, ReadIntScansLikePercentDWithinThirtyTwoBits)
{
    struct Case
    {
        std::string text;
        std::optional<int32_t> value;  ///< none: "Bad integer value"
    };
    // Leading whitespace is skipped and anything after the number is ignored, so "27 29" gives 27
    // and "5abc" gives 5. Leading zeros do not count against the range, so 29 digits can still
    // give 2147483647. Anything outside 32 bits is refused rather than wrapped.
    const std::vector<Case> cases = {
        {"0", 0},
        {" -7", -7},
        {"\t\r\n+12", 12},
        {"27 29", 27},
        {"5abc", 5},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"00000000000000000002147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"a1", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"- 1", std::nullopt},
        {"\0"
         "1"s,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        std::optional<int32_t> value;
        // On a throw, value stays nullopt and error holds the message.
        const auto error = protocolErrorOf([&] { value = readInt(c.text); });
        if (c.value) {
            // The streamed *error is only evaluated when the expectation fails, that is, when
            // error holds a message.
            EXPECT_FALSE(error) << *error;
            EXPECT_EQ(c.value, value);
        } else {
            EXPECT_EQ("Bad integer value", error);
        }
    }
}

TEST(Protocol, ReadBoolAcceptsOnlyZeroOneCapitalTAndF)
{
    EXPECT_FALSE(readBool('0'));
    EXPECT_FALSE(readBool('F'));
    EXPECT_TRUE(readBool('1'));
    EXPECT_TRUE(readBool('T'));
    // Lower case letters, other digits, a blank and NUL are all refused with the same message.
    for (char c : {'t', 'f', '2', ' ', '\0', 'Y'}) {
        EXPECT_EQ("Protocol violation: T, F, 0 or 1 expected", protocolErrorOf([&] { readBool(c); }));
    }
}

TEST(Protocol, ReadLineReadsWholeLinesWithoutCarriageReturns)
{
    const std::string longLine(100000, 'q');
    // "c\rd" reads as "cd", so every carriage return is removed, not just one before the newline.
    // The last line is returned even without a newline.
    RedirectedIo io("ab\r\n\n" + longLine + "\nc\rd\nlast");
    std::string line;
    const std::vector<std::string> expected = {"ab", "", longLine, "cd", "last"};
    for (const std::string& want : expected) {
        ASSERT_TRUE(readLine(line));
        EXPECT_EQ(want, line);
    }
    // Once the last line is read, the input counts as ended. A further read returns false and
    // leaves the line empty.
    EXPECT_TRUE(inputEnded());
    EXPECT_FALSE(readLine(line));
    EXPECT_EQ("", line);
}

TEST(Protocol, ReadLineKeepsAtMostTheLimitButReadsTheWholeLine)
{
    RedirectedIo io("abcdef\r\n.\nxy");
    std::string line;
    // With limit 2, only "ab" is kept, but the rest of the line "cdef\r\n" is consumed, so the
    // next read starts at ".".
    ASSERT_TRUE(readLine(line, 2));
    EXPECT_EQ("ab", line);
    ASSERT_TRUE(readLine(line, 2));
    EXPECT_EQ(".", line);
    // A limit of 0 still consumes "xy" and reports a line, only with nothing kept.
    ASSERT_TRUE(readLine(line, 0));
    EXPECT_EQ("", line);
    EXPECT_TRUE(inputEnded());
}

TEST(Protocol, ReadLineReportsAnInputOfCarriageReturnsOnlyAsEnded)
{
    // Carriage returns alone make no line, since they are dropped and no newline follows.
    RedirectedIo io("\r\r");
    std::string line;
    EXPECT_FALSE(readLine(line));
    EXPECT_TRUE(inputEnded());
}

TEST(Protocol, ReadBlockReadsUpToTheDotLineAfterANewlineOfTheBody)
{
    struct Case
    {
        std::string input;
        bool complete;
        std::string body;  ///< when complete
        std::string rest;  ///< input left for the command loop
    };
    // The terminator is a "." line that comes after a newline of the body. That is why a "." first
    // line stays in the body and doubled dots are left as they are. The body and rest are only
    // checked when the block is complete.
    const std::vector<Case> cases = {
        {"<nta/>\n.\nversion\n", true, "<nta/>\n", "version\n"},
        // Carriage returns vanish, also from the terminator.
        {"<nta>\r\n</nta>\r\n.\r\nnext", true, "<nta>\n</nta>\n", "next"},
        // A first line "." belongs to the body; dots are not undoubled.
        {".\na..b\n.\n", true, ".\na..b\n", ""},
        {"\n.\n", true, "\n", ""},
        {"x\n..\n.\n", true, "x\n..\n", ""},
        // The end of input inside the body, or before three characters.
        {"<nta/>\n.", false, "", ""},
        {"<nta/>\n", false, "", ""},
        {"ab", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        RedirectedIo io(c.input);
        std::ostringstream body;
        EXPECT_EQ(c.complete, readBlock(body));
        if (c.complete) {
            EXPECT_EQ(c.body, body.str());
            EXPECT_EQ(c.rest, io.rest());
        }
    }
}
