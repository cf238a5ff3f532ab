/*
 * Puts each successor's state into a canonical form under permutations of scalar set elements,
 * then passes it to the next stage. setProperty gathers the records and, per process, its
 * locations by local index. prepare drops records that fail isConsistent and gives each kept
 * record an identity permutation. For each record, canonicalise sorts the permutation with
 * compare, which reads the unchanged state, and then applies it through exchange one pair of
 * elements at a time, which restores the identity. SYSTEM must be given before prepare: with no
 * process locations known, any record that lists processes fails the check and is dropped.
 */
#include "verifier/stages/symmetry_filter.h"

#include <utility>

#include "dbm/bound.h"
#include "dbm/fed.h"
#include "model/exceptions.h"
#include "model/pooled_state.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/search_properties.h"

using model::Bug;
using model::ClockInfo;
using model::Location;
using model::PooledState;
using model::SymbolicState;
using model::System;
using model::VariableInfo;

using compiler::ScalarsetElement;
using compiler::ScalarsetInfo;
using compiler::ScalarsetRecord;

namespace verifier
{
    namespace
    {
        /// -1, 1 or 0 for two values of variables that belong to elements b and
        /// c, read with b and c exchanged in the second (a value naming one of
        /// the two elements is compared as the name of the other).
        int compareValues(int32_t x, int32_t y)
        {
            // The smaller value goes first: x = 2, y = 5 gives 1, so b keeps its place before c.
            if (x < y) {
                return 1;
            }
            if (x > y) {
                return -1;
            }
            return 0;
        }

        /// Value comparison over V: D lists the variables whose value is an
        /// element, B and C the parallel variables of elements b and c, whose
        /// values as elements are vb and vc.
        int compareValueLists(const int32_t* V, const std::vector<int32_t>& D, const std::vector<int32_t>& B,
                              const std::vector<int32_t>& C, int32_t vb, int32_t vc)
        {
            // Walks D and B side by side, each step advancing whichever holds the smaller index,
            // so each index is read once when both lists increase.
            size_t di = 0;
            size_t vi = 0;
            while (di < D.size() && vi < B.size()) {
                const int32_t d = D[di];
                const int32_t v = B[vi];
                const int32_t w = C[vi];
                // Index d is only in D: it holds an element but belongs to neither b nor c, so
                // only whether it names b (1) or c (-1) counts; any other value leaves the order
                // open.
                if (d < v) {
                    if (V[d] == vb) {
                        return 1;
                    }
                    if (V[d] == vc) {
                        return -1;
                    }
                    ++di;
                } else if (d > v) {
                    if (int answer = compareValues(V[v], V[w])) {
                        return answer;
                    }
                    ++vi;
                } else {
                    // Index v holds an element, so c's value is read with b and c renamed: with vb
                    // = 3, vc = 4, V[v] = 3 and V[w] = 4, both read as 3 and the walk goes on.
                    int32_t y = V[w];
                    if (y == vb) {
                        y = vc;
                    } else if (y == vc) {
                        y = vb;
                    }
                    if (int answer = compareValues(V[v], y)) {
                        return answer;
                    }
                    ++di;
                    ++vi;
                }
            }
            for (; vi < B.size(); ++vi) {
                if (int answer = compareValues(V[B[vi]], V[C[vi]])) {
                    return answer;
                }
            }
            for (; di < D.size(); ++di) {
                if (V[D[di]] == vb) {
                    return 1;
                }
                if (V[D[di]] == vc) {
                    return -1;
                }
            }
            return 0;
        }

        /// Clock x precedes clock y in the DBM: x - y < 0, or x - y <= 0 while
        /// the zone does not make them equal.
        bool precedes(const raw_t* dbm, uint32_t dim, int32_t x, int32_t y)
        {
            // Entry [x][y] bounds x - y, and a raw bound below BOUND_LE_0 is tighter than <= 0, so
            // x - y < 0 holds in every valuation.
            const raw_t xy = dbm[static_cast<uint32_t>(x) * dim + static_cast<uint32_t>(y)];
            const raw_t yx = dbm[static_cast<uint32_t>(y) * dim + static_cast<uint32_t>(x)];
            // When both entries are BOUND_LE_0 the clocks are equal, neither precedes the other,
            // and compare moves on.
            return xy < BOUND_LE_0 || (xy == BOUND_LE_0 && yx != BOUND_LE_0);
        }

        void swapElementValues(int32_t* V, const std::vector<int32_t>& D, int32_t vb, int32_t vc)
        {
            // Renames b to c and c to b in each element-valued variable: with vb = 3 and vc = 4,
            // the values 3, 4, 7 become 4, 3, 7.
            for (int32_t d : D) {
                if (V[d] == vb) {
                    V[d] = vc;
                } else if (V[d] == vc) {
                    V[d] = vb;
                }
            }
        }

        bool allBelow(const std::vector<int32_t>& indices, size_t limit)
        {
            for (int32_t index : indices) {
                // Negative indices fail as well as those at or past limit; an empty list passes.
                if (index < 0 || static_cast<size_t>(index) >= limit) {
                    return false;
                }
            }
            return true;
        }
    }

    void SymmetryFilter::setProperty(const char* key, void* value)
    {
        const ScalarsetInfo* info = nullptr;
        System* system = nullptr;
        if (pipeline::takeProperty(key, value, verifier::SCALARSET_INFO, info) && info != nullptr) {
            // A later SCALARSET_INFO replaces the copied records rather than adding to them.
            records.assign(info->getRecords().begin(), info->getRecords().end());
        } else if (pipeline::takeProperty(key, value, verifier::SYSTEM, system) && system != nullptr) {
            // Each process gets one list, and the table must give each process's locations in
            // local index order 0, 1, 2, though processes may interleave, so that list[l] is local
            // index l, which exchange relies on.
            processLocations.assign(system->processes.size(), std::vector<Location*>());
            for (uint32_t i = 0; i < system->locationTable.size(); ++i) {
                Location* location = system->locationTable.at(i);
                if (location->processIndex < 0
                    || static_cast<size_t>(location->processIndex) >= processLocations.size()) {
                    throw Bug("Location index mismatch in SymmetryFilter");
                }
                std::vector<Location*>& list = processLocations[static_cast<size_t>(location->processIndex)];
                // A location with local index 2 that arrives while its process's list holds one
                // entry is a gap or a reordering, and it throws.
                if (location->localIndex < 0 || static_cast<size_t>(location->localIndex) != list.size()) {
                    throw Bug("Location index mismatch in SymmetryFilter");
                }
                list.push_back(location);
            }
        }
    }

    bool SymmetryFilter::isConsistent(const ScalarsetRecord& record) const
    {
        // The size must match the element list, because prepare sizes the permutation from it and
        // compare indexes elements by the permutation's entries.
        if (record.size < 0 || static_cast<size_t>(record.size) != record.elements.size()) {
            return false;
        }
        const size_t integers = VariableInfo::integers().size();
        const size_t metas = VariableInfo::metas().size();
        const size_t clocks = ClockInfo::size();
        if (!allBelow(record.data, integers) || !allBelow(record.metadata, metas)) {
            return false;
        }
        for (size_t i = 1; i < record.data.size(); ++i) {
            if (record.data[i - 1] > record.data[i]) {
                return false;  // the value comparison walks them in increasing order
            }
        }
        for (size_t i = 1; i < record.metadata.size(); ++i) {
            if (record.metadata[i - 1] > record.metadata[i]) {
                return false;
            }
        }
        if (record.elements.empty()) {
            return true;
        }
        const ScalarsetElement& first = record.elements.front();
        for (const ScalarsetElement& element : record.elements) {
            // Every element must have as many locations, variables, meta variables and clocks as
            // the first, because compare and exchange pair entry j of b with entry j of c.
            if (element.locations.size() != first.locations.size()
                || element.variables.size() != first.variables.size()
                || element.metaVariables.size() != first.metaVariables.size()
                || element.clocks.size() != first.clocks.size()
                || !allBelow(element.locations, processLocations.size())
                || !allBelow(element.variables, integers) || !allBelow(element.metaVariables, metas)
                || !allBelow(element.clocks, clocks)) {
                return false;
            }
            // Exchanged processes must offer the same local indices.
            for (size_t j = 0; j < element.locations.size(); ++j) {
                if (processLocations[static_cast<size_t>(element.locations[j])].size()
                    != processLocations[static_cast<size_t>(first.locations[j])].size()) {
                    return false;
                }
            }
        }
        return true;
    }

    void SymmetryFilter::prepare()
    {
        std::vector<ScalarsetRecord> kept;
        for (ScalarsetRecord& record : records) {
            if (isConsistent(record)) {
                kept.push_back(std::move(record));
            }
        }
        records = std::move(kept);
        // The permutations are reused on every state and start as 0, 1, ..., size - 1.
        permutations.assign(records.size(), std::vector<int32_t>());
        for (size_t i = 0; i < records.size(); ++i) {
            std::vector<int32_t>& permutation = permutations[i];
            permutation.resize(static_cast<size_t>(records[i].size));
            for (int32_t k = 0; k < records[i].size; ++k) {
                permutation[static_cast<size_t>(k)] = k;
            }
        }
    }

    int SymmetryFilter::compare(const ScalarsetRecord& record, SymbolicState& state, int32_t b,
                                int32_t c) const
    {
        const ScalarsetElement& eb = record.elements[static_cast<size_t>(b)];
        const ScalarsetElement& ec = record.elements[static_cast<size_t>(c)];
        // Locations rank first: with lb = 2 and lc = 0 the answer is -1 and b moves after c, so
        // elements end up in increasing local index.
        for (size_t j = 0; j < eb.locations.size(); ++j) {
            const int32_t lb = state.getLocation(eb.locations[j])->localIndex;
            const int32_t lc = state.getLocation(ec.locations[j])->localIndex;
            if (lb > lc) {
                return -1;
            }
            if (lb < lc) {
                return 1;
            }
        }
        // Element-valued variables hold the element's number offset by the
        // range's lower bound.
        const int32_t vb = record.lower + b;
        const int32_t vc = record.lower + c;
        if (int answer =
                compareValueLists(state.getIntegers(), record.data, eb.variables, ec.variables, vb, vc)) {
            return answer;
        }
        if (int answer = compareValueLists(state.getMetaVariables(), record.metadata, eb.metaVariables,
                                           ec.metaVariables, vb, vc)) {
            return answer;
        }
        // Clocks are compared in the first DBM of the federation only, and not at all when the
        // zone has no DBM or the elements own no clocks.
        const dbm::dbm_node_t* first = state.zone.getList();
        if (first != nullptr && !eb.clocks.empty()) {
            const raw_t* dbm = first->dbm.getEntries();
            const uint32_t dim = state.zone.getDimension();
            for (size_t j = 0; j < eb.clocks.size(); ++j) {
                if (precedes(dbm, dim, eb.clocks[j], ec.clocks[j])) {
                    return 1;
                }
                if (precedes(dbm, dim, ec.clocks[j], eb.clocks[j])) {
                    return -1;
                }
            }
        }
        return 0;
    }

    void SymmetryFilter::exchange(const ScalarsetRecord& record, SymbolicState& state, int32_t b, int32_t c)
    {
        const ScalarsetElement& eb = record.elements[static_cast<size_t>(b)];
        const ScalarsetElement& ec = record.elements[static_cast<size_t>(c)];
        const int32_t vb = record.lower + b;
        const int32_t vc = record.lower + c;
        // Values are renamed before the parallel variables are swapped; the renaming treats every
        // element-valued variable alike, so either order gives the same state.
        int32_t* integers = state.integers.getValues();
        int32_t* metas = state.metas.getValues();
        swapElementValues(integers, record.data, vb, vc);
        swapElementValues(metas, record.metadata, vb, vc);
        for (size_t j = 0; j < eb.locations.size(); ++j) {
            const size_t pb = static_cast<size_t>(eb.locations[j]);
            const size_t pc = static_cast<size_t>(ec.locations[j]);
            // Process pb takes the location with pc's local index from its own list; isConsistent
            // made both lists equally long, so lc is in range.
            const int32_t lb = state.locations[pb]->localIndex;
            const int32_t lc = state.locations[pc]->localIndex;
            state.locations[pb] = processLocations[pb][static_cast<size_t>(lc)];
            state.locations[pc] = processLocations[pc][static_cast<size_t>(lb)];
        }
        for (size_t k = 0; k < eb.variables.size(); ++k) {
            std::swap(integers[eb.variables[k]], integers[ec.variables[k]]);
        }
        for (size_t k = 0; k < eb.metaVariables.size(); ++k) {
            std::swap(metas[eb.metaVariables[k]], metas[ec.metaVariables[k]]);
        }
        if (!state.zone.isEmpty()) {
            for (size_t j = 0; j < eb.clocks.size(); ++j) {
                state.zone.swap_clocks(static_cast<uint32_t>(eb.clocks[j]),
                                       static_cast<uint32_t>(ec.clocks[j]));
            }
        }
    }

    void SymmetryFilter::canonicalise(SymbolicState& state)
    {
        for (size_t r = 0; r < records.size(); ++r) {
            const ScalarsetRecord& record = records[r];
            // P[p] names the element whose contents go to position p; sorting moves only P, and
            // the state stays unchanged until the loop below.
            std::vector<int32_t>& P = permutations[r];
            const int32_t n = record.size;
            // Bidirectional bubble sort: few comparisons for the nearly sorted
            // element orders that successive states mostly have.
            int32_t lo = 1;
            int32_t hi = n;
            // Each round bubbles the greatest element up to hi in a forward pass and the least
            // down to lo in a backward pass, then narrows [lo, hi); a forward pass with no
            // exchange means P is sorted, and with n below 2 no round runs.
            while (lo < hi) {
                bool exchanged = false;
                for (int32_t m = lo; m < hi; ++m) {
                    // Only a strict -1 exchanges, so elements that compare alike keep their order.
                    if (compare(record, state, P[m - 1], P[m]) == -1) {
                        std::swap(P[m - 1], P[m]);
                        exchanged = true;
                    }
                }
                if (!exchanged) {
                    break;
                }
                --hi;
                for (int32_t m = hi - 1; m >= lo; --m) {
                    if (compare(record, state, P[m - 1], P[m]) == -1) {
                        std::swap(P[m - 1], P[m]);
                    }
                }
                ++lo;
            }
            // Position p receives what element P[p] had; P is the identity again at the end.
            for (int32_t p = 0; p < n; ++p) {
                const int32_t b = P[p];
                if (b == p) {
                    continue;
                }
                // Positions before p already hold P[q] = q, so the entry naming p lies after p.
                // For P = [2, 0, 1], p = 0 exchanges 2 and 0, giving [0, 2, 1], since 0's contents
                // now sit at 2; p = 1 exchanges 2 and 1, giving [0, 1, 2], with positions holding
                // the old 2, 0, 1.
                int32_t j = p + 1;
                while (P[j] != p) {
                    ++j;
                }
                exchange(record, state, b, p);
                P[j] = b;
                P[p] = p;
            }
        }
    }

    bool SymmetryFilter::put(successor_t* item)
    {
        // held owns the state until handOver, so a state whose canonicalisation throws is released
        // by held instead of reaching next.
        PooledState held(item->state);
        try {
            canonicalise(*held);
        } catch (...) {
            // Only an unshared copy of the zone can fail: the permutations must
            // be identities for the next state.
            for (std::vector<int32_t>& permutation : permutations) {
                for (size_t k = 0; k < permutation.size(); ++k) {
                    permutation[k] = static_cast<int32_t>(k);
                }
            }
            throw;
        }
        held.handOver();
        // next's answer for the renamed state is this stage's answer.
        return next->put(item);
    }

    bool SymmetryFilter::permutationsAreIdentities() const
    {
        for (const std::vector<int32_t>& permutation : permutations) {
            for (size_t k = 0; k < permutation.size(); ++k) {
                if (permutation[k] != static_cast<int32_t>(k)) {
                    return false;
                }
            }
        }
        return true;
    }

    pipeline::Connectable* newSymmetryFilter()
    {
        return new SymmetryFilter();
    }
}
