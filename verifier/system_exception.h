#ifndef ZALMIR_VERIFIER_SYSTEM_EXCEPTION_H
#define ZALMIR_VERIFIER_SYSTEM_EXCEPTION_H

#include "base/user_fault.h"

#include <exception>

namespace verifier
{
    /// A search setting the engine refuses (an option combination it cannot
    /// honour). The message is formatted once, printf-style, into a fixed buffer
    /// and cut after 255 characters; what() returns it. Not a Bug: the options
    /// are the user's.
    class SystemException : public std::exception, public base::UserFault
    {
    public:
        explicit SystemException(const char* format, ...) __attribute__((format(printf, 2, 3)));
        const char* what() const noexcept override { return message; }

    private:
        char message[256];
    };

    /// Same form as SystemException; nothing raises it.
    class InvalidOptionsException : public std::exception, public base::UserFault
    {
    public:
        explicit InvalidOptionsException(const char* format, ...) __attribute__((format(printf, 2, 3)));
        const char* what() const noexcept override { return message; }

    private:
        char message[256];
    };
}

#endif
