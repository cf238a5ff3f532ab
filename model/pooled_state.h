#ifndef ZALMIR_MODEL_POOLED_STATE_H
#define ZALMIR_MODEL_POOLED_STATE_H

#include "model/symbolic_state.h"

namespace model
{
    /// The one owner of a state taken from its system's pool, for as long as a
    /// scope holds it: the state goes back to the pool (SymbolicState::release)
    /// when the holder goes, also when an exception passes, unless it was handed
    /// over first. A bare pointer: no allocation, no reference count, and giving
    /// a state back never allocates either. Move-only.
    ///
    ///   PooledState held(pair->state);  // ours from here on
    ///   ...                             // work that may throw
    ///   held.handOver();                // the next stage owns it now, also when it throws
    ///   return next->put(pair);
    class PooledState
    {
    public:
        PooledState() noexcept = default;
        /// Takes state over; null holds nothing.
        explicit PooledState(SymbolicState* state) noexcept : state(state) {}
        ~PooledState() { giveBack(); }

        PooledState(PooledState&& other) noexcept : state(other.handOver()) {}
        /// Gives back the state held so far, then takes over other's.
        PooledState& operator=(PooledState&& other) noexcept
        {
            if (this != &other) {
                giveBack();
                state = other.handOver();
            }
            return *this;
        }
        PooledState(const PooledState&) = delete;
        PooledState& operator=(const PooledState&) = delete;

        /// The state held, or null.
        SymbolicState* get() const noexcept { return state; }
        SymbolicState* operator->() const noexcept { return state; }
        SymbolicState& operator*() const noexcept { return *state; }

        /// Ends the holding without giving the state back, because the caller
        /// passes it to its next owner; returns it (null when nothing was held).
        SymbolicState* handOver() noexcept
        {
            SymbolicState* taken = state;
            state = nullptr;
            return taken;
        }

    private:
        void giveBack() noexcept
        {
            if (state != nullptr) {
                state->release();
            }
        }

        SymbolicState* state = nullptr;
    };
}

#endif
