/*
 * Implements the process-wide model tables and the value arrays that states hold. The clock and
 * channel tables live in heap objects reached through accessor functions, the integer and meta
 * tables are two VariableInfo instances reached the same way, and resetModelTables clears all
 * four. ValueArray owns a plain int32_t buffer sized for the variable table it was allocated from.
 */
#include "model/tables.h"

#include "base/word_array.h"
#include "model/exceptions.h"

namespace model
{
    // The old buffer is freed first; the new values are uninitialised until a caller fills them,
    // as VariableInfo::initialise does.
    void ValueArray::allocate(uint32_t n)
    {
        release();
        values = new int32_t[n];
        count = n;
    }

    // Nulling the pointer means a second release deletes nullptr, which does nothing.
    void ValueArray::release()
    {
        delete[] values;
        values = nullptr;
        count = 0;
    }

    void ValueArray::assign(const ValueArray& other)
    {
        if (count != other.count) {
            // Arrays made for an earlier size of the table (a pooled state from
            // before the engine added a variable) follow the other one.
            allocate(other.count);
        }
        copy_words(values, other.values, count);
    }

    bool ValueArray::operator==(const ValueArray& other) const
    {
        // equal_ints calls a null array unequal to any other, so empty arrays are settled here.
        return count == other.count && (count == 0 || equal_ints(values, other.values, count));
    }

    namespace
    {
        struct ClockTable
        {
            std::vector<ClockEntry> entries;
            int32_t hiddenClock = -1;
        };

        ClockTable& clockTable()
        {
            static ClockTable* table = new ClockTable;  // never torn down: used until exit
            return *table;
        }

        struct ChannelTable
        {
            std::vector<ChannelEntry> entries;
            int32_t urgentCount = 0;
        };

        ChannelTable& channelTable()
        {
            static ChannelTable* table = new ChannelTable;
            return *table;
        }
    }

    // Clock indices are 0-based and equal to the entry's position; names are not checked for
    // duplicates.
    int32_t ClockInfo::add(const std::string& name)
    {
        std::vector<ClockEntry>& entries = clockTable().entries;
        int32_t index = static_cast<int32_t>(entries.size());
        entries.push_back(ClockEntry{index, name});
        return index;
    }

    void ClockInfo::clear()
    {
        clockTable().entries.clear();
        clockTable().hiddenClock = -1;
    }

    uint32_t ClockInfo::size()
    {
        return static_cast<uint32_t>(clockTable().entries.size());
    }

    const std::string& ClockInfo::getName(int32_t index)
    {
        ZALMIR_CHECK(index >= 0 && static_cast<size_t>(index) < clockTable().entries.size());
        return clockTable().entries[static_cast<size_t>(index)].name;
    }

    const std::vector<ClockEntry>& ClockInfo::getEntries()
    {
        return clockTable().entries;
    }

    int32_t ClockInfo::getHiddenClock()
    {
        return clockTable().hiddenClock;
    }

    void ClockInfo::setHiddenClock(int32_t index)
    {
        clockTable().hiddenClock = index;
    }

    int32_t VariableInfo::add(const std::string& name, int32_t min, int32_t max, int32_t init)
    {
        int32_t index = static_cast<int32_t>(entries.size());
        entries.push_back(VariableEntry{min, max, init, index, name});
        return index;
    }

    int32_t VariableInfo::find(const std::string& name) const
    {
        // In the order of the entries, so that a name added twice leads to the later one.
        for (; indexed < entries.size(); ++indexed) {
            names[entries[indexed].name] = entries[indexed].index;
        }
        auto found = names.find(name);
        return found == names.end() ? -1 : found->second;
    }

    void VariableInfo::clear()
    {
        entries.clear();
        names.clear();
        // indexed returns to 0 so the next find rebuilds the map from the start.
        indexed = 0;
    }

    void VariableInfo::initialise(ValueArray& values) const
    {
        // A longer array is accepted; its slots past the table keep their previous contents.
        if (values.getCount() < entries.size()) {
            throw Bug("Value array shorter than its variable table");
        }
        for (const VariableEntry& entry : entries) {
            values[static_cast<uint32_t>(entry.index)] = entry.init;
        }
    }

    VariableInfo& VariableInfo::integers()
    {
        static VariableInfo* table = new VariableInfo;
        return *table;
    }

    VariableInfo& VariableInfo::metas()
    {
        static VariableInfo* table = new VariableInfo;
        return *table;
    }

    int32_t ChannelInfo::add(bool urgent, bool broadcast, const std::string& name)
    {
        ChannelTable& table = channelTable();
        // Channel ids are 1-based: the first channel gets id 1 and lives in entries[0], which get
        // reaches with id - 1.
        int32_t id = static_cast<int32_t>(table.entries.size()) + 1;
        table.entries.push_back(ChannelEntry{id, urgent, broadcast, name});
        if (urgent) {
            ++table.urgentCount;
        }
        return id;
    }

    void ChannelInfo::clear()
    {
        channelTable().entries.clear();
        channelTable().urgentCount = 0;
    }

    uint32_t ChannelInfo::size()
    {
        return static_cast<uint32_t>(channelTable().entries.size());
    }

    const ChannelEntry& ChannelInfo::get(int32_t id)
    {
        ZALMIR_CHECK(id >= 1 && static_cast<size_t>(id) <= channelTable().entries.size());
        return channelTable().entries[static_cast<size_t>(id - 1)];
    }

    const std::vector<ChannelEntry>& ChannelInfo::getEntries()
    {
        return channelTable().entries;
    }

    int32_t ChannelInfo::getUrgentCount()
    {
        return channelTable().urgentCount;
    }

    // Clearing does not resize existing states' arrays or zones; System::allocateState resizes a
    // pooled state when it next leaves the pool.
    void resetModelTables()
    {
        ChannelInfo::clear();
        ClockInfo::clear();
        VariableInfo::integers().clear();
        VariableInfo::metas().clear();
    }
}
