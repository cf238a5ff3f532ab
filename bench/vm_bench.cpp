// The interpreter runs every guard, invariant and update of every successor.
// Three shapes of compiled code, emitted by hand as the compiler would emit
// them (optimiser on): a guard of ten comparisons, an update of five
// assignments, and a call of a function with a loop.

#include "compiler/program.h"
#include "compiler/program_expression.h"
#include "compiler/variable_table.h"
#include "model/public_state.h"
#include "model/tables.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

using model::Location;
using model::PublicState;
using model::resetModelTables;
using model::SymbolicState;
using model::VariableInfo;

using compiler::Program;
using compiler::ProgramExpression;
using compiler::VariableTable;

// Counts every allocation of the process, so that each benchmark can report
// what its timed loop allocated (it must be 0).
static uint64_t allocations = 0;

// This replaces the global operator new for the whole process. Each call adds one to allocations
// before calling malloc. A size of 0 is rounded up to 1 so that a distinct block comes back, and a
// failed malloc throws bad_alloc.
void* operator new(std::size_t size)
{
    ++allocations;
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

// GCC takes the free of a replaced operator delete for a mismatch with new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Blocks come from malloc in the operator new above, so they go back through free.
void operator delete(void* block) noexcept
{
    std::free(block);
}

// The sized form ignores the size and frees the same way.
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace
{
    using P = Program;

    /// Ten integers in a plain vector.
    struct BenchState : PublicState
    {
        // These are the cells v0 to v9 that LID reads and STORE writes in the benchmarks below.
        std::vector<int32_t> integers = {1, 2, 3, 4, 5, 6, 7, 0, 1, 2};
        int32_t* getIntegers() override { return integers.data(); }
        // The remaining overrides return fixed neutral values; the benchmark code only works
        // through the integer cells.
        int32_t* getMetaVariables() override { return nullptr; }
        bool constrain(const dbm::difference_constraint_t*, uint32_t) override { return true; }
        void resetClock(int32_t, int32_t) override {}
        Location* getLocation(int32_t) override { return nullptr; }
        SymbolicState* getSymbolicState() override { return nullptr; }
        int32_t getTraceIndex() override { return -1; }
    };

    /// Ten integer cells v0..v9 (indices 0-9) in [0, 100].
    struct Machine
    {
        // The table is created first, because the constructor adds the ten cells to it before
        // building the Program on top of it.
        base::Ref<VariableTable> table = new VariableTable();
        base::Ref<Program> program;
        BenchState state;

        // Resets the model tables before declaring the cells, so every benchmark starts from empty
        // tables. The ten cells then receive indices 0 to 9, each with range [0, 100] and initial
        // value 0.
        Machine()
        {
            resetModelTables();
            for (int k = 0; k < 10; ++k) {
                table->addRegular(VariableInfo::integers().add("v" + std::to_string(k), 0, 100, 0));
            }
            program = new Program(table);
        }
        // The tables are reset again at teardown, so the next benchmark's Machine starts clean.
        ~Machine() { resetModelTables(); }
    };

    // Evaluates once outside the timed loop to check the result, and skips the benchmark with an
    // error if it differs. The allocation count is taken after that check, so it reflects only the
    // timed evaluations.
    void runExpression(benchmark::State& loop, Machine& machine, uint32_t entry, int32_t expected)
    {
        ProgramExpression expression(machine.program, entry);
        if (expression.evaluate(machine.state) != expected) {
            loop.SkipWithError("wrong result");
            return;
        }
        const uint64_t before = allocations;
        for (auto _ : loop) {
            benchmark::DoNotOptimize(expression.evaluate(machine.state));
        }
        loop.counters["allocations"] = static_cast<double>(allocations - before);
        loop.SetItemsProcessed(loop.iterations());
    }

    /// v0 < 5 && v1 <= 7 && ... over all ten cells: true on the state.
    void BM_Guard(benchmark::State& loop)
    {
        // For each k this loads cell k, pushes 50+k and compares with LT for even k or LE for odd
        // k. From k=1 on, an AND folds in the previous result, giving nine ANDs in total. Every
        // cell is at most 7, so each comparison holds and the result is 1.
        Machine machine;
        // The entry is read before anything is emitted, so evaluation starts at the first
        // instruction.
        const uint32_t entry = machine.program->currentAddress();
        for (int32_t k = 0; k < 10; ++k) {
            machine.program->emit(0, 0, P::LID, k);
            machine.program->emit(0, 0, P::PUSH, 50 + k);
            machine.program->emit(0, 0, k % 2 == 0 ? P::LT : P::LE);
            if (k > 0) {
                machine.program->emit(0, 0, P::AND);
            }
        }
        machine.program->emit(0, 0, P::HALT);
        runExpression(loop, machine, entry, 1);
    }
    BENCHMARK(BM_Guard);

    /// v_k := (v_{k+5} + 1) & 63 for k = 0..4.
    void BM_Update(benchmark::State& loop)
    {
        Machine machine;
        const uint32_t entry = machine.program->currentAddress();
        // Each step pushes the target index k, loads v_{k+5}, adds 1, masks with 63, stores and
        // pops the stored value. With v5..v9 = 6,7,0,1,2, the cells v0..v4 become 7,8,1,2,3. Since
        // v5..v9 never change, every iteration writes the same values.
        for (int32_t k = 0; k < 5; ++k) {
            machine.program->emit(0, 0, P::PUSH, k);
            machine.program->emit(0, 0, P::LID, k + 5);
            machine.program->emit(0, 0, P::PUSH, 1);
            machine.program->emit(0, 0, P::PLUS);
            machine.program->emit(0, 0, P::PUSH, 63);
            machine.program->emit(0, 0, P::BAND);
            machine.program->emit(0, 0, P::STORE);
            machine.program->emit(0, 0, P::POP);
        }
        machine.program->emit(0, 0, P::HALT);
        runExpression(loop, machine, entry, 0);
    }
    BENCHMARK(BM_Update);

    /// sum(v0 + 8): s := 0; for (i := 0; i < n; i++) s += i; return s.
    void BM_CallWithLoop(benchmark::State& loop)
    {
        Machine machine;
        Program& program = *machine.program;
        VariableTable& table = *machine.table;
        // A placeholder constant reserves the function's cell, so that n, i and return get the
        // indices the body uses. It is rewritten below, once the body's address is known.
        const int32_t function = table.addConstant(0)->index;  // patched below
        const int32_t n = table.addStatic("n", INT_MIN, INT_MAX)->index;
        const int32_t i = table.addStatic("i", INT_MIN, INT_MAX)->index;
        const int32_t s = table.addStatic("return", INT_MIN, INT_MAX)->index;

        const uint32_t body = program.currentAddress();
        // The prologue sets i := 0 and s := 0.
        for (int32_t cell : {i, s}) {
            program.emit(0, 0, P::PUSH, cell);
            program.emit(0, 0, P::PUSH, 0);
            program.emit(0, 0, P::STORE);
            program.emit(0, 0, P::POP);
        }
        const uint32_t test = program.currentAddress();
        program.emit(0, 0, P::LID, i);
        program.emit(0, 0, P::LID, n);
        program.emit(0, 0, P::LT);
        // The JMPZ is emitted with target 0. Its operand word at exit+1 is filled in once the
        // loop's end is known.
        const uint32_t exit = program.currentAddress();
        program.emit(0, 0, P::JMPZ, 0);
        // Computes s += i. INCREMENT takes a cell index and an amount, and the POP drops what it
        // leaves behind. Then i += 1 and the loop jumps back to the test.
        program.emit(0, 0, P::PUSH, s);
        program.emit(0, 0, P::LID, i);
        program.emit(0, 0, P::INCREMENT);
        program.emit(0, 0, P::POP);
        program.emit(0, 0, P::PUSH, i);
        program.emit(0, 0, P::PUSH, 1);
        program.emit(0, 0, P::INCREMENT);
        program.emit(0, 0, P::POP);
        program.emit(0, 0, P::JMP, static_cast<int32_t>(test));
        // Points the loop's exit to the RETURN emitted next.
        program.setWord(exit + 1, static_cast<int32_t>(program.currentAddress()));
        program.emit(0, -1, P::RETURN);
        // Truncates back to the function's cell and re-adds the same cells in the same order. n, i
        // and return keep their indices, and the function cell now holds the body's address.
        table.truncate(static_cast<uint32_t>(function));
        table.addConstant(static_cast<int32_t>(body));
        table.addStatic("n", INT_MIN, INT_MAX);
        table.addStatic("i", INT_MIN, INT_MAX);
        table.addStatic("return", INT_MIN, INT_MAX);

        // Sets n := v0 + 8 = 9, calls the function and loads s. This gives 0+1+...+8 = 36, which
        // is 9*8/2.
        const uint32_t entry = program.currentAddress();
        program.emit(0, 0, P::PUSH, n);
        program.emit(0, 0, P::LID, 0);
        program.emit(0, 0, P::PUSH, 8);
        program.emit(0, 0, P::PLUS);
        program.emit(0, 0, P::STORE);
        program.emit(0, 0, P::POP);
        program.emit(0, 0, P::PUSH, function);
        program.emit(0, 0, P::CALL);
        program.emit(0, 0, P::LID, s);
        program.emit(0, 0, P::HALT);
        runExpression(loop, machine, entry, 9 * 8 / 2);
    }
    BENCHMARK(BM_CallWithLoop);
}
