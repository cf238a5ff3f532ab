/*
 * Implements the symbolic state: per-process location pointers, the clock zone, the integer and
 * meta value arrays, and a process-wide progress measure that refines how two states compare.
 * States come from and go back to their System's pool, so clone and cloneDiscrete go through
 * System::allocateState and release only pushes the pointer back. relation builds on
 * equalsDiscrete and then on the zone comparison. The urgency, transience and invariant tests read
 * the current Location objects, so every locations slot must be set before they run.
 */
#include "model/symbolic_state.h"

#include <vector>

#include "dbm/mingraph.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"

namespace model
{
    namespace
    {
        // A function-local static, so setProgressMeasure, evaluateProgressMeasure and relation all
        // share one slot; it starts null, which both readers treat as no measure installed.
        CostFunction& progressMeasure()
        {
            static CostFunction measure = nullptr;
            return measure;
        }
    }

    // The measure applies to every state of every system at once; passing nullptr makes relation
    // return the plain zone relation again.
    void setProgressMeasure(CostFunction measure)
    {
        progressMeasure() = measure;
    }

    int32_t evaluateProgressMeasure(const SymbolicState& state)
    {
        CostFunction measure = progressMeasure();
        return measure == nullptr ? 0 : measure(&state);
    }

    // Delegates with this state's own integer and meta counts, so the two caller arrays are
    // expected to have that many slots.
    SimulatingStateDecorator::SimulatingStateDecorator(SymbolicState& state, int32_t* integers,
                                                       int32_t* metas)
        : SimulatingStateDecorator(static_cast<PublicState&>(state), integers, state.integers.getCount(),
                                   metas, state.metas.getCount())
    {
    }

    // locations is sized from processCount inside the initialiser list, which works because
    // processCount is declared before locations in the class. The value arrays follow the tables
    // as they stand now; allocateState resizes them later if the tables grow.
    SymbolicState::SymbolicState(System& owner)
        : processCount(static_cast<uint32_t>(owner.processes.size())), locations(new Location*[processCount]),
          zone(ClockInfo::size()), system(&owner)
    {
        integers.allocate(VariableInfo::integers().size());
        metas.allocate(VariableInfo::metas().size());
    }

    SymbolicState::~SymbolicState()
    {
        delete[] locations;
    }

    bool SymbolicState::constrain(const dbm::difference_constraint_t* constraints, uint32_t n)
    {
        return zone.add_constraints(constraints, n);
    }

    void SymbolicState::resetClock(int32_t clock, int32_t value)
    {
        zone.set_clock_value(static_cast<uint32_t>(clock), value);  // unshares a shared body first
    }

    void SymbolicState::release() noexcept
    {
        // Needs no allocation because allocateState keeps the pool's capacity at least the number
        // of states ever made.
        system->pool.push_back(this);
    }

    // Copies location pointers over this state's processCount, so both states need the same
    // process count; the value arrays reallocate first when their sizes differ.
    SymbolicState& SymbolicState::assign(const SymbolicState& other)
    {
        for (uint32_t i = 0; i < processCount; ++i) {
            locations[i] = other.locations[i];
        }
        zone = other.zone;
        integers.assign(other.integers);
        metas.assign(other.metas);
        traceIndex = other.traceIndex;
        persistent = other.persistent;
        return *this;
    }

    SymbolicState* SymbolicState::clone() const
    {
        SymbolicState* copy = system->allocateState();
        copy->assign(*this);
        return copy;
    }

    // The copy's zone is left as allocateState returned it: empty for a new state, but a reused
    // state's previous zone when the dimension still matches, so the caller must always set it.
    SymbolicState* SymbolicState::cloneDiscrete() const
    {
        SymbolicState* copy = system->allocateState();
        for (uint32_t i = 0; i < processCount; ++i) {
            copy->locations[i] = locations[i];
        }
        copy->integers.assign(integers);
        copy->metas.assign(metas);
        copy->traceIndex = traceIndex;
        copy->persistent = persistent;
        return copy;
    }

    bool SymbolicState::equalsDiscrete(const SymbolicState& other) const
    {
        for (uint32_t i = 0; i < processCount; ++i) {
            if (locations[i] != other.locations[i]) {
                return false;
            }
        }
        return integers == other.integers;
    }

    dbm::relation_t SymbolicState::relation(const SymbolicState& other) const
    {
        if (!equalsDiscrete(other)) {
            return dbm::DIFFERENT;
        }
        // The throw depends on every valid relation being ordered at or below dbm::EQUAL, and it
        // is checked even when no measure is installed.
        dbm::relation_t r = zone.compare(other.zone);
        if (r > dbm::EQUAL) {
            throw Bug("Strange result from relation");
        }
        if (progressMeasure() == nullptr || r == dbm::DIFFERENT) {
            return r;
        }
        int32_t mine = evaluateProgressMeasure(*this);
        int32_t theirs = evaluateProgressMeasure(other);
        // With a measure, inclusion survives only if the including state has the smaller or equal
        // progress value. Example: SUPERSET zones with mine 3 and theirs 5 stay SUPERSET, mine 6
        // and theirs 5 give DIFFERENT; equal zones with mine 2 and theirs 4 give SUPERSET.
        switch (r) {
        case dbm::SUPERSET:
            return mine <= theirs ? dbm::SUPERSET : dbm::DIFFERENT;
        case dbm::SUBSET:
            return mine >= theirs ? dbm::SUBSET : dbm::DIFFERENT;
        default:  // equal zones: the progress values alone decide
            return mine == theirs ? dbm::EQUAL : (mine < theirs ? dbm::SUPERSET : dbm::SUBSET);
        }
    }

    bool SymbolicState::hasCommitted() const
    {
        for (uint32_t i = 0; i < processCount; ++i) {
            if (locations[i]->committed) {
                return true;
            }
        }
        return false;
    }

    bool SymbolicState::hasUrgentOrCommitted() const
    {
        for (uint32_t i = 0; i < processCount; ++i) {
            if (locations[i]->committed || locations[i]->urgent) {
                return true;
            }
        }
        return false;
    }

    bool SymbolicState::isUrgentSyncEnabled()
    {
        // When the channel table counts no urgent channel, the answer is false without looking at
        // any location.
        if (ChannelInfo::getUrgentCount() == 0) {
            return false;
        }
        // Reused between calls so that the test allocates nothing in the steady state.
        static std::vector<uint32_t>* scratch = new std::vector<uint32_t>();
        std::vector<uint32_t>& candidates = *scratch;
        candidates.clear();
        // First pass: any urgent broadcast send whose guard holds answers true at once; processes
        // whose location has some urgent channel become candidates for the pairwise test.
        for (uint32_t i = 0; i < processCount; ++i) {
            Location* location = locations[i];
            for (const base::Ref<Edge>& edge : location->urgentBroadcastSends) {
                if (edge->evaluateGuard(*this)) {
                    return true;
                }
            }
            if (location->urgentChannels.any()) {
                candidates.push_back(i);
            }
        }
        // Second pass over unordered candidate pairs a < b, skipping pairs whose urgent channel
        // sets do not overlap; an edge pair counts when both guards hold and the two sync values
        // sum to zero, for example 4 and -4.
        for (size_t a = 0; a < candidates.size(); ++a) {
            Location* first = locations[candidates[a]];
            for (size_t b = a + 1; b < candidates.size(); ++b) {
                Location* second = locations[candidates[b]];
                if (!Location::sharesChannel(first->urgentChannels, second->urgentChannels)) {
                    continue;
                }
                for (const base::Ref<Edge>& e1 : first->urgentChannelEdges) {
                    int32_t c1 = e1->sync->evaluate(*this);
                    if (!e1->evaluateGuard(*this)) {
                        continue;
                    }
                    for (const base::Ref<Edge>& e2 : second->urgentChannelEdges) {
                        int32_t c2 = e2->sync->evaluate(*this);
                        if (c1 + c2 == 0 && e2->evaluateGuard(*this)) {
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    bool SymbolicState::isTransient(ConstEdgeArray transition) const
    {
        if (transition.isNull() || transition.isEmpty()) {
            return false;
        }
        // The edge array ends at its first null entry; a single edge whose process sits at a
        // loop-entry location makes the whole transition non-transient.
        for (uint32_t i = 0; transition[i] != nullptr; ++i) {
            if (locations[transition[i]->process->index]->loopEntry) {
                return false;
            }
        }
        return true;
    }

    bool SymbolicState::applyInvariants()
    {
        for (uint32_t i = 0; i < processCount; ++i) {
            const ExpressionHandle& invariant = locations[i]->invariant;
            // A null handle means no invariant; the scan stops at the first invariant that
            // evaluates to 0, so later processes' invariants are not evaluated.
            if (invariant && invariant->evaluate(*this) == 0) {
                return false;
            }
        }
        return true;
    }

    void SymbolicState::getLocationIds(uint32_t* ids) const
    {
        for (uint32_t i = 0; i < processCount; ++i) {
            ids[i] = static_cast<uint32_t>(locations[i]->id);
        }
    }

    void SymbolicState::writeProtocol(std::ostream& out, int32_t zoneFormat) const
    {
        for (uint32_t i = 0; i < processCount; ++i) {
            out << locations[i]->localIndex << '\n';
        }
        out << ".\n";
        if (zone.getList() != nullptr) {  // an empty zone has no constraints to write
            dbm::dbm_ref_t first = zone.getList()->dbm;
            // Only the first DBM of the zone's list is written, even when the zone holds several.
            uint32_t dim = first.getDimension();
            // hidden is -1 when no clock is hidden; the i == hidden and j == hidden tests then
            // never match, because i and j widen to int64_t before comparing.
            int64_t hidden = ClockInfo::getHiddenClock();
            std::vector<uint32_t> graph;
            if (zoneFormat != 0) {
                if (hidden >= 0 && hidden < dim) {
                    first.release_clock(static_cast<uint32_t>(hidden));  // copies a shared matrix
                }
                graph.assign(mingraph_bit_words(dim), 0);
                mingraph_analyse(first.getEntries(), dim, graph.data());
            }
            const raw_t* entries = first.getEntries();
            for (uint32_t i = 0; i < dim; ++i) {
                if (i == hidden) {
                    continue;
                }
                for (uint32_t j = 0; j < dim; ++j) {
                    if (j == hidden) {
                        continue;
                    }
                    raw_t raw = entries[i * dim + j];
                    // Entry (i, j) is bit i * dim + j, found in word bit >> 5 at position bit &
                    // 31; for dim 3, entry (1, 2) is bit 5 of word 0.
                    uint32_t bit = i * dim + j;
                    bool selected = zoneFormat == 0 ? raw <= BOUND_FINITE_MAX
                                                    : ((graph[bit >> 5] >> (bit & 31)) & 1) != 0;
                    if (selected) {
                        out << i << '\n' << j << '\n' << (raw ^ 1) << '\n' << ".\n";
                    }
                }
            }
        }
        out << ".\n";
        // Every integer value is written. Meta values whose table name begins with "#", such as
        // "#depth", are left out, and values past the meta table's size are written as well.
        for (uint32_t i = 0; i < integers.getCount(); ++i) {
            out << integers[i] << '\n';
        }
        const VariableInfo& metaTable = VariableInfo::metas();
        for (uint32_t i = 0; i < metas.getCount(); ++i) {
            if (i < metaTable.size() && metaTable.at(static_cast<int32_t>(i)).name.compare(0, 1, "#") == 0) {
                continue;
            }
            out << metas[i] << '\n';
        }
        out << ".\n";
    }
}
