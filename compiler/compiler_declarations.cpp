// Variable allocation: every declared name gets a run of consecutive
// variable-table indices, one per scalar leaf; state storage for globals and
// process locals, static storage for function locals and call results.

#include "compiler/compiler.h"

#include "kivo/function.h"
#include "model/exceptions.h"
#include "model/tables.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

using model::Bug;
using model::ChannelInfo;
using model::ClockInfo;
using model::CompileError;
using model::VariableInfo;

using namespace KIVO::Constants;
using KIVO::expression_t;
using KIVO::position_t;
using KIVO::type_t;

namespace compiler
{
    namespace
    {
        constexpr int32_t MIN32 = std::numeric_limits<int32_t>::min();
        constexpr int32_t MAX32 = std::numeric_limits<int32_t>::max();

        uint32_t stateCellsLimitInForce = Compiler::MAX_STATE_CELLS;

        /// "%s[%d]" of name and index, cut to 254 characters.
        std::string elementName(const std::string& name, int32_t index)
        {
            char buffer[255];
            std::snprintf(buffer, sizeof buffer, "%s[%d]", name.c_str(), index);
            return buffer;
        }

        bool isIntegerOrScalar(const type_t& type)
        {
            return type.is(INT) || type.is(SCALAR);
        }

        /// Refuses an array node whose evaluated index range is empty (a size
        /// of 0 or below), at the dimension where it was written. Sizes are
        /// first known here, as every range bound is: an instance's arguments
        /// or a call may fix them. An array without elements would leave the
        /// layout and every initialiser of it without a sound count.
        void refuseEmptyArray(const Symbol& node)
        {
            if (node.arrayUpper >= node.arrayLower) {
                return;
            }
            type_t dimension = node.type;
            while (!dimension.isNull() && dimension.getKind() != ARRAY && dimension.size() > 0) {
                dimension = dimension[0];
            }
            const position_t position = dimension.isNull() ? position_t() : dimension.getPosition();
            throw CompileError("$Invalid_array_size", position.start, position.end);
        }

        /// Where a declared type is written: an array at its outermost
        /// dimension, a type name where it is used, anything else at its
        /// type; const and meta are looked through.
        position_t writtenPosition(const type_t& type)
        {
            type_t written = type;
            while (!written.isNull() && written.isPrefix() && written.size() > 0) {
                written = written[0];
            }
            return written.isNull() ? position_t() : written.getPosition();
        }

        /// Refuses cells beyond what a state holds, where type is written.
        [[noreturn]] void refuseTooManyCells(const type_t& type)
        {
            const position_t position = writtenPosition(type);
            throw CompileError("$Too_many_variables._Limit_is_" + std::to_string(stateCellsLimitInForce)
                                   + ".",
                               position.start, position.end);
        }

        /// The layout of node and everything under it (sizes, offsets, array
        /// bounds). Sizes are counted in 64 bits and refused beyond the limit
        /// in force where the count first exceeds it: at the dimension whose
        /// element count times its element's size does, or at the record
        /// field that does. Every walk over a node's cells is bounded by
        /// that, and no size wraps.
        void layOut(Compiler& compiler, Symbol* node)
        {
            const int64_t limit = stateCellsLimitInForce;
            const type_t& type = node->type;
            if (node->isReference) {
                if (node->firstChild) {
                    layOut(compiler, node->firstChild.get());
                }
                node->size = 1;
            } else if (type.is(RECORD)) {
                int64_t size = 0;
                for (Symbol* child = node->firstChild.get(); child != nullptr;
                     child = child->nextSibling.get()) {
                    layOut(compiler, child);
                    child->offset = static_cast<int32_t>(size);
                    size += child->size;
                    if (size > limit) {
                        refuseTooManyCells(child->type);
                    }
                }
                node->size = static_cast<int32_t>(size);
            } else if (type.is(ARRAY)) {
                Symbol* element = node->firstChild.get();
                layOut(compiler, element);
                const std::pair<expression_t, expression_t> range = type.getArraySize().getRange();
                node->arrayLower = compiler.evaluateConstant(range.first);
                node->arrayUpper = compiler.evaluateConstant(range.second);
                refuseEmptyArray(*node);
                node->offset = 0;
                const int64_t count = int64_t(node->arrayUpper) - int64_t(node->arrayLower) + 1;
                // An element of no cells still costs a turn of every walk.
                if (count * std::max<int64_t>(element->size, 1) > limit) {
                    refuseTooManyCells(type);
                }
                node->size = static_cast<int32_t>(count * int64_t(element->size));
            } else if ((type.is(PROCESS) || type.is(PROCESSSET))
                       && node->getDataAs<KIVO::instance_t>() != nullptr
                       && node->getDataAs<KIVO::instance_t>()->unbound > 0) {
                const KIVO::instance_t* instance = node->getDataAs<KIVO::instance_t>();
                Symbol* level = node;
                for (int32_t i = 0; i < instance->unbound && level != nullptr; ++i) {
                    const std::pair<expression_t, expression_t> range =
                        instance->parameters[i].getType().getRange();
                    level->arrayLower = compiler.evaluateConstant(range.first);
                    level->arrayUpper = compiler.evaluateConstant(range.second);
                    level = level->firstChild.get();
                }
            } else if (!node->firstChild) {
                node->size = 1;
            }
        }

        /// What a declaration adds to a state: integer cells, meta cells
        /// and clocks.
        struct StateCells
        {
            uint64_t integers = 0;
            uint64_t metas = 0;
            uint64_t clocks = 0;
        };

        /// The state cells of a laid-out node, times multiplicity, added to
        /// cells: what compileDeclarations will add to the integer and meta
        /// tables and to the clock table for it.
        void countStateCells(const Symbol* node, uint64_t multiplicity, StateCells& cells)
        {
            const type_t& type = node->type;
            if (node->isReference || type.is(CHANNEL)) {
                return;
            }
            if (type.is(CLOCK)) {
                cells.clocks += multiplicity;
            } else if (isIntegerOrScalar(type) || type.is(BOOL)) {
                if (!type.is(CONSTANT)) {
                    (type.is(META) ? cells.metas : cells.integers) += multiplicity;
                }
            } else if (type.is(RECORD)) {
                for (const Symbol* child = node->firstChild.get(); child != nullptr;
                     child = child->nextSibling.get()) {
                    countStateCells(child, multiplicity, cells);
                }
            } else if (type.is(ARRAY)) {
                const uint64_t count = uint64_t(int64_t(node->arrayUpper) - int64_t(node->arrayLower) + 1);
                countStateCells(node->firstChild.get(), multiplicity * count, cells);
            }
        }

        /// The default value of an integer or scalar type: 0 when its range
        /// holds 0 (or it has none), else its lower bound.
        int32_t defaultOf(Compiler& compiler, const type_t& type)
        {
            const std::pair<expression_t, expression_t> range = type.getRange();
            if (range.first.empty() || range.second.empty()) {
                return 0;
            }
            const int32_t lower = compiler.evaluateConstant(range.first);
            const int32_t upper = compiler.evaluateConstant(range.second);
            return lower <= 0 && 0 <= upper ? 0 : lower;
        }

        /// Appends the words that makeDefaultValue's expression of node leaves
        /// when evaluated, without building it: an array's element is made
        /// once and repeated, so a large array costs its words alone.
        void appendDefaultValues(Compiler& compiler, const Symbol* node, std::vector<int32_t>& out)
        {
            const type_t& type = node->type;
            if (isIntegerOrScalar(type)) {
                out.push_back(defaultOf(compiler, type));
            } else if (type.is(RECORD)) {
                for (const Symbol* child = node->firstChild.get(); child != nullptr;
                     child = child->nextSibling.get()) {
                    appendDefaultValues(compiler, child, out);
                }
            } else if (type.is(ARRAY)) {
                const int64_t count = int64_t(node->arrayUpper) - int64_t(node->arrayLower) + 1;
                if (count <= 0) {
                    return;
                }
                const size_t first = out.size();
                appendDefaultValues(compiler, node->firstChild.get(), out);
                const size_t element = out.size() - first;
                out.resize(first + element * static_cast<size_t>(count));
                for (size_t copy = 1; copy < static_cast<size_t>(count); ++copy) {
                    std::copy_n(out.begin() + static_cast<ptrdiff_t>(first), element,
                                out.begin() + static_cast<ptrdiff_t>(first + copy * element));
                }
            } else {
                out.push_back(0);
            }
        }

        /// The node is an element or a field: its array or record has been
        /// laid out (and refused when too large) as a whole.
        bool insideAggregate(const Symbol& node)
        {
            const Symbol* parent = node.parent;
            return parent != nullptr && !parent->isReference
                   && (parent->type.is(ARRAY) || parent->type.is(RECORD));
        }
    }

    void Compiler::setStateCellsLimit(uint32_t cells)
    {
        ZALMIR_CHECK(cells >= 1 && cells <= MAX_STATE_CELLS);
        stateCellsLimitInForce = cells;
    }

    uint32_t Compiler::stateCellsLimit()
    {
        return stateCellsLimitInForce;
    }

    void Compiler::computeLayout(Symbol* node)
    {
        layOut(*this, node);
        // The state's integer and meta cells are two vectors, each held
        // whole; a template's locals join them once per instance.
        StateCells cells;
        countStateCells(node, 1, cells);
        if (VariableInfo::integers().size() + cells.integers > stateCellsLimitInForce
            || VariableInfo::metas().size() + cells.metas > stateCellsLimitInForce) {
            refuseTooManyCells(node->type);
        }
        // Beyond a zone's dimension a matrix could not even be made. The
        // table holds t(0) besides the declared clocks.
        if (ClockInfo::size() + cells.clocks > uint64_t(MAX_CLOCKS) + 1) {
            const position_t position = writtenPosition(node->type);
            throw CompileError("$Too_many_clocks._Limit_is_" + std::to_string(MAX_CLOCKS) + ".",
                               position.start, position.end);
        }
    }

    expression_t Compiler::makeDefaultValue(Symbol* node)
    {
        const type_t& type = node->type;
        if (isIntegerOrScalar(type)) {
            return expression_t::createConstant(defaultOf(*this, type), position_t());
        }
        if (type.is(RECORD)) {
            std::vector<expression_t> fields;
            for (Symbol* child = node->firstChild.get(); child != nullptr; child = child->nextSibling.get()) {
                fields.push_back(makeDefaultValue(child));
            }
            return expression_t::createNary(LIST, fields, position_t(), type);
        }
        if (type.is(ARRAY)) {
            const int64_t count = int64_t(node->arrayUpper) - int64_t(node->arrayLower) + 1;
            const expression_t element = makeDefaultValue(node->firstChild.get());
            std::vector<expression_t> elements(static_cast<size_t>(count < 0 ? 0 : count), element);
            return expression_t::createNary(LIST, elements, position_t(), type);
        }
        return expression_t::createConstant(0, position_t());
    }

    void Compiler::computeInitialValues(Symbol* node)
    {
        initialValues.clear();
        const bool initialised = node->hasExpression && !node->expression.empty();
        bool isLocation = false;
        if (!initialised && !node->isReference) {
            // The words of makeDefaultValue's list, without one expression
            // and one instruction per cell.
            appendDefaultValues(*this, node, initialValues);
        } else {
            const expression_t value = initialised ? node->expression : makeDefaultValue(node);
            isLocation = evaluateValues(value, initialValues, node->isReference);
        }
        if (node->isReference && !isLocation) {
            // The reference refers to fresh constants holding the values.
            const int32_t first = static_cast<int32_t>(variables->size());
            for (int32_t word : initialValues) {
                variables->addConstant(word);
            }
            initialValues.assign(1, first);
        }
        initialCursor = 0;
    }

    void Compiler::compileDeclarations(const std::string& prefix, Symbol* node)
    {
        const std::string fullName = prefix + node->name;
        node->setAbsoluteOffset(static_cast<int32_t>(variables->size()));
        const type_t& type = node->type;

        if (node->isReference) {
            variables->addConstant(nextInitialValue());
        } else if (type.is(CLOCK)) {
            const int32_t clock = ClockInfo::add(fullName);
            variables->addClock(clock);
            scalarsets.addClock(static_cast<int32_t>(ClockInfo::size()) - 1);
        } else if (type.is(CHANNEL)) {
            const int32_t channel = ChannelInfo::add(type.is(URGENT), type.is(BROADCAST), fullName);
            variables->addConstant(channel);
        } else if (isIntegerOrScalar(type)) {
            const int32_t init = nextInitialValue();
            int32_t lower = MIN32;
            int32_t upper = MAX32;
            if (type.is(RANGE)) {
                const std::pair<expression_t, expression_t> range = type.getRange();
                lower = evaluateConstant(range.first);
                upper = evaluateConstant(range.second);
                const position_t position = type.getPosition();
                if (upper < lower) {
                    throw CompileError("$Upper_bound_must_be_larger_than_lower_bound", position.start,
                                       position.end);
                }
                if (init < lower || init > upper) {
                    throw CompileError("$Initial_value_out_of_range", position.start, position.end);
                }
            }
            if (type.is(CONSTANT)) {
                variables->addConstant(init);
            } else if (type.is(META)) {
                const int32_t index = VariableInfo::metas().add(fullName, lower, upper, init);
                variables->addMeta(index);
                scalarsets.addMetaVariable(type, index);
            } else {
                const int32_t index = VariableInfo::integers().add(fullName, lower, upper, init);
                variables->addRegular(index);
                scalarsets.addVariable(type, index);
            }
        } else if (type.is(BOOL)) {
            const int32_t value = nextInitialValue() != 0 ? 1 : 0;
            if (type.is(CONSTANT)) {
                variables->addConstant(value);
            } else if (type.is(META)) {
                const int32_t index = VariableInfo::metas().add(fullName, 0, 1, value);
                variables->addMeta(index);
                scalarsets.addMetaVariable(type, index);
            } else {
                const int32_t index = VariableInfo::integers().add(fullName, 0, 1, value);
                variables->addRegular(index);
                scalarsets.addVariable(type, index);
            }
        } else if (type.is(RECORD)) {
            for (Symbol* child = node->firstChild.get(); child != nullptr; child = child->nextSibling.get()) {
                compileDeclarations(fullName + ".", child);
            }
        } else if (type.is(ARRAY)) {
            scalarsets.enter(type.getArraySize());
            for (int64_t i = node->arrayLower; i <= node->arrayUpper; ++i) {
                scalarsets.push(static_cast<int32_t>(i));
                compileDeclarations(elementName(fullName, static_cast<int32_t>(i)), node->firstChild.get());
                scalarsets.pop();
            }
            scalarsets.leave();
        } else if (node->getDataAs<KIVO::location_t>() != nullptr) {
            compileLocations(node);
        } else if (type.is(FUNCTION) && node->getDataAs<KIVO::function_t>() != nullptr) {
            compileFunction(node);
        } else if (type.is(COST)) {
            variables->addCost();
        }
        node->size = static_cast<int32_t>(variables->size()) - node->getAbsoluteOffset();
    }

    void Compiler::allocateVariable(const std::string& prefix, Symbol* node)
    {
        const type_t& type = node->type;
        if (!node->isReference && (type.is(ARRAY) || type.is(RECORD)) && !insideAggregate(*node)) {
            // Refuses a declaration of too many cells before any is made;
            // first, since laying out sets the offsets below.
            layOut(*this, node);
        }
        const std::string fullName = prefix + node->name;
        node->setAbsoluteOffset(static_cast<int32_t>(variables->size()));

        if (node->isReference) {
            variables->addStatic(fullName, 0, MAX32);
            if (node->firstChild) {
                layOut(*this, node->firstChild.get());
            }
        } else if (type.is(ARRAY)) {
            const std::pair<expression_t, expression_t> range = type.getArraySize().getRange();
            node->arrayLower = evaluateConstant(range.first);
            node->arrayUpper = evaluateConstant(range.second);
            refuseEmptyArray(*node);
            for (int64_t i = node->arrayLower; i <= node->arrayUpper; ++i) {
                allocateVariable(elementName(fullName, static_cast<int32_t>(i)), node->firstChild.get());
            }
        } else if (type.is(RECORD)) {
            for (Symbol* child = node->firstChild.get(); child != nullptr; child = child->nextSibling.get()) {
                allocateVariable(fullName + ".", child);
            }
        } else if (isIntegerOrScalar(type)) {
            int32_t lower = MIN32;
            int32_t upper = MAX32;
            if (type.is(RANGE)) {
                const std::pair<expression_t, expression_t> range = type.getRange();
                lower = evaluateConstant(range.first);
                upper = evaluateConstant(range.second);
                if (upper < lower) {
                    const position_t position = type.getPosition();
                    throw CompileError("$Upper_bound_must_be_larger_than_lower_bound", position.start,
                                       position.end);
                }
            }
            variables->addStatic(fullName, lower, upper);
        } else if (type.is(BOOL)) {
            variables->addStatic(fullName, 0, 1);
        } else if (type.is(CLOCK)) {
            const position_t position = type.getPosition();
            throw CompileError("$Clock_type_not_allowed,_please_use_a_reference", position.start,
                               position.end);
        } else if (type.is(CHANNEL)) {
            const position_t position = type.getPosition();
            throw CompileError("$Channel_type_not_allowed,_please_use_a_reference", position.start,
                               position.end);
        } else {
            throw Bug("Cannot add variable");
        }
        node->size = static_cast<int32_t>(variables->size()) - node->getAbsoluteOffset();
    }

    void Compiler::collectChannels(const expression_t& expression, std::vector<uint32_t>& level,
                                   std::vector<bool>& mentioned)
    {
        if (expression.empty()) {
            mentioned[0] = true;
            level.push_back(0);
            return;
        }
        std::vector<int32_t> values;
        evaluateValues(expression, values, false);
        if (values.empty()) {
            throw Bug("Channel expression without a value");
        }
        collectChannelRange(values.front(), expression.getType(), level, mentioned);
    }

    int32_t Compiler::collectChannelRange(int32_t first, const type_t& type, std::vector<uint32_t>& level,
                                          std::vector<bool>& mentioned)
    {
        if (type.is(ARRAY)) {
            const std::pair<expression_t, expression_t> range = type.getArraySize().getRange();
            const int32_t lower = evaluateConstant(range.first);
            const int32_t upper = evaluateConstant(range.second);
            const type_t element = type.getElement();
            for (int64_t i = lower; i <= upper; ++i) {
                first = collectChannelRange(first, element, level, mentioned);
            }
            return first;
        }
        if (first < 0 || static_cast<size_t>(first) >= mentioned.size()) {
            throw Bug("Channel number beyond the channel table");
        }
        mentioned[static_cast<size_t>(first)] = true;
        level.push_back(static_cast<uint32_t>(first));
        return first + 1;
    }
}
