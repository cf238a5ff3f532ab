#ifndef ZALMIR_SERVER_SERVER_STATE_H
#define ZALMIR_SERVER_SERVER_STATE_H

#include "kivo/system.h"

#include <memory>

namespace server
{
    /// True when the environment variable ZALMIR_OLD_SYNTAX is present (any
    /// value, an empty one too): model documents are then read in the old model
    /// syntax. Read once, when the process starts.
    extern const bool oldSyntax;

    /// The model last accepted by "newXMLSystem2", or null. (Not the
    /// engine's current compiled System.)
    KIVO::TimedAutomataSystem* getLoadedModel();

    /// Makes system current (null: no system), destroying the one before.
    void setLoadedModel(std::unique_ptr<KIVO::TimedAutomataSystem> system);

    /// Makes system current (null: no system) and hands back the one before.
    std::unique_ptr<KIVO::TimedAutomataSystem>
    exchangeLoadedModel(std::unique_ptr<KIVO::TimedAutomataSystem> system);

    /// Releases the cached model checker, then the current system: the checker
    /// refers to the system. Called before the process ends, so that neither
    /// outlives the server's explicit shutdown.
    void releaseServerState();

    /// True when neither a model checker is cached nor a system is current, as
    /// after releaseServerState (what a harness checks between sessions).
    bool serverStateIsReleased();
}

#endif
