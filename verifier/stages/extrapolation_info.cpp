/*
 * Collects, per clock, the greatest constants of lower and upper bounds and every possible
 * difference constraint from the constraints it is shown. visitLocation and visitEdge hand
 * invariants, guards and updates to visitClockExpr, which turns each constraint into raise calls
 * and insertRange calls. insertRange remembers, per clock pair and encoding, which bound values
 * are already in, so repeated ranges cost nothing. join merges a second collection into this one,
 * and equality and printing compare or show the result.
 */
#include "verifier/stages/extrapolation_info.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "dbm/bound.h"
#include "dbm/extrapolation.h"
#include "dbm/print.h"
#include "model/clock_expression.h"
#include "model/edge.h"
#include "model/exceptions.h"
#include "model/location.h"
#include "model/tables.h"

using model::Bug;
using model::ClockConstraint;
using model::ClockExpr;
using model::ClockInfo;
using model::Edge;
using model::Location;
using model::RuntimeError;

namespace verifier
{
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
        if (a.i != b.i) {
            // The unsigned cast orders any negative clock number after all non-negative ones.
            return static_cast<uint32_t>(a.i) < static_cast<uint32_t>(b.i);
        }
        if (a.j != b.j) {
            return static_cast<uint32_t>(a.j) < static_cast<uint32_t>(b.j);
        }
        return a.value < b.value;
    }

    ExtrapolationInfo::ExtrapolationInfo()
    {
        // The max with 1 keeps entry 0 for the reference clock even when no clock is declared.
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
        // Capping keeps an oversized range from overflowing int32. For example, -min of INT32_MIN
        // is 2147483648 and becomes 1073741823. Entries only ever grow, so a smaller value changes
        // nothing.
        int32_t capped = static_cast<int32_t>(std::min<int64_t>(value, BOUND_INF_CONSTANT));
        int32_t& entry = bounds[static_cast<size_t>(clock)];
        entry = std::max(entry, capped);
    }

    void ExtrapolationInfo::insert(const dbm::difference_constraint_t& constraint)
    {
        // Only a new element counts against the limit. A duplicate is accepted even when the set
        // is full.
        if (differenceConstraints.size() >= MAX_DIFFERENCE_CONSTRAINTS
            && differenceConstraints.count(constraint) == 0) {
            throw RuntimeError("Cannot handle more than " + std::to_string(MAX_DIFFERENCE_CONSTRAINTS)
                               + " difference constraints");
        }
        differenceConstraints.insert(constraint);
    }

    template <typename Encode>
    void ExtrapolationInfo::insertRange(int32_t i, int32_t j, int32_t encoding, int64_t first, int64_t last,
                                        Encode encode)
    {
        if (first > last) {
            return;
        }
        // Values of one clock pair under the strict and non-strict encodings give different raw
        // bounds, so each encoding gets its own coverage map.
        std::map<int64_t, int64_t>& covered = insertedRanges[{i, j, encoding}];
        int64_t v = first;
        auto next = covered.upper_bound(first);
        // Skips past the interval that already contains first. With covered {0 -> 10} and first 5,
        // v becomes 11.
        if (next != covered.begin() && std::prev(next)->second >= v) {
            v = std::prev(next)->second + 1;
        }
        while (v <= last) {
            // Fills only the gap that ends just before the next covered interval starts.
            const int64_t gapEnd = next == covered.end() ? last : std::min(last, next->first - 1);
            for (; v <= gapEnd; ++v) {
                insert(dbm::difference_constraint_t{i, j, encode(v)});
            }
            if (next == covered.end()) {
                break;
            }
            // Jumps past that interval, whose values are already in the set.
            v = std::max(v, next->second + 1);
            ++next;
        }
        // Recorded only once every value is in: a throw leaves the range uncovered.
        int64_t low = first;
        int64_t high = last;
        auto at = covered.upper_bound(low);
        // Merges with a preceding interval that overlaps or touches. With covered {0 -> 10} and
        // range 11..20, the result is the single entry {0 -> 20}.
        if (at != covered.begin() && std::prev(at)->second >= low - 1) {
            --at;
            low = at->first;
            high = std::max(high, at->second);
            at = covered.erase(at);
        }
        // Absorbs every following interval that starts at or before high + 1.
        while (at != covered.end() && at->first <= high + 1) {
            high = std::max(high, at->second);
            at = covered.erase(at);
        }
        covered.emplace(low, high);
    }

    void ExtrapolationInfo::visitClockExpr(ClockExpr& expression)
    {
        for (const ClockConstraint& constraint : expression.constraints) {
            // 64 bits throughout: -min of INT32_MIN and the range's length do not fit in 32.
            const int64_t lo = constraint.lower;
            const int64_t hi = constraint.upper;
            // The order of lower and upper is not assumed, so both extremes are taken explicitly.
            const int64_t max = std::max(lo, hi);
            const int64_t min = std::min(lo, hi);
            const std::set<int32_t>& left = *constraint.xClocks;
            const std::set<int32_t>& right = *constraint.yClocks;
            // With no left clocks, the constraint bounds only the right clocks from below. Its
            // constant is -min, the largest value of the negated bound.
            if (left.empty()) {
                for (int32_t k : right) {
                    raise(lowerBounds, k, -min);
                }
                continue;
            }
            // With no right clocks, the constraint bounds only the left clocks from above, at most
            // max.
            if (right.empty()) {
                for (int32_t k : left) {
                    raise(upperBounds, k, max);
                }
                continue;
            }
            // Clamped to the bounds an evaluation can apply. When the clamped first exceeds last,
            // insertRange adds nothing.
            const int64_t first = std::max(lo, LEAST_BOUND);
            const int64_t last = std::min(hi, GREATEST_BOUND);
            // A non-negative bound value can occur, so a - b <= v (or < v) is recorded for each
            // value. For v = 3 the raw bound is 6 when strict and 7 otherwise.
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
                        const bool strict = constraint.strict;
                        insertRange(a, b, strict ? 0 : 1, first, last, [strict](int64_t v) {
                            return static_cast<raw_t>(strict ? 2 * v : 2 * v + 1);
                        });
                    }
                }
            }
            // A non-positive value can occur, so the negation b - a is recorded as well. For v = 3
            // the raw bound is -5 when strict and -6 otherwise. Encodings 2 and 3 keep these
            // ranges apart from the forward ones of the same pair.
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
                        const bool strict = constraint.strict;
                        insertRange(b, a, strict ? 2 : 3, first, last, [strict](int64_t v) {
                            return static_cast<raw_t>(strict ? -2 * v + 1 : -2 * v);
                        });
                    }
                }
            }
        }
    }

    void ExtrapolationInfo::join(const ExtrapolationInfo& other)
    {
        size_t common = std::min(lowerBounds.size(), other.lowerBounds.size());
        // Starting at 1 leaves the reference clock's entry at 0. Entries beyond the shorter vector
        // are left as they are.
        for (size_t i = 1; i < common; ++i) {
            lowerBounds[i] = std::max(lowerBounds[i], other.lowerBounds[i]);
            upperBounds[i] = std::max(upperBounds[i], other.upperBounds[i]);
        }
        // If insert throws here, the bounds merged above stay merged.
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
        DifferenceConstraintLess less;
        // Elements are matched by equivalence under the set's order, the same test the set itself
        // uses, rather than by a member-wise equality.
        return std::equal(
            differenceConstraints.begin(), differenceConstraints.end(), other.differenceConstraints.begin(),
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
}
