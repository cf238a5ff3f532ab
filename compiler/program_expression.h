#ifndef ZALMIR_COMPILER_PROGRAM_EXPRESSION_H
#define ZALMIR_COMPILER_PROGRAM_EXPRESSION_H

#include "compiler/program.h"
#include "model/expression.h"

#include <cstdint>

namespace compiler
{
    /// A compiled expression whose value is computed by byte code: runs the
    /// Program from its entry address on the state.
    class ProgramExpression : public model::TrivialExpression
    {
    public:
        /// Takes a counted reference to the program.
        ProgramExpression(const base::Ref<Program>& program, uint32_t entry) : program(program), entry(entry)
        {
        }

        /// Does nothing: byte code is opaque to expression visitors.
        void accept(model::ExpressionVisitor&) override {}
        /// The top value the code left, 0 when it left none. Run-time errors
        /// propagate as CannotEvaluateExpression.
        int32_t evaluate(model::PublicState& state) override;

        Program& getProgram() const { return *program; }
        uint32_t getEntry() const { return entry; }

    private:
        base::Ref<Program> program;
        uint32_t entry;
    };
}

#endif
