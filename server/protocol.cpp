/*
 * Implements the framing over standard input and output. readChar strips carriage returns beneath
 * readLine and readBlock, and readInt and readBool parse request values. The writers emit
 * dot-terminated text, name lists and error frames. Readers report the end of input through their
 * return value or through inputEnded.
 */
#include "server/protocol.h"

#include "server/protocol_error.h"

#include <iostream>
#include <limits>

namespace server
{
    int readChar()
    {
        int c;
        do {
            c = std::cin.get();
        } while (c == '\r' && std::cin);
        return c;
    }

    bool inputEnded()
    {
        return !std::cin;
    }

    bool readLine(std::string& line, std::size_t limit)
    {
        line.clear();
        bool readSomething = false;
        for (;;) {
            const int c = readChar();
            if (!std::cin) {
                // A last line without a newline still counts: "abc" followed by the end of input
                // returns true with line "abc".
                return readSomething;
            }
            readSomething = true;
            if (c == '\n') {
                return true;
            }
            // With the default limit of npos every character is kept.
            if (line.size() < limit) {
                line.push_back(static_cast<char>(c));
            }
        }
    }

    bool readBlock(std::ostream& out)
    {
        char window[3];
        for (char& c : window) {
            c = static_cast<char>(readChar());
        }
        if (!std::cin) {
            return false;
        }
        // Three characters slide through window, and whatever leaves at the front belongs to the
        // body. For the input "x\n.\n" the loop writes "x", then stops on "\n.\n", and the newline
        // below completes the body "x\n".
        while (!(window[0] == '\n' && window[1] == '.' && window[2] == '\n')) {
            out.put(window[0]);
            window[0] = window[1];
            window[1] = window[2];
            window[2] = static_cast<char>(readChar());
            if (!std::cin) {
                return false;
            }
        }
        out.put('\n');
        return true;
    }

    void refuseNulByte(std::string_view body)
    {
        if (body.find('\0') != std::string_view::npos) {
            throw ProtocolError(NUL_BYTE_IN_BODY);
        }
    }

    int32_t readInt(std::string_view text)
    {
        // As the C library's "%d" reads it, but a value beyond 32 bits is refused
        // instead of being undefined.
        std::size_t i = 0;
        auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        while (i < text.size() && isSpace(text[i])) {
            ++i;
        }
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negative = text[i] == '-';
            ++i;
        }
        const std::size_t firstDigit = i;
        // The magnitude of the most negative value is one more than the largest.
        const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                       : std::numeric_limits<int32_t>::max();
        int64_t magnitude = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            magnitude = magnitude * 10 + (text[i] - '0');
            if (magnitude > limit) {
                throw ProtocolError("Bad integer value");
            }
        }
        // A sign or white space without digits, such as "-" or " ", is refused.
        if (i == firstDigit) {
            throw ProtocolError("Bad integer value");
        }
        return static_cast<int32_t>(negative ? -magnitude : magnitude);
    }

    bool readBool(char value)
    {
        switch (value) {
        case '0':
        case 'F':
            return false;
        case '1':
        case 'T':
            return true;
        default:
            throw ProtocolError("Protocol violation: T, F, 0 or 1 expected");
        }
    }

    void writeEscaped(std::string_view text)
    {
        writeEscaped(std::cout, text);
    }

    void writeEscaped(std::ostream& out, std::string_view text)
    {
        std::size_t start = 0;
        // Each pass writes up to and including a dot, then one more dot: "1.0" becomes "1..0", and
        // with the terminator "1..0.\n".
        for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
            out.write(text.data() + start, static_cast<std::streamsize>(dot + 1 - start));
            out.put('.');
            start = dot + 1;
        }
        out.write(text.data() + start, static_cast<std::streamsize>(text.size() - start));
        out.write(".\n", 2);
    }

    void writeList(const std::vector<std::string>& names)
    {
        writeList(std::cout, names);
    }

    void writeList(std::ostream& out, const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            writeListName(out, name);
        }
        closeList(out);
    }

    void writeListName(std::ostream& out, std::string_view name)
    {
        // For names "a" and "b", writeList gives "a b .\n".
        out << name << ' ';
    }

    void closeList(std::ostream& out)
    {
        out.write(".\n", 2);
    }

    void writeErrorFrame(std::string_view message)
    {
        std::ostream& out = std::cout;
        out.write("error\n", 6);
        // The cut keeps at most MAX_ERROR_MESSAGE characters, even for messages that never passed
        // through ProtocolError.
        out << message.substr(0, MAX_ERROR_MESSAGE);
        out.write("\n.\n", 3);
    }
}
