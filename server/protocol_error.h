#ifndef ZALMIR_SERVER_PROTOCOL_ERROR_H
#define ZALMIR_SERVER_PROTOCOL_ERROR_H

#include <cstddef>
#include <exception>
#include <string>

namespace server
{
    /// Longest message an error frame carries; longer texts are cut.
    constexpr std::size_t MAX_ERROR_MESSAGE = 255;

    /// A malformed request, or one that cannot be served; its message becomes an
    /// error frame and the server goes on. The message is taken as plain text
    /// (never as a format) and cut after MAX_ERROR_MESSAGE characters.
    class ProtocolError : public std::exception
    {
    public:
        explicit ProtocolError(const std::string& message);
        const char* what() const noexcept override { return message.c_str(); }
        /// The whole message, zero bytes included.
        const std::string& getMessage() const noexcept { return message; }

    private:
        std::string message;
    };

    /// An error that the model library recorded on a property; its text becomes
    /// an error frame and the server goes on. Cut like ProtocolError.
    class InputError : public std::exception
    {
    public:
        explicit InputError(const std::string& message);
        const char* what() const noexcept override { return message.c_str(); }
        const std::string& getMessage() const noexcept { return message; }

    private:
        std::string message;
    };
}

#endif
