// SystemBuilder: templates, locations, edges, instantiation, the system line,
// priorities, update expressions and progress measures.

#include "kivo/parser/system_builder.h"

#include "kivo/exceptions.h"

#include <boost/format.hpp>

namespace KIVO
{
    using namespace Constants;

    namespace
    {
        std::string withName(const char* format, const std::string& name)
        {
            // Substitutes the name for %1% in the format.
            return (boost::format(format) % name).str();
        }
    }

    bool SystemBuilder::requireTemplate()
    {
        if (currentTemplate == nullptr) {
            reportError("$Not_inside_a_template");
            return false;
        }
        return true;
    }

    // ---- templates

    void SystemBuilder::procBegin(const char* name)
    {
        // Only the innermost scope is searched; the template is still added after a duplicate.
        if (scopes.top().indexOf(std::string(name)) != -1) {
            reportError(withName("$Duplicate_definition_of %1%", name));
        }
        if (currentTemplate != nullptr) {
            // A process declaration in a template's declaration text. It is
            // built as a template of its own, and its end returns to the
            // enclosing template, whose locations and edges follow.
            reportError("$Templates_cannot_be_nested");
            // The enclosing template is kept so that procEnd can return to it.
            enclosingTemplates.push_back(currentTemplate);
        }
        // The template takes the pending parameters, and its frame is pushed so its declarations
        // and locations are seen in it.
        currentTemplate = system.addTemplate(name, takePendingParameters());
        pushScope(currentTemplate->frame);
    }

    void SystemBuilder::procEnd()
    {
        if (currentTemplate != nullptr) {
            // Without a template only one scope is popped, and never the bottom one.
            popScopesThrough(currentTemplate->frame);
        } else if (scopes.size() > 1) {
            popScope();
        }
        // Cleared so labels read after the template cannot change its last edge.
        currentEdge = nullptr;
        if (enclosingTemplates.empty()) {
            currentTemplate = nullptr;
        } else {
            currentTemplate = enclosingTemplates.back();
            enclosingTemplates.pop_back();
        }
    }

    // ---- locations

    void SystemBuilder::procState(const char* name, bool hasInvariant)
    {
        expression_t invariant;
        // The invariant is popped even without a template, keeping the expression stack balanced.
        if (hasInvariant) {
            invariant = expressions.top();
            expressions.pop();
        }
        if (requireTemplate()) {
            currentTemplate->addLocation(name, invariant);
        }
    }

    void SystemBuilder::markLocation(const char* name, int prefix, int other)
    {
        symbol_t symbol;
        if (!resolve(name, symbol) || !symbol.getType().is(LOCATION)) {
            reportError("$Location_expected");
            return;
        }
        type_t type = symbol.getType();
        // A location already marked the other way keeps its type and the error is reported.
        if (type.is(other)) {
            reportError("$States_cannot_be_committed_and_urgent_at_the_same_time");
            return;
        }
        if (type.is(prefix)) {
            // Marked again: a second prefix would mean nothing more, and a
            // long list repeating the name would wrap the type as deep as
            // the list is long.
            return;
        }
        // The symbol's type is replaced, so later lookups of the location see the prefix.
        symbol.setType(type_t::createPrefix(type, prefix, position));
    }

    void SystemBuilder::procStateCommit(const char* name)
    {
        markLocation(name, COMMITTED, URGENT);
    }

    void SystemBuilder::procStateUrgent(const char* name)
    {
        markLocation(name, URGENT, COMMITTED);
    }

    void SystemBuilder::procStateInit(const char* name)
    {
        if (!requireTemplate()) {
            return;
        }
        symbol_t symbol;
        if (!resolve(name, symbol) || !symbol.getType().is(LOCATION)) {
            reportError("$Location_expected");
            return;
        }
        // A later init replaces an earlier one.
        currentTemplate->init = symbol;
    }

    // ---- edges

    void SystemBuilder::procEdgeBegin(const char* source, const char* target, bool controllable)
    {
        // Until an edge exists, its labels must not touch an earlier edge.
        currentEdge = nullptr;
        // Each failing path still pushes a scope so that procEdgeEnd's pop stays balanced.
        if (!requireTemplate()) {
            pushScope(scope_t::createChild(scopes.top()));
            return;
        }
        symbol_t from;
        if (!resolve(source, from) || !from.getType().is(LOCATION)) {
            reportError("$No_such_location_(source)");
            pushScope(scope_t::createChild(scopes.top()));
            return;
        }
        symbol_t to;
        if (!resolve(target, to) || !to.getType().is(LOCATION)) {
            reportError("$No_such_location_(destination)");
            pushScope(scope_t::createChild(scopes.top()));
            return;
        }
        currentEdge = currentTemplate->addEdge(from, to, controllable);
        // Guard and update default to the constant 1 until a label replaces them.
        currentEdge->guard = makeConstant(1);
        currentEdge->assign = makeConstant(1);
        // The select scope is a child of the current scope and is pushed, so select names are
        // visible in the edge's labels.
        currentEdge->select = scope_t::createChild(scopes.top());
        pushScope(currentEdge->select);
    }

    void SystemBuilder::procEdgeEnd(const char*, const char*)
    {
        // Pops the scope procEdgeBegin pushed, never the bottom one.
        if (scopes.size() > 1) {
            popScope();
        }
    }

    void SystemBuilder::procSelect(const char* name)
    {
        type_t type = types.top();
        // The type is popped before the edge check so the type stack stays balanced.
        types.pop();
        if (currentEdge == nullptr || currentTemplate == nullptr) {
            return;  // the failed edge has been reported
        }
        if (!type.is(CONSTANT)) {
            type = type_t::createPrefix(type, CONSTANT);
        }
        // Restricted symbols are collected before the checks below, so they are recorded even for
        // a refused type.
        collectRestrictedFromType(currentTemplate->restricted, type);
        // For select i : int[0, 3] both checks pass; a type that is int or a scalar set but has no
        // range is refused by the second.
        if (!type.is(SCALAR) && !type.is(INT)) {
            reportError("$Scalar_set_or_integer_expected");
            return;
        }
        if (!type.is(RANGE)) {
            reportError("$Range_expected");
            return;
        }
        symbol_t visible;
        // Any visible symbol of the same name, global or template, draws the warning; the select
        // name is added anyway.
        if (resolve(name, visible)) {
            reportWarning(withName("%1% $shadows_a_variable", name));
        }
        currentEdge->select.addSymbol(name, type, nullptr);
    }

    void SystemBuilder::procGuard()
    {
        // Each label pops its operand whether or not an edge exists; only a current edge receives
        // it.
        expression_t guard = expressions.top();
        expressions.pop();
        if (currentEdge != nullptr) {
            currentEdge->guard = guard;
        }
    }

    void SystemBuilder::procSync(int32_t direction)
    {
        expression_t channel = expressions.top();
        expressions.pop();
        if (currentEdge != nullptr) {
            currentEdge->sync = limitDepth(expression_t::createSync(channel, direction, position));
        }
    }

    void SystemBuilder::procUpdate()
    {
        expression_t update = expressions.top();
        expressions.pop();
        if (currentEdge != nullptr) {
            currentEdge->assign = update;
        }
    }

    // ---- instantiation

    void SystemBuilder::instantiationBegin(const char* name, int32_t, const char* templateName)
    {
        if (scopes.top().indexOf(std::string(name)) != -1) {
            reportError(withName("$Duplicate_definition_of %1%", name));
        }
        symbol_t symbol;
        if (!resolve(templateName, symbol) || symbol.getType().getKind() != INSTANCE) {
            reportError("$Not_a_template");
        }
        // The pending parameters go into a child scope so the arguments can refer to them;
        // instantiationEnd takes that scope back.
        pushScope(scope_t::createChild(scopes.top()));
        scopes.top().addAll(takePendingParameters());
    }

    void SystemBuilder::instantiationEnd(const char* name, int32_t, const char* templateName,
                                         int32_t argumentCount)
    {
        if (argumentCount < 0) {
            throw std::logic_error("Negative argument count");
        }
        const uint32_t n = static_cast<uint32_t>(argumentCount);
        // The parameter scope is taken before the pop, for the new instance.
        scope_t parameters = scopes.top();
        popScope();

        symbol_t symbol;
        const instance_t* source = nullptr;
        if (resolve(templateName, symbol) && symbol.getType().getKind() == INSTANCE) {
            source = symbol.getDataAs<instance_t>();
        }
        if (source != nullptr) {
            // The size of the template's type is its number of free parameters; the argument count
            // must equal it exactly.
            const uint32_t free = symbol.getType().size();
            if (n < free) {
                reportError("$Too_few_arguments");
            } else if (n > free) {
                reportError("$Too_many_arguments");
            } else {
                std::vector<expression_t> arguments;
                for (uint32_t i = 0; i < n; ++i) {
                    // The first argument lies deepest: with three arguments, argument 0 is top(2)
                    // and argument 2 is top(0).
                    arguments.push_back(expressions.top(n - 1 - i));
                }
                instance_t* instance = system.addInstance(name, *source, parameters, arguments);
                for (uint32_t i = 0; i < free; ++i) {
                    // An argument given for a parameter in the source's restricted set passes the
                    // symbols it reads on to the new instance.
                    if (static_cast<int32_t>(i) < source->parameters.getSize()
                        && source->restricted.count(source->parameters[static_cast<int32_t>(i)])) {
                        collectRestricted(instance->restricted, arguments[i]);
                    }
                }
            }
        }
        // The arguments are popped in every case, also after a mismatch or an unknown template.
        expressions.pop(n);
    }

    // ---- system line and priorities

    void SystemBuilder::process(const char* name)
    {
        symbol_t symbol;
        if (!resolve(name, symbol)) {
            throw TypeException(boost::format("$No_such_process: %1%") % name);
        }
        const instance_t* instance =
            symbol.getType().getKind() == INSTANCE ? symbol.getDataAs<instance_t>() : nullptr;
        if (instance == nullptr) {
            throw TypeException(boost::format("$Not_a_template: %1%") % symbol.getName());
        }
        if (instance->unbound > 0 && instance->origin != nullptr) {
            // The depth of the array a reference P(...) is typed with; the
            // compiler lays the set out and instantiates it one level a
            // parameter too.
            const uint64_t depth =
                uint64_t(instance->unbound) + type_t::createProcess(instance->origin->frame).getDepth();
            // The depth is computed in 64 bits, so the sum of unbound and the process depth cannot
            // overflow before the comparison.
            if (depth > MAX_TYPE_DEPTH) {
                reportTypeTooDeep();
                return;
            }
        }
        system.addProcess(*instance);
        // A new process gets the current priority level.
        procPriority(name);
    }

    void SystemBuilder::incProcPriority()
    {
        // Processes named after this call get the larger level.
        ++priorityLevel;
    }

    void SystemBuilder::procPriority(const char* name)
    {
        symbol_t symbol;
        if (resolve(name, symbol)) {
            // The priority is set by name, the symbol only proving the name exists.
            system.setProcPriority(name, priorityLevel);
        } else {
            reportError(withName("$No_such_process: %1%", name));
        }
    }

    void SystemBuilder::beginChanPriority()
    {
        expression_t channel = expressions.top();
        expressions.pop();
        system.beginChanPriority(channel);
    }

    void SystemBuilder::addChanPriority(char separator)
    {
        expression_t channel = expressions.top();
        expressions.pop();
        // With no order begun yet this entry starts one instead of being added.
        if (system.getChanPriorities().empty()) {
            system.beginChanPriority(channel);  // a lost head: this entry starts the order
        } else {
            system.addChanPriority(separator, channel);
        }
    }

    void SystemBuilder::defaultChanPriority()
    {
        // The empty expression stands for the default channel; the next begin or add pops it like
        // any channel.
        expressions.push(expression_t());
    }

    // ---- update expressions, progress measures, end

    void SystemBuilder::beforeUpdate()
    {
        expression_t update = expressions.top();
        expressions.pop();
        // The update is popped either way and stored only outside templates.
        if (currentTemplate != nullptr) {
            reportError("'before_update' $not_allowed_in_templates");
        } else {
            system.setBeforeUpdate(update);
        }
    }

    void SystemBuilder::afterUpdate()
    {
        expression_t update = expressions.top();
        expressions.pop();
        if (currentTemplate != nullptr) {
            reportError("'after_update' $not_allowed_in_templates");
        } else {
            system.setAfterUpdate(update);
        }
    }

    void SystemBuilder::declProgress(bool hasGuard)
    {
        // The measure lies on top; the guard, when there is one, lies below it.
        expression_t measure = expressions.top();
        expressions.pop();
        expression_t guard;
        if (hasGuard) {
            guard = expressions.top();
            expressions.pop();
        }
        system.addProgressMeasure(currentDeclarations(), guard, measure);
    }

    void SystemBuilder::finish() {}
}
