/*
 * Collects, for each scalar set type the compiler meets, which locations, variables, meta
 * variables and clocks belong to each element of the set. Records are looked up by type and
 * created on first use, with their bounds computed by the constant evaluator. enter and leave open
 * and close levels; push and pop keep one current value per open level, and the add calls file an
 * index under the current value of every open level whose type is a scalar set. Leaving a level
 * merges what it filed into the record's elements, numbered from the range's lower bound.
 */
#include "compiler/scalarset_info.h"

#include "kivo/typechecker/type_predicates.h"

#include <iostream>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

using namespace KIVO::Constants;
using KIVO::type_t;

namespace compiler
{
    namespace
    {
        /// The type without its reference, constant and meta wrappers.
        type_t withoutWrappers(type_t type)
        {
            // Stops at a null type or one without children, so such a wrapper is returned as it
            // is.
            while (!type.isNull() && type.size() > 0
                   && (type.getKind() == REF || type.getKind() == CONSTANT || type.getKind() == META)) {
                type = type[0];
            }
            return type;
        }

        /// Both types name the same scalar set. An unnamed scalar set never
        /// matches. Beyond the outer name the whole chain of names must agree:
        /// scalar sets declared in one template all carry the template's name
        /// outermost, and a type name may be declared again in a template.
        bool denoteSameScalarset(const type_t& a, const type_t& b)
        {
            return withoutWrappers(a).getKind() == LABEL && withoutWrappers(b).getKind() == LABEL
                   && KIVO::isSameScalarType(a, b);
        }

        // Writes e.g. {1,2,3}; an empty list gives {}.
        void printList(std::ostream& out, const std::vector<int32_t>& list)
        {
            out << "{";
            for (size_t i = 0; i < list.size(); ++i) {
                if (i > 0) {
                    out << ",";
                }
                out << list[i];
            }
            out << "}";
        }

        void append(std::vector<int32_t>& to, const std::vector<int32_t>& from)
        {
            to.insert(to.end(), from.begin(), from.end());
        }
    }

    // The evaluator is used by findOrCreate to compute the bounds of a range.
    ScalarsetInfo::ScalarsetInfo(ConstantEvaluator* compiler) : compiler(compiler) {}

    // The value stack runs parallel to the levels: values[j] is the current value of level j.
    void ScalarsetInfo::push(int32_t value)
    {
        values.push_back(value);
    }

    void ScalarsetInfo::pop()
    {
        // Popping with no value left is a caller error, reported as logic_error.
        if (values.empty()) {
            throw std::logic_error("Scalarset value popped without a value");
        }
        values.pop_back();
    }

    void ScalarsetInfo::enter(const type_t& type)
    {
        // The record is found or created before either stack grows, so a failing bound evaluation
        // leaves both unchanged; a type that is not a scalar set opens an inactive level marked by
        // null.
        ScalarsetRecord* record = type.is(SCALAR) ? findOrCreate(type) : nullptr;
        pending.emplace_back();
        // levels and pending must keep equal lengths: if push_back throws, the pending map just
        // added is removed again.
        try {
            levels.push_back(record);
        } catch (...) {
            pending.pop_back();
            throw;
        }
    }

    void ScalarsetInfo::leave()
    {
        // levels and pending have equal lengths, so this check also protects pending.back().
        if (levels.empty()) {
            throw std::logic_error("Scalarset level left without a level");
        }
        ScalarsetRecord* record = levels.back();
        if (record != nullptr) {
            // Each value filed at this level is merged into its element, after whatever earlier
            // levels left there.
            for (const std::pair<const int32_t, ScalarsetElement>& entry : pending.back()) {
                // Elements are numbered from the range's lower bound; a value
                // outside the range has no element to be filed under.
                const int64_t element = static_cast<int64_t>(entry.first) - record->lower;
                // For a range 3 to 7 (lower 3, size 5), value 5 files under element 2, while
                // values 9 (element 6) and 1 (element -2) are skipped.
                if (element < 0 || element >= record->size) {
                    continue;
                }
                ScalarsetElement& target = record->elements[static_cast<size_t>(element)];
                append(target.locations, entry.second.locations);
                append(target.variables, entry.second.variables);
                append(target.metaVariables, entry.second.metaVariables);
                append(target.clocks, entry.second.clocks);
            }
        }
        // The level's pending map is discarded whether the level was active or not.
        levels.pop_back();
        pending.pop_back();
    }

    void ScalarsetInfo::recordUnderOpenLevels(std::vector<int32_t> ScalarsetElement::*list, int32_t index)
    {
        // Every open level needs a current value to key its map; the check fails both for a level
        // without a value and for a value without a level.
        if (values.size() != pending.size()) {
            throw std::logic_error("Scalarset item recorded while a level has no current value");
        }
        // An inactive level drops what it holds when it is left: recording
        // there would cost an entry per cell of every array not over a
        // scalar set.
        for (size_t j = 0; j < pending.size(); ++j) {
            // pending[j][values[j]] creates the entry on first use; the member pointer list picks
            // which of its four lists receives the index.
            if (levels[j] != nullptr) {
                (pending[j][values[j]].*list).push_back(index);
            }
        }
    }

    void ScalarsetInfo::addLocation(int32_t process)
    {
        recordUnderOpenLevels(&ScalarsetElement::locations, process);
    }

    void ScalarsetInfo::addVariable(const type_t& type, int32_t index)
    {
        // Checked here as well so that the throw comes before the record's data list changes.
        if (values.size() != pending.size()) {
            throw std::logic_error("Scalarset item recorded while a level has no current value");
        }
        // A variable whose own type is a scalar set is also listed in that set's record, apart
        // from any level.
        if (type.is(SCALAR)) {
            findOrCreate(type)->data.push_back(index);
        }
        recordUnderOpenLevels(&ScalarsetElement::variables, index);
    }

    void ScalarsetInfo::addMetaVariable(const type_t& type, int32_t index)
    {
        if (values.size() != pending.size()) {
            throw std::logic_error("Scalarset item recorded while a level has no current value");
        }
        if (type.is(SCALAR)) {
            findOrCreate(type)->metadata.push_back(index);
        }
        recordUnderOpenLevels(&ScalarsetElement::metaVariables, index);
    }

    void ScalarsetInfo::addClock(int32_t index)
    {
        recordUnderOpenLevels(&ScalarsetElement::clocks, index);
    }

    ScalarsetRecord* ScalarsetInfo::findOrCreate(const type_t& type)
    {
        // Linear search: the first record that names the same scalar set is reused, so its bounds
        // are evaluated once.
        for (ScalarsetRecord& record : records) {
            if (denoteSameScalarset(record.type, type)) {
                return &record;
            }
        }

        const std::pair<KIVO::expression_t, KIVO::expression_t> range = type.getRange();
        // A scalar set type must carry both bounds.
        if (range.first.empty() || range.second.empty()) {
            throw std::logic_error("Scalarset type without a range");
        }
        // Both bounds are evaluated before anything changes, so an evaluation
        // error leaves the records as they were.
        const int32_t lower = compiler->evaluateConstant(range.first);
        const int32_t upper = compiler->evaluateConstant(range.second);
        // Computed in 64 bits: bounds 0 and 9 give 10, and bounds INT_MIN and INT_MAX give 2^32
        // without overflow.
        int64_t size = static_cast<int64_t>(upper) - lower + 1;
        if (size < 0) {
            // An empty range has no elements (and a negative count would not
            // make a list).
            size = 0;
        }
        // A count beyond int32_t cannot be held in size and is reported as an allocation failure.
        if (size > std::numeric_limits<int32_t>::max()) {
            throw std::bad_alloc();
        }

        ScalarsetRecord record;
        record.size = static_cast<int32_t>(size);
        record.type = type;
        record.lower = lower;
        record.elements.resize(static_cast<size_t>(size));
        // Each element carries its zero-based position, which print shows.
        for (int32_t i = 0; i < record.size; ++i) {
            record.elements[static_cast<size_t>(i)].index = i;
        }
        // The record is complete before it is inserted, so a failure above adds nothing.
        records.push_back(std::move(record));
        return &records.back();
    }

    void ScalarsetInfo::print() const
    {
        // Writes the listing to standard error.
        print(std::cerr);
    }

    void ScalarsetInfo::print(std::ostream& out) const
    {
        out << "*** Compiled Scalarset Info ***\n";
        out << "Number of scalarsets = " << records.size() << "\n";
        int32_t number = 0;
        // The listing numbers scalar sets in the order their records were created.
        for (const ScalarsetRecord& record : records) {
            out << "Scalarset " << number++ << ": size = " << record.size
                << ", type = " << record.type.toString() << "\n";
            out << "  data: ";
            printList(out, record.data);
            out << "\n  metadata: ";
            printList(out, record.metadata);
            out << "\n";
            for (const ScalarsetElement& element : record.elements) {
                out << "  Element " << element.index << ": locations: ";
                printList(out, element.locations);
                out << " variables: ";
                printList(out, element.variables);
                out << " meta vars: ";
                printList(out, element.metaVariables);
                out << " clocks: ";
                printList(out, element.clocks);
                out << "\n";
            }
        }
    }
}
