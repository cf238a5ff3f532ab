/*
 * Constructors of the two user-fault exceptions: each formats its printf-style arguments once into
 * its own fixed buffer, which what() returns.
 */
#include "verifier/system_exception.h"

#include <cstdarg>
#include <cstdio>

namespace verifier
{
    SystemException::SystemException(const char* format, ...)
    {
        va_list arguments;
        va_start(arguments, format);
        // vsnprintf cuts the text to fit the buffer and terminates it.
        std::vsnprintf(message, sizeof message, format, arguments);
        va_end(arguments);
    }

    InvalidOptionsException::InvalidOptionsException(const char* format, ...)
    {
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(message, sizeof message, format, arguments);
        va_end(arguments);
    }
}
