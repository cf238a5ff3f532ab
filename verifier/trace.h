#ifndef ZALMIR_VERIFIER_TRACE_H
#define ZALMIR_VERIFIER_TRACE_H

#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/object.h"
#include "model/edge_array.h"

namespace verifier
{
    /// A diagnostic trace: a sequence of transitions read through one cursor.
    /// Reading goes: rewind, then while !atEnd(): current(), advance().
    /// size() counts transitions; a trace of n transitions visits n + 1 states.
    /// Traces are reference-counted and copy the transitions they hold, so they
    /// outlive the store that built them.
    class Trace : public base::Object
    {
    public:
        /// Puts the cursor on the first transition.
        virtual void rewind() = 0;
        /// Moves the cursor one transition on; does nothing at the end.
        virtual void advance() = 0;
        /// The number of transitions.
        virtual uint32_t size() const = 0;
        /// The transition under the cursor. Defined only while !atEnd().
        virtual model::ConstEdgeArray current() const = 0;
        virtual bool atEnd() const = 0;
    };

    /// The trace without transitions: always at its end; current() is the
    /// empty transition.
    class NullTrace : public Trace
    {
    public:
        void rewind() override {}
        void advance() override {}
        uint32_t size() const override { return 0; }
        model::ConstEdgeArray current() const override { return model::ConstEdgeArray::empty(); }
        bool atEnd() const override { return true; }
    };

    /// A trace of exactly one transition.
    class OneStepTrace : public Trace
    {
    public:
        explicit OneStepTrace(model::ConstEdgeArray transition) : transition(transition) {}
        void rewind() override { done = false; }
        void advance() override { done = true; }
        uint32_t size() const override { return 1; }
        model::ConstEdgeArray current() const override { return transition; }
        bool atEnd() const override { return done; }

    private:
        model::ConstEdgeArray transition;
        bool done = false;
    };

    /// The trace the memory trace store builds: transitions in a deque, filled
    /// at the front while walking from a record to its root.
    class MTSTrace : public Trace
    {
    public:
        void rewind() override { cursor = 0; }
        void advance() override;
        uint32_t size() const override { return static_cast<uint32_t>(transitions.size()); }
        /// Requires !atEnd().
        model::ConstEdgeArray current() const override { return transitions[cursor]; }
        bool atEnd() const override { return cursor >= transitions.size(); }

        /// Inserts a transition before the first one; call rewind afterwards.
        void pushFront(model::ConstEdgeArray transition) { transitions.push_front(transition); }

    private:
        std::deque<model::ConstEdgeArray> transitions;
        size_t cursor = 0;
    };

    /// A first part followed by a second part (both counted). Made by
    /// concatTraces, whose parts are never empty.
    class ConcatTrace : public Trace
    {
    public:
        /// Takes both parts; the first becomes the current part and the parts'
        /// cursors stay where they are.
        ConcatTrace(const base::Ref<Trace>& first, const base::Ref<Trace>& second);

        /// Rewinds both parts and makes the first one current.
        void rewind() override;
        /// Advances the current part; when it reaches its end, the second part
        /// becomes current after the first, and nothing after the second. The
        /// second part is not rewound at the switch.
        void advance() override;
        uint32_t size() const override { return first->size() + second->size(); }
        /// Requires !atEnd().
        model::ConstEdgeArray current() const override { return currentPart->current(); }
        bool atEnd() const override { return !currentPart; }

    private:
        /// Moves past parts that are already at their end, so that current()
        /// never reads an exhausted part.
        void skipExhausted();

        base::Ref<Trace> first;
        base::Ref<Trace> second;
        base::Ref<Trace> currentPart;  ///< empty once both parts are read
    };

    /// first followed by second: second itself when first has no transition,
    /// else first itself when second has none, else a new ConcatTrace.
    /// Throws Bug when either handle is empty.
    base::Ref<Trace> concatTraces(const base::Ref<Trace>& first, const base::Ref<Trace>& second);
}

#endif
