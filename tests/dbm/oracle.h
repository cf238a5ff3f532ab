#ifndef ZALMIR_TESTS_DBM_ORACLE_H
#define ZALMIR_TESTS_DBM_ORACLE_H

// Test-only truth for clock zones. It uses none of the library's DBM code:
// the raw-bound encoding, membership and closure are written out again here
// in their plainest form, so that a fault in the library cannot hide itself.
//
// Conventions
// - Matrices are the library's layout: dim x dim row-major raw bounds,
//   [i][j] bounds x_i - x_j, "<= c" is 2c+1, "< c" is 2c, oracle::INF none.
// - Valuations are int32_t arrays of dim values in TICKS (1/8 time units);
//   v[0] is the reference clock and always 0. The grid of forEachPoint uses
//   quarter steps (2 ticks), which separates every region of up to three
//   clocks; eighth steps (1 tick) are left free for existential checks such
//   as "some delay t leads into the zone".
//
// API
//   le(c), lt(c)                      raw bound "<= c", "< c"
//   holds(raw, diffTicks)             x_i - x_j == diffTicks/8 satisfies raw
//   contains(m, dim, v)               v satisfies every entry of m
//   satisfies(constraints, v)         v satisfies every Constraint
//   close(m, dim)                     plain Floyd-Warshall; false when a
//                                     negative cycle makes it empty
//   isClosedNonEmpty(m, dim)          m equals its own closure, diagonal <= 0
//   subsetOf(a, b, dim)               exact inclusion of non-empty zones: no
//                                     point of a violates a bound of b
//   coveredBy(a, cover, dim)          exact: zone a lies in the union of the
//                                     zones of cover
//   unbounded(dim)                    every clock >= 0, nothing else
//   forEachPoint(dim, maxValue, f)    f(v) for every quarter-grid valuation
//                                     with clocks in [0, maxValue]
//   firstDifference(dim, maxValue, a, b) the first grid point where the
//                                     predicates a and b disagree, as text
//                                     ("" when they agree everywhere)
//   randomZone(rng, dim, maxConstant) a random closed non-empty zone with
//                                     constants in [-maxConstant, maxConstant]
//   toText(m, dim), toText(v, dim)    for failure messages

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace oracle
{
    constexpr int32_t INF = 0x7ffffffe;
    constexpr int32_t TICKS = 8;
    constexpr int32_t GRID_STEP = 2;

    /// x_i - x_j bounded by raw.
    struct Constraint
    {
        int32_t i;
        int32_t j;
        int32_t raw;
    };

    typedef std::vector<int32_t> Matrix;
    typedef std::vector<int32_t> Valuation;

    inline int32_t le(int32_t c)
    {
        return 2 * c + 1;
    }
    inline int32_t lt(int32_t c)
    {
        return 2 * c;
    }

    /// Does a difference of diffTicks / TICKS satisfy the raw bound?
    inline bool holds(int32_t raw, int64_t diffTicks)
    {
        if (raw == INF) {
            return true;
        }
        bool strict = (raw % 2) == 0;
        int64_t c = strict ? raw / 2 : (static_cast<int64_t>(raw) - 1) / 2;
        int64_t limit = c * TICKS;
        return strict ? diffTicks < limit : diffTicks <= limit;
    }

    inline bool contains(const int32_t* m, uint32_t dim, const int32_t* v)
    {
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (!holds(m[i * dim + j], static_cast<int64_t>(v[i]) - v[j])) {
                    return false;
                }
            }
        }
        return true;
    }

    inline bool contains(const Matrix& m, uint32_t dim, const int32_t* v)
    {
        return contains(m.data(), dim, v);
    }

    inline bool satisfies(const std::vector<Constraint>& constraints, const int32_t* v)
    {
        for (const Constraint& c : constraints) {
            if (!holds(c.raw, static_cast<int64_t>(v[c.i]) - v[c.j])) {
                return false;
            }
        }
        return true;
    }

    /// Path bound through two raw bounds.
    inline int32_t pathBound(int32_t a, int32_t b)
    {
        if (a == INF || b == INF) {
            return INF;
        }
        bool weak = (a % 2 != 0) && (b % 2 != 0);
        int64_t ca = (a % 2 == 0) ? a / 2 : (static_cast<int64_t>(a) - 1) / 2;
        int64_t cb = (b % 2 == 0) ? b / 2 : (static_cast<int64_t>(b) - 1) / 2;
        return static_cast<int32_t>(2 * (ca + cb) + (weak ? 1 : 0));
    }

    /// Floyd-Warshall over all pivots. Returns false when the zone is empty.
    inline bool close(int32_t* m, uint32_t dim)
    {
        for (uint32_t k = 0; k < dim; ++k) {
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    int32_t through = pathBound(m[i * dim + k], m[k * dim + j]);
                    if (through < m[i * dim + j]) {
                        m[i * dim + j] = through;
                    }
                }
            }
        }
        for (uint32_t i = 0; i < dim; ++i) {
            if (m[i * dim + i] < 1) {
                return false;
            }
        }
        return true;
    }

    inline bool close(Matrix& m, uint32_t dim)
    {
        return close(m.data(), dim);
    }

    inline bool isClosedNonEmpty(const int32_t* m, uint32_t dim)
    {
        Matrix copy(m, m + static_cast<size_t>(dim) * dim);
        if (!close(copy, dim)) {
            return false;
        }
        for (uint32_t i = 0; i < dim; ++i) {
            if (m[i * dim + i] != 1) {
                return false;
            }
        }
        return std::equal(copy.begin(), copy.end(), m);
    }

    inline bool isClosedNonEmpty(const Matrix& m, uint32_t dim)
    {
        return isClosedNonEmpty(m.data(), dim);
    }

    /// Every point of a satisfies b: for each finite bound of b, a together
    /// with the complement of that bound (x_j - x_i bounded by 1 - raw) is
    /// empty. Exact, unlike a comparison on a finite grid of points.
    inline bool subsetOf(const Matrix& a, const Matrix& b, uint32_t dim)
    {
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                int32_t raw = b[i * dim + j];
                if (i == j || raw == INF) {
                    continue;
                }
                Matrix outside = a;
                outside[j * dim + i] = std::min(outside[j * dim + i], 1 - raw);
                if (close(outside, dim)) {
                    return false;
                }
            }
        }
        return true;
    }

    /// Exact: every point of zone a lies in some zone of cover[from..]. The
    /// part of a outside cover[t] is the union, over the finite bounds of
    /// cover[t], of a with that bound negated; each part must be covered by
    /// the remaining zones.
    inline bool coveredBy(const Matrix& a, const std::vector<Matrix>& cover, uint32_t dim, size_t from = 0)
    {
        if (from == cover.size()) {
            return false;  // a is non-empty here
        }
        const Matrix& c = cover[from];
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                if (i == j || c[i * dim + j] == INF) {
                    continue;
                }
                Matrix outside = a;
                outside[j * dim + i] = std::min(outside[j * dim + i], 1 - c[i * dim + j]);
                if (close(outside, dim) && !coveredBy(outside, cover, dim, from + 1)) {
                    return false;
                }
            }
        }
        return true;
    }

    inline Matrix unbounded(uint32_t dim)
    {
        Matrix m(static_cast<size_t>(dim) * dim, INF);
        for (uint32_t k = 0; k < dim; ++k) {
            m[k] = 1;
            m[k * dim + k] = 1;
        }
        return m;
    }

    /// Calls f(const int32_t* v) for every valuation with v[0] = 0 and every
    /// clock on the quarter grid of [0, maxValue].
    template <class F>
    void forEachPoint(uint32_t dim, int32_t maxValue, F f)
    {
        if (dim == 0) {
            return;
        }
        Valuation v(dim, 0);
        int32_t top = maxValue * TICKS;
        while (true) {
            f(static_cast<const int32_t*>(v.data()));
            uint32_t k = 1;
            while (k < dim && v[k] + GRID_STEP > top) {
                v[k] = 0;
                ++k;
            }
            if (k >= dim) {
                return;
            }
            v[k] += GRID_STEP;
        }
    }

    inline std::string toText(const int32_t* v, uint32_t dim)
    {
        std::ostringstream out;
        out << "(";
        for (uint32_t k = 1; k < dim; ++k) {
            out << (k > 1 ? ", " : "") << "x" << k << "=" << static_cast<double>(v[k]) / TICKS;
        }
        out << ")";
        return out.str();
    }

    inline std::string toText(const Matrix& m, uint32_t dim)
    {
        std::ostringstream out;
        for (uint32_t i = 0; i < dim; ++i) {
            for (uint32_t j = 0; j < dim; ++j) {
                int32_t r = m[i * dim + j];
                if (r == INF) {
                    out << "  inf";
                } else {
                    out << ((r % 2 != 0) ? " <=" : "  <")
                        << ((r % 2 == 0) ? r / 2 : (static_cast<int64_t>(r) - 1) / 2);
                }
            }
            out << "\n";
        }
        return out.str();
    }

    /// The first grid point where the predicates disagree, "" when none.
    template <class A, class B>
    std::string firstDifference(uint32_t dim, int32_t maxValue, A a, B b)
    {
        std::string found;
        forEachPoint(dim, maxValue, [&](const int32_t* v) {
            if (found.empty()) {
                bool inA = a(v);
                bool inB = b(v);
                if (inA != inB) {
                    found = toText(v, dim) + (inA ? " only in the first" : " only in the second");
                }
            }
        });
        return found;
    }

    /// A random closed, non-empty zone: random upper, lower and diagonal
    /// bounds (sometimes equalities) with constants in [-maxConstant,
    /// maxConstant], each kept only when the zone stays non-empty.
    inline Matrix randomZone(std::mt19937& rng, uint32_t dim, int32_t maxConstant)
    {
        Matrix m = unbounded(dim);
        if (dim < 2) {
            return m;
        }
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        std::uniform_int_distribution<int32_t> constant(-maxConstant, maxConstant);
        std::uniform_int_distribution<uint32_t> count(0, 2 * dim);
        std::uniform_int_distribution<int32_t> coin(0, 5);
        uint32_t n = count(rng);
        for (uint32_t t = 0; t < n; ++t) {
            uint32_t i = clock(rng);
            uint32_t j = clock(rng);
            if (i == j) {
                continue;
            }
            int32_t c = constant(rng);
            int32_t pick = coin(rng);
            Matrix next = m;
            if (pick == 0) {
                // an equality x_i - x_j == c
                next[i * dim + j] = std::min(next[i * dim + j], le(c));
                next[j * dim + i] = std::min(next[j * dim + i], le(-c));
            } else {
                int32_t raw = (pick % 2 == 0) ? lt(c) : le(c);
                next[i * dim + j] = std::min(next[i * dim + j], raw);
            }
            if (close(next, dim)) {
                m = next;
            }
        }
        return m;
    }
}

#endif
