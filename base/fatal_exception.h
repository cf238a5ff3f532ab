#ifndef ZALMIR_BASE_FATAL_EXCEPTION_H
#define ZALMIR_BASE_FATAL_EXCEPTION_H

#include <exception>

namespace base
{
    /// A fatal condition; the message is a string literal, neither owned nor copied.
    class FatalException : public std::exception
    {
    public:
        explicit FatalException(const char* message) noexcept : message(message) {}
        const char* what() const noexcept override { return message; }

    private:
        const char* message;
    };
}

#endif
