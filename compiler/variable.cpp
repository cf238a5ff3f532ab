/*
 * Implements the runtime variables of a compiled model, each reading and writing its cell in a
 * PublicState. Regular and meta variables use the integer and meta tables, with inclusive ranges
 * taken from VariableInfo. A clock resets the state's clock, a location variable reads 1 while its
 * process is in its location, and a static variable keeps its value in the object. The base class
 * throws Bug on read and write, so increment works only for kinds that override both. print and
 * the stream operators produce debugging text.
 */
#include "compiler/variable.h"

#include "model/exceptions.h"
#include "model/location.h"
#include "model/public_state.h"
#include "model/tables.h"

#include <ostream>

using model::Bug;
using model::ClockInfo;
using model::PublicState;
using model::VariableEntry;
using model::VariableInfo;

namespace compiler
{
    int32_t Variable::evaluate(PublicState&)
    {
        throw Bug("Variable::evaluate() should never be called.");
    }

    bool Variable::setValue(PublicState&, int32_t)
    {
        throw Bug("Variable::setValue() should never be called.");
    }

    bool Variable::increment(PublicState& state, int32_t amount)
    {
        // The sum is done in unsigned arithmetic, so overflow wraps instead of being signed
        // overflow; for example, INT32_MAX plus 1 comes out as INT32_MIN, and setValue then
        // decides whether that fits.
        const uint32_t sum = static_cast<uint32_t>(evaluate(state)) + static_cast<uint32_t>(amount);
        return setValue(state, static_cast<int32_t>(sum));
    }

    std::string Variable::getName() const
    {
        return std::string();
    }

    void Variable::print(std::ostream& out) const
    {
        out << index << ":unknown\n";
    }

    void ConstantVariable::print(std::ostream& out) const
    {
        out << index << ":const:" << value;
    }

    bool ClockVariable::setValue(PublicState& state, int32_t value)
    {
        // A value beyond the limit would give the zone a wrapped bound, one
        // that reads as a small clock value or as no bound at all.
        if (value < 0 || value > CLOCK_BOUND_LIMIT) {
            // A rejected value leaves the clock as it was, and the caller sees false.
            return false;
        }
        state.resetClock(clock, value);
        return true;
    }

    std::string ClockVariable::getName() const
    {
        return ClockInfo::getName(clock);
    }

    void ClockVariable::print(std::ostream& out) const
    {
        out << index << ":clock:" << clock << ":" << ClockInfo::getName(clock);
    }

    namespace
    {
        /// Stores value into values[number] when entry's range admits it.
        bool storeChecked(int32_t* values, const VariableEntry& entry, int32_t number, int32_t value)
        {
            // Both bounds are inclusive: a range of 0 to 3 accepts 3 and rejects 4 without writing
            // anything.
            if (value < entry.min || value > entry.max) {
                return false;
            }
            values[number] = value;
            return true;
        }

        void printEntry(std::ostream& out, int32_t index, const char* kind, const VariableEntry& entry,
                        int32_t number)
        {
            out << index << kind << entry.min << ":" << entry.max << ":" << entry.init << ":" << number << ":"
                << entry.name;
        }
    }

    int32_t RegularVariable::evaluate(PublicState& state)
    {
        // Reading does no range check; only setValue checks the entry's bounds.
        return state.getIntegers()[number];
    }

    bool RegularVariable::setValue(PublicState& state, int32_t value)
    {
        return storeChecked(state.getIntegers(), VariableInfo::integers().at(number), number, value);
    }

    std::string RegularVariable::getName() const
    {
        return VariableInfo::integers().at(number).name;
    }

    void RegularVariable::print(std::ostream& out) const
    {
        printEntry(out, index, ":var:", VariableInfo::integers().at(number), number);
    }

    int32_t MetaVariable::evaluate(PublicState& state)
    {
        return state.getMetaVariables()[number];
    }

    bool MetaVariable::setValue(PublicState& state, int32_t value)
    {
        return storeChecked(state.getMetaVariables(), VariableInfo::metas().at(number), number, value);
    }

    std::string MetaVariable::getName() const
    {
        return VariableInfo::metas().at(number).name;
    }

    void MetaVariable::print(std::ostream& out) const
    {
        printEntry(out, index, ":meta:", VariableInfo::metas().at(number), number);
    }

    int32_t LocationVariable::evaluate(PublicState& state)
    {
        // Locations are compared by pointer identity, so the result is 1 only for this exact
        // location object.
        return state.getLocation(process) == location ? 1 : 0;
    }

    std::string LocationVariable::getName() const
    {
        return location->name;
    }

    void LocationVariable::print(std::ostream& out) const
    {
        // A location flagged both urgent and committed prints as urgent.
        const char* flags = location->urgent ? "urgent" : location->committed ? "committed" : "";
        out << index << ":location:" << flags << ":" << location->name;
    }

    bool StaticVariable::setValue(PublicState&, int32_t newValue)
    {
        // Bounds are inclusive, and a rejected value leaves the stored value unchanged.
        if (newValue < lower || newValue > upper) {
            return false;
        }
        value = newValue;
        return true;
    }

    void StaticVariable::print(std::ostream& out) const
    {
        out << index << ":static:" << lower << ":" << upper << ":" << name;
    }

    std::ostream& operator<<(std::ostream& out, const Variable& variable)
    {
        variable.print(out);
        return out;
    }

    std::ostream& operator<<(std::ostream& out, const VariableSet& variables)
    {
        // Each name is followed by a blank, including the last one.
        for (const Variable* variable : variables) {
            out << variable->getName() << ' ';
        }
        return out;
    }
}
