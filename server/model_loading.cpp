#include "server/model_loading.h"

#include "kivo/typechecker/entry_points.h"
#include "model/exceptions.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/tables.h"
#include "server/engine_checker.h"
#include "server/model_checker_cache.h"
#include "server/protocol.h"
#include "server/protocol_error.h"
#include "server/server_state.h"

#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

using model::ClockEntry;
using model::ClockInfo;
using model::InitialStateUndefinedException;
using model::Process;
using model::System;
using model::VariableEntry;
using model::VariableInfo;

namespace server
{
    namespace
    {
        void writeColumn(std::ostream& out, int64_t column)
        {
            out << column + 1;
        }

        /// The place of a fault that belongs to the model as a whole rather
        /// than to any of its texts: the document's root, no line, no column.
        void writeWholeModelPlace(std::ostream& out)
        {
            writeEscaped(out, "/nta");
            out << "0 0 0 0\n";
        }

        /// Drops the model that just became current, and its checker.
        void dropCurrentModel()
        {
            releaseModelChecker();
            setLoadedModel(nullptr);
        }

        /// Builds the checker of the model that has just become current and
        /// writes the reply for it: the description, or a "0" refusal after
        /// which no model is current.
        void compileLoadedModel(std::ostream& out)
        {
            KIVO::TimedAutomataSystem& system = *getLoadedModel();
            EngineChecker* checker = ensureModelChecker();
            if (checker == nullptr) {
                // Nothing was cached: ensureModelChecker keeps no checker whose
                // compilation recorded errors.
                writeRefusal(out, system);
                dropCurrentModel();
                return;
            }
            try {
                checker->getSystem().getInitialState()->release();
            } catch (const InitialStateUndefinedException& undefined) {
                out << "ok\nerror\n";
                writeWholeModelPlace(out);
                writeEscaped(out, undefined.what());
                out << ".\n0\n";
                dropCurrentModel();
                return;
            }
            out << "ok\n";
            printDiagnostics(out, "warning", system.getWarnings());
            out << ".\n1\n";
            writeSystemDescription(out, checker->getSystem());
        }
    }

    void printDiagnostics(std::ostream& out, const char* kind, const std::vector<KIVO::error_t>& entries)
    {
        for (const KIVO::error_t& entry : entries) {
            out << kind << '\n';
            if (entry.hasPosition()) {
                writeEscaped(out, entry.path());
                out << entry.startLine() << ' ';
                writeColumn(out, entry.startColumn());
                out << ' ' << entry.endLine() << ' ';
                writeColumn(out, entry.endColumn());
                out << '\n';
            } else {
                // Resolved through the position table, the range (0, -1)
                // would name the first text's path with a negative column and
                // the last text's line.
                writeWholeModelPlace(out);
            }
            writeEscaped(out, entry.message);
        }
    }

    void writeRefusal(std::ostream& out, const KIVO::TimedAutomataSystem& system)
    {
        out << "ok\n";
        printDiagnostics(out, "error", system.getErrors());
        printDiagnostics(out, "warning", system.getWarnings());
        out << ".\n0\n";
    }

    void writeSystemDescription(std::ostream& out, const System& system)
    {
        // Written name by name: a copy of the list would cost as much as the
        // table again for an array of millions of cells.
        for (const VariableEntry& entry : VariableInfo::integers().getEntries()) {
            writeListName(out, entry.name);
        }
        for (const VariableEntry& entry : VariableInfo::metas().getEntries()) {
            if (entry.name.compare(0, 1, "#") != 0) {
                writeListName(out, entry.name);
            }
        }
        closeList(out);
        const int32_t hidden = ClockInfo::getHiddenClock();
        for (const ClockEntry& clock : ClockInfo::getEntries()) {
            if (clock.index != hidden) {
                writeListName(out, clock.name);
            }
        }
        closeList(out);
        for (const base::Ref<Process>& process : system.processes) {
            out << process->name << '\n' << process->templateName << '\n';
            for (const auto& binding : process->parameters) {
                out << binding.first << '\n';
                writeEscaped(out, binding.second);
            }
            out << ".\n";
        }
        out << ".\n";
    }

    void loadModel(std::ostream& out, const std::string& document)
    {
        refuseNulByte(document);  // the reader takes the document up to its first NUL byte
        std::unique_ptr<KIVO::TimedAutomataSystem> parsed(new KIVO::TimedAutomataSystem());
        // The model reader takes the document as untrusted: it substitutes no
        // entity, loads no DTD and opens no network connection.
        try {
            parseSystemXmlBuffer(document.c_str(), parsed.get(), !oldSyntax);
        } catch (const std::runtime_error& structural) {
            // A document the reader cannot walk ("Unexpected end of XML
            // document", an unknown tag, ...) is the user's input, not our
            // fault: an error frame, the previous model stays, the server goes on.
            throw InputError(structural.what());
        }
        if (parsed->hasErrors()) {
            writeRefusal(out, *parsed);
            return;
        }
        // The reply is written whole once the outcome is known, so that a
        // failure on the way is one error frame and nothing before it.
        std::ostringstream reply;
        // The previous model is kept until the new one has a reply: an error
        // frame for a load means that nothing changed, as after an XML
        // document the reader cannot walk.
        std::unique_ptr<KIVO::TimedAutomataSystem> previous = exchangeLoadedModel(std::move(parsed));
        try {
            compileLoadedModel(reply);
        } catch (...) {
            // The new checker goes first: it refers to the new model, and
            // destroying it empties the process-wide tables its compilation
            // filled. The previous model gets a checker of its own when a
            // request needs one.
            releaseModelChecker();
            exchangeLoadedModel(std::move(previous));
            throw;
        }
        previous.reset();
        out << reply.str();
    }

    void newXMLSystem2()
    {
        releaseModelChecker();
        std::ostringstream body;
        if (!readBlock(body)) {
            throw ProtocolError("Protocol violation when receiving system");
        }
        loadModel(std::cout, body.str());
    }
}
