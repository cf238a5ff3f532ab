// The stores that hold every visited state: inserting a million distinct
// discrete vectors (lengths 4, 8, 16) and zones (dimensions 4, 8, 16) into
// each store kind, and looking stored ones up again as the passed list does
// (store of an equal vector or zone, hash included). Counters:
//   data_B_per_state   allocator memory in use per stored state (the
//                      store's slabs, counted whole; the allocator's own
//                      "Memory allocated" figure)
//   table_B_per_state  bucket array (one 32-bit handle a bucket) per stored state
//   items_per_second   insertions or look-ups per second
// ZALMIR_STORE_BENCH_STATES sets the number of states (default 1000000).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/data_allocator.h"
#include "base/hash.h"
#include "bench/bench_support.h"
#include "dbm/dbm.h"
#include "storage/discrete_storage.h"
#include "storage/zone_storage.h"

namespace
{
    size_t stateCount()
    {
        static const size_t count = bench::stateCountFrom("ZALMIR_STORE_BENCH_STATES");
        return count;
    }

    using bench::allocatedBytes;

    void memoryCounters(benchmark::State& state, const base::DataAllocator& allocator, uint32_t buckets,
                        size_t states)
    {
        state.counters["data_B_per_state"] = allocatedBytes(allocator) / static_cast<double>(states);
        state.counters["table_B_per_state"] =
            static_cast<double>(buckets) * sizeof(storage::handle_t) / static_cast<double>(states);
    }

    /// Every state put into a fresh set per round; the memory counters are
    /// taken with the set full, outside the timing.
    template <class Set>
    void insertAll(benchmark::State& state, const char* (*storageName)(int32_t))
    {
        const int32_t kind = static_cast<int32_t>(state.range(0));
        const uint32_t size = static_cast<uint32_t>(state.range(1));
        state.SetLabel(storageName(kind));
        size_t states = stateCount();
        for (auto _ : state) {
            state.PauseTiming();
            {
                Set set(kind, size);
                state.ResumeTiming();
                for (size_t k = 0; k < states; ++k) {
                    benchmark::DoNotOptimize(set.put(k));
                }
                state.PauseTiming();
                memoryCounters(state, *set.allocator, set.buckets(), states);
            }
            state.ResumeTiming();
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * states));
    }

    // ------------------------------------------------------------------------
    // Discrete vectors: the digits of the state's number in a base small
    // enough for the length, centred on 0, as location and variable values are.

    struct Digits
    {
        uint32_t length;
        int32_t base;

        explicit Digits(uint32_t length) : length(length), base(2)
        {
            for (;;) {
                double reach = 1;
                for (uint32_t k = 0; k < length; ++k) {
                    reach *= base;
                }
                if (reach >= static_cast<double>(stateCount())) {
                    return;
                }
                ++base;
            }
        }

        void write(size_t number, int32_t* out) const
        {
            for (uint32_t k = 0; k < length; ++k) {
                out[k] = static_cast<int32_t>(number % base) - base / 2;
                number /= base;
            }
        }
    };

    struct DiscreteSet
    {
        DiscreteSet(int32_t kind, uint32_t length)
            : allocator(new base::DataAllocator()),
              store(storage::createDiscreteStorage(allocator.get(), 0, kind)), digits(length), work(length)
        {
        }

        storage::handle_t put(size_t number)
        {
            digits.write(number, work.data());
            uint32_t hash = hash_words(work.data(), work.size(), 0);
            return store->store(work.data(), static_cast<uint32_t>(work.size()), hash);
        }

        uint32_t buckets() const { return static_cast<storage::CopyIntStorage*>(store.get())->bucketCount(); }

        base::Ref<base::DataAllocator> allocator;
        base::Ref<storage::DiscreteStorage> store;
        Digits digits;
        std::vector<int32_t> work;
    };

    void BM_DiscreteInsert(benchmark::State& state)
    {
        insertAll<DiscreteSet>(state, storage::discreteStorageName);
    }

    void BM_DiscreteLookup(benchmark::State& state)
    {
        const int32_t kind = static_cast<int32_t>(state.range(0));
        const uint32_t length = static_cast<uint32_t>(state.range(1));
        state.SetLabel(storage::discreteStorageName(kind));
        size_t states = stateCount();
        DiscreteSet set(kind, length);
        for (size_t k = 0; k < states; ++k) {
            set.put(k);
        }
        memoryCounters(state, *set.allocator, set.buckets(), states);
        // A stride through all states, so that look-ups miss the caches as a search does.
        size_t k = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(set.put(k));
            k = (k + 7919) % states;
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    }

    // ------------------------------------------------------------------------
    // Zones: a pool of random closed zones, each translated by the state's
    // number over the pool size (every clock moved by the same amount keeps a
    // zone closed and makes it new).

    constexpr size_t ZONE_POOL = 1024;

    std::vector<std::vector<raw_t>> zonePool(uint32_t dim)
    {
        std::mt19937 rng(dim);
        std::uniform_int_distribution<uint32_t> clock(0, dim - 1);
        std::uniform_int_distribution<int32_t> constant(-50, 50);
        std::vector<std::vector<raw_t>> pool;
        std::vector<raw_t> m(dim * dim);
        while (pool.size() < ZONE_POOL) {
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
            if (nonEmpty) {
                pool.push_back(m);
            }
        }
        return pool;
    }

    struct ZoneSet
    {
        ZoneSet(int32_t kind, uint32_t dim)
            : allocator(new base::DataAllocator()),
              store(storage::createZoneStorage(allocator.get(), 0, kind)), dim(dim), pool(zonePool(dim)),
              work(dim * dim)
        {
        }

        void write(size_t number)
        {
            const std::vector<raw_t>& zone = pool[number % ZONE_POOL];
            std::copy(zone.begin(), zone.end(), work.begin());
            raw_t shift = static_cast<raw_t>(2 * (number / ZONE_POOL));
            for (uint32_t i = 1; i < dim; ++i) {
                if (work[i * dim] != BOUND_INF) {
                    work[i * dim] += shift;
                }
                work[i] -= shift;
            }
        }

        storage::handle_t put(size_t number)
        {
            write(number);
            uint32_t hash = hash_words(work.data(), work.size(), 0);
            return store->store(work.data(), dim, hash);
        }

        uint32_t buckets() const
        {
            return static_cast<storage::AbstractZoneStorage*>(store.get())->bucketCount();
        }

        base::Ref<base::DataAllocator> allocator;
        base::Ref<storage::ZoneStorage> store;
        uint32_t dim;
        std::vector<std::vector<raw_t>> pool;
        std::vector<raw_t> work;
    };

    void BM_ZoneInsert(benchmark::State& state)
    {
        insertAll<ZoneSet>(state, storage::zoneStorageName);
    }

    void BM_ZoneLookup(benchmark::State& state)
    {
        const int32_t kind = static_cast<int32_t>(state.range(0));
        const uint32_t dim = static_cast<uint32_t>(state.range(1));
        state.SetLabel(storage::zoneStorageName(kind));
        size_t states = stateCount();
        ZoneSet set(kind, dim);
        for (size_t k = 0; k < states; ++k) {
            set.put(k);
        }
        memoryCounters(state, *set.allocator, set.buckets(), states);
        size_t k = 0;
        for (auto _ : state) {
            // One more use and its release: the use counts stay as they were.
            storage::handle_t handle = set.put(k);
            set.store->release(handle);
            k = (k + 7919) % states;
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    }

    void discreteArgs(benchmark::internal::Benchmark* b)
    {
        for (int64_t kind : {0, 1}) {
            for (int64_t length : {4, 8, 16}) {
                b->Args({kind, length});
            }
        }
        b->ArgNames({"kind", "length"});
    }

    void zoneArgs(benchmark::internal::Benchmark* b)
    {
        for (int64_t kind : {0, 1, 2, 3, 4}) {
            for (int64_t dim : {4, 8, 16}) {
                b->Args({kind, dim});
            }
        }
        b->ArgNames({"kind", "dim"});
    }
}

BENCHMARK(BM_DiscreteInsert)->Apply(discreteArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscreteLookup)->Apply(discreteArgs);
BENCHMARK(BM_ZoneInsert)->Apply(zoneArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneLookup)->Apply(zoneArgs);
