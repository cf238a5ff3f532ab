#ifndef ZALMIR_VERIFIER_LISTS_CSS_PASSED_WAITING_H
#define ZALMIR_VERIFIER_LISTS_CSS_PASSED_WAITING_H

// Passed/waiting lists over a shared labelled store (verifier/lists/css.h): the
// passed and the waiting states of one list are the store's records of two
// labels of its own. No factory of the model checker makes them; they
// complete the family of list kinds.
//
// Protocol: that of every passed/waiting list (verifier/lists/passed_waiting.h).
// A zone of several DBMs is put (and added) as one state per DBM.

#include <cstdint>

#include "base/object.h"
#include "verifier/lists/css.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/lists/state_order.h"

namespace verifier
{
    class CSSPassedWaitingList : public PassedWaitingList,
                                 public AbstractStatisticsProvider,
                                 public SymbolicStateReference
    {
    public:
        /// Holds css counted and takes two labels of it, passed first. waiting
        /// is not owned and must outlive the list.
        CSSPassedWaitingList(CSS* css, StateOrder<const void*>* waiting);
        /// Clears (the list's records leave the store), then releases the store.
        ~CSSPassedWaitingList() override;

        /// A new source over the records of both own labels, in table order.
        pipeline::Source<SymbolicStateReference*>* enumerate() override;
        /// Stores the state as passed unless an own record covers it (removing
        /// own records it covers); the record holds no key.
        bool addPassed(model::SymbolicState* state) override;
        /// Drops every waiting key, then removes every record of the own labels;
        /// other lists' records stay.
        void clear() override;
        int passedSize() override;
        /// "verifier:STATISTICS" only: ids 1 "Size" and 2 "Load".
        void setProperty(const char* key, void* value) override;
        void retrieve(model::SymbolicState* state) override;
        /// remove true removes the current record, false makes it passed.
        void release(bool remove) override;
        /// false (the state back in its pool) when an own record covers it;
        /// otherwise a new waiting record, pushed and passed on.
        bool put(successor_t* pair) override;
        bool get(SymbolicStateReference** out) override;
        int size() override;
        /// 1: passedSize; 2: waiting records; otherwise Bug "Unknown statistics ID".
        int getStatistic(int id) override;

        int32_t getPassedLabel() const { return passedLabel; }
        int32_t getWaitingLabel() const { return waitingLabel; }

        class Enum;

    protected:
        /// One DBM's state: relate or hull, then insert, push and pass on.
        virtual bool putOne(successor_t* pair, uint32_t hash);
        /// A new waiting record of the state, pushed and passed on.
        bool insertWaiting(successor_t* pair, uint32_t hash);

        base::Ref<CSS> css;
        StateOrder<const void*>* waiting;
        const void* current = nullptr;
        CSS::LabelSet ownLabels;
        int32_t passedLabel;
        int32_t waitingLabel;
    };

    /// One convex hull per discrete part: only the first own record of the
    /// state's discrete part is examined; an overlapping one is merged into the
    /// new state's hull and removed. Cost values are not compared.
    class CHPassedWaitingList : public CSSPassedWaitingList
    {
    public:
        CHPassedWaitingList(CSS* css, StateOrder<const void*>* waiting) : CSSPassedWaitingList(css, waiting)
        {
        }

    protected:
        bool putOne(successor_t* pair, uint32_t hash) override;
    };
}

#endif
