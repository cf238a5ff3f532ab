/*
 * Builds the compiled-cell table. Each add* method constructs one kind of cell and passes it to
 * add, which numbers the cell with the next free index and appends it, while the caller gets the
 * typed pointer back. truncate drops trailing cells, the collect functions turn sets of table
 * indices into clock or integer numbers, and print writes the layout dump in index order.
 */
#include "compiler/variable_table.h"

#include <ostream>
#include <typeinfo>

using model::Location;

namespace compiler
{
    Variable* VariableTable::add(Variable* variable)
    {
        // The index is taken before the append, so it equals the cell's position: in a table of 3
        // cells the new one gets 3 and sits at variables[3].
        variable->index = static_cast<int32_t>(variables.size());
        variables.emplace_back(variable);
        return variable;
    }

    ConstantVariable* VariableTable::addConstant(int32_t value)
    {
        auto* variable = new ConstantVariable(value);
        add(variable);
        return variable;
    }

    ClockVariable* VariableTable::addClock(int32_t clock)
    {
        auto* variable = new ClockVariable(clock);
        add(variable);
        return variable;
    }

    RegularVariable* VariableTable::addRegular(int32_t number)
    {
        auto* variable = new RegularVariable(number);
        add(variable);
        return variable;
    }

    MetaVariable* VariableTable::addMeta(int32_t number)
    {
        auto* variable = new MetaVariable(number);
        add(variable);
        return variable;
    }

    LocationVariable* VariableTable::addLocation(int32_t process, Location* location)
    {
        auto* variable = new LocationVariable(process, location);
        add(variable);
        return variable;
    }

    StaticVariable* VariableTable::addStatic(const std::string& name, int32_t lower, int32_t upper)
    {
        auto* variable = new StaticVariable(name, lower, upper);
        add(variable);
        return variable;
    }

    void VariableTable::truncate(uint32_t newSize)
    {
        if (newSize < variables.size()) {
            // Cells that are cut off keep their old index field, and the next add reuses that
            // number: after truncate(5) it gets index 5 again.
            variables.resize(newSize);
        }
    }

    // "Exactly" of the class: a subclass of ClockVariable or RegularVariable
    // would be some other kind of cell.
    std::set<int32_t> VariableTable::collectClocks(const std::set<int32_t>& indices) const
    {
        std::set<int32_t> clocks;
        for (int32_t index : indices) {
            // at checks the range, so an index past the table fails there. Indices of other kinds
            // of cell add nothing, and equal clock numbers collapse into one set entry.
            Variable* variable = at(index);
            if (typeid(*variable) == typeid(ClockVariable)) {
                clocks.insert(static_cast<ClockVariable*>(variable)->getClock());
            }
        }
        return clocks;
    }

    std::set<int32_t> VariableTable::collectIntegers(const std::set<int32_t>& indices) const
    {
        std::set<int32_t> integers;
        for (int32_t index : indices) {
            Variable* variable = at(index);
            if (typeid(*variable) == typeid(RegularVariable)) {
                integers.insert(static_cast<RegularVariable*>(variable)->getNumber());
            }
        }
        return integers;
    }

    void VariableTable::print(std::ostream& out) const
    {
        for (const auto& variable : variables) {
            variable->print(out);
            // The line end is written here because the subclass print methods leave it off.
            out << "\n";
        }
    }
}
