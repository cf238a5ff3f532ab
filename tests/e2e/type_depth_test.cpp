// Types up to and past the depth limit through the real server: a chain of
// type definitions of any length gets its diagnostic and the server
// answers the next command; a model with a type at the limit in every
// place is answered as the same model of shallow types.

#include "kivo/deep_types.h"
#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zalmir_test::TYPE_TOO_DEEP;

// Regression: some 60,000 type definitions, each made from the one before,
// ended the server with a stack overflow and no reply while it read the
// model, so the front end saw the end of its output.
TEST(TypeDepth, ALongChainOfTypesIsItsDiagnosticAndTheServerGoesOn)
{
    struct Case
    {
        const char* first;      // defines T0
        const char* link;       // defines T@n from T@p, 60,000 times
        const char* refusedIn;  // the definition where the type grows too deep
        const char* refused;    // the text of the error's range in it
    };
    const std::vector<Case> cases = {
        {"typedef int T0;", " typedef T@p T@n;", "typedef T998 T999;", "T998"},
        {"typedef int T0;", " typedef T@p T@n[1];", "typedef T499 T500[1];", "T499"},
        {"typedef struct { int x; bool b; } T0;", " typedef struct { int x; T@p y; } T@n;",
         "typedef struct { int x; T498 y; } T499;", "struct { int x; T498 y; }"},
        {"typedef int T0;", " typedef const T@p T@n;", "typedef const T499 T500;", "const T499"},
    };
    const std::string session = sourceFile("examples/session.txt");
    const std::string readmeDeclarations = "int i; clock x;";
    for (const Case& c : cases) {
        std::string declarations = readmeDeclarations + " " + c.first;
        for (uint32_t k = 1; k <= 60000; ++k) {
            declarations += zalmir_test::fillNames(c.link, std::to_string(k - 1), std::to_string(k));
        }
        std::string load = session.substr(0, session.find("setOptions"));
        load.replace(load.find(readmeDeclarations), readmeDeclarations.size(), declarations);

        // The declarations are the first line of their text; the model is
        // refused and the server answers "version".
        const size_t column = declarations.find(c.refusedIn) + std::string(c.refusedIn).find(c.refused) + 1;
        const size_t end = column + std::string(c.refused).size();
        const std::string refusal = lines({"ok", "error", "/nta/declaration.",
                                           "1 " + std::to_string(column) + " 1 " + std::to_string(end),
                                           doubleDots(TYPE_TOO_DEEP) + ".", ".", "0"});
        EXPECT_EQ(runQuietly(load + VERSION), GREETING + refusal + VERSION_REPLY) << c.refused;
    }
}

// Every walk of every stage over type trees at the limit, the server's
// description of the model's variables among them: the queries over the
// model with a type at the limit in every place are answered as over the
// same model whose places take the first type of their chains.
TEST(TypeDepth, AModelWithTypesAtTheLimitIsAnsweredAsItsShallowForm)
{
    const std::vector<std::string> queries = {"E<> P1.B", "E<> i == 2", "E<> i == 3",
                                              "A[] g1 == g2 && a1 == a2"};
    std::string checks;
    for (const std::string& q : queries) {
        checks += modelCheck(q);
    }
    const std::string shallow =
        runQuietly(xmlSystem(zalmir_test::deepTypesModel("", 0, 0)) + checks + VERSION);
    const std::string deep = runQuietly(xmlSystem(zalmir_test::deepTypesModel()) + checks + VERSION);

    // The replies after the model's description: it ends where the first
    // query's reply begins.
    const std::string firstReply = "\n.\n.\nok\n";
    const size_t shallowChecks = shallow.find(firstReply);
    const size_t deepChecks = deep.find(firstReply);
    ASSERT_NE(shallowChecks, std::string::npos) << shallow;
    ASSERT_NE(deepChecks, std::string::npos) << deep.substr(0, 200);
    EXPECT_EQ(deep.substr(deepChecks), shallow.substr(shallowChecks));
    EXPECT_EQ(shallow.substr(shallowChecks),
              "\n.\n.\n"
                  + lines({"ok", "T", "-1 0 ", "ok", "T", "-1 0 ", "ok", "F", "-1 0 ", "ok", "T", "-1 0 "})
                  + VERSION_REPLY);
}
