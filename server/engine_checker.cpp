/*
 * Gives the server one model checker at a time: ensureModelChecker returns the cached
 * EngineChecker or builds one through the installed factory for the loaded system and current
 * options, caching it only when the build recorded no errors. requireModelChecker turns a failed
 * build into an InputError, and EngineChecker's property methods default to throwing Bug.
 */
#include "server/engine_checker.h"

#include "model/exceptions.h"
#include "server/model_checker_cache.h"
#include "server/options.h"
#include "server/protocol_error.h"
#include "server/server_state.h"

#include <utility>

using model::Bug;
using model::ExpressionHandle;
using model::SymbolicState;
using verifier::AbstractJob;
using verifier::PropertyBuilder;
using verifier::Trace;

namespace server
{
    namespace
    {
        EngineCheckerFactory& installedFactory()
        {
            // Allocated once and never deleted, so the factory outlives every exit handler.
            static EngineCheckerFactory* factory = new EngineCheckerFactory();
            return *factory;
        }

        EngineChecker* cachedChecker()
        {
            base::Object* held = modelCheckerCache().get();
            if (held == nullptr) {
                return nullptr;
            }
            // The cache holds any base::Object; anything but an EngineChecker there is an internal
            // fault, not a miss.
            EngineChecker* checker = dynamic_cast<EngineChecker*>(held);
            if (checker == nullptr) {
                throw Bug("The cached model checker has the wrong type");
            }
            return checker;
        }
    }

    base::Ref<PropertyBuilder> EngineChecker::getPropertyBuilder()
    {
        throw Bug("This model checker cannot check properties");
    }

    void EngineChecker::run(AbstractJob&)
    {
        throw Bug("This model checker cannot check properties");
    }

    ExpressionHandle EngineChecker::makeQuery(AbstractJob&)
    {
        throw Bug("This model checker cannot check properties");
    }

    RebuiltPath EngineChecker::makePath(SymbolicState*, const base::Ref<Trace>&, const ExpressionHandle&)
    {
        throw Bug("This model checker cannot check properties");
    }

    void setEngineCheckerFactory(EngineCheckerFactory factory)
    {
        installedFactory() = std::move(factory);
    }

    EngineChecker* ensureModelChecker()
    {
        if (EngineChecker* checker = cachedChecker()) {
            return checker;
        }
        KIVO::TimedAutomataSystem* system = getLoadedModel();
        if (system == nullptr) {
            throw ProtocolError("No system received");
        }
        if (!installedFactory()) {
            throw Bug("No model checker available");
        }
        base::Ref<EngineChecker> checker = installedFactory()(*system, serverOptions().checker);
        if (!checker) {
            throw Bug("No model checker built");
        }
        if (system->hasErrors()) {
            return nullptr;  // the checker is dropped here, with its partial compilation
        }
        // From here the cache keeps the checker alive, so the raw pointer returned stays valid
        // until the cache is released.
        modelCheckerCache().hold(base::Ref<base::Object>(checker.get()));
        return checker.get();
    }

    EngineChecker& requireModelChecker()
    {
        EngineChecker* checker = ensureModelChecker();
        if (checker == nullptr) {
            KIVO::TimedAutomataSystem* system = getLoadedModel();
            // ensureModelChecker returns null only after the build recorded errors, so the list
            // has a front here.
            std::string message = system->getErrors().front().message;
            // Left in place, these errors would make hasErrors true after every later build on
            // this system, so no checker could ever be cached for it.
            system->clearErrors();
            system->clearWarnings();
            throw InputError(message);
        }
        return *checker;
    }
}
