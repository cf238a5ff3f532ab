#ifndef ZALMIR_KIVO_PARSER_BUILDER_H
#define ZALMIR_KIVO_PARSER_BUILDER_H

#include "kivo/kinds.h"
#include "kivo/position.h"

#include <cstdint>
#include <string>

namespace KIVO
{
    /// The callback interface through which the text parser and the XML
    /// reader deliver a model, in source order. Callbacks carry no model
    /// objects: a builder keeps an expression stack (E), a type stack (T) and
    /// a scope stack (S); each callback pops its operands (the deepest operand
    /// first in source order) and pushes its result. Callers guarantee that
    /// every callback finds the operands it pops.
    ///
    /// Names are zero-terminated, owned by the caller and valid during the call
    /// only. Messages follow the "$" message-key convention.
    ///
    /// A callback either records a problem through reportError/reportWarning
    /// and completes, or throws TypeException (caught by the grammar and
    /// recorded at the current range); NotSupportedException ends the parse.
    class ParserBuilder
    {
    public:
        virtual ~ParserBuilder() = default;

        // ---- Scanner: positions, diagnostics, names.

        /// Global position `position` lies at character `offset` of line
        /// `line` of the text named by `path` (empty for a plain text).
        virtual void addSourcePosition(uint32_t position, int32_t offset, int32_t line,
                                       const std::string& path) = 0;
        /// Sets the current range; what is reported or built next carries it.
        virtual void setPosition(int32_t start, int32_t end) = 0;
        /// Texts are numbered per model: a builder that fills a model returns
        /// how far that model's texts are numbered (0 before its first text),
        /// and the scanner starts the next text one past it. -1 (the default)
        /// for a builder without a model of its own: its texts continue from
        /// the text read before.
        virtual int32_t sourceExtent() { return -1; }
        /// The model's texts have reached `position`; told on every advance.
        virtual void extendSource(int32_t position) { (void)position; }
        /// Records an error at the current range; never throws for a model error.
        virtual void reportError(const std::string& message) = 0;
        /// Records a warning at the current range.
        virtual void reportWarning(const std::string& message) = 0;
        /// True when the name currently denotes a type.
        virtual bool isTypeName(const char* name) = 0;

        // ---- Types. `prefix` is the declaration prefix code
        // (Constants::declaration_prefix_t: 0 none, 1 const, 2 urgent,
        // 4 broadcast, 6 urgent broadcast, 8 meta).

        virtual void typeDuplicate() = 0;           ///< T: pushes a copy of its top
        virtual void typePop() = 0;                 ///< T: pops
        virtual void typeBool(int32_t prefix) = 0;  ///< T: pushes bool
        virtual void typeInt(int32_t prefix) = 0;   ///< T: pushes int
        /// E: pops upper (top) and lower; T: pushes the range [lower, upper].
        virtual void typeBoundedInt(int32_t prefix) = 0;
        virtual void typeChannel(int32_t prefix) = 0;  ///< T: pushes channel
        virtual void typeClock() = 0;                  ///< T: pushes clock
        virtual void typeVoid() = 0;                   ///< T: pushes void
        /// E: pops the size; T: the type with `count` types above it becomes
        /// an array of that size.
        virtual void typeArrayOfSize(int32_t count) = 0;
        /// T: the type with `count` types above it becomes an array indexed
        /// by the top type, which is popped.
        virtual void typeArrayOfType(int32_t count) = 0;
        /// E: pops the size; T: pushes a new scalar set.
        virtual void typeScalar(int32_t prefix) = 0;
        /// T: pushes the type declared under `name`.
        virtual void typeName(int32_t prefix, const char* name) = 0;
        /// T: pushes a record of the last `count` fields given by structField.
        virtual void typeStruct(int32_t prefix, int32_t count) = 0;
        /// T: pops the field type; remembers (name, type) as the next field.
        virtual void structField(const char* name) = 0;

        // ---- Declarations.

        virtual void declTypeDef(const char* name) = 0;  ///< T: pops; declares a type name
        /// E: pops the initialiser when `hasInitialiser`; T: pops the type.
        virtual void declVar(const char* name, bool hasInitialiser) = 0;
        /// E: pops `count` field initialisers, pushes one list initialiser.
        virtual void declInitialieserList(int32_t count) = 0;
        /// E: labels the top initialiser; empty name for a positional one.
        virtual void declFieldInit(const char* name) = 0;
        /// E: pops the measure and, when `hasGuard`, the guard below it.
        virtual void declProgress(bool hasGuard) = 0;
        /// T: pops the parameter type; collects a parameter.
        virtual void declParameter(const char* name, bool byReference) = 0;
        /// T: pops the return type; S: pushes the function scope.
        virtual void declFuncBegin(const char* name) = 0;
        virtual void declFuncEnd() = 0;  ///< S: pops

        // ---- Templates, locations and edges.

        virtual void procBegin(const char* name) = 0;  ///< S: pushes the template scope
        virtual void procEnd() = 0;                    ///< S: pops
        /// E: pops the invariant when `hasInvariant`; adds a location.
        virtual void procState(const char* name, bool hasInvariant) = 0;
        virtual void procStateCommit(const char* name) = 0;
        virtual void procStateUrgent(const char* name) = 0;
        virtual void procStateInit(const char* name) = 0;
        /// Opens an edge; S: pushes the edge scope for select bindings.
        virtual void procEdgeBegin(const char* source, const char* target, bool controllable) = 0;
        virtual void procEdgeEnd(const char* source, const char* target) = 0;  ///< S: pops
        virtual void procSelect(const char* name) = 0;                         ///< T: pops the range type
        virtual void procGuard() = 0;                                          ///< E: pops the guard
        /// E: pops the channel; direction 1 is "!" (send), 0 is "?" (receive).
        virtual void procSync(int32_t direction) = 0;
        virtual void procUpdate() = 0;  ///< E: pops the update

        // ---- Statements: each appends to the innermost open block.

        virtual void blockBegin() = 0;  ///< S: pushes the block scope
        virtual void blockEnd() = 0;    ///< S: pops
        virtual void emptyStatement() = 0;
        virtual void forBegin() = 0;
        virtual void forEnd() = 0;                          ///< E: pops step, condition, start
        virtual void iterationBegin(const char* name) = 0;  ///< T: pops; S: pushes
        virtual void iterationEnd(const char* name) = 0;    ///< S: pops
        virtual void whileBegin() = 0;
        virtual void whileEnd() = 0;  ///< E: pops the condition
        virtual void doWhileBegin() = 0;
        virtual void doWhileEnd() = 0;  ///< E: pops the condition
        virtual void ifBegin() = 0;
        virtual void ifElse() = 0;
        virtual void ifEnd(bool hasElse) = 0;  ///< E: pops the condition
        virtual void breakStatement() = 0;
        virtual void continueStatement() = 0;
        virtual void switchStatement() = 0;
        virtual void switchEnd() = 0;
        virtual void caseBegin() = 0;
        virtual void caseEnd() = 0;
        virtual void defaultBegin() = 0;
        virtual void defaultEnd() = 0;
        virtual void exprStatement() = 0;                 ///< E: pops
        virtual void returnStatement(bool hasValue) = 0;  ///< E: pops the value when set

        // ---- Expressions. Kind codes are the expression kinds.

        virtual void exprFalse() = 0;
        virtual void exprTrue() = 0;
        virtual void exprId(const char* name) = 0;
        virtual void exprNar(int32_t value) = 0;
        virtual void exprCallBegin() = 0;             ///< the callee is on top of E
        virtual void exprCallEnd(int32_t count) = 0;  ///< E: pops arguments and callee
        virtual void exprArray() = 0;                 ///< E: pops index and array
        virtual void exprPostIncrement() = 0;
        virtual void exprPreIncrement() = 0;
        virtual void exprPostDecrement() = 0;
        virtual void exprPreDecrement() = 0;
        virtual void exprAssignment(int32_t kind) = 0;  ///< E: pops right, left
        virtual void exprUnary(int32_t kind) = 0;       ///< E: replaces the top
        virtual void exprBinary(int32_t kind) = 0;      ///< E: pops right, left
        virtual void exprInlineIf() = 0;                ///< E: pops else, then, condition
        virtual void exprComma() = 0;                   ///< E: pops right, left
        virtual void exprDot(const char* name) = 0;     ///< E: replaces the top
        virtual void exprDeadlock() = 0;
        virtual void exprForAllBegin(const char* name) = 0;  ///< T: pops; S: pushes
        virtual void exprForAllEnd(const char* name) = 0;    ///< S: pops
        virtual void exprExistsBegin(const char* name) = 0;
        virtual void exprExistsEnd(const char* name) = 0;

        // ---- System level: instantiation, system line, properties, priorities.

        /// S: pushes a scope holding the `parameterCount` new parameters.
        virtual void instantiationBegin(const char* name, int32_t parameterCount,
                                        const char* templateName) = 0;
        /// E: pops `argumentCount` arguments; S: pops.
        virtual void instantiationEnd(const char* name, int32_t parameterCount, const char* templateName,
                                      int32_t argumentCount) = 0;
        virtual void process(const char* name) = 0;
        virtual void finish() = 0;
        virtual void property() = 0;           ///< the property is on top of E
        virtual void beforeUpdate() = 0;       ///< E: pops
        virtual void afterUpdate() = 0;        ///< E: pops
        virtual void beginChanPriority() = 0;  ///< E: pops the first entry
        /// E: pops the next entry; `separator` is ',' (same level) or '<' (next level).
        virtual void addChanPriority(char separator) = 0;
        virtual void defaultChanPriority() = 0;  ///< E: pushes the default marker
        virtual void incProcPriority() = 0;
        virtual void procPriority(const char* name) = 0;

        /// printf-style; the text, cut to its first 255 characters, goes to
        /// reportError. Model text must only ever fill a "%s", never be the format.
        void reportErrorf(const char* format, ...)
#if defined(__GNUC__)
            __attribute__((format(printf, 2, 3)))
#endif
            ;
        /// As reportErrorf, for reportWarning.
        void reportWarningf(const char* format, ...)
#if defined(__GNUC__)
            __attribute__((format(printf, 2, 3)))
#endif
            ;
    };

    /// Base of every builder: keeps the current range and refuses every
    /// callback it does not know by throwing NotSupportedException, so a
    /// builder implements only the part of the language it accepts.
    /// Subclasses still implement addSourcePosition, reportError and
    /// reportWarning.
    class AbstractBuilder : public ParserBuilder
    {
    public:
        AbstractBuilder() = default;

        /// Stores the range.
        void setPosition(int32_t start, int32_t end) override;
        /// False: no name is a type.
        bool isTypeName(const char* name) override;

        void typeDuplicate() override;
        void typePop() override;
        void typeBool(int32_t prefix) override;
        void typeInt(int32_t prefix) override;
        void typeBoundedInt(int32_t prefix) override;
        void typeChannel(int32_t prefix) override;
        void typeClock() override;
        void typeVoid() override;
        void typeArrayOfSize(int32_t count) override;
        void typeArrayOfType(int32_t count) override;
        void typeScalar(int32_t prefix) override;
        void typeName(int32_t prefix, const char* name) override;
        void typeStruct(int32_t prefix, int32_t count) override;
        void structField(const char* name) override;

        void declTypeDef(const char* name) override;
        void declVar(const char* name, bool hasInitialiser) override;
        void declInitialieserList(int32_t count) override;
        void declFieldInit(const char* name) override;
        void declProgress(bool hasGuard) override;
        void declParameter(const char* name, bool byReference) override;
        void declFuncBegin(const char* name) override;
        void declFuncEnd() override;

        void procBegin(const char* name) override;
        void procEnd() override;
        void procState(const char* name, bool hasInvariant) override;
        void procStateCommit(const char* name) override;
        void procStateUrgent(const char* name) override;
        void procStateInit(const char* name) override;
        void procEdgeBegin(const char* source, const char* target, bool controllable) override;
        void procEdgeEnd(const char* source, const char* target) override;
        void procSelect(const char* name) override;
        void procGuard() override;
        void procSync(int32_t direction) override;
        void procUpdate() override;

        void blockBegin() override;
        void blockEnd() override;
        void emptyStatement() override;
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
        void breakStatement() override;
        void continueStatement() override;
        void switchStatement() override;
        void switchEnd() override;
        void caseBegin() override;
        void caseEnd() override;
        void defaultBegin() override;
        void defaultEnd() override;
        void exprStatement() override;
        void returnStatement(bool hasValue) override;

        void exprFalse() override;
        void exprTrue() override;
        void exprId(const char* name) override;
        void exprNar(int32_t value) override;
        void exprCallBegin() override;
        void exprCallEnd(int32_t count) override;
        void exprArray() override;
        void exprPostIncrement() override;
        void exprPreIncrement() override;
        void exprPostDecrement() override;
        void exprPreDecrement() override;
        void exprAssignment(int32_t kind) override;
        void exprUnary(int32_t kind) override;
        void exprBinary(int32_t kind) override;
        void exprInlineIf() override;
        void exprComma() override;
        void exprDot(const char* name) override;
        void exprDeadlock() override;
        void exprForAllBegin(const char* name) override;
        void exprForAllEnd(const char* name) override;
        void exprExistsBegin(const char* name) override;
        void exprExistsEnd(const char* name) override;

        void instantiationBegin(const char* name, int32_t parameterCount, const char* templateName) override;
        void instantiationEnd(const char* name, int32_t parameterCount, const char* templateName,
                              int32_t argumentCount) override;
        void process(const char* name) override;
        /// Does nothing.
        void finish() override;
        void property() override;
        void beforeUpdate() override;
        void afterUpdate() override;
        void beginChanPriority() override;
        void addChanPriority(char separator) override;
        void defaultChanPriority() override;
        void incProcPriority() override;
        void procPriority(const char* name) override;

        /// True when the name denotes a location; false here.
        virtual bool isLocationName(const char* name);

        /// The current range; (0, -1) until the first setPosition.
        const position_t& getPosition() const { return position; }

    protected:
        position_t position;
    };
}

#endif
