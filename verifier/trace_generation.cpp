/*
 * Replays a sequence of transitions symbolically by chaining the configuration's successor and
 * delay stages into a sink that appends each produced state as a Path step after the list's front
 * candidate. Each transition expands every current candidate, and candidates covered by others are
 * then pruned. An empty set means the trace cannot be replayed.
 */
#include "verifier/trace_generation.h"

#include "model/exceptions.h"
#include "model/system.h"
#include "verifier/filter_configuration.h"
#include "verifier/search_properties.h"
#include "verifier/successor_filters.h"

#include <memory>

CannotGenerateTrace::CannotGenerateTrace() : std::runtime_error("$Cannot_generate_trace") {}

Path::Path(const base::Ref<Path>& predecessor, ConstEdgeArray transition, SymbolicState* state)
    : predecessor(predecessor), transition(transition), state(state)
{
}

Path::~Path()
{
    state->release();
}

Path* Path::first()
{
    Path* step = this;
    while (step->predecessor) {
        // The forward links set here let callers walk the path from the returned first step
        // through getSuccessor.
        step->predecessor->successor = step;
        step = step->predecessor.get();
    }
    return step;
}

namespace
{
    /// Appends each pair as a step after the step of the list's front entry.
    struct Append
    {
        CandidateList* candidates;
        bool operator()(successor_t* pair) const
        {
            const base::Ref<Path> predecessor = candidates->front();
            candidates->push_back(base::Ref<Path>(new Path(predecessor, pair->transition, pair->state)));
            return true;
        }
    };

    /// Drops every candidate whose state another candidate's covers; of two
    /// equal ones the earlier stays.
    void removeCovered(CandidateList& candidates)
    {
        for (auto p = candidates.begin(); p != candidates.end();) {
            bool pRemoved = false;
            for (auto q = std::next(p); q != candidates.end();) {
                const int32_t relation = (*p)->getState()->relation(*(*q)->getState());
                if (relation == 1 || relation == 3) {
                    q = candidates.erase(q);
                } else if (relation == 2) {
                    p = candidates.erase(p);
                    pRemoved = true;
                    break;
                } else {
                    ++q;
                }
            }
            // An erased p has already been replaced by the next entry, so p is advanced only when
            // it was kept.
            if (!pRemoved) {
                ++p;
            }
        }
    }
}

void generateSymbolicPath(const FilterConfiguration& configuration, SymbolicState* initial,
                          const base::Ref<Trace>& trace, CandidateList& candidates)
{
    pipeline::ConnectableCollection collection;
    auto* delay = configuration.createAs<SuccessorPairFilter>(verifier::DELAY_FILTER);
    collection.add(delay);
    auto* successor = configuration.createAs<SuccessorPairFilter>(verifier::SUCCESSOR_FILTER);
    collection.add(successor);
    auto* append = pipeline::makeSinkAdapter<successor_t>(Append{&candidates});
    collection.add(append);
    if (delay == nullptr || successor == nullptr) {
        throw Bug("Successor or delay filter missing");
    }
    successor->connect(delay);
    delay->connect(append);
    collection.setProperty(verifier::SYSTEM, initial->system);
    collection.prepare();

    // The marker becomes the front entry, so with an empty list on entry the initial state's steps
    // get an empty predecessor. Popping the marker afterwards leaves just those steps.
    candidates.emplace_back();
    successor_t start{initial->clone(), ConstEdgeArray::empty()};
    delay->put(&start);
    candidates.pop_front();

    for (trace->rewind(); !trace->atEnd(); trace->advance()) {
        // The marker at the back separates this round's candidates at the front from the steps
        // that Append adds behind it.
        candidates.emplace_back();
        while (candidates.front()) {
            const base::Ref<Path> step = candidates.front();
            successor_t pair{step->getState()->clone(), trace->current()};
            successor->put(&pair);
            // Once step also goes out of scope, a candidate that produced no step is freed. New
            // steps keep theirs alive as their predecessor.
            candidates.pop_front();
        }
        candidates.pop_front();
        removeCovered(candidates);
        if (candidates.empty()) {
            throw CannotGenerateTrace();
        }
    }
    collection.finish();
}

void refinePath(Path* last)
{
    // Going from the last step backwards lets each step narrow its predecessor with a zone that is
    // already narrowed.
    for (Path* step = last; step->getPredecessor(); step = step->getPredecessor().get()) {
        SymbolicState* before = step->getPredecessor()->getState();
        dbm::fed_t zone = step->getState()->zone;
        if (!before->system->stepBack(*before, step->getTransition(), zone)) {
            zone.make_empty();
        }
        // Without urgency or a committed location the earlier state may have delayed before the
        // transition, so every earlier time point of the zone counts.
        if (!before->hasUrgentOrCommitted() && !before->isUrgentSyncEnabled()) {
            zone.past();
        }
        before->zone.intersect_with(zone);
    }
}
