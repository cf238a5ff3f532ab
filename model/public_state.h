#ifndef ZALMIR_MODEL_PUBLIC_STATE_H
#define ZALMIR_MODEL_PUBLIC_STATE_H

#include <cstdint>
#include <utility>
#include <vector>

#include "dbm/dbm.h"

namespace model
{
    /// The views through which compiled code reads and changes a state.
    /// SymbolicState is the real implementation; the decorators let the same
    /// guards, invariants and updates run without changing the state, or while
    /// recording what they would have done. Views neither own nor count the
    /// state they wrap and live only around one computation; none of them ever
    /// narrows a zone.

    class Location;
    class SymbolicState;

    class PublicState
    {
    public:
        virtual ~PublicState() = default;
        /// The integer values, in the order of the integer-variable table; writable.
        virtual int32_t* getIntegers() = 0;
        /// The meta values, in the order of the meta-variable table; writable.
        virtual int32_t* getMetaVariables() = 0;
        /// Intersects the zone with n clock constraints; false when it became empty.
        virtual bool constrain(const dbm::difference_constraint_t* constraints, uint32_t n) = 0;
        /// Sets the clock (an index into the clock table) to value in the zone.
        virtual void resetClock(int32_t clock, int32_t value) = 0;
        /// The current location of the process with that number.
        virtual Location* getLocation(int32_t process) = 0;
        /// The underlying symbolic state; null for every view.
        virtual SymbolicState* getSymbolicState() = 0;
        /// The state's index in the trace store, -1 when it has none.
        virtual int32_t getTraceIndex() = 0;
    };

    /// A view that passes every operation to the wrapped state; subclasses
    /// override what they change.
    class StateDecorator : public PublicState
    {
    public:
        explicit StateDecorator(PublicState& wrapped) : wrapped(&wrapped) {}
        int32_t* getIntegers() override { return wrapped->getIntegers(); }
        int32_t* getMetaVariables() override { return wrapped->getMetaVariables(); }
        bool constrain(const dbm::difference_constraint_t* constraints, uint32_t n) override
        {
            return wrapped->constrain(constraints, n);
        }
        void resetClock(int32_t clock, int32_t value) override { wrapped->resetClock(clock, value); }
        Location* getLocation(int32_t process) override { return wrapped->getLocation(process); }
        SymbolicState* getSymbolicState() override { return wrapped->getSymbolicState(); }
        int32_t getTraceIndex() override { return wrapped->getTraceIndex(); }

    protected:
        PublicState* wrapped;  ///< not owned; outlives the view
    };

    /// Read-only answers: no values, constraints accepted without effect, resets
    /// ignored; locations and the trace index come from the wrapped state.
    /// Never made by itself.
    class ConstStateDecorator : public PublicState
    {
    public:
        int32_t* getIntegers() override { return nullptr; }
        int32_t* getMetaVariables() override { return nullptr; }
        bool constrain(const dbm::difference_constraint_t*, uint32_t) override { return true; }
        void resetClock(int32_t, int32_t) override {}
        Location* getLocation(int32_t process) override { return wrapped->getLocation(process); }
        SymbolicState* getSymbolicState() override { return nullptr; }
        int32_t getTraceIndex() override { return wrapped->getTraceIndex(); }

    protected:
        explicit ConstStateDecorator(PublicState& wrapped) : wrapped(&wrapped) {}
        PublicState* wrapped;  ///< not owned; outlives the view
    };

    /// A read-only view whose values are private copies of the wrapped state's,
    /// so that updates run without changing the state.
    class SimulatingStateDecorator : public ConstStateDecorator
    {
    public:
        /// Copies integerCount integer values and metaCount meta values of state
        /// into the caller-owned buffers, which must hold that many words.
        SimulatingStateDecorator(PublicState& state, int32_t* integers, uint32_t integerCount, int32_t* metas,
                                 uint32_t metaCount);
        /// The same over a symbolic state, copying all its values.
        SimulatingStateDecorator(SymbolicState& state, int32_t* integers, int32_t* metas);

        int32_t* getIntegers() override { return integers; }
        int32_t* getMetaVariables() override { return metas; }

    private:
        int32_t* integers;
        int32_t* metas;
    };

    /// A simulating view that records the clock constraints and resets that
    /// evaluation asks for, in order, instead of applying them.
    class StepBackRecorder : public SimulatingStateDecorator
    {
    public:
        using SimulatingStateDecorator::SimulatingStateDecorator;

        /// Appends the n constraints and answers true.
        bool constrain(const dbm::difference_constraint_t* constraints, uint32_t n) override;
        /// Appends (clock, value).
        void resetClock(int32_t clock, int32_t value) override;

        const std::vector<dbm::difference_constraint_t>& getConstraints() const { return constraints; }
        const std::vector<std::pair<int32_t, int32_t>>& getResets() const { return resets; }

    private:
        std::vector<dbm::difference_constraint_t> constraints;
        std::vector<std::pair<int32_t, int32_t>> resets;
    };
}

#endif
