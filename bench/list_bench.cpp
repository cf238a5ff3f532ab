// The passed/waiting list that holds every visited state: a million
// generated states (clock dimensions 4, 8 and 16) put into the default list
// and taken out again (get, retrieve, release), once over the compact stores
// (compressed integers, minimal graphs) and once over the DBM stores (plain
// copies). Counters:
//   items_per_second   states put and taken per second
//   B_per_state        allocator memory in use per stored state (nodes and
//                      both stores, whose slabs count whole; the
//                      allocator's "Memory allocated")
//   stored             states in the passed store after the puts
//   allocs_per_put     heap allocations (operator new) per state put
//   allocs_per_get     heap allocations per state taken and retrieved: the
//                      zone goes into a pooled matrix, so this stays near 0
// The bucket arrays (the set's, 8 bytes a bucket and at least half a bucket
// a state; the stores', 4 bytes a bucket) are not in B_per_state.
// ZALMIR_LIST_BENCH_STATES sets the number of states (default 1000000).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "bench/counting_allocator.h"
#include "base/data_allocator.h"
#include "bench/bench_support.h"
#include "model/process.h"
#include "model/symbolic_state.h"
#include "model/system.h"
#include "model/tables.h"
#include "verifier/lists/passed_waiting.h"
#include "verifier/search_properties.h"
#include "verifier/lists/state_set.h"

using model::ClockInfo;
using model::ConstEdgeArray;
using model::Process;
using model::resetModelTables;
using model::SymbolicState;
using model::System;
using model::VariableInfo;
using verifier::DISCIPLINE_QUEUE;
using verifier::makeSimplePassedWaitingList;
using verifier::PassedWaitingList;
using verifier::SimplePassedWaitingList;
using verifier::StorageStateSet;
using verifier::successor_t;
using verifier::SymbolicStateReference;

namespace
{
    size_t stateCount()
    {
        static const size_t count = bench::stateCountFrom("ZALMIR_LIST_BENCH_STATES");
        return count;
    }

    using bench::allocatedBytes;

    constexpr uint32_t PROCESSES = 4;
    constexpr uint32_t LOCATIONS = 8;
    constexpr uint32_t INTEGERS = 6;

    /// Tables and a system of four processes of eight locations; the clock
    /// table gives the dimension.
    struct Model
    {
        explicit Model(uint32_t dimension)
        {
            resetModelTables();
            for (uint32_t k = 0; k < dimension; ++k) {
                ClockInfo::add(k == 0 ? "t(0)" : "x" + std::to_string(k));
            }
            for (uint32_t k = 0; k < INTEGERS; ++k) {
                VariableInfo::integers().add("v" + std::to_string(k), -1000, 1000, 0);
            }
            VariableInfo::metas().add("m", 0, 10, 0);
            system = base::Ref<System>(new System(PROCESSES * LOCATIONS));
            for (uint32_t p = 0; p < PROCESSES; ++p) {
                base::Ref<Process> process(new Process(LOCATIONS, "P" + std::to_string(p)));
                system->addProcess(process);
                for (uint32_t l = 0; l < LOCATIONS; ++l) {
                    process->setLocation(l, system->locationTable.add(static_cast<int32_t>(p),
                                                                      static_cast<int32_t>(l), "l", false,
                                                                      false));
                }
                process->initialLocation = process->locations[0];
            }
        }
        ~Model()
        {
            system = base::Ref<System>();
            resetModelTables();
        }

        /// State number n: locations and values from its digits, a zone with
        /// every clock in a window that also depends on n.
        SymbolicState* make(size_t n)
        {
            SymbolicState* state = system->allocateState();
            size_t rest = n;
            for (uint32_t p = 0; p < PROCESSES; ++p) {
                state->locations[p] = system->processes[p]->locations[rest % LOCATIONS];
                rest /= LOCATIONS;
            }
            for (uint32_t k = 0; k < INTEGERS; ++k) {
                state->integers[k] = static_cast<int32_t>(rest % 5);
                rest /= 5;
            }
            state->metas[0] = 0;
            // The closed matrix of a box is written directly, so that the
            // timing is the list's and not the closure's.
            uint32_t dim = ClockInfo::size();
            matrix.resize(size_t(dim) * dim);
            low.assign(dim, 0);
            high.assign(dim, 0);
            for (uint32_t k = 1; k < dim; ++k) {
                // Odd clocks take the low three decimal digits of n, even ones
                // the next three: every state below a million has its own zone.
                low[k] = static_cast<int32_t>((k % 2 == 1 ? n : n / 1000) % 1000 + k);
                high[k] = low[k] + 10 + static_cast<int32_t>(k);
            }
            for (uint32_t i = 0; i < dim; ++i) {
                for (uint32_t j = 0; j < dim; ++j) {
                    matrix[i * dim + j] = i == j ? BOUND_LE_0 : dbm_bound_le(high[i] - low[j]);
                }
            }
            state->zone.make_empty_of(dim);
            state->zone.assign_matrix(matrix.data());
            state->persistent = 1;
            return state;
        }

        base::Ref<System> system;
        std::vector<raw_t> matrix;
        std::vector<int32_t> low, high;  // members: the puts count the list's allocations alone
    };

    struct Releasing : pipeline::Sink<successor_t>
    {
        bool put(successor_t* pair) override
        {
            pair->state->release();
            return true;
        }
    };

    void BM_PutGet(benchmark::State& state)
    {
        const uint32_t dimension = static_cast<uint32_t>(state.range(0));
        bool reduce = state.range(1) != 0;
        state.SetLabel(reduce ? "compact stores" : "DBM stores");
        size_t states = stateCount();
        for (auto _ : state) {
            state.PauseTiming();
            {
                Model model(dimension);
                Releasing sink;
                PassedWaitingList* list = makeSimplePassedWaitingList(DISCIPLINE_QUEUE, 0);
                list->setProperty(verifier::SYSTEM, model.system.get());
                list->setProperty(verifier::REDUCE, &reduce);
                list->connect(&sink);
                list->prepare();
                SymbolicState* out = model.system->allocateState();
                state.ResumeTiming();
                uint64_t before = bench::allocationCount;
                for (size_t n = 0; n < states; ++n) {
                    successor_t pair{model.make(n), ConstEdgeArray()};
                    (void)list->put(&pair);
                }
                uint64_t putAllocations = bench::allocationCount - before;
                state.PauseTiming();
                const StorageStateSet* set = static_cast<const StorageStateSet*>(
                    static_cast<SimplePassedWaitingList*>(list)->getPassed());
                double stored = static_cast<double>(list->passedSize());
                state.counters["B_per_state"] = allocatedBytes(*set->getAllocator()) / stored;
                state.counters["stored"] = stored;
                state.counters["allocs_per_put"] = static_cast<double>(putAllocations) / double(states);
                state.ResumeTiming();
                before = bench::allocationCount;
                SymbolicStateReference* reference = nullptr;
                while (list->get(&reference)) {
                    reference->retrieve(out);
                    reference->release(false);
                }
                uint64_t getAllocations = bench::allocationCount - before;
                state.PauseTiming();
                state.counters["allocs_per_get"] = static_cast<double>(getAllocations) / stored;
                out->release();
                delete list;
            }
            state.ResumeTiming();
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * states));
    }
}

BENCHMARK(BM_PutGet)->ArgsProduct({{4, 8, 16}, {1, 0}})->Iterations(1)->Unit(benchmark::kMillisecond);
