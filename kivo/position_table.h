#ifndef ZALMIR_KIVO_POSITION_TABLE_H
#define ZALMIR_KIVO_POSITION_TABLE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace KIVO
{
    /// Where one line of model text begins in the global character numbering
    /// shared by every text the scanner reads.
    struct position_entry_t
    {
        uint32_t position = 0;  ///< global position at which the line begins
        int32_t offset = 0;     ///< offset within the current text when the entry was made
        int32_t line = 0;       ///< line within the text, 1 for the first
        std::string path;       ///< element path of the text; empty when it has none

        position_entry_t() = default;
        position_entry_t(uint32_t position, int32_t offset, int32_t line, std::string path)
            : position(position), offset(offset), line(line), path(std::move(path))
        {
        }
    };

    /// Maps global text positions back to element path, line and column.
    /// Invariant: entry positions never decrease; the table only grows.
    ///
    /// The table also keeps how far its model's texts have been numbered
    /// (its extent): the texts of one model are numbered on their own, from
    /// 0, so a long-running process never runs out of positions and the
    /// positions of a model do not depend on what else the process read.
    class PositionTable
    {
    public:
        /// Appends an entry. Throws std::logic_error "Positions must be
        /// monotonically increasing" (table unchanged) when position is below
        /// the last entry's; an equal position is accepted. The extent grows
        /// to the position (at most INT32_MAX).
        void add(uint32_t position, int32_t offset, int32_t line, const std::string& path);

        /// The furthest position the model's texts have reached: 0 before
        /// the first text; the next text starts one past it.
        int32_t extent() const { return reach; }
        /// The model's texts have reached `position`; the extent never goes back.
        void extend(int32_t position)
        {
            if (position > reach) {
                reach = position;
            }
        }

        /// The last entry at or before position (positions compared unsigned,
        /// so -1 resolves to the last entry); the first entry for a position
        /// below every entry. Throws std::logic_error "No positions have been
        /// added" when the table is empty. The reference stays valid until
        /// the next add.
        const position_entry_t& find(uint32_t position) const;

        /// Binary search behind find over entries [lo, hi).
        /// Requires: lo < hi <= size().
        const position_entry_t& lookup(uint32_t position, uint32_t lo, uint32_t hi) const;

        /// Writes every entry to standard output, one per line:
        /// "position offset line path".
        void dump() const;

        size_t size() const { return entries.size(); }
        bool empty() const { return entries.empty(); }

    private:
        std::vector<position_entry_t> entries;
        int32_t reach = 0;
    };

    /// One recorded error or warning, its range already resolved through the
    /// position table. Columns derived from it count from 0.
    struct error_t
    {
        position_entry_t start;  ///< entry found for startPosition
        position_entry_t end;    ///< entry found for endPosition
        int32_t startPosition = 0;
        int32_t endPosition = 0;
        std::string message;

        error_t() = default;
        error_t(position_entry_t start, position_entry_t end, int32_t startPosition, int32_t endPosition,
                std::string message)
            : start(std::move(start)), end(std::move(end)), startPosition(startPosition),
              endPosition(endPosition), message(std::move(message))
        {
        }

        /// False for the range (0, -1), which marks a fault that belongs to
        /// no source text (the priority order of the channels, say); the
        /// lines and columns derived from such a record mean nothing.
        bool hasPosition() const { return !(startPosition == 0 && endPosition == -1); }
        const std::string& path() const { return start.path; }
        int32_t startLine() const { return start.line; }
        int32_t endLine() const { return end.line; }
        /// startPosition - start.position; negative for a position before the first entry.
        int64_t startColumn() const
        {
            return static_cast<int64_t>(startPosition) - static_cast<int64_t>(start.position);
        }
        /// endPosition - end.position.
        int64_t endColumn() const
        {
            return static_cast<int64_t>(endPosition) - static_cast<int64_t>(end.position);
        }
    };

    /// "message[ in path] at line L column C to line L column C", columns from 0,
    /// no line break.
    std::ostream& operator<<(std::ostream& out, const error_t& error);
}

#endif
