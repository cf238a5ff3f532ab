#ifndef ZALMIR_VERIFIER_STAGES_SYMMETRY_FILTER_H
#define ZALMIR_VERIFIER_STAGES_SYMMETRY_FILTER_H

// Symmetry reduction over scalar sets: states that differ only by a
// permutation of the elements of a scalar set behave alike, so every new
// state is renamed in place into a canonical representative of its class.
// For each scalar set the elements are sorted by what the state holds for
// them (locations of their processes, their variables, meta variables and
// clocks, and which element-valued variables name them), and the state is
// renamed accordingly.
//
// Stage protocol:
//   setProperty(SCALARSET_INFO, ScalarsetInfo*)  copies every record
//   setProperty(SYSTEM, System*)                 the locations of every process by local
//                                                index; throws Bug "Location index mismatch
//                                                in SymmetryFilter" when the location table
//                                                does not list them in order without gaps
//   prepare()                                    identity permutations; a record whose
//                                                element lists are not parallel, or that
//                                                names something outside the system, is
//                                                left out (no reduction is always sound)
//   put(pair)                                    canonicalises pair's state in place;
//                                                answers next's answer
// Other keys are ignored and nothing is passed on. No per-state allocation
// beyond the zone's own copy-on-write when clocks are exchanged.

#include <cstdint>
#include <vector>

#include "compiler/scalarset_info.h"
#include "model/location.h"
#include "verifier/items.h"
#include "verifier/pipeline.h"

namespace model
{
    class SymbolicState;
}

namespace verifier
{
    class SymmetryFilter : public pipeline::AbstractFilter<successor_t, successor_t>
    {
    public:
        SymmetryFilter() = default;
        void setProperty(const char* key, void* value) override;
        void prepare() override;
        bool put(successor_t* item) override;

        /// Renames the state into its canonical form (what put does before passing it on).
        void canonicalise(model::SymbolicState& state);

        /// The records kept after prepare.
        const std::vector<compiler::ScalarsetRecord>& getRecords() const { return records; }
        /// Every permutation is the identity (true after every put).
        bool permutationsAreIdentities() const;

    private:
        /// -1: element b must follow element c; 1: b stays before c; 0: alike.
        int compare(const compiler::ScalarsetRecord& record, model::SymbolicState& state, int32_t b,
                    int32_t c) const;
        /// Exchanges everything elements b and c hold in the state.
        void exchange(const compiler::ScalarsetRecord& record, model::SymbolicState& state, int32_t b,
                      int32_t c);
        bool isConsistent(const compiler::ScalarsetRecord& record) const;

        std::vector<compiler::ScalarsetRecord> records;
        std::vector<std::vector<model::Location*>> processLocations;
        std::vector<std::vector<int32_t>> permutations;
    };

    pipeline::Connectable* newSymmetryFilter();
}

#endif
