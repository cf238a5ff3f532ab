#ifndef ZALMIR_SERVER_QUERY_JOB_H
#define ZALMIR_SERVER_QUERY_JOB_H

// Checking one property for "modelCheck": the job through which the engine
// reports back, the result letters, and the trace reply.

#include "base/object.h"
#include "model/system.h"
#include "server/engine_checker.h"
#include "verifier/abstract_job.h"
#include "verifier/property_builder.h"
#include "verifier/trace.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace server
{
    /// The server's job: one property of the loaded model, run once.
    class Job : public verifier::AbstractJob
    {
    public:
        Job(const base::Ref<model::System>& system, const verifier::Property& property);

        /// Replaces both traces.
        void setTrace(const base::Ref<verifier::Trace>& stem,
                      const base::Ref<verifier::Trace>& loop) override;
        void setResult(int32_t result) override { this->result = result; }
        int32_t getKind() const override { return property.kind; }
        KIVO::expression_t getFormula() const override { return property.formula; }
        /// No statistics are collected for protocol requests.
        verifier::StatisticsCollector* getStatistics() override { return nullptr; }
        void progress() override {}
        /// Throws ProtocolError with message as plain text.
        void error(const std::string& message) override;

        int32_t getResult() const { return result; }
        const base::Ref<verifier::Trace>& getTrace() const { return stem; }
        const base::Ref<verifier::Trace>& getLoopTrace() const { return loop; }
        const base::Ref<model::System>& getSystem() const { return system; }

    private:
        base::Ref<model::System> system;
        verifier::Property property;
        base::Ref<verifier::Trace> stem;
        base::Ref<verifier::Trace> loop;
        int32_t result = verifier::JOB_NOT_RUN;
    };

    /// The letter of a finished job's result: "T" (2), "F" (3), "M" (4), "E"
    /// (5); null for the codes that have none (0, 1 and unknown ones).
    const char* resultLetter(int32_t result);

    /// Writes the trace text of a finished job that has a stem trace: the
    /// header "size loopSize", the first state, then per step the edge count,
    /// the edge lines, "." and the state (zone format 1), and a closing ".".
    /// Throws ProtocolError "$Cannot_generate_trace", after the header, when
    /// the trace cannot be rebuilt.
    void printTrace(std::ostream& out, EngineChecker& checker, Job& job);

    /// Checks the property in the body and writes the whole reply, "ok"
    /// included, and returns the job's result code. Errors and warnings
    /// recorded on the system are cleared on every way out. A text that holds
    /// a NUL byte is refused whole (ProtocolError NUL_BYTE_IN_BODY).
    int32_t checkProperty(std::ostream& out, EngineChecker& checker, KIVO::TimedAutomataSystem& system,
                          const std::string& text);

    /// Handler of "modelCheck": reads the body before anything else, so that a
    /// refused request never leaves body lines behind as commands.
    void modelCheck();
}

#endif
