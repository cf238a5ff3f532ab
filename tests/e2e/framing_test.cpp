#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace
{
    struct Case
    {
        const char* what;
        std::string input;
        std::string output;  ///< after the greeting
        int exitStatus = 0;
    };

    void runCases(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const SessionResult result = runSession(c.input);
            EXPECT_EQ(GREETING + c.output, result.output);
            EXPECT_EQ(c.exitStatus, result.exitStatus);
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
    const std::string cut = "error\n" + line.substr(0, 255) + "\n.\n";
    // Long lines that begin with a command name are no command either.
    const std::string longVersion = "version" + std::string(300, ' ');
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
        input += "version\nsetOptions\norder 1\n.\nbad" + std::to_string(i) + "\n";
        output += VERSION_REPLY + "ok\n.\n" + unknownCommand("bad" + std::to_string(i));
    }
    runCases({{"a long session", input, output}});
}
