#ifndef ZALMIR_KIVO_SYSTEM_H
#define ZALMIR_KIVO_SYSTEM_H

#include "kivo/expression.h"
#include "kivo/function.h"
#include "kivo/position_table.h"
#include "kivo/symbols.h"
#include "kivo/type.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace KIVO
{
    class SystemVisitor;
    struct template_t;

    /// A progress measure: guard (empty when none) and measure.
    struct progress_t
    {
        expression_t guard;
        expression_t measure;
    };

    /// A declaration container: the system's globals, each template, and the
    /// base part of every block statement. Records are never moved once
    /// added: symbols' user data points at them.
    struct declarations_t
    {
        scope_t frame;                    ///< holds the symbols declared here
        std::list<variable_t> variables;  ///< in order of declaration
        std::list<function_t> functions;  ///< in order of declaration
        std::list<progress_t> progress;   ///< in order of declaration

        declarations_t() = default;
        declarations_t(const declarations_t&) = delete;
        declarations_t& operator=(const declarations_t&) = delete;

        /// Declares a function named name in frame (user data = the new
        /// record, stored in *f). Returns false when frame already declared
        /// the name; the function is declared in both cases.
        bool addFunction(type_t type, const std::string& name, function_t*& f);
    };

    /// An instance, a process, and the first part of every template. A copy
    /// (a process made from an instance or a template) is always tagged as an
    /// instance record.
    struct instance_t : public record_t
    {
        symbol_t symbol;                           ///< in the global scope; user data = this record
        scope_t parameters;                        ///< own new parameters, then every parameter of the source
        std::map<symbol_t, expression_t> mapping;  ///< argument bound to each bound parameter
        int32_t arguments = 0;                     ///< number of arguments given (0 for a template)
        int32_t unbound = 0;                       ///< number of own free parameters
        template_t* origin = nullptr;   ///< the template this stems from; a template points to itself
        std::set<symbol_t> restricted;  ///< filled by the system builder

        instance_t() : record_t(INSTANCE_RECORD) {}
        instance_t(const instance_t& other);
        instance_t& operator=(const instance_t&) = delete;

        /// Templates are instances too: getDataAs<instance_t> accepts both.
        static bool isRecordKind(record_kind_t kind)
        {
            return kind == INSTANCE_RECORD || kind == TEMPLATE_RECORD;
        }

    protected:
        explicit instance_t(record_kind_t kind) : record_t(kind) {}
    };

    struct location_t : public record_t
    {
        symbol_t symbol;         ///< in the template's frame; user data = this record
        expression_t invariant;  ///< empty when none
        expression_t rate;       ///< set by the type checker
        int32_t index = 0;       ///< position in the template's locations

        location_t() : record_t(LOCATION_RECORD) {}
        static bool isRecordKind(record_kind_t kind) { return kind == LOCATION_RECORD; }
    };

    struct edge_t : public record_t
    {
        int32_t index = 0;
        bool controllable = true;
        location_t* source = nullptr;  ///< null when the source symbol named no location
        location_t* target = nullptr;  ///< null when the target symbol named no location
        scope_t select;                ///< null until the builder sets it
        expression_t guard;            ///< empty when none
        expression_t assign;           ///< empty when none
        expression_t sync;             ///< empty when none

        edge_t() : record_t(EDGE_RECORD) {}
        static bool isRecordKind(record_kind_t kind) { return kind == EDGE_RECORD; }
    };

    /// A template: its instance part, its declarations, then its automaton.
    /// The user data of its global symbol is the template itself (tagged
    /// TEMPLATE_RECORD).
    struct template_t : public instance_t, public declarations_t
    {
        symbol_t init;                     ///< the initial location; null until set
        std::deque<location_t> locations;  ///< only grow at the end: records never move
        std::deque<edge_t> edges;          ///< only grow at the end: records never move

        template_t() : instance_t(TEMPLATE_RECORD) {}
        template_t(const template_t&) = delete;
        template_t& operator=(const template_t&) = delete;

        static bool isRecordKind(record_kind_t kind) { return kind == TEMPLATE_RECORD; }

        /// Adds location name to frame (type location at (0, -1), user data =
        /// the record, index = its position). Throws TypeException
        /// "$Duplicate_definition_of %1%" after adding when frame already
        /// declared the name.
        location_t* addLocation(const std::string& name, expression_t invariant);

        /// Adds an edge between the location records behind source and
        /// target; its index is the last edge's index + 1 (0 for the first).
        edge_t* addEdge(symbol_t source, symbol_t target, bool controllable);
    };

    /// One channel-priority declaration: head, then (separator, channel)
    /// pairs where ',' keeps the level and '<' starts a new one. An empty
    /// channel stands for the default entry.
    struct chan_priority_t
    {
        expression_t head;
        std::list<std::pair<char, expression_t>> tail;
    };

    /// The in-memory form of one model. Model errors are recorded here (with
    /// positions resolved through the position table), not thrown, except
    /// for the duplicate definitions documented below.
    class TimedAutomataSystem
    {
    public:
        /// An empty system whose global scope already declares the clock "t(0)".
        TimedAutomataSystem();
        virtual ~TimedAutomataSystem();

        TimedAutomataSystem(const TimedAutomataSystem&) = delete;
        TimedAutomataSystem& operator=(const TimedAutomataSystem&) = delete;

        declarations_t& getGlobals() { return globals; }
        const declarations_t& getGlobals() const { return globals; }

        expression_t getBeforeUpdate() const { return beforeUpdate; }
        expression_t getAfterUpdate() const { return afterUpdate; }
        void setBeforeUpdate(expression_t expression) { beforeUpdate = std::move(expression); }
        void setAfterUpdate(expression_t expression) { afterUpdate = std::move(expression); }

        /// Declares a variable in d.frame, listed in d.variables. When the
        /// frame itself (not an enclosing scope) already declared the name,
        /// the variable is still declared, with an empty initialiser, and
        /// then TypeException "$Duplicate_definition_of %1%" is thrown.
        variable_t* addVariable(declarations_t& d, type_t type, const std::string& name,
                                expression_t initialiser);

        /// As addVariable, for a variable inside function f's body: declared
        /// in frame, listed in f.variables.
        variable_t* addVariableToFunction(function_t& f, scope_t frame, type_t type, const std::string& name,
                                          expression_t initialiser);

        /// Appends (guard, measure) to d.progress; no checks.
        void addProgressMeasure(declarations_t& d, expression_t guard, expression_t measure);

        // ---- templates, instances, processes ----

        /// Appends a template with the given parameters (shared with the
        /// caller), a frame that is a child of the global scope starting with
        /// the parameters, and a global symbol of instance type. No
        /// duplicate check.
        template_t* addTemplate(const std::string& name, scope_t parameters);

        /// Appends an instance of source (a template or a partial instance):
        /// parameters (shared with the caller) receive source's parameters
        /// after the new ones; the arguments bind source's first parameters.
        /// Arguments beyond source's parameters are ignored.
        instance_t* addInstance(const std::string& name, const instance_t& source, scope_t parameters,
                                const std::vector<expression_t>& arguments);

        /// Appends a copy of instance as a process and declares it in the
        /// global scope under the instance's name (process type when nothing
        /// is unbound, else a process set).
        void addProcess(const instance_t& instance);

        std::list<template_t>& getTemplates() { return templates; }
        const std::list<template_t>& getTemplates() const { return templates; }
        std::list<instance_t>& getInstances() { return instances; }
        const std::list<instance_t>& getInstances() const { return instances; }
        std::list<instance_t>& getProcesses() { return processes; }
        const std::list<instance_t>& getProcesses() const { return processes; }

        // ---- priorities ----

        /// Starts a channel-priority declaration with its first channel.
        void beginChanPriority(expression_t channel);
        /// Extends the last declaration. Throws std::logic_error when no
        /// declaration was begun.
        void addChanPriority(char separator, expression_t channel);
        std::list<chan_priority_t>& getChanPriorities() { return chanPriorities; }
        const std::list<chan_priority_t>& getChanPriorities() const { return chanPriorities; }

        /// Records the level of a process (overwriting); a non-zero level
        /// marks the system as having priorities.
        void setProcPriority(const std::string& name, int32_t level);
        /// The recorded level; 0 for a name without one.
        int32_t getProcPriority(const std::string& name) const;
        bool hasPriorityDeclaration() const { return hasPriorities; }

        // ---- positions and diagnostics ----

        void addSourcePosition(uint32_t position, int32_t offset, int32_t line, const std::string& path);
        /// Throws std::logic_error "No positions have been added" on an empty table.
        const position_entry_t& findPosition(uint32_t position) const;
        /// Resolves end, then start, and records the error. When either look-up
        /// throws, nothing is recorded and the exception passes on.
        void addError(int32_t start, int32_t end, const std::string& message);
        /// As addError, for a warning.
        void addWarning(int32_t start, int32_t end, const std::string& message);
        const std::vector<error_t>& getErrors() const { return errors; }
        const std::vector<error_t>& getWarnings() const { return warnings; }
        bool hasErrors() const { return !errors.empty(); }
        bool hasWarnings() const { return !warnings.empty(); }
        void clearErrors() { errors.clear(); }
        void clearWarnings() { warnings.clear(); }
        const PositionTable& getPositions() const { return positions; }
        /// How far this system's texts are numbered (PositionTable::extent):
        /// its first text starts at 1, every later one (properties too) one
        /// past the furthest position reached before.
        int32_t getSourceExtent() const { return positions.extent(); }
        void extendSource(int32_t position) { positions.extend(position); }

        // ---- traversal ----

        /// Walks the whole system: start, global declarations, each template
        /// (declarations, then edges, then end), then every instance, template
        /// and process in the order of their global symbols, then end.
        void accept(SystemVisitor& visitor);
        /// Walks one scope in order, re-reading its size before each step:
        /// type names, variables with a record, locations and functions.
        void visitDeclarations(SystemVisitor& visitor, scope_t frame);

    private:
        bool hasPriorities = false;
        std::list<chan_priority_t> chanPriorities;
        std::map<std::string, int32_t> procPriority;
        std::list<template_t> templates;
        std::list<instance_t> instances;
        std::list<instance_t> processes;
        declarations_t globals;
        expression_t beforeUpdate;
        expression_t afterUpdate;
        std::vector<error_t> errors;
        std::vector<error_t> warnings;
        PositionTable positions;
    };
}

#endif
