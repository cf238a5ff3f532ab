#ifndef ZALMIR_TESTS_KIVO_RECORDED_TEXTS_H
#define ZALMIR_TESTS_KIVO_RECORDED_TEXTS_H

// What a system recorded, as plain texts a test can compare with an
// expected list or set.

#include "kivo/position_table.h"
#include "kivo/symbols.h"

#include <set>
#include <string>
#include <vector>

namespace zalmir_test
{
    /// The messages of the recorded errors (or warnings), in recorded order.
    inline std::vector<std::string> messages(const std::vector<KIVO::error_t>& recorded)
    {
        std::vector<std::string> texts;
        for (const KIVO::error_t& e : recorded) {
            texts.push_back(e.message);
        }
        return texts;
    }

    /// The names of the symbols, sorted and without repeats.
    inline std::set<std::string> names(const std::set<KIVO::symbol_t>& symbols)
    {
        std::set<std::string> result;
        for (const KIVO::symbol_t& s : symbols) {
            result.insert(s.getName());
        }
        return result;
    }
}

#endif
