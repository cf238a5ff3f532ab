#include "server/query_job.h"

#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "server/model_checker_cache.h"
#include "server/protocol.h"
#include "server/protocol_error.h"
#include "server/server_state.h"
#include "server/state_text.h"

#include <iostream>
#include <sstream>

using model::Bug;
using model::CannotEvaluateExpression;
using model::CompileError;
using model::ExpressionHandle;
using model::PooledState;
using model::System;
using verifier::concatTraces;
using verifier::JOB_ERROR;
using verifier::JOB_MAYBE_SATISFIED;
using verifier::JOB_NOT_SATISFIED;
using verifier::JOB_SATISFIED;
using verifier::Property;
using verifier::PROPERTY_LEADSTO;
using verifier::PropertyBuilder;
using verifier::Trace;

namespace server
{
    namespace
    {
        /// States of a trace are always written with minimal constraints,
        /// whatever "zoneFormat" says: the trace viewer expects them so.
        constexpr int32_t TRACE_ZONE_FORMAT = 1;

        /// Clears the errors and warnings of a system when it goes out of scope,
        /// so that no request is judged by what an earlier one left behind.
        class ClearedDiagnostics
        {
        public:
            explicit ClearedDiagnostics(KIVO::TimedAutomataSystem& system) : system(system) { clear(); }
            ~ClearedDiagnostics() { clear(); }
            ClearedDiagnostics(const ClearedDiagnostics&) = delete;
            ClearedDiagnostics& operator=(const ClearedDiagnostics&) = delete;

        private:
            void clear()
            {
                system.clearErrors();
                system.clearWarnings();
            }
            KIVO::TimedAutomataSystem& system;
        };
    }

    Job::Job(const base::Ref<System>& system, const Property& property) : system(system), property(property)
    {
    }

    void Job::setTrace(const base::Ref<Trace>& stem, const base::Ref<Trace>& loop)
    {
        this->stem = stem;
        this->loop = loop;
    }

    void Job::error(const std::string& message)
    {
        throw ProtocolError(message);
    }

    const char* resultLetter(int32_t result)
    {
        switch (result) {
        case JOB_SATISFIED:
            return "T";
        case JOB_NOT_SATISFIED:
            return "F";
        case JOB_MAYBE_SATISFIED:
            return "M";
        case JOB_ERROR:
            return "E";
        default:
            return nullptr;
        }
    }

    void printTrace(std::ostream& out, EngineChecker& checker, Job& job)
    {
        const base::Ref<Trace>& stem = job.getTrace();
        const base::Ref<Trace>& loop = job.getLoopTrace();
        const base::Ref<Trace> whole = loop ? concatTraces(stem, loop) : stem;
        const uint32_t loopSize = loop ? loop->size() : 0;

        // The run may have compiled the model anew: the trace's edges belong to
        // the checker's current network, so its initial state is taken there.
        const PooledState initial(checker.getSystem().getInitialState());
        ExpressionHandle query;
        if (job.getKind() != PROPERTY_LEADSTO) {
            query = checker.makeQuery(job);
        }
        RebuiltPath path;
        try {
            path = checker.makePath(initial.get(), whole, query);
        } catch (const CannotReplayTrace&) {
            path.steps.clear();  // answered below, after the header, like a path the query refuses
        }

        out << whole->size() << ' ' << loopSize << '\n';
        if (path.steps.empty()) {
            throw ProtocolError("$Cannot_generate_trace");
        }
        printState(out, *path.steps.front().state, TRACE_ZONE_FORMAT);
        for (std::size_t i = 1; i < path.steps.size(); ++i) {
            writeEdges(out, path.steps[i].transition);
            out << ".\n";
            printState(out, *path.steps[i].state, TRACE_ZONE_FORMAT);
        }
        out << ".\n";
    }

    int32_t checkProperty(std::ostream& out, EngineChecker& checker, KIVO::TimedAutomataSystem& system,
                          const std::string& text)
    {
        refuseNulByte(text);  // the parser takes the text up to its first NUL byte
        ClearedDiagnostics cleared(system);
        base::Ref<PropertyBuilder> builder = checker.getPropertyBuilder();
        builder->parse(text.c_str());
        if (system.hasErrors()) {
            throw InputError(system.getErrors().front().message);
        }
        if (builder->getProperties().size() != 1) {
            throw ProtocolError("Can only handle one property at a time");
        }
        base::Ref<Job> job(
            new Job(base::Ref<System>(&checker.getSystem()), builder->getProperties().front()));
        try {
            checker.run(*job);
        } catch (const CompileError&) {
            // A query the engine cannot compile is answered "E" wherever the
            // engine found out, also before its search was prepared.
            job->setResult(JOB_ERROR);
        } catch (const CannotEvaluateExpression&) {
            job->setResult(JOB_ERROR);
        }
        const char* letter = resultLetter(job->getResult());
        if (letter == nullptr) {
            throw Bug("Internal error");
        }
        out << "ok\n" << letter << '\n';
        if (job->getTrace()) {
            printTrace(out, checker, *job);
        } else {
            out << "-1 0 \n";
        }
        return job->getResult();
    }

    void modelCheck()
    {
        std::ostringstream body;
        if (!readBlock(body)) {
            throw ProtocolError("Protocol violation when receiving property");
        }
        EngineChecker& checker = requireModelChecker();
        if (checkProperty(std::cout, checker, *getLoadedModel(), body.str()) == JOB_ERROR) {
            // A run that failed may have dropped the compilation halfway through
            // a new setup; the next request builds a checker afresh.
            releaseModelChecker();
        }
    }
}
