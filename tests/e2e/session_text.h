#ifndef ZALMIR_TESTS_E2E_SESSION_TEXT_H
#define ZALMIR_TESTS_E2E_SESSION_TEXT_H

// Building blocks of byte-exact sessions: files of the source tree, lines,
// and the requests that carry a body.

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

inline std::string errorFrame(const std::string& message)
{
    return "error\n" + message + "\n.\n";
}

#endif
