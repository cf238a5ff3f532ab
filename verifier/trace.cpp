/*
 * Implements cursor movement for the deque-backed and concatenated traces, and concatTraces, which
 * returns one part itself when the other has no transitions.
 */
#include "verifier/trace.h"

#include "model/exceptions.h"

using model::Bug;

namespace verifier
{
    void MTSTrace::advance()
    {
        if (cursor < transitions.size()) {
            ++cursor;
        }
    }

    ConcatTrace::ConcatTrace(const base::Ref<Trace>& first, const base::Ref<Trace>& second)
        : first(first), second(second), currentPart(first)
    {
        skipExhausted();
    }

    void ConcatTrace::rewind()
    {
        first->rewind();
        second->rewind();
        currentPart = first;
        skipExhausted();
    }

    void ConcatTrace::advance()
    {
        if (!currentPart) {
            return;
        }
        currentPart->advance();
        skipExhausted();
    }

    void ConcatTrace::skipExhausted()
    {
        // When the first part is exhausted, the second part is checked in the same call, so a
        // second part already at its end ends the trace at once.
        if (currentPart.get() == first.get() && first->atEnd()) {
            currentPart = second;
        }
        if (currentPart && currentPart.get() == second.get() && second->atEnd()) {
            currentPart = base::Ref<Trace>();
        }
    }

    base::Ref<Trace> concatTraces(const base::Ref<Trace>& first, const base::Ref<Trace>& second)
    {
        if (!first || !second) {
            throw Bug("concatTraces needs two traces");
        }
        // An empty part is returned around, so a ConcatTrace never wraps an empty part.
        if (first->size() == 0) {
            return second;
        }
        if (second->size() == 0) {
            return first;
        }
        return base::Ref<Trace>(new ConcatTrace(first, second));
    }
}
