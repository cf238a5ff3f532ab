// The server harness bounds what one session may make the engine do, so that
// a short input takes milliseconds, not seconds: past a bound a check answers
// as the server answers a query that does not compile ("E"), a search stops,
// and the next session starts afresh.

#include "compiler/compiler.h"
#include "fuzz/harness_server.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    std::string session(const std::string& requests)
    {
        return std::string("newXMLSystem2\n") + zalmir_fuzz::SESSION_MODEL + ".\n" + requests;
    }

    std::string check(const std::string& property)
    {
        return "modelCheck\n" + property + "\n.\n";
    }

    std::string repeated(const std::string& text, int times)
    {
        std::string all;
        for (int i = 0; i < times; ++i) {
            all += text;
        }
        return all;
    }

    /// The verdict letters of a session's checks, in order.
    std::string verdicts(const std::string& output)
    {
        std::string letters;
        for (std::size_t at = output.find("ok\n"); at != std::string::npos;
             at = output.find("ok\n", at + 1)) {
            const std::size_t letter = at + 3;
            if (letter + 1 < output.size() && output[letter + 1] == '\n'
                && std::string("TFME").find(output[letter]) != std::string::npos) {
                letters += output[letter];
            }
        }
        return letters;
    }

    /// True when the letters match the pattern, where '?' stands for the
    /// answer of a search the state budget stopped (which means nothing).
    bool matches(const std::string& letters, const std::string& pattern)
    {
        if (letters.size() != pattern.size()) {
            return false;
        }
        for (std::size_t i = 0; i < letters.size(); ++i) {
            if (pattern[i] != '?' && pattern[i] != letters[i]) {
                return false;
            }
        }
        return true;
    }
}

TEST(ServerHarnessBudget, ChecksPastABoundAreRefusedAndEverySessionStartsAfresh)
{
    const struct
    {
        const char* bound;
        std::string requests;
        const char* verdicts;
    } cases[] = {
        {"unrolled copies: 1024 are checked, 1025 refused (the compiler's own limit is 65536)",
         check("E<> forall (i : int[1,1024]) id != i + 2") + check("E<> forall (i : int[0,1024]) id != i + 2")
             + check("E<> P1.cs"),
         "TET"},
        {"query weight: a clock difference bounded by a meta integer keeps 65536 bounds apart",
         check("E<> P1.x - P2.x < m") + check("E<> P1.x - P2.x < 3"), "ET"},
        {"query budget: each check compiles its query of 600 constraints twice",
         repeated(check("E<> forall (i : int[1,600]) P1.x - P2.x <= i"), 5), "TTTEE"},
        {"checks: 16 in a session", repeated(check("E<> P1.A"), 17), "TTTTTTTTTTTTTTTTE"},
        {"states: the whole state space once, then the rest of the budget",
         repeated(check("A[] not deadlock"), 2), "T?"},
        {"states: searches of an infinite zone graph and a liveness search stop",
         "setOptions\nextrapolation 1\n.\n" + check("E<> P1.x > 1000000") + check("E[] P1.A")
             + check("P1.A --> P1.cs") + check("E<> P1.A"),
         "????"},
        {"a new session after all the others", check("E<> P1.cs"), "T"},
    };
    // In this order every session follows one that spent a budget.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        const std::string letters = verdicts(zalmir_fuzz::runServerSession(session(c.requests)));
        EXPECT_TRUE(matches(letters, c.verdicts)) << letters << " instead of " << c.verdicts;
        EXPECT_EQ(compiler::Compiler::MAX_UNROLLED_COPIES, compiler::Compiler::unrolledCopiesLimit());
    }
}
