#include "verifier/checkers/trace_generation.h"

#include "base/check.h"
#include "base/exact_number.h"
#include "dbm/bound.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/process.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/search_properties.h"
#include "verifier/stages/filter_configuration.h"
#include "verifier/stages/successor_filters.h"

#include <cmath>
#include <memory>

using model::Bug;
using model::ClockInfo;
using model::ConstEdgeArray;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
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

        candidates.emplace_back();
        successor_t start{initial->clone(), ConstEdgeArray::empty()};
        delay->put(&start);
        candidates.pop_front();

        for (trace->rewind(); !trace->atEnd(); trace->advance()) {
            candidates.emplace_back();
            while (candidates.front()) {
                const base::Ref<Path> step = candidates.front();
                successor_t pair{step->getState()->clone(), trace->current()};
                successor->put(&pair);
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
        for (Path* step = last; step->getPredecessor(); step = step->getPredecessor().get()) {
            SymbolicState* before = step->getPredecessor()->getState();
            dbm::fed_t zone = step->getState()->zone;
            if (!before->system->stepBack(*before, step->getTransition(), zone)) {
                zone.make_empty();
            }
            if (!before->hasUrgentOrCommitted() && !before->isUrgentSyncEnabled()) {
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
        ZALMIR_CHECK(clock > 0 && static_cast<uint32_t>(clock) < zone->getDimension());
        zone->unshare();
        zone->set_clock_value(static_cast<uint32_t>(clock), value);
    }

    void ResetRecorder::resetClock(int32_t clock, int32_t value)
    {
        ZALMIR_CHECK(clock >= 0);
        if (!flags[clock]) {
            flags[clock] = true;
            ++*count;
        }
        if (values != nullptr) {
            values[clock] = value;
        }
    }

    namespace
    {
        // Concrete values are exact rationals. Every value is dyadic (the given
        // valuation is made of doubles, the bounds are integers, and choices
        // only add, subtract and halve), so a double holds it exactly as long
        // as it needs no more than 53 significant bits.
        using base::Integer;
        using base::Rational;

        [[noreturn]] void infeasible()
        {
            throw Bug("Trace appears to be infeasible");
        }

        /// The exact value of a finite double.
        Rational exactValue(double value)
        {
            if (!std::isfinite(value)) {
                infeasible();
            }
            int exponent = 0;
            const double fraction = std::frexp(value, &exponent);
            // 53 bits of fraction make an integer that a 64-bit word holds exactly.
            Rational result(static_cast<int64_t>(std::ldexp(fraction, 53)));
            exponent -= 53;
            if (exponent > 0) {
                result *= Rational(Integer(1) << exponent);
            } else if (exponent < 0) {
                result /= Rational(Integer(1) << -exponent);
            }
            return result;
        }

        double nearestDouble(const Rational& value)
        {
            return value.convert_to<double>();
        }

        /// One end of an interval: absent (unbounded), or a value that is
        /// included unless strict.
        struct End
        {
            bool present = false;
            bool strict = false;
            Rational value;
        };

        /// A set of rationals between two ends.
        struct Interval
        {
            End lower;
            End upper;

            void tightenLower(const Rational& value, bool strict)
            {
                if (!lower.present || value > lower.value || (value == lower.value && strict)) {
                    lower.present = true;
                    lower.value = value;
                    lower.strict = strict;
                }
            }
            void tightenUpper(const Rational& value, bool strict)
            {
                if (!upper.present || value < upper.value || (value == upper.value && strict)) {
                    upper.present = true;
                    upper.value = value;
                    upper.strict = strict;
                }
            }
            bool aboveLower(const Rational& x) const
            {
                return !lower.present || x > lower.value || (x == lower.value && !lower.strict);
            }
            bool belowUpper(const Rational& x) const
            {
                return !upper.present || x < upper.value || (x == upper.value && !upper.strict);
            }
            bool isEmpty() const
            {
                return lower.present && upper.present
                       && (lower.value > upper.value
                           || (lower.value == upper.value && (lower.strict || upper.strict)));
            }

            /// A member near the top (high) or the bottom: the end itself when
            /// it is included, else the first of end -/+ 1/2, 1/4, ... inside,
            /// so that a strict bound costs a finer grid only where the
            /// interval is narrow. Requires: not empty, that end present.
            Rational choose(bool high) const
            {
                const End& end = high ? upper : lower;
                ZALMIR_CHECK(end.present && !isEmpty());
                if (!end.strict) {
                    return end.value;
                }
                Rational step(1, 2);
                for (;;) {
                    const Rational candidate = high ? end.value - step : end.value + step;
                    if (aboveLower(candidate) && belowUpper(candidate)) {
                        return candidate;
                    }
                    step /= 2;
                }
            }
        };

        /// The constant of a finite raw bound.
        Rational boundValue(raw_t raw)
        {
            return Rational(dbm_raw_constant(raw));
        }

        /// point[i] - point[j] lies within the raw bound.
        bool satisfies(const std::vector<Rational>& point, uint32_t i, uint32_t j, raw_t raw)
        {
            if (raw == BOUND_INF) {
                return true;
            }
            const Rational difference = point[i] - point[j];
            const Rational bound = boundValue(raw);
            return dbm_raw_is_strict(raw) ? difference < bound : difference <= bound;
        }

        /// The point (point[0] = 0) lies in the closed, non-empty matrix.
        bool contains(const raw_t* entries, uint32_t dim, const std::vector<Rational>& point)
        {
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    if (i != j && !satisfies(point, i, j, entries[i * dim + j])) {
                        return false;
                    }
                }
            }
            return true;
        }

        bool contains(const dbm::fed_t& zone, const std::vector<Rational>& point)
        {
            for (const dbm::dbm_node_t* node = zone.getList(); node != nullptr; node = node->next) {
                if (contains(node->dbm.getEntries(), zone.getDimension(), point)) {
                    return true;
                }
            }
            return false;
        }

        /// The delays d >= 0 (d == 0 when time may not pass) after which point
        /// minus d on every clock but the reference lies in the matrix:
        /// diagonal constraints do not depend on d, x_i <= c gives d >= x_i - c
        /// and -x_i <= c gives d <= x_i + c.
        Interval backwardDelays(const raw_t* entries, uint32_t dim, const std::vector<Rational>& point,
                                bool timePasses)
        {
            Interval delays;
            delays.tightenLower(0, false);
            if (!timePasses) {
                delays.tightenUpper(0, false);
            }
            for (uint32_t i = 1; i < dim; ++i) {
                for (uint32_t j = 1; j < dim; ++j) {
                    if (i != j && !satisfies(point, i, j, entries[i * dim + j])) {
                        delays.tightenUpper(-1, false);  // empty
                        return delays;
                    }
                }
                const raw_t upper = entries[i * dim];
                if (upper != BOUND_INF) {
                    delays.tightenLower(point[i] - boundValue(upper), dbm_raw_is_strict(upper));
                }
                const raw_t lower = entries[i];
                if (lower != BOUND_INF) {
                    delays.tightenUpper(point[i] + boundValue(lower), dbm_raw_is_strict(lower));
                }
            }
            return delays;
        }

        /// Chooses a delay from delays: the largest, or just below a strict
        /// supremum. Without an upper end (no clock has a lower bound, which a
        /// zone of clocks >= 0 never lacks) the smallest.
        Rational chooseDelay(const Interval& delays)
        {
            return delays.choose(delays.upper.present);
        }

        std::vector<Rational> exactValuation(const std::vector<double>& valuation, uint32_t dim)
        {
            std::vector<Rational> point(dim);
            for (uint32_t i = 1; i < dim; ++i) {
                point[i] = exactValue(valuation[i]);
            }
            return point;
        }

        /// Takes one step back along the path: point is the valuation at which
        /// step's state is left; on success it becomes the valuation at which
        /// the predecessor's state is left and the step's delay is returned.
        Rational takeBack(const Path& step, std::vector<Rational>& point)
        {
            SymbolicState& state = *step.getState();
            SymbolicState& before = *step.getPredecessor()->getState();
            const ConstEdgeArray transition = step.getTransition();
            if (transition.isNull()) {
                infeasible();  // only an initial state's record carries none
            }
            const uint32_t dim = static_cast<uint32_t>(point.size());
            const bool timePasses = !state.hasUrgentOrCommitted() && !state.isUrgentSyncEnabled();

            // The resets and their values, from the updates run as the successor
            // stage runs them: on the predecessor's values with the processes
            // already at their targets.
            std::unique_ptr<bool[]> flags(new bool[dim]());
            std::vector<int32_t> resetValues(dim, 0);
            int32_t resets = 0;
            {
                const PooledState moved(before.clone());
                for (uint32_t i = 0; transition[i] != nullptr; ++i) {
                    moved->locations[transition[i]->process->index] = transition[i]->target;
                }
                std::vector<int32_t> integers(moved->integers.getCount());
                std::vector<int32_t> metas(moved->metas.getCount());
                ResetRecorder recorder(*moved, integers.data(), metas.data(), flags.get(), &resets,
                                       resetValues.data());
                before.system->applyUpdates(recorder, transition);
            }
            if (flags[0]) {
                infeasible();
            }

            // Where the transition can be taken: the predecessor's zone under
            // every clock guard.
            dbm::fed_t guarded = before.zone;
            ProxyState proxy(before, &guarded);
            for (uint32_t i = 0; transition[i] != nullptr; ++i) {
                if (!transition[i]->evaluateClockGuard(proxy)) {
                    infeasible();
                }
            }

            // With a reset the delay is fixed: a reset clock has run for exactly
            // that long since the transition.
            Rational delay;
            if (resets > 0) {
                bool first = true;
                for (uint32_t r = 1; r < dim; ++r) {
                    if (!flags[r]) {
                        continue;
                    }
                    const Rational since = point[r] - resetValues[r];
                    if (!first && since != delay) {
                        infeasible();
                    }
                    delay = since;
                    first = false;
                }
                if (delay < 0 || (!timePasses && delay != 0)) {
                    infeasible();
                }
            }

            std::vector<Rational> taken(dim);
            for (const dbm::dbm_node_t* node = guarded.getList(); node != nullptr; node = node->next) {
                const raw_t* entries = node->dbm.getEntries();
                if (resets == 0) {
                    const Interval delays = backwardDelays(entries, dim, point, timePasses);
                    if (delays.isEmpty()) {
                        continue;
                    }
                    delay = chooseDelay(delays);
                }
                // The clocks the transition keeps had their values less the delay;
                // each reset clock gets the lowest value the matrix allows next to
                // the clocks fixed so far (a closed matrix always leaves one).
                std::vector<bool> fixed(dim, true);
                for (uint32_t i = 1; i < dim; ++i) {
                    fixed[i] = !flags[i];
                    taken[i] = fixed[i] ? point[i] - delay : Rational(0);
                }
                bool fits = true;
                for (uint32_t r = 1; r < dim && fits; ++r) {
                    if (fixed[r]) {
                        continue;
                    }
                    Interval values;
                    for (uint32_t k = 0; k < dim; ++k) {
                        if (!fixed[k]) {
                            continue;
                        }
                        const raw_t above = entries[r * dim + k];
                        if (above != BOUND_INF) {
                            values.tightenUpper(taken[k] + boundValue(above), dbm_raw_is_strict(above));
                        }
                        const raw_t below = entries[k * dim + r];
                        if (below != BOUND_INF) {
                            values.tightenLower(taken[k] - boundValue(below), dbm_raw_is_strict(below));
                        }
                    }
                    fits = !values.isEmpty() && values.lower.present;
                    if (fits) {
                        taken[r] = values.choose(false);
                        fixed[r] = true;
                    }
                }
                if (!fits || !contains(entries, dim, taken)) {
                    continue;
                }
                // Entered at point minus the delay: that valuation must be one
                // of the step's own.
                std::vector<Rational> entered(point);
                for (uint32_t i = 1; i < dim; ++i) {
                    entered[i] -= delay;
                }
                if (!contains(state.zone, entered)) {
                    infeasible();
                }
                point.swap(taken);
                return delay;
            }
            infeasible();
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
        const Interval delays = backwardDelays(dbm.getEntries(), dim, exactValuation(valuation, dim), true);
        if (delays.isEmpty()) {
            infeasible();
        }
        return nearestDouble(chooseDelay(delays));
    }

    void generateConcreteTrace(Path* last, const std::vector<double>& valuation)
    {
        const uint32_t dim = ClockInfo::size();
        if (dim <= 1) {
            return;
        }
        if (valuation.size() != dim || last->getState()->zone.getDimension() != dim) {
            throw Bug("Clock valuation of the wrong dimension");
        }
        std::vector<Rational> point = exactValuation(valuation, dim);
        if (!contains(last->getState()->zone, point)) {
            infeasible();
        }
        // Every delay is found before any is written, so that a path without a
        // run keeps its delays.
        std::vector<std::pair<Path*, Rational>> delays;
        Path* step = last;
        for (; step->getPredecessor(); step = step->getPredecessor().get()) {
            delays.emplace_back(step, takeBack(*step, point));
        }
        // The first state is entered with every clock 0, so it was left when
        // every clock showed the same value: its delay.
        SymbolicState& first = *step->getState();
        const bool timePasses = !first.hasUrgentOrCommitted() && !first.isUrgentSyncEnabled();
        for (uint32_t i = 2; i < dim; ++i) {
            if (point[i] != point[1]) {
                infeasible();
            }
        }
        if (point[1] < 0 || (!timePasses && point[1] != 0)) {
            infeasible();
        }
        delays.emplace_back(step, point[1]);
        for (const auto& [path, delay] : delays) {
            path->delay = nearestDouble(delay);
        }
    }
}
