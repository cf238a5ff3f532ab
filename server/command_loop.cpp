/*
 * Runs the server's line protocol: serve reads one command line at a time, finds its handler
 * through lookupCommand's fixed hash table and calls it. Any exception the handler throws becomes
 * one error frame through writeErrorFrameFor, whose answer decides whether the loop goes on.
 * Replies are flushed after each command, and the server state is released however the loop ends.
 */
#include "server/command_loop.h"

#include "base/user_fault.h"
#include "server/model_checker_cache.h"
#include "server/model_loading.h"
#include "server/options.h"
#include "server/protocol.h"
#include "server/protocol_error.h"
#include "server/query_job.h"
#include "server/redirected_streams.h"
#include "server/server_state.h"
#include "server/simulator.h"

#include <cstring>
#include <iostream>
#include <new>
#include <string>

namespace server
{
    namespace
    {
        // One slot for each value the hash gives a listed name; an unlisted fourth character adds
        // 21, so its slot is 25 or more and fails the bounds check.
        constexpr std::size_t COMMAND_SLOTS = 21;

        // A static perfect hash: the slot of a name is its length plus the weight
        // of its fourth character.
        constexpr Command COMMAND_TABLE[COMMAND_SLOTS] = {
            {nullptr, nullptr},
            {nullptr, nullptr},
            {nullptr, nullptr},
            {nullptr, nullptr},
            {"quit", nullptr},
            {nullptr, nullptr},
            {nullptr, nullptr},
            {"version", version},
            {nullptr, nullptr},
            {nullptr, nullptr},
            {"setOptions", setOptions},
            {nullptr, nullptr},
            {nullptr, nullptr},
            {"newXMLSystem2", newXMLSystem2},
            {"getOptionsInfo", getOptionsInfo},
            {"modelCheck", modelCheck},
            {nullptr, nullptr},
            {nullptr, nullptr},
            {nullptr, nullptr},
            {"getTransitions", getTransitions},
            {"getInitialState", getInitialState},
        };

        // Worked slots: "quit" is 4 + weight('t') 0 = 4, "modelCheck" is 10 + weight('e') 5 = 15,
        // and "getInitialState" is 15 + weight('I') 5 = 20, the last slot.
        std::size_t fourthCharacterWeight(char c)
        {
            switch (c) {
            case 'I':
            case 'T':
            case 'e':
                return 5;
            case 'O':
            case 'X':
            case 's':
            case 't':
                return 0;
            default:
                return 21;
            }
        }

        const char* const OUT_OF_MEMORY_MESSAGE = "Out of memory. See \n"
                                                  "https://zalmir.example.org/help/out-of-memory\n"
                                                  "for more information.";
    }

    const Command* lookupCommand(const char* text, std::size_t length)
    {
        if (length < 4 || length > 15) {
            return nullptr;
        }
        const std::size_t slot = length + fourthCharacterWeight(text[3]);
        if (slot >= COMMAND_SLOTS) {
            return nullptr;
        }
        const Command& entry = COMMAND_TABLE[slot];
        // Different names can share a slot, so the entry is accepted only when its name matches
        // text exactly in length and bytes; an empty slot has a null name.
        if (entry.name == nullptr || std::strlen(entry.name) != length
            || std::memcmp(entry.name, text, length) != 0) {
            return nullptr;
        }
        return &entry;
    }

    AfterError writeErrorFrameFor(std::exception_ptr error)
    {
        // The exception is rethrown only so its type can be matched; clauses are tried top to
        // bottom, so a type derived from std::exception must stay above that clause or it would
        // end the server.
        try {
            std::rethrow_exception(error);
        } catch (const ProtocolError& e) {
            writeErrorFrame(e.getMessage());
            return AfterError::CONTINUE;
        } catch (const InputError& e) {
            writeErrorFrame(e.getMessage());
            return AfterError::CONTINUE;
        } catch (const std::bad_alloc&) {
            writeErrorFrame(OUT_OF_MEMORY_MESSAGE);
            return AfterError::CONTINUE;
        } catch (const base::UserFault& fault) {
            // The user's model, or a query or option setting on it, cannot be
            // handled: reported, and the server stays up without that checker.
            writeErrorFrame(fault.what());
            // Dropping the cached checker makes the next request that needs one build it afresh.
            releaseModelChecker();
            return AfterError::CONTINUE;
        } catch (const std::exception& e) {
            writeErrorFrame(e.what());
            return AfterError::EXIT;
        } catch (...) {
            writeErrorFrame("Internal error");
            return AfterError::EXIT;
        }
    }

    int serve()
    {
        std::cout << "ok\n.\n";
        std::cout.flush();
        int status = 0;
        std::string line;
        while (!inputEnded()) {
            // A command name has at most 15 characters and a frame quotes at most
            // 255 of a line, so no more is kept of it however long it is.
            readLine(line, MAX_ERROR_MESSAGE + 1);
            // Blank lines get no reply.
            if (line.empty()) {
                continue;
            }
            AfterError after = AfterError::CONTINUE;
            try {
                const Command* command = lookupCommand(line.data(), line.size());
                if (command == nullptr) {
                    throw ProtocolError(line + ": Unknown command");
                }
                if (command->handler == nullptr) {
                    break;  // "quit": no reply
                }
                command->handler();
            } catch (...) {
                after = writeErrorFrameFor(std::current_exception());
            }
            // Flushed after every command, failed ones included, so the front end has the whole
            // reply before the server waits for the next line.
            std::cout.flush();
            if (after == AfterError::EXIT) {
                status = 1;
                break;
            }
        }
        // Reached after "quit", the end of input or an internal fault, so the checker and system
        // are released on each of these paths.
        releaseServerState();
        return status;
    }

    int serve(std::istream& in, std::ostream& out)
    {
        // The redirection lasts as long as session, which spans the whole call to serve.
        const RedirectedStreams session(in.rdbuf(), out.rdbuf());
        return serve();
    }
}
