// Exhausted memory inside a request gives the out-of-memory frame and the
// server keeps answering. Every operator new of this executable can be made
// to fail, so the server's output goes to a fixed buffer that never allocates.

#include "dbm/failing_new.h"
#include "server/command_loop.h"
#include "server/redirected_streams.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

using server::RedirectedStreams;
using server::serve;

namespace
{
    class FixedBuffer : public std::streambuf
    {
    public:
        FixedBuffer() { setp(bytes, bytes + sizeof bytes); }
        std::string text() const { return std::string(pbase(), pptr()); }

    private:
        char bytes[4096];
    };
}

TEST(OutOfMemory, AnOverlongOptionLineGivesOneFrameAndTheServerGoesOn)
{
    // Names of up to 15 characters fit in a string without allocating, so
    // only the long option line needs memory.
    std::istringstream input("setOptions\norder " + std::string(200, '1') + "\nreduction 1\n.\nversion\n");
    FixedBuffer output;
    int status = -1;
    {
        const RedirectedStreams streams(input.rdbuf(), &output);
        failAllocations = true;
        status = serve();
        failAllocations = false;
    }
    EXPECT_EQ(0, status);
    const std::string text = output.text();
    EXPECT_EQ(0u, text.rfind("ok\n.\n"
                             "error\nOut of memory. See \nhttps://zalmir.example.org/help/out-of-memory\n"
                             "for more information.\n.\n"
                             "ok\nZALMIR version ",
                             0))
        << text;
    EXPECT_EQ(" -- server...\n", text.substr(text.size() - 14)) << text;
}
