/*
 * Searches depth-first for a witness of E[] psi, keeping the current path on the DFS stack and the
 * untried transitions of path states on the waiting stack. put sends a clone of the start state
 * through the delay stage. Each later step takes a waiting pair, pops the path back to its parent
 * and runs the pair from the successor stage. gather joins the pieces that come out of the chain,
 * and offerGathered flushes each joined successor into the fan-out. The fan-out feeds the passed
 * list, both detectors and, through successor-to-state, expand, whose transitions refill the
 * waiting stack. The passed list factory, TRACESTORE and the expression must arrive through
 * setProperty before prepare, which builds the chain from them.
 */
#include "verifier/checkers/liveness_checker.h"

#include "model/exceptions.h"
#include "model/expression.h"
#include "model/symbolic_state.h"
#include "verifier/abstract_job.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/stages/liveness_stages.h"

using model::Bug;
using model::ConstEdgeArray;
using model::Expression;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
    namespace
    {
        // Adds the stage to the collection and hands it back with its own static type, so each
        // member is registered and stored typed in one expression.
        template <class S>
        S* addTo(pipeline::ConnectableCollection& collection, S* stage)
        {
            collection.add(stage);
            return stage;
        }
    }

    // The four chain stages come from the registry by name; prepare, not the constructor, checks
    // that the successor and transition stages exist.
    LivenessChecker::LivenessChecker(FilterConfiguration* configuration)
    {
        // Each stage joins the collection as soon as it exists, so that a
        // failure further on leaves nothing behind.
        successorStage =
            addTo(collection, configuration->createAs<SuccessorPairFilter>(verifier::SUCCESSOR_FILTER));
        // Made even without a trace store; prepare leaves it out of the chain unless TRACESTORE
        // was set to a non-null value.
        traceStage =
            addTo(collection, configuration->createAs<SuccessorPairFilter>(verifier::TRACESTORE_FILTER));
        extrapolationStage =
            addTo(collection, configuration->createAs<SuccessorPairFilter>(verifier::EXTRAPOLATION_FILTER));
        transitionStage =
            addTo(collection, configuration->createAs<pipeline::Filter<SymbolicState, successor_t>>(
                                  verifier::TRANSITION_FILTER));
        successorToState = addTo(collection, newSuccessorToSymbolicStateFilter());
        waitingStack = addTo(collection, new WaitingStack);
        // Both delay filters exist from the start; EXPRESSION picks the one the chain uses.
        restrictedDelayFilter = addTo(collection, new RestrictedDelayFilter);
        convexDelayFilter = addTo(collection, new ConvexDelayFilter);
        dfsStack = addTo(collection, new DFSStack);
        deadlockDetector = addTo(collection, new DeadlockDetector(configuration));
        unboundednessDetector = addTo(collection, new UnboundednessDetector);
        gatherer =
            addTo(collection,
                  pipeline::makeSinkAdapter<successor_t>([this](successor_t* pair) { return gather(pair); }));
        expander = addTo(collection, pipeline::makeSinkAdapter<SymbolicState>(
                                         [this](SymbolicState* state) { return expand(state); }));
    }

    LivenessChecker::~LivenessChecker()
    {
        // The stacks hold states of the pool; they go back before the members.
        dfsStack->clear();
        waitingStack->clear();
    }

    // Every key reaches every member through the collection before the checker picks out its own.
    // STOP and TRACESTORE are matched by identity with the key constants.
    void LivenessChecker::setProperty(const char* key, void* value)
    {
        collection.setProperty(key, value);
        pipeline::takeProperty(key, value, verifier::JOB, job);
        pipeline::takeProperty(key, value, verifier::SILENT, silent);
        Expression* expression = nullptr;
        PassedListFactory factory = nullptr;
        if (key == verifier::STOP) {
            stop = true;
        } else if (key == verifier::TRACESTORE) {
            // Only prepare reads this flag, so TRACESTORE has to come before prepare to change the
            // chain.
            traceStoreSet = value != nullptr;
        } else if (pipeline::takeProperty(key, value, verifier::EXPRESSION, expression)) {
            // A null expression clears the choice, and put then throws Bug until another
            // expression arrives.
            if (expression == nullptr) {
                delayStage = nullptr;
            } else if (expression->convex) {
                delayStage = convexDelayFilter;
            } else {
                delayStage = restrictedDelayFilter;
            }
        } else if (pipeline::takeProperty(key, value, verifier::PASSEDLISTFACTORY, factory)) {
            // Only the first non-null factory makes a list. The nested call sends PASSEDLIST
            // through the collection and matches none of the branches here, so it goes no deeper.
            if (passedList == nullptr && factory != nullptr) {
                passedList = factory();
                collection.add(passedList);
                setProperty(verifier::PASSEDLIST, passedList);
            }
        }
    }

    void LivenessChecker::prepare()
    {
        if (successorStage == nullptr) {
            throw Bug("Liveness checker without a successor stage");
        }
        if (transitionStage == nullptr) {
            throw Bug("Liveness checker without a transition stage");
        }
        if (passedList == nullptr) {
            throw Bug("Liveness checker without a passed list");
        }
        fanOut.reset(new pipeline::While<successor_t>);
        (void)pipeline::Chain<successor_t>()
            .then(successorStage)
            .then(traceStoreSet ? traceStage : nullptr)
            .then(delayStage)
            .then(extrapolationStage)
            .end(gatherer);
        // expand requires each successor it gets to be on top of the DFS stack already or closing
        // a cycle there; the DFS stack receives successors only through the passed list, which is
        // connected first.
        fanOut->connect(passedList);
        fanOut->connect(deadlockDetector);
        fanOut->connect(unboundednessDetector);
        fanOut->connect(successorToState);
        passedList->connect(dfsStack);
        // next is the output given to connect, so cycle, deadlock and unboundedness witnesses all
        // leave through the same sink.
        dfsStack->connect(next);
        successorToState->connect(expander);
        transitionStage->connect(waitingStack);
        deadlockDetector->connect(next);
        unboundednessDetector->connect(next);
        collection.prepare();
    }

    // Example: extrapolation splits the successor reached by transition t into pieces A and B. A
    // arrives with nothing gathered, so it becomes gathered with t. B matches t, the discrete part
    // and the metas, so its DBMs move into A's zone. A piece from another transition first flushes
    // A to the fan-out.
    bool LivenessChecker::gather(successor_t* pair)
    {
        PooledState piece(pair->state);
        SymbolicState* whole = gathered.get();
        // All four must match, so a piece with the same discrete part and metas reached by another
        // transition still counts as a successor of its own.
        if (whole != nullptr && pair->transition == gatheredTransition && whole->equalsDiscrete(*piece)
            && whole->metas == piece->metas) {
            whole->zone.steal_dbms(piece->zone);
            return true;
        }
        // Pieces of one successor come one after the other: anything else is
        // a successor of its own.
        offerGathered();
        gathered = std::move(piece);
        gatheredTransition = pair->transition;
        return true;
    }

    // handOver empties gathered, so each joined successor is offered at most once; the fan-out's
    // answer is not used.
    void LivenessChecker::offerGathered()
    {
        if (gathered.get() == nullptr) {
            return;
        }
        successor_t whole{gathered.handOver(), gatheredTransition};
        (void)fanOut->put(&whole);
    }

    // gather holds the last piece back until a different one comes, so the flush after the stage
    // returns makes every step end with nothing gathered.
    void LivenessChecker::step(SuccessorPairFilter* stage, successor_t* pair)
    {
        (void)stage->put(pair);
        offerGathered();
    }

    // Example: with path s0 s1 on the DFS stack, a new successor s2 is on top and goes to the
    // transition stage. A successor that closes a cycle onto the path is released and adds nothing
    // to the waiting stack.
    bool LivenessChecker::expand(SymbolicState* state)
    {
        if (state != dfsStack->topState()) {
            // The successor closed a cycle and is not on the path: the search
            // ends with it, and its transitions have no place on the waiting
            // stack, whose parents must all be on the path.
            if (dfsStack->isClosing(state)) {
                dfsStack->releaseClosing();
                return true;
            }
            throw Bug("Liveness successor neither on the DFS stack nor closing a cycle");
        }
        // Before the transition stage takes the state: should progress throw,
        // the stack still owns it.
        if (!silent && job != nullptr) {
            job->progress();
        }
        try {
            return transitionStage->put(state);
        } catch (...) {
            // The transition stage gave the state back to the pool on the way
            // out: the stack must not release it a second time.
            dfsStack->disownTop();
            throw;
        }
    }

    bool LivenessChecker::put(SymbolicState* state)
    {
        if (delayStage == nullptr) {
            throw Bug("Liveness checker used without an expression");
        }
        // A stop left from an earlier put is cleared. A STOP arriving during this search, for
        // example from job progress inside expand, ends it at the next turn of the loop.
        stop = false;
        try {
            // The start is cloned so the caller's state stays untouched. The empty transition
            // marks it as taking none, which is why it enters at the delay stage rather than the
            // successor stage.
            successor_t start{state->clone(), ConstEdgeArray::empty()};
            step(delayStage, &start);
            for (;;) {
                if (stop) {
                    dfsStack->clear();
                    waitingStack->clear();
                    return true;
                }
                successor_t waiting;
                if (!waitingStack->get(&waiting)) {
                    // Exhausted: every state of this search was fully explored.
                    while (!dfsStack->isEmpty()) {
                        dfsStack->pop();
                    }
                    dfsStack->clear();
                    return true;
                }
                // Backtracking: with path s0 s1 s2 and a waiting pair whose state is s1, s2 is
                // popped so that s1 is on top again before its next transition runs.
                while (!dfsStack->isEmpty() && dfsStack->topState() != waiting.state) {
                    dfsStack->pop();
                }
                if (dfsStack->isEmpty()) {
                    throw Bug("Waiting transition whose state left the DFS stack");
                }
                // The parent is cloned because it stays on the stack while its successor runs
                // through the chain.
                successor_t successor{waiting.state->clone(), waiting.transition};
                step(successorStage, &successor);
            }
        } catch (...) {
            // A half-gathered successor is dropped and both stacks are emptied before the
            // exception passes on.
            gathered = PooledState();
            dfsStack->clear();
            waitingStack->clear();
            throw;
        }
    }

    void LivenessChecker::finish()
    {
        dfsStack->clear();
        waitingStack->clear();
        // passedList stays null until a factory key arrives, so finish also copes with a checker
        // that never got one.
        if (passedList != nullptr) {
            passedList->clear();
        }
    }

    LivenessChecker* newLivenessChecker(FilterConfiguration* configuration)
    {
        return new LivenessChecker(configuration);
    }
}
