#ifndef ZALMIR_SERVER_PROTOCOL_H
#define ZALMIR_SERVER_PROTOCOL_H

// The framing shared by every command: how requests are read from standard
// input and how replies are written to standard output. A newline is the
// single character line feed; every carriage return in the input is dropped.
// Nothing here flushes: the command loop flushes once per command.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace server
{
    /// The next character of standard input, carriage returns skipped. At the
    /// end of input (or after a failed read) the value is meaningless: callers
    /// test inputEnded().
    int readChar();

    /// True once standard input has reached its end or failed.
    bool inputEnded();

    /// Reads one line whole, of any length, without its newline, and keeps its
    /// first limit characters in line (the rest is read and dropped). A last
    /// line that ends at the end of input counts as a line. Returns false when
    /// the input ended before a single character was read (line is then empty).
    bool readLine(std::string& line, std::size_t limit = std::string::npos);

    /// Reads one request body into out: every character up to the terminator
    /// newline, ".", newline. The body keeps the terminator's newline; the rest
    /// of the terminator is consumed. The terminator is recognised only after a
    /// newline of the body, so a body is never empty. Returns false when the
    /// input ends or fails first; what was written to out is then incomplete.
    bool readBlock(std::ostream& out);

    /// The frame message for a request body that holds a NUL byte. The model
    /// library reads a model document or a property as a zero-terminated text,
    /// which would end at the first NUL byte and be judged on what comes before
    /// it; such a body is refused whole instead.
    inline constexpr const char* NUL_BYTE_IN_BODY = "Protocol violation: NUL byte in request body";

    /// Throws ProtocolError NUL_BYTE_IN_BODY when body holds a NUL byte.
    void refuseNulByte(std::string_view body);

    /// The decimal integer at the start of text: leading white space, an
    /// optional sign and at least one digit; whatever follows is ignored.
    /// Throws ProtocolError "Bad integer value" when text holds no integer or
    /// the integer lies outside the signed 32-bit range.
    int32_t readInt(std::string_view text);

    /// false for "0" and "F", true for "1" and "T"; any other character throws
    /// ProtocolError "Protocol violation: T, F, 0 or 1 expected".
    bool readBool(char value);

    /// Writes text with every "." doubled, then "." and a newline directly
    /// behind its last character (an empty text gives ".", newline).
    void writeEscaped(std::string_view text);
    /// writeEscaped to out.
    void writeEscaped(std::ostream& out, std::string_view text);

    /// Writes every name unchanged followed by one blank, then ".", newline.
    void writeList(const std::vector<std::string>& names);
    /// writeList to out.
    void writeList(std::ostream& out, const std::vector<std::string>& names);
    /// A name list written name by name, for lists too long to copy: each
    /// name unchanged followed by one blank, then close writes ".", newline.
    void writeListName(std::ostream& out, std::string_view name);
    void closeList(std::ostream& out);

    /// Writes the error frame: "error", the message unchanged (cut after 255
    /// characters), ".", each on its own line.
    void writeErrorFrame(std::string_view message);
}

#endif
