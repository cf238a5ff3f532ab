// System compilation: one Process per combination of free-parameter values,
// its Locations with their invariants, one Edge per combination of select
// values (at most Compiler::unrolledCopiesLimit() of them for one edge), and
// the progress measures.

#include "compiler/compiler.h"

#include "model/edge.h"
#include "model/exceptions.h"
#include "model/location.h"
#include "model/process.h"

#include <sstream>

using model::Bug;
using model::CompileError;
using model::Edge;
using model::EdgeList;
using model::ExpressionHandle;
using model::Location;
using model::Process;

using namespace KIVO::Constants;
using KIVO::expression_t;

namespace compiler
{
    namespace detail
    {
        // These are shared accumulators. This file appends to them only when compileOnly is set.
        std::ostringstream& edgesDump();
        std::ostringstream& locationsDump();
        std::vector<int32_t>& initialLocations();
    }

    using namespace detail;

    namespace
    {
        /// Where an edge's select label stands: from the type of its first
        /// variable to that of its last, as the variables' names keep no
        /// position. A type's outer nodes may carry none (the constant prefix
        /// added to every select variable), so each is looked up through them.
        KIVO::position_t selectPosition(const KIVO::scope_t& select)
        {
            // The search descends through first children while the position is unset. A null type
            // yields an unset position.
            const auto positionOf = [](KIVO::type_t type) {
                while (!type.isNull() && !type.getPosition().isSet() && type.size() > 0) {
                    type = type[0];
                }
                return type.isNull() ? KIVO::position_t() : type.getPosition();
            };
            const KIVO::position_t first = positionOf(select[0].getType());
            const KIVO::position_t last = positionOf(select[select.getSize() - 1].getType());
            // If only one end has a position, that one is used. If neither has one, the unset last
            // position is returned.
            if (!first.isSet() || !last.isSet()) {
                return first.isSet() ? first : last;
            }
            return KIVO::position_t(first.start, last.end);
        }
    }

    // Recursion binds one free parameter per level: values holds the values chosen so far. A
    // Process is built only once all unbound parameters have values. The offset is set first, so
    // that node->size later covers the variables added by every instantiation beneath this node.
    void Compiler::instantiateProcess(std::string name, Symbol* node, std::vector<int32_t>& values)
    {
        node->setAbsoluteOffset(static_cast<int32_t>(variables->size()));
        KIVO::instance_t* instance = node->getDataAs<KIVO::instance_t>();
        if (instance == nullptr || instance->origin == nullptr) {
            throw Bug("Process without a template: " + name);
        }
        if (static_cast<int32_t>(values.size()) < instance->unbound) {
            // The scalarset scope is entered with the type of the next unbound parameter. Each
            // value is pushed and popped around its recursive call, and the scope is left after
            // the loop.
            scalarsets.enter(instance->parameters[static_cast<int32_t>(values.size())].getType());
            // 64-bit counter: a range ending at INT32_MAX must still end; an
            // empty range instantiates nothing.
            for (int64_t v = node->arrayLower; v <= node->arrayUpper; ++v) {
                values.push_back(static_cast<int32_t>(v));
                scalarsets.push(static_cast<int32_t>(v));
                instantiateProcess(name, node->firstChild.get(), values);
                scalarsets.pop();
                values.pop_back();
            }
            scalarsets.leave();
            // This is the variable count added by all copies under this node. The return skips
            // building a process at this level.
            node->size = static_cast<int32_t>(variables->size()) - node->getAbsoluteOffset();
            return;
        }

        setCurrentSymbol(node);
        const KIVO::template_t* origin = instance->origin;
        // The name gets its parameter values appended: for example, P with values {1,2} becomes
        // "P(1,2)". A process without parameters keeps its plain name.
        std::string processName = name;
        if (!values.empty()) {
            std::ostringstream text;
            text << name << "(";
            for (size_t i = 0; i < values.size(); ++i) {
                text << (i == 0 ? "" : ",") << values[i];
            }
            text << ")";
            processName = text.str();
        }
        base::Ref<Process> process(new Process(static_cast<uint32_t>(origin->locations.size()), processName));
        process->templateName = origin->symbol.getName();
        system->addProcess(process);
        process->priority = model->getProcPriority(name);

        // Each parameter is turned into a constant expression on its symbol node, so the
        // declarations compiled below see the chosen values.
        for (size_t i = 0; i < values.size(); ++i) {
            Symbol* parameter = node->find(instance->parameters[static_cast<int32_t>(i)]);
            if (parameter != nullptr) {
                parameter->expression = expression_t::createConstant(values[i]);
                parameter->hasExpression = true;
            }
        }

        std::vector<std::pair<std::string, std::string>> bindings;
        // For each child, its layout, parameter binding text, initial values and declarations are
        // handled in turn. Declarations are prefixed with the process name, for example "P(1,2).".
        for (Symbol* child = node->firstChild.get(); child != nullptr; child = child->nextSibling.get()) {
            computeLayout(child);
            if (child->isParameter) {
                bindings.emplace_back(child->name, child->expression.toString(false));
            }
            computeInitialValues(child);
            compileDeclarations(processName + ".", child);
        }
        process->parameters = bindings;

        EdgeList edges;
        // The number is the template edge's index. Every select copy of one edge shares it, and it
        // advances once per template edge.
        int32_t number = 0;
        for (const KIVO::edge_t& edge : origin->edges) {
            const KIVO::scope_t select = edge.select;
            if (select.isNull() || select.getSize() == 0) {
                base::Ref<Edge> compiled = compileEdge(process.get(), edge);
                compiled->index = number;
                edges.push_back(compiled);
            } else {
                const int32_t count = select.getSize();
                std::vector<int32_t> lower(count);
                std::vector<int32_t> upper(count);
                bool empty = false;
                for (int32_t i = 0; i < count; ++i) {
                    const std::pair<expression_t, expression_t> range = select[i].getType().getRange();
                    lower[i] = evaluateConstant(range.first);
                    upper[i] = evaluateConstant(range.second);
                    empty = empty || upper[i] < lower[i];
                }
                // Counted before any edge is made: one edge per combination
                // would take all time and memory long before it ended. An
                // empty range has no value to bind: no edge at all.
                int64_t copies = 1;
                // Comparing width against limit / copies tests whether copies * width would exceed
                // the limit without overflowing. For example, with a limit of 1000 and 100 copies
                // so far, a width of 11 exceeds 10 and is rejected.
                for (int32_t i = 0; i < count && !empty; ++i) {
                    const int64_t width = int64_t(upper[i]) - lower[i] + 1;
                    if (width > unrolledCopiesLimit() / copies) {
                        const KIVO::position_t position = selectPosition(select);
                        throw CompileError("Select range too large", position.start, position.end);
                    }
                    copies *= width;
                }
                // Each copy compiles the edge's quantifiers once more, as if
                // the selects were quantifiers around them.
                const UnrollingScope unrolling(unrolledCopies, empty ? 1 : copies, 0, -1);
                // For example, selects ranging over [0,1] and [0,2] produce edges for (0,0),
                // (1,0), (0,1), (1,1), (0,2) and (1,2): six edges in all, each starting from a
                // fresh copy of the template edge.
                std::vector<int32_t> value = lower;
                while (!empty) {
                    KIVO::edge_t copy = edge;
                    for (int32_t i = 0; i < count; ++i) {
                        copy.guard = substitute(copy.guard, select[i], value[i]);
                        copy.assign = substitute(copy.assign, select[i], value[i]);
                        copy.sync = substitute(copy.sync, select[i], value[i]);
                    }
                    base::Ref<Edge> compiled = compileEdge(process.get(), copy);
                    compiled->index = number;
                    edges.push_back(compiled);
                    // Odometer, the first select variable fastest.
                    int32_t i = 0;
                    while (i < count && value[i] == upper[i]) {
                        value[i] = lower[i];
                        ++i;
                    }
                    if (i == count) {
                        break;
                    }
                    ++value[i];
                }
            }
            ++number;
        }
        process->setEdges(edges);

        // A template without an initial location leaves initialLocation as the Process constructor
        // set it.
        const KIVO::location_t* initial =
            origin->init.isNull() ? nullptr : origin->init.getDataAs<KIVO::location_t>();
        if (initial != nullptr) {
            process->initialLocation = process->locations[static_cast<size_t>(initial->index)];
        }
        if (compilerSwitches().compileOnly) {
            Symbol* initialNode = initial == nullptr ? nullptr : current->find(origin->init);
            initialLocations().push_back(initialNode == nullptr ? -1 : initialNode->getAbsoluteOffset());
        }
        // The current symbol goes back to the parent so that the caller's next sibling resolves
        // names in its own scope. The location scalarset entry is then recorded against this
        // process's index.
        setCurrentSymbol(node->parent);
        scalarsets.addLocation(static_cast<int32_t>(system->processes.size()) - 1);
        node->size = static_cast<int32_t>(variables->size()) - node->getAbsoluteOffset();
    }

    // This relies on the process that owns this location being the last one added to the system,
    // so it must run while that process is being instantiated.
    void Compiler::compileLocations(Symbol* node)
    {
        const KIVO::location_t* record = node->getDataAs<KIVO::location_t>();
        const int32_t processIndex = static_cast<int32_t>(system->processes.size()) - 1;
        Process* process = system->processes.back().get();
        Location* location = system->locationTable.add(processIndex, record->index, record->symbol.getName(),
                                                       node->type.is(COMMITTED), node->type.is(URGENT));
        // A null result from the table is treated as an internal error.
        if (location == nullptr) {
            throw Bug("The location table is full");
        }
        // A missing invariant compiles as constant 1. The recorded text still comes from the
        // original invariant.
        const expression_t invariant =
            record->invariant.empty() ? expression_t::createConstant(1) : record->invariant;
        location->setInvariant(compileFormula(invariant, ExpressionHandle()),
                               record->invariant.toString(true));
        if (!record->rate.empty()) {
            makeExpression(record->rate);
        } else {
            makeConstant(0);
        }
        variables->addLocation(processIndex, location);
        process->setLocation(static_cast<uint32_t>(record->index), location);
        // The address is taken before compileExpression, so the dump line points at the start of
        // the invariant's code. It also records the index of the newest variable and the process
        // index.
        if (compilerSwitches().compileOnly) {
            const uint32_t address = program->currentAddress();
            compileExpression(invariant);
            locationsDump() << variables->size() - 1 << ":" << processIndex << ":" << address << "\n";
        }
    }

    base::Ref<Edge> Compiler::compileEdge(Process* process, const KIVO::edge_t& edge)
    {
        if (edge.source == nullptr || edge.target == nullptr) {
            throw Bug("Edge without source or target location");
        }
        base::Ref<Edge> compiled(new Edge());
        compiled->source = process->locations[static_cast<size_t>(edge.source->index)];
        compiled->target = process->locations[static_cast<size_t>(edge.target->index)];

        // The guard is compiled twice: whole, by makeExpression, and through only its extracted
        // clock part, by compileFormula. Either part that is empty becomes constant 1. Each
        // address is read just before its code is emitted.
        const expression_t clockPart = extractClockConstraints(edge.guard);
        const uint32_t guardAddress = program->currentAddress();
        const ExpressionHandle guard =
            makeExpression(edge.guard.empty() ? expression_t::createConstant(1) : edge.guard);
        const ExpressionHandle clockGuard = compileFormula(
            clockPart.empty() ? expression_t::createConstant(1) : clockPart, ExpressionHandle());
        compiled->setGuard(guard, clockGuard, edge.guard.toString(true));

        // An empty update becomes constant 1, so there is always some update code.
        const expression_t assign = edge.assign.empty() ? expression_t::createConstant(1) : edge.assign;
        const uint32_t updateAddress = program->currentAddress();
        compiled->setUpdate(ExpressionHandle(compileExpression(assign).get()), edge.assign.toString(true));

        std::set<int32_t> reads;
        std::set<int32_t> writes;
        // Reads come from the guard, the sync and the update, while writes come only from the
        // update. Only the clocks among them are passed to the edge.
        for (const expression_t* part : {&edge.guard, &edge.sync, &assign}) {
            if (!part->empty()) {
                analyser->collectReads(*part, reads);
            }
        }
        analyser->collectWrites(assign, writes);
        compiled->setResetClocks(variables->collectClocks(reads), variables->collectClocks(writes));

        uint32_t syncAddress = 0;
        if (!edge.sync.empty()) {
            PossibleIndexSet possible;
            analyser->collectPossibleIndex(edge.sync[0], possible);
            std::set<int32_t> indices;
            for (const PossibleIndex& index : possible) {
                indices.insert(index.index);
            }
            std::set<int32_t> numbers;
            evaluateVariables(indices, numbers);
            std::set<int32_t> channels;
            // A SYNC_QUE synchronisation stores channel numbers negated, so the sign records its
            // direction. For example, channel 3 becomes -3.
            for (int32_t number : numbers) {
                channels.insert(edge.sync.getSync() == SYNC_QUE ? -number : number);
            }
            syncAddress = program->currentAddress();
            compiled->setSync(makeExpression(edge.sync), channels, edge.sync.toString(true));
        } else {
            // An edge without synchronisation gets constant 0, no channels, and the text "tau".
            syncAddress = program->currentAddress();
            compiled->setSync(makeExpression(expression_t::createConstant(0)), std::set<int32_t>(), "tau");
        }

        if (compilerSwitches().compileOnly) {
            Symbol* source = current->find(edge.source->symbol);
            Symbol* target = current->find(edge.target->symbol);
            edgesDump() << system->processes.size() - 1 << ":"
                        << (source == nullptr ? -1 : source->getAbsoluteOffset()) << ":"
                        << (target == nullptr ? -1 : target->getAbsoluteOffset()) << ":" << guardAddress
                        << ":" << syncAddress << ":" << updateAddress << "\n";
        }
        return compiled;
    }

    void Compiler::compileProgressMeasures(const std::list<KIVO::progress_t>& measures)
    {
        for (const KIVO::progress_t& measure : measures) {
            // A measure without a guard keeps an empty guard handle.
            ExpressionHandle guard;
            if (!measure.guard.empty()) {
                guard = makeExpression(measure.guard);
            }
            system->progressMeasures.emplace_back(guard, makeExpression(measure.measure));
        }
    }

    // Names in a template's edges are resolved by first moving the current symbol to that
    // process's node, and it is restored after each process that returns nothing.
    bool Compiler::hasNonZeroClockAssignment()
    {
        for (const KIVO::instance_t& process : model->getProcesses()) {
            Symbol* node = current->find(process.symbol);
            if (node == nullptr || process.origin == nullptr) {
                continue;
            }
            // The template's names live under the innermost node of a process
            // with free parameters.
            for (int32_t i = 0; i < process.unbound && node->firstChild; ++i) {
                node = node->firstChild.get();
            }
            Symbol* saved = current;
            setCurrentSymbol(node);
            for (const KIVO::edge_t& edge : process.origin->edges) {
                if (assignsNonZeroToClock(edge.assign)) {
                    return true;
                }
            }
            setCurrentSymbol(saved);
        }
        return false;
    }

    // The whole tree is searched recursively. An assignment counts only when its target is a clock
    // and the analyser allows its right side to be above zero: for example, x = 5 counts, while x
    // = 0, whose range is [0,0], does not.
    bool Compiler::assignsNonZeroToClock(const expression_t& expression)
    {
        if (expression.empty()) {
            return false;
        }
        if (expression.getKind() == ASSIGN && expression[0].getType().is(CLOCK)
            && analyser->getRange(expression[1]).upper > 0) {
            return true;
        }
        for (uint32_t i = 0; i < expression.getSize(); ++i) {
            if (assignsNonZeroToClock(expression[i])) {
                return true;
            }
        }
        return false;
    }
}
