/*
 * Implements the value copying of the simulating view and the recording of the step-back view.
 */
#include "model/public_state.h"

#include "base/word_array.h"

namespace model
{
    namespace
    {
        void copyValues(int32_t* destination, const int32_t* source, uint32_t n)
        {
            // A zero count skips copy_words entirely.
            if (n != 0) {
                copy_words(destination, source, n);
            }
        }
    }

    SimulatingStateDecorator::SimulatingStateDecorator(PublicState& state, int32_t* integers,
                                                       uint32_t integerCount, int32_t* metas,
                                                       uint32_t metaCount)
        : ConstStateDecorator(state), integers(integers), metas(metas)
    {
        copyValues(integers, state.getIntegers(), integerCount);
        copyValues(metas, state.getMetaVariables(), metaCount);
    }

    bool StepBackRecorder::constrain(const dbm::difference_constraint_t* given, uint32_t n)
    {
        // Constraints accumulate across calls in request order. Answering true lets evaluation go
        // on as if the zone stayed non-empty.
        constraints.insert(constraints.end(), given, given + n);
        return true;
    }

    void StepBackRecorder::resetClock(int32_t clock, int32_t value)
    {
        resets.emplace_back(clock, value);
    }
}
