#ifndef ZALMIR_MODEL_EXCEPTIONS_H
#define ZALMIR_MODEL_EXCEPTIONS_H

#include <boost/format/format_fwd.hpp>

#include "base/fatal_exception.h"
#include "base/user_fault.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace model
{
    /// The verifier's exceptions. All are thrown by value and caught by
    /// reference; what() returns the message.
    ///
    /// Evaluating model code reports its failures only as
    /// CannotEvaluateExpression; the engine records it as an error of the model
    /// at (start, end). Bug marks an internal inconsistency, never a user's fault;
    /// every other one here is a base::UserFault.

    /// A fault of the model that only compilation finds; start and end delimit
    /// the offending text (the empty position is start 0, end -1).
    class CompileError : public base::UserFaultOf<std::runtime_error>
    {
    public:
        CompileError(const std::string& message, int32_t start, int32_t end);
        std::pair<int32_t, int32_t> getPosition() const { return {start, end}; }

    private:
        int32_t start;
        int32_t end;
    };

    /// Model code that failed at run time ("Division by zero", "Index out of
    /// range", ...), with the position of the faulting text.
    class CannotEvaluateExpression : public base::UserFaultOf<std::runtime_error>
    {
    public:
        CannotEvaluateExpression(const std::string& message, int32_t start, int32_t end);
        std::pair<int32_t, int32_t> getPosition() const { return {start, end}; }

    private:
        int32_t start;
        int32_t end;
    };

    /// A limit of the verifier, such as the number of locations it can handle.
    class RuntimeError : public base::UserFaultOf<std::runtime_error>
    {
    public:
        explicit RuntimeError(const std::string& message);
    };

    /// An internal inconsistency of the verifier; the message is a plain sentence.
    class Bug : public std::logic_error
    {
    public:
        explicit Bug(const std::string& message);
        /// The formatted text becomes the message.
        explicit Bug(const boost::format& message);
    };

    /// An invariant of the initial state does not hold.
    class InitialStateUndefinedException : public base::UserFaultOf<std::runtime_error>
    {
    public:
        InitialStateUndefinedException();
    };

    /// The receiver combinations of one broadcast sender exceed 32 bits during
    /// successor generation: base::FatalException with the fixed message
    /// "$Combinatorial_explosion_caused_overflow", named so that it counts as
    /// the user's fault (the model's broadcasts) and not as a fatal fault of
    /// this program.
    class BroadcastOverflow : public base::UserFaultOf<base::FatalException>
    {
    public:
        BroadcastOverflow() noexcept : UserFaultOf("$Combinatorial_explosion_caused_overflow") {}
    };
}

#endif
