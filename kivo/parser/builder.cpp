/*
 * Supplies the default behaviour of AbstractBuilder and the printf-style reporting helpers of
 * ParserBuilder. Every grammar callback that a subclass does not override throws
 * NotSupportedException through the shared refuse helper. setPosition stores the range that a
 * subclass's reportError and reportWarning attach to. The two formatting helpers write into a
 * fixed stack buffer and pass the text to the virtual reportError or reportWarning, so they report
 * through whichever concrete builder receives the call. Apart from setPosition and the two name
 * queries, which answer false, finish is the one callback defined here that returns without
 * throwing.
 */
#include "kivo/parser/builder.h"

#include "kivo/exceptions.h"

#include <cstdarg>
#include <cstdio>

namespace KIVO
{
    namespace
    {
        // Longer formatted messages are cut, never overflow the buffer.
        constexpr size_t REPORT_BUFFER_SIZE = 256;

        // Single throw point for every refused callback. Unlike a TypeException, which is recorded
        // at the current range, the NotSupportedException it raises ends the parse under the
        // interface contract. Being noreturn, it needs nothing written after it in any caller.
        [[noreturn]] void refuse(const char* text)
        {
            throw NotSupportedException(text);
        }
    }

    // The call at the end goes through the virtual reportError, so the message lands wherever the
    // concrete builder records errors, at the range last given to setPosition.
    void ParserBuilder::reportErrorf(const char* format, ...)
    {
        char buffer[REPORT_BUFFER_SIZE] = "";
        va_list arguments;
        // The va_list is consumed by the single vsnprintf call and cannot be reused afterwards, so
        // start and end bracket exactly that one call.
        va_start(arguments, format);
        // The untruncated length that vsnprintf returns is ignored, so a cut message is passed on
        // with no marker; a 300-character result reaches reportError as its first 255 characters.
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        va_end(arguments);
        // The char buffer converts to the std::string parameter here, ending at the terminator
        // that vsnprintf always writes within the buffer.
        reportError(buffer);
    }

    // Same steps as reportErrorf, ending in the virtual reportWarning instead.
    void ParserBuilder::reportWarningf(const char* format, ...)
    {
        char buffer[REPORT_BUFFER_SIZE] = "";
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof(buffer), format, arguments);
        va_end(arguments);
        reportWarning(buffer);
    }

    void AbstractBuilder::setPosition(int32_t start, int32_t end)
    {
        // Replaces the whole stored range. Subclasses read the position field when they record
        // diagnostics and create nodes; ExpressionBuilder passes position.start and position.end
        // to the system.
        position = position_t(start, end);
    }

    // To a builder that keeps no symbols, no identifier is a type name.
    bool AbstractBuilder::isTypeName(const char*)
    {
        return false;
    }
    // Not part of ParserBuilder; a virtual added at this level that ExpressionBuilder overrides
    // with a real lookup.
    bool AbstractBuilder::isLocationName(const char*)
    {
        return false;
    }

    // Each type callback from here on refuses. A builder that builds types must override every one
    // its input can produce, since any callback left here ends the parse the first time it is
    // called.
    void AbstractBuilder::typeDuplicate()
    {
        refuse("typeDuplicate is not supported");
    }
    void AbstractBuilder::typePop()
    {
        refuse("typePop is not supported");
    }
    void AbstractBuilder::typeBool(int32_t)
    {
        refuse("typeBool is not supported");
    }
    void AbstractBuilder::typeInt(int32_t)
    {
        refuse("typeInt is not supported");
    }
    void AbstractBuilder::typeBoundedInt(int32_t)
    {
        refuse("typeBoundedInt is not supported");
    }
    void AbstractBuilder::typeChannel(int32_t)
    {
        refuse("typeChannel is not supported");
    }
    void AbstractBuilder::typeClock()
    {
        refuse("typeClock is not supported");
    }
    void AbstractBuilder::typeVoid()
    {
        refuse("typeVoid is not supported");
    }
    void AbstractBuilder::typeArrayOfSize(int32_t)
    {
        refuse("typeArrayOfSize is not supported");
    }
    void AbstractBuilder::typeArrayOfType(int32_t)
    {
        refuse("typeArrayOfType is not supported");
    }
    void AbstractBuilder::typeScalar(int32_t)
    {
        refuse("typeScalar is not supported");
    }
    void AbstractBuilder::typeName(int32_t, const char*)
    {
        refuse("typeName is not supported");
    }
    void AbstractBuilder::typeStruct(int32_t, int32_t)
    {
        refuse("typeStruct is not supported");
    }
    void AbstractBuilder::structField(const char*)
    {
        refuse("structField is not supported");
    }

    // Declaration callbacks refuse in the same way; a builder that accepts declarations overrides
    // this whole group.
    void AbstractBuilder::declTypeDef(const char*)
    {
        refuse("declTypeDef is not supported");
    }
    void AbstractBuilder::declVar(const char*, bool)
    {
        refuse("declVar is not supported");
    }
    void AbstractBuilder::declInitialieserList(int32_t)
    {
        refuse("declInitialieserList is not supported");
    }
    void AbstractBuilder::declFieldInit(const char*)
    {
        refuse("declFieldInit is not supported");
    }
    void AbstractBuilder::declProgress(bool)
    {
        refuse("declProgress is not supported");
    }
    void AbstractBuilder::declParameter(const char*, bool)
    {
        refuse("declParameter is not supported");
    }
    void AbstractBuilder::declFuncBegin(const char*)
    {
        refuse("declFuncBegin is not supported");
    }
    void AbstractBuilder::declFuncEnd()
    {
        refuse("declFuncEnd is not supported");
    }

    // Template, location and edge callbacks refuse the same way.
    void AbstractBuilder::procBegin(const char*)
    {
        refuse("procBegin is not supported");
    }
    void AbstractBuilder::procEnd()
    {
        refuse("procEnd is not supported");
    }
    void AbstractBuilder::procState(const char*, bool)
    {
        refuse("procState is not supported");
    }
    void AbstractBuilder::procStateCommit(const char*)
    {
        refuse("procStateCommit is not supported");
    }
    void AbstractBuilder::procStateUrgent(const char*)
    {
        refuse("procStateUrgent is not supported");
    }
    void AbstractBuilder::procStateInit(const char*)
    {
        refuse("procStateInit is not supported");
    }
    void AbstractBuilder::procEdgeBegin(const char*, const char*, bool)
    {
        refuse("procEdgeBegin is not supported");
    }
    void AbstractBuilder::procEdgeEnd(const char*, const char*)
    {
        refuse("procEdgeEnd is not supported");
    }
    void AbstractBuilder::procSelect(const char*)
    {
        refuse("procSelect is not supported");
    }
    void AbstractBuilder::procGuard()
    {
        refuse("procGuard is not supported");
    }
    void AbstractBuilder::procSync(int32_t)
    {
        refuse("procSync is not supported");
    }
    void AbstractBuilder::procUpdate()
    {
        refuse("procUpdate is not supported");
    }

    // Blocks share the refusal text of templates: both open a scope.
    void AbstractBuilder::blockBegin()
    {
        refuse("procBegin is not supported");
    }
    void AbstractBuilder::blockEnd()
    {
        refuse("procEnd is not supported");
    }
    // Statement callbacks follow; each ends the parse unless overridden.
    void AbstractBuilder::emptyStatement()
    {
        refuse("emptyStatement is not supported");
    }
    void AbstractBuilder::forBegin()
    {
        refuse("forBegin is not supported");
    }
    void AbstractBuilder::forEnd()
    {
        refuse("forEnd is not supported");
    }
    void AbstractBuilder::iterationBegin(const char*)
    {
        refuse("iterationBegin is not supported");
    }
    void AbstractBuilder::iterationEnd(const char*)
    {
        refuse("iterationEnd is not supported");
    }
    void AbstractBuilder::whileBegin()
    {
        refuse("whileBegin is not supported");
    }
    void AbstractBuilder::whileEnd()
    {
        refuse("whileEnd is not supported");
    }
    void AbstractBuilder::doWhileBegin()
    {
        refuse("doWhileBegin is not supported");
    }
    void AbstractBuilder::doWhileEnd()
    {
        refuse("doWhileEnd is not supported");
    }
    void AbstractBuilder::ifBegin()
    {
        refuse("ifBegin is not supported");
    }
    void AbstractBuilder::ifElse()
    {
        refuse("ifElse is not supported");
    }
    void AbstractBuilder::ifEnd(bool)
    {
        refuse("ifEnd is not supported");
    }
    void AbstractBuilder::breakStatement()
    {
        refuse("breakStatement is not supported");
    }
    void AbstractBuilder::continueStatement()
    {
        refuse("continueStatement is not supported");
    }
    void AbstractBuilder::switchStatement()
    {
        refuse("switchStatement is not supported");
    }
    void AbstractBuilder::switchEnd()
    {
        refuse("switchEnd is not supported");
    }
    void AbstractBuilder::caseBegin()
    {
        refuse("caseBegin is not supported");
    }
    void AbstractBuilder::caseEnd()
    {
        refuse("caseEnd is not supported");
    }
    void AbstractBuilder::defaultBegin()
    {
        refuse("defaultBegin is not supported");
    }
    void AbstractBuilder::defaultEnd()
    {
        refuse("defaultEnd is not supported");
    }
    void AbstractBuilder::exprStatement()
    {
        refuse("exprStatement is not supported");
    }
    void AbstractBuilder::returnStatement(bool)
    {
        refuse("returnStatement is not supported");
    }

    // Expression callbacks refuse too, including exprCallBegin, which ExpressionBuilder turns into
    // a no-op.
    void AbstractBuilder::exprFalse()
    {
        refuse("exprFalse is not supported");
    }
    void AbstractBuilder::exprTrue()
    {
        refuse("exprTrue is not supported");
    }
    void AbstractBuilder::exprId(const char*)
    {
        refuse("exprId is not supported");
    }
    void AbstractBuilder::exprNar(int32_t)
    {
        refuse("exprNar is not supported");
    }
    void AbstractBuilder::exprCallBegin()
    {
        refuse("exprCallBegin is not supported");
    }
    void AbstractBuilder::exprCallEnd(int32_t)
    {
        refuse("exprCallEnd is not supported");
    }
    void AbstractBuilder::exprArray()
    {
        refuse("exprArray is not supported");
    }
    void AbstractBuilder::exprPostIncrement()
    {
        refuse("exprPostIncrement is not supported");
    }
    void AbstractBuilder::exprPreIncrement()
    {
        refuse("exprPreIncrement is not supported");
    }
    void AbstractBuilder::exprPostDecrement()
    {
        refuse("exprPostDecrement is not supported");
    }
    void AbstractBuilder::exprPreDecrement()
    {
        refuse("exprPreDecrement is not supported");
    }
    void AbstractBuilder::exprAssignment(int32_t)
    {
        refuse("exprAssignment is not supported");
    }
    void AbstractBuilder::exprUnary(int32_t)
    {
        refuse("exprUnary is not supported");
    }
    void AbstractBuilder::exprBinary(int32_t)
    {
        refuse("exprBinary is not supported");
    }
    void AbstractBuilder::exprInlineIf()
    {
        refuse("exprInlineIf is not supported");
    }
    void AbstractBuilder::exprComma()
    {
        refuse("exprComma is not supported");
    }
    void AbstractBuilder::exprDot(const char*)
    {
        refuse("exprDot is not supported");
    }
    void AbstractBuilder::exprDeadlock()
    {
        refuse("exprDeadlock is not supported");
    }
    void AbstractBuilder::exprForAllBegin(const char*)
    {
        refuse("exprForAllBegin is not supported");
    }
    void AbstractBuilder::exprForAllEnd(const char*)
    {
        refuse("exprForAllEnd is not supported");
    }
    void AbstractBuilder::exprExistsBegin(const char*)
    {
        refuse("exprExistsBegin is not supported");
    }
    void AbstractBuilder::exprExistsEnd(const char*)
    {
        refuse("exprExistsEnd is not supported");
    }

    // System-level callbacks: instantiation, the system line, properties and priorities.
    void AbstractBuilder::instantiationBegin(const char*, int32_t, const char*)
    {
        refuse("instantiationBegin is not supported");
    }
    void AbstractBuilder::instantiationEnd(const char*, int32_t, const char*, int32_t)
    {
        refuse("instantiationEnd is not supported");
    }
    void AbstractBuilder::process(const char*)
    {
        refuse("process is not supported");
    }
    // Empty default, so a builder that ignores this signal needs no override and raises nothing
    // here.
    void AbstractBuilder::finish() {}
    void AbstractBuilder::property()
    {
        // The property and priority callbacks from here on pass only the bare callback name as the
        // exception text.
        refuse("property");
    }
    void AbstractBuilder::beforeUpdate()
    {
        refuse("beforeUpdate");
    }
    void AbstractBuilder::afterUpdate()
    {
        refuse("afterUpdate");
    }
    void AbstractBuilder::beginChanPriority()
    {
        refuse("beginChanPriority");
    }
    void AbstractBuilder::addChanPriority(char)
    {
        refuse("addChanPriority");
    }
    void AbstractBuilder::defaultChanPriority()
    {
        refuse("defaultChanPriority");
    }
    void AbstractBuilder::incProcPriority()
    {
        refuse("incProcPriority");
    }
    void AbstractBuilder::procPriority(const char*)
    {
        refuse("procPriority");
    }
}
