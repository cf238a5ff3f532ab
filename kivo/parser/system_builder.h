#ifndef ZALMIR_KIVO_PARSER_SYSTEM_BUILDER_H
#define ZALMIR_KIVO_PARSER_SYSTEM_BUILDER_H

#include "kivo/parser/expression_builder.h"
#include "kivo/statement.h"
#include "kivo/system.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace KIVO
{
    /// Turns the callbacks of the model grammar and of the XML model reader
    /// into a TimedAutomataSystem, making every semantic check that can be
    /// made while reading. Problems are recorded on the system at the current
    /// range and reading goes on; only the system's add operations (duplicate
    /// variables and locations) and `process` throw TypeException, which the
    /// grammar records.
    ///
    /// One builder serves one reading of one model. It accepts the unpaired
    /// begin callbacks and leftover operands that syntax-error recovery
    /// leaves behind: callbacks that need a current template, edge, function
    /// or block check for one and otherwise drop their operands.
    class SystemBuilder : public ExpressionBuilder
    {
    public:
        /// The system is not owned and must outlive the builder.
        explicit SystemBuilder(TimedAutomataSystem& system);
        /// Deletes the inner blocks still open (after an aborted parse); a
        /// function's body belongs to its function and is kept.
        ~SystemBuilder() override;

        // ---- types and declarations

        /// E: pops size e; the type `count` places down becomes an array over int[0, e - 1].
        void typeArrayOfSize(int32_t count) override;
        void typeArrayOfType(int32_t count) override;
        void structField(const char* name) override;
        void typeStruct(int32_t prefix, int32_t count) override;
        void declTypeDef(const char* name) override;
        /// Throws TypeException for a name already declared in the same scope
        /// (the variable is declared anyway).
        void declVar(const char* name, bool hasInitialiser) override;
        void declFieldInit(const char* name) override;
        void declInitialieserList(int32_t count) override;
        /// Reports "$Duplicate_definition_of" for a name already among the
        /// parameters of the same list; the parameter is declared anyway.
        void declParameter(const char* name, bool byReference) override;
        void declFuncBegin(const char* name) override;
        void declFuncEnd() override;
        /// Reports a function calling itself.
        void exprCallBegin() override;

        // ---- statements of function bodies

        void blockBegin() override;
        void blockEnd() override;
        void emptyStatement() override;
        void exprStatement() override;
        void forBegin() override;
        void forEnd() override;
        void iterationBegin(const char* name) override;
        void iterationEnd(const char* name) override;
        void whileBegin() override;
        void whileEnd() override;
        void doWhileBegin() override;
        void doWhileEnd() override;
        void ifBegin() override;
        void ifElse() override;
        void ifEnd(bool hasElse) override;
        void returnStatement(bool hasValue) override;

        // ---- templates, locations and edges

        /// A template declared inside another one is an error; it is still
        /// built, and procEnd returns to the enclosing template.
        void procBegin(const char* name) override;
        void procEnd() override;
        /// Throws TypeException for a duplicate location (added anyway).
        void procState(const char* name, bool hasInvariant) override;
        void procStateCommit(const char* name) override;
        void procStateUrgent(const char* name) override;
        void procStateInit(const char* name) override;
        /// Always pushes one scope; on failure no edge exists until the next
        /// procEdgeBegin and the labels drop their operands.
        void procEdgeBegin(const char* source, const char* target, bool controllable) override;
        void procEdgeEnd(const char* source, const char* target) override;
        void procSelect(const char* name) override;
        void procGuard() override;
        void procSync(int32_t direction) override;
        void procUpdate() override;

        // ---- instantiation, system line, priorities and the rest

        void instantiationBegin(const char* name, int32_t parameterCount, const char* templateName) override;
        void instantiationEnd(const char* name, int32_t parameterCount, const char* templateName,
                              int32_t argumentCount) override;
        /// Throws TypeException "$No_such_process: <name>" or
        /// "$Not_a_template: <name>"; nothing is added then. A process set is
        /// an array of processes over its free parameters, one level each:
        /// one deeper than MAX_TYPE_DEPTH records the error of over-deep
        /// types and is not added either.
        void process(const char* name) override;
        void incProcPriority() override;
        void procPriority(const char* name) override;
        void beginChanPriority() override;
        void addChanPriority(char separator) override;
        void defaultChanPriority() override;
        void beforeUpdate() override;
        void afterUpdate() override;
        void declProgress(bool hasGuard) override;
        void finish() override;

    protected:
        int32_t priorityLevel = 0;
        scope_t pendingParameters;
        function_t* currentFunction = nullptr;
        /// The edge whose labels are being read; null outside an edge and
        /// after a failed procEdgeBegin.
        edge_t* currentEdge = nullptr;
        /// Open blocks, innermost last. The first is the current function's
        /// body (owned by the function); the others are owned here until
        /// blockEnd hands them to their enclosing block.
        std::vector<BlockStatement*> blockStack;
        std::vector<type_t> fieldTypes;
        std::vector<std::string> fieldNames;
        /// Templates left open by a template declared inside them.
        std::vector<template_t*> enclosingTemplates;

        /// The template's declarations inside a template, else the globals.
        declarations_t& currentDeclarations();
        /// True when the type is const, or holds a const field or element.
        bool containsConstant(type_t type);
        /// True for int and bool, and arrays (not indexed by a scalar set)
        /// and structures built only from them.
        bool allowsInitialiser(type_t type);
        /// Adds the symbols e may read, transitively through the initialisers
        /// of variables.
        void collectRestricted(std::set<symbol_t>& restricted, const expression_t& e);
        /// collectRestricted over the bounds of every range in the type.
        void collectRestrictedFromType(std::set<symbol_t>& restricted, const type_t& type);

    private:
        /// Takes the pending parameters and leaves an empty root scope.
        scope_t takePendingParameters();
        void appendStatement(std::unique_ptr<Statement> statement);
        /// The last statement of the current block, or an empty statement
        /// when there is none (only after a syntax error).
        std::unique_ptr<Statement> takeLastStatement();
        /// Deletes the inner blocks and empties blockStack.
        void discardOpenBlocks();
        /// Pops scopes down to and including frame when it is on the stack
        /// (scopes left open inside it go too); otherwise pops one scope.
        void popScopesThrough(const scope_t& frame);
        /// Reports when there is no current template; true when there is one.
        bool requireTemplate();
        /// Wraps the location's type in prefix, once: refused when the type
        /// already has other, left alone when it already has prefix.
        void markLocation(const char* name, int prefix, int other);
    };
}

#endif
