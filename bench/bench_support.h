// Helpers the benchmarks of the state stores and lists share.

#pragma once

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/data_allocator.h"

namespace bench
{
    /// The number of states the environment variable asks for, or a million
    /// when it is unset or not a positive number.
    inline size_t stateCountFrom(const char* variable)
    {
        const char* text = std::getenv(variable);
        long value = text != nullptr ? std::atol(text) : 0;
        return value > 0 ? static_cast<size_t>(value) : size_t(1000000);
    }

    /// The allocator's own figure of the memory handed out and not returned.
    inline double allocatedBytes(const base::DataAllocator& allocator)
    {
        std::ostringstream out;
        allocator.printStats(out);
        std::string text = out.str();
        const std::string label = "Memory allocated";
        size_t at = text.find(label);
        if (at == std::string::npos) {
            return 0;
        }
        at = text.find(':', at);
        return std::strtod(text.c_str() + at + 1, nullptr);
    }
}
