#ifndef ZALMIR_TESTS_SERVER_REDIRECTED_IO_H
#define ZALMIR_TESTS_SERVER_REDIRECTED_IO_H

// Standard input read from a string and standard output captured, for as
// long as the object lives, so the server's readers, writers and handlers
// run in-process on exact bytes.

#include "server/redirected_streams.h"

#include <iostream>
#include <sstream>
#include <string>

class RedirectedIo
{
public:
    explicit RedirectedIo(const std::string& input) : in(input), streams(in.rdbuf(), out.rdbuf()) {}

    /// Everything written to standard output so far.
    std::string output() const { return out.str(); }

    /// The input not read yet.
    std::string rest()
    {
        std::cin.clear();
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return rest;
    }

private:
    std::istringstream in;
    std::ostringstream out;
    server::RedirectedStreams streams;  ///< last: the streams are restored before in and out go
};

#endif
