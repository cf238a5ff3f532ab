#ifndef ZALMIR_VERIFIER_STAGES_EXTRAPOLATION_INFO_H
#define ZALMIR_VERIFIER_STAGES_EXTRAPOLATION_INFO_H

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <vector>

#include "dbm/dbm.h"
#include "model/expression.h"
#include "model/model_visitor.h"

namespace verifier
{
    /// Order of the difference-constraint set: by i, then j (both unsigned),
    /// then the raw bound (signed).
    struct DifferenceConstraintLess
    {
        bool operator()(const dbm::difference_constraint_t& a, const dbm::difference_constraint_t& b) const;
    };

    using DifferenceConstraintSet = std::set<dbm::difference_constraint_t, DifferenceConstraintLess>;

    /// The constants the clocks are compared with, collected by visiting the
    /// compiled network (invariants, clock guards, updates) or any expression
    /// (a query formula): per clock the greatest constant of a lower bound and
    /// of an upper bound, and every difference constraint that can occur.
    /// A plain value: copied whole, never shared.
    ///
    /// Bounds are plain constants, not raw bounds. BOUND_ARRAY_MINUS_INF
    /// (-1073741823) marks a clock never bounded in that direction; a bound is
    /// never above BOUND_INF_CONSTANT (1073741823), which keeps a clock from
    /// ever being extrapolated (the extrapolation reads both values so).
    ///
    /// Bounds come from the range [lower, upper] that the compiler's range
    /// analysis gives every clock constraint's bound; a range that is too
    /// narrow would make the search drop states, so the analysis must be sound.
    /// Ranges reaching beyond what a clock bound can be (the evaluation refuses
    /// bounds outside [-1073741822, 1073741822]) are read as follows: a bound
    /// vector entry is capped at 1073741823 (never extrapolate), and the
    /// difference constraints are enumerated only for the values an evaluation
    /// can apply, since the others never reach a zone.
    class ExtrapolationInfo : public model::ModelVisitor, public model::ExpressionVisitor
    {
    public:
        /// The most difference constraints one object holds. A constraint whose
        /// bound is a variable contributes one set element per integer value of
        /// its range, per pair of clocks and per direction, so a wide range
        /// could exhaust memory; beyond this limit visitClockExpr throws
        /// RuntimeError "Cannot handle more than 1048576 difference constraints".
        static constexpr uint64_t MAX_DIFFERENCE_CONSTRAINTS = 1048576;

        /// Vectors of ClockInfo::size() entries (at least 1), all minus infinity
        /// but entry 0 of each, which is 0; no difference constraint. Build it
        /// after the model's clocks are declared.
        ExtrapolationInfo();
        ExtrapolationInfo(const ExtrapolationInfo&) = default;
        ExtrapolationInfo& operator=(const ExtrapolationInfo&) = default;
        ~ExtrapolationInfo() override = default;

        void visitSystem(model::System&) override {}
        /// The invariant, when there is one, accepts this object.
        void visitLocation(model::Location& location) override;
        /// The clock guard, then the update, when present, accept this object.
        void visitEdge(model::Edge& edge) override;
        /// Collects every constraint of the conjunction. Throws Bug for a clock
        /// number outside the vectors, RuntimeError beyond
        /// MAX_DIFFERENCE_CONSTRAINTS; what was collected before stays.
        void visitClockExpr(model::ClockExpr& expression) override;

        /// Raises entries 1 .. (the shorter length - 1) to other's and adds
        /// other's difference constraints. Entry 0 never changes. Throws
        /// RuntimeError beyond MAX_DIFFERENCE_CONSTRAINTS.
        void join(const ExtrapolationInfo& other);

        /// Same vectors (length and entries) and the same constraint set.
        bool operator==(const ExtrapolationInfo& other) const;
        bool operator!=(const ExtrapolationInfo& other) const { return !(*this == other); }

        std::vector<int32_t> lowerBounds;  ///< by clock number, reference clock included
        std::vector<int32_t> upperBounds;
        DifferenceConstraintSet differenceConstraints;

    private:
        void raise(std::vector<int32_t>& bounds, int32_t clock, int64_t value);
        void insert(const dbm::difference_constraint_t& constraint);
        /// Inserts {i, j, encode(v)} for v = first .. last, in that order,
        /// skipping the values already inserted for i, j and this encoding.
        template <typename Encode>
        void insertRange(int32_t i, int32_t j, int32_t encoding, int64_t first, int64_t last, Encode encode);

        /// The values v inserted so far for a pair of clocks and an encoding of v
        /// (direction and strictness), as disjoint intervals first -> last. The
        /// copies of a quantified constraint repeat one range by the thousand,
        /// and a range may be tens of thousands of values wide; only what is not
        /// covered yet is inserted. Valid because differenceConstraints only grows.
        std::map<std::array<int32_t, 3>, std::map<int64_t, int64_t>> insertedRanges;
    };

    /// "Maximum lower bounds: " and every lower bound followed by " ", a line;
    /// the same for "Maximum upper bounds: "; "Difference constraints: " and
    /// every constraint (print_constraint) followed by " ", a line. For debugging.
    std::ostream& operator<<(std::ostream& out, const ExtrapolationInfo& info);
}

#endif
