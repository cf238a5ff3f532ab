/*
 * Runs raw input through the server and checks how it frames requests and replies. Each test
 * builds a table of cases, and runCases gives every case its own session. Each session's output
 * must equal the greeting followed by the expected replies, with nothing on standard error and the
 * expected exit status. The cases cover empty and unknown lines, carriage returns, a missing final
 * newline, quit, overlong lines, long sessions and NUL bytes in lines and request bodies.
 */
#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{
    // One session: what names the case in failure messages, input is sent as it stands, and output
    // is compared after the greeting.
    struct Case
    {
        const char* what;
        std::string input;
        std::string output;  ///< after the greeting
        // Every case shown leaves this at 0.
        int exitStatus = 0;
    };

    void runCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            // All cases share one test, so the trace is what tells which case failed.
            SCOPED_TRACE(c.what);
            // A session per case, so a model loaded in one case is never seen by the next.
            const SessionResult result = runSession(c.input);
            EXPECT_EQ(GREETING + c.output, result.output);
            EXPECT_EQ(c.exitStatus, result.exitStatus);
            // Any text on standard error fails the case, even when the replies match.
            EXPECT_EQ("", result.errors);
        }
    }
}

TEST(Framing, GreetingEmptyAndUnknownLines)
{
    runCases({
        {"no input at all", "", ""},
        {"empty lines get no reply", "\n\n\r\n\n", ""},
        {"an unknown line, a dot line, quit with a blank", "hello\n.\nquit \nQUIT\n",
         unknownCommand("hello") + unknownCommand(".") + unknownCommand("quit ") + unknownCommand("QUIT")},
        {"the lines around an unknown one are still served", "version\nversio\nversion\n",
         VERSION_REPLY + unknownCommand("versio") + VERSION_REPLY},
        {"a last line without a newline is answered", "version", VERSION_REPLY},
        {"an unknown last line without a newline", "\nbye", unknownCommand("bye")},
        {"carriage returns are dropped from command lines", "version\r\nver\rsion\r\n",
         VERSION_REPLY + VERSION_REPLY},
        {"quit ends the server without a reply", "version\nquit\nversion\nnope\n", VERSION_REPLY},
        {"quit as the last line without a newline", "quit", ""},
        {"format characters in a line are plain text", "%s%n%x%d\n", unknownCommand("%s%n%x%d")},
        {"zero bytes in a line are kept", "ver\0sion\n"s, unknownCommand("ver\0sion"s)},
    });
}

TEST(Framing, CommandLinesOfAnyLengthGetOneFrameCutAt255)
{
    const std::string line(5000, 'c');
    // The error frame quotes only the first 255 characters. Its ": Unknown command" suffix falls
    // beyond the cut, so the frame is just "error", 255 'c's and ".".
    const std::string cut = "error\n" + line.substr(0, 255) + "\n.\n";
    // Long lines that begin with a command name are no command either.
    const std::string longVersion = "version" + std::string(300, ' ');
    // The 20-million-character line expects the same frame as the 5000-character one: beyond 255
    // characters the reply does not depend on length.
    runCases({
        {"a 19-character line", "abcdefghijklmnopqrs\nversion\n",
         unknownCommand("abcdefghijklmnopqrs") + VERSION_REPLY},
        {"a line of 5000 characters", line + "\nversion\n", cut + VERSION_REPLY},
        {"a line of 20 million characters", line + std::string(20000000, 'd') + "\nversion\n",
         cut + VERSION_REPLY},
        {"a command name followed by blanks", longVersion + "\nversion\n",
         "error\n" + (longVersion + ": Unknown command").substr(0, 255) + "\n.\n" + VERSION_REPLY},
    });
}

TEST(Framing, ManyCommandsInOneSessionAreAllAnswered)
{
    std::string input;
    std::string output;
    for (int i = 0; i < 2000; ++i) {
        // Each round sends a version, a setOptions body ended by its dot line, and an unknown
        // line. That makes 6000 requests; the number in each unknown name makes a dropped or
        // reordered reply show.
        input += "version\nsetOptions\norder 1\n.\nbad" + std::to_string(i) + "\n";
        output += VERSION_REPLY + "ok\n.\n" + unknownCommand("bad" + std::to_string(i));
    }
    runCases({{"a long session", input, output}});
}

// The model library reads a property or a model document as a zero-terminated
// text: "A[] P.A<NUL> || P.B" was once checked as "A[] P.A". A body holding a
// NUL byte is read whole and refused whole; in a line the byte is a character
// like any other.
TEST(Framing, ANulByteNeverCutsARequest)
{
    // loop: P alternates A -> B -> A at x == 1, both locations with x <= 1.
    // counter: A -> B -> C.
    const std::string loaded = lines({"ok", ".", "1", "i .", "t(0) x .", "P", "P", ".", "."});
    // The refusal the server sends for a body holding a NUL byte, in both property and model
    // documents.
    const std::string refused = errorFrame("Protocol violation: NUL byte in request body");
    const std::string satisfied = lines({"ok", "T", "-1 0 "});
    const std::string notSatisfied = lines({"ok", "F", "-1 0 "});
    // Up to its NUL byte this body is the whole counter document.
    const std::string counterThenNul =
        "newXMLSystem2\n" + sourceFile("tests/e2e/models/counter.xml") + "\0<nta>\n</nta>\n.\n"s;
    // The reply to getInitialState for the loop model with the default zone format: two bound
    // rows.
    const std::string initialState =
        "ok\n0\n.\n" + lines({"0", "1", "0", "."}) + lines({"1", "0", "2", "."}) + ".\n0\n.\n";
    // The same state after "zoneFormat 0\0" is read as value 0: four bound rows.
    const std::string initialStateEveryBound = "ok\n0\n.\n" + lines({"0", "0", "0", "."})
                                               + lines({"0", "1", "0", "."}) + lines({"1", "0", "2", "."})
                                               + lines({"1", "1", "0", "."}) + ".\n0\n.\n";
    // In the last case, ".\0" is no terminating dot line, so the state is refused. The lines after
    // it are then read as commands and each gets an unknown-command frame.
    runCases({
        {"a property: refused whole, and the text without the byte holds",
         loadModel("loop") + modelCheck("A[] P.A\0 || P.B"s) + modelCheck("A[] P.A || P.B")
             + modelCheck("A[] P.A"),
         loaded + refused + satisfied + notSatisfied},
        {"a property before any model: its body is read whole first", "modelCheck\nA[]\0\nP.A\n.\nversion\n"s,
         errorFrame("No system received") + VERSION_REPLY},
        {"a model document: refused whole, the previous model stays",
         loadModel("loop") + counterThenNul + modelCheck("A[] P.A || P.B") + "getInitialState\n",
         loaded + refused + satisfied + initialState},
        {"a model document before any model: none is loaded", counterThenNul + "getInitialState\n",
         refused + errorFrame("No system received")},
        {"a command line: no command, quoted whole", "version\0\nquit\0\n\0\nversion\n"s,
         unknownCommand("version\0"s) + unknownCommand("quit\0"s) + unknownCommand("\0"s) + VERSION_REPLY},
        {"option lines: a name holding the byte is unknown, a value is read up to it",
         loadModel("loop") + setOption("zoneFormat\0 0"s) + "getInitialState\n" + setOption("zoneFormat 0\0"s)
             + "getInitialState\n" + setOption("reuse \0"s),
         loaded + OPTIONS_SET + initialState + OPTIONS_SET + initialStateEveryBound
             + errorFrame("Protocol violation: T, F, 0 or 1 expected")},
        {"state lines: a dot line holding the byte ends nothing",
         loadModel("loop") + "getTransitions\n" + lines({"0", ".\0"s, ".", "0", "."}),
         loaded + errorFrame("No terminating . after control state") + unknownCommand(".")
             + unknownCommand("0") + unknownCommand(".")},
    });
}
