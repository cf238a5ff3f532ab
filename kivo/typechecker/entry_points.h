#ifndef ZALMIR_KIVO_TYPECHECKER_ENTRY_POINTS_H
#define ZALMIR_KIVO_TYPECHECKER_ENTRY_POINTS_H

// Build a model from a document and type-check it in one call. The system
// passed in is normally new and empty; parse errors and type errors alike end
// up recorded on it. A model whose parse recorded an error is not
// type-checked, so it carries the parser's messages only.
//
// The entry points use the parser's global state: one at a time. Exceptions
// the reader or the builders let through pass to the caller.

#include "kivo/expression.h"
#include "kivo/system.h"

#include <cstdint>
#include <cstdio>

namespace KIVO
{
    /// Message recorded when no XML reader could be created for a document.
    extern const char* const XML_READER_FAILED_MESSAGE;
}

/// Reads an XML model document (NUL-terminated) into system and checks it.
/// 0 when the document was read (even if errors were recorded); -1 when no
/// XML reader could be created for it, in which case an error is recorded on
/// the system so that it never passes for a loaded model.
int32_t parseSystemXmlBuffer(const char* buffer, KIVO::TimedAutomataSystem* system, bool newSyntax);

/// parseSystemXmlBuffer over the document in the named file.
int32_t parseSystemXmlFile(const char* name, KIVO::TimedAutomataSystem* system, bool newSyntax);

/// Parses a textual model (NUL-terminated) into system and checks it. True
/// exactly when the system has no recorded error afterwards.
bool parseSystemBuffer(const char* buffer, KIVO::TimedAutomataSystem* system, bool newSyntax);

/// parseSystemBuffer over an open stream of model text (left open).
bool parseSystemFile(FILE* file, KIVO::TimedAutomataSystem* system, bool newSyntax);

/// Parses one expression against the system's global declarations (the
/// system gains no declaration) and, when the system has no recorded error,
/// types it. A text that yields no expression gives the empty expression.
KIVO::expression_t parseExpressionText(const char* text, KIVO::TimedAutomataSystem* system, bool newSyntax);

#endif
