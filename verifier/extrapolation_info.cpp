/*
 * Gathers, for each clock, the greatest constant in a lower-bound table and in an upper-bound
 * table, together with a capped set of difference constraints between clock pairs. A visitor walks
 * location invariants and edge guards and updates down to their clock expressions. visitClockExpr
 * turns each constraint there into raised table entries and inserted constraints. join merges two
 * such infos, operator== compares them and operator<< prints them.
 */
#include "verifier/extrapolation_info.h"

#include <algorithm>
#include <string>

#include "dbm/bound.h"
#include "dbm/extrapolation.h"
#include "dbm/print.h"
#include "model/clock_expression.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/location.h"
#include "model/tables.h"

namespace
{
    /// The bound values a clock constraint can apply (ClockExpr::evaluate
    /// refuses the others).
    constexpr int64_t LEAST_BOUND = -1073741822;
    constexpr int64_t GREATEST_BOUND = 1073741822;
}

bool DifferenceConstraintLess::operator()(const dbm::difference_constraint_t& a,
                                          const dbm::difference_constraint_t& b) const
{
    // Orders by first clock, then second clock, then raw value; indices compare as unsigned, so a
    // negative index sorts after every non-negative one.
    if (a.i != b.i) {
        return static_cast<uint32_t>(a.i) < static_cast<uint32_t>(b.i);
    }
    if (a.j != b.j) {
        return static_cast<uint32_t>(a.j) < static_cast<uint32_t>(b.j);
    }
    return a.value < b.value;
}

ExtrapolationInfo::ExtrapolationInfo()
{
    // At least one entry, so that index 0, the reference clock, exists even without clocks; every
    // other clock starts at BOUND_ARRAY_MINUS_INF, so its first raise replaces it.
    size_t clocks = std::max<size_t>(ClockInfo::size(), 1);
    lowerBounds.assign(clocks, BOUND_ARRAY_MINUS_INF);
    upperBounds.assign(clocks, BOUND_ARRAY_MINUS_INF);
    lowerBounds[0] = 0;
    upperBounds[0] = 0;
}

void ExtrapolationInfo::visitLocation(Location& location)
{
    if (location.invariant) {
        location.invariant->accept(*this);
    }
}

void ExtrapolationInfo::visitEdge(Edge& edge)
{
    if (edge.clockGuard) {
        edge.clockGuard->accept(*this);
    }
    if (edge.update) {
        edge.update->accept(*this);
    }
}

void ExtrapolationInfo::raise(std::vector<int32_t>& bounds, int32_t clock, int64_t value)
{
    if (clock < 0 || static_cast<size_t>(clock) >= bounds.size()) {
        throw Bug("Clock " + std::to_string(clock) + " of a clock constraint is not in the clock table");
    }
    // The value is capped at BOUND_INF_CONSTANT before it is narrowed to 32 bits, and an entry
    // only grows: raising 5 and then 3 leaves 5.
    int32_t capped = static_cast<int32_t>(std::min<int64_t>(value, BOUND_INF_CONSTANT));
    int32_t& entry = bounds[static_cast<size_t>(clock)];
    entry = std::max(entry, capped);
}

void ExtrapolationInfo::insert(const dbm::difference_constraint_t& constraint)
{
    // Past the cap, only constraints already present are accepted, since inserting them changes
    // nothing; a new one throws, which also ends the loops of visitClockExpr over a wide range.
    if (differenceConstraints.size() >= MAX_DIFFERENCE_CONSTRAINTS
        && differenceConstraints.count(constraint) == 0) {
        throw RuntimeError("Cannot handle more than " + std::to_string(MAX_DIFFERENCE_CONSTRAINTS)
                           + " difference constraints");
    }
    differenceConstraints.insert(constraint);
}

void ExtrapolationInfo::visitClockExpr(ClockExpr& expression)
{
    for (const ClockConstraint& constraint : expression.constraints) {
        // 64 bits throughout: -min of INT32_MIN and the range's length do not fit in 32.
        const int64_t lo = constraint.lower;
        const int64_t hi = constraint.upper;
        const int64_t max = std::max(lo, hi);
        const int64_t min = std::min(lo, hi);
        const std::set<int32_t>& left = *constraint.xClocks;
        const std::set<int32_t>& right = *constraint.yClocks;
        // With no left-hand clocks, the right-hand clocks' lower-bound entries take -min; with no
        // right-hand clocks, the left-hand clocks' upper-bound entries take max.
        if (left.empty()) {
            for (int32_t k : right) {
                raise(lowerBounds, k, -min);
            }
            continue;
        }
        if (right.empty()) {
            for (int32_t k : left) {
                raise(upperBounds, k, max);
            }
            continue;
        }
        // In a two-sided constraint, each bound value in the range, clamped to what a clock
        // constraint can apply, becomes its own difference constraint: lo -2 and hi 3 give the six
        // values -2 to 3.
        const int64_t first = std::max(lo, LEAST_BOUND);
        const int64_t last = std::min(hi, GREATEST_BOUND);
        // A non-negative max raises both tables of every left-hand clock; with lo -2 and hi 3 they
        // rise to 3, and below, the right-hand clocks rise to 2.
        if (max >= 0) {
            for (int32_t k : left) {
                raise(lowerBounds, k, max);
                raise(upperBounds, k, max);
            }
            for (int32_t a : left) {
                for (int32_t b : right) {
                    if (a == b) {
                        continue;  // x - x is 0 in every zone: nothing to keep apart
                    }
                    for (int64_t v = first; v <= last; ++v) {
                        // With v 3, the raw value is 6 when strict and 7 otherwise.
                        raw_t raw = static_cast<raw_t>(constraint.strict ? 2 * v : 2 * v + 1);
                        insert(dbm::difference_constraint_t{a, b, raw});
                    }
                }
            }
        }
        if (min <= 0) {
            for (int32_t k : right) {
                raise(lowerBounds, k, -min);
                raise(upperBounds, k, -min);
            }
            for (int32_t a : left) {
                for (int32_t b : right) {
                    if (a == b) {
                        continue;
                    }
                    for (int64_t v = first; v <= last; ++v) {
                        // The mirrored b - a entry puts the added 1 on the other case: with v 3 it
                        // is -5 when strict and -6 otherwise.
                        raw_t raw = static_cast<raw_t>(constraint.strict ? -2 * v + 1 : -2 * v);
                        insert(dbm::difference_constraint_t{b, a, raw});
                    }
                }
            }
        }
    }
}

void ExtrapolationInfo::join(const ExtrapolationInfo& other)
{
    // Entry 0 is skipped, so the reference clock keeps its value, and only clocks both tables have
    // are merged; a throw from insert keeps whatever was merged before it.
    size_t common = std::min(lowerBounds.size(), other.lowerBounds.size());
    for (size_t i = 1; i < common; ++i) {
        lowerBounds[i] = std::max(lowerBounds[i], other.lowerBounds[i]);
        upperBounds[i] = std::max(upperBounds[i], other.upperBounds[i]);
    }
    for (const dbm::difference_constraint_t& constraint : other.differenceConstraints) {
        insert(constraint);
    }
}

bool ExtrapolationInfo::operator==(const ExtrapolationInfo& other) const
{
    if (lowerBounds != other.lowerBounds || upperBounds != other.upperBounds
        || differenceConstraints.size() != other.differenceConstraints.size()) {
        return false;
    }
    // Once the sizes match, elements are compared pairwise in iteration order by equivalence under
    // DifferenceConstraintLess.
    DifferenceConstraintLess less;
    return std::equal(differenceConstraints.begin(), differenceConstraints.end(),
                      other.differenceConstraints.begin(),
                      [&less](const dbm::difference_constraint_t& a, const dbm::difference_constraint_t& b) {
                          return !less(a, b) && !less(b, a);
                      });
}

std::ostream& operator<<(std::ostream& out, const ExtrapolationInfo& info)
{
    out << "Maximum lower bounds: ";
    for (int32_t bound : info.lowerBounds) {
        out << bound << " ";
    }
    out << "\nMaximum upper bounds: ";
    for (int32_t bound : info.upperBounds) {
        out << bound << " ";
    }
    out << "\nDifference constraints: ";
    for (const dbm::difference_constraint_t& constraint : info.differenceConstraints) {
        print_constraint(out, constraint) << " ";
    }
    return out << "\n";
}
