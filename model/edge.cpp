/*
 * Implements the setters, guard checks and identifier output of an Edge. The setters only replace
 * the expression handles, channel set and texts that the compiler supplies, and setResetClocks
 * keeps only the clocks written. Both guard checks count a missing expression as satisfied.
 * writeId needs the owning process to be set first.
 */
#include "model/edge.h"

#include "model/exceptions.h"
#include "model/process.h"
#include "model/public_state.h"

namespace model
{
    void Edge::accept(ModelVisitor& visitor)
    {
        visitor.visitEdge(*this);
    }

    // Handle assignment takes the new reference before it drops the old one, so
    // replacing an expression by itself is safe.

    void Edge::setGuard(const ExpressionHandle& discrete, const ExpressionHandle& clock,
                        const std::string& text)
    {
        guard = discrete;
        clockGuard = clock;
        guardText = text;
    }

    void Edge::setSync(const ExpressionHandle& expression, const std::set<int32_t>& channelSet,
                       const std::string& text)
    {
        sync = expression;
        channels = channelSet;
        syncText = text;
    }

    void Edge::setUpdate(const ExpressionHandle& expression, const std::string& text)
    {
        update = expression;
        updateText = text;
    }

    void Edge::setResetClocks(const std::set<int32_t>&, const std::set<int32_t>& written)
    {
        resetClocks = written;
    }

    bool Edge::evaluateGuard(PublicState& state) const
    {
        // Any non-zero value counts as true; an exception from evaluation reaches the caller
        // unchanged.
        return !guard || guard->evaluate(state) != 0;
    }

    bool Edge::evaluateClockGuard(PublicState& state) const
    {
        // Evaluation narrows the state's zone in place, so after a true result the zone holds only
        // valuations that satisfy the guard.
        return !clockGuard || clockGuard->evaluate(state) != 0;
    }

    void Edge::writeId(std::ostream& out) const
    {
        if (process == nullptr) {
            throw Bug("Edge without a process");
        }
        // index starts at zero, so process 2 with index 0 is written as "2 1".
        out << process->index << ' ' << index + 1 << '\n';
    }
}
