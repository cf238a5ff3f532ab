/*
 * Checks the text listing of a Program. `print` writes one line per instruction: the address, the
 * raw words, tab padding, then the mnemonic with its operands. `printInstruction` writes the
 * single instruction at a given address. An unknown opcode raises Bug once the raw word and tabs
 * are already written. The fixture switches optimising off, so the listed words are exactly those
 * emitted.
 */
#include "compiler/program.h"
#include "model/exceptions.h"

#include "compiler/program_fixture.h"

#include <sstream>
#include <string>

using model::Bug;

using compiler::Program;

using namespace program_test;

namespace
{
    using P = Program;

    // Six one-word NOPs push the later instructions onto addresses 6 and above. The listing then
    // crosses from one-digit to two-digit addresses, and the tab count drops from three to two.
    TEST_F(ProgramTest, ListingLinesAreExact)
    {
        for (int i = 0; i < 6; ++i) {
            program->emit(0, 0, P::NOP);
        }
        emit({{P::PUSH, 1}, {P::PUSH, 2}, {P::PUSH, 3}});  // 6, 8, 10
        emit({{P::PUSH, 5}});                              // 12
        // CALL and RETURN have no operands and take one word each, so they sit at 14 and 15.
        // CEXPR, JMPZ and STOREN take one operand each, so they land at 16, 18 and 20. The
        // expected text shows that `call` is printed with a trailing space.
        emit({{P::CALL}, {P::RETURN}, {P::CEXPR, 1}, {P::JMPZ, 40}, {P::STOREN, -3}});
        std::ostringstream out;
        program->print(out);
        EXPECT_EQ("0: 36 \t\t\tnop\n"
                  "1: 36 \t\t\tnop\n"
                  "2: 36 \t\t\tnop\n"
                  "3: 36 \t\t\tnop\n"
                  "4: 36 \t\t\tnop\n"
                  "5: 36 \t\t\tnop\n"
                  "6: 0 1 \t\t\tpush 1\n"
                  "8: 0 2 \t\t\tpush 2\n"
                  "10: 0 3 \t\tpush 3\n"
                  "12: 0 5 \t\tpush 5\n"
                  "14: 34 \t\t\tcall \n"
                  "15: 35 \t\t\treturn\n"
                  "16: 29 1 \t\tcexpr 1\n"
                  "18: 32 40 \t\tjmpz 40\n"
                  "20: 20 -3 \t\tstoreN -3\n",
                  out.str());
    }

    TEST_F(ProgramTest, ListingPadsTheNameToColumn24)
    {
        // One instruction to list at a chosen address, with the full line expected for it.
        struct Case
        {
            uint32_t address;
            Instruction instruction;
            std::string line;
        };
        const std::vector<Case> cases = {
            {0, {P::HALT}, "0: 33 \t\t\thalt"},
            {40, {P::ARRAY, 3, 2}, "40: 30 3 2 \t\tarray 3 2"},
            {1000, {P::ARRAY, 100000, 2000}, "1000: 30 100000 2000 \tarray 100000 2000"},  // 21 characters
            {10, {P::ARRAY, 1000000, 1000}, "10: 30 1000000 1000 \tarray 1000000 1000"},   // exactly 20
            {123456,
             {P::ARRAY, 1000000, 2000000},
             "123456: 30 1000000 2000000 \tarray 1000000 2000000"},                                   // 27
            {99999, {P::COMPAREN, -2147483647 - 1}, "99999: 23 -2147483648 \tcompareN -2147483648"},  // 22
            {7, {P::ASSIGNN, 12}, "7: 21 12 \t\tassignN 12"},
            {0, {P::LID, 4}, "0: 3 4 \t\t\tlid 4"},
            {0, {P::LOADN, 2}, "0: 2 2 \t\t\tloadN 2"},
            {0, {P::INCREMENT}, "0: 22 \t\t\tincrement"},
        };
        // printInstruction prints the address it is given. Each case therefore starts a fresh
        // program and pads it with one-word NOPs, so the instruction really sits at `c.address`.
        // For example, 40 NOPs put the ARRAY at 40.
        for (const Case& c : cases) {
            program = new Program(table);
            program->setOptimising(false);
            for (uint32_t a = 0; a < c.address; ++a) {
                program->emit(0, 0, P::NOP);
            }
            program->emit(0, 0, c.instruction.opcode, c.instruction.operand, c.instruction.second);
            std::ostringstream out;
            program->printInstruction(out, c.address);
            EXPECT_EQ(c.line + "\n", out.str());
        }
        // Every opcode's name.
        const char* const names[] = {
            "push 0", "load", "loadN 0", "lid 0",  "plus",     "mult",      "div",       "mod",
            "band",   "bor",  "bxor",    "blsh",   "brsh",     "and",       "lt",        "le",
            "eq",     "min",  "max",     "store",  "storeN 0", "assignN 0", "increment", "compareN 0",
            "uminus", "not",  "copy",    "pop",    "swap",     "cexpr 0",   "array 0 0", "jmp 0",
            "jmpz 0", "halt", "call ",   "return", "nop"};
        program = new Program(table);
        program->setOptimising(false);
        // `names` is indexed by the opcode value, so its order must follow the opcode numbering
        // from 0 up to OPCODE_COUNT - 1. The text after the last tab is the mnemonic, with any
        // operands printed as their default 0.
        for (int32_t opcode = 0; opcode < P::OPCODE_COUNT; ++opcode) {
            const uint32_t address = program->size();
            program->emit(0, 0, opcode);
            std::ostringstream out;
            program->printInstruction(out, address);
            const std::string line = out.str();
            EXPECT_EQ(std::string(names[opcode]) + "\n", line.substr(line.rfind('\t') + 1)) << opcode;
        }
    }

    // PUSH 1 takes addresses 0 and 1, so `setWord(2, 37)` replaces HALT with 37. The names table
    // shows that opcodes run only from 0 to 36, so 37 is one past the last.
    TEST_F(ProgramTest, ListingOfABadOpcodeIsABug)
    {
        emit({{P::PUSH, 1}, {P::HALT}});
        program->setWord(2, 37);
        std::ostringstream line;
        EXPECT_THROW(program->printInstruction(line, 2), Bug);
        // The stream keeps the partial line: the throw happens after the raw word and padding are
        // written.
        EXPECT_EQ("2: 37 \t\t\t", line.str()) << "the raw word and tabs come first";
        std::ostringstream all;
        // `print` stops at the bad word. The lines before it are complete, and the failing line is
        // cut after its padding.
        try {
            program->print(all);
            FAIL();
        } catch (const Bug& e) {
            EXPECT_STREQ("Unsupported operation", e.what());
        }
        EXPECT_EQ("0: 0 1 \t\t\tpush 1\n2: 37 \t\t\t", all.str());
    }
}
