#ifndef ZALMIR_TESTS_E2E_SESSION_TEXT_H
#define ZALMIR_TESTS_E2E_SESSION_TEXT_H

// Building blocks of byte-exact sessions: files of the source tree, lines,
// and the requests that carry a body.

#include "base/version.h"

#include <array>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>

/// The whole file at path (relative to the source tree).
inline std::string sourceFile(const std::string& path)
{
    std::ifstream in(std::string(ZALMIR_SOURCE_DIR) + "/" + path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Each text followed by a newline.
inline std::string lines(std::initializer_list<std::string> texts)
{
    std::string joined;
    for (const std::string& text : texts) {
        joined += text + "\n";
    }
    return joined;
}

/// "newXMLSystem2" with the test model tests/e2e/models/<name>.xml.
inline std::string loadModel(const std::string& name)
{
    return "newXMLSystem2\n" + sourceFile("tests/e2e/models/" + name + ".xml") + ".\n";
}

/// "modelCheck" with one property.
inline std::string modelCheck(const std::string& property)
{
    return "modelCheck\n" + property + "\n.\n";
}

/// "setOptions" with one option line.
inline std::string setOption(const std::string& line)
{
    return "setOptions\n" + line + "\n.\n";
}

inline const std::string OPTIONS_SET = "ok\n.\n";

/// The line of a result without a trace.
inline const std::string NO_TRACE = "-1 0 \n";

/// A state in the state text format: the location of each process, the
/// constraint blocks (i, j, wire bound), the variable values.
inline std::string state(std::initializer_list<int> locations,
                         std::initializer_list<std::array<int, 3>> constraints,
                         std::initializer_list<int> values)
{
    std::string text;
    for (int location : locations) {
        text += std::to_string(location) + "\n";
    }
    text += ".\n";
    for (const auto& c : constraints) {
        text += std::to_string(c[0]) + "\n" + std::to_string(c[1]) + "\n" + std::to_string(c[2]) + "\n.\n";
    }
    text += ".\n";
    for (int value : values) {
        text += std::to_string(value) + "\n";
    }
    return text + ".\n";
}

inline std::string errorFrame(const std::string& message)
{
    return "error\n" + message + "\n.\n";
}

/// The reply to a line that names no command.
inline std::string unknownCommand(const std::string& line)
{
    return errorFrame(line + ": Unknown command");
}

/// The text with every dot doubled, as the server writes a message line.
inline std::string doubleDots(const std::string& text)
{
    std::string doubled;
    for (char c : text) {
        doubled += c == '.' ? ".." : std::string(1, c);
    }
    return doubled;
}

/// "newXMLSystem2" with a document whose system text is the whole model in
/// the textual syntax.
inline std::string xmlSystem(const std::string& model)
{
    std::string escaped;
    for (char c : model) {
        escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    return "newXMLSystem2\n<nta><system>" + escaped + "</system></nta>\n.\n";
}

inline const std::string VERSION = "version\n";
inline const std::string VERSION_REPLY = "ok\nZALMIR version " + doubleDots(ZALMIR_VERSION_TEXT) + ", "
                                         + ZALMIR_RELEASE_MONTH + " " + ZALMIR_RELEASE_YEAR
                                         + " -- server...\n";

#endif
