#ifndef ZALMIR_VERIFIER_CHECKERS_LIVENESS_CHECKER_H
#define ZALMIR_VERIFIER_CHECKERS_LIVENESS_CHECKER_H

// The search for a path along which an expression psi holds at every moment
// ("E[] psi"; "A<> phi" is searched as "E[] not phi"). It ends at the first
// witness: a cycle back onto the current path, a state part that can
// neither take a transition nor leave its zone by delay (deadlock or
// time-lock with psi still true), or a state part in which time can pass
// without bound. A witness goes to the output as a trace-index pair.

#include <memory>

#include "model/pooled_state.h"
#include "verifier/checkers/dfs_stack.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"
#include "verifier/stages/successor_filters.h"

namespace model
{
    class SymbolicState;
}

namespace verifier
{
    class DeadlockDetector;
    class FilterConfiguration;
    class AbstractJob;
    class PassedList;
    class RestrictedDelayFilter;
    class ConvexDelayFilter;
    class UnboundednessDetector;

    /// The value of "verifier:PASSEDLISTFACTORY": a function without arguments
    /// returning a new passed list, handed over as reinterpret_cast<void*>.
    using PassedListFactory = PassedList* (*)();

    /// Members made from the registry: "successor-filter", "tracestore-filter",
    /// "extrapolation-filter", "transition-filter"; the successor-to-state stage;
    /// the waiting stack, both delay filters, the DFS stack, both detectors. The
    /// passed list comes from the factory key. Wiring (prepare):
    ///
    ///   successor -> trace (TRACESTORE not null) -> delay -> extrapolation
    ///     -> pieces gathered into one state -> fan-out:
    ///          passed list -> DFS stack -> output
    ///          deadlock detector -> output
    ///          unboundedness detector -> output
    ///          successor-to-state -> expansion of stack states -> transition -> waiting stack
    ///
    /// Stage protocol:
    ///   setProperty(key, value)  every key to every member first, then:
    ///     STOP               sets the stop flag (value not read)
    ///     EXPRESSION         psi: the delay stage becomes the convex delay filter when psi
    ///                        is convex, else the restricted one
    ///     PASSEDLISTFACTORY  makes the passed list (owned) and sends PASSEDLIST with it to
    ///                        every member; a second factory key is ignored
    ///     TRACESTORE         the trace stage joins the chain when the value is not null
    ///     JOB, SILENT        unless silent, each state the search expands is reported
    ///                        to the job's progress first (as the reachability search
    ///                        does), so that a progress observer may stop the search
    ///   connect(output); prepare()  wires and prepares the members; may run again
    ///   put(s)   one complete search from a clone of s (s stays the caller's, its trace
    ///            index already set); always true. The stacks are empty afterwards; the
    ///            passed list keeps every state fully explored, across puts.
    ///   finish() empties both stacks and clears the passed list (members see nothing)
    /// Throws Bug from prepare when the successor or transition stage or the
    /// passed list is missing, and from put when no expression chose a delay
    /// stage. Exceptions of the stages pass through put with both stacks
    /// emptied and every state back in its pool.
    class LivenessChecker : public pipeline::CompoundFilter<model::SymbolicState, trace_index_pair_t>
    {
    public:
        explicit LivenessChecker(FilterConfiguration* configuration);
        ~LivenessChecker() override;

        void setProperty(const char* key, void* value) override;
        void prepare() override;
        bool put(model::SymbolicState* state) override;
        void finish() override;

        /// For tests and the model checker's diagnostics.
        const DFSStack& getDFSStack() const { return *dfsStack; }
        const WaitingStack& getWaitingStack() const { return *waitingStack; }
        PassedList* getPassedList() const { return passedList; }
        SuccessorPairFilter* getDelayStage() const { return delayStage; }

    private:
        /// Takes a state from the end of the chain. A stage ahead may cut one
        /// successor's zone into one state per DBM (the extrapolation with
        /// difference constraints does); the pieces are joined again here, so
        /// that each successor reaches the DFS stack whole: two pieces of one
        /// successor share their discrete part and, where they meet, their
        /// valuations, and would close a false cycle with each other.
        bool gather(successor_t* pair);
        /// Offers the gathered successor, if any, to the fan-out.
        void offerGathered();
        /// Runs one step of the chain (from stage) and then offers what it gave.
        void step(SuccessorPairFilter* stage, successor_t* pair);
        /// Passes a state the DFS stack now owns to the transition stage.
        bool expand(model::SymbolicState* state);

        bool stop = false;
        bool traceStoreSet = false;
        bool silent = true;
        AbstractJob* job = nullptr;
        WaitingStack* waitingStack = nullptr;
        DFSStack* dfsStack = nullptr;
        PassedList* passedList = nullptr;
        pipeline::Filter<model::SymbolicState, successor_t>* transitionStage = nullptr;
        SuccessorToSymbolicStateFilter* successorToState = nullptr;
        SuccessorPairFilter* successorStage = nullptr;
        SuccessorPairFilter* traceStage = nullptr;
        SuccessorPairFilter* extrapolationStage = nullptr;
        DeadlockDetector* deadlockDetector = nullptr;
        UnboundednessDetector* unboundednessDetector = nullptr;
        /// Made anew by every prepare, so its sink list starts empty.
        std::unique_ptr<pipeline::While<successor_t>> fanOut;
        SuccessorPairFilter* delayStage = nullptr;  ///< one of the two below
        RestrictedDelayFilter* restrictedDelayFilter = nullptr;
        ConvexDelayFilter* convexDelayFilter = nullptr;
        pipeline::Sink<successor_t>* gatherer = nullptr;  ///< owned by the collection
        model::PooledState gathered;                      ///< the successor in hand
        model::ConstEdgeArray gatheredTransition;
        pipeline::Sink<model::SymbolicState>* expander = nullptr;  ///< owned by the collection
    };

    /// A new liveness checker over the registry (not owned; used only here).
    LivenessChecker* newLivenessChecker(FilterConfiguration* configuration);
}

#endif
