// Hot DBM operations of the search at dimensions 4 to 32. Every benchmark
// cycles through a pool of random closed zones so that no single matrix
// trains the branch predictor; the copy into the working matrix is part of
// each iteration, as in the successor computation.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/extrapolation.h"

namespace
{
    constexpr size_t POOL = 64;

    struct Pool
    {
        uint32_t dim;
        std::vector<std::vector<raw_t>> zones;
        std::vector<dbm::difference_constraint_t> guards;  // one per zone, tightening it
        std::vector<int32_t> lower;
        std::vector<int32_t> upper;
    };

    Pool makePool(uint32_t dim)
    {
        std::mt19937 rng(dim);
        Pool pool{dim, {}, {}, std::vector<int32_t>(dim, 0), std::vector<int32_t>(dim, 0)};
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        std::uniform_int_distribution<int32_t> constant(-40, 40);
        std::vector<raw_t> m(dim * dim);
        while (pool.zones.size() < POOL) {
            dbm_init_unbounded(m.data(), dim);
            bool nonEmpty = true;
            for (uint32_t n = 0; n < 2 * dim && nonEmpty; ++n) {
                uint32_t i = clock(rng);
                uint32_t j = clock(rng);
                if (i != j) {
                    nonEmpty =
                        dbm_constrain_one(m.data(), dim, i, j, dbm_bound(constant(rng), rng() % 2 == 0));
                }
            }
            if (!nonEmpty) {
                continue;
            }
            // A guard x_i <= c that cuts the zone without emptying it.
            uint32_t i = 1 + clock(rng) % (dim - 1);
            raw_t upper = m[i * dim];
            raw_t lower = m[i];
            int32_t low = -dbm_raw_constant(lower);
            int32_t high = upper == BOUND_INF ? low + 20 : dbm_raw_constant(upper);
            pool.guards.push_back({static_cast<int32_t>(i), 0, dbm_bound_le(low + (high - low) / 2)});
            pool.zones.push_back(m);
        }
        for (uint32_t k = 1; k < dim; ++k) {
            pool.lower[k] = static_cast<int32_t>(rng() % 30);
            pool.upper[k] = static_cast<int32_t>(rng() % 30);
        }
        return pool;
    }

    const Pool& poolFor(uint32_t dim)
    {
        static std::vector<Pool> pools;
        for (const Pool& p : pools) {
            if (p.dim == dim) {
                return p;
            }
        }
        pools.push_back(makePool(dim));
        return pools.back();
    }

    /// Each iteration copies the next pool zone into the working matrix and
    /// runs step(work, dim, pool, k) on it (k: the zone's index in the pool).
    template <class Step>
    void onCopies(benchmark::State& state, Step step)
    {
        const uint32_t dim = static_cast<uint32_t>(state.range(0));
        const Pool& pool = poolFor(dim);
        std::vector<raw_t> work(dim * dim);
        size_t n = 0;
        for (auto _ : state) {
            size_t k = n++ % POOL;
            std::memcpy(work.data(), pool.zones[k].data(), dim * dim * sizeof(raw_t));
            step(work.data(), dim, pool, k);
            benchmark::ClobberMemory();
        }
    }

    void BM_dbm_close_all(benchmark::State& state)
    {
        onCopies(state, [](raw_t* work, uint32_t dim, const Pool&, size_t) {
            work[dim] = BOUND_INF;  // loosen one upper bound so closure has work to redo
            benchmark::DoNotOptimize(dbm_close_all(work, dim));
        });
    }

    void BM_dbm_constrain_one(benchmark::State& state)
    {
        onCopies(state, [](raw_t* work, uint32_t dim, const Pool& pool, size_t k) {
            const dbm::difference_constraint_t& g = pool.guards[k];
            benchmark::DoNotOptimize(dbm_constrain_one(work, dim, g.i, g.j, g.value));
        });
    }

    void BM_dbm_delay_constrain_many(benchmark::State& state)
    {
        onCopies(state, [](raw_t* work, uint32_t dim, const Pool& pool, size_t k) {
            dbm_delay(work, dim);
            const dbm::difference_constraint_t guards[2] = {pool.guards[k], pool.guards[(k + 1) % POOL]};
            benchmark::DoNotOptimize(dbm_constrain_many(work, dim, guards, 2));
        });
    }

    void BM_dbm_compare(benchmark::State& state)
    {
        const uint32_t dim = static_cast<uint32_t>(state.range(0));
        const Pool& pool = poolFor(dim);
        // Each zone against its own delay: the scan runs to the end.
        std::vector<std::vector<raw_t>> delayed = pool.zones;
        for (std::vector<raw_t>& m : delayed) {
            dbm_delay(m.data(), dim);
        }
        size_t n = 0;
        for (auto _ : state) {
            size_t k = n++ % POOL;
            benchmark::DoNotOptimize(dbm_compare(pool.zones[k].data(), delayed[k].data(), dim));
        }
    }

    void BM_dbm_extrapolate_lu(benchmark::State& state)
    {
        onCopies(state, [](raw_t* work, uint32_t dim, const Pool& pool, size_t) {
            dbm_extrapolate_lu(work, dim, pool.lower.data(), pool.upper.data());
        });
    }

    /// The dimensions every benchmark runs at.
    void dimensions(benchmark::internal::Benchmark* benchmark)
    {
        for (int dim : {4, 8, 16, 32}) {
            benchmark->Arg(dim);
        }
    }
}

BENCHMARK(BM_dbm_close_all)->Apply(dimensions);
BENCHMARK(BM_dbm_constrain_one)->Apply(dimensions);
BENCHMARK(BM_dbm_delay_constrain_many)->Apply(dimensions);
BENCHMARK(BM_dbm_compare)->Apply(dimensions);
BENCHMARK(BM_dbm_extrapolate_lu)->Apply(dimensions);
