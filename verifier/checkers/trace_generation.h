#ifndef ZALMIR_VERIFIER_CHECKERS_TRACE_GENERATION_H
#define ZALMIR_VERIFIER_CHECKERS_TRACE_GENERATION_H

// Rebuilding a symbolic path from a trace of transitions: the transitions
// are replayed from the initial state through the registry's successor and
// delay stages (the stages of the search, without extrapolation). Along a
// path, refinePath narrows the zones to what leads on to the last step, and
// generateConcreteTrace chooses concrete delays (no protocol command uses
// either).

#include "base/object.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "model/edge_array.h"
#include "model/public_state.h"
#include "model/symbolic_state.h"
#include "verifier/trace.h"

#include <cstdint>
#include <list>
#include <stdexcept>
#include <vector>

namespace verifier
{
    class FilterConfiguration;

    /// A trace that cannot be replayed: some transition is enabled in none of
    /// the candidate states. The message is "$Cannot_generate_trace", which the
    /// server reports as it stands.
    class CannotGenerateTrace : public std::runtime_error
    {
    public:
        CannotGenerateTrace();
    };

    /// One step of a symbolic path; a path is held through its last step.
    class Path : public base::Object
    {
    public:
        /// Takes over state; holds a reference to predecessor (may be empty).
        Path(const base::Ref<Path>& predecessor, model::ConstEdgeArray transition,
             model::SymbolicState* state);
        /// The state goes back to its pool.
        ~Path() override;
        Path(const Path&) = delete;
        Path& operator=(const Path&) = delete;

        /// The first step of the path ending at this one; sets the successor
        /// links on the way.
        Path* first();

        const base::Ref<Path>& getPredecessor() const { return predecessor; }
        Path* getSuccessor() const { return successor; }
        model::ConstEdgeArray getTransition() const { return transition; }
        model::SymbolicState* getState() const { return state; }
        /// The time spent in the state: 0 until generateConcreteTrace writes it.
        double getDelay() const { return delay; }

    private:
        friend void generateConcreteTrace(Path* last, const std::vector<double>& valuation);

        base::Ref<Path> predecessor;
        Path* successor = nullptr;
        model::ConstEdgeArray transition;
        model::SymbolicState* state;
        double delay = 0;
    };

    /// The last steps of the candidate paths; an empty entry is a marker.
    using CandidateList = std::list<base::Ref<Path>>;

    /// Replays trace from a copy of initial into candidates (appended in order).
    /// Throws CannotGenerateTrace, with nothing written anywhere, when a
    /// transition leads nowhere from every candidate; exceptions of the stages
    /// (evaluation errors) go on. initial stays the caller's.
    void generateSymbolicPath(const FilterConfiguration& configuration, model::SymbolicState* initial,
                              const base::Ref<Trace>& trace, CandidateList& candidates);

    /// Narrows every step's zone, from the last step's predecessor back to the
    /// first step, to the valuations from which a delay (none where the state
    /// stops time) and the next step's transition lead into the next step's
    /// narrowed zone. The last step's zone is kept.
    void refinePath(Path* last);

    /// A view of a state whose zone operations act on a zone of its own, a copy
    /// the caller keeps; values and locations are the wrapped state's.
    /// It has no symbolic state: an expression that acts on the state behind a
    /// view directly (a disjunction of two clock parts) must never narrow the
    /// wrapped state's zone.
    class ProxyState : public model::StateDecorator
    {
    public:
        /// zone: not owned; outlives the view.
        ProxyState(model::PublicState& wrapped, dbm::fed_t* zone) : model::StateDecorator(wrapped), zone(zone)
        {
        }

        /// Intersects the own zone with the constraints; false when it became empty.
        bool constrain(const dbm::difference_constraint_t* constraints, uint32_t n) override;
        /// Makes the own zone private when its body is shared, then sets the
        /// clock to value in every DBM of it.
        void resetClock(int32_t clock, int32_t value) override;
        /// Null (see the class comment).
        model::SymbolicState* getSymbolicState() override { return nullptr; }

    private:
        dbm::fed_t* zone;
    };

    /// A simulating view (variable updates go to private copies, constraints
    /// are ignored) that records which clocks the updates reset.
    class ResetRecorder : public model::SimulatingStateDecorator
    {
    public:
        /// integers and metas: room for the state's values (copied in).
        /// flags: one per clock, cleared by the caller; count: the number of
        /// flags set so far.
        ResetRecorder(model::SymbolicState& state, int32_t* integers, int32_t* metas, bool* flags,
                      int32_t* count)
            : model::SimulatingStateDecorator(state, integers, metas), flags(flags), count(count)
        {
        }

        /// Sets the clock's flag, counting it when it was clear; the value
        /// plays no part.
        void resetClock(int32_t clock, int32_t value) override;

    private:
        bool* flags;
        int32_t* count;
    };

    /// The delay spent in a zone before it is left at valuation (one value
    /// per clock of the DBM's dimension, the reference clock's ignored),
    /// from the lower bounds of the DBM: the clock with the least slack above
    /// its lower bound (the first of equal ones, unless a later one's bound is
    /// strict) gives the slack s. Non-strict: s, the valuation less s sits on
    /// that bound. Strict: with m the largest fractional part of any
    /// valuation[j] - s, 0 when 1 - m > s, else s - (1 - m) / 2, so that the
    /// entry lies above the bound and below the next whole value any clock
    /// reaches (5 over x >= 2 gives 3, over x > 2 gives 2.5, 2.3 over x > 2
    /// gives 0). Upper and diagonal bounds are not consulted: the caller
    /// passes a valuation of the DBM.
    /// Throws Bug "Clock valuation of the wrong dimension" for a valuation of
    /// another size, Bug "Trace appears to be infeasible" for an empty DBM.
    double backwardDelay(const dbm::dbm_ref_t& dbm, const std::vector<double>& valuation);

    /// Chooses concrete delays along the path ending at last, walking back
    /// from the last step: valuation (one value per clock of the clock table,
    /// the reference clock's ignored) is the moment the last state is left.
    /// A step where time passes gets backwardDelay of the first DBM of its
    /// zone, which the valuation then goes back by; elsewhere 0. Through a
    /// transition that resets clocks, the reset clocks take values of the
    /// first DBM of the predecessor's zone under the transition's clock
    /// guards (fed_t::clock_valuation), the others keep theirs. On a path
    /// that generateSymbolicPath built, the delays describe a run from all
    /// clocks 0 to the valuation: every guard and invariant holds, time
    /// passes only where it may, and an entry below a strict bound lies
    /// inside it. Nothing happens without clocks.
    /// Throws Bug "Trace appears to be infeasible" when such guards fail or
    /// the valuation is not a finite one of the last zone, Bug "Clock
    /// valuation of the wrong dimension" for a valuation of another size, and
    /// std::out_of_range "Clock valuation" (fed_t::clock_valuation) when no
    /// values fit, as where the values a path needs outgrow a double (a strict
    /// bound passed some fifty times, each pass halving what is left); then no
    /// delay is written. The path's zones and states are not changed.
    void generateConcreteTrace(Path* last, const std::vector<double>& valuation);
}

#endif
