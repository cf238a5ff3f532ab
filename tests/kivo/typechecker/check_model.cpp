// Loads an XML model file through the type checker's entry point and prints
// every recorded diagnostic, one per line:
//   error|warning <element path> <line>:<column> <line>:<column> <message>
// ("-" stands for an empty path). Errors come before warnings, each in the
// order recorded. Exit status: 0 when the model was read, 1 when the reader
// failed or threw, 2 on wrong usage.

#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"

#include <cstdio>
#include <exception>
#include <iostream>

namespace
{
    void print(const char* kind, const KIVO::error_t& e)
    {
        std::cout << kind << ' ' << (e.path().empty() ? "-" : e.path()) << ' ' << e.startLine() << ':'
                  << e.startColumn() << ' ' << e.endLine() << ':' << e.endColumn() << ' ' << e.message
                  << '\n';
    }
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " model.xml\n";
        return 2;
    }
    KIVO::TimedAutomataSystem system;
    int status = 0;
    try {
        status = parseSystemXmlFile(argv[1], &system, true) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cout << "exception " << e.what() << '\n';
        status = 1;
    }
    for (const KIVO::error_t& e : system.getErrors()) {
        print("error", e);
    }
    for (const KIVO::error_t& e : system.getWarnings()) {
        print("warning", e);
    }
    return status;
}
