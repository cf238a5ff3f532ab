#ifndef ZALMIR_MODEL_SYSTEM_H
#define ZALMIR_MODEL_SYSTEM_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/object.h"
#include "dbm/fed.h"
#include "model/edge_array.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/model_visitor.h"
#include "model/process.h"

namespace model
{
    class PublicState;
    class SymbolicState;

    /// The compiled network: processes, the location table, the expressions run
    /// around every transition's updates, progress measures, the channel
    /// priority relation and the pool of free states. Built by the compiler,
    /// finalised once by the engine, read-only afterwards except for the pool.
    class System : public base::Object, public ModelElement
    {
    public:
        /// Throws RuntimeError when locationCapacity exceeds LocationTable::MAX_LOCATIONS.
        explicit System(uint32_t locationCapacity);
        /// Destroys every pooled state, then releases the rest.
        ~System() override;
        System(const System&) = delete;
        System& operator=(const System&) = delete;

        /// Visits every process (with its locations and edges), then calls visitSystem.
        void accept(ModelVisitor& visitor) override;

        /// Sets the process's index to the number of processes and appends it.
        void addProcess(const base::Ref<Process>& process);
        /// Stores the expression, or chains it behind the earlier ones with a
        /// CommaExpression, so they run in the order added.
        void addBeforeUpdate(const ExpressionHandle& expression);
        void addAfterUpdate(const ExpressionHandle& expression);
        /// Adds the meta variable "#depth" [0, 2147483647] initially 0 and an
        /// increment of it to the after-update, unless the meta table knows "#depth".
        void addDepthCounter();
        /// Process::finalise on every process in index order. Once, before the first state.
        void finalise();

        /// A state from the pool (the one released last) or a new one. A reused
        /// state comes back with trace index -1 and persistent flag 0, and with
        /// its arrays and zone resized when the tables changed since.
        SymbolicState* allocateState();
        /// Every process at its initial location, every clock 0, the initial
        /// values, invariants applied. Throws InitialStateUndefinedException
        /// when an invariant fails; on any exception the state goes back to the pool.
        SymbolicState* getInitialState();
        /// Before-update, each edge's update in array order, after-update.
        void applyUpdates(PublicState& state, ConstEdgeArray transition);
        /// Turns a successor zone of the transition, in place, into the source
        /// valuations that lead into it: resets undone last to first, then the
        /// source invariants and the clock guards added. Always true; callers
        /// test the zone. The source state is not changed.
        bool stepBack(SymbolicState& source, ConstEdgeArray transition, dbm::fed_t& zone);

        /// Sizes the priority matrix to (C + 1)^2 clear bits for the C channels of the table.
        void initPriorities();
        /// Every channel of higher gets priority over every channel of lower.
        /// Throws Bug for an index beyond the matrix.
        void addPriorities(const std::vector<uint32_t>& higher, const std::vector<uint32_t>& lower);
        /// Channels not mentioned stand towards mentioned ones where the default entry 0 stands.
        void setDefaultPriority(const std::vector<bool>& mentioned);
        /// Transitive closure, consistency and totality: false with message
        /// "$Inconsistent_priorities_for_channels j $and k" for the first pair
        /// related both ways; sets the total-order flag when the classes are totally ordered.
        bool computePriorities(std::string& message);
        /// Bit (x, y): channel x has priority over channel y (index 0: the default
        /// and transitions without synchronisation). False outside the matrix.
        bool hasPriority(uint32_t x, uint32_t y) const
        {
            return x < priorityDimension && y < priorityDimension
                   && priorityMatrix[x * priorityDimension + y];
        }

        /// Number of free states in the pool.
        uint32_t getPoolSize() const { return static_cast<uint32_t>(pool.size()); }

        std::vector<base::Ref<Process>> processes;
        bool hasPriorities = false;
        bool totalOrder = false;
        std::vector<bool> priorityMatrix;  ///< row-major, priorityDimension squared bits
        uint32_t priorityDimension = 0;    ///< C + 1 once initPriorities ran
        ExpressionHandle beforeUpdate;
        ExpressionHandle afterUpdate;
        std::vector<std::pair<ExpressionHandle, ExpressionHandle>>
            progressMeasures;  ///< (guard or null, measure)
        LocationTable locationTable;

    private:
        friend class SymbolicState;
        std::vector<SymbolicState*> pool;  ///< capacity above statesMade: a release never allocates
        std::size_t statesMade = 0;
    };
}

#endif
