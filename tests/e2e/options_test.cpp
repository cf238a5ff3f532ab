/*
 * End-to-end checks of the server's option commands. Each case sends a whole session to the real
 * server through runQuietly and compares its full standard output with the greeting plus the
 * case's expected text. runCases loops over the cases and labels any failure with the case's
 * description. The tests cover the XML reply of getOptionsInfo, every accepted or refused
 * setOptions request, and how the server recovers after a refused line.
 */
#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // One session to run: a description for failure messages, the complete bytes sent to the
    // server, and the exact reply expected.
    struct Case
    {
        const char* what;
        std::string input;
        std::string output;  ///< after the greeting
    };

    // Each case starts a fresh server process through runQuietly, so options set in one case never
    // carry into the next.
    void runCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            // SCOPED_TRACE attaches c.what to every failure reported in this iteration, so a
            // mismatch names its case.
            SCOPED_TRACE(c.what);
            // runQuietly also expects exit status 0 and an empty standard error, so a case fails
            // if the server crashes or writes to stderr, even when its output matches.
            EXPECT_EQ(GREETING + c.output, runQuietly(c.input));
        }
    }
}

TEST(OptionsSession, GetOptionsInfoIsOneLineOfXmlWithItsDotDoubled)
{
    // The reply is one line: the declaration's version shows its dot doubled, and the terminating
    // dot follows the closing tag on that same line rather than on a line of its own.
    const std::string xml =
        "<?xml version='1..0' encoding='UTF-8'?><server>"
        "<option name='order' type='choice' default='0' display='m_option_searchOrder'>"
        "<choice name='0' display='m_option_breadthFirst'/><choice name='1' display='m_option_depthFirst'/>"
        "<choice name='2' display='m_option_randomDepthFirst'/></option>"
        "<option name='reduction' type='choice' default='1' display='m_option_reduction'>"
        "<choice name='0' display='m_option_none'/><choice name='1' display='m_option_conservative'/>"
        "<choice name='2' display='m_option_aggressive'/></option>"
        "<option name='representation' type='choice' default='0' display='m_option_representation'>"
        "<choice name='0' display='m_option_DBM'/><choice name='1' display='m_option_compact'/>"
        "<choice name='2' display='m_option_underApproximation'/>"
        "<choice name='3' display='m_option_overApproximation'/></option>"
        "<option name='trace' type='choice' default='0' display='m_option_trace'>"
        "<choice name='0' display='m_option_none'/><choice name='1' display='m_option_some'/>"
        "<choice name='2' display='m_option_shortest'/><choice name='3' display='m_option_fastest'/></option>"
        "<option name='extrapolation' type='choice' default='0' display='m_option_extrapolation'>"
        "<choice name='0' display='m_option_automatic'/><choice name='1' display='m_option_none'/>"
        "<choice name='2' display='m_option_difference'/><choice name='3' display='m_option_local'/>"
        "<choice name='4' display='m_option_lowerUpper'/></option>"
        "<option name='hashsize' type='choice' default='27' display='m_option_hashSize'>"
        "<choice name='25' display='4MB'/><choice name='27' display='16MB'/><choice name='29' "
        "display='64MB'/>"
        "<choice name='31' display='256MB'/><choice name='32' display='512MB'/></option>"
        "<option name='reuse' type='boolean' default='1' display='m_option_reuse'/>"
        "</server>.\n";
    // The second case has CRLF line ends and a final command without a newline, and it still
    // expects two complete replies, one after the other.
    runCases({{"getOptionsInfo", "getOptionsInfo\n", "ok\n" + xml},
              {"getOptionsInfo with CRLF, twice", "getOptionsInfo\r\ngetOptionsInfo",
               "ok\n" + xml + "ok\n" + xml}});
}

TEST(OptionsSession, EverySetOptionsOutcome)
{
    // The third group shows that out-of-range order, extrapolation and hashsize values, unknown or
    // wrongly cased names, and trailing text are all accepted. The error cases show that
    // reduction, representation, trace, zoneFormat and truth values are range checked, and that a
    // name must be followed by a single space. The value 4294967323 would read as 27 if cut to 32
    // bits, and 27 is the advertised hashsize default, so accepting it would look valid; the case
    // expects a refusal instead.
    runCases({
        {"a request of the dot line alone", "setOptions\n.\n", OPTIONS_SET},
        {"every option with a good value",
         "setOptions\norder 2\nreduction 0\nrepresentation 3\nreuse T\ntrace 3\nextrapolation 4\n"
         "zoneFormat 0\nhashsize 32\n.\n",
         OPTIONS_SET},
        {"values the server stores otherwise or ignores",
         "setOptions\norder 7\nextrapolation 5\nhashsize 4\nhashsize 33\nunknown 1\nOrder x\n order x\n"
         "order    1 2\nhashsize 27 junk\n.\n",
         OPTIONS_SET},
        {"CRLF request lines", "setOptions\r\norder 1\r\nreuse F\r\n.\r\nsetOptions\r\n.\r\n",
         OPTIONS_SET + OPTIONS_SET},
        {"option lines of any length", "setOptions\norder " + std::string(50000, ' ') + "1\n.\n",
         OPTIONS_SET},
        {"bad reduction", "setOptions\nreduction 3\n.\n", errorFrame("Invalid reduction")},
        {"bad representation", "setOptions\nrepresentation 4\n.\n", errorFrame("Invalid representation")},
        {"negative representation", "setOptions\nrepresentation -1\n.\n",
         errorFrame("Invalid representation")},
        {"bad truth value", "setOptions\nreuse true\n.\n",
         errorFrame("Protocol violation: T, F, 0 or 1 expected")},
        {"bad trace", "setOptions\ntrace 4\n.\n", errorFrame("Invalid setting for trace option")},
        {"bad zone format", "setOptions\nzoneFormat 2\n.\n", errorFrame("Invalid zone format")},
        {"no integer", "setOptions\norder x\n.\n", errorFrame("Bad integer value")},
        {"an integer beyond 32 bits", "setOptions\nhashsize 4294967323\n.\n",
         errorFrame("Bad integer value")},
        {"a name without a blank", "setOptions\norder\n.\n", errorFrame("Syntax error")},
        {"a name followed by blanks only", "setOptions\norder   \n.\n", errorFrame("Syntax error")},
        {"a tab does not separate", "setOptions\norder\t1\n.\n", errorFrame("Syntax error")},
        {"an empty line", "setOptions\n\n.\n", errorFrame("Syntax error")},
    });
}

TEST(OptionsSession, AFailingLineGivesOneFrameAndTheNextRequestIsIntact)
{
    // After a failing line, the server skips the remaining lines up to the request's own dot line,
    // so the next request is answered normally. A second dot line is read as a command and is
    // refused as unknown. If input ends inside a request, the server replies Syntax error, unless
    // an earlier line had already failed; then that line's message is the only frame.
    runCases({
        {"the lines after the failing one are dropped up to the dot line",
         "setOptions\norder 1\nreduction 9\nversion\nnot a command\n.\nsetOptions\n.\n",
         errorFrame("Invalid reduction") + OPTIONS_SET},
        {"only the request's own dot line ends the dropping", "setOptions\nzoneFormat 5\n.\n.\n",
         errorFrame("Invalid zone format") + unknownCommand(".")},
        {"the end of input inside a request", "setOptions\norder 1\n", errorFrame("Syntax error")},
        {"the end of input after a failing line", "setOptions\ntrace 9\norder 1",
         errorFrame("Invalid setting for trace option")},
        {"the end of input right after the command", "setOptions", errorFrame("Syntax error")},
    });
}
