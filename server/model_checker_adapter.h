#ifndef ZALMIR_SERVER_MODEL_CHECKER_ADAPTER_H
#define ZALMIR_SERVER_MODEL_CHECKER_ADAPTER_H

// The verification engine's ModelChecker behind the server's EngineChecker
// seam, and the factory the server installs at start-up.

#include "server/engine_checker.h"
#include "verifier/checkers/model_checker.h"

namespace server
{
    /// A ModelChecker as the server's handlers use it.
    class ModelCheckerAdapter : public EngineChecker
    {
    public:
        explicit ModelCheckerAdapter(const base::Ref<verifier::ModelChecker>& checker) : checker(checker) {}

        /// Throws Bug when the checker holds no compiled network (it then only
        /// records errors, and is never cached).
        model::System& getSystem() override;
        const verifier::FilterConfiguration& getFilterConfiguration() override;
        model::ExpressionHandle makeDeadlockExpression() override;
        base::Ref<verifier::PropertyBuilder> getPropertyBuilder() override;
        void run(verifier::AbstractJob& job) override;
        model::ExpressionHandle makeQuery(verifier::AbstractJob& job) override;
        RebuiltPath makePath(model::SymbolicState* initial, const base::Ref<verifier::Trace>& trace,
                             const model::ExpressionHandle& query) override;

        verifier::ModelChecker& getModelChecker() { return *checker; }

    private:
        base::Ref<verifier::ModelChecker> checker;
    };

    /// Builds a ModelChecker for system with a copy of options (the factory of
    /// ensureModelChecker).
    base::Ref<EngineChecker> buildModelChecker(KIVO::TimedAutomataSystem& system,
                                               const verifier::CheckerOptions& options);

    /// Installs buildModelChecker as the factory of ensureModelChecker.
    void installModelChecker();
}

#endif
