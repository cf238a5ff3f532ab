#ifndef ZALMIR_MODEL_EDGE_H
#define ZALMIR_MODEL_EDGE_H

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

#include "base/object.h"
#include "model/expression.h"
#include "model/model_visitor.h"

namespace model
{
    class Location;
    class Process;
    class PublicState;

    /// One compiled edge. The compiler gives every edge a source, a target, a
    /// guard, a clock guard and a synchronisation (constants where the model has
    /// none); the update may be null. Read-only once the system is finalised.
    class Edge : public base::Object, public ModelElement
    {
    public:
        Edge() = default;

        /// Calls visitEdge.
        void accept(ModelVisitor& visitor) override;

        /// Replaces the discrete guard, then the clock guard, then the guard text.
        void setGuard(const ExpressionHandle& guard, const ExpressionHandle& clockGuard,
                      const std::string& text);
        /// Replaces the synchronisation, copies the channel set, replaces the text.
        void setSync(const ExpressionHandle& sync, const std::set<int32_t>& channels,
                     const std::string& text);
        void setUpdate(const ExpressionHandle& update, const std::string& text);
        /// Keeps the clocks written; the clocks read are not kept.
        void setResetClocks(const std::set<int32_t>& read, const std::set<int32_t>& written);
        void setProcess(Process* owner) { process = owner; }

        /// The discrete guard is non-zero on the state (true without a guard).
        bool evaluateGuard(PublicState& state) const;
        /// The clock guard is non-zero; on a state it constrains the zone (true without one).
        bool evaluateClockGuard(PublicState& state) const;
        /// "<process index> <index + 1>\n": how transitions and traces name the edge.
        /// Throws Bug when the edge has no process yet.
        void writeId(std::ostream& out) const;

        std::string guardText;
        std::string syncText;  ///< "tau" without synchronisation
        std::string updateText;
        Location* source = nullptr;
        Location* target = nullptr;
        Process* process = nullptr;  ///< not counted; set by Process::finalise
        int32_t index = 0;           ///< number among its template's edges
        ExpressionHandle sync;       ///< +k send, -k receive on channel k, 0 none
        ExpressionHandle clockGuard;
        ExpressionHandle guard;
        ExpressionHandle update;
        std::set<int32_t> channels;     ///< +k for every channel it may send on, -k receive
        std::set<int32_t> resetClocks;  ///< clock indices the update writes
    };
}

#endif
