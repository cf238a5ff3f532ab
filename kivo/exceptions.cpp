/*
 * Builds the two exception types: TypeException takes its message as a string or a formatted text,
 * and NotSupportedException keeps its own copy of the text.
 */
#include "kivo/exceptions.h"

#include <boost/format.hpp>

namespace KIVO
{
    TypeException::TypeException(const std::string& message) : std::runtime_error(message) {}

    TypeException::TypeException(const boost::format& message) : std::runtime_error(message.str()) {}

    NotSupportedException::NotSupportedException(const char* text) : text(text != nullptr ? text : "") {}

    const char* NotSupportedException::what() const noexcept
    {
        return text.c_str();
    }
}
