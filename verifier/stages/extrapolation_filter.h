#ifndef ZALMIR_VERIFIER_STAGES_EXTRAPOLATION_FILTER_H
#define ZALMIR_VERIFIER_STAGES_EXTRAPOLATION_FILTER_H

#include <cstdint>
#include <iostream>
#include <set>
#include <vector>

#include "base/object.h"
#include "dbm/dbm.h"
#include "model/edge_array.h"
#include "model/system.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"
#include "verifier/stages/extrapolation_info.h"

namespace verifier
{
    /// The stages that widen the zone of every new state before it reaches the
    /// passed/waiting list, so that only finitely many zones arise, and that
    /// free the clocks whose values no longer matter. Each takes a successor
    /// pair, changes its state's zone in place and passes it on.
    ///
    /// Keys (compared by address; others are ignored and none is passed on):
    ///   SYSTEM (System*): a counted reference, replacing the previous one.
    ///   EXPRESSION_INFO (ExtrapolationInfo*): a copy of it; it holds the
    ///       query's constants, and prepare adds the model's.
    ///   EXTRAPOLATE_LU (bool*): LULocalExtrapolationFilter only; read in prepare.
    ///
    /// prepare builds the tables (it throws Bug when no system was given) and may
    /// run again; put only reads them and allocates nothing but what the zone
    /// operations copy. A stage owns the pair's state until it hands it to next:
    /// when an exception passes before that, the state goes back to the pool.
    ///
    /// The hidden clock of the fastest trace (which no guard, invariant or query
    /// compares, and whose lower bound is the cost) keeps its lower bounds in
    /// every stage and loses its upper bounds: ExtrapolationFilter,
    /// LocalExtrapolationFilter and HiddenClockFilter release them, and the
    /// lower/upper stage drops them through the clock's lower bound, which the
    /// model checker leaves at minus infinity. Kept, they would grow along every
    /// loop that takes time, and the zones of a finite model would never repeat.

    /// Frees every clock that is inactive in all of the state's locations.
    /// A clock is active at a location when the query, the location's invariant,
    /// or a guard or update of an outgoing edge compares it, when it occurs in a
    /// difference constraint on any edge of the process, or when it is active at
    /// the target of an outgoing edge that does not reset it. Clock 0 and the
    /// hidden clock are never freed. Registered under no name: it is the base
    /// of ExtrapolationFilter.
    class ActiveClockReductionFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        ActiveClockReductionFilter() = default;
        ~ActiveClockReductionFilter() override = default;

        void prepare() override;
        void setProperty(const char* key, void* value) override;
        /// Frees the inactive clocks, then returns next's answer.
        bool put(successor_t* item) override;

        /// For every location in table order: its name and ":", then a tab and
        /// the name of each active clock, and a line end. A debugging aid.
        void printActiveClocks(std::ostream& out = std::cerr) const;

        /// The active clocks of the location with that global id (after prepare).
        const std::set<int32_t>& getActiveClocks(uint32_t location) const
        {
            return activeClocks.at(location);
        }

    protected:
        /// Frees the inactive clocks of the pair's state and passes the pair on.
        bool reduce(successor_t* item);

        ExtrapolationInfo info;
        base::Ref<model::System> system;
        uint32_t dimension = 1;
        std::vector<std::set<int32_t>> activeClocks;  ///< by location id

    private:
        std::vector<uint8_t> activeFlags;  ///< scratch of put, one per clock
    };

    /// Max-bounds extrapolation with one bound per clock for the whole model,
    /// respecting the model's and the query's difference constraints; the zone
    /// is then split into one state per DBM, each reduced to its active clocks.
    /// Made for "extrapolation-filter" and "difference-extrapolation-filter".
    class ExtrapolationFilter : public ActiveClockReductionFilter
    {
    public:
        void prepare() override;
        /// Extrapolates, then passes on one pair per DBM: a pooled clone holding
        /// the DBM for every DBM after the first, in the federation's order, and
        /// last the incoming pair holding the first DBM. Ignores next's answers
        /// and returns true.
        bool put(successor_t* item) override;

        const std::vector<int32_t>& getMaxBounds() const { return maxBounds; }
        const std::vector<dbm::difference_constraint_t>& getConstraints() const { return constraints; }

    private:
        std::vector<dbm::difference_constraint_t> constraints;  ///< in set order
        std::vector<int32_t> maxBounds;                         ///< one per clock
        int32_t hiddenClock = -1;                               ///< set by prepare; -1 for none
    };

    /// Diagonal max-bounds extrapolation with bounds that depend on the state's
    /// locations. Difference constraints play no part. Made for
    /// "local-extrapolation-filter".
    class LocalExtrapolationFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        void prepare() override;
        void setProperty(const char* key, void* value) override;
        bool put(successor_t* item) override;

        /// The max bounds of a process's location (after prepare).
        const std::vector<int32_t>& getBounds(uint32_t process, uint32_t localIndex) const
        {
            return bounds.at(process).at(localIndex);
        }

    private:
        base::Ref<model::System> system;
        std::vector<std::vector<std::vector<int32_t>>> bounds;  ///< process, local index, clock
        ExtrapolationInfo info;
        uint32_t dimension = 1;
        std::vector<int32_t> maxScratch;  ///< scratch of put, one per clock
        int32_t hiddenClock = -1;         ///< set by prepare; -1 for none
    };

    /// One clock's bounds at a location.
    struct ClockBound
    {
        int32_t clock;
        int32_t lower;
        int32_t upper;
    };

    /// Diagonal lower/upper-bounds extrapolation with bounds that depend on the
    /// state's locations; with EXTRAPOLATE_LU false every clock but the hidden
    /// one gets lower = upper = the greater of the two. Made for
    /// "lu-local-extrapolation-filter".
    class LULocalExtrapolationFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        void prepare() override;
        void setProperty(const char* key, void* value) override;
        bool put(successor_t* item) override;

        /// The records of the location with that global id (after prepare), at
        /// most one per clock, in the order the clocks were first added.
        const std::vector<ClockBound>& getBounds(uint32_t location) const { return bounds.at(location); }

    private:
        base::Ref<model::System> system;
        std::vector<std::vector<ClockBound>> bounds;  ///< by location id
        ExtrapolationInfo info;
        uint32_t dimension = 1;
        uint32_t processCount = 0;
        bool extrapolateLU = true;
        std::vector<int32_t> lowerScratch;  ///< scratch of put, one per clock
        std::vector<int32_t> upperScratch;
    };

    /// Releases the upper bounds of the hidden clock and changes nothing else
    /// (nothing at all when there is no hidden clock). The model checker makes
    /// it for "extrapolation-filter" when extrapolation is off and a fastest
    /// trace is wanted. It reads the hidden clock in prepare and ignores every key.
    class HiddenClockFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        void prepare() override;
        bool put(successor_t* item) override;

    private:
        int32_t hiddenClock = -1;
    };

    /// The registry's factories, each making one stage in its initial state.
    pipeline::Connectable* newExtrapolationFilter();
    pipeline::Connectable* newLocalExtrapolationFilter();
    pipeline::Connectable* newLULocalExtrapolationFilter();
    /// Registered under no name; see HiddenClockFilter.
    pipeline::Connectable* newHiddenClockFilter();
}

#endif
