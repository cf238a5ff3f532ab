#ifndef ZALMIR_TESTS_DBM_FED_FIXTURES_H
#define ZALMIR_TESTS_DBM_FED_FIXTURES_H

// Test-only helpers shared by the federation and DBM handle tests: building
// federations from oracle matrices and reading them back, the well-formedness
// check every federation operation must pass, an exact cover test and random
// zone lists. The truth itself stays in oracle.h.
//
// API
//   zoneOf(dim, constraints)          closure of the unbounded zone with the
//                                     constraints (expects it non-empty)
//   fedOf(dim, zones)                 a federation listing zones in order
//   zonesOf(fed), wordsOf(fed)        its matrices / handle words, in order
//   zonesContain(zones, dim, v)       v lies in one of the zones
//   expectWellFormed(fed)             count matches the list, every DBM is
//                                     closed, non-empty, of fed's dimension
//   covered(a, cover, dim)            exact: zone a lies in the union of cover
//   randomZones(rng, dim, maxConstant, most)  1..most random zones
//   Snapshot, snapshot(fed), expectUnchanged(before, fed)
//                                     a shared body must not change
//   interval(lower, upper)            the one-clock zone of two raw bounds
//   describe(zones, dim)              for failure messages

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dbm/dbm_ref.h"
#include "dbm/fed.h"
#include "dbm/fed_internal.h"
#include "tests/dbm/oracle.h"

namespace fixtures
{
    using oracle::Matrix;

    typedef std::vector<Matrix> Zones;

    /// The closure of the unbounded zone of dim with the given constraints.
    inline Matrix zoneOf(uint32_t dim, const std::vector<oracle::Constraint>& constraints)
    {
        Matrix m = oracle::unbounded(dim);
        for (const oracle::Constraint& c : constraints) {
            m[c.i * dim + c.j] = std::min(m[c.i * dim + c.j], c.raw);
        }
        EXPECT_TRUE(oracle::close(m, dim));
        return m;
    }

    /// A federation whose list holds the zones in the given order (duplicates kept).
    inline dbm::fed_t fedOf(uint32_t dim, const Zones& zones)
    {
        dbm::fed_t fed(dim);
        for (size_t k = zones.size(); k-- > 0;) {
            fed.push_node(dbm::allocNode(dbm::dbm_ref_t(zones[k].data(), dim), nullptr));
        }
        return fed;
    }

    inline Zones zonesOf(const dbm::fed_t& fed)
    {
        Zones zones;
        uint32_t n = fed.getDimension() * fed.getDimension();
        for (const dbm::dbm_node_t* node = fed.getList(); node != nullptr; node = node->next) {
            zones.emplace_back(node->dbm.getEntries(), node->dbm.getEntries() + n);
        }
        return zones;
    }

    inline std::vector<uintptr_t> wordsOf(const dbm::fed_t& fed)
    {
        std::vector<uintptr_t> words;
        for (const dbm::dbm_node_t* node = fed.getList(); node != nullptr; node = node->next) {
            words.push_back(node->dbm.getWord());
        }
        return words;
    }

    inline bool zonesContain(const Zones& zones, uint32_t dim, const int32_t* v)
    {
        for (const Matrix& z : zones) {
            if (oracle::contains(z, dim, v)) {
                return true;
            }
        }
        return false;
    }

    /// The body is consistent: count matches the list, every DBM is closed,
    /// non-empty and of the body's dimension.
    inline void expectWellFormed(const dbm::fed_t& fed)
    {
        uint32_t n = 0;
        for (const dbm::dbm_node_t* node = fed.getList(); node != nullptr; node = node->next, ++n) {
            ASSERT_FALSE(node->dbm.isEmpty());
            ASSERT_EQ(node->dbm.getDimension(), fed.getDimension());
            ASSERT_TRUE(oracle::isClosedNonEmpty(node->dbm.getEntries(), fed.getDimension()));
        }
        ASSERT_EQ(n, fed.size());
    }

    /// Exact: every point of zone a lies in some zone of cover (oracle.h).
    inline bool covered(const Matrix& a, const Zones& cover, uint32_t dim)
    {
        return oracle::coveredBy(a, cover, dim);
    }

    /// Between 1 and most random zones with constants in [-maxConstant, maxConstant].
    inline Zones randomZones(std::mt19937& rng, uint32_t dim, int32_t maxConstant, uint32_t most)
    {
        std::uniform_int_distribution<uint32_t> count(1, most);
        Zones zones;
        for (uint32_t n = count(rng); n > 0; --n) {
            zones.push_back(oracle::randomZone(rng, dim, maxConstant));
        }
        return zones;
    }

    /// What another holder of a shared body sees: handle words, matrices, hash.
    struct Snapshot
    {
        std::vector<uintptr_t> words;
        Zones zones;
        uint32_t hash;
    };

    inline Snapshot snapshot(const dbm::fed_t& fed)
    {
        return {wordsOf(fed), zonesOf(fed), fed.hash()};
    }

    inline void expectUnchanged(const Snapshot& before, const dbm::fed_t& fed)
    {
        EXPECT_EQ(before.words, wordsOf(fed));
        EXPECT_EQ(before.zones, zonesOf(fed));
        EXPECT_EQ(before.hash, fed.hash());
    }

    /// The zone of one clock x1 with raw bounds x0 - x1 <= lower, x1 - x0 <= upper.
    inline Matrix interval(int32_t lower, int32_t upper)
    {
        return {oracle::le(0), lower, upper, oracle::le(0)};
    }

    inline std::string describe(const Zones& zones, uint32_t dim)
    {
        std::string text;
        for (const Matrix& z : zones) {
            text += oracle::toText(z, dim) + "--\n";
        }
        return text;
    }
}

#endif
