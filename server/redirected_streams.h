#ifndef ZALMIR_SERVER_REDIRECTED_STREAMS_H
#define ZALMIR_SERVER_REDIRECTED_STREAMS_H

#include <iostream>
#include <streambuf>

namespace server
{
    /// Points standard input and output at other stream buffers while it lives,
    /// and gives them back their own buffers afterwards, with standard input in
    /// the state it had. Standard input starts out clear on the new buffer.
    /// Neither buffer is owned; both outlive the object.
    class RedirectedStreams
    {
    public:
        RedirectedStreams(std::streambuf* in, std::streambuf* out)
            : inState(std::cin.rdstate()), oldIn(std::cin.rdbuf(in)), oldOut(std::cout.rdbuf(out))
        {
            std::cin.clear();
        }
        ~RedirectedStreams()
        {
            std::cin.rdbuf(oldIn);
            std::cout.rdbuf(oldOut);
            std::cin.clear(inState);
        }
        RedirectedStreams(const RedirectedStreams&) = delete;
        RedirectedStreams& operator=(const RedirectedStreams&) = delete;

    private:
        std::ios_base::iostate inState;
        std::streambuf* oldIn;
        std::streambuf* oldOut;
    };
}

#endif
