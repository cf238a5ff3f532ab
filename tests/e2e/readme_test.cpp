// The README's protocol reference against the real server: a row for every
// command and for every option, and for each option the server's own answer
// to a value out of range.

#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    /// The README's section "Protocol reference", up to the next section.
    std::string protocolReference()
    {
        const std::string readme = sourceFile("README.md");
        const std::size_t start = readme.find("\n## Protocol reference\n");
        if (start == std::string::npos) {
            return "";
        }
        return readme.substr(start, readme.find("\n## ", start + 1) - start);
    }

    /// The table row of name, or "" when there is none.
    std::string row(const std::string& reference, const std::string& name)
    {
        const std::size_t start = reference.find("\n| `" + name + "` |");
        if (start == std::string::npos) {
            return "";
        }
        return reference.substr(start + 1, reference.find('\n', start + 1) - start - 1);
    }
}

TEST(Readme, TheProtocolReferenceHasARowForEveryCommand)
{
    const std::string reference = protocolReference();
    ASSERT_NE("", reference) << "the README has no protocol reference";
    for (const char* command : {"version", "getOptionsInfo", "setOptions", "newXMLSystem2", "modelCheck",
                                "getInitialState", "getTransitions", "quit"}) {
        SCOPED_TRACE(command);
        EXPECT_NE("", row(reference, command));
        const SessionResult result = runSession(std::string(command) + "\n");
        EXPECT_EQ(std::string::npos, result.output.find("Unknown command")) << result.output;
    }
}

TEST(Readme, TheProtocolReferenceHasTheServersAnswerForEveryOption)
{
    const std::string reference = protocolReference();
    ASSERT_NE("", reference) << "the README has no protocol reference";
    // Every advertised option, and the one that is not advertised.
    const std::string info = runSession("getOptionsInfo\n").output;
    std::vector<std::string> options = {"zoneFormat"};
    const std::string tag = "<option name='";
    for (std::size_t at = info.find(tag); at != std::string::npos; at = info.find(tag, at + 1)) {
        const std::size_t name = at + tag.size();
        options.push_back(info.substr(name, info.find('\'', name) - name));
    }
    EXPECT_EQ(8u, options.size()) << info;
    for (const std::string& option : options) {
        SCOPED_TRACE(option);
        const std::string line = row(reference, option);
        EXPECT_NE("", line);
        // A value out of range is refused with a message the row quotes, or
        // accepted, and then the row quotes none.
        const std::string reply = runSession(setOption(option + " 99")).output.substr(GREETING.size());
        if (reply == OPTIONS_SET) {
            EXPECT_EQ(std::string::npos, line.find('"')) << line;
        } else {
            const std::string message = reply.substr(6, reply.size() - 9);  // between "error\n" and "\n.\n"
            EXPECT_EQ(errorFrame(message), reply);
            EXPECT_NE(std::string::npos, line.find('"' + message + '"')) << line;
        }
    }
}
