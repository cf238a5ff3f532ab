#ifndef ZALMIR_TESTS_COMPILER_PROGRAM_FIXTURE_H
#define ZALMIR_TESTS_COMPILER_PROGRAM_FIXTURE_H

#include "compiler/program.h"
#include "compiler/variable_table.h"
#include "model/tables.h"
#include "model/test_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace program_test
{
    /// One instruction to emit; LABEL stands for a jump target (the
    /// compiler's currentAddress before the next instruction).
    struct Instruction
    {
        int32_t opcode;
        int32_t operand = 0;
        int32_t second = 0;
    };
    constexpr int32_t LABEL = -1;

    /// Cell indices of the fixture's table.
    enum : int32_t
    {
        A = 0,       ///< integer a, range [-10, 10], value 1
        B = 1,       ///< integer b, value 2
        C = 2,       ///< integer c, value 3
        D = 3,       ///< integer d, value 4
        SEVEN = 4,   ///< constant 7
        CLOCK = 5,   ///< clock number 2
        S = 6,       ///< static s, [0, 5]
        T = 7,       ///< static t, [0, 1]
        META = 8,    ///< meta m, [-2, 2], value 0
        BROKEN = 9,  ///< a base Variable: reading it throws Bug
    };

    struct ProgramTest : ::testing::Test
    {
        base::Ref<compiler::VariableTable> table = new compiler::VariableTable();
        base::Ref<compiler::Program> program;
        model_test::TestState state;

        ProgramTest()
        {
            model::resetModelTables();
            for (const char* name : {"t(0)", "x", "y"}) {
                model::ClockInfo::add(name);
            }
            for (const char* name : {"a", "b", "c", "d"}) {
                table->addRegular(model::VariableInfo::integers().add(name, -10, 10, 0));
            }
            table->addConstant(7);
            table->addClock(2);
            table->addStatic("s", 0, 5);
            table->addStatic("t", 0, 1);
            table->addMeta(model::VariableInfo::metas().add("m", -2, 2, 0));
            table->add(new compiler::Variable());
            state.integers = {1, 2, 3, 4};
            state.metas = {0};
            program = new compiler::Program(table);
            program->setOptimising(false);
        }
        ~ProgramTest() override { model::resetModelTables(); }

        /// Emits the instructions, instruction k at position (10k, 10k + 5);
        /// returns the address of the first.
        uint32_t emit(std::initializer_list<Instruction> instructions)
        {
            const uint32_t entry = program->size();
            int32_t k = 0;
            for (const Instruction& i : instructions) {
                if (i.opcode == LABEL) {
                    program->currentAddress();
                    continue;
                }
                program->emit(10 * k, 10 * k + 5, i.opcode, i.operand, i.second);
                ++k;
            }
            return entry;
        }

        /// Slots 1 to top of the stack after a run.
        std::vector<int32_t> stackOf(uint32_t top) const
        {
            return std::vector<int32_t>(program->getStack() + 1, program->getStack() + 1 + top);
        }
    };
}

#endif
