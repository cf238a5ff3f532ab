/*
 * Records where each line of model text begins in the global position numbering, finds the entry
 * that covers a position by binary search, and renders resolved errors. Entries must arrive in
 * non-decreasing position order, since find and lookup depend on that order.
 */
#include "kivo/position_table.h"

#include <cstdint>
#include <iostream>
#include <stdexcept>

namespace KIVO
{
    void PositionTable::add(uint32_t position, int32_t offset, int32_t line, const std::string& path)
    {
        if (!entries.empty() && entries.back().position > position) {
            throw std::logic_error("Positions must be monotonically increasing");
        }
        entries.emplace_back(position, offset, line, path);
        // The extent is signed but positions are unsigned. A position of 3000000000 would wrap to
        // a negative int32, so it is clamped to INT32_MAX.
        extend(position > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(position));
    }

    const position_entry_t& PositionTable::find(uint32_t position) const
    {
        if (entries.empty()) {
            throw std::logic_error("No positions have been added");
        }
        return lookup(position, 0, static_cast<uint32_t>(entries.size()));
    }

    const position_entry_t& PositionTable::lookup(uint32_t position, uint32_t lo, uint32_t hi) const
    {
        // Unsigned on purpose: the end -1 of the "no position" range must
        // resolve to the last entry. The 64-bit sum cannot overflow.
        while (hi > lo + 1) {
            uint32_t mid = static_cast<uint32_t>((static_cast<uint64_t>(lo) + hi) >> 1);
            // Using <= moves lo to the last of several entries that share a position. lo only ever
            // moves onto entries at or below position, so when every entry lies above it, lo stays
            // 0 and the first entry is returned.
            if (entries[mid].position <= position) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return entries[lo];
    }

    void PositionTable::dump() const
    {
        for (const position_entry_t& entry : entries) {
            std::cout << entry.position << ' ' << entry.offset << ' ' << entry.line << ' ' << entry.path
                      << '\n';
        }
        std::cout.flush();
    }

    std::ostream& operator<<(std::ostream& out, const error_t& error)
    {
        out << error.message;
        // The " in path" part is left out for texts that have no element path.
        if (!error.start.path.empty()) {
            out << " in " << error.start.path;
        }
        return out << " at line " << error.startLine() << " column " << error.startColumn() << " to line "
                   << error.endLine() << " column " << error.endColumn();
    }
}
