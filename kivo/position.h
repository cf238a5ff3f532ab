#ifndef ZALMIR_KIVO_POSITION_H
#define ZALMIR_KIVO_POSITION_H

#include <cstdint>

namespace KIVO
{
    /// Source range of a type or expression: two global text positions as
    /// numbered by the scanner and resolved by the position table.
    /// The pair (0, -1) means that no position is set.
    struct position_t
    {
        int32_t start;
        int32_t end;

        position_t() : start(0), end(-1) {}
        position_t(int32_t start, int32_t end) : start(start), end(end) {}

        /// False for the unset pair (0, -1).
        bool isSet() const { return !(start == 0 && end == -1); }

        bool operator==(const position_t& other) const { return start == other.start && end == other.end; }
        bool operator!=(const position_t& other) const { return !(*this == other); }
    };
}

#endif
