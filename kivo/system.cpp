/*
 * Builds the in-memory model of a timed automata system: declarations, templates with locations
 * and edges, instances, processes, priorities, source positions and diagnostics. Each add method
 * appends a record and creates its symbol with that record as user data, so a name resolves back
 * to the record. The constructor creates the global root frame first; templates, instances and
 * processes are named in it, and each template gets a child frame of it that holds the template's
 * parameters. Errors and warnings take their start and end entries from the position table at the
 * moment they are added.
 */
#include "kivo/system.h"

#include "kivo/exceptions.h"
#include "kivo/statement.h"

#include <boost/format.hpp>

#include <algorithm>
#include <stdexcept>

namespace KIVO
{
    namespace
    {
        // Shared by the two ways of declaring a variable: the record is listed
        // and its symbol added before a duplicate is reported, so the name
        // stays resolvable after the exception.
        variable_t* declareVariable(std::list<variable_t>& variables, scope_t& frame, type_t type,
                                    const std::string& name, expression_t initialiser)
        {
            // The duplicate check uses only this frame's own index, so a name that shadows a
            // symbol of a parent frame is accepted.
            bool duplicate = frame.indexOf(name) != -1;
            variables.emplace_back();
            variable_t* variable = &variables.back();
            // The symbol's user data is the address of the list element; std::list keeps that
            // address stable as more variables are appended.
            variable->symbol = frame.addSymbol(name, std::move(type), variable);
            // On a duplicate the record stays listed and its name resolves to it, but its
            // initialiser is left empty.
            if (duplicate) {
                throw TypeException(boost::format("$Duplicate_definition_of %1%") % name);
            }
            variable->initialiser = std::move(initialiser);
            return variable;
        }
    }

    // A copy is a new record, so it takes the instance tag even when it is
    // made from a template's instance part.
    instance_t::instance_t(const instance_t& other)
        : record_t(INSTANCE_RECORD), symbol(other.symbol), parameters(other.parameters),
          mapping(other.mapping), arguments(other.arguments), unbound(other.unbound), origin(other.origin),
          restricted(other.restricted)
    {
    }

    bool declarations_t::addFunction(type_t type, const std::string& name, function_t*& f)
    {
        // Unlike variables, a duplicate function is reported by the false result rather than by an
        // exception; f still points at the newly listed record.
        bool duplicate = frame.indexOf(name) != -1;
        functions.emplace_back();
        f = &functions.back();
        f->symbol = frame.addSymbol(name, std::move(type), f);
        return !duplicate;
    }

    location_t* template_t::addLocation(const std::string& name, expression_t invariant)
    {
        bool duplicate = frame.indexOf(name) != -1;
        locations.emplace_back();
        location_t* location = &locations.back();
        location->symbol = frame.addSymbol(name, type_t::createPrimitive(Constants::LOCATION), location);
        // Zero-based position among the template's locations, taken right after the append.
        location->index = static_cast<int32_t>(locations.size()) - 1;
        location->invariant = std::move(invariant);
        // The location is fully filled in before a duplicate is reported, so its invariant
        // survives the exception.
        if (duplicate) {
            throw TypeException(boost::format("$Duplicate_definition_of %1%") % name);
        }
        return location;
    }

    edge_t* template_t::addEdge(symbol_t source, symbol_t target, bool controllable)
    {
        // One past the index of the last edge, or 0 for the first edge.
        int32_t index = edges.empty() ? 0 : edges.back().index + 1;
        edges.emplace_back();
        edge_t* edge = &edges.back();
        // A symbol that names no location yields a null end rather than a
        // record of the wrong kind; the type checker reports the edge.
        edge->source = source.isNull() ? nullptr : source.getDataAs<location_t>();
        edge->target = target.isNull() ? nullptr : target.getDataAs<location_t>();
        edge->controllable = controllable;
        edge->index = index;
        return edge;
    }

    TimedAutomataSystem::TimedAutomataSystem()
    {
        globals.frame = scope_t::createRoot();
        // Every system starts with this one clock in the global frame, which it has no initialiser
        // for.
        addVariable(globals, type_t::createPrimitive(Constants::CLOCK), "t(0)", expression_t());
    }

    TimedAutomataSystem::~TimedAutomataSystem() = default;

    variable_t* TimedAutomataSystem::addVariable(declarations_t& d, type_t type, const std::string& name,
                                                 expression_t initialiser)
    {
        return declareVariable(d.variables, d.frame, std::move(type), name, std::move(initialiser));
    }

    variable_t* TimedAutomataSystem::addVariableToFunction(function_t& f, scope_t frame, type_t type,
                                                           const std::string& name, expression_t initialiser)
    {
        // The symbol goes into the given frame, such as a block's scope, while the record is
        // listed on the function.
        return declareVariable(f.variables, frame, std::move(type), name, std::move(initialiser));
    }

    void TimedAutomataSystem::addProgressMeasure(declarations_t& d, expression_t guard, expression_t measure)
    {
        d.progress.push_back(progress_t{std::move(guard), std::move(measure)});
    }

    template_t* TimedAutomataSystem::addTemplate(const std::string& name, scope_t parameters)
    {
        type_t type = type_t::createInstance(parameters);
        templates.emplace_back();
        template_t* t = &templates.back();
        t->parameters = parameters;
        t->frame = scope_t::createChild(globals.frame);
        // The parameters become visible inside the template's frame, whose parent is the global
        // frame.
        t->frame.addAll(parameters);
        t->origin = t;
        t->symbol = globals.frame.addSymbol(name, type, t);
        t->arguments = 0;
        // A fresh template has no arguments, so every parameter is unbound.
        t->unbound = parameters.getSize();
        return t;
    }

    instance_t* TimedAutomataSystem::addInstance(const std::string& name, const instance_t& source,
                                                 scope_t parameters,
                                                 const std::vector<expression_t>& arguments)
    {
        type_t type = type_t::createInstance(parameters);
        instances.emplace_back();
        instance_t* i = &instances.back();
        i->symbol = globals.frame.addSymbol(name, type, i);
        // Parameters are the new ones followed by all of source's. Example: source parameters (a,
        // b), new parameters (c) and arguments (x, y) give parameters (c, a, b), mapping a to x
        // and b to y, and unbound 1.
        i->unbound = parameters.getSize();
        i->parameters = parameters;
        i->parameters.addAll(source.parameters);
        i->mapping = source.mapping;
        i->arguments = static_cast<int32_t>(arguments.size());
        i->origin = source.origin;
        // Surplus arguments have no parameter to bind; the type checker
        // reports the count, here they must not index past the scope.
        int32_t bound = std::min(static_cast<int32_t>(arguments.size()), source.parameters.getSize());
        for (int32_t k = 0; k < bound; ++k) {
            i->mapping[source.parameters[k]] = arguments[k];
        }
        return i;
    }

    void TimedAutomataSystem::addProcess(const instance_t& instance)
    {
        // Copying sets the instance tag; the copy then gets its own global symbol of the same
        // name, which, being added later, is the one found by name.
        processes.push_back(instance);
        instance_t* p = &processes.back();
        type_t type;
        // A fully bound instance with a template becomes a single process over that template's
        // frame; otherwise it is a set of processes over the instance type.
        if (p->unbound == 0 && p->origin != nullptr) {
            type = type_t::createProcess(p->origin->frame);
        } else {
            type = type_t::createProcessSet(instance.symbol.getType());
        }
        p->symbol = globals.frame.addSymbol(instance.symbol.getName(), type, p);
    }

    void TimedAutomataSystem::beginChanPriority(expression_t channel)
    {
        // Any channel priority group marks the system as having priorities.
        hasPriorities = true;
        chanPriorities.emplace_back();
        chanPriorities.back().head = std::move(channel);
    }

    void TimedAutomataSystem::addChanPriority(char separator, expression_t channel)
    {
        if (chanPriorities.empty()) {
            throw std::logic_error("addChanPriority without beginChanPriority");
        }
        // The separator and channel join the most recently begun group.
        chanPriorities.back().tail.emplace_back(separator, std::move(channel));
    }

    void TimedAutomataSystem::setProcPriority(const std::string& name, int32_t level)
    {
        // The flag is never cleared; a level of 0 neither sets it nor removes an earlier setting,
        // and a repeated name overwrites its level.
        hasPriorities = hasPriorities || level != 0;
        procPriority[name] = level;
    }

    int32_t TimedAutomataSystem::getProcPriority(const std::string& name) const
    {
        auto found = procPriority.find(name);
        // A process with no priority set has level 0.
        return found == procPriority.end() ? 0 : found->second;
    }

    void TimedAutomataSystem::addSourcePosition(uint32_t position, int32_t offset, int32_t line,
                                                const std::string& path)
    {
        positions.add(position, offset, line, path);
    }

    const position_entry_t& TimedAutomataSystem::findPosition(uint32_t position) const
    {
        return positions.find(position);
    }

    void TimedAutomataSystem::addError(int32_t start, int32_t end, const std::string& message)
    {
        // Negative positions are converted to unsigned before the lookup.
        position_entry_t endEntry = positions.find(static_cast<uint32_t>(end));
        position_entry_t startEntry = positions.find(static_cast<uint32_t>(start));
        errors.emplace_back(std::move(startEntry), std::move(endEntry), start, end, message);
    }

    void TimedAutomataSystem::addWarning(int32_t start, int32_t end, const std::string& message)
    {
        position_entry_t endEntry = positions.find(static_cast<uint32_t>(end));
        position_entry_t startEntry = positions.find(static_cast<uint32_t>(start));
        warnings.emplace_back(std::move(startEntry), std::move(endEntry), start, end, message);
    }
}
