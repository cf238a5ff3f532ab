#ifndef ZALMIR_TESTS_E2E_SERVER_PROCESS_H
#define ZALMIR_TESTS_E2E_SERVER_PROCESS_H

// Runs the real server as a child process, the way the front end does:
// the whole session goes to its standard input, which is then closed, and
// everything it writes is collected until it ends.

#include <string>
#include <utility>
#include <vector>

struct SessionResult
{
    std::string output;  ///< standard output, byte for byte
    std::string errors;  ///< standard error (sanitizer reports land here)
    int exitStatus;      ///< the exit status, or 128 + signal number
};

/// Runs ZALMIR_SERVER_PATH with input as its whole standard input, and with
/// the extra environment variables given (name, value) on top of ours.
SessionResult runSession(const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& environment = {});

/// The greeting every session begins with.
inline const std::string GREETING = "ok\n.\n";

/// The server's output for input; the server must end cleanly and quietly.
std::string runQuietly(const std::string& input);

#endif
