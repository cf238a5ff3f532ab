#include "server/server_state.h"

#include "server/model_checker_cache.h"

#include <cstdlib>

const bool oldSyntax = std::getenv("ZALMIR_OLD_SYNTAX") != nullptr;

namespace
{
    // Never destroyed by the exit handlers; releaseServerState empties it.
    std::unique_ptr<KIVO::TimedAutomataSystem>& currentSystem()
    {
        static auto* system = new std::unique_ptr<KIVO::TimedAutomataSystem>();
        return *system;
    }
}

ModelCheckerCache& modelCheckerCache()
{
    static auto* cache = new ModelCheckerCache();
    return *cache;
}

void releaseModelChecker()
{
    modelCheckerCache().release();
}

KIVO::TimedAutomataSystem* getCurrentSystem()
{
    return currentSystem().get();
}

void setCurrentSystem(std::unique_ptr<KIVO::TimedAutomataSystem> system)
{
    currentSystem() = std::move(system);
}

void releaseServerState()
{
    releaseModelChecker();
    setCurrentSystem(nullptr);
}
