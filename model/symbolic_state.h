#ifndef ZALMIR_MODEL_SYMBOLIC_STATE_H
#define ZALMIR_MODEL_SYMBOLIC_STATE_H

#include <cstdint>
#include <ostream>

#include "base/check.h"
#include "dbm/fed.h"
#include "model/edge_array.h"
#include "model/public_state.h"
#include "model/tables.h"

namespace model
{
    class Location;
    class System;

    /// One symbolic state: the location of every process, the zone and the
    /// integer and meta values, with a persistent flag, a trace index and the
    /// owning system. States come from their system's pool (System::allocateState)
    /// and go back with release; the zone is shared copy-on-write.
    ///
    /// Locations are compared by pointer (the LocationTable never moves them);
    /// stored and hashed forms use the 32-bit location id (getLocationIds).
    class SymbolicState : public PublicState
    {
    public:
        /// Sized by the system's processes and the current tables: an empty zone
        /// of the clock dimension, location and value contents undefined,
        /// persistent 0, trace index -1. Made only by the system's pool.
        explicit SymbolicState(System& system);
        ~SymbolicState() override;
        SymbolicState(const SymbolicState&) = delete;
        SymbolicState& operator=(const SymbolicState&) = delete;

        int32_t* getIntegers() override { return integers.getValues(); }
        int32_t* getMetaVariables() override { return metas.getValues(); }
        /// Intersects every DBM with the constraints; false when the zone became empty.
        bool constrain(const dbm::difference_constraint_t* constraints, uint32_t n) override;
        /// clock := value in every DBM (a shared zone body is copied first).
        void resetClock(int32_t clock, int32_t value) override;
        /// Requires: 0 <= process < processCount.
        Location* getLocation(int32_t process) override
        {
            ZALMIR_CHECK(process >= 0 && static_cast<uint32_t>(process) < processCount);
            return locations[process];
        }
        SymbolicState* getSymbolicState() override { return this; }
        int32_t getTraceIndex() override { return traceIndex; }

        /// Back to the owning system's pool. Only once, only to that system.
        /// Never allocates: the pool has room for every state its system made.
        void release() noexcept;
        /// Copies locations, shares the zone, copies values, trace index and persistent flag.
        SymbolicState& assign(const SymbolicState& other);
        /// A pooled state holding a copy of this one (zone shared).
        SymbolicState* clone() const;
        /// A pooled state with this one's locations, values, trace index and
        /// persistent flag; the caller sets the zone.
        SymbolicState* cloneDiscrete() const;

        /// Same location pointers and integer values (meta values are ignored).
        bool equalsDiscrete(const SymbolicState& other) const;
        /// The relation of this state to other: dbm::DIFFERENT unless both are
        /// discrete-equal, else the zone relation (dbm::SUPERSET: this includes
        /// other) combined with the progress measure when one is installed.
        /// Throws Bug "Strange result from relation".
        dbm::relation_t relation(const SymbolicState& other) const;
        bool hasCommitted() const;
        /// Time may not pass.
        bool hasUrgentOrCommitted() const;
        /// With urgent channels declared: an urgent broadcast send, or a send and
        /// a receive of two processes on one urgent channel, is enabled on the
        /// discrete guards of the current locations.
        bool isUrgentSyncEnabled();
        /// The transition has edges and none of their processes is at a loop entry here.
        bool isTransient(ConstEdgeArray transition) const;
        /// Some DBM has no upper bound on any clock.
        bool isUnbounded() const { return zone.is_unbounded(); }
        /// Removes every upper bound.
        void delay() { zone.delay(); }
        /// Evaluates every current location's invariant in process order; false
        /// as soon as one is 0.
        bool applyInvariants();
        /// The state text: location local indices, ".", the first DBM's
        /// constraints (zone format 0: every finite bound; otherwise its minimal
        /// graph) without the hidden clock, ".", integer values, meta values
        /// whose names do not begin with "#", ".". An empty zone writes no
        /// constraint lines.
        void writeProtocol(std::ostream& out, int32_t zoneFormat) const;

        /// The LocationTable id of every process's location, in process order.
        void getLocationIds(uint32_t* ids) const;

        uint32_t processCount;
        Location** locations;  ///< owned array, one per process
        dbm::fed_t zone;
        ValueArray integers;
        ValueArray metas;
        int32_t persistent = 0;
        int32_t traceIndex = -1;
        System* system;  ///< not counted; outlives its states
    };

    /// A cost function: reads a state, returns a signed 32-bit cost.
    using CostFunction = int32_t (*)(const SymbolicState*);

    /// Installs the process-wide progress measure (null removes it).
    void setProgressMeasure(CostFunction measure);
    /// The installed progress measure's value for the state, 0 when none is installed.
    int32_t evaluateProgressMeasure(const SymbolicState& state);
}

#endif
