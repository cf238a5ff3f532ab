#ifndef ZALMIR_VERIFIER_ITEMS_H
#define ZALMIR_VERIFIER_ITEMS_H

// The item types that travel through the pipelines besides SymbolicState,
// dbm::fed_t and the list handles.

#include <cstdint>

namespace model
{
    class SymbolicState;
}
/// A transition: a one-word handle to an interned, null-terminated array of
/// edges (model/). Only declared here; stages that build or read successor
/// pairs include the model's definition.
namespace model
{
    class ConstEdgeArray;
}

namespace verifier
{
    /// A state with the transition that leads into it; before the step is
    /// taken, the source state and the transition to take. The transition type
    /// is a parameter only so that the framework needs nothing of its
    /// definition; the engine uses successor_t.
    template <class Transition>
    struct basic_successor_t
    {
        model::SymbolicState* state;
        Transition transition;
    };

    /// The successor pair of the engine.
    using successor_t = basic_successor_t<model::ConstEdgeArray>;

    /// Two indices of records of the trace store.
    struct trace_index_pair_t
    {
        int32_t first;
        int32_t second;
    };
}

#endif
