#ifndef ZALMIR_MODEL_TABLES_H
#define ZALMIR_MODEL_TABLES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/check.h"

namespace model
{
    /// The process-wide tables of the loaded model: clocks, integer variables,
    /// meta variables and channels. Every part of the verifier reads them by
    /// index. The compiler fills them while it compiles declarations; the
    /// engine's reset (resetModelTables) empties them before the next model, so
    /// no index survives from one model to the next.
    ///
    /// The tables are built on first use and never torn down. Single-threaded.

    /// A small owned array of int32 values: a state's integer or meta values,
    /// in the order of the corresponding VariableInfo.
    class ValueArray
    {
    public:
        ValueArray() = default;
        ~ValueArray() { release(); }
        ValueArray(const ValueArray&) = delete;
        ValueArray& operator=(const ValueArray&) = delete;

        /// Room for count values, not initialised (earlier values are freed).
        void allocate(uint32_t count);
        /// Frees the values; the array becomes empty.
        void release();
        /// Copies other's values; an array of another length is reallocated first.
        void assign(const ValueArray& other);

        /// True when both hold the same count and the same values.
        bool operator==(const ValueArray& other) const;
        bool operator!=(const ValueArray& other) const { return !(*this == other); }

        uint32_t getCount() const { return count; }
        int32_t* getValues() { return values; }
        const int32_t* getValues() const { return values; }
        /// Requires: i < getCount().
        int32_t& operator[](uint32_t i)
        {
            ZALMIR_CHECK(i < count);
            return values[i];
        }
        int32_t operator[](uint32_t i) const
        {
            ZALMIR_CHECK(i < count);
            return values[i];
        }

    private:
        uint32_t count = 0;
        int32_t* values = nullptr;
    };

    struct ClockEntry
    {
        int32_t index;  ///< the entry's own position
        std::string name;
    };

    /// The clock table. A clock's index is its position and the number of
    /// entries is the dimension of every DBM; entry 0 is the reference clock
    /// ("t(0)", declared first by every model).
    class ClockInfo
    {
    public:
        /// Appends a clock and returns its index (the previous number of clocks).
        static int32_t add(const std::string& name);
        /// Removes every clock and forgets the hidden clock (its index would be stale).
        static void clear();
        static uint32_t size();
        /// Requires: 0 <= index < size().
        static const std::string& getName(int32_t index);
        static const std::vector<ClockEntry>& getEntries();

        /// The index of the engine's internal clock "#tau", -1 when there is
        /// none. The state writer leaves this clock out.
        static int32_t getHiddenClock();
        static void setHiddenClock(int32_t index);
    };

    struct VariableEntry
    {
        int32_t min;
        int32_t max;
        int32_t init;   ///< initial value
        int32_t index;  ///< the entry's own position
        std::string name;
    };

    /// A table of discrete variables: the integer-variable table or the
    /// meta-variable table. A variable's index is the position of its value in a
    /// state's integer or meta array; min and max bound what assignments store.
    /// Names beginning with "#" are the verifier's own meta variables.
    class VariableInfo
    {
    public:
        /// Appends (min, max, init, index, name) with index = the previous size
        /// and points the name at it; adding a name twice leaves two entries and
        /// find answers the later one.
        int32_t add(const std::string& name, int32_t min, int32_t max, int32_t init);
        /// The index recorded for name, -1 when absent. The names are indexed
        /// on the first look-up after an add, not by add itself: a table of
        /// millions of array cells is rarely searched by name, and its index
        /// would cost more than its entries.
        int32_t find(const std::string& name) const;
        /// Removes every entry and name.
        void clear();
        /// Writes every entry's initial value at its index.
        /// Throws Bug when values is shorter than the table.
        void initialise(ValueArray& values) const;

        uint32_t size() const { return static_cast<uint32_t>(entries.size()); }
        /// Requires: 0 <= index < size().
        const VariableEntry& at(int32_t index) const
        {
            ZALMIR_CHECK(index >= 0 && static_cast<size_t>(index) < entries.size());
            return entries[static_cast<size_t>(index)];
        }
        const std::vector<VariableEntry>& getEntries() const { return entries; }

        /// The process-wide integer-variable table.
        static VariableInfo& integers();
        /// The process-wide meta-variable table.
        static VariableInfo& metas();

    private:
        std::vector<VariableEntry> entries;
        /// The names of entries[0, indexed).
        mutable std::map<std::string, int32_t> names;
        mutable size_t indexed = 0;
    };

    struct ChannelEntry
    {
        int32_t id;  ///< position + 1: 0 never names a channel
        bool urgent;
        bool broadcast;
        std::string name;
    };

    /// The channel table; channel ids start at 1.
    class ChannelInfo
    {
    public:
        /// Appends a channel and returns its id (the previous number of channels + 1).
        static int32_t add(bool urgent, bool broadcast, const std::string& name);
        /// Removes every channel and sets the urgent count to 0.
        static void clear();
        static uint32_t size();
        /// The entry of channel id. Requires: 1 <= id <= size().
        static const ChannelEntry& get(int32_t id);
        static const std::vector<ChannelEntry>& getEntries();
        /// Number of urgent channels.
        static int32_t getUrgentCount();
    };

    /// The engine's reset before a new model: empties the channel, clock,
    /// integer-variable and meta-variable tables and forgets the hidden clock.
    void resetModelTables();
}

#endif
