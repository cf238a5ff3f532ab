/*
 * Constructors for the verifier's exceptions. Each passes its message to the base class and, where
 * given, keeps the start and end positions of the faulting text.
 */
#include "model/exceptions.h"

#include <boost/format.hpp>

namespace model
{
    CompileError::CompileError(const std::string& message, int32_t start, int32_t end)
        : UserFaultOf(message), start(start), end(end)
    {
    }

    CannotEvaluateExpression::CannotEvaluateExpression(const std::string& message, int32_t start, int32_t end)
        : UserFaultOf(message), start(start), end(end)
    {
    }

    RuntimeError::RuntimeError(const std::string& message) : UserFaultOf(message) {}

    Bug::Bug(const std::string& message) : std::logic_error(message) {}

    // str() renders the formatted text once, when the exception is built.
    Bug::Bug(const boost::format& message) : std::logic_error(message.str()) {}

    InitialStateUndefinedException::InitialStateUndefinedException()
        : UserFaultOf("The initial state is undefined")
    {
    }
}
