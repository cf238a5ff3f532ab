// serve on a session of its own: what in-process harnesses run instead of
// the real server's standard input and output.

#include "server/command_loop.h"
#include "server/model_checker_cache.h"
#include "server/server_state.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

using server::modelCheckerCache;
using server::serve;
using server::serverStateIsReleased;

namespace
{
    struct CountedObject : base::Object
    {
        explicit CountedObject(int& destroyed) : destroyed(destroyed) {}
        ~CountedObject() override { ++destroyed; }
        int& destroyed;
    };
}

TEST(Session, RunsOnItsOwnStreamsAndQuitEndsOnlyTheSession)
{
    std::streambuf* const stdinBuffer = std::cin.rdbuf();
    std::streambuf* const stdoutBuffer = std::cout.rdbuf();
    std::cin.setstate(std::ios::eofbit);  // as after the real input ended

    int destroyed = 0;
    modelCheckerCache().hold(base::Ref<base::Object>(new CountedObject(destroyed)));
    std::istringstream first("nope\nquit\nversion\n");
    std::ostringstream firstReply;
    EXPECT_EQ(0, serve(first, firstReply));
    EXPECT_EQ("ok\n.\nerror\nnope: Unknown command\n.\n", firstReply.str());
    EXPECT_EQ(1, destroyed);
    EXPECT_TRUE(serverStateIsReleased());

    // The process's streams are back as they were, and a second session
    // starts afresh after the first one's "quit".
    EXPECT_EQ(stdinBuffer, std::cin.rdbuf());
    EXPECT_EQ(stdoutBuffer, std::cout.rdbuf());
    EXPECT_TRUE(std::cin.eof());
    std::cin.clear();

    std::istringstream second("setOptions\nreduction 7\n.\nversion");
    std::ostringstream secondReply;
    EXPECT_EQ(0, serve(second, secondReply));
    const std::string reply = secondReply.str();
    EXPECT_EQ(0u, reply.find("ok\n.\nerror\nInvalid reduction\n.\nok\nZALMIR version ")) << reply;
    EXPECT_TRUE(serverStateIsReleased());
}
