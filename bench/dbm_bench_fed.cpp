// Federation cases of dbm_bench: the costs the search pays per state for
// copy-on-write, successor computation on one-DBM zones, and union.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "dbm/dbm.h"
#include "dbm/dbm_ref.h"
#include "dbm/fed.h"

namespace
{
    /// lower <= x1 <= upper, every other clock x_k in [x1 - 2k, x1 + 3].
    std::vector<raw_t> benchZone(uint32_t dim, int32_t lower, int32_t upper)
    {
        std::vector<raw_t> m(dim * dim);
        dbm_init_unbounded(m.data(), dim);
        auto constrain = [&m, dim](uint32_t i, uint32_t j, raw_t bound) {
            if (!dbm_constrain_one(m.data(), dim, i, j, bound)) {
                std::abort();  // the zone is non-empty by construction
            }
        };
        constrain(0, 1, dbm_bound_le(-lower));
        constrain(1, 0, dbm_bound_le(upper));
        for (uint32_t k = 2; k < dim; ++k) {
            constrain(k, 1, dbm_bound_le(3));
            constrain(1, k, dbm_bound_lt(2 * static_cast<int32_t>(k)));
        }
        return m;
    }

    /// count pairwise disjoint zones, the first starting at offset.
    dbm::fed_t disjointFederation(uint32_t dim, uint32_t count, int32_t offset)
    {
        dbm::fed_t fed(dim);
        for (uint32_t k = 0; k < count; ++k) {
            int32_t lower = offset + 20 * static_cast<int32_t>(k);
            std::vector<raw_t> zone = benchZone(dim, lower, lower + 5);
            fed.add_matrix(zone.data());
        }
        return fed;
    }

    /// Copy a federation and change the copy: the list is copied (sharing
    /// every matrix) and, as the DBMs are delayed already, no matrix is.
    void BM_FedCopyOnWrite(benchmark::State& state)
    {
        uint32_t count = static_cast<uint32_t>(state.range(0));
        dbm::fed_t fed = disjointFederation(8, count, 0);
        fed.delay();
        for (auto _ : state) {
            dbm::fed_t copy = fed;
            copy.delay();
            benchmark::DoNotOptimize(copy.getList());
        }
    }
    BENCHMARK(BM_FedCopyOnWrite)->Arg(1)->Arg(4)->Arg(16);

    /// The delay successor of a one-DBM zone followed by an invariant: one
    /// matrix copy and one pair closure per state.
    void BM_FedDelayConstrain(benchmark::State& state)
    {
        uint32_t dim = static_cast<uint32_t>(state.range(0));
        std::vector<raw_t> zone = benchZone(dim, 2, 5);
        dbm::fed_t base(zone.data(), dim);
        for (auto _ : state) {
            dbm::fed_t successor = base;
            successor.delay();
            bool nonEmpty = successor.add_constraint(1, 0, dbm_bound_le(10));
            benchmark::DoNotOptimize(nonEmpty);
        }
    }
    BENCHMARK(BM_FedDelayConstrain)->Arg(4)->Arg(10)->Arg(20);

    /// Union of two federations whose zones are all disjoint: every pair is
    /// compared and every DBM of the other joins the list.
    void BM_FedUniteDisjoint(benchmark::State& state)
    {
        uint32_t count = static_cast<uint32_t>(state.range(0));
        dbm::fed_t left = disjointFederation(6, count, 0);
        dbm::fed_t right = disjointFederation(6, count, 10);
        for (auto _ : state) {
            dbm::fed_t united = left;
            united.unite(right);
            benchmark::DoNotOptimize(united.size());
        }
    }
    BENCHMARK(BM_FedUniteDisjoint)->Arg(2)->Arg(8)->Arg(32);
}
