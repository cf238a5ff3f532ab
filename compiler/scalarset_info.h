#ifndef ZALMIR_COMPILER_SCALARSET_INFO_H
#define ZALMIR_COMPILER_SCALARSET_INFO_H

// What symmetry reduction must know of the scalar sets of a compiled model:
// for every scalar set, which processes, variables, meta variables and
// clocks belong to which of its elements, and which variables hold its
// elements as values. Collected while the compiler declares variables and
// instantiates processes.

#include "compiler/constant_evaluator.h"
#include "kivo/type.h"

#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <vector>

namespace compiler
{
    /// The parts of a state that belong to one element of a scalar set. All
    /// indices are the compiler's: process index in the System, integer and
    /// meta variable index in the process-wide tables, clock index in the clock
    /// table, each list in the (increasing) order of recording.
    struct ScalarsetElement
    {
        int32_t index = 0;  ///< element number, 0 to size - 1
        std::vector<int32_t> locations;
        std::vector<int32_t> variables;
        std::vector<int32_t> metaVariables;
        std::vector<int32_t> clocks;
    };

    /// One scalar set. For its elements the four lists run in parallel: the
    /// j-th entries of one list of two elements are corresponding parts.
    struct ScalarsetRecord
    {
        int32_t size = 0;  ///< number of elements
        KIVO::type_t type;
        std::vector<int32_t> data;      ///< integer variables whose values are elements
        std::vector<int32_t> metadata;  ///< meta variables whose values are elements
        std::vector<ScalarsetElement> elements;
        /// The value of element 0 (the lower bound of the range): values met
        /// while compiling are filed under element value - lower.
        int32_t lower = 0;
    };

    /// The compiler opens a level around every array and every free template
    /// parameter (enter ... leave), names the current value of the innermost
    /// level (push ... pop), and reports every clock, variable and process it
    /// declares; each item is recorded under the current value of every open
    /// level and reaches the scalar set of every level that iterates over one.
    ///
    /// Levels must stay balanced: every enter followed by its leave, every push
    /// by its pop, and the add operations called only while every open level
    /// has a current value. A call that breaks this throws std::logic_error.
    class ScalarsetInfo
    {
    public:
        /// Empty stacks and no records. compiler (not owned, not null) evaluates
        /// the range bounds of every new scalar set.
        explicit ScalarsetInfo(ConstantEvaluator* compiler);

        // Levels point into records: never copied.
        ScalarsetInfo(const ScalarsetInfo&) = delete;
        ScalarsetInfo& operator=(const ScalarsetInfo&) = delete;

        /// True when no scalar set has been recorded.
        bool isEmpty() const { return records.empty(); }

        /// The scalar sets in the order in which they were first met. Records
        /// never move once created.
        const std::list<ScalarsetRecord>& getRecords() const { return records; }

        /// Makes value the current value of the innermost level.
        void push(int32_t value);
        /// Drops the innermost current value.
        void pop();

        /// Opens a level over the values of type: a level of that scalar set's
        /// record when type is a scalar set (found or created, which may
        /// evaluate its range and propagate the evaluation's errors), an
        /// inactive level otherwise.
        void enter(const KIVO::type_t& type);
        /// Closes the innermost level. For a scalar-set level, what was recorded
        /// under each value is appended, in increasing order of value, to the
        /// lists of the record's element for that value; values outside the
        /// scalar set's range are dropped. An inactive level drops everything.
        void leave();

        /// Records a process under the current value of every open level.
        void addLocation(int32_t process);
        /// Records an integer variable under every open level; a variable of a
        /// scalar-set type also joins that record's data.
        void addVariable(const KIVO::type_t& type, int32_t index);
        /// Records a meta variable under every open level; a variable of a
        /// scalar-set type also joins that record's metadata.
        void addMetaVariable(const KIVO::type_t& type, int32_t index);
        /// Records a clock under every open level.
        void addClock(int32_t index);

        /// Debugging dump of every record on the standard error stream.
        void print() const;
        /// The same on out.
        void print(std::ostream& out) const;

    private:
        /// The record of the scalar set the type denotes, created (with its
        /// range evaluated) when it is met for the first time.
        ScalarsetRecord* findOrCreate(const KIVO::type_t& type);
        /// Appends index to the given list of the entry for the current value
        /// of every open level.
        void recordUnderOpenLevels(std::vector<int32_t> ScalarsetElement::*list, int32_t index);

        std::vector<int32_t> values;
        std::vector<ScalarsetRecord*> levels;
        std::vector<std::map<int32_t, ScalarsetElement>> pending;
        std::list<ScalarsetRecord> records;
        ConstantEvaluator* compiler;
    };
}

#endif
