#ifndef ZALMIR_KIVO_EXCEPTIONS_H
#define ZALMIR_KIVO_EXCEPTIONS_H

#include <boost/format/format_fwd.hpp>

#include <exception>
#include <stdexcept>
#include <string>

namespace KIVO
{
    /// A semantic error in model text. Thrown by the system model, the
    /// builders and the scanner; the grammar and the XML reader catch it and
    /// record what() as an error at the current range.
    class TypeException : public std::runtime_error
    {
    public:
        explicit TypeException(const std::string& message);
        /// The formatted text becomes the message, e.g.
        /// TypeException(boost::format("$Unknown_identifier: %1%") % name).
        /// Throws boost::io::format_error when arguments are missing.
        explicit TypeException(const boost::format& message);
    };

    /// A builder callback that the builder refuses. Not caught by the parser.
    class NotSupportedException : public std::exception
    {
    public:
        /// Copies text; a null pointer gives the empty text.
        explicit NotSupportedException(const char* text);
        /// The copied text, unchanged.
        const char* what() const noexcept override;

    private:
        std::string text;
    };
}

#endif
