#ifndef ZALMIR_VERIFIER_TRACE_GENERATION_H
#define ZALMIR_VERIFIER_TRACE_GENERATION_H

// Rebuilding a symbolic path from a trace of transitions: the transitions
// are replayed from the initial state through the registry's successor and
// delay stages (the stages of the search, without extrapolation).

#include "base/object.h"
#include "model/edge_array.h"
#include "model/symbolic_state.h"
#include "verifier/trace.h"

#include <list>
#include <stdexcept>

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
    Path(const base::Ref<Path>& predecessor, ConstEdgeArray transition, SymbolicState* state);
    /// The state goes back to its pool.
    ~Path() override;
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;

    /// The first step of the path ending at this one; sets the successor
    /// links on the way.
    Path* first();

    const base::Ref<Path>& getPredecessor() const { return predecessor; }
    Path* getSuccessor() const { return successor; }
    ConstEdgeArray getTransition() const { return transition; }
    SymbolicState* getState() const { return state; }
    double getDelay() const { return delay; }

private:
    base::Ref<Path> predecessor;
    Path* successor = nullptr;
    ConstEdgeArray transition;
    SymbolicState* state;
    double delay = 0;
};

/// The last steps of the candidate paths; an empty entry is a marker.
using CandidateList = std::list<base::Ref<Path>>;

/// Replays trace from a copy of initial into candidates (appended in order).
/// Throws CannotGenerateTrace, with nothing written anywhere, when a
/// transition leads nowhere from every candidate; exceptions of the stages
/// (evaluation errors) go on. initial stays the caller's.
void generateSymbolicPath(const FilterConfiguration& configuration, SymbolicState* initial,
                          const base::Ref<Trace>& trace, CandidateList& candidates);

/// Narrows every step's zone to the valuations that lead on into the next
/// step's zone.
void refinePath(Path* last);

#endif
