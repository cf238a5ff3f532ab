#ifndef ZALMIR_TESTS_VERIFIER_CLOCK_REGION_H
#define ZALMIR_TESTS_VERIFIER_CLOCK_REGION_H

// Clock regions, the classical finite partition of clock valuations for
// constants up to a maximal constant M: per clock its integer part (0 to M,
// or "above M"), whether its fractional part is zero, and the order of the
// non-zero fractional parts among the clocks not above M (equal fractions
// share a rank). Valuations of one region satisfy the same atoms x ~ c with
// c <= M and reach the same regions by delay and reset, so a graph over
// regions answers dense-time questions exactly. Shares nothing with the
// engine's zones; no diagonal constraints.

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace region_test
{
    /// The comparison of an atom: clock (or value) op bound.
    enum class Compare
    {
        LESS,
        AT_MOST,
        GREATER,
        AT_LEAST,
        EQUAL
    };

    inline const char* compareText(Compare op)
    {
        static const char* const texts[] = {" < ", " <= ", " > ", " >= ", " == "};
        return texts[static_cast<int>(op)];
    }

    /// An integer compared exactly.
    inline bool compareValues(int value, Compare op, int bound)
    {
        switch (op) {
        case Compare::LESS:
            return value < bound;
        case Compare::AT_MOST:
            return value <= bound;
        case Compare::GREATER:
            return value > bound;
        case Compare::AT_LEAST:
            return value >= bound;
        default:
            return value == bound;
        }
    }

    /// clock op bound, with 0 <= bound.
    struct ClockAtom
    {
        int clock;
        Compare op;
        int bound;
    };

    class ClockRegion
    {
    public:
        /// Every clock at 0. Requires: 1 <= clocks <= 4, 0 <= maxConstant <= 6.
        ClockRegion(int clocks, int maxConstant)
            : maxConstant(maxConstant), integer(static_cast<size_t>(clocks), 0),
              rank(static_cast<size_t>(clocks), 0)
        {
            if (clocks < 1 || clocks > 4 || maxConstant < 0 || maxConstant > 6) {
                throw std::invalid_argument("ClockRegion: clocks 1 to 4, constants 0 to 6");
            }
        }

        int clocks() const { return static_cast<int>(integer.size()); }

        bool above(int clock) const { return integer[static_cast<size_t>(clock)] > maxConstant; }

        /// Every clock above M: the one region that is its own time successor.
        bool allAbove() const
        {
            for (int c = 0; c < clocks(); ++c) {
                if (!above(c)) {
                    return false;
                }
            }
            return true;
        }

        /// The standard time successor: the clocks with fractional part zero
        /// get the smallest non-zero one (those at M go above M); when there
        /// are none, the clocks with the largest fractional part reach the next
        /// integer. All above M: the region itself.
        ClockRegion delayed() const
        {
            ClockRegion next = *this;
            bool someAtInteger = false;
            for (int c = 0; c < clocks(); ++c) {
                someAtInteger = someAtInteger || (!above(c) && rank[static_cast<size_t>(c)] == 0);
            }
            if (someAtInteger) {
                for (size_t c = 0; c < integer.size(); ++c) {
                    if (next.above(static_cast<int>(c))) {
                        continue;
                    }
                    if (rank[c] > 0) {
                        ++next.rank[c];
                    } else if (integer[c] == maxConstant) {
                        next.integer[c] = static_cast<int8_t>(maxConstant + 1);
                    } else {
                        next.rank[c] = 1;
                    }
                }
            } else {
                int8_t largest = 0;
                for (size_t c = 0; c < integer.size(); ++c) {
                    if (!above(static_cast<int>(c))) {
                        largest = std::max(largest, rank[c]);
                    }
                }
                for (size_t c = 0; c < integer.size(); ++c) {
                    if (!above(static_cast<int>(c)) && rank[c] == largest) {
                        ++next.integer[c];  // below M with a fraction: at most M now
                        next.rank[c] = 0;
                    }
                }
            }
            next.compactRanks();
            return next;
        }

        /// The region with clock set to 0.
        ClockRegion reset(int clock) const
        {
            ClockRegion next = *this;
            next.integer[static_cast<size_t>(clock)] = 0;
            next.rank[static_cast<size_t>(clock)] = 0;
            next.compactRanks();
            return next;
        }

        /// The truth of atom on every valuation of the region. Requires:
        /// atom.bound <= M.
        bool satisfies(const ClockAtom& atom) const
        {
            if (atom.bound > maxConstant || atom.bound < 0) {
                throw std::invalid_argument("ClockRegion: an atom's bound above the maximal constant");
            }
            if (above(atom.clock)) {
                return atom.op == Compare::GREATER || atom.op == Compare::AT_LEAST;
            }
            const int whole = integer[static_cast<size_t>(atom.clock)];
            if (rank[static_cast<size_t>(atom.clock)] == 0) {
                return compareValues(whole, atom.op, atom.bound);
            }
            // whole < value < whole + 1, and whole + 1 <= bound or bound <= whole.
            switch (atom.op) {
            case Compare::LESS:
            case Compare::AT_MOST:
                return whole < atom.bound;
            case Compare::GREATER:
            case Compare::AT_LEAST:
                return whole >= atom.bound;
            default:
                return false;
            }
        }

        /// A number that tells regions of one clock count and constant apart.
        uint32_t key() const
        {
            uint32_t k = 0;
            for (size_t c = 0; c < integer.size(); ++c) {
                k = k * 8 + static_cast<uint32_t>(integer[c]);
                k = k * 8 + static_cast<uint32_t>(rank[c]);
            }
            return k;
        }
        bool operator==(const ClockRegion& o) const { return integer == o.integer && rank == o.rank; }

        /// "x = 0, 1 < y < 2, z > 3; frac y < frac z" with the given clock names.
        std::string text(const std::vector<std::string>& names) const
        {
            std::ostringstream out;
            for (size_t c = 0; c < integer.size(); ++c) {
                out << (c == 0 ? "" : ", ");
                if (above(static_cast<int>(c))) {
                    out << names[c] << " > " << maxConstant;
                } else if (rank[c] == 0) {
                    out << names[c] << " = " << int(integer[c]);
                } else {
                    out << int(integer[c]) << " < " << names[c] << " < " << int(integer[c]) + 1;
                }
            }
            std::string order;
            for (int8_t r = 1; r <= static_cast<int8_t>(integer.size()); ++r) {
                std::string same;
                for (size_t c = 0; c < integer.size(); ++c) {
                    if (!above(static_cast<int>(c)) && rank[c] == r) {
                        same += (same.empty() ? "frac " : " = frac ") + names[c];
                    }
                }
                if (!same.empty()) {
                    order += (order.empty() ? "" : " < ") + same;
                }
            }
            if (order.find('<') != std::string::npos || order.find('=') != std::string::npos) {
                out << "; " << order;
            }
            return out.str();
        }

    private:
        /// Non-zero ranks of the clocks not above M become 1, 2, ... in their
        /// order; the others 0.
        void compactRanks()
        {
            std::set<int8_t> used;
            for (size_t c = 0; c < integer.size(); ++c) {
                if (above(static_cast<int>(c))) {
                    rank[c] = 0;
                } else if (rank[c] > 0) {
                    used.insert(rank[c]);
                }
            }
            for (size_t c = 0; c < integer.size(); ++c) {
                if (rank[c] > 0) {
                    rank[c] = static_cast<int8_t>(1 + std::distance(used.begin(), used.find(rank[c])));
                }
            }
        }

        int maxConstant;
        std::vector<int8_t> integer;  ///< 0 to M, M + 1 for above M
        std::vector<int8_t> rank;     ///< 0: fraction zero (or above M); else the fraction's rank from 1
    };
}

#endif
