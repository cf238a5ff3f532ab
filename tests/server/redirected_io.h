#ifndef ZALMIR_TESTS_SERVER_REDIRECTED_IO_H
#define ZALMIR_TESTS_SERVER_REDIRECTED_IO_H

// Standard input read from a string and standard output captured, for as
// long as the object lives, so the server's readers, writers and handlers
// run in-process on exact bytes.

#include <iostream>
#include <sstream>
#include <string>

class RedirectedIo
{
public:
    explicit RedirectedIo(const std::string& input)
        : in(input), oldIn(std::cin.rdbuf(in.rdbuf())), oldOut(std::cout.rdbuf(out.rdbuf()))
    {
        std::cin.clear();
    }
    ~RedirectedIo()
    {
        std::cin.rdbuf(oldIn);
        std::cout.rdbuf(oldOut);
        std::cin.clear();
    }
    RedirectedIo(const RedirectedIo&) = delete;
    RedirectedIo& operator=(const RedirectedIo&) = delete;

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
    std::streambuf* oldIn;
    std::streambuf* oldOut;
};

#endif
