/*
 * Stages that coarsen the zone of each successor pair. Active-clock reduction frees clocks that no
 * guard, invariant or query reads before a reset. Global extrapolation applies one set of max
 * bounds and difference constraints. The two local variants use max or lower/upper bounds that
 * depend on the current locations, and the last stage only drops the hidden clock's upper bound.
 * The first four build their tables in prepare from the system and the query's EXPRESSION_INFO,
 * closing the local tables backwards along edges that do not reset the clock; each put holds the
 * state in a PooledState, so it returns to the pool if a zone operation throws, before handing it
 * on.
 */
#include "verifier/stages/extrapolation_filter.h"

#include <algorithm>

#include "base/check.h"
#include "dbm/extrapolation.h"
#include "dbm/fed.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/location.h"
#include "model/pooled_state.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/tables.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::ClockInfo;
using model::Edge;
using model::Location;
using model::PooledState;
using model::Process;
using model::SymbolicState;
using model::System;

namespace verifier
{
    namespace
    {
        // Never below 1, so every table built from it has at least entry 0.
        uint32_t clockDimension()
        {
            return std::max<uint32_t>(ClockInfo::size(), 1);
        }

        void requireSystem(const base::Ref<System>& system)
        {
            if (!system) {
                throw Bug("Extrapolation filter prepared without a system");
            }
        }

        /// info with exactly dimension entries per vector: a query's info made
        /// before the last clock was declared gets minus infinity for the rest.
        ExtrapolationInfo fitted(const ExtrapolationInfo& info, uint32_t dimension)
        {
            ExtrapolationInfo result(info);
            // resize also drops entries past dimension, so later loops may index every k below
            // dimension.
            result.lowerBounds.resize(dimension, BOUND_ARRAY_MINUS_INF);
            result.upperBounds.resize(dimension, BOUND_ARRAY_MINUS_INF);
            return result;
        }

        /// The greater of a clock's two bounds.
        int32_t maxBound(const ExtrapolationInfo& info, uint32_t k)
        {
            return std::max(info.lowerBounds[k], info.upperBounds[k]);
        }

        /// Adds the clocks that info compares, and both clocks of each of its
        /// difference constraints, to set.
        void addActive(std::set<int32_t>& set, const ExtrapolationInfo& info, uint32_t dimension)
        {
            // Only the entries info actually has are read, so a shorter info is not indexed past
            // its end.
            uint32_t clocks = std::min<uint32_t>(dimension, static_cast<uint32_t>(info.lowerBounds.size()));
            for (uint32_t k = 0; k < clocks; ++k) {
                if (maxBound(info, k) != BOUND_ARRAY_MINUS_INF) {
                    set.insert(static_cast<int32_t>(k));
                }
            }
            // Difference-constraint clocks outside 0 to dimension - 1 are skipped.
            for (const dbm::difference_constraint_t& constraint : info.differenceConstraints) {
                for (int32_t clock : {constraint.i, constraint.j}) {
                    if (clock >= 0 && static_cast<uint32_t>(clock) < dimension) {
                        set.insert(clock);
                    }
                }
            }
        }

        /// The hidden clock, or -1 when it does not exist or lies beyond dimension.
        int32_t hiddenClockBelow(uint32_t dimension)
        {
            // Clock 0 is the reference clock, so a hidden value of 0 counts as absent here.
            const int32_t hidden = ClockInfo::getHiddenClock();
            return hidden > 0 && static_cast<uint32_t>(hidden) < dimension ? hidden : -1;
        }

        /// The hidden clock measures global time for the fastest trace and only
        /// its lower bound is ever read (as the cost); no guard, invariant or
        /// query compares it. Its upper bounds grow with every delay, so kept
        /// they would make the zones along any loop that takes time differ for
        /// ever, and a search that cannot prune by cost would never end.
        /// Dropping them changes neither what the other clocks can do nor the
        /// least time at which a valuation is reached.
        void releaseHiddenUpper(dbm::fed_t& zone, int32_t hidden)
        {
            if (hidden > 0) {
                zone.release_upper(static_cast<uint32_t>(hidden));
            }
        }
    }

    // --- Active clocks

    void ActiveClockReductionFilter::setProperty(const char* key, void* value)
    {
        // Only SYSTEM and EXPRESSION_INFO are taken; every other key is ignored.
        pipeline::takeProperty(key, value, verifier::SYSTEM, system);
        pipeline::takeProperty(key, value, verifier::EXPRESSION_INFO, info);
    }

    void ActiveClockReductionFilter::prepare()
    {
        requireSystem(system);
        dimension = clockDimension();
        // activeClocks is indexed by the global location id from the location table, not by the
        // process-local index.
        activeFlags.assign(dimension, 0);
        activeClocks.assign(system->locationTable.size(), std::set<int32_t>());
        const ExtrapolationInfo query = fitted(info, dimension);

        for (const base::Ref<Process>& process : system->processes) {
            ExtrapolationInfo processInfo;
            for (uint32_t local = 0; local < process->locations.size(); ++local) {
                Location* location = process->locations[local];
                std::set<int32_t>& active = activeClocks.at(static_cast<size_t>(location->id));
                // The query's clocks are kept active in every location.
                addActive(active, query, dimension);
                ExtrapolationInfo invariant;
                location->accept(invariant);
                addActive(active, invariant, dimension);
                // Edge guards are read at the source, so they make their clocks active there;
                // processInfo gathers edge constraints only, not invariants.
                for (const base::Ref<Edge>& edge : process->outgoing[local]) {
                    ExtrapolationInfo edgeInfo;
                    edge->accept(edgeInfo);
                    processInfo.join(edgeInfo);
                    addActive(active, edgeInfo, dimension);
                }
            }
            // A clock in a difference constraint anywhere in the process can
            // meet its partner in any location, so it stays everywhere.
            for (Location* location : process->locations) {
                std::set<int32_t>& active = activeClocks.at(static_cast<size_t>(location->id));
                for (const dbm::difference_constraint_t& constraint : processInfo.differenceConstraints) {
                    active.insert(constraint.i);
                    active.insert(constraint.j);
                }
            }
            // A clock read after an edge without a reset is needed before it.
            bool changed = true;
            // Backward fixpoint: e.g. if x is active in B and the edge A->B does not reset x, x
            // becomes active in A. The loop repeats until a pass adds nothing, which ends because
            // the sets only grow and are bounded by the clocks.
            while (changed) {
                changed = false;
                for (const base::Ref<Edge>& edge : process->getEdges()) {
                    std::set<int32_t>& source = activeClocks.at(static_cast<size_t>(edge->source->id));
                    const std::set<int32_t>& target = activeClocks.at(static_cast<size_t>(edge->target->id));
                    // A self-loop adds nothing and would insert into the set being iterated, so it
                    // is skipped.
                    if (&source == &target) {
                        continue;
                    }
                    for (int32_t clock : target) {
                        if (edge->resetClocks.count(clock) == 0 && source.insert(clock).second) {
                            changed = true;
                        }
                    }
                }
            }
        }
    }

    bool ActiveClockReductionFilter::put(successor_t* item)
    {
        return reduce(item);
    }

    // Frees every clock that no current location marks active; clock 0, and the hidden clock when
    // it lies below dimension, are never freed.
    bool ActiveClockReductionFilter::reduce(successor_t* item)
    {
        PooledState held(item->state);
        SymbolicState* state = held.get();
        // Precondition: the zone has the dimension that prepare computed.
        ZALMIR_CHECK(state->zone.getDimension() == dimension);
        // The flags are member scratch reset on every call, so one call at a time per instance.
        std::fill(activeFlags.begin(), activeFlags.end(), 0);
        int32_t hidden = ClockInfo::getHiddenClock();
        if (hidden >= 0 && static_cast<uint32_t>(hidden) < dimension) {
            activeFlags[static_cast<size_t>(hidden)] = 1;
        }
        // The kept set is the union over the processes' current locations; e.g. {x} in one and {y}
        // in the other keeps x and y and frees every other clock.
        for (uint32_t p = 0; p < state->processCount; ++p) {
            ZALMIR_CHECK(static_cast<uint32_t>(state->locations[p]->id) < activeClocks.size());
            for (int32_t clock : activeClocks[static_cast<size_t>(state->locations[p]->id)]) {
                activeFlags[static_cast<size_t>(clock)] = 1;
            }
        }
        for (uint32_t k = 1; k < dimension; ++k) {
            if (activeFlags[k] == 0) {
                state->zone.release_clock(k);
            }
        }
        // The state is handed over before next->put, so from then on the pair, not held, carries
        // it.
        held.handOver();
        return next->put(item);
    }

    // One line per location id: its name, then the names of its active clocks separated by tabs;
    // needs prepare to have run.
    void ActiveClockReductionFilter::printActiveClocks(std::ostream& out) const
    {
        for (uint32_t id = 0; id < activeClocks.size(); ++id) {
            out << system->locationTable.at(id)->name << ":";
            for (int32_t clock : activeClocks[id]) {
                out << "\t" << ClockInfo::getName(clock);
            }
            out << "\n";
        }
    }

    // --- Global extrapolation

    void ExtrapolationFilter::prepare()
    {
        // The base prepare supplies dimension and the active-clock tables that reduce applies
        // after extrapolation.
        ActiveClockReductionFilter::prepare();
        ExtrapolationInfo model = fitted(info, dimension);
        // The system's own bounds and difference constraints are collected on top of the query's.
        system->accept(model);
        maxBounds.resize(dimension);
        for (uint32_t i = 0; i < dimension; ++i) {
            // Each clock gets a single bound, the greater of its lower and upper bound.
            maxBounds[i] = maxBound(model, i);
        }
        constraints.assign(model.differenceConstraints.begin(), model.differenceConstraints.end());
        hiddenClock = hiddenClockBelow(dimension);
    }

    bool ExtrapolationFilter::put(successor_t* item)
    {
        PooledState held(item->state);
        SymbolicState* state = held.get();
        // With difference constraints the result may be a federation of several DBMs, handled
        // below.
        state->zone.extrapolate_max_with_constraints(
            constraints.data(), constraints.data() + constraints.size(), maxBounds.data());
        releaseHiddenUpper(state->zone, hiddenClock);
        // Our own reference keeps every DBM alive while the state's zone is
        // replaced by the first one alone.
        const dbm::fed_t zone = state->zone;
        // Each extra DBM becomes its own state, a copy of the discrete part with that DBM paired
        // with the same transition; e.g. three DBMs give two clones, reduced and passed on first,
        // then the original state with the first DBM.
        if (zone.size() > 1) {
            state->zone.assign(zone.getList()->dbm);
            for (const dbm::dbm_node_t* node = zone.getList()->next; node != nullptr; node = node->next) {
                PooledState clone(state->cloneDiscrete());
                clone->zone.assign(node->dbm);
                successor_t pair{clone.handOver(), item->transition};
                (void)reduce(&pair);
            }
        }
        // Answers of next are ignored and put always answers true, so a refusal never stops the
        // remaining DBMs.
        held.handOver();
        (void)reduce(item);
        return true;
    }

    // --- Location-dependent max bounds

    void LocalExtrapolationFilter::setProperty(const char* key, void* value)
    {
        pipeline::takeProperty(key, value, verifier::SYSTEM, system);
        pipeline::takeProperty(key, value, verifier::EXPRESSION_INFO, info);
    }

    void LocalExtrapolationFilter::prepare()
    {
        requireSystem(system);
        dimension = clockDimension();
        maxScratch.assign(dimension, BOUND_ARRAY_MINUS_INF);
        hiddenClock = hiddenClockBelow(dimension);
        const ExtrapolationInfo query = fitted(info, dimension);
        bounds.assign(system->processes.size(), {});
        for (const base::Ref<Process>& process : system->processes) {
            // bounds is indexed by process index, then process-local location index, then clock;
            // every entry starts at minus infinity.
            std::vector<std::vector<int32_t>>& locations = bounds[static_cast<size_t>(process->index)];
            locations.assign(process->locations.size(),
                             std::vector<int32_t>(dimension, BOUND_ARRAY_MINUS_INF));
            // raiseBy lifts each clock's entry to the greater bound that source gives it.
            auto raiseBy = [this](std::vector<int32_t>& vector, const ExtrapolationInfo& source) {
                for (uint32_t k = 0; k < dimension; ++k) {
                    vector[k] = std::max(vector[k], maxBound(source, k));
                }
            };
            for (uint32_t local = 0; local < process->locations.size(); ++local) {
                std::vector<int32_t>& vector = locations[local];
                raiseBy(vector, query);
                ExtrapolationInfo invariant;
                process->locations[local]->accept(invariant);
                raiseBy(vector, invariant);
                for (const base::Ref<Edge>& edge : process->outgoing[local]) {
                    ExtrapolationInfo edgeInfo;
                    edge->accept(edgeInfo);
                    raiseBy(vector, edgeInfo);
                }
            }
            // Backward closure on numbers: e.g. target bound 10 and source bound 5 for x over an
            // edge that does not reset x raise the source to 10. On a self-loop a vector is
            // compared with itself and nothing changes.
            bool changed = true;
            while (changed) {
                changed = false;
                for (const base::Ref<Edge>& edge : process->getEdges()) {
                    std::vector<int32_t>& source = locations[static_cast<size_t>(edge->source->localIndex)];
                    const std::vector<int32_t>& target =
                        locations[static_cast<size_t>(edge->target->localIndex)];
                    for (uint32_t k = 0; k < dimension; ++k) {
                        if (source[k] < target[k] && edge->resetClocks.count(static_cast<int32_t>(k)) == 0) {
                            source[k] = target[k];
                            changed = true;
                        }
                    }
                }
            }
        }
    }

    bool LocalExtrapolationFilter::put(successor_t* item)
    {
        PooledState held(item->state);
        SymbolicState* state = held.get();
        int32_t* max = maxScratch.data();
        // Entry 0, the reference clock, is fixed to 0; every other clock starts at minus infinity
        // and takes the greatest bound of any current location. The buffer is member scratch, so
        // one call at a time per instance.
        max[0] = 0;
        std::fill(max + 1, max + dimension, BOUND_ARRAY_MINUS_INF);
        // Only processes present in both the table and the state are read.
        uint32_t processes = std::min(static_cast<uint32_t>(bounds.size()), state->processCount);
        for (uint32_t p = 0; p < processes; ++p) {
            const std::vector<int32_t>& local =
                bounds[p][static_cast<size_t>(state->locations[p]->localIndex)];
            for (uint32_t k = 1; k < dimension; ++k) {
                max[k] = std::max(max[k], local[k]);
            }
        }
        state->zone.extrapolate_max_diagonal(max);
        releaseHiddenUpper(state->zone, hiddenClock);
        held.handOver();
        return next->put(item);
    }

    // --- Location-dependent lower and upper bounds

    namespace
    {
        /// Merges {clock, lower, upper} into list; true when the list changed.
        bool merge(std::vector<ClockBound>& list, const ClockBound& bound)
        {
            for (ClockBound& record : list) {
                if (record.clock == bound.clock) {
                    // A record that already dominates the new bound is left alone; otherwise each
                    // side is raised on its own, e.g. {x,3,5} merged with {x,4,2} becomes {x,4,5}
                    // and counts as a change.
                    if (record.lower >= bound.lower && record.upper >= bound.upper) {
                        return false;
                    }
                    record.lower = std::max(record.lower, bound.lower);
                    record.upper = std::max(record.upper, bound.upper);
                    return true;
                }
            }
            list.push_back(bound);
            return true;
        }

        void seed(std::vector<ClockBound>& list, const ExtrapolationInfo& info, uint32_t dimension)
        {
            // Clock 0 gets a record only for a positive bound; any other clock gets one as soon as
            // either bound is above minus infinity.
            if (info.lowerBounds[0] > 0 || info.upperBounds[0] > 0) {
                (void)merge(list, ClockBound{0, info.lowerBounds[0], info.upperBounds[0]});
            }
            for (uint32_t k = 1; k < dimension; ++k) {
                if (info.lowerBounds[k] > BOUND_ARRAY_MINUS_INF
                    || info.upperBounds[k] > BOUND_ARRAY_MINUS_INF) {
                    (void)merge(
                        list, ClockBound{static_cast<int32_t>(k), info.lowerBounds[k], info.upperBounds[k]});
                }
            }
        }
    }

    void LULocalExtrapolationFilter::setProperty(const char* key, void* value)
    {
        pipeline::takeProperty(key, value, verifier::EXTRAPOLATE_LU, extrapolateLU);
        pipeline::takeProperty(key, value, verifier::SYSTEM, system);
        pipeline::takeProperty(key, value, verifier::EXPRESSION_INFO, info);
    }

    void LULocalExtrapolationFilter::prepare()
    {
        requireSystem(system);
        dimension = clockDimension();
        processCount = static_cast<uint32_t>(system->processes.size());
        lowerScratch.assign(dimension, BOUND_ARRAY_MINUS_INF);
        upperScratch.assign(dimension, BOUND_ARRAY_MINUS_INF);
        // bounds holds, per global location id, an unordered list with one record per clock
        // bounded there.
        bounds.assign(system->locationTable.size(), {});
        const ExtrapolationInfo query = fitted(info, dimension);
        std::vector<ClockBound> targetRecords;
        for (const base::Ref<Process>& process : system->processes) {
            for (uint32_t local = 0; local < process->locations.size(); ++local) {
                Location* location = process->locations[local];
                std::vector<ClockBound>& list = bounds.at(static_cast<size_t>(location->id));
                seed(list, query, dimension);
                ExtrapolationInfo invariant;
                location->accept(invariant);
                seed(list, invariant, dimension);
                for (const base::Ref<Edge>& edge : process->outgoing[local]) {
                    ExtrapolationInfo edgeInfo;
                    edge->accept(edgeInfo);
                    seed(list, edgeInfo, dimension);
                }
            }
            bool changed = true;
            while (changed) {
                changed = false;
                for (const base::Ref<Edge>& edge : process->getEdges()) {
                    // The target's records in clock order: clocks new to the
                    // source are appended in ascending order.
                    targetRecords = bounds.at(static_cast<size_t>(edge->target->id));
                    std::sort(targetRecords.begin(), targetRecords.end(),
                              [](const ClockBound& a, const ClockBound& b) { return a.clock < b.clock; });
                    // Reading the copy keeps the loop valid on a self-loop, where source is the
                    // target's own list and merge may append to it.
                    std::vector<ClockBound>& source = bounds.at(static_cast<size_t>(edge->source->id));
                    for (const ClockBound& record : targetRecords) {
                        // Clocks the edge resets are not carried back to its source.
                        if (edge->resetClocks.count(record.clock) == 0 && merge(source, record)) {
                            changed = true;
                        }
                    }
                }
            }
        }
        // Without LU extrapolation both bounds of a record become their maximum, so the LU
        // operator acts as max-bound extrapolation; the hidden clock keeps its two bounds apart.
        if (!extrapolateLU) {
            int32_t hidden = ClockInfo::getHiddenClock();
            for (std::vector<ClockBound>& list : bounds) {
                for (ClockBound& record : list) {
                    if (record.clock != hidden) {
                        record.lower = record.upper = std::max(record.lower, record.upper);
                    }
                }
            }
        }
    }

    bool LULocalExtrapolationFilter::put(successor_t* item)
    {
        PooledState held(item->state);
        SymbolicState* state = held.get();
        int32_t* lower = lowerScratch.data();
        int32_t* upper = upperScratch.data();
        // Clock 0 starts at 0 and the others at minus infinity; a record for clock 0 can still
        // raise entry 0.
        lower[0] = upper[0] = 0;
        std::fill(lower + 1, lower + dimension, BOUND_ARRAY_MINUS_INF);
        std::fill(upper + 1, upper + dimension, BOUND_ARRAY_MINUS_INF);
        // Only processes in both the system and the state contribute; e.g. lower 2 and upper 7 for
        // x in one location with lower 5 and upper 3 in another give lower 5 and upper 7.
        uint32_t processes = std::min(processCount, state->processCount);
        for (uint32_t p = 0; p < processes; ++p) {
            for (const ClockBound& record : bounds[static_cast<size_t>(state->locations[p]->id)]) {
                lower[record.clock] = std::max(lower[record.clock], record.lower);
                upper[record.clock] = std::max(upper[record.clock], record.upper);
            }
        }
        state->zone.extrapolate_lu_diagonal(lower, upper);
        held.handOver();
        return next->put(item);
    }

    // --- The hidden clock alone

    void HiddenClockFilter::prepare()
    {
        // Only the hidden clock's index is needed; no system or query info is read.
        hiddenClock = hiddenClockBelow(clockDimension());
    }

    bool HiddenClockFilter::put(successor_t* item)
    {
        PooledState held(item->state);
        // releaseHiddenUpper does nothing without a hidden clock, so the state then passes on with
        // its zone unchanged.
        releaseHiddenUpper(held->zone, hiddenClock);
        held.handOver();
        return next->put(item);
    }

    // Each factory returns a new, unprepared stage.
    pipeline::Connectable* newExtrapolationFilter()
    {
        return new ExtrapolationFilter;
    }

    pipeline::Connectable* newLocalExtrapolationFilter()
    {
        return new LocalExtrapolationFilter;
    }

    pipeline::Connectable* newLULocalExtrapolationFilter()
    {
        return new LULocalExtrapolationFilter;
    }

    pipeline::Connectable* newHiddenClockFilter()
    {
        return new HiddenClockFilter;
    }
}
