/*
 * Turns a trace of transitions into chains of symbolic steps, then into a timed run.
 * generateSymbolicPath replays the trace forward through the configuration's successor and delay
 * stages. After each transition it keeps only the candidate steps whose zones no other candidate
 * covers, and it throws CannotGenerateTrace when none is left. refinePath walks one chain back
 * from its end and narrows each earlier zone to the states that still reach the next step.
 * generateConcreteTrace walks the chain back from a clock valuation of the last zone, choosing a
 * delay for each step and values for the clocks each transition resets.
 */
#include "verifier/checkers/trace_generation.h"

#include "base/check.h"
#include "dbm/bound.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/process.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/search_properties.h"
#include "verifier/stages/deadlock_predicate.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/stages/successor_filters.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

using model::Bug;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
    CannotGenerateTrace::CannotGenerateTrace() : std::runtime_error("$Cannot_generate_trace") {}

    // The step takes over state, which the destructor releases, so the caller must not release a
    // state it hands in here.
    Path::Path(const base::Ref<Path>& predecessor, ConstEdgeArray transition, SymbolicState* state)
        : predecessor(predecessor), transition(transition), state(state)
    {
    }

    Path::~Path()
    {
        state->release();
    }

    // The constructor leaves the successor links unset; this fills them from here back to the
    // start and returns the step that has no predecessor, so call it before following successor.
    Path* Path::first()
    {
        Path* step = this;
        while (step->predecessor) {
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
            // The predecessor is whatever stands at the front of the list when the pair arrives:
            // generateSymbolicPath keeps the step being expanded there while it calls the
            // successor stage, or a null entry for the start.
            bool operator()(successor_t* pair) const
            {
                // If allocating the step throws, held returns the state to the pool.
                PooledState held(pair->state);  // until its step owns it
                const base::Ref<Path> predecessor = candidates->front();
                Path* const step = new Path(predecessor, pair->transition, held.get());
                held.handOver();
                candidates->push_back(base::Ref<Path>(step));
                return true;
            }
        };

        /// Drops every candidate whose state another candidate's covers; of two
        /// equal ones the earlier stays.
        void removeCovered(CandidateList& candidates)
        {
            // erase returns the element that followed, so after p is dropped the outer loop goes
            // on with that element without advancing a second time.
            for (auto p = candidates.begin(); p != candidates.end();) {
                bool pRemoved = false;
                for (auto q = std::next(p); q != candidates.end();) {
                    const dbm::relation_t relation = (*p)->getState()->relation(*(*q)->getState());
                    if (relation == dbm::SUPERSET || relation == dbm::EQUAL) {
                        q = candidates.erase(q);
                    } else if (relation == dbm::SUBSET) {
                        p = candidates.erase(p);
                        pRemoved = true;
                        break;
                    } else {
                        ++q;
                    }
                }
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

        // With the list empty on entry, this null entry is the front, so the steps made from the
        // start state get no predecessor; it is popped right after.
        candidates.emplace_back();
        successor_t start{initial->clone(), ConstEdgeArray::empty()};
        delay->put(&start);
        candidates.pop_front();

        // Each round turns one generation into the next, with a null entry marking where the old
        // one ends. For example, [A, B] becomes [A, B, null]; A appends A1 and A2; A and B are
        // popped, then the null, leaving [A1, A2].
        for (trace->rewind(); !trace->atEnd(); trace->advance()) {
            candidates.emplace_back();
            while (candidates.front()) {
                const base::Ref<Path> step = candidates.front();
                successor_t pair{step->getState()->clone(), trace->current()};
                successor->put(&pair);
                candidates.pop_front();
            }
            candidates.pop_front();
            // Pruning after every transition keeps the list free of equal or covered zones. An
            // empty list means the current transition is enabled from no candidate.
            removeCovered(candidates);
            if (candidates.empty()) {
                throw CannotGenerateTrace();
            }
        }
        collection.finish();
    }

    void refinePath(Path* last)
    {
        // Going from the end means each predecessor is narrowed by its successor's already
        // narrowed zone; the last step's own zone is left as it is.
        for (Path* step = last; step->getPredecessor(); step = step->getPredecessor().get()) {
            SymbolicState* before = step->getPredecessor()->getState();
            dbm::fed_t zone = step->getState()->zone;
            // stepBack carries the successor's zone back over the transition; when it fails, no
            // state of before leads to the step.
            if (!before->system->stepBack(*before, step->getTransition(), zone)) {
                zone.make_empty();
            }
            // Where time may pass in before, any earlier point on the same delay line also leads
            // to the step, so the past of the zone is kept.
            if (timeMayPass(*before)) {
                zone.past();
            }
            before->zone.intersect_with(zone);
        }
    }

    bool ProxyState::constrain(const dbm::difference_constraint_t* constraints, uint32_t n)
    {
        return zone->add_constraints(constraints, n);
    }

    void ProxyState::resetClock(int32_t clock, int32_t value)
    {
        // Clock 0 is the reference clock and cannot be set; the check also keeps the index inside
        // the zone.
        ZALMIR_CHECK(clock > 0 && static_cast<uint32_t>(clock) < zone->getDimension());
        zone->unshare();
        zone->set_clock_value(static_cast<uint32_t>(clock), value);
    }

    void ResetRecorder::resetClock(int32_t clock, int32_t)
    {
        ZALMIR_CHECK(clock >= 0);
        // count is the number of distinct clocks reset, not of reset assignments: a clock reset
        // twice counts once, and the value is not needed.
        if (!flags[clock]) {
            flags[clock] = true;
            ++*count;
        }
    }

    namespace
    {
        [[noreturn]] void infeasible()
        {
            throw Bug("Trace appears to be infeasible");
        }
    }

    double backwardDelay(const dbm::dbm_ref_t& dbm, const std::vector<double>& valuation)
    {
        const uint32_t dim = dbm.getDimension();
        if (valuation.size() != dim) {
            throw Bug("Clock valuation of the wrong dimension");
        }
        if (dbm.isEmpty()) {
            infeasible();
        }
        if (dim <= 1) {
            return 0;
        }
        // Row 0 bounds x0 - x_i: its constant is minus the lower bound of x_i.
        const raw_t* lowerBounds = dbm.getEntries();
        // slack is how far the valuation can move back before clock i reaches its lower bound. The
        // smallest slack over all clocks wins, and a strict bound wins a tie. For example,
        // valuation (0, 3.5, 2) with x1 ≥ 1 and x2 ≥ 0 gives slacks 2.5 and 2, so 2 is returned.
        double slack = valuation[1] + dbm_raw_constant(lowerBounds[1]);
        bool strict = dbm_raw_is_strict(lowerBounds[1]);
        for (uint32_t i = 2; i < dim; ++i) {
            const double own = valuation[i] + dbm_raw_constant(lowerBounds[i]);
            const bool ownStrict = dbm_raw_is_strict(lowerBounds[i]);
            if (own < slack || (own == slack && ownStrict)) {
                slack = own;
                strict = ownStrict;
            }
        }
        if (!strict) {
            return slack;
        }
        // Below a strict bound the delay stops halfway between the bound and
        // the next whole value any clock reaches from there, or not at all
        // when the valuation lies before that value already.
        double largestFraction = 0;
        // For example, valuation (0, 3.25) with x1 > 1 gives a strict slack of 2.25. The point at
        // the bound is 1.0, whose fraction is 0, and 1 > 2.25 fails, so the delay is 2.25 - 0.5 =
        // 1.75, leaving x1 at 1.5.
        for (uint32_t j = 1; j < dim; ++j) {
            double whole;
            largestFraction = std::max(largestFraction, std::modf(valuation[j] - slack, &whole));
        }
        if (1 - largestFraction > slack) {
            return 0;
        }
        return slack - (1 - largestFraction) / 2;
    }

    void generateConcreteTrace(Path* last, const std::vector<double>& valuation)
    {
        // With only the reference clock there is no delay to choose, and every step keeps the
        // delay it already had.
        const uint32_t dim = ClockInfo::size();
        if (dim <= 1) {
            return;
        }
        if (valuation.size() != dim || last->getState()->zone.getDimension() != dim) {
            throw Bug("Clock valuation of the wrong dimension");
        }
        // The walk takes the valuation for one of the last zone: any other
        // would give delays without a run.
        const bool finite = std::all_of(valuation.begin() + 1, valuation.end(),
                                        [](double value) { return std::isfinite(value); });
        if (!finite || !last->getState()->zone.contains_point(valuation.data(), dim)) {
            infeasible();
        }
        // point holds the valuation at the end of the current step and, after its delay is
        // subtracted, at the step's entry; clock 0 is never shifted.
        std::vector<double> point(valuation);
        std::unique_ptr<bool[]> resets(new bool[dim]);
        std::vector<int32_t> integers;
        std::vector<int32_t> metas;
        // Every delay is found before any is written, so that a path without
        // a run keeps its delays.
        std::vector<std::pair<Path*, double>> delays;
        for (Path* step = last;; step = step->getPredecessor().get()) {
            SymbolicState& state = *step->getState();
            double delay = 0;
            if (timeMayPass(state)) {
                if (state.zone.isEmpty()) {
                    infeasible();
                }
                // Only the first DBM of the zone's federation decides the delay.
                delay = backwardDelay(state.zone.getList()->dbm, point);
                for (uint32_t i = 1; i < dim; ++i) {
                    point[i] -= delay;
                }
            }
            delays.emplace_back(step, delay);
            if (!step->getPredecessor()) {
                break;
            }

            // The clocks the transition resets had, when it was taken, values
            // the entry does not tell: any that the guards allow next to the
            // clocks it keeps.
            SymbolicState& before = *step->getPredecessor()->getState();
            const ConstEdgeArray transition = step->getTransition();
            if (transition.isNull()) {
                infeasible();  // only a first step comes without a transition
            }
            std::fill(resets.get(), resets.get() + dim, false);
            int32_t count = 0;
            // The recorder gets scratch integer and meta arrays sized to the state; only its reset
            // flags and count are read afterwards.
            integers.resize(before.integers.getCount());
            metas.resize(before.metas.getCount());
            {
                ResetRecorder recorder(before, integers.data(), metas.data(), resets.get(), &count);
                before.system->applyUpdates(recorder, transition);
            }
            if (count > 0) {
                // The guards constrain a copy of before's zone through the proxy, so the reset
                // clocks receive values the guards accept next to the kept clocks already in
                // point.
                dbm::fed_t guarded = before.zone;
                ProxyState proxy(before, &guarded);
                for (uint32_t i = 0; transition[i] != nullptr; ++i) {
                    if (!transition[i]->evaluateClockGuard(proxy)) {
                        infeasible();
                    }
                }
                guarded.clock_valuation(point, resets.get());
            }
        }
        // Each step gets the time spent in its own state, the first step included.
        for (const auto& [path, delay] : delays) {
            path->delay = delay;
        }
    }
}
