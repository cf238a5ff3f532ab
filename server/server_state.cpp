#include "server/server_state.h"

#include "server/model_checker_cache.h"

#include <cstdlib>
#include <new>

namespace server
{
    const bool oldSyntax = std::getenv("ZALMIR_OLD_SYNTAX") != nullptr;

    namespace
    {
        // The cache and the current system live in static storage and are never
        // destroyed by the exit handlers: releaseServerState empties them before
        // the process ends. Making them allocates nothing, so the server can
        // still shut down cleanly when memory has run out.
        alignas(ModelCheckerCache) unsigned char cacheStorage[sizeof(ModelCheckerCache)];

        using SystemHolder = std::unique_ptr<KIVO::TimedAutomataSystem>;
        alignas(SystemHolder) unsigned char systemStorage[sizeof(SystemHolder)];

        SystemHolder& currentSystem()
        {
            static SystemHolder* system = new (systemStorage) SystemHolder();
            return *system;
        }
    }

    ModelCheckerCache& modelCheckerCache()
    {
        static ModelCheckerCache* cache = new (cacheStorage) ModelCheckerCache();
        return *cache;
    }

    bool serverStateIsReleased()
    {
        return modelCheckerCache().isEmpty() && !currentSystem();
    }

    void releaseModelChecker()
    {
        modelCheckerCache().release();
    }

    KIVO::TimedAutomataSystem* getLoadedModel()
    {
        return currentSystem().get();
    }

    void setLoadedModel(std::unique_ptr<KIVO::TimedAutomataSystem> system)
    {
        currentSystem() = std::move(system);
    }

    std::unique_ptr<KIVO::TimedAutomataSystem>
    exchangeLoadedModel(std::unique_ptr<KIVO::TimedAutomataSystem> system)
    {
        currentSystem().swap(system);
        return system;
    }

    void releaseServerState()
    {
        releaseModelChecker();
        setLoadedModel(nullptr);
    }
}
