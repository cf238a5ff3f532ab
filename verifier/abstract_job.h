#ifndef ZALMIR_VERIFIER_ABSTRACT_JOB_H
#define ZALMIR_VERIFIER_ABSTRACT_JOB_H

#include "base/object.h"
#include "kivo/expression.h"

#include <cstdint>
#include <string>

namespace verifier
{
    class Trace;
    class StatisticsCollector;

    /// Result codes of a job: the engine writes them through setResult, and a
    /// job starts with JOB_NOT_RUN.
    enum JobResult : int32_t
    {
        JOB_NOT_RUN = 0,
        /// Set by the engine when the check starts.
        JOB_RUNNING = 1,
        JOB_SATISFIED = 2,
        JOB_NOT_SATISFIED = 3,
        /// An approximating search could not decide.
        JOB_MAYBE_SATISFIED = 4,
        JOB_ERROR = 5,
    };

    /// The interface through which the verification engine reports the outcome
    /// of one query to whoever asked for it. The engine holds a job only for the
    /// duration of one query and never owns it.
    class AbstractJob : public base::Object
    {
    public:
        /// The diagnostic trace of the outcome: the stem from the initial state
        /// and the loop of a cyclic counter-example or witness (either may be empty).
        virtual void setTrace(const base::Ref<Trace>& stem, const base::Ref<Trace>& loop) = 0;

        /// Records the state of the check, one of JobResult.
        virtual void setResult(int32_t result) = 0;

        /// The property kind: 0 "A[]", 1 "E<>", 2 "E[]", 3 "A<>", 4 leads-to.
        virtual int32_t getKind() const = 0;

        /// A copy of the property's formula.
        virtual KIVO::expression_t getFormula() const = 0;

        /// The statistics collector the search should report to, or null for none.
        virtual StatisticsCollector* getStatistics() = 0;

        /// Called once per explored state.
        virtual void progress() = 0;

        /// Refuses a search setting; implementations throw with the message.
        virtual void error(const std::string& message) = 0;
    };
}

#endif
