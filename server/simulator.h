#ifndef ZALMIR_SERVER_SIMULATOR_H
#define ZALMIR_SERVER_SIMULATOR_H

// The simulator's queries: the initial state, and for a state sent back
// every enabled transition with its source and target states and the part
// of the state from which no transition is enabled.

#include "model/edge_array.h"
#include "model/expression.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"
#include "verifier/stages/filter_configuration.h"

#include <cstdint>
#include <ostream>

namespace server
{
    /// Stands between the enumeration of a state's transitions and the
    /// successor computation: applies the transition's clock guards, remembers
    /// the restricted state as the source of what follows, and reports a
    /// transition whose successor the rest of the pipeline refuses.
    ///
    /// put(pair) owns the pair's state: evaluates the clock guard of every edge
    /// in array order on it (narrowing its zone); at the first false one writes
    /// nothing and answers false. Otherwise passes (a copy of the state, the
    /// transition) on; when that is refused, writes the record "2" (the line
    /// "2", the source state, the edge count, the edge lines, ".") and answers
    /// false; else true. The state goes back to its pool before put returns,
    /// also when an exception passes.
    class SourceFilter : public pipeline::AbstractFilter<verifier::successor_t, verifier::successor_t>
    {
    public:
        /// Records go to out, states in the zone format given.
        SourceFilter(std::ostream& out, int32_t zoneFormat) : out(out), zoneFormat(zoneFormat) {}

        bool put(verifier::successor_t* pair) override;

        /// The state of the pair being passed on, after its clock guards; null
        /// outside put.
        const model::SymbolicState* getSource() const { return source; }
        std::ostream& getOutput() const { return out; }
        int32_t getZoneFormat() const { return zoneFormat; }

    private:
        std::ostream& out;
        int32_t zoneFormat;
        const model::SymbolicState* source = nullptr;
    };

    /// The end of the transition pipeline: put(target, transition) writes the
    /// record "0" (the line "0", the source state of its SourceFilter, the edge
    /// count, the edge lines, ".", the target state), gives the target back to
    /// its pool and answers true.
    class PrintTransitionSink : public pipeline::Sink<verifier::successor_t>
    {
    public:
        /// source is not owned and outlives the sink.
        explicit PrintTransitionSink(SourceFilter& source) : source(source) {}

        bool put(verifier::successor_t* pair) override;

    private:
        SourceFilter& source;
    };

    /// The body of the "getTransitions" reply after "ok", for state (taken over:
    /// it goes back to its pool): the records "0" and "2" of every transition
    /// in enumeration order, the records "1" of the deadlocked part (skipped
    /// when deadlock is null), and the closing ".". The pipeline is
    /// transition-filter, copy-filter, a SourceFilter, successor-filter,
    /// delay-filter and a PrintTransitionSink, made from config; an absent or
    /// mistyped optional stage is left out, but the copy stage is required
    /// (without it the later stages would share and release the enumeration's
    /// own state). A state with an empty zone has no transitions: only "." is
    /// written. CannotEvaluateExpression during the enumeration or the deadlock
    /// test writes "3" at that point and ends the reply with ".". Throws Bug
    /// when the transition or copy filter cannot be made.
    void writeTransitions(std::ostream& out, model::System& system,
                          const verifier::FilterConfiguration& config,
                          const model::ExpressionHandle& deadlock, model::SymbolicState* state,
                          int32_t zoneFormat);

    /// The body of the "getInitialState" reply after "ok": the initial state of
    /// system, delayed unless time may not pass, with the invariants applied.
    /// Throws RuntimeError "Initial state is not defined" when the
    /// invariants empty it; InitialStateUndefinedException passes through.
    void writeInitialState(std::ostream& out, model::System& system, int32_t zoneFormat);

    /// Handler of "getInitialState".
    void getInitialState();

    /// Handler of "getTransitions": reads the state from standard input before
    /// "ok" is written, so a state that cannot be read yields only an error frame.
    void getTransitions();
}

#endif
