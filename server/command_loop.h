#ifndef ZALMIR_SERVER_COMMAND_LOOP_H
#define ZALMIR_SERVER_COMMAND_LOOP_H

#include <cstddef>
#include <exception>
#include <istream>
#include <ostream>

namespace server
{
    /// A handler reads its own request from standard input and writes its reply,
    /// beginning with "ok", to standard output; failures are thrown.
    using CommandHandler = void (*)();

    struct Command
    {
        const char* name;
        /// Null only for "quit", which ends the server without a reply.
        CommandHandler handler;
    };

    /// The command named by the first length characters of text (the whole
    /// command line, compared exactly and case-sensitively), or null. Allocates
    /// nothing.
    const Command* lookupCommand(const char* text, std::size_t length);

    /// What the command loop does after an error frame.
    enum class AfterError
    {
        CONTINUE,
        EXIT,
    };

    /// Writes the error frame for a failed command and tells whether the server
    /// goes on:
    /// - ProtocolError, InputError: their message; go on.
    /// - std::bad_alloc: the out-of-memory text; go on.
    /// - faults of the user's model, query or options (every base::UserFault:
    ///   compile and evaluation errors, the model's run-time limits, an
    ///   undefined initial state, a broadcast overflow, a search setting the
    ///   engine refuses): their message; the cached model checker is released;
    ///   go on.
    /// - any other standard exception (Bug and the like): its message; exit
    ///   status 1.
    /// - anything else: "Internal error"; exit status 1.
    AfterError writeErrorFrameFor(std::exception_ptr error);

    /// Writes the greeting, answers commands until "quit" or the end of input,
    /// and releases the cached model checker and the current system. Returns the
    /// exit status: 0 after "quit" or the end of input, 1 after an internal fault.
    int serve();

    /// serve on a session of its own: the requests are read from the buffer of
    /// in and the replies written to the buffer of out (standard input and
    /// output are pointed at them for the duration, so every handler reads and
    /// writes as it does in the real server). "quit" ends only this session. The
    /// states of in and out are not updated. Used by in-process harnesses.
    int serve(std::istream& in, std::ostream& out);
}

#endif
