// Expressions up to and past the depth limit through the real server: a
// flat chain of any length gets its diagnostic or error frame and the
// server answers the next command; up to the limit, every kind of query
// is answered as its one-term form is.

#include "kivo/deep_expressions.h"
#include "server_process.h"
#include "session_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using KIVO::MAX_EXPRESSION_DEPTH;
using zalmir_test::TOO_DEEP;

namespace
{

    std::string repeated(const std::string& first, const std::string& part, uint32_t count)
    {
        std::string text = first;
        for (uint32_t i = 0; i < count; ++i) {
            text += part;
        }
        return text;
    }

    /// The request that loads the model of the README's first session,
    /// with one of its texts replaced.
    std::string readmeModel(const std::string& text = "", const std::string& replacement = "")
    {
        const std::string session = sourceFile("examples/session.txt");
        std::string load = session.substr(0, session.find("setOptions"));
        if (!text.empty()) {
            load.replace(load.find(text), text.size(), replacement);
        }
        return load;
    }
    const std::string README_MODEL_LOADED = lines({"ok", ".", "1", "i .", "t(0) x .", "P", "P", ".", "."});
}

// Regression: 50,000 terms in a query ended the server with a stack
// overflow and no reply, so the front end saw the end of its output.
TEST(ExpressionDepth, ALongQueryIsAnErrorFrameAndTheServerGoesOn)
{
    const std::string query = "E<> " + repeated("true", " || true", 50000);
    EXPECT_EQ(runQuietly(readmeModel() + modelCheck(query) + VERSION),
              GREETING + README_MODEL_LOADED + errorFrame(TOO_DEEP) + VERSION_REPLY);
}

// Regression: the same in a model's declarations or a guard ended the
// server while it read the model.
TEST(ExpressionDepth, ALongModelTextIsItsDiagnosticAndTheServerGoesOn)
{
    struct Case
    {
        std::string text;    // of the README model, replaced by prefix, first,
        std::string prefix;  // part 20,000 times, suffix
        std::string first;
        std::string part;
        std::string suffix;
        uint32_t partsAtTheError;  // the part that makes the tree too deep
        std::string path;
        uint32_t column;  // where first begins, counted from 1
    };
    const std::vector<Case> cases = {
        {"clock x;", "clock x; const int N = ", "0", "+1", ";", MAX_EXPRESSION_DEPTH, "/nta/declaration", 31},
        {"x &gt;= 3", "", "i == 0", " || i == 0", "", MAX_EXPRESSION_DEPTH - 1,
         "/nta/template[1]/transition[2]/label[1]", 1},
    };
    for (const Case& c : cases) {
        const std::string load = readmeModel(c.text, c.prefix + repeated(c.first, c.part, 20000) + c.suffix);
        // The error spans the chain up to the end of the part that made it
        // too deep; the model is refused and the server answers "version".
        const size_t end = c.column + c.first.size() + c.partsAtTheError * c.part.size();
        const std::string refusal =
            lines({"ok", "error", c.path + ".", "1 " + std::to_string(c.column) + " 1 " + std::to_string(end),
                   doubleDots(TOO_DEEP) + ".", ".", "0"});
        EXPECT_EQ(runQuietly(load + VERSION), GREETING + refusal + VERSION_REPLY) << c.path;
    }
}

// Every walk of every stage over trees at the limit: the model has one in
// every place, and each query at the limit is answered (verdict and trace)
// exactly as its one-term form over the model of one-term forms; one level
// more is an error frame.
TEST(ExpressionDepth, QueriesAtTheLimitAreAnsweredAsTheirOneTermForms)
{
    struct Query
    {
        const char* quantifier;  // with its space; "" for first --> first
        const char* first;
        uint32_t firstDepth;
        const char* part;  // adds a level, and nothing to the meaning
        const char* verdict;
    };
    const std::vector<Query> queries = {
        {"E<> ", "P1.B", 2, " || P1.B", "T"},
        {"E<> ", "P1.B && x > 1", 3, " && x > 1", "T"},  // a trace to a clock constraint
        {"A[] ", "i == 0", 2, " && i == 0", "T"},
        {"A[] ", "x <= 5 || P1.B", 3, " || P1.B", "T"},
        {"E<> ", "deadlock", 1, " || deadlock", "F"},
        {"A[] ", "not deadlock", 2, " and not deadlock", "T"},
        {"E[] ", "P1.A || P1.B", 3, " || P1.B", "T"},
        {"A<> ", "P1.B", 2, " || P1.B", "T"},
        {"", "P1.A", 2, " || P1.A", "T"},
    };
    // The path quantifier (or the leads-to) sits over the chain(s).
    auto query = [](const Query& q, uint32_t depth) {
        const std::string chain = repeated(q.first, q.part, depth == 0 ? 0 : depth - 1 - q.firstDepth);
        return q.quantifier + chain + (*q.quantifier == 0 ? " --> " + chain : "");
    };

    std::string oneTerm =
        setOption("trace 1") + xmlSystem(zalmir_test::deepModel("", 0, zalmir_test::DEEP_PLACES, 0));
    std::string atTheLimit = setOption("trace 1") + xmlSystem(zalmir_test::deepModel());
    std::string pastTheLimit;
    std::vector<std::string> verdicts;
    for (const Query& q : queries) {
        oneTerm += modelCheck(query(q, 0));
        atTheLimit += modelCheck(query(q, MAX_EXPRESSION_DEPTH));
        pastTheLimit += modelCheck(query(q, MAX_EXPRESSION_DEPTH + 1));
        verdicts.push_back(q.verdict);
    }
    std::string expected = runQuietly(oneTerm);

    // The verdict letters follow the "ok" of each query's reply.
    std::vector<std::string> letters;
    for (size_t at = expected.find("ok\n"); at != std::string::npos; at = expected.find("ok\n", at + 1)) {
        const std::string line = expected.substr(at + 3, expected.find('\n', at + 3) - at - 3);
        if (line == "T" || line == "F" || line == "M" || line == "E") {
            letters.push_back(line);
        }
    }
    EXPECT_EQ(letters, verdicts);

    // The model's description shows the process's argument as its text.
    const std::string argument = "P1\nP\nk\n0.\n";
    expected.replace(expected.find(argument), argument.size(),
                     "P1\nP\nk\n" + zalmir_test::DEEP_PLACES.back().text(MAX_EXPRESSION_DEPTH) + ".\n");

    std::string frames;
    for (size_t i = 0; i < queries.size(); ++i) {
        frames += errorFrame(TOO_DEEP);
    }
    EXPECT_EQ(runQuietly(atTheLimit + pastTheLimit + VERSION), expected + frames + VERSION_REPLY);
}
