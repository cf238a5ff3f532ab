#ifndef ZALMIR_SERVER_MODEL_LOADING_H
#define ZALMIR_SERVER_MODEL_LOADING_H

// Loading a model: the reply to "newXMLSystem2" with the errors and
// warnings recorded on the model, or the warnings and a description of the
// compiled network that the simulator uses to label states.

#include "kivo/position_table.h"
#include "kivo/system.h"
#include "model/system.h"

#include <ostream>
#include <string>
#include <vector>

namespace server
{
    /// One entry per error or warning, in the order recorded: the kind word;
    /// the element path of the start, dot-doubled; "startLine startColumn
    /// endLine endColumn" (columns counted from 1 within their line); the
    /// message, dot-doubled. An empty list writes nothing.
    void printDiagnostics(std::ostream& out, const char* kind, const std::vector<KIVO::error_t>& entries);

    /// The reply of a model that is refused: the errors, the warnings, ".", "0".
    void writeRefusal(std::ostream& out, const KIVO::TimedAutomataSystem& system);

    /// The description of the compiled network: the integer variables and the
    /// meta variables whose names do not begin with "#" as one name list; the
    /// clocks without the hidden one as a name list; per process its name, its
    /// template's name, each bound parameter's name and dot-doubled argument
    /// text, and "."; a closing ".".
    void writeSystemDescription(std::ostream& out, const model::System& system);

    /// Loads the document (the body of the request) and writes the whole reply,
    /// "ok" included: steps after the body has been read.
    /// - A document that holds a NUL byte: ProtocolError NUL_BYTE_IN_BODY.
    /// - A document the XML reader cannot walk: InputError with the reader's
    ///   message.
    /// - Parse or type errors: the refusal ("0"); the previous model stays.
    /// - Compile errors or an undefined initial state: the refusal ("0"); no
    ///   model is current and no checker is cached.
    /// - Accepted: the description; the new model is current with its checker.
    /// - Any exception while the checker is built, the initial state computed
    ///   or the reply made passes to the caller, with nothing written: the new
    ///   model and its checker are gone (so the process-wide tables hold
    ///   nothing of it) and the previous model is current again, no checker
    ///   cached.
    void loadModel(std::ostream& out, const std::string& document);

    /// Handler of "newXMLSystem2".
    void newXMLSystem2();
}

#endif
