#ifndef ZALMIR_COMPILER_CONSTANT_EVALUATOR_H
#define ZALMIR_COMPILER_CONSTANT_EVALUATOR_H

#include "kivo/expression.h"

#include <cstdint>

namespace compiler
{
    /// The compile-time evaluation of an expression, as the compiler offers it
    /// to the parts of the compiler that must know the value of a bound (the
    /// scalar-set information). The compiler implements it by running the
    /// expression's byte code without a state.
    class ConstantEvaluator
    {
    public:
        /// The value of expression in the current compilation context. Errors
        /// of the evaluation propagate as the implementation raises them.
        virtual int32_t evaluateConstant(const KIVO::expression_t& expression) = 0;

    protected:
        // Never deleted through this interface.
        ~ConstantEvaluator() = default;
    };
}

#endif
