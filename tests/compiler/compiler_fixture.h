#ifndef ZALMIR_TESTS_COMPILER_COMPILER_FIXTURE_H
#define ZALMIR_TESTS_COMPILER_COMPILER_FIXTURE_H

#include "compiler/compiler.h"
#include "kivo/system.h"
#include "kivo/typechecker/entry_points.h"
#include "model/tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace compiler_test
{
    /// The instructions from address from to the end of the program, one
    /// "name operands" each, joined by ", "; jump targets are written "@k",
    /// k counted in words from from.
    inline std::string instructions(const compiler::Program& program, uint32_t from)
    {
        static const char* const names[compiler::Program::OPCODE_COUNT] = {
            "push",   "load",    "loadN",     "lid",      "plus",   "mult",   "div",  "mod", "band", "bor",
            "bxor",   "blsh",    "brsh",      "and",      "lt",     "le",     "eq",   "min", "max",  "store",
            "storeN", "assignN", "increment", "compareN", "uminus", "not",    "copy", "pop", "swap", "cexpr",
            "array",  "jmp",     "jmpz",      "halt",     "call",   "return", "nop"};
        std::ostringstream out;
        const std::vector<int32_t>& code = program.getCode();
        for (uint32_t address = from; address < code.size();) {
            const int32_t opcode = code[address];
            if (address != from) {
                out << ", ";
            }
            if (opcode < 0 || opcode >= compiler::Program::OPCODE_COUNT) {
                out << "?" << opcode;
                ++address;
                continue;
            }
            out << names[opcode];
            const uint32_t operands = compiler::Program::operandCount(opcode);
            for (uint32_t i = 1; i <= operands; ++i) {
                if (opcode == compiler::Program::JMP || opcode == compiler::Program::JMPZ) {
                    out << " @" << code[address + i] - static_cast<int32_t>(from);
                } else {
                    out << " " << code[address + i];
                }
            }
            address += 1 + operands;
        }
        return out.str();
    }

    /// Compiles a whole model text as a load does and tells what came of
    /// it: "type checker: " and the first recorded error when it is refused
    /// before compiling; the compile error's message, followed by " @ " and
    /// the text it is placed at (" @ no text" when it has none); else what
    /// compiled makes of the system. The process-wide tables are emptied first.
    template <class Compiled>
    std::string compileOutcome(const std::string& text, Compiled compiled)
    {
        model::resetModelTables();
        KIVO::TimedAutomataSystem model;
        if (!parseSystemBuffer(text.c_str(), &model, true)) {
            return "type checker: " + model.getErrors()[0].message;
        }
        const base::Ref<compiler::Compiler> compiler(new compiler::Compiler(&model));
        try {
            const base::Ref<model::System> system = compiler->compile();
            return compiled(*system);
        } catch (const model::CompileError& e) {
            // The system's text starts at position 1.
            const std::pair<int32_t, int32_t> range = e.getPosition();
            if (range.first < 1 || range.second < range.first) {
                return std::string(e.what()) + " @ no text";
            }
            return std::string(e.what()) + " @ "
                   + text.substr(static_cast<size_t>(range.first - 1),
                                 static_cast<size_t>(range.second - range.first));
        }
    }

    /// Sets one of the compiler's lowerable limits for a scope, so that a
    /// test need not build millions of cells or copies to reach it.
    template <class Value, void (*Set)(Value), Value Default>
    struct ScopedLimit
    {
        explicit ScopedLimit(Value limit) { Set(limit); }
        ~ScopedLimit() { Set(Default); }
        ScopedLimit(const ScopedLimit&) = delete;
        ScopedLimit& operator=(const ScopedLimit&) = delete;
    };
    using StateCellsLimit =
        ScopedLimit<uint32_t, &compiler::Compiler::setStateCellsLimit, compiler::Compiler::MAX_STATE_CELLS>;
    using UnrolledCopiesLimit = ScopedLimit<int64_t, &compiler::Compiler::setUnrolledCopiesLimit,
                                            compiler::Compiler::MAX_UNROLLED_COPIES>;

    /// A model read from text (new syntax) or an XML document, checked, and
    /// a compiler over it. The process-wide tables are emptied before and
    /// after.
    struct CompilerTest : ::testing::Test
    {
        KIVO::TimedAutomataSystem model;
        base::Ref<compiler::Compiler> compiler;

        CompilerTest() { model::resetModelTables(); }
        ~CompilerTest() override
        {
            compiler = base::Ref<compiler::Compiler>();
            model::resetModelTables();
        }

        /// Reads and checks the text; a recorded error fails the test.
        void load(const std::string& text)
        {
            const bool clean = parseSystemBuffer(text.c_str(), &model, true);
            ASSERT_TRUE(clean) << text << ": "
                               << (model.getErrors().empty() ? "" : model.getErrors()[0].message);
            compiler = new compiler::Compiler(&model);
        }

        void loadXml(const std::string& document)
        {
            ASSERT_EQ(0, parseSystemXmlBuffer(document.c_str(), &model, true));
            ASSERT_FALSE(model.hasErrors()) << model.getErrors()[0].message;
            compiler = new compiler::Compiler(&model);
        }

        /// Compiles the global declarations only, with the optimiser off.
        void compileGlobals()
        {
            ASSERT_TRUE(compiler) << "no model loaded";
            compiler->prepare();
            compiler->getProgram()->setOptimising(false);
            compiler->compileGlobals();
        }

        /// An expression over the global declarations.
        KIVO::expression_t parse(const std::string& text)
        {
            model.clearErrors();
            const KIVO::expression_t e = parseExpressionText(text.c_str(), &model, true);
            EXPECT_FALSE(e.empty()) << text;
            EXPECT_FALSE(model.hasErrors()) << text << ": " << model.getErrors()[0].message;
            return e;
        }

        /// The code that emitValue gives for the text.
        std::string valueCode(const std::string& text)
        {
            const uint32_t from = compiler->getProgram()->size();
            compiler->emitValue(parse(text));
            return instructions(*compiler->getProgram(), from);
        }

        /// The layout node of a global name.
        compiler::Symbol* global(const std::string& name) const
        {
            for (compiler::Symbol* node = compiler->getLayout()->firstChild.get(); node != nullptr;
                 node = node->nextSibling.get()) {
                if (node->name == name) {
                    return node;
                }
            }
            ADD_FAILURE() << "no global " << name;
            return nullptr;
        }
    };
}

#endif
