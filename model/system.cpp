/*
 * Implements the compiled network: it registers processes and the expressions run around each
 * transition's updates, hands out states from a free-list pool, builds the initial state, computes
 * predecessor zones, and derives the channel priority relation. The priority functions build on
 * each other: addPriorities and setDefaultPriority write into the matrix initPriorities sized, and
 * computePriorities closes and tests what they wrote.
 */
#include "model/system.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/public_state.h"
#include "model/symbolic_state.h"
#include "model/tables.h"

namespace model
{
    System::System(uint32_t locationCapacity) : locationTable(locationCapacity) {}

    // Only states sitting in the pool are deleted; a state still handed out when the system is
    // destroyed is not freed here.
    System::~System()
    {
        for (SymbolicState* state : pool) {
            delete state;
        }
        pool.clear();
        // The members go in reverse order of declaration: the location table,
        // the progress measures, the after- and before-update, the priority
        // matrix and the processes.
    }

    void System::accept(ModelVisitor& visitor)
    {
        for (const base::Ref<Process>& process : processes) {
            process->accept(visitor);
        }
        visitor.visitSystem(*this);
    }

    void System::addProcess(const base::Ref<Process>& process)
    {
        // The index equals the process's position in processes, and SymbolicState uses it to index
        // its locations array.
        process->index = static_cast<int32_t>(processes.size());
        processes.push_back(process);
    }

    namespace
    {
        // Builds a left-nested chain: adding a, b, c gives CommaExpression(CommaExpression(a, b),
        // c).
        void chain(ExpressionHandle& slot, const ExpressionHandle& expression)
        {
            if (!slot) {
                slot = expression;
            } else {
                slot = ExpressionHandle(new CommaExpression(slot, expression));
            }
        }
    }

    void System::addBeforeUpdate(const ExpressionHandle& expression)
    {
        chain(beforeUpdate, expression);
    }

    void System::addAfterUpdate(const ExpressionHandle& expression)
    {
        chain(afterUpdate, expression);
    }

    void System::addDepthCounter()
    {
        VariableInfo& metas = VariableInfo::metas();
        // A second call finds the existing entry, so no second increment is chained.
        if (metas.find("#depth") != -1) {
            return;
        }
        int32_t index = metas.add("#depth", 0, 2147483647, 0);
        addAfterUpdate(ExpressionHandle(new IncrementMeta(index)));
    }

    void System::finalise()
    {
        for (const base::Ref<Process>& process : processes) {
            process->finalise();
        }
    }

    SymbolicState* System::allocateState()
    {
        if (pool.empty()) {
            // Room in the pool for every state made, reserved here where an
            // allocation may fail anyway, so that giving a state back never
            // allocates: it happens in destructors and on the way of exceptions.
            if (pool.capacity() <= statesMade) {
                // Example: with no states made yet the pool reserves 16; when the 17th is made (16
                // made, capacity 16) it grows to 32, so capacity stays at least statesMade after
                // the increment.
                pool.reserve(std::max<std::size_t>(2 * statesMade, 16));
            }
            SymbolicState* state = new SymbolicState(*this);
            ++statesMade;
            return state;
        }
        SymbolicState* state = pool.back();
        pool.pop_back();
        // Nothing stale leaves the pool: the bookkeeping starts afresh, and the
        // arrays and the zone follow tables that grew after the state was made.
        state->traceIndex = -1;
        state->persistent = 0;
        if (state->integers.getCount() != VariableInfo::integers().size()) {
            state->integers.allocate(VariableInfo::integers().size());
        }
        if (state->metas.getCount() != VariableInfo::metas().size()) {
            state->metas.allocate(VariableInfo::metas().size());
        }
        // A zone of the wrong dimension is replaced by a fresh empty one; one of the right
        // dimension keeps whatever its previous user left.
        if (state->zone.getDimension() != ClockInfo::size()) {
            state->zone = dbm::fed_t(ClockInfo::size());
        }
        return state;
    }

    SymbolicState* System::getInitialState()
    {
        // PooledState gives the state back if anything below throws; handOver passes ownership to
        // the caller.
        PooledState state(allocateState());
        for (uint32_t i = 0; i < state->processCount; ++i) {
            state->locations[i] = processes[i]->initialLocation;
        }
        state->zone.make_zero();
        VariableInfo::integers().initialise(state->integers);
        VariableInfo::metas().initialise(state->metas);
        if (!state->applyInvariants()) {
            throw InitialStateUndefinedException();
        }
        return state.handOver();
    }

    void System::applyUpdates(PublicState& state, ConstEdgeArray transition)
    {
        if (beforeUpdate) {
            beforeUpdate->evaluate(state);
        }
        // A null transition still runs the before- and after-update.
        if (!transition.isNull()) {
            for (uint32_t i = 0; transition[i] != nullptr; ++i) {
                const ExpressionHandle& update = transition[i]->update;
                if (update) {
                    update->evaluate(state);
                }
            }
        }
        if (afterUpdate) {
            afterUpdate->evaluate(state);
        }
    }

    bool System::stepBack(SymbolicState& source, ConstEdgeArray transition, dbm::fed_t& zone)
    {
        std::vector<int32_t> integers(source.integers.getCount());
        std::vector<int32_t> metas(source.metas.getCount());
        StepBackRecorder recorder(source, integers.data(), metas.data());
        // The recorder gathers clock constraints from the invariants and clock guards, then the
        // clock resets that applyUpdates performs, in the order they run; the scratch arrays take
        // the value writes instead of source.
        for (uint32_t i = 0; i < source.processCount; ++i) {
            const ExpressionHandle& invariant = source.locations[i]->invariant;
            if (invariant) {
                invariant->evaluate(recorder);
            }
        }
        if (!transition.isNull()) {
            for (uint32_t i = 0; transition[i] != nullptr; ++i) {
                transition[i]->evaluateClockGuard(recorder);
            }
        }
        applyUpdates(recorder, transition);
        const std::vector<std::pair<int32_t, int32_t>>& resets = recorder.getResets();
        // Resets are undone newest first: the zone is restricted to the reset value, then the
        // clock is freed, so a clock's earliest reset is undone last.
        for (auto reset = resets.rbegin(); reset != resets.rend(); ++reset) {
            // An empty predecessor is a valid answer; the caller tests the zone.
            static_cast<void>(zone.constrain_clock_value(static_cast<uint32_t>(reset->first), reset->second));
            zone.release_clock(static_cast<uint32_t>(reset->first));
        }
        const std::vector<dbm::difference_constraint_t>& constraints = recorder.getConstraints();
        static_cast<void>(zone.add_constraints(constraints.data(), constraints.size()));
        return true;
    }

    void System::initPriorities()
    {
        // One row and column more than the channel count, because channel ids start at 1 and index
        // 0 is the default.
        priorityDimension = ChannelInfo::size() + 1;
        priorityMatrix.assign(static_cast<size_t>(priorityDimension) * priorityDimension, false);
    }

    void System::addPriorities(const std::vector<uint32_t>& higher, const std::vector<uint32_t>& lower)
    {
        for (uint32_t a : higher) {
            for (uint32_t b : lower) {
                if (a >= priorityDimension || b >= priorityDimension) {
                    throw Bug("Channel priority outside the priority matrix");
                }
                priorityMatrix[a * priorityDimension + b] = true;
            }
        }
    }

    void System::setDefaultPriority(const std::vector<bool>& mentioned)
    {
        uint32_t n = priorityDimension;
        if (n <= 1) {
            return;
        }
        // For each mentioned channel i and unmentioned j, j copies row 0's and column 0's relation
        // to i; indices past mentioned's end count as unmentioned. Example: mentioned {false,
        // true}, n 3: (1, 2) takes (1, 0) and (2, 1) takes (0, 1).
        for (uint32_t i = 1; i < n; ++i) {
            if (i >= mentioned.size() || !mentioned[i]) {
                continue;
            }
            for (uint32_t j = 1; j < n; ++j) {
                if (j < mentioned.size() && mentioned[j]) {
                    continue;
                }
                priorityMatrix[i * n + j] = priorityMatrix[i * n + 0];
                priorityMatrix[j * n + i] = priorityMatrix[0 * n + i];
            }
        }
    }

    bool System::computePriorities(std::string& message)
    {
        uint32_t n = priorityDimension;
        auto bit = [this, n](uint32_t x, uint32_t y) { return priorityMatrix[x * n + y]; };
        // Warshall's closure: with the intermediate i in the outermost loop, every chain of
        // priorities ends with a direct bit.
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t j = 0; j < n; ++j) {
                for (uint32_t k = 0; k < n; ++k) {
                    if (bit(j, i) && bit(i, k)) {
                        priorityMatrix[j * n + k] = true;
                    }
                }
            }
        }
        // Any pair related both ways, including a channel related to itself, fails; j and k are
        // matrix indices, so 0 is the default.
        for (uint32_t j = 0; j < n; ++j) {
            for (uint32_t k = 0; k < n; ++k) {
                if (bit(j, k) && bit(k, j)) {
                    message =
                        (boost::format("$Inconsistent_priorities_for_channels %1% $and %2%") % j % k).str();
                    return false;
                }
            }
        }
        // cls[j] becomes i when j still shares the class of i - 1 and is related to it either way.
        // Example: n 3 with only bit (1, 2) gives cls {0, 0, 2}; 0 and 2 then differ in class yet
        // are unrelated, so the next loop returns true.
        std::vector<int32_t> cls(n, 0);
        for (uint32_t i = 1; i < n; ++i) {
            for (uint32_t j = i; j < n; ++j) {
                if (cls[j] == cls[i - 1] && (bit(i - 1, j) || bit(j, i - 1))) {
                    cls[j] = static_cast<int32_t>(i);
                }
            }
        }
        for (uint32_t a = 0; a < n; ++a) {
            for (uint32_t b = 0; b < n; ++b) {
                if (cls[a] != cls[b] && !bit(a, b) && !bit(b, a)) {
                    return true;
                }
            }
        }
        // The flag is only set here, never cleared.
        totalOrder = true;
        return true;
    }
}
