#ifndef ZALMIR_COMPILER_VARIABLE_TABLE_H
#define ZALMIR_COMPILER_VARIABLE_TABLE_H

// Every compiled cell of a model in one index space, in the order the
// compiler adds them: byte code names data only by these indices. The
// compiler creates the table empty, fills it while it walks the model, and
// cuts back what a compile-time evaluation added (truncate); afterwards the
// table is fixed and shared, counted, by the Program.

#include "base/check.h"
#include "base/object.h"
#include "compiler/variable.h"

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

namespace compiler
{
    class VariableTable : public base::Object
    {
    public:
        /// Sets variable->index to size(), appends a counted reference and
        /// returns the variable.
        Variable* add(Variable* variable);

        ConstantVariable* addConstant(int32_t value);
        ClockVariable* addClock(int32_t clock);
        RegularVariable* addRegular(int32_t number);
        MetaVariable* addMeta(int32_t number);
        /// The location is referenced, not owned.
        LocationVariable* addLocation(int32_t process, model::Location* location);
        StaticVariable* addStatic(const std::string& name, int32_t lower, int32_t upper);
        /// Cost declarations get no cell: adds nothing and returns 0.
        Variable* addCost() { return nullptr; }

        uint32_t size() const { return static_cast<uint32_t>(variables.size()); }
        /// Requires: 0 <= index < size().
        Variable* at(int32_t index) const
        {
            ZALMIR_CHECK(index >= 0 && static_cast<size_t>(index) < variables.size());
            return variables[static_cast<size_t>(index)].get();
        }

        /// Releases every variable from index newSize on; nothing when newSize >= size().
        void truncate(uint32_t newSize);
        /// Releases every variable.
        void clear() { variables.clear(); }

        /// The clock numbers of the indices whose variable is exactly a ClockVariable.
        std::set<int32_t> collectClocks(const std::set<int32_t>& indices) const;
        /// The integer numbers of the indices whose variable is exactly a
        /// RegularVariable (meta and static cells are skipped).
        std::set<int32_t> collectIntegers(const std::set<int32_t>& indices) const;

        /// Every variable's layout line followed by a line end, in index order.
        void print(std::ostream& out) const;

    private:
        std::vector<base::Ref<Variable>> variables;
    };
}

#endif
