/*
 * Both error types keep at most MAX_ERROR_MESSAGE characters of their message.
 */
#include "server/protocol_error.h"

namespace server
{
    ProtocolError::ProtocolError(const std::string& message) : message(message, 0, MAX_ERROR_MESSAGE) {}

    InputError::InputError(const std::string& message) : message(message, 0, MAX_ERROR_MESSAGE) {}
}
