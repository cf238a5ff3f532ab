/*
 * Parses a model or an expression and type-checks it in one call. Each entry point fills the
 * system through a builder and runs the TypeChecker only when the parse recorded no error. The XML
 * entry points share readAndCheck, which also records an error on the system when the reader
 * returns nonzero. When the XML reader header is absent at build time, both XML entry points take
 * that failure path with -1.
 */
#include "kivo/typechecker/entry_points.h"

#include "kivo/parser/expression_builder.h"
#include "kivo/parser/parser.h"
#include "kivo/parser/system_builder.h"
#include "kivo/typechecker/typechecker.h"

#if __has_include("kivo/parser/xml_reader.h")
#include "kivo/parser/xml_reader.h"
// Defined only when the header exists; it selects between the real XML readers below and stubs
// that fail.
#define ZALMIR_HAVE_XML_READER 1
#endif

#include <string>

using namespace KIVO;

namespace KIVO
{
    const char* const XML_READER_FAILED_MESSAGE = "$Could_not_read_the_XML_document";
}

namespace
{
    // accept dispatches the checker's visit methods over the whole system, so every error it finds
    // is recorded on the system itself.
    void checkSystem(TimedAutomataSystem& system)
    {
        TypeChecker checker(system);
        system.accept(checker);
    }

    /// Runs a reader over a fresh builder and checks what it built.
    template <class Reader>
    int32_t readAndCheck(TimedAutomataSystem& system, Reader read)
    {
        SystemBuilder builder(system);
        const int32_t result = read(builder);
        // A reader that returned 0 but left parse errors on the system is not type-checked, so
        // only the parser's messages remain.
        if (result == 0 && !system.hasErrors()) {
            checkSystem(system);
        } else if (result != 0) {
            // Without this the caller would see an empty system without
            // errors: a model that failed to load would count as loaded.
            if (system.getPositions().empty()) {
                // Adds one source position when none exists yet, before the error below is
                // recorded at 0.
                system.addSourcePosition(0, 0, 1, std::string());
            }
            system.addError(0, -1, XML_READER_FAILED_MESSAGE);
        }
        // The reader's result is returned unchanged, so a nonzero result reaches the caller even
        // though the error has also been recorded.
        return result;
    }
}

int32_t parseSystemXmlBuffer(const char* buffer, TimedAutomataSystem* system, bool newSyntax)
{
#ifdef ZALMIR_HAVE_XML_READER
    return readAndCheck(
        *system, [&](SystemBuilder& builder) { return readXMLModelFromMemory(buffer, &builder, newSyntax); });
#else
    (void)buffer;
    (void)newSyntax;
    // The stub reader always returns -1, so the document is treated exactly as one for which no
    // reader could be created.
    return readAndCheck(*system, [](SystemBuilder&) { return -1; });
#endif
}

int32_t parseSystemXmlFile(const char* name, TimedAutomataSystem* system, bool newSyntax)
{
#ifdef ZALMIR_HAVE_XML_READER
    return readAndCheck(
        *system, [&](SystemBuilder& builder) { return readXMLModelFromFile(name, &builder, newSyntax); });
#else
    (void)name;
    (void)newSyntax;
    return readAndCheck(*system, [](SystemBuilder&) { return -1; });
#endif
}

bool parseSystemBuffer(const char* buffer, TimedAutomataSystem* system, bool newSyntax)
{
    SystemBuilder builder(*system);
    // The parser's return value is ignored; success is judged only by the errors recorded on the
    // system.
    parseModelText(buffer, &builder, newSyntax);
    if (!system->hasErrors()) {
        checkSystem(*system);
    }
    return !system->hasErrors();
}

bool parseSystemFile(FILE* file, TimedAutomataSystem* system, bool newSyntax)
{
    SystemBuilder builder(*system);
    parseModelFile(file, &builder, newSyntax);
    if (!system->hasErrors()) {
        checkSystem(*system);
    }
    return !system->hasErrors();
}

expression_t parseExpressionText(const char* text, TimedAutomataSystem* system, bool newSyntax)
{
    ExpressionBuilder builder(*system);
    parseSystemText(text, &builder, newSyntax, PART_EXPRESSION, std::string());
    ExpressionStack& expressions = builder.getExpressions();
    // The stack's top is the expression pushed last; an empty stack yields the empty expression,
    // which is then neither typed nor reported.
    expression_t result = expressions.empty() ? expression_t() : expressions.top();
    if (!system->hasErrors() && !result.empty()) {
        TypeChecker checker(*system);
        // The check's result is discarded: type errors are recorded on the system, and the caller
        // gets the expression with whatever types typing could set.
        checker.checkExpression(result);
    }
    return result;
}
