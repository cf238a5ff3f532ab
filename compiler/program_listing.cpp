#include "compiler/program.h"

#include "model/exceptions.h"

#include <ostream>
#include <string>

using model::Bug;

namespace compiler
{
    namespace
    {
        /// Printed names by opcode; those followed by operands end with a blank,
        /// and so does "call ".
        const char* const NAMES[Program::OPCODE_COUNT] = {
            "push ",  "load", "loadN ", "lid ",   "plus",    "mult",     "div",       "mod",
            "band",   "bor",  "bxor",   "blsh",   "brsh",    "and",      "lt",        "le",
            "eq",     "min",  "max",    "store",  "storeN ", "assignN ", "increment", "compareN ",
            "uminus", "not",  "copy",   "pop",    "swap",    "cexpr ",   "array ",    "jmp ",
            "jmpz ",  "halt", "call ",  "return", "nop"};

        /// The name starts in column 24 with tab stops every 8 columns.
        constexpr size_t NAME_COLUMN = 23;
    }

    void Program::printInstruction(std::ostream& out, uint32_t address) const
    {
        const int32_t opcode = code[address];
        const bool known = opcode >= 0 && opcode < OPCODE_COUNT;
        // A bad opcode shows its word alone: its operand count is unknown.
        const uint32_t operands = known ? operandCount(opcode) : 0;

        std::string text = std::to_string(address) + ": ";
        for (uint32_t i = 0; i <= operands; ++i) {
            text += std::to_string(code[address + i]);
            text += ' ';
        }
        const size_t tabs = text.size() <= NAME_COLUMN ? (NAME_COLUMN - text.size()) / 8 + 1 : 1;
        out << text << std::string(tabs, '\t');
        if (!known) {
            throw Bug("Unsupported operation");
        }

        out << NAMES[opcode];
        if (operands == 1) {
            out << code[address + 1];
        } else if (operands == 2) {
            out << code[address + 1] << ' ' << code[address + 2];
        }
        out << '\n';
    }

    std::ostream& Program::print(std::ostream& out) const
    {
        for (uint32_t address = 0; address < size(); address += 1 + operandCount(code[address])) {
            printInstruction(out, address);
        }
        return out;
    }
}
