#include "compiler/program_expression.h"

using model::PublicState;

namespace compiler
{
    int32_t ProgramExpression::evaluate(PublicState& state)
    {
        const uint32_t top = program->run(&state, entry);
        // Slot 0 holds the sentinel of code that left nothing.
        return top == 0 ? 0 : program->getStack()[top];
    }
}
