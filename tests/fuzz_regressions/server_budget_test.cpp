// The server harness bounds what one session may make the checker do, so that
// a short input cannot run for minutes; past a bound it must answer as the
// server answers, and the next session must start afresh.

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
}

TEST(ServerHarnessBudget, QueriesPastTheSessionsBudgetAreRefusedAndTheNextSessionStartsAfresh)
{
    // 60,000 constraints each time the query compiles: the first check
    // starts both its compiles within the budget and passes it, so the
    // second check is refused (an error verdict), and so is every later
    // query of the session.
    const std::string large = "E<> forall (i : int[0,59999]) P1.x - P2.x < i";
    EXPECT_EQ("TEE", verdicts(zalmir_fuzz::runServerSession(
                         session(check(large) + check(large) + check("E<> P1.cs")))));
    EXPECT_EQ("T", verdicts(zalmir_fuzz::runServerSession(session(check("E<> P1.cs")))));
}
