#ifndef ZALMIR_SERVER_MODEL_CHECKER_CACHE_H
#define ZALMIR_SERVER_MODEL_CHECKER_CACHE_H

#include "base/object.h"

#include <utility>

namespace server
{
    /// The cache of at most one model checker, built for the current system and
    /// the option values in force when it was built. Whatever changes what a
    /// checker depends on (an option, a new model) releases it, and the next
    /// request that needs one builds it afresh.
    ///
    /// The checker is kept through its counted root, base::Object: the cache is
    /// the seam where the verification engine's ModelChecker plugs in, through
    /// the EngineChecker adapter that ensureModelChecker (engine_checker.h) makes.
    class ModelCheckerCache
    {
    public:
        bool isEmpty() const { return !checker; }

        /// The cached checker, or null.
        base::Object* get() const { return checker.get(); }

        /// Keeps one counted reference to checker, dropping the one held before.
        void hold(base::Ref<base::Object> checker) { this->checker = std::move(checker); }

        /// Drops the cached reference (destroying the checker when it was the
        /// last one); does nothing when the cache is empty.
        void release() { checker = base::Ref<base::Object>(); }

    private:
        base::Ref<base::Object> checker;
    };

    /// The one cache of the process. It is never destroyed by the exit
    /// handlers: the server releases it explicitly before the process ends.
    ModelCheckerCache& modelCheckerCache();

    /// Releases the cached model checker, if any.
    void releaseModelChecker();
}

#endif
