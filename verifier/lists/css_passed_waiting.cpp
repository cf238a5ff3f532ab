/*
 * Passed/waiting lists that each take two labels of a shared CSS. put relates a new state to the
 * list's own records and, unless covered, inserts a waiting record; its key is pushed onto the
 * StateOrder and the pair is passed to next. get pops keys until one whose record still bears the
 * waiting label; retrieve and release then act on that key through current. release turns the
 * record passed or removes it, then drops the key. CHPassedWaitingList swaps in a putOne that
 * keeps one hull per discrete part instead of calling relate.
 */
#include "verifier/lists/css_passed_waiting.h"

#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/symbolic_state.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::PooledState;
using model::SymbolicState;

namespace verifier
{
    namespace
    {
        const char* const PASSED_WAITING_GROUP = "Passed/Waiting set";

        /// The record's trace index and persistent flag on the state.
        void restoreFlags(const CSS::Record* record, SymbolicState* state)
        {
            state->traceIndex = record->traceIndex;
            state->persistent = record->persistent;
        }

        // A negative trace index is stored as -1 and any nonzero persistent value as 1.
        void storeFlags(CSS::Record* record, const SymbolicState* state)
        {
            record->traceIndex = state->traceIndex < 0 ? -1 : state->traceIndex;
            record->persistent = state->persistent != 0 ? 1 : 0;
        }
    }

    class CSSPassedWaitingList::Enum : public pipeline::Source<SymbolicStateReference*>,
                                       public SymbolicStateReference
    {
    public:
        // record always points one ahead of the key last handed out. The Enum itself is the
        // reference, so each get replaces the previous key. It holds no keys in the store's sense,
        // which is why release does nothing.
        Enum(CSS* css, const CSS::LabelSet& labels) : css(css), labels(labels), record(css->findFirst(labels))
        {
        }

        bool get(SymbolicStateReference** out) override
        {
            if (record == nullptr) {
                return false;
            }
            key = CSS::keyOf(record);
            record = css->nextRecord(record, labels);
            *out = this;
            return true;
        }
        void retrieve(SymbolicState* state) override
        {
            css->retrieve(key, state);
            restoreFlags(CSS::recordOf(key), state);
        }
        void release(bool) override {}

    private:
        CSS* css;
        CSS::LabelSet labels;
        CSS::Record* record;
        const void* key = nullptr;
    };

    // The passed label is taken before the waiting label. ownLabels serves as the removable,
    // covering and searched set alike.
    CSSPassedWaitingList::CSSPassedWaitingList(CSS* store, StateOrder<const void*>* waiting)
        : css(store), waiting(waiting)
    {
        passedLabel = css->newLabel();
        waitingLabel = css->newLabel();
        ownLabels.insert(passedLabel);
        ownLabels.insert(waitingLabel);
    }

    CSSPassedWaitingList::~CSSPassedWaitingList()
    {
        clear();
    }

    pipeline::Source<SymbolicStateReference*>* CSSPassedWaitingList::enumerate()
    {
        return new Enum(css.get(), ownLabels);
    }

    // Each DBM is related with stopAtFirst false, so every own record it includes is removed even
    // when another covers it. The lambda answers true only when a record was inserted.
    bool CSSPassedWaitingList::addPassed(SymbolicState* state)
    {
        return addEachDbm(state, [this](SymbolicState* one) {
            const uint32_t hash = css->hashOf(*one);
            if (css->relate(*one, hash, ownLabels, ownLabels, ownLabels, false)) {
                return false;
            }
            CSS::Record* record = CSS::recordOf(css->insert(one, hash, passedLabel));
            storeFlags(record, one);
            // No order holds this key: with the bit left set, a record removed
            // later would never be freed.
            css->dropKey(record);
            return true;
        });
    }

    // Keys still in the order are dropped before the own labels are cleared, so each waiting
    // record is freed when relabelAll removes it.
    void CSSPassedWaitingList::clear()
    {
        const void* key;
        while (waiting->pop(key)) {
            css->dropKey(CSS::recordOf(key));
        }
        css->relabelAll(ownLabels, 0);
    }

    // Waiting records count as passed too.
    int CSSPassedWaitingList::passedSize()
    {
        return css->count(passedLabel) + css->count(waitingLabel);
    }

    int CSSPassedWaitingList::size()
    {
        return css->count(waitingLabel);
    }

    // The registered ids 1 and 2 are the ones getStatistic answers.
    void CSSPassedWaitingList::setProperty(const char* key, void* value)
    {
        StatisticsCollector* collector = nullptr;
        if (pipeline::takeProperty(key, value, verifier::STATISTICS, collector)) {
            setCollector(collector);
            registerRecord(1, PASSED_WAITING_GROUP, "Size", "states");
            registerRecord(2, PASSED_WAITING_GROUP, "Load", "states");
        }
    }

    void CSSPassedWaitingList::retrieve(SymbolicState* state)
    {
        css->retrieve(current, state);
        restoreFlags(CSS::recordOf(current), state);
    }

    // current is the key of the last successful get. Relabelling comes before dropKey, so a
    // removed record is freed by dropKey rather than left at label 0.
    void CSSPassedWaitingList::release(bool remove)
    {
        CSS::Record* record = CSS::recordOf(current);
        css->relabel(record, remove ? 0 : passedLabel);
        css->dropKey(record);
    }

    // The state stays with held until the push succeeds. If the push throws, the new record is
    // removed and its key dropped, which frees it. The result of next->put is ignored; the method
    // answers true.
    bool CSSPassedWaitingList::insertWaiting(successor_t* pair, uint32_t hash)
    {
        PooledState held(pair->state);
        SymbolicState* state = held.get();
        const void* key = css->insert(state, hash, waitingLabel);
        storeFlags(CSS::recordOf(key), state);
        try {
            waiting->push(state, key);
        } catch (...) {
            css->relabel(CSS::recordOf(key), 0);
            css->dropKey(CSS::recordOf(key));
            throw;
        }
        held.handOver();
        (void)next->put(pair);
        return true;
    }

    bool CSSPassedWaitingList::putOne(successor_t* pair, uint32_t hash)
    {
        PooledState held(pair->state);  // a cost value may not be computable
        // stopAtFirst is true here: a cover ends the walk.
        if (css->relate(*pair->state, hash, ownLabels, ownLabels, ownLabels, true)) {
            return false;
        }
        held.handOver();
        return insertWaiting(pair, hash);
    }

    bool CSSPassedWaitingList::put(successor_t* pair)
    {
        return putEachDbm(pair, [this](successor_t* one) { return putOne(one, css->hashOf(*one->state)); });
    }

    // current is set even for skipped keys, but only a key of a waiting record is handed out.
    bool CSSPassedWaitingList::get(SymbolicStateReference** out)
    {
        const void* key;
        while (waiting->pop(key)) {
            current = key;
            CSS::Record* record = CSS::recordOf(key);
            if (CSS::labelOf(record) == waitingLabel) {
                *out = this;
                return true;
            }
            css->dropKey(record);  // swallowed by a larger state meanwhile
        }
        return false;
    }

    int CSSPassedWaitingList::getStatistic(int id)
    {
        switch (id) {
        case 1:
            return passedSize();
        case 2:
            return css->count(waitingLabel);
        default:
            throw Bug("Unknown statistics ID");
        }
    }

    // Only the first own record of the discrete part is examined. An overlapping record widens the
    // new state, and the overlapping or included old record is then removed. A removed record
    // whose key is still held stays allocated at label 0, and get skips it.
    bool CHPassedWaitingList::putOne(successor_t* pair, uint32_t hash)
    {
        PooledState held(pair->state);
        SymbolicState* state = held.get();
        CSS::Record* record = css->findSameDiscrete(*state, hash, ownLabels);
        if (record != nullptr) {
            const dbm::relation_t relation = css->zoneRelation(*state, CSS::keyOf(record));
            if (relation == dbm::DIFFERENT) {
                css->hullInto(state, CSS::keyOf(record));  // may copy the matrix
            }
            if (relation == dbm::SUBSET || relation == dbm::EQUAL) {
                return false;
            }
            css->relabel(record, 0);
        }
        held.handOver();
        return insertWaiting(pair, hash);
    }
}
