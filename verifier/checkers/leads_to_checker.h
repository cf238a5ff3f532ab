#ifndef ZALMIR_VERIFIER_CHECKERS_LEADS_TO_CHECKER_H
#define ZALMIR_VERIFIER_CHECKERS_LEADS_TO_CHECKER_H

// "p --> q": every reachable state part that satisfies p leads, on every
// path, to q. The reachability search hands every reached part satisfying
// p to a liveness search for a path on which not q holds forever; any such
// path is a counterexample, reported as a trace-index pair.

#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace model
{
    class SymbolicState;
}

namespace verifier
{
    class FilterConfiguration;
    class LivenessChecker;

    /// The reachability search as the leads-to checker drives it: states in, the
    /// satisfying parts of new states out (the model checker's ReachabilityFilter).
    using ReachabilitySearch = pipeline::Filter<model::SymbolicState, model::SymbolicState>;

    /// Members: the liveness checker (owned); the reachability search is the
    /// model checker's (not owned). Wiring (prepare):
    ///   reachability -> liveness checker -> output
    ///
    /// Stage protocol:
    ///   setProperty(EXPRESSION, OrExpr*)  the OrExpr (p, q) of a leads-to query: the
    ///                     reachability search gets EXPRESSION with p, the liveness
    ///                     checker EXPRESSION with not q; nobody else sees the key.
    ///                     Throws Bug for a value that is no OrExpr.
    ///   setProperty(key, value)  any other key: to the reachability search, then to the
    ///                     liveness checker (STOP thus ends both searches)
    ///   connect(output); prepare()  wires, then prepares the reachability search and the
    ///                     liveness checker
    ///   put(s)            the reachability search from s; its answer
    ///   finish()          the reachability search, then the liveness checker (which
    ///                     clears its passed list)
    /// The liveness checker's passed list lives across the searches started from the
    /// p-parts, so a part explored without success is not explored again.
    class LeadsToChecker : public pipeline::CompoundFilter<model::SymbolicState, trace_index_pair_t>
    {
    public:
        /// reachability is not owned and must outlive the checker; configuration
        /// is used only here.
        LeadsToChecker(ReachabilitySearch* reachability, FilterConfiguration* configuration);

        void setProperty(const char* key, void* value) override;
        void prepare() override;
        bool put(model::SymbolicState* state) override;
        void finish() override;

        LivenessChecker* getLivenessChecker() const { return liveness; }

    private:
        ReachabilitySearch* reachability;
        LivenessChecker* liveness = nullptr;  ///< owned by the collection
    };

    /// A new leads-to checker over the model checker's reachability search.
    LeadsToChecker* newLeadsToChecker(ReachabilitySearch* reachability, FilterConfiguration* configuration);
}

#endif
